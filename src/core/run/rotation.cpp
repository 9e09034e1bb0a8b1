#include "core/run/rotation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/casefold.h"
#include "core/paths.h"
#include "core/zip/reuse.h"

namespace zelvane {
namespace {

constexpr const char* kListFailed = "Impossible d'accéder au répertoire destination.";
constexpr const char* kAccessFailed = "Une erreur s'est produite lors de l'accès au répertoire destination.";
constexpr std::string_view kAsideSuffix = ".zlv-aside";

struct Archive {
  std::string path;    // full path as listed
  std::string stem;    // full path without the two characters and ".zip"
  timespec modified{};
  std::string number;  // the two characters after the set name
  int rank = -1;       // 0 the newest
};

std::string TwoDigits(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

// The length in bytes of the set-name part of `name` when it is the set name
// (compared exactly), two characters of any kind and `suffix` (".zip" or
// ".zi_", compared without regard to case).
std::optional<std::size_t> SetNameLength(std::string_view name, std::string_view setName, std::string_view suffix,
                                         bool foldCase = false) {
  if (setName.empty() || name.size() < setName.size() + 2 + suffix.size() ||
      !EqualNoCase(name.substr(name.size() - suffix.size()), suffix))
    return std::nullopt;
  const std::string_view part = name.substr(0, setName.size());
  if (part != setName && !(foldCase && EqualNoCase(part, setName))) return std::nullopt;
  const std::string_view middle = name.substr(setName.size(), name.size() - suffix.size() - setName.size());
  if (DecodeUtf8(middle).size() != 2) return std::nullopt;
  return setName.size();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Names of a folder; false when it cannot be listed (a missing folder lists as empty).
bool ListNames(const std::string& folder, std::vector<std::string>& names) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return errno == ENOENT || errno == ENOTDIR;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno == 0;
    names.emplace_back(entry->d_name);
  }
}

// Sets each archive's rank, 0 the newest.
void Rank(std::vector<Archive>& archives) {
  std::vector<timespec> modified;
  std::vector<std::string> numbers;
  for (const auto& archive : archives) {
    modified.push_back(archive.modified);
    numbers.push_back(archive.number);
  }
  int next = 0;
  for (const std::size_t index : RankByAge(modified, &numbers)) archives[index].rank = next++;
}


// The set's archives in the folder; false when it cannot be listed.
bool CollectArchives(const std::string& folder_, const std::string& setName_, std::vector<Archive>& archives,
                     bool foldCase = false) {
  std::vector<std::string> names;
  if (!ListNames(folder_, names)) return false;
  for (const std::string& name : names) {
    const auto setNameLength = SetNameLength(name, setName_, ".zip", foldCase);
    if (!setNameLength) continue;
    Archive archive;
    archive.path = JoinPath(folder_, name);
    struct stat st {};
    if (::lstat(archive.path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) continue;  // folders, links and the like are left alone
    archive.stem = JoinPath(folder_, name.substr(0, *setNameLength));
    archive.number = name.substr(*setNameLength, name.size() - *setNameLength - 4);
    archive.modified = st.st_mtim;
    archives.push_back(std::move(archive));
  }
  return true;
}

// The `count` newest archives of `byRank` take the numbers `count` (the
// newest) down to 01, each through a temporary name so that no two meet.
bool Renumber(const std::vector<const Archive*>& byRank, int count,
              const std::function<bool(const std::string&, const std::string&)>& Move) {
  const auto temporary = [](const Archive& a) { return a.path.substr(0, a.path.size() - 1) + "_"; };
  for (int rank = 0; rank < count; ++rank) {
    const Archive& archive = *byRank[static_cast<std::size_t>(rank)];
    if (!Move(archive.path, temporary(archive))) return false;
  }
  for (int rank = 0; rank < count; ++rank) {
    const Archive& archive = *byRank[static_cast<std::size_t>(rank)];
    if (!Move(temporary(archive), archive.stem + TwoDigits(count - rank) + ".zip")) return false;
  }
  return true;
}

}  // namespace

std::string AsideName(std::string_view archiveName) {
  return "." + std::string(archiveName) + std::string(kAsideSuffix);
}

std::string ArchiveNameOfAside(std::string_view name, std::string_view setName) {
  if (name.size() < 1 + kAsideSuffix.size() || name[0] != '.' ||
      name.substr(name.size() - kAsideSuffix.size()) != kAsideSuffix)
    return {};
  const std::string_view archive = name.substr(1, name.size() - 1 - kAsideSuffix.size());
  return SetNameLength(archive, setName, ".zip") ? std::string(archive) : std::string();
}

bool IsArchiveName(std::string_view name, std::string_view setName) {
  return SetNameLength(name, setName, ".zip").has_value();
}

SetFileKind KindOfName(std::string_view name, std::string_view setName) {
  if (IsArchiveName(name, setName)) return SetFileKind::kArchive;
  if (SetNameLength(name, setName, ".zi_")) return SetFileKind::kHalfRenamed;
  if (!ArchiveNameOfAside(name, setName).empty()) return SetFileKind::kSetAside;
  return SetFileKind::kOther;
}

std::string LockName(std::string_view setName) { return "." + std::string(setName) + ".zlvlock"; }

std::vector<std::size_t> RankByAge(const std::vector<timespec>& modified, const std::vector<std::string>* numbers) {
  // Equal times (a coarse clock, a copy that kept no times) rank by number,
  // the higher the newer: a folder listed by name must not decide.
  const auto newer = [&](std::size_t a, std::size_t b) {
    const timespec &x = modified[a], &y = modified[b];
    if (x.tv_sec != y.tv_sec) return x.tv_sec > y.tv_sec;
    if (x.tv_nsec != y.tv_nsec) return x.tv_nsec > y.tv_nsec;
    return numbers != nullptr && (*numbers)[a] > (*numbers)[b];
  };
  std::vector<std::size_t> order;
  std::vector<bool> ranked(modified.size(), false);
  while (order.size() < modified.size()) {
    for (std::size_t candidate = 0; candidate < modified.size(); ++candidate) {
      if (ranked[candidate]) continue;
      bool newestLeft = true;
      for (std::size_t other = 0; other < modified.size(); ++other)
        if (!ranked[other] && newer(other, candidate)) newestLeft = false;
      if (newestLeft) {
        ranked[candidate] = true;
        order.push_back(candidate);
      }
    }
  }
  return order;
}

Rotation::Rotation(std::string folder, std::string setName)
    : folder_(StripTrailingBackslash(folder)), setName_(std::move(setName)) {}

bool Rotation::OwnsName(std::string_view name) const {
  if (KindOfName(name, setName_) != SetFileKind::kOther) return true;
  return foldsCase_ && (SetNameLength(name, setName_, ".zip", true) || SetNameLength(name, setName_, ".zi_", true));
}

// Whether the folder's file system takes names without regard to case
// (FAT, exFAT, a case-folding folder): the set's lock answers under a name in
// the other case that the folder does not list. (FUSE file systems may give
// each spelling its own inode number, so numbers cannot tell.)
bool Rotation::ProbeCaseFolding() {
  std::string other = LockName(setName_);
  for (char& c : other) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct stat st {};
  if (other == LockName(setName_) || ::lstat(JoinPath(folder_, LockName(setName_)).c_str(), &st) != 0 ||
      ::lstat(JoinPath(folder_, other).c_str(), &st) != 0)
    return false;
  std::vector<std::string> names;
  return ListNames(folder_, names) && std::find(names.begin(), names.end(), other) == names.end();
}

bool Rotation::Move(const std::string& from, const std::string& to) {
  if (!RenameNoReplace(from, to)) return false;
  std::lock_guard lock(mutex_);
  moves_.emplace_back(from, to);
  return true;
}

// `archive` in the folder when that name is free, else the first free
// number of the set; "" when all are taken.
std::string Rotation::FreeArchivePath(const std::string& archive) const {
  std::string target = JoinPath(folder_, archive);
  for (int number = 1; Exists(target) && number < 100; ++number)
    target = JoinPath(folder_, setName_ + TwoDigits(number) + ".zip");
  return Exists(target) ? std::string() : target;
}

// What an interrupted run left gets an archive name again: its own when it is
// free, else the first free number. Ranking goes by age, so the number given
// here does not matter.
bool Rotation::Recover(RunReporter& reporter) {
  std::vector<std::string> names;
  if (!ListNames(folder_, names)) {
    reporter.Info(kListFailed);
    return false;
  }
  // A leftover that is another name of an archive still there (a rename done
  // as link then unlink, cut between the two) is only a second name: dropped.
  std::vector<std::pair<dev_t, ino_t>> archives;
  for (const std::string& name : names) {
    struct stat st {};
    if (SetNameLength(name, setName_, ".zip", foldsCase_) && ::lstat(JoinPath(folder_, name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      archives.emplace_back(st.st_dev, st.st_ino);
  }
  for (const std::string& name : names) {
    std::string archive = ArchiveNameOfAside(name, setName_);
    if (archive.empty() && SetNameLength(name, setName_, ".zi_")) archive = name.substr(0, name.size() - 4) + ".zip";
    if (archive.empty()) continue;
    const std::string path = JoinPath(folder_, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::find(archives.begin(), archives.end(), std::make_pair(st.st_dev, st.st_ino)) != archives.end()) {
      if (::unlink(path.c_str()) == 0) continue;
    }
    const std::string target = FreeArchivePath(archive);
    if (target.empty() || !RenameNoReplace(path, target)) {
      reporter.Info(std::string(kAccessFailed) + "\nLe fichier " + path +
                    ", laissé par une sauvegarde interrompue, n'a pas pu reprendre un nom d'archive.");
      return false;
    }
  }
  return true;
}

int Rotation::Rotate(int kept, RunReporter& reporter) {
  reporter.Info("Traite les sauvegardes antérieures.");
  // Numbers have two digits; a count below 1 would delete every archive.
  if (kept < 1 || kept > 99) {
    reporter.Info("Le nombre de sauvegardes à conserver (" + std::to_string(kept) +
                  ") n'est pas valide : il doit être compris entre 1 et 99. Aucune sauvegarde n'a été modifiée.");
    return 0;
  }
  foldsCase_ = ProbeCaseFolding();
  if (!Recover(reporter)) return 0;

  std::vector<Archive> archives;
  if (!CollectArchives(folder_, setName_, archives, foldsCase_)) {
    reporter.Info(kListFailed);
    return 0;
  }
  Rank(archives);
  std::vector<const Archive*> byRank(archives.size());
  for (const auto& archive : archives) {
    byRank[static_cast<std::size_t>(archive.rank)] = &archive;
    const std::string name = GetNamePart(archive.stem);
    if (name != setName_ && std::find(otherCase_.begin(), otherCase_.end(), name) == otherCase_.end())
      otherCase_.push_back(name);
  }

  const auto failed = [&] {
    std::string text = kAccessFailed;
    for (const std::string& path : GiveBack())
      text += "\nCette sauvegarde antérieure n'a pas pu reprendre son nom : " + path +
              " (la prochaine sauvegarde du set la reprendra).";
    reporter.Info(text);
    return 0;
  };
  const int n = static_cast<int>(archives.size());
  const int remaining = n >= kept ? kept - 1 : n;
  for (int rank = n - 1; rank >= remaining; --rank) {
    const Archive& archive = *byRank[static_cast<std::size_t>(rank)];
    const std::string aside = JoinPath(folder_, AsideName(GetNamePart(archive.path)));
    if (!Move(archive.path, aside)) return failed();
    std::lock_guard lock(mutex_);
    aside_.push_back(aside);
  }
  const auto move = [this](const std::string& from, const std::string& to) { return Move(from, to); };
  if (!Renumber(byRank, remaining, move)) return failed();
  if (n > 0) {
    const Archive& newest = *byRank[0];
    newestEarlier_ = remaining > 0 ? newest.stem + TwoDigits(remaining) + ".zip"
                                   : JoinPath(folder_, AsideName(GetNamePart(newest.path)));
  }
  const int number = remaining + 1;
  newArchive_ = JoinPath(folder_, setName_ + TwoDigits(number) + ".zip");
  return number;
}

namespace {

// Whether another open file description holds `path` (a restore reading it,
// an archive manager): deleting it would then free nothing and lose it. A
// write lease is refused while the file is open elsewhere; where leases are
// not available the answer is "no".
bool HeldOpen(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0 && errno == EAGAIN;
  if (!held) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return held;
}

// A margin for what the file system spends of its own on a file.
std::uint64_t WithMargin(std::uint64_t bytes) { return bytes + bytes / 256 + (256u << 10); }

std::uint64_t Less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// "120 Mo", "1,3 Go": rounded up.
std::string Amount(std::uint64_t bytes) {
  constexpr std::uint64_t kMo = 1u << 20;
  char text[32];
  const std::uint64_t mo = std::max<std::uint64_t>(1, (bytes + kMo - 1) / kMo);
  if (mo < 1024) {
    std::snprintf(text, sizeof text, "%llu Mo", static_cast<unsigned long long>(mo));
  } else {
    const std::uint64_t tenths = (bytes * 10 + (kMo << 10) - 1) / (kMo << 10);
    std::snprintf(text, sizeof text, "%llu,%llu Go", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
  }
  return text;
}

}  // namespace

RoomPlan PlanRoom(const RoomCase& room) {
  const ZipSetup::RoomNeed& need = room.need;
  const std::uint64_t sure = WithMargin(need.Sure());
  std::uint64_t likely = sure;
  if (need.compressed && room.ratio) {
    const double ratio = std::clamp(*room.ratio, 0.0, 1.0);
    const double whole = static_cast<double>(need.inputTotal) * ratio - static_cast<double>(need.storedSoFar);
    const double data = std::max(whole, static_cast<double>(need.inputLeft) * ratio) * 1.1;
    const std::uint64_t left = static_cast<std::uint64_t>(std::clamp(data, 0.0, static_cast<double>(need.inputLeft)));
    likely = std::min(sure, WithMargin(Less(need.entriesEnd + left + need.overhead, need.written)));
  }
  const std::size_t count = room.aside.size();
  const std::uint64_t newest = count > 0 ? room.aside.back() : 0;
  std::uint64_t older = 0;
  int oldest = -1;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (room.aside[i] == 0) continue;
    older += room.aside[i];
    if (oldest < 0) oldest = static_cast<int>(i);
  }
  if (oldest >= 0 && (room.free + older >= likely || room.free + older + newest >= sure)) return {oldest, 0};
  if (oldest < 0 && newest > 0 && room.free + newest >= sure) return {static_cast<int>(count) - 1, 0};
  return {-1, std::min(Less(likely, room.free + older), Less(sure, room.free + older + newest))};
}

ZipSetup::RoomAnswer Rotation::MakeRoom(const ZipSetup::RoomNeed& need) {
  std::lock_guard lock(mutex_);
  const auto available = [this]() -> std::uint64_t {
    struct statvfs fs {};
    return ::statvfs(folder_.c_str(), &fs) == 0 ? std::uint64_t{fs.f_bavail} * fs.f_frsize : 0;
  };
  if (!ratio_) {  // read once, before any of them may go
    std::vector<std::string> candidates{newestEarlier_};
    candidates.insert(candidates.end(), aside_.rbegin(), aside_.rend());
    ratio_.emplace();
    for (const std::string& path : candidates) {
      const auto sizes = path.empty() ? std::nullopt : zip::ReadArchiveSizes(path);
      if (!sizes || sizes->input == 0) continue;
      *ratio_ = static_cast<double>(sizes->stored) / static_cast<double>(sizes->input);
      break;
    }
  }
  RoomCase room;
  room.free = available();
  room.need = need;
  room.ratio = *ratio_;
  // Only what deleting gives back counts: an archive with another name,
  // kept by a snapshot or open elsewhere, frees nothing.
  for (const std::string& path : aside_) {
    struct stat st {};
    const bool frees = !roomExhausted_ && ::lstat(path.c_str(), &st) == 0 && st.st_nlink == 1 && !HeldOpen(path);
    room.aside.push_back(frees ? std::max<std::uint64_t>(1, static_cast<std::uint64_t>(st.st_blocks) * 512) : 0);
  }
  ZipSetup::RoomAnswer answer;
  RoomPlan plan = PlanRoom(room);
  if (plan.remove >= 0) {
    const auto it = aside_.begin() + plan.remove;
    const std::string path = *it;
    if (::unlink(path.c_str()) == 0) {
      aside_.erase(it);
      deletedForRoom_ = true;
      answer.notes.push_back("Sauvegarde antérieure supprimée pour faire de la place : " + path);
      if (available() <= room.free) roomExhausted_ = true;  // nothing came back: delete no more
      answer.madeRoom = true;
      return answer;
    }
    roomExhausted_ = true;  // archives cannot be deleted here
    std::fill(room.aside.begin(), room.aside.end(), 0);
    plan = PlanRoom(room);
  }
  const bool earlierLeft = !aside_.empty() || (!newestEarlier_.empty() && !newestEarlier_.ends_with(kAsideSuffix));
  answer.refusal = (plan.missing > 0 ? "Il manque environ " + Amount(plan.missing) + " dans le répertoire destination"
                                     : std::string("Le répertoire destination est plein")) +
                   (!earlierLeft       ? "."
                    : deletedForRoom_ ? " ; les autres sauvegardes antérieures ont été conservées."
                                      : " ; les sauvegardes antérieures ont été conservées.");
  return answer;
}

void Rotation::Keep() {
  std::lock_guard lock(mutex_);
  for (const std::string& path : aside_) ::unlink(path.c_str());
  aside_.clear();
  moves_.clear();
}

bool Rotation::HasSetAside() {
  std::lock_guard lock(mutex_);
  return std::any_of(aside_.begin(), aside_.end(), [](const std::string& path) { return Exists(path); });
}

Rotation::Kept Rotation::KeepAll(const std::function<bool(const struct stat&)>& good) {
  std::vector<std::string> aside;
  {
    std::lock_guard lock(mutex_);
    aside.swap(aside_);
    moves_.clear();
  }
  Kept kept;
  kept.newArchive = newArchive_;
  // One set-aside archive stays: the newest of a run that ended well when it
  // is among them, else the newest set aside. The others go as after a good
  // run: never more than the count and one.
  int stays = -1;
  for (std::size_t i = 0; i < aside.size(); ++i) {
    struct stat st {};
    if (::lstat(aside[i].c_str(), &st) != 0) continue;  // deleted to make room
    if (good && good(st)) {
      stays = static_cast<int>(i);
      kept.goodKept = true;
    } else if (!kept.goodKept) {
      stays = static_cast<int>(i);
    }
  }
  for (std::size_t i = 0; i < aside.size(); ++i) {
    if (static_cast<int>(i) == stays || !Exists(aside[i])) continue;
    if (::unlink(aside[i].c_str()) == 0)
      kept.deleted.push_back(JoinPath(folder_, ArchiveNameOfAside(GetNamePart(aside[i]), setName_)));
    else
      kept.stranded.push_back(aside[i]);
  }
  std::string returned;
  if (stays >= 0) {
    const std::string& path = aside[static_cast<std::size_t>(stays)];
    const std::string archive = ArchiveNameOfAside(GetNamePart(path), setName_);
    const std::string target = FreeArchivePath(archive);
    if (target.empty() || !RenameNoReplace(path, target)) kept.stranded.push_back(path);
    else returned = target;
  }
  // Every archive is numbered by age: the new archive, the newest, gets the
  // highest number.
  std::vector<Archive> archives;
  if (!CollectArchives(folder_, setName_, archives, foldsCase_) || archives.size() > 99) return kept;
  Rank(archives);
  std::vector<const Archive*> byRank(archives.size());
  for (const auto& archive : archives) byRank[static_cast<std::size_t>(archive.rank)] = &archive;
  const int count = static_cast<int>(byRank.size());
  // A renaming cut short leaves ".zi_" names, which the next run gives back.
  if (Renumber(byRank, count, [](const std::string& from, const std::string& to) { return RenameNoReplace(from, to); })) {
    for (int rank = 0; rank < count; ++rank) {
      const Archive& archive = *byRank[static_cast<std::size_t>(rank)];
      const std::string now = archive.stem + TwoDigits(count - rank) + ".zip";
      if (archive.path == newArchive_) kept.newArchive = now;
      if (archive.path == returned) kept.returned = now;
    }
  }
  std::lock_guard lock(mutex_);
  moves_.clear();
  return kept;
}

std::vector<std::string> Rotation::GiveBack() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> stranded;
  for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
    const auto& [from, to] = *move;
    if (!Exists(to)) continue;  // a set-aside archive deleted to make room
    if (!RenameNoReplace(to, from)) stranded.push_back(to);
  }
  moves_.clear();
  aside_.clear();
  return stranded;
}

}  // namespace zelvane
