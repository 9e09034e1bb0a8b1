#include "core/run/backuprun.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

std::string AbsentText(const std::string& folder, const Absence& absence) {
  return "Le répertoire destination " + folder + " est sur un disque absent : " + absence.why +
         ". Branchez ce disque (ou montez ce partage) puis relancez la sauvegarde ; rien n'a été écrit.";
}

}  // namespace

BackupRun::BackupRun(ZipEvents& owner) : owner_(owner) {}

BackupRun::~BackupRun() {
  if (rotation_) rotation_->GiveBack();  // the owner may be gone: nothing reported
  if (copyThread_.joinable()) {
    // The copy stops within seconds (rclone stopped, its temporary removed
    // by a thread of its own); what it would still post is dropped.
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

std::optional<RememberedVolume> BackupRun::Remembered(const std::string& folder) const {
  if (!previous_) return std::nullopt;
  for (const RememberedVolume& v : previous_->volumes)
    if (v.path == CleanPath(folder)) return v;
  return std::nullopt;
}

void BackupRun::NoteSource(const std::string& folder) {
  places_.push_back(CleanPath(folder));
  if (auto volume = Remember(folder, mounts_)) volumes_.push_back(std::move(*volume));
}

bool BackupRun::Refuse(Refusal why, RunReporter& reporter, const std::string& text) {
  refusal_ = why;
  Record(LastRun::kNotStarted);
  reporter.Info(text);
  return false;
}

bool BackupRun::Begin(const RunSet& set, ZipSetup& zip, RunReporter& reporter) {
  const std::string& folder = set.destination;
  if (!recordPath_.empty()) previous_ = ReadLastRun(recordPath_);
  mounts_ = MountView::Current();
  places_.push_back(CleanPath(folder));
  // A mount point left on the system disk is not the backup disk: nothing is
  // written there, not even the lock.
  if (const auto absent = AbsentDisk(folder, Remembered(folder), mounts_))
    return Refuse(Refusal::Absent, reporter, AbsentText(folder, *absent));
  // The lock is a hidden file of the destination, so that the desktop program
  // and the headless runner see each other. A folder that is missing or that
  // cannot be written holds nothing a run could change: the rotation or the
  // engine then reports it.
  const std::string lockPath = JoinPath(folder, LockName(set.setName));
  // A disk mounted read-only (or remounted so after errors) takes neither the
  // new archive nor the renumbering: said before anything is tried.
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
    return Refuse(Refusal::Destination, reporter,
                  "Le répertoire destination " + folder +
                      " est sur un disque en lecture seule : la sauvegarde ne peut pas y être écrite. "
                      "Aucune sauvegarde n'a été modifiée.");
  // Read-only is enough for flock, so a lock file made by another user can be
  // shared; it holds nothing.
  lockFd_ = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (lockFd_ < 0) {
    const int error = errno;
    if (error == ENOTCONN || error == ESTALE)
      return Refuse(Refusal::Absent, reporter,
                    "Le disque ou le partage de destination a été déconnecté (" + folder +
                        "). Reconnectez-le puis relancez la sauvegarde ; rien n'a été écrit.");
    const bool cannotWrite = error == ENOENT || error == ENOTDIR || error == EROFS ||
                             ((error == EACCES || error == EPERM) && ::access(folder.c_str(), W_OK) != 0);
    if (!cannotWrite)
      return Refuse(Refusal::Destination, reporter,
                    "Le verrou " + lockPath + " du set ne peut pas être ouvert (" + zip::FrenchReason(error) +
                        "). Aucune sauvegarde n'a été modifiée.");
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
  if (auto volume = Remember(folder, mounts_)) volumes_.push_back(std::move(*volume));
  exclusions_.LeaveOutFolder(folder);
  for (const std::string& own : Exclusions::ProgramFolders()) exclusions_.LeaveOutFolder(own);
  std::vector<std::string> mountPoints;
  for (const MountEntry& m : mounts_.mounted) mountPoints.push_back(m.mountPoint);
  const char* home = std::getenv("HOME");
  leaveOut_ = std::make_shared<LeaveOut>(exclusionSettings_, mountPoints, home != nullptr ? home : "");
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
  // The destination inside a source is left out whole: every set's archives,
  // locks and temporaries there, not only this set's.
  // Caches, trash and the set's own exclusions: files of tagged folders and
  // files that patterns match.
  hooks.leaveOut = [excluded = exclusions_, leaveOut = leaveOut_](const std::string& path) {
    return excluded.LeavesOutFileIn(path) || leaveOut->SkipFile(path);
  };
  for (const std::string& name : rotation_->OtherCaseNames())
    notes_.push_back("Ce disque ne distingue pas les majuscules des minuscules : les sauvegardes « " + name +
                     " » y sont celles du set « " + set.setName + " » et ont été renumérotées avec elles.\n");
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

// Passed on at the end, by the name the archive keeps once the earlier
// archives are settled.
void BackupRun::ArchiveKept(const std::string& path) {
  kept_ = true;
  keptPath_ = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    archiveBytes_ = static_cast<std::uint64_t>(st.st_size);
    keptStamp_ = LastRun::Archive{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_size)};
  }
}

bool BackupRun::IsGoodArchive(const struct stat& st) const {
  if (!previous_ || !previous_->goodArchive) return false;
  const LastRun::Archive& good = *previous_->goodArchive;
  return st.st_mtim.tv_sec == good.seconds && st.st_mtim.tv_nsec == good.nanoseconds &&
         static_cast<std::uint64_t>(st.st_size) == good.bytes;
}

void BackupRun::Complete(std::int32_t lResult) {
  // What caches, trash and exclusions left out, said once: notes, not warnings.
  if (leaveOut_)
    for (const std::string& note : leaveOut_->Notes()) Progress(std::string(kNoteMark) + note + "\n");
  for (const std::string& note : notes_) Progress(note);
  notes_.clear();
  // A destination unmounted (lazily) or disconnected while the archive was
  // written: its path now leads elsewhere, which the engine's failure alone
  // does not say.
  if (lResult != zipresult::kOk && (destinationDevice_ != 0 || destinationInode_ != 0)) {
    struct stat st {};
    if (::stat(destination_.c_str(), &st) != 0 || st.st_dev != destinationDevice_ || st.st_ino != destinationInode_)
      Progress("Le disque ou le partage de destination a été démonté ou déconnecté pendant la sauvegarde (" +
               destination_ + ") : la nouvelle archive n'a pas été gardée. Les sauvegardes précédentes sont restées "
               "sur ce disque ; remontez-le puis relancez la sauvegarde.\n");
  }
  ranWell_ = kept_ && lResult == zipresult::kOk;
  if (rotation_) Settle(kept_, lResult == zipresult::kOk);
  if (kept_) owner_.ArchiveKept(keptPath_);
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
  run.goodArchive = ranWell_ && keptStamp_ ? keptStamp_ : previous_ ? previous_->goodArchive : std::nullopt;
  // A folder whose disk was absent keeps what the last run saw of it.
  run.volumes = volumes_;
  const auto seen = [&run](const std::string& path) {
    return std::any_of(run.volumes.begin(), run.volumes.end(),
                       [&path](const RememberedVolume& v) { return v.path == path; });
  };
  if (previous_)
    for (const RememberedVolume& v : previous_->volumes)
      if (!seen(v.path) && std::find(places_.begin(), places_.end(), v.path) != places_.end()) run.volumes.push_back(v);
  WriteLastRun(recordPath_, run);  // a record that cannot be written costs the run nothing
}

void BackupRun::StartCopy(std::int32_t lResult) {
  copyRunResult_ = lResult;
  copyEvents_->CopyStarted(remote_->location);
  auto shared = copy_;
  const offsite::Remote remote = *remote_;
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
  copyThread_ = std::thread([this, shared, remote, keep, local = std::move(local), control, lResult] {
    const offsite::Result result = offsite::CopySet(remote, keep, setName_, local, control);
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
    // The new archive may lack what could not be read: the newest archive of
    // a run that ended well may be the only copy of it.
    const Rotation::Kept settled = rotation_->KeepAll([this](const struct stat& st) { return IsGoodArchive(st); });
    keptPath_ = settled.newArchive;
    if (!settled.returned.empty())
      Progress(std::string(settled.goodKept ? "La dernière sauvegarde réussie a été conservée : "
                                            : "Une sauvegarde antérieure de plus a été conservée : ") +
               settled.returned + " (la sauvegarde s'est terminée avec des erreurs).\n");
    for (const std::string& path : settled.deleted) Progress("Sauvegarde antérieure supprimée : " + path + "\n");
    for (const std::string& path : settled.stranded)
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
