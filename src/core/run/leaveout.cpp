/*
 * Decides, while source rows are walked, which folders and files stay out of a backup, and keeps
 * the tallies behind the messages. BeginRow stores the current row's folder and mask, which
 * SkipFolder and SkipFile then rely on, so it has to come first for each row. SkipFolder turns
 * away or tags folders and measures them with a walk of its own, while SkipFile judges single
 * files. Both add to tallies that Notes and Total read under the same mutex. WalkRows drives these
 * calls without copying anything, which is how a preview gets its figures.
 */
#include "core/run/leaveout.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/paths.h"
#include "core/run/lastrun.h"
#include "core/sizes.h"
#include "core/zip/filespec.h"

namespace zelvane {
namespace {

constexpr char kSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";

// Zero takes the singular, as French does: 0 and 1 use `one`, 2 and above use `many`.
std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n > 1 ? many : one);
}

// The regular files of `folder` whose names match `mask`, links to files followed.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& mask) {
  std::vector<std::string> files;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  // A folder that cannot be opened gives an empty list, the same as one with no match.
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir.get())) {
    struct stat st {};
    // Flags of 0 make fstatat follow links. A dangling link fails the call and is passed over, and
    // "." and ".." drop out because they are directories.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    if (zip::MatchMask(entry->d_name, mask)) files.push_back(JoinPath(folder, entry->d_name));
  }
  return files;
}

}  // namespace

bool HasCacheTag(const std::string& folder) {
  // O_NOFOLLOW refuses a tag that is itself a link, and O_NONBLOCK keeps the open from hanging
  // when the name belongs to a FIFO. The type is checked afterwards on the open descriptor, so it
  // is the type of the very file that gets read.
  const int fd = ::open(JoinPath(folder, kCacheTagName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The NUL that ends kSignature is not part of a tag, so 43 bytes are read and compared, not 44.
  char head[sizeof kSignature - 1] = {};
  std::size_t got = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A read may return fewer bytes than asked, hence the loop. End of file or an error leaves
    // `got` short, and the size test below then answers false.
    while (got < sizeof head) {
      const ssize_t n = ::read(fd, head + got, sizeof head - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

LeaveOut::LeaveOut(const ExclusionSettings& settings, const std::vector<std::string>& mountPoints,
                   const std::string& home)
    : takeCachesAndTrash_(settings.takeCachesAndTrash), rules_(settings.patterns, home) {
  // One tally per rule, at the index that MatchFolder and MatchFile return.
  byPattern_.resize(rules_.Size());
  if (takeCachesAndTrash_) return;
  const auto add = [this](const std::string& path, Kind kind) {
    struct stat st {};
    // stat follows links, so a cache folder that is a link is remembered by its target. A folder
    // already known under another path is not added again, and keeps the kind it was first given.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || KnownFolder(st) != nullptr) return;
    known_.push_back({path, kind, st.st_dev, st.st_ino});
  };
  add(UserFolder("XDG_CACHE_HOME", ".cache"), Kind::kCache);
  add(JoinPath(UserFolder("XDG_DATA_HOME", ".local/share"), "Trash"), Kind::kTrash);
  const std::string uid = std::to_string(::geteuid());
  for (const std::string& mount : mountPoints) {
    add(JoinPath(mount, ".Trash-" + uid), Kind::kTrash);
    add(JoinPath(mount, ".Trash"), Kind::kTrash);
  }
}

// Compares device and inode rather than paths, so another spelling or a link to the same folder is
// still recognised. The pointer stays valid because known_ is filled only in the constructor.
const LeaveOut::Known* LeaveOut::KnownFolder(const struct stat& st) const {
  for (const Known& k : known_)
    if (k.device == st.st_dev && k.inode == st.st_ino) return &k;
  return nullptr;
}

// Climbs from the folder towards the root and tests each level. With /home/u/.cache known, a row
// in /home/u/.cache/app/x is found on the third test. A level that does not exist fails stat, and
// the climb goes on to its parent.
bool LeaveOut::InCacheOrTrash(const std::string& folder) const {
  for (std::string at = CleanPath(folder);;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && (KnownFolder(st) != nullptr || HasCacheTag(at))) return true;
    if (at == "/" || at.empty()) return false;
    at = StripTrailingBackslash(GetFolderPart(at));
    if (at.empty()) return false;
  }
}

void LeaveOut::BeginRow(char kind, const std::string& text) {
  std::lock_guard lock(mutex_);
  // Both explicit sets grow from row to row, while the row fields below are replaced each time. A
  // row without a mask names one file, so it protects that file just as an 'X' row does.
  if (kind == 'X' || !zip::IsMaskSpec(text)) explicitFiles_.insert(CleanPath(text));
  // An 'X' row leaves rowFolder_, rowMask_ and rowTakesCaches_ as the previous row set them.
  if (kind == 'X') return;
  rowFolder_ = StripTrailingBackslash(GetFolderPart(text));
  rowMask_ = GetNamePart(text);
  explicitFolders_.insert(rowFolder_);
  // Worked out once per row, which spares SkipFolder a climb through the parents for each folder
  // it is asked about.
  rowTakesCaches_ = takeCachesAndTrash_ || InCacheOrTrash(rowFolder_);
}

bool LeaveOut::Count(const std::string& path, const struct stat& st, bool keepTag, LeftOutCount& count) {
  // Rows of one folder with other masks leave out other files of it.
  std::vector<std::string>& masks = counted_[{st.st_dev, st.st_ino}];
  // The same folder can be met again through another row. With the same mask there is nothing new
  // to add, and false tells the caller to leave its tally alone.
  if (std::find(masks.begin(), masks.end(), rowMask_) != masks.end()) return false;
  // Copied before the current mask is added, otherwise that mask would rule out its own files. In
  // a folder with a.txt and b.doc, a first count with "*.txt" finds one file, and a later one with
  // "*" adds only b.doc.
  const std::vector<std::string> before = masks;
  masks.push_back(rowMask_);
  const auto countedBefore = [&before](std::string_view name) {
    return std::any_of(before.begin(), before.end(), [name](const std::string& m) { return zip::MatchMask(name, m); });
  };
  std::vector<std::string> pending{path};
  // True for the starting folder only: with keepTag its own tag is not counted, while a
  // CACHEDIR.TAG deeper down counts like another file.
  bool top = true;
  // A stop leaves a partial count, yet the function still returns true and the mask stays recorded
  // as counted.
  while (!pending.empty() && !(stop_ && stop_())) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      struct stat child {};
      // Links are not followed, so they are neither counted nor entered, and a link back to a
      // parent cannot make the walk loop.
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(child.st_mode)) {
        pending.push_back(JoinPath(folder, name));
      } else if (S_ISREG(child.st_mode) && !(top && keepTag && name == kCacheTagName) &&
                 zip::MatchMask(name, rowMask_) && !countedBefore(name)) {
        ++count.files;
        count.bytes += static_cast<std::uint64_t>(child.st_size);
      }
    }
    top = false;
  }
  return true;
}

bool LeaveOut::SkipFolder(const std::string& path, const struct stat& folder) {
  std::lock_guard lock(mutex_);
  if (path == rowFolder_) return false;  // the row's own folder
  const std::string parent = StripTrailingBackslash(GetFolderPart(path));
  // Tested before the rules, so a subfolder of a tagged folder that also matches a pattern is not
  // tallied twice. It needs the walk to ask about a parent before its children.
  if (tagged_.count(parent) != 0) return true;  // counted with its tagged folder
  // The set's own patterns apply even in a row that takes caches, and a folder that is both a
  // match and a cache is tallied under the pattern.
  if (const int i = rules_.MatchFolder(CleanPath(path)); i >= 0) {
    LeftOutCount count;
    if (Count(path, folder, false, count)) {
      byPattern_[static_cast<std::size_t>(i)].files += count.files;
      byPattern_[static_cast<std::size_t>(i)].bytes += count.bytes;
    }
    return true;
  }
  if (rowTakesCaches_) return false;
  if (const Known* known = KnownFolder(folder)) {
    LeftOutCount count;
    if (Count(path, folder, false, count)) AddFolder(path, known->kind, folder, count);
    return true;
  }
  if (HasCacheTag(path)) {
    // The folder is remembered and false is returned, so the walk still enters it: its subfolders
    // are then refused above, and SkipFile drops its files except the tag.
    tagged_.insert(path);
    LeftOutCount count;
    if (Count(path, folder, true, count)) AddFolder(path, Kind::kCache, folder, count);
  }
  return false;
}

void LeaveOut::AddFolder(const std::string& path, Kind kind, const struct stat& st, const LeftOutCount& count) {
  // A folder from which the row would have taken nothing gets no line in the messages.
  if (count.files == 0) return;
  // Two rows with different masks can each leave out part of one folder; their counts are merged
  // under the path met first.
  for (Folder& f : folders_)
    if (f.device == st.st_dev && f.inode == st.st_ino) {
      f.count.files += count.files;
      f.count.bytes += count.bytes;
      return;
    }
  folders_.push_back({path, kind, count, st.st_dev, st.st_ino});
}

bool LeaveOut::SkipFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  // With no tagged folder and no rule, nothing below could leave the file out, so the path work is
  // skipped.
  if (tagged_.empty() && rules_.Empty()) return false;
  const std::string clean = CleanPath(path);
  if (explicitFiles_.count(clean) != 0) return false;
  const std::string parent = StripTrailingBackslash(GetFolderPart(path));
  if (tagged_.count(parent) != 0 && explicitFolders_.count(parent) == 0)
    return GetNamePart(path) != kCacheTagName;  // counted with its folder
  const int i = rules_.MatchFile(clean);
  if (i < 0) return false;
  const auto at = static_cast<std::size_t>(i);
  // A file offered by several rows is refused each time but counted once. If stat fails, it counts
  // as a file of zero bytes.
  if (filesLeftOut_.insert(clean).second) {
    struct stat st {};
    ++byPattern_[at].files;
    if (::stat(path.c_str(), &st) == 0) byPattern_[at].bytes += static_cast<std::uint64_t>(st.st_size);
  }
  return true;
}

std::vector<std::string> LeaveOut::Notes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> notes;
  std::uint64_t caches = 0, trashes = 0;
  std::string listed;
  for (const Folder& f : folders_) {
    ++(f.kind == Kind::kCache ? caches : trashes);
    listed += (listed.empty() ? "" : ", ") + f.path + " (" + ShownSize(f.count.bytes) + ")";
  }
  if (caches + trashes > 0) {
    std::string text;
    if (caches > 0) text = Plural(caches, "dossier de cache", "dossiers de cache");
    if (caches > 0 && trashes > 0) text += " et ";
    // A single trash is named without a number, with a capital only when it opens the sentence.
    // One cache and one trash give "1 dossier de cache et la corbeille n'ont pas été sauvegardés":
    // the participle is masculine as soon as a cache is present.
    if (trashes > 0) text += trashes == 1 ? (caches > 0 ? "la corbeille" : "La corbeille") : Plural(trashes, "corbeille", "corbeilles");
    if (caches + trashes > 1)
      text += caches > 0 ? " n'ont pas été sauvegardés" : " n'ont pas été sauvegardées";
    else
      text += caches > 0 ? " n'a pas été sauvegardé" : " n'a pas été sauvegardée";
    notes.push_back(text + " : " + listed +
                    ". Pour " + (caches + trashes > 1 ? "les" : caches > 0 ? "le" : "la") +
                    " sauvegarder quand même : « Exclusions... » dans le menu « Fichier » de l'éditeur, "
                    "ou zelvane-run --exclude FICHIER.zlv --take-caches.");
  }
  std::string patterns;
  for (std::size_t i = 0; i < byPattern_.size(); ++i) {
    if (byPattern_[i].files == 0) continue;
    patterns += (patterns.empty() ? "" : ", ") + std::string("« ") + rules_.Pattern(static_cast<int>(i)) + " » (" +
                FilesText(byPattern_[i].files) + ", " + ShownSize(byPattern_[i].bytes) + ")";
  }
  if (!patterns.empty()) notes.push_back("Les exclusions du set ont laissé de côté : " + patterns + ".");
  return notes;
}

LeftOutCount LeaveOut::Total() const {
  std::lock_guard lock(mutex_);
  LeftOutCount total;
  // SkipFolder puts a folder's count either in folders_ or under a pattern, never in both, so the
  // two sums can be added.
  for (const Folder& f : folders_) total.files += f.count.files, total.bytes += f.count.bytes;
  for (const LeftOutCount& c : byPattern_) total.files += c.files, total.bytes += c.bytes;
  return total;
}

void WalkRows(const std::vector<std::pair<char, std::string>>& rows, LeaveOut& leaveOut,
              const std::function<bool()>& stop) {
  // The same `stop` also interrupts the measuring of a large folder inside Count. It is called
  // without a test, so it must hold a function.
  leaveOut.SetStop(stop);
  const FolderSkip skip = [&leaveOut](const std::string& path, const struct stat& st) {
    return leaveOut.SkipFolder(path, st);
  };
  for (const auto& [kind, text] : rows) {
    if (stop()) break;
    // Comes before the `continue` so that an 'X' row still registers its file as explicit.
    leaveOut.BeginRow(kind, text);
    if (kind == 'X' || HasDotComponent(text)) continue;  // never left out; refused by a run
    const std::string mask = GetNamePart(text);
    // For an 'A' row the whole folder list is built first, and SkipFolder is asked during that
    // walk. Tagged folders are therefore known before SkipFile sees the first file.
    const std::vector<std::string> folders =
        kind == 'A' ? ListSubfolders(GetFolderPart(text), nullptr, skip)
                    : std::vector<std::string>{StripTrailingBackslash(GetFolderPart(text))};
    for (const std::string& folder : folders) {
      if (stop()) break;
      // The answer is ignored because only the tallies matter here. FilesIn has already applied
      // the mask, so files the row would not take are not counted.
      for (const std::string& file : FilesIn(folder, mask)) leaveOut.SkipFile(file);
    }
  }
}

LeftOutCount PreviewLeftOut(const std::vector<std::pair<char, std::string>>& rows, const ExclusionSettings& settings,
                            const std::vector<std::string>& mountPoints, const std::string& home,
                            const std::function<bool()>& stop) {
  // A fresh object starts from empty tallies. If `stop` ends the walk early, the total covers only
  // what was met until then.
  LeaveOut leaveOut(settings, mountPoints, home);
  WalkRows(rows, leaveOut, stop);
  return leaveOut.Total();
}

std::string PreviewText(const LeftOutCount& count) {
  if (count.files == 0) return "Aucun fichier ne serait laissé de côté";
  return FilesText(count.files) + ", " + ShownSize(count.bytes) +
         (count.files > 1 ? " seraient laissés de côté" : " serait laissé de côté");
}

}  // namespace zelvane
