#include "core/zip/filespec.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/casefold.h"
#include "core/paths.h"
#include "core/zip/reasons.h"

namespace zelvane::zip {
namespace {

bool Match(const std::u32string& name, const std::u32string& mask) {
  // Iterative glob with one backtrack point for the last '*'.
  std::size_t n = 0, m = 0, starM = std::u32string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || (mask[m] != U'*' && FoldCase(mask[m]) == FoldCase(name[n])))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starM = m++;
      starN = n;
    } else if (starM != std::u32string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

struct FileInfo {
  bool ok = false;
  int error = 0;  // errno when !ok
  bool regular = false;
  bool directory = false;
  bool link = false;      // a symbolic link (the rest describes its target)
  bool dangling = false;  // a link whose target does not exist
  std::uint64_t size = 0;
  struct stat st {};      // of the file itself (the target of a link)
};

// `path` relative to the folder open as `folder` (AT_FDCWD: as it stands).
FileInfo Stat(const std::string& path, int folder = AT_FDCWD) {
  FileInfo info;
  struct stat st {};
  if (::fstatat(folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    info.error = errno;
    return info;
  }
  info.link = S_ISLNK(st.st_mode);
  if (info.link && ::fstatat(folder, path.c_str(), &st, 0) != 0) {
    info.error = errno;
    info.dangling = errno == ENOENT || errno == ELOOP;
    return info;
  }
  info.ok = true;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = info.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.st = st;
  return info;
}

std::string SpecialKind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISFIFO(st.st_mode)) return "tube nommé";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "périphérique";
  }
  return "fichier spécial";
}

// Names in a folder, sorted; ok=false with the errno when it cannot be listed.
// `links` are the names that the folder lists as symbolic links (or whose
// kind it does not say).
struct Listing {
  bool ok = false;
  int error = 0;
  std::vector<std::string> names;
  std::unordered_set<std::string> links;
  std::shared_ptr<DIR> dir;  // still open, for looking at its names
  int Fd() const { return dir ? ::dirfd(dir.get()) : AT_FDCWD; }
};

// The folder part of a file spec or path: "." when it has none, "/" for the root.
std::string FolderOfSpec(const std::string& spec) {
  const auto slash = spec.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : spec.substr(0, slash);
}

Listing List(const std::string& folder, const std::function<bool()>& stop) {
  Listing listing;
  std::shared_ptr<DIR> dir(::opendir(folder.c_str()), [](DIR* d) {
    if (d != nullptr) ::closedir(d);
  });
  if (!dir) {
    listing.error = errno;
    return listing;
  }
  listing.ok = true;
  std::size_t count = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) {  // cut short: what was listed is not all
        listing.ok = false;
        listing.error = errno;
      }
      break;
    }
    if ((++count & 255) == 0 && stop()) break;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) listing.links.emplace(name);
  }
  std::sort(listing.names.begin(), listing.names.end());
  listing.dir = std::move(dir);
  return listing;
}

class Expander {
 public:
  Expander(bool emptyFolders, const std::function<bool()>& stop,
           const std::function<bool(const std::string&)>& leaveOut, const std::vector<SpecSource>& sources)
      : emptyFolders_(emptyFolders), stop_(stop), leaveOut_(leaveOut), sources_(sources),
        matched_(sources.size(), false), failed_(sources.size(), false) {}

  void Add(const FileSpec& fileSpec) {
    source_ = fileSpec.source;
    const std::string& spec = fileSpec.spec;
    if (source_ < 0) return AddBare(spec);
    // A walk's specs name its subfolders; the line's own folder is the top.
    top_ = EntryNameOf(FolderOfSpec(sources_[static_cast<std::size_t>(source_)].text));
    if (RefusedPath()) return;
    if (sources_[static_cast<std::size_t>(source_)].kind == 'X') return AddLiteral(spec);
    AddMask(spec, true);
  }

  Expansion Finish() {
    std::sort(linksToFolders_.begin(), linksToFolders_.end());
    linksToFolders_.erase(std::unique(linksToFolders_.begin(), linksToFolders_.end()), linksToFolders_.end());
    for (const std::string& path : linksToFolders_)
      Warn(path, "lien symbolique vers un répertoire : non suivi, son contenu n'est pas sauvegardé");
    // Lines whose masks matched nothing anywhere, although they could be read.
    for (std::size_t i = 0; i < sources_.size(); ++i)
      if (sources_[i].kind != 'X' && !matched_[i] && !failed_[i])
        out_.problems.push_back({sources_[i].text, "aucun fichier ne correspond au masque", false, true});
    for (const SourceItem& item : out_.items) {
      if (item.directory) continue;
      ++out_.fileCount;
      out_.byteCount += item.size;
    }
    return std::move(out_);
  }

 private:
  void Fail(const std::string& path, const std::string& reason) {
    out_.problems.push_back({path, reason, true});
    if (source_ >= 0) failed_[static_cast<std::size_t>(source_)] = true;
  }
  void Warn(const std::string& path, const std::string& reason) { out_.problems.push_back({path, reason, false}); }

  // A bare file spec: a file path, or a folder and a mask.
  void AddBare(const std::string& spec) {
    if (IsMaskSpec(spec)) {
      AddMask(spec, false);
      return;
    }
    const FileInfo info = Stat(spec);
    if (info.regular) {
      AddFile(spec, info);
    } else if (info.directory) {
      NameFolder(spec);
    } else if (!(info.error == ENOENT && !info.link && AddByCaseFold(spec))) {
      out_.unmatched.push_back(spec);
    }
  }

  // An "X" line: exactly the file named, in the case it is written.
  void AddLiteral(const std::string& path) {
    const FileInfo info = Stat(path);
    if (info.regular) return AddFile(path, info);
    if (info.directory) return Fail(path, "est un répertoire");
    if (info.dangling) return Fail(path, "lien symbolique cassé : le fichier visé est introuvable");
    if (info.ok) return Fail(path, "n'est pas un fichier ordinaire (" + SpecialKind(path) + ")");
    Fail(path, FrenchReason(info.error));
  }

  // A source line whose path holds "." or "..": after a link, ".." leads
  // elsewhere than the text says, so the entry would not name the file read.
  bool RefusedPath() {
    const std::size_t index = static_cast<std::size_t>(source_);
    if (!HasDotComponent(sources_[index].text)) return false;
    if (!failed_[index])
      Fail(sources_[index].text, "chemin refusé : il contient « . » ou « .. » (écrivez le chemin sans ces éléments)");
    return true;
  }

  void AddMask(const std::string& spec, bool inSource) {
    const auto slash = spec.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : spec.substr(0, slash);
    if (folder.empty()) folder = "/";
    const std::string mask = spec.substr(slash == std::string::npos ? 0 : slash + 1);
    const Listing listing = List(folder, stop_);
    if (!listing.ok) {
      if (!inSource) {
        out_.unmatched.push_back(spec);
        return;
      }
      Fail(folder, listing.error == ENOENT ? "répertoire introuvable" : FrenchReason(listing.error));
      if (listing.names.empty()) return;  // else a listing cut short: take what it gave
    }
    NameFolder(folder);
    // A walk does not follow links to folders (no cycles), but says so.
    const bool walk = inSource && sources_[static_cast<std::size_t>(source_)].kind == 'A';
    if (walk) {
      for (const std::string& name : listing.links) {
        const std::string path = folder == "." ? name : JoinPath(folder, name);
        const FileInfo info = Stat(path);
        if (info.link && info.directory) linksToFolders_.push_back(path);
      }
    }
    const std::u32string m = DecodeUtf8(mask);
    const bool dotStar = mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0;
    const std::u32string bare = dotStar ? DecodeUtf8(mask.substr(0, mask.size() - 2)) : std::u32string();
    const bool all = mask == "*" || mask == "*.*";  // every name, dot files too
    bool any = false;
    for (const std::string& name : listing.names) {
      if (!all) {
        const std::u32string n = DecodeUtf8(name);
        if (!Match(n, m) && !(dotStar && Match(n, bare))) continue;
      }
      const std::string path = folder == "." ? name : JoinPath(folder, name);
      const FileInfo info = Stat(name, listing.Fd());
      if (info.regular) {
        AddFile(path, info);
        any = true;
      } else if (!inSource || info.directory) {
        continue;  // folders are walked on their own; links to them are not followed
      } else if (info.dangling) {
        Warn(path, "lien symbolique cassé : ignoré");
      } else if (info.ok) {
        Warn(path, SpecialKind(path) + " : ignoré");
      } else {
        Fail(path, FrenchReason(info.error));
      }
    }
    if (!any && !inSource) out_.unmatched.push_back(spec);
  }

  // A file path that does not exist as written: the names of its folder that
  // equal it without regard to case.
  bool AddByCaseFold(const std::string& spec) {
    const auto slash = spec.rfind('/');
    if (slash == std::string::npos || slash + 1 == spec.size()) return false;
    std::string folder = spec.substr(0, slash);
    if (folder.empty()) folder = "/";
    const std::string wanted = spec.substr(slash + 1);
    bool any = false;
    for (const std::string& name : List(folder, stop_).names) {
      if (!EqualNoCase(name, wanted)) continue;
      const std::string path = JoinPath(folder, name);
      const FileInfo info = Stat(path);
      if (!info.regular) continue;
      AddFile(path, info);
      any = true;
    }
    return any;
  }

  void NameFolder(const std::string& folder) {
    if (emptyFolders_) AddFolder(folder, EntryNameOf(folder));
  }

  void AddFolder(const std::string& folder, const std::string& entryName) {
    if (entryName.empty()) return;  // the root has no entry of its own
    std::string entry = entryName + '/';
    if (!namedFolders_.insert(entry).second) return;
    out_.items.push_back(SourceItem{folder, std::move(entry), true, 0});
  }

  // The folder that holds `path`, and its ancestors up to the top folder of
  // the spec or source line, get entries before the file (their modes,
  // owners and times come back with a restore): outermost first.
  void HoldFolders(const std::string& path) {
    std::string folder = FolderOfSpec(path);
    // The files of a folder follow each other: its chain is made once.
    if (source_ >= 0 && source_ == heldSource_ && folder == heldFolder_) return;
    heldSource_ = source_;
    heldFolder_ = folder;
    std::string entry = EntryNameOf(folder);
    const std::string top = source_ < 0 ? entry : top_;
    std::vector<std::pair<std::string, std::string>> chain;
    while (!entry.empty()) {
      if (namedFolders_.count(entry + '/') == 0) chain.emplace_back(folder, entry);
      const bool below = entry.size() > top.size() && entry.compare(0, top.size(), top) == 0 &&
                         (top.empty() || entry[top.size()] == '/');
      const auto up = folder.rfind('/');
      if (!below || up == std::string::npos || up == 0) break;
      folder.resize(up);
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      entry.resize(entry.rfind('/') == std::string::npos ? 0 : entry.rfind('/'));
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) AddFolder(it->first, it->second);
  }

  void AddFile(const std::string& path, const FileInfo& info) {
    if (source_ >= 0) matched_[static_cast<std::size_t>(source_)] = true;
    if (leaveOut_ && leaveOut_(path)) return;
    std::string entry = EntryNameOf(path);
    if (entry.empty() || !names_.insert(entry).second) return;
    HoldFolders(path);
    SourceItem item{path, std::move(entry), false, info.size};
    const struct stat& st = info.st;
    item.seen = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_mtim,
                 st.st_ctim, static_cast<std::uint32_t>(st.st_mode), st.st_uid, st.st_gid};
    out_.items.push_back(std::move(item));
  }

  bool emptyFolders_;
  const std::function<bool()>& stop_;
  const std::function<bool(const std::string&)>& leaveOut_;
  const std::vector<SpecSource>& sources_;
  std::vector<bool> matched_;
  std::vector<bool> failed_;
  int source_ = -1;
  Expansion out_;
  std::unordered_set<std::string> names_;
  std::unordered_set<std::string> namedFolders_;  // "a/b/" of folder entries taken
  std::string top_;  // entry name of the folder of the current source line
  int heldSource_ = -1;     // the source line and folder whose chain HoldFolders made last
  std::string heldFolder_;
  std::vector<std::string> linksToFolders_;
};

}  // namespace

bool MatchMask(std::string_view name, std::string_view mask) {
  const std::u32string n = DecodeUtf8(name);
  if (Match(n, DecodeUtf8(mask))) return true;
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" && Match(n, DecodeUtf8(mask.substr(0, mask.size() - 2)));
}

bool IsMaskSpec(std::string_view spec) {
  const auto slash = spec.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? spec : spec.substr(slash + 1);
  return last.find_first_of("*?") != std::string_view::npos;
}

std::string EntryNameOf(std::string_view path) {
  std::string name = CleanPath(path);
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t i = 0;
  while (i <= name.size()) {
    const auto next = std::min(name.find('/', i), name.size());
    const std::string_view part = name.substr(i, next - i);
    if (part == "." || part == "..") return false;
    i = next + 1;
  }
  return true;
}

Expansion ExpandSpecs(const std::vector<std::string>& specs, bool emptyFolders, const std::function<bool()>& stop,
                      const std::function<bool(const std::string& path)>& leaveOut) {
  std::vector<FileSpec> bare;
  bare.reserve(specs.size());
  for (const std::string& spec : specs) bare.push_back({spec, -1});
  return ExpandSources(bare, {}, emptyFolders, stop, leaveOut);
}

Expansion ExpandSources(const std::vector<FileSpec>& specs, const std::vector<SpecSource>& sources,
                        bool emptyFolders, const std::function<bool()>& stop,
                        const std::function<bool(const std::string& path)>& leaveOut) {
  Expander expander(emptyFolders, stop, leaveOut, sources);
  for (const FileSpec& spec : specs) {
    if (stop()) break;
    expander.Add(spec);
  }
  return expander.Finish();
}

}  // namespace zelvane::zip
