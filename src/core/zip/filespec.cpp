#include "core/zip/filespec.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/casefold.h"
#include "core/paths.h"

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
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
};

FileInfo Stat(const std::string& path) {
  struct stat st {};
  FileInfo info;
  if (::stat(path.c_str(), &st) != 0) return info;
  info.ok = true;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = info.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  return info;
}

// Names in a folder, sorted; empty with ok=false when it cannot be listed.
struct Listing {
  bool ok = false;
  std::vector<std::string> names;
};

Listing List(const std::string& folder, const std::function<bool()>& stop) {
  Listing listing;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return listing;
  listing.ok = true;
  std::size_t count = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    if ((++count & 255) == 0 && stop()) break;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
  std::sort(listing.names.begin(), listing.names.end());
  return listing;
}

class Expander {
 public:
  Expander(bool emptyFolders, const std::function<bool()>& stop,
           const std::function<bool(const std::string&)>& leaveOut)
      : emptyFolders_(emptyFolders), stop_(stop), leaveOut_(leaveOut) {}

  void Add(const std::string& spec) {
    if (IsMaskSpec(spec)) {
      const auto slash = spec.rfind('/');
      std::string folder = slash == std::string::npos ? std::string(".") : spec.substr(0, slash);
      if (folder.empty()) folder = "/";
      const std::string mask = spec.substr(slash == std::string::npos ? 0 : slash + 1);
      const Listing listing = List(folder, stop_);
      if (!listing.ok) {
        out_.unmatched.push_back(spec);
        return;
      }
      NameFolder(folder);
      const std::u32string m = DecodeUtf8(mask);
      const bool dotStar = mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0;
      const std::u32string bare = dotStar ? DecodeUtf8(mask.substr(0, mask.size() - 2)) : std::u32string();
      bool any = false;
      for (const std::string& name : listing.names) {
        if (name.front() == '.') continue;
        const std::u32string n = DecodeUtf8(name);
        if (!Match(n, m) && !(dotStar && Match(n, bare))) continue;
        const std::string path = folder == "." ? name : JoinPath(folder, name);
        const FileInfo info = Stat(path);
        if (!info.regular) continue;
        AddFile(path, info.size);
        any = true;
      }
      if (!any) out_.unmatched.push_back(spec);
      return;
    }
    const FileInfo info = Stat(spec);
    if (info.regular) {
      AddFile(spec, info.size);
    } else if (info.directory) {
      NameFolder(spec);
    } else if (!info.ok && AddByCaseFold(spec)) {
      // found under another letter case
    } else {
      out_.unmatched.push_back(spec);
    }
  }

  Expansion Finish() {
    // Keep the folder entries of folders in which no file was taken.
    std::erase_if(out_.items, [&](const SourceItem& item) {
      return item.directory && (item.entryName.empty() || foldersWithFiles_.count(item.entryName) != 0);
    });
    for (const SourceItem& item : out_.items) {
      if (item.directory) continue;
      ++out_.fileCount;
      out_.byteCount += item.size;
    }
    return std::move(out_);
  }

 private:
  // A file path that does not exist as written: the names of its folder that
  // equal it without regard to case.
  bool AddByCaseFold(const std::string& spec) {
    const auto slash = spec.rfind('/');
    if (slash == std::string::npos || slash + 1 == spec.size()) return false;
    std::string folder = spec.substr(0, slash);
    if (folder.empty()) folder = "/";
    const std::u32string wanted = DecodeUtf8(spec.substr(slash + 1));
    bool any = false;
    for (const std::string& name : List(folder, stop_).names) {
      if (!Match(DecodeUtf8(name), wanted)) continue;
      const std::string path = JoinPath(folder, name);
      const FileInfo info = Stat(path);
      if (!info.regular) continue;
      AddFile(path, info.size);
      any = true;
    }
    return any;
  }

  void NameFolder(const std::string& folder) {
    if (!emptyFolders_) return;
    std::string entry = EntryNameOf(folder);
    if (entry.empty()) return;  // the root or the current folder has no entry of its own
    entry += '/';
    if (!namedFolders_.insert(entry).second) return;
    out_.items.push_back(SourceItem{folder, entry, true, 0});
  }

  void AddFile(const std::string& path, std::uint64_t size) {
    if (leaveOut_ && leaveOut_(path)) return;
    std::string entry = EntryNameOf(path);
    if (entry.empty() || !names_.insert(entry).second) return;
    const auto slash = entry.rfind('/');
    foldersWithFiles_.insert(slash == std::string::npos ? std::string() : entry.substr(0, slash + 1));
    out_.items.push_back(SourceItem{path, std::move(entry), false, size});
  }

  bool emptyFolders_;
  const std::function<bool()>& stop_;
  const std::function<bool(const std::string&)>& leaveOut_;
  Expansion out_;
  std::unordered_set<std::string> names_;
  std::unordered_set<std::string> namedFolders_;
  std::unordered_set<std::string> foldersWithFiles_;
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
  std::string out;
  std::size_t i = 0;
  while (i <= path.size()) {
    const auto next = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, next - i);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = next + 1;
  }
  return out;
}

Expansion ExpandSpecs(const std::vector<std::string>& specs, bool emptyFolders, const std::function<bool()>& stop,
                      const std::function<bool(const std::string& path)>& leaveOut) {
  Expander expander(emptyFolders, stop, leaveOut);
  for (const std::string& spec : specs) {
    if (stop()) break;
    expander.Add(spec);
  }
  return expander.Finish();
}

}  // namespace zelvane::zip
