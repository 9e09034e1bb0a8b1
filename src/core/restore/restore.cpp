#include "core/restore/restore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <zlib.h>

#include "core/paths.h"
#include "core/restore/aesentry.h"
#include "core/restore/archives.h"
#include "core/restore/libarchivereader.h"
#include "core/restore/sealcheck.h"
#include "core/zip/reasons.h"
#include "core/zip/reuse.h"

namespace zelvane::restore {
namespace {

constexpr std::uint64_t kProgressStep = 4u << 20;
constexpr int kMaxLinks = 40;  // links followed in one resolution, as the kernel allows
constexpr char kTemporaryTag[] = ".zlv-restore-";
constexpr std::size_t kTemporaryDigits = 16;

// An entry name split into its parts, or why it is refused.
struct Parts {
  std::vector<std::string> parts;
  std::string refused;
};

Parts Split(const std::string& name) {
  Parts out;
  if (!name.empty() && name.front() == '/') {
    out.refused = "nom absolu, qui mènerait hors du dossier de restauration";
    return out;
  }
  std::size_t i = 0;
  while (i <= name.size()) {
    const std::size_t next = std::min(name.find('/', i), name.size());
    const std::string part = name.substr(i, next - i);
    if (part == "..") {
      out.refused = "nom contenant « .. », qui pourrait mener hors du dossier de restauration";
      out.parts.clear();
      return out;
    }
    if (!part.empty() && part != ".") out.parts.push_back(part);
    i = next + 1;
  }
  if (out.parts.empty()) out.refused = "nom vide";
  return out;
}

std::string Joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + parts[i];
  return path;
}

std::string Normalised(std::string name) {
  const Parts p = Split(name);
  return p.refused.empty() ? Joined(p.parts, p.parts.size()) : name;
}

// A selected name, given as stored or as its original path ("/home/…").
std::string SelectionKey(const std::string& selected) {
  const std::size_t start = selected.find_first_not_of('/');
  return start == std::string::npos ? std::string() : Normalised(selected.substr(start));
}

bool Under(const std::string& name, const std::string& selected) {
  return selected.empty() || name == selected ||
         (name.size() > selected.size() && name.compare(0, selected.size(), selected) == 0 &&
          name[selected.size()] == '/');
}

// RestoreRequest::only, looked up by the names it keeps and the folders
// above them.
class OnlyFilter {
 public:
  explicit OnlyFilter(const std::vector<std::string>& only) : all_(only.empty()) {
    for (const std::string& o : only) {
      const std::string key = SelectionKey(o);
      if (key.empty()) all_ = true;
      named_.insert(key);
      for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
        above_.insert(key.substr(0, slash));
    }
  }
  // `normal`: a normalised entry name.
  bool Keeps(const std::string& normal) const {
    if (all_ || above_.count(normal) > 0) return true;
    for (std::size_t slash = normal.find('/'); slash != std::string::npos; slash = normal.find('/', slash + 1))
      if (named_.count(normal.substr(0, slash)) > 0) return true;
    return named_.count(normal) > 0;
  }

 private:
  bool all_;
  std::unordered_set<std::string> named_, above_;
};

// PlacedName of a normalised name, `keys` the selection's SelectionKeys.
std::string PlacedUnder(const std::string& name, const std::vector<std::string>& keys) {
  const std::string* outermost = nullptr;
  for (const std::string& key : keys)
    if (Under(name, key) && (outermost == nullptr || key.size() < outermost->size())) outermost = &key;
  if (outermost == nullptr) return name;
  const std::size_t slash = outermost->rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The CRC-32 of the regular file `leaf` in `folder`; none when it cannot be
// read whole or the restore is cancelled meanwhile.
std::optional<std::uint32_t> DiskCrc(int folder, const std::string& leaf, const std::atomic<bool>* cancel) {
  const int fd = ::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned char> buffer(256u << 10);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (cancel != nullptr && cancel->load())) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crc = ::crc32(crc, buffer.data(), static_cast<uInt>(n));
  }
  ::close(fd);
  return static_cast<std::uint32_t>(crc);
}

// The parts of a link's target, in order ("a//./b" gives "a", ".", "b").
std::deque<std::string> TargetParts(const std::string& target) {
  std::deque<std::string> parts;
  std::size_t i = 0;
  while (i <= target.size()) {
    const std::size_t next = std::min(target.find('/', i), target.size());
    if (next > i) parts.push_back(target.substr(i, next - i));
    i = next + 1;
  }
  return parts;
}

// Whether `name` is that of a temporary file of a restore.
bool IsTemporaryName(const std::string& name) {
  constexpr std::size_t tag = sizeof kTemporaryTag - 1;
  if (name.size() != tag + kTemporaryDigits || name.compare(0, tag, kTemporaryTag) != 0) return false;
  return std::all_of(name.begin() + tag, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class Extractor {
 public:
  // `seal`: what the entries are held against; else, with `clearRefused`,
  // files in the clear with data are refused (an archive with a password
  // that cannot be checked: earlier versions left only empty files clear).
  Extractor(const RestoreRequest& request, RestoreEvents& events, RestoreResult& result,
            std::unordered_map<std::string, std::uint32_t> crcs, const zip::Seal* seal, bool clearRefused)
      : request_(request), events_(events), result_(result), original_(request.target == "/"),
        crcs_(std::move(crcs)), seal_(seal), clearRefused_(clearRefused) {}
  // AES entries of the archive `fd` found in `places` are read by the
  // engine's own AES rather than by libarchive.
  void OwnAes(int fd, const AesPlaces* places, AesKeysAhead* ahead) {
    archiveFd_ = fd;
    aesPlaces_ = places;
    keysAhead_ = ahead;
  }

  bool Run(Reader& reader, std::uint64_t total);
  // Read from its local headers: what the seal lists and the walk did not
  // meet is lost to the damage, and named as such, but for `unreadable`
  // (named already).
  void Damaged(const std::vector<UnreadableEntry>& unreadable) {
    damaged_ = true;
    for (const UnreadableEntry& e : unreadable) unreadable_.insert(e.name);
  }

 private:
  struct Outcome {
    Fd fd;
    std::string reason;
    bool refused = false;
  };
  // What a folder entry gives the folder, if this restore created it.
  struct Folder {
    std::vector<std::string> parts;
    mode_t mode;
    timespec modified;
    uid_t uid;
    gid_t gid;
  };
  // A link this restore made, checked once more at the end.
  struct MadeLink {
    std::vector<std::string> folder;  // below the root
    std::string leaf;
    std::string target;
    std::string name;  // the entry's
    std::string shown;  // ShownPath
    dev_t device;
    ino_t inode;
  };

  bool Cancelled() const { return request_.cancel != nullptr && request_.cancel->load(); }
  // Selected items go under their own names: no folder above them is made.
  bool Placed() const { return request_.ownNames && !original_; }
  Outcome OpenFolder(const std::vector<std::string>& parts, std::size_t count);
  // The folder that holds the entry placed as `parts`, cleared of stale
  // temporaries; -1 when it cannot be opened (then listed). Entries come
  // folder by folder: the last one opened is kept open for the next, until
  // this restore replaces a name with a link or a file (which may have been
  // one of the folders or links it was reached through).
  int FolderOf(const std::vector<std::string>& parts, const std::string& name);
  void Entry(Reader& reader, archive_entry* entry, const std::string& name);
  // Whether `entry` is not what the seal lists, or in the clear where that is
  // refused: then listed in `tampered`.
  bool Tampered(archive_entry* entry, const std::string& name);
  void File(Reader& reader, archive_entry* entry, const std::string& name, const Parts& parts, int folder);
  void Link(archive_entry* entry, const std::string& name, const Parts& parts, int folder);
  // Why link `target`, placed in the folder `at` (below the root), leads out
  // of the root; "" when it stays inside all the way.
  std::string LeavesRoot(std::vector<std::string> at, const std::string& target) const;
  // Removes the links made that now lead out of the root, through links made
  // after them; again until none does.
  void CheckMadeLinks();
  // Removes the temporaries that a killed restore left in `folder`: our
  // names, regular files of ours that no restore holds locked. Once per folder.
  void RemoveStaleTemporaries(int folder);
  // Where an entry whose name is taken goes: "" to skip it (counted), else
  // the leaf to write and whether it replaces what is there.
  // `written` is the CRC-32 of the entry's bytes when they were read first.
  std::optional<std::pair<std::string, bool>> Place(int folder, const std::string& leaf, const std::string& name,
                                                    const Parts& parts, archive_entry* entry,
                                                    std::optional<std::uint32_t> written = {});
  // A free name beside `leaf` for a copy kept with what is there.
  std::optional<std::pair<std::string, bool>> KeptBeside(int folder, const std::string& leaf, const std::string& name);
  // Whether the regular file `st` in `folder` is what `entry` holds: same
  // size, time and CRC-32 (the directory's, else `written`).
  bool SameAsOnDisk(int folder, const std::string& leaf, const struct stat& st, const std::string& name,
                    archive_entry* entry, std::optional<std::uint32_t> written) const;
  // Whether `leaf` has the size and time of `entry` while the directory
  // keeps no CRC-32 for it (encrypted entries): only its bytes can tell.
  bool AlikeWithoutCrc(int folder, const std::string& leaf, const std::string& name, archive_entry* entry) const;
  // The path shown for an entry placed as `parts`.
  std::string ShownPath(const std::string& name, const Parts& parts) const;
  void Restored(const std::string& name, const Parts& parts, const std::string& leaf);
  std::string TemporaryName();
  bool Publish(int folder, const std::string& temporary, const std::string& leaf, bool replace,
               const std::string& name);
  void NoteFolder(const std::vector<std::string>& parts, archive_entry* entry);
  void ApplyFolders();
  void Report(std::uint64_t done, const std::string& current, bool force);

  const RestoreRequest& request_;
  RestoreEvents& events_;
  RestoreResult& result_;
  const bool original_;
  const bool asRoot_ = ::geteuid() == 0;  // owners are given back
  const std::unordered_map<std::string, std::uint32_t> crcs_;  // by stored name
  const zip::Seal* seal_;  // null: the archive is not checked against a seal
  bool damaged_ = false;
  std::set<std::string> unreadable_;
  const bool clearRefused_;
  std::unordered_set<std::string> met_;  // entries met, checked against the seal
  std::vector<std::string> selection_;  // SelectionKeys
  const OnlyFilter only_{request_.only};
  Fd root_;
  int archiveFd_ = -1;
  const AesPlaces* aesPlaces_ = nullptr;
  AesKeysAhead* keysAhead_ = nullptr;
  AesEntryReader aes_;
  Fd current_;  // FolderOf's last folder
  std::vector<std::string> currentParts_;
  std::set<std::pair<dev_t, ino_t>> madeLinks_;
  std::vector<MadeLink> links_;
  std::map<std::string, Folder> folders_;  // the folder entries met, by path below the root
  std::set<std::pair<dev_t, ino_t>> swept_;  // folders cleared of stale temporaries
  std::set<std::string> createdPaths_;
  std::set<std::pair<dev_t, ino_t>> made_;  // files and links this restore published
  std::set<std::string> names_;             // the entries they came from
  std::optional<Answer> forAll_;
  std::mt19937_64 random_{std::random_device{}()};
  std::uint64_t done_ = 0, total_ = 0, reported_ = 0;
};

Extractor::Outcome Extractor::OpenFolder(const std::vector<std::string>& parts, std::size_t count) {
  Outcome out;
  out.fd = Fd(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i < count && out.fd.get() >= 0; ++i) {
    const std::string& part = parts[i];
    struct stat st {};
    if (::fstatat(out.fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Private while it is written in: its own mode comes at the end.
      if (errno != ENOENT || (::mkdirat(out.fd.get(), part.c_str(), 0700) != 0 && errno != EEXIST) ||
          ::fstatat(out.fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.reason = "dossier « " + zip::Shown(Joined(parts, i + 1)) + " » : " + zip::FrenchReason(errno);
        out.fd.Reset();
        return out;
      }
      createdPaths_.insert(Joined(parts, i + 1));
    }
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    if (S_ISLNK(st.st_mode)) {
      // Links the restore made are never gone through; links that were there
      // before only when restoring in place.
      if (madeLinks_.count({st.st_dev, st.st_ino}) != 0 || !original_) {
        out.refused = true;
        out.reason = "passe par le lien symbolique « " + zip::Shown(Joined(parts, i + 1)) +
                     " », qui pourrait mener hors du dossier de restauration";
        out.fd.Reset();
        return out;
      }
      flags &= ~O_NOFOLLOW;
    } else if (!S_ISDIR(st.st_mode)) {
      out.reason = "« " + zip::Shown(Joined(parts, i + 1)) + " » existe déjà et n'est pas un dossier";
      out.fd.Reset();
      return out;
    }
    Fd next(::openat(out.fd.get(), part.c_str(), flags));
    if (next.get() < 0) {
      out.reason = "dossier « " + zip::Shown(Joined(parts, i + 1)) + " » : " + zip::FrenchReason(errno);
      out.fd.Reset();
      return out;
    }
    out.fd = std::move(next);
  }
  if (out.fd.get() < 0 && out.reason.empty()) out.reason = zip::FrenchReason(errno);
  return out;
}

std::string Extractor::ShownPath(const std::string& name, const Parts& parts) const {
  return original_ ? OriginalPath(name) : request_.target + "/" + Joined(parts.parts, parts.parts.size());
}

namespace {
bool SameSizeAndTime(const struct stat& st, archive_entry* entry) {
  return S_ISREG(st.st_mode) && archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry) &&
         archive_entry_size(entry) == st.st_size && archive_entry_mtime(entry) == st.st_mtim.tv_sec;
}
}  // namespace

bool Extractor::SameAsOnDisk(int folder, const std::string& leaf, const struct stat& st, const std::string& name,
                             archive_entry* entry, std::optional<std::uint32_t> written) const {
  if (const auto crc = crcs_.find(name); crc != crcs_.end()) written = crc->second;
  if (!written || !SameSizeAndTime(st, entry)) return false;
  return DiskCrc(folder, leaf, request_.cancel) == *written;
}

bool Extractor::AlikeWithoutCrc(int folder, const std::string& leaf, const std::string& name,
                                archive_entry* entry) const {
  struct stat st {};
  return crcs_.count(name) == 0 && ::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameSizeAndTime(st, entry);
}

void Extractor::Restored(const std::string& name, const Parts& parts, const std::string& leaf) {
  ++result_.restored;
  if (leaf != parts.parts.back()) result_.keptBoth.emplace_back(ShownPath(name, parts), leaf);
}

std::optional<std::pair<std::string, bool>> Extractor::Place(int folder, const std::string& leaf,
                                                               const std::string& name, const Parts& parts,
                                                               archive_entry* entry,
                                                               std::optional<std::uint32_t> written) {
  struct stat st {};
  if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::pair{leaf, false};
  // What this restore wrote itself is never replaced nor asked about: a
  // second entry of the same name (a damaged or crafted archive) is refused,
  // two selected items of the same name in a chosen folder are both kept.
  const bool ours = made_.count({st.st_dev, st.st_ino}) != 0;
  if (ours && names_.count(name) != 0) {
    result_.refused.push_back({name, "nom en double dans l'archive : seule sa première entrée est restaurée", {}});
    return std::nullopt;
  }
  if (ours) return KeptBeside(folder, leaf, name);
  if (SameAsOnDisk(folder, leaf, st, name, entry, written)) {
    ++result_.alreadyThere;
    return std::pair{std::string(), false};
  }
  Answer answer = Answer::kSkip;
  if (forAll_) {
    answer = *forAll_;
  } else {
    bool all = false;
    Conflict conflict;
    conflict.path = ShownPath(name, parts);
    conflict.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    conflict.modified = archive_entry_mtime(entry);
    conflict.diskSize = static_cast<std::uint64_t>(st.st_size);
    conflict.diskModified = st.st_mtim.tv_sec;
    conflict.diskFolder = S_ISDIR(st.st_mode);
    answer = events_.Exists(conflict, all);
    if (all) forAll_ = answer;
  }
  if (answer == Answer::kSkip) {
    ++result_.skipped;
    return std::pair{std::string(), false};
  }
  if (answer == Answer::kReplace) {
    if (S_ISDIR(st.st_mode)) {
      result_.failed.push_back({name, "un dossier porte déjà ce nom et n'est pas remplacé", {}});
      return std::nullopt;
    }
    return std::pair{leaf, true};
  }
  return KeptBeside(folder, leaf, name);
}

// Both kept: the restored copy gets a suffix before its extension.
std::optional<std::pair<std::string, bool>> Extractor::KeptBeside(int folder, const std::string& leaf,
                                                                    const std::string& name) {
  struct stat st {};
  const std::size_t dot = leaf.rfind('.');
  const bool extension = dot != std::string::npos && dot > 0;
  const std::string stem = extension ? leaf.substr(0, dot) : leaf;
  const std::string ext = extension ? leaf.substr(dot) : std::string();
  for (int n = 1; n < 10000; ++n) {
    const std::string candidate =
        stem + (n == 1 ? " (restauré)" : " (restauré " + std::to_string(n) + ")") + ext;
    if (::fstatat(folder, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      return std::pair{candidate, false};
  }
  result_.failed.push_back({name, "aucun nom libre pour garder les deux", {}});
  return std::nullopt;
}

std::string Extractor::TemporaryName() {
  char text[40];
  std::snprintf(text, sizeof text, ".zlv-restore-%016llx", static_cast<unsigned long long>(random_()));
  return text;
}

bool Extractor::Publish(int folder, const std::string& temporary, const std::string& leaf, bool replace,
                        const std::string& name) {
  const bool ok = replace ? ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) == 0
                          : RenameNoReplaceAt(folder, temporary, leaf);
  const int error = errno;
  if (!ok) ::unlinkat(folder, temporary.c_str(), 0);
  // What was replaced may be a link or a folder on the way to later entries:
  // their folders are opened anew. `folder` is not used after this.
  if (replace) current_.Reset();
  if (ok) return true;
  result_.failed.push_back(
      {name, error == EEXIST ? "un fichier de ce nom est apparu pendant la restauration" : zip::FrenchReason(error),
       {}});
  return false;
}

void Extractor::Report(std::uint64_t done, const std::string& current, bool force) {
  if (!force && done - reported_ < kProgressStep) return;
  reported_ = done;
  events_.Progress(done, total_, current);
}

void Extractor::RemoveStaleTemporaries(int folder) {
  struct stat at {};
  if (::fstat(folder, &at) != 0 || !swept_.insert({at.st_dev, at.st_ino}).second) return;
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(listed >= 0 ? ::fdopendir(listed) : nullptr, ::closedir);
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get()))
    if (IsTemporaryName(e->d_name)) names.emplace_back(e->d_name);
  for (const std::string& name : names) {
    const Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {}, now {};
    // A restore under way holds its temporaries locked.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlinkat(folder, name.c_str(), 0);
  }
}

void Extractor::File(Reader& reader, archive_entry* entry, const std::string& name, const Parts& parts,
                     int folder) {
  // A file that looks the same but whose CRC-32 only the entry's bytes give
  // (encrypted) is read first: the question comes once they are known.
  const bool later = AlikeWithoutCrc(folder, parts.parts.back(), name, entry);
  std::optional<std::pair<std::string, bool>> place;
  if (!later) {
    place = Place(folder, parts.parts.back(), name, parts, entry);
    if (!place || place->first.empty()) return;
  }
  std::string temporary;
  Fd out;
  for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
    temporary = TemporaryName();
    out = Fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0 && errno != EEXIST) break;
  }
  if (out.get() < 0) {
    result_.failed.push_back({name, zip::FrenchReason(errno), {}});
    return;
  }
  // Locked until it has its name: a later restore removes only the
  // temporaries nobody holds. `held` keeps the lock once `out` is closed.
  ::flock(out.get(), LOCK_EX | LOCK_NB);
  Fd held(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  const auto drop = [&](std::string reason, std::string detail = {}) {
    out.Reset();
    ::unlinkat(folder, temporary.c_str(), 0);
    if (!reason.empty()) result_.failed.push_back({name, std::move(reason), std::move(detail)});
  };
  Report(done_, name, true);
  // An AES entry the directory describes: read here, its keys derived once.
  bool own = false;
  if (aesPlaces_ != nullptr && archive_entry_is_encrypted(entry) != 0 && reader.Offset())
    if (const AesPlace* place = aesPlaces_->Find(*reader.Offset());
        place != nullptr && archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) == place->size) {
      AesDerived derived;
      const bool ahead = keysAhead_ != nullptr && keysAhead_->Take(*place, derived);
      switch (aes_.Open(archiveFd_, *place, name, request_.password, reader.PasswordIsConfirmed(),
                        ahead ? &derived : nullptr)) {
        case AesEntryReader::Opened::kOpened: own = true; break;
        case AesEntryReader::Opened::kFailed: return drop(aes_.Reason());
        case AesEntryReader::Opened::kNotOurs: break;
      }
    }
  std::uint64_t written = 0;
  uLong crc = ::crc32(0L, Z_NULL, 0);
  bool inOrder = true;  // the CRC-32 holds only for blocks met in order, without holes
  for (;;) {
    if (Cancelled()) {
      result_.cancelled = true;
      return drop({});
    }
    const void* data = nullptr;
    std::size_t n = 0;
    la_int64_t at = 0;
    int got = ARCHIVE_OK;
    if (own) {
      const unsigned char* bytes = nullptr;
      const AesEntryReader::Got next = aes_.Next(bytes, n);
      if (next == AesEntryReader::Got::kFailed) return drop(aes_.Reason());
      got = next == AesEntryReader::Got::kEnd ? ARCHIVE_EOF : ARCHIVE_OK;
      data = bytes;
      at = static_cast<la_int64_t>(written);
    } else {
      got = archive_read_data_block(reader.get(), &data, &n, &at);
    }
    if (got == ARCHIVE_EOF) break;
    if (got != ARCHIVE_OK) return drop(reader.Reason(), reader.Error());
    const auto* bytes = static_cast<const char*>(data);
    if (later || seal_ != nullptr) {
      inOrder = inOrder && static_cast<std::uint64_t>(at) == written;
      if (inOrder && n > 0) crc = ::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n));
    }
    for (std::size_t sent = 0; sent < n;) {
      const ssize_t w = ::pwrite(out.get(), bytes + sent, n - sent, static_cast<off_t>(at) + static_cast<off_t>(sent));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return drop(zip::FrenchReason(w < 0 ? errno : EIO));
      sent += static_cast<std::size_t>(w);
    }
    written = std::max<std::uint64_t>(written, static_cast<std::uint64_t>(at) + n);
    done_ += n;
    Report(done_, name, false);
  }
  // Data that is not what was sealed under this name (an entry moved from
  // another name or archive) is not given that name.
  if (seal_ != nullptr) {
    const zip::SealedEntry* sealed = seal_->Find(name);
    if (sealed == nullptr || !inOrder || written != sealed->size || static_cast<std::uint32_t>(crc) != sealed->crc) {
      drop({});
      result_.tampered.push_back({name, "contenu différent de celui du sceau", {}});
      return;
    }
  }
  // A file that ends in a hole (sparse data) still has its whole size.
  if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > written &&
      ::ftruncate(out.get(), archive_entry_size(entry)) != 0)
    return drop(zip::FrenchReason(errno));
  struct stat st {};
  const bool known = ::fstat(out.get(), &st) == 0;
  const auto uid = static_cast<uid_t>(archive_entry_uid(entry));
  const auto gid = static_cast<gid_t>(archive_entry_gid(entry));
  if (asRoot_ && (!known || st.st_uid != uid || st.st_gid != gid) && ::fchown(out.get(), uid, gid) != 0)
    return drop(zip::FrenchReason(errno));
  // The mode as stored, 000 included; set-user-ID and the like are not given back.
  const mode_t mode = archive_entry_perm(entry) & 0777;
  const timespec times[2] = {{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)},
                             {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
  if (::fchmod(out.get(), mode) != 0 || ::futimens(out.get(), times) != 0) return drop(zip::FrenchReason(errno));
  if (::close(out.Release()) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    result_.failed.push_back({name, zip::FrenchReason(error), {}});
    return;
  }
  if (later && Cancelled()) {  // its CRC-32 on the disk would not be read: no question
    ::unlinkat(folder, temporary.c_str(), 0);
    result_.cancelled = true;
    return;
  }
  if (later) {
    const bool whole = inOrder && archive_entry_size_is_set(entry) &&
                       static_cast<std::uint64_t>(archive_entry_size(entry)) == written;
    place = Place(folder, parts.parts.back(), name, parts, entry,
                  whole ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(crc)) : std::nullopt);
    if (!place || place->first.empty()) {
      ::unlinkat(folder, temporary.c_str(), 0);
      return;
    }
  }
  if (!Publish(folder, temporary, place->first, place->second, name)) return;
  if (known) made_.insert({st.st_dev, st.st_ino});
  names_.insert(name);
  Restored(name, parts, place->first);
}

std::string Extractor::LeavesRoot(std::vector<std::string> at, const std::string& target) const {
  const std::string leaves = "lien symbolique vers « " + zip::Shown(target) + " », hors du dossier de restauration";
  if (target.empty()) return "lien symbolique vide";
  if (target.front() == '/') return leaves;
  // Name by name as the kernel resolves it: a link met is replaced by its
  // target, read from the folder it is in. A name missing yet is taken as a
  // folder to come.
  std::deque<std::string> todo = TargetParts(target);
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return leaves;
      at.pop_back();
      continue;
    }
    const std::string path = Joined(at, at.size()) + (at.empty() ? "" : "/") + part;
    struct stat st {};
    if (::fstatat(root_.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      at.push_back(part);
      continue;
    }
    if (++links > kMaxLinks) return "lien symbolique vers « " + zip::Shown(target) + " » : trop de liens en chaîne";
    std::string text(4096, '\0');
    const ssize_t n = ::readlinkat(root_.get(), path.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size() || text.front() == '/') return leaves;
    text.resize(static_cast<std::size_t>(n));
    std::deque<std::string> more = TargetParts(text);
    todo.insert(todo.begin(), more.begin(), more.end());
  }
  return {};
}

void Extractor::Link(archive_entry* entry, const std::string& name, const Parts& parts, int folder) {
  const char* text = archive_entry_symlink(entry);
  const std::string target = text != nullptr ? text : "";
  const std::vector<std::string> folderParts(parts.parts.begin(), parts.parts.end() - 1);
  // In place, "/" is the root: no link leads out of it.
  if (const std::string why = original_ ? std::string() : LeavesRoot(folderParts, target); !why.empty()) {
    result_.refused.push_back({name, why, {}});
    return;
  }
  const auto place = Place(folder, parts.parts.back(), name, parts, entry);
  if (!place || place->first.empty()) return;
  std::string temporary;
  int made = -1;
  for (int attempt = 0; attempt < 100 && made != 0; ++attempt) {
    temporary = TemporaryName();
    made = ::symlinkat(target.c_str(), folder, temporary.c_str());
    if (made != 0 && errno != EEXIST) break;
  }
  struct stat st {};
  if (made != 0 || ::fstatat(folder, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    result_.failed.push_back({name, zip::FrenchReason(errno), {}});
    if (made == 0) ::unlinkat(folder, temporary.c_str(), 0);
    return;
  }
  madeLinks_.insert({st.st_dev, st.st_ino});
  const timespec times[2] = {{archive_entry_mtime(entry), 0}, {archive_entry_mtime(entry), 0}};
  ::utimensat(folder, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
  const bool published = Publish(folder, temporary, place->first, place->second, name);
  // Later entries are never placed through it: their folders are opened anew.
  current_.Reset();
  if (!published) return;
  made_.insert({st.st_dev, st.st_ino});
  names_.insert(name);
  Restored(name, parts, place->first);
  links_.push_back({folderParts, place->first, target, name, ShownPath(name, parts), st.st_dev, st.st_ino});
}

void Extractor::CheckMadeLinks() {
  for (bool removed = true; removed && !original_;) {
    removed = false;
    for (auto it = links_.begin(); it != links_.end();) {
      const std::string why = LeavesRoot(it->folder, it->target);
      if (why.empty()) {
        ++it;
        continue;
      }
      // Through links made after it (a chain completed later): removed, if it is still there.
      Outcome folder = OpenFolder(it->folder, it->folder.size());
      struct stat st {};
      if (folder.fd.get() >= 0 && ::fstatat(folder.fd.get(), it->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_dev == it->device && st.st_ino == it->inode && ::unlinkat(folder.fd.get(), it->leaf.c_str(), 0) == 0) {
        --result_.restored;
        std::erase(result_.keptBoth, std::pair{it->shown, it->leaf});
        result_.refused.push_back({it->name, why, {}});
        removed = true;
      }
      it = links_.erase(it);
    }
  }
}

bool Extractor::Tampered(archive_entry* entry, const std::string& name) {
  const bool file = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
  const std::uint64_t size =
      archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
  std::string why;
  if (seal_ != nullptr) {
    met_.insert(name);
    FoundEntry found;
    found.kind = file                                        ? EntryKind::kFile
                 : archive_entry_hardlink(entry) != nullptr  ? EntryKind::kOther
                 : archive_entry_filetype(entry) == AE_IFDIR ? EntryKind::kFolder
                                                             : EntryKind::kOther;
    found.encrypted = archive_entry_is_encrypted(entry) != 0;
    found.size = size;
    found.mode = archive_entry_perm(entry);
    found.uid = static_cast<std::uint32_t>(archive_entry_uid(entry));
    found.gid = static_cast<std::uint32_t>(archive_entry_gid(entry));
    found.mtime = archive_entry_mtime(entry);
    why = SealRefusal(*seal_, name, found);
  } else if (clearRefused_ && file && size > 0 && archive_entry_is_encrypted(entry) == 0) {
    why = "en clair dans une archive chiffrée";
  }
  if (why.empty()) return false;
  result_.tampered.push_back({name, why, {}});
  return true;
}

void Extractor::Entry(Reader& reader, archive_entry* entry, const std::string& name) {
  if (Tampered(entry, name)) return;
  Parts parts = Split(name);
  if (!parts.refused.empty()) {
    result_.refused.push_back({name, parts.refused, {}});
    return;
  }
  if (Placed()) parts = Split(PlacedUnder(Joined(parts.parts, parts.parts.size()), selection_));
  const bool folderEntry = archive_entry_filetype(entry) == AE_IFDIR;
  const bool link = archive_entry_filetype(entry) == AE_IFLNK && archive_entry_hardlink(entry) == nullptr;
  if (!folderEntry && !link && (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)) {
    result_.refused.push_back({name, "type d'entrée qui n'est pas restauré (lien physique, périphérique, tube…)", {}});
    return;
  }
  if (folderEntry) {
    // Made now if missing, so that an empty folder comes back; its mode and
    // times at the end.
    const Outcome folder = OpenFolder(parts.parts, parts.parts.size());
    if (folder.fd.get() < 0) {
      (folder.refused ? result_.refused : result_.failed).push_back({name, folder.reason, {}});
      return;
    }
    NoteFolder(parts.parts, entry);
    return;
  }
  const int folder = FolderOf(parts.parts, name);
  if (folder < 0) return;
  if (link) return Link(entry, name, parts, folder);
  // Files skipped or failed count as done for the progress.
  const std::uint64_t end = done_ + static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
  File(reader, entry, name, parts, folder);
  done_ = std::max(done_, end);
}

int Extractor::FolderOf(const std::vector<std::string>& parts, const std::string& name) {
  const std::size_t count = parts.size() - 1;
  const bool same = current_.get() >= 0 && currentParts_.size() == count &&
                    std::equal(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count), currentParts_.begin());
  if (same) return current_.get();
  current_.Reset();
  Outcome folder = OpenFolder(parts, count);
  if (folder.fd.get() < 0) {
    (folder.refused ? result_.refused : result_.failed).push_back({name, folder.reason, {}});
    return -1;
  }
  RemoveStaleTemporaries(folder.fd.get());
  currentParts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
  current_ = std::move(folder.fd);
  return current_.get();
}

void Extractor::NoteFolder(const std::vector<std::string>& parts, archive_entry* entry) {
  folders_[Joined(parts, parts.size())] = {parts, static_cast<mode_t>(archive_entry_perm(entry) & 0777),
                                           {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)},
                                           static_cast<uid_t>(archive_entry_uid(entry)),
                                           static_cast<gid_t>(archive_entry_gid(entry))};
}

void Extractor::ApplyFolders() {
  // Folders that were there keep their mode and times; one created without
  // an entry stays 0700.
  std::vector<const Folder*> made;
  for (const auto& [path, folder] : folders_)
    if (createdPaths_.count(path) != 0) made.push_back(&folder);
  // Deepest first: a folder that its mode closes is not entered again.
  std::stable_sort(made.begin(), made.end(),
                   [](const Folder* a, const Folder* b) { return a->parts.size() > b->parts.size(); });
  for (const Folder* one : made) {
    const Folder& f = *one;
    Outcome folder = OpenFolder(f.parts, f.parts.size());
    if (folder.fd.get() < 0) continue;
    const timespec times[2] = {f.modified, f.modified};
    if (asRoot_) ::fchown(folder.fd.get(), f.uid, f.gid);
    ::fchmod(folder.fd.get(), f.mode);
    ::futimens(folder.fd.get(), times);
  }
}

bool Extractor::Run(Reader& reader, std::uint64_t total) {
  total_ = total;
  root_ = Fd(::open(request_.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_.get() < 0 && errno == ENOENT && request_.createTarget) {
    std::error_code error;
    std::filesystem::create_directories(request_.target, error);
    if (error) {
      result_.message = "Le dossier de restauration « " + zip::Shown(request_.target) + " » ne peut pas être créé (" +
                        zip::FrenchReason(error.value()) + ").";
      return false;
    }
    root_ = Fd(::open(request_.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (root_.get() < 0) {
    result_.message = "Le dossier de restauration « " + zip::Shown(request_.target) + " » n'est pas accessible (" +
                      (errno == ENOENT ? std::string("dossier introuvable") : zip::FrenchReason(errno)) + ").";
    return false;
  }
  result_.started = true;
  for (const std::string& s : request_.selection) selection_.push_back(SelectionKey(s));
  for (;;) {
    if (Cancelled()) {
      result_.cancelled = true;
      break;
    }
    archive_entry* entry = nullptr;
    const int r = reader.Next(entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      result_.message =
          "L'archive ne peut pas être lue plus loin (" + reader.Reason() + ") : la restauration s'est arrêtée.";
      result_.detail = reader.Error();
      break;
    }
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw != nullptr ? raw : "";
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name == zip::kSealName) continue;
    // An entry read from its local header alone: its mode is the sealed one.
    if (!reader.ModeRecorded() && seal_ != nullptr)
      if (const zip::SealedEntry* sealed = seal_->Find(name); sealed != nullptr)
        archive_entry_set_perm(entry, static_cast<mode_t>(sealed->mode & 07777));
    const std::string normal = Normalised(name);
    const bool wanted = (selection_.empty() || std::any_of(selection_.begin(), selection_.end(),
                                                           [&](const std::string& s) { return Under(normal, s); })) &&
                        only_.Keeps(normal);
    if (wanted) {
      Entry(reader, entry, name);
    } else if (archive_entry_filetype(entry) == AE_IFDIR && !Placed() &&
               std::any_of(selection_.begin(), selection_.end(),
                           [&](const std::string& s) { return Under(s, normal); })) {
      // A folder above what is restored: its mode, if the restore creates it.
      if (const Parts parts = Split(name); parts.refused.empty() && !Tampered(entry, name)) NoteFolder(parts.parts, entry);
    }
    if (result_.cancelled) break;
  }
  // What the seal lists and the archive no longer holds.
  if (seal_ != nullptr && !result_.cancelled && result_.message.empty())
    for (const zip::SealedEntry& e : seal_->entries()) {
      const std::string normal = Normalised(e.name);
      const bool wanted = (selection_.empty() || std::any_of(selection_.begin(), selection_.end(),
                                                             [&](const std::string& s) { return Under(normal, s); })) &&
                          only_.Keeps(normal);
      if (!wanted || met_.count(e.name) != 0) continue;
      if (!damaged_) result_.tampered.push_back({e.name, "absente de l'archive", {}});
      else if (unreadable_.count(e.name) == 0)
        result_.failed.push_back({e.name, "illisible dans l'archive endommagée", {}});
    }
  CheckMadeLinks();
  ApplyFolders();
  ::syncfs(root_.get());
  Report(done_, {}, true);
  return true;
}

}  // namespace

std::string OriginalPath(const std::string& entryName) { return "/" + entryName; }

std::string PlacedName(const std::string& entryName, const std::vector<std::string>& selection) {
  std::vector<std::string> keys;
  for (const std::string& s : selection) keys.push_back(SelectionKey(s));
  return PlacedUnder(Normalised(entryName), keys);
}

std::string ShownCounts(const RestoreResult& result) {
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n > 1 ? many : one);
  };
  return count(result.restored, "fichier restauré", "fichiers restaurés") + ", " +
         (result.alreadyThere > 0
              ? count(result.alreadyThere, "déjà présent (identique)", "déjà présents (identiques)") + ", "
              : std::string()) +
         count(result.skipped, "laissé tel quel", "laissés tels quels") + ", " +
         count(result.failed.size() + result.refused.size() + result.tampered.size(), "non restauré",
               "non restaurés");
}

RestoreResult Restore(const RestoreRequest& request, RestoreEvents& events) {
  RestoreResult result;
  // One open file from start to end: a run of the set may rename or delete
  // the archive meanwhile.
  const Fd file(::open(request.archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  const bool opened = file.get() >= 0 && ::fstat(file.get(), &st) == 0;
  if (!opened && (request.inode == 0 || errno != ENOENT)) {
    result.message = "L'archive « " + zip::Shown(request.archive) + " » ne peut pas être lue (" +
                     zip::FrenchReason(errno) + ").";
    return result;
  }
  // Gone or another file: a run renamed it (an archive set aside is deleted
  // once the new one is kept, a leftover given its name back).
  if (request.inode != 0 && (!opened || st.st_dev != request.device || st.st_ino != request.inode)) {
    result.archiveChanged = true;
    result.message = "« " + zip::Shown(request.archive) +
                     " » n'est plus l'archive choisie : une sauvegarde du set a renuméroté ses archives entre-temps. "
                     "Rien n'a été restauré.";
    return result;
  }
  const ArchiveContent content = ReadContentOf(file.get(), request.archive);
  if (!content.ok) {
    result.message = content.message;
    return result;
  }
  result.damage = DamageNote(content);
  std::vector<std::string> selection;
  for (const std::string& s : request.selection) selection.push_back(SelectionKey(s));
  const OnlyFilter only(request.only);
  std::uint64_t total = 0;
  std::vector<bool> found(selection.size(), false);
  ArchiveContent chosen;
  for (const ArchiveEntry& e : content.entries) {
    const std::string normal = Normalised(e.name);
    bool wanted = selection.empty();
    for (std::size_t i = 0; i < selection.size(); ++i)
      if (Under(normal, selection[i])) wanted = found[i] = true;
    if (!wanted || !only.Keeps(normal)) continue;
    if (e.kind == EntryKind::kFile) total += e.size;
    chosen.entries.push_back(e);
  }
  // Entries of a damaged archive that cannot be read: named, as those the selection holds.
  for (const UnreadableEntry& e : content.unreadable) {
    const std::string normal = Normalised(e.name);
    bool wanted = selection.empty();
    for (std::size_t i = 0; i < selection.size(); ++i)
      if (!e.name.empty() && Under(normal, selection[i])) wanted = found[i] = true;
    if (wanted) result.failed.push_back({ShownName(e), "illisible : " + e.reason, {}});
  }
  for (std::size_t i = 0; i < selection.size(); ++i)
    if (!found[i]) result.failed.push_back({request.selection[i], "absent de l'archive", {}});
  // The seal first confirms the password: what is chosen may be in the clear.
  chosen.seal = content.seal;
  chosen.damaged = content.damaged;
  const PasswordCheck check = CheckPasswordOf(file.get(), chosen, request.password);
  switch (check) {
    case PasswordCheck::kWrong:
      result.wrongPassword = true;
      result.message = request.password.empty() ? "Cette archive est chiffrée : il faut son mot de passe."
                                                 : "Mot de passe incorrect : rien n'a été restauré.";
      return result;
    case PasswordCheck::kUnreadable:
      result.message = "L'archive « " + zip::Shown(request.archive) + " » ne peut pas être lue en entier.";
      return result;
    default:
      break;
  }
  Reader reader(file.get(), request.password, content.damaged);
  if (!reader.ok()) {
    result.message =
        "L'archive « " + zip::Shown(request.archive) + " » ne peut pas être lue (" + reader.Reason() + ").";
    result.detail = reader.Error();
    return result;
  }
  if (check == PasswordCheck::kRight) reader.PasswordConfirmed();
  auto crcs = zip::StoredCrcs(file.get());
  // An archive written with a password is held against its seal; one
  // without a valid seal is restored only once the owner was warned.
  std::optional<zip::Seal> seal;
  if (content.encrypted || content.seal || !request.password.empty()) {
    if (check == PasswordCheck::kRight) seal = ReadSeal(file.get(), content, request.password);
    if (!seal) {
      result.unchecked = true;
      if (!events.Unchecked(kUncheckedArchive)) {
        result.message = std::string(kUncheckedArchive) + " Rien n'a été restauré.";
        return result;
      }
    }
  }
  if (seal) {
    // The CRC-32 that AES leaves out of the directory, as sealed.
    for (const ArchiveEntry& e : content.entries)
      if (const zip::SealedEntry* sealed = seal->Find(e.name); sealed != nullptr && e.encrypted && !sealed->folder)
        crcs[e.name] = sealed->crc;
  }
  Extractor extractor(request, events, result, std::move(crcs), seal ? &*seal : nullptr,
                      result.unchecked && content.encrypted);
  if (content.damaged) extractor.Damaged(content.unreadable);
  std::optional<AesPlaces> aes;
  std::unique_ptr<AesKeysAhead> ahead;
  if (content.encrypted && !content.damaged && !request.password.empty()) {
    aes.emplace(file.get());
    // The keys of the entries to come derived on the other cores allowed.
    cpu_set_t cpus;
    const int allowed = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const unsigned workers = static_cast<unsigned>(std::clamp(allowed - 1, 0, 8));
    if (workers > 0 && aes->size() > 1) ahead = std::make_unique<AesKeysAhead>(file.get(), *aes, request.password, workers);
    extractor.OwnAes(file.get(), &*aes, ahead.get());
  }
  extractor.Run(reader, total);
  return result;
}

}  // namespace zelvane::restore
