#include "core/run/backuprun.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "core/paths.h"
#include "core/run/lastrun.h"
#include "core/run/normalise.h"
#include "core/zip/reasons.h"
#include "core/zip/reusecache.h"

namespace zelvane {
namespace {

// The program's hidden files in a destination, of any set: locks, set-aside
// archives and archives being written. A run never backs them up.
bool IsWorkFile(std::string_view name) {
  if (name.empty() || name.front() != '.') return false;
  if (name.ends_with(".zlvlock") || name.ends_with(".zlv-aside")) return true;
  constexpr std::string_view kTemporary = ".zlvtmp-";
  const auto tag = name.rfind(kTemporary);
  return tag != std::string_view::npos && name.size() - tag - kTemporary.size() == 6;
}

}  // namespace

BackupRun::BackupRun(ZipEvents& owner) : owner_(owner) {}

BackupRun::~BackupRun() {
  if (rotation_) rotation_->GiveBack();  // the owner may be gone: nothing reported
  if (copyThread_.joinable()) {
    // The copy stops at once (rclone killed, its temporary removed); what it
    // would still post is dropped.
    copy_->ownerGone = true;
    copyThread_.join();
    // The copy was stopped before its end; an error of the run itself stays the word.
    Record(copyRunResult_ == zipresult::kOk ? kOffsiteFailed : copyRunResult_);
  }
  Unlock();
}

void BackupRun::SetOffsite(offsite::Remote remote, CopyEvents& events, Dispatcher dispatcher,
                           std::function<bool()> cancelled, std::string program) {
  remote_ = std::move(remote);
  copyEvents_ = &events;
  copy_ = std::make_shared<CopyShared>();
  copy_->dispatch = std::move(dispatcher);
  copyCancelled_ = std::move(cancelled);
  rclone_ = std::move(program);
}

bool BackupRun::Begin(const RunSet& set, ZipSetup& zip, RunReporter& reporter) {
  const std::string& folder = set.destination;
  // The lock is a hidden file of the destination, so that the desktop program
  // and the headless runner see each other. A folder that is missing or that
  // cannot be written holds nothing a run could change: the rotation or the
  // engine then reports it.
  const std::string lockPath = JoinPath(folder, LockName(set.setName));
  // Read-only is enough for flock, so a lock file made by another user can be
  // shared; it holds nothing.
  lockFd_ = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (lockFd_ < 0) {
    const int error = errno;
    const bool cannotWrite = error == ENOENT || error == ENOTDIR || error == EROFS ||
                             ((error == EACCES || error == EPERM) && ::access(folder.c_str(), W_OK) != 0);
    if (!cannotWrite) {
      refusal_ = Refusal::Destination;
      Record(LastRun::kNotStarted);
      reporter.Info("Le verrou " + lockPath + " du set ne peut pas être ouvert (" + zip::FrenchReason(error) +
                    "). Aucune sauvegarde n'a été modifiée.");
      return false;
    }
  } else if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      Unlock();
      refusal_ = Refusal::Busy;
      reporter.Info("Une autre sauvegarde du set « " + set.setName +
                    " » est en cours dans ce répertoire destination. Celle-ci n'a pas été lancée.");
      return false;
    }
    // A file system without locks (some network and FUSE mounts): the run
    // goes on unguarded rather than never running there.
    Unlock();
  }
  destination_ = folder;
  setName_ = set.setName;
  setKept_ = set.kept;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    destinationDevice_ = st.st_dev;
    destinationInode_ = st.st_ino;
  }

  rotation_ = std::make_unique<Rotation>(folder, set.setName);
  if (rotation_->Rotate(set.kept, reporter) == 0) {
    rotation_.reset();  // it gave the names back itself
    Unlock();
    refusal_ = Refusal::Destination;
    Record(LastRun::kNotStarted);
    return false;
  }
  zip.ZipFileName(rotation_->NewArchive());

  Rotation* rotation = rotation_.get();
  ZipSetup::Destination hooks;
  const dev_t device = destinationDevice_;
  const ino_t inode = destinationInode_;
  if (device != 0 || inode != 0) {
    hooks.leaveOut = [rotation, device, inode](const std::string& path) {
      const std::string name = GetNamePart(path);
      if (!rotation->OwnsName(name) && !IsWorkFile(name)) return false;
      struct stat parent {};
      const std::string in = GetFolderPart(path);
      return ::stat(in.empty() ? "." : in.c_str(), &parent) == 0 && parent.st_dev == device && parent.st_ino == inode;
    };
  }
  hooks.makeRoom = [rotation](const ZipSetup::RoomNeed& need) { return rotation->MakeRoom(need); };
  if (reuse_) hooks.previous = rotation_->NewestEarlier();
  // Written for the new archive even when this run reuses nothing.
  hooks.filesCache = zip::ReuseCache::PathFor(folder, set.setName);
  zip.SetDestination(std::move(hooks));
  return true;
}

void BackupRun::Abandon(Refusal why) {
  refusal_ = why;
  if (rotation_) Settle(false, false);
  Unlock();
  if (why != Refusal::Busy) Record(LastRun::kNotStarted);
}

void BackupRun::Progress(const std::string& sMsg) {
  if (DecodeProgress(sMsg).kind == ProgressText::Kind::kMessage) warnings_ = true;
  owner_.Progress(sMsg);
}

void BackupRun::ArchiveKept(const std::string& path) {
  kept_ = true;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) archiveBytes_ = static_cast<std::uint64_t>(st.st_size);
  owner_.ArchiveKept(path);
}

void BackupRun::Complete(std::int32_t lResult) {
  if (rotation_) Settle(kept_, lResult == zipresult::kOk);
  if (kept_ && remote_ && copyEvents_ != nullptr) {
    StartCopy(lResult);  // the lock stays held until the copy ends
    return;
  }
  Unlock();
  // Before the owner hears of the end: whoever it tells finds the record.
  Record(lResult);
  owner_.Complete(lResult);
}

void BackupRun::Record(int result) {
  if (recorded_ || recordPath_.empty()) return;
  recorded_ = true;
  LastRun run;
  run.endedAt = static_cast<std::int64_t>(std::time(nullptr));
  run.result = result;
  run.warnings = warnings_;
  if (kept_) run.archiveBytes = archiveBytes_;
  WriteLastRun(recordPath_, run);  // a record that cannot be written costs the run nothing
}

void BackupRun::StartCopy(std::int32_t lResult) {
  copyRunResult_ = lResult;
  copyEvents_->CopyStarted(remote_->location);
  auto shared = copy_;
  const std::string location = remote_->location;
  const int keep = offsite::KeptOnRemote(*remote_, setKept_);
  std::vector<offsite::LocalArchive> local = LocalArchives(destination_, setName_);
  offsite::Control control;
  control.program = rclone_;
  control.cancelled = [shared, cancelled = copyCancelled_] {
    return shared->ownerGone.load() || (cancelled && cancelled());
  };
  control.progress = [shared, events = copyEvents_](const offsite::Progress& p) {
    shared->dispatch([shared, events, p] {
      if (!shared->ownerGone) events->CopyProgress(p);
    });
  };
  copyThread_ = std::thread([this, shared, location, keep, local = std::move(local), control, lResult] {
    const offsite::Result result = offsite::CopySet(location, keep, setName_, local, control);
    shared->dispatch([this, shared, result, lResult] {
      if (!shared->ownerGone) EndCopy(result, lResult);
    });
  });
}

void BackupRun::EndCopy(const offsite::Result& result, std::int32_t lResult) {
  copyThread_.join();
  Unlock();
  Record(lResult == zipresult::kOk && !result.Ok() ? kOffsiteFailed : lResult);
  copyEvents_->CopyEnded(result);
  owner_.Complete(lResult);
}

std::vector<offsite::LocalArchive> LocalArchives(const std::string& folder, const std::string& setName) {
  std::vector<offsite::LocalArchive> found;
  std::vector<timespec> times;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (!IsArchiveName(name, setName) || ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    found.push_back({JoinPath(folder, name), st.st_mtim.tv_sec, static_cast<std::uint64_t>(st.st_size)});
    times.push_back(st.st_mtim);
  }
  ::closedir(dir);
  std::vector<offsite::LocalArchive> ranked;
  for (std::size_t i : RankByAge(times)) ranked.push_back(found[i]);
  return ranked;
}

void BackupRun::Settle(bool kept, bool clean) {
  if (kept && clean) {
    rotation_->Keep();
  } else if (kept) {
    // The new archive may lack what could not be read: the earlier archives
    // may be the only copies of it.
    if (rotation_->HasSetAside()) {
      Progress("Les sauvegardes antérieures ont toutes été conservées : la sauvegarde s'est terminée avec "
               "des erreurs. La prochaine sauvegarde réussie supprimera les plus anciennes.\n");
    }
    for (const std::string& path : rotation_->KeepAll())
      Progress("Cette sauvegarde antérieure n'a pas pu reprendre son nom : " + path +
               " (la prochaine sauvegarde du set la reprendra).\n");
  } else {
    for (const std::string& path : rotation_->GiveBack())
      Progress("Cette sauvegarde antérieure n'a pas pu reprendre son nom : " + path +
               " (la prochaine sauvegarde du set la reprendra).\n");
  }
  rotation_.reset();
}

void BackupRun::Unlock() {
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

}  // namespace zelvane
