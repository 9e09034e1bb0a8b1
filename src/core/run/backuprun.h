// One run of a backup set in its destination: a destination whose disk is not
// there is refused untouched; otherwise the set is locked there, the earlier
// archives rotated, and the engine handed the set; once the engine completes,
// the archives set aside by the rotation are deleted when the new archive was
// kept by a run that ended well; a run that kept its archive but ended with an
// error keeps the newest archive of a run that ended well besides its count;
// otherwise every archive gets its name back. A set with a remote then has its archives copied there
// (core/offsite), still under the set's lock; the copy has its own result and
// never touches a local archive. The run
// sits between the engine and its owner: it receives the engine's events and
// passes them on, Complete only once the destination is settled and the copy
// is over. A run of a named set leaves its end in the set's last-run record
// (lastrun.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/offsite/offsite.h"
#include "core/run/exclusions.h"
#include "core/run/lastrun.h"
#include "core/run/leaveout.h"
#include "core/run/rotation.h"
#include "core/run/runreporter.h"
#include "core/run/runset.h"
#include "core/run/volumes.h"
#include "core/zip/mvkzip.h"

namespace zelvane {

// What the owner of a run hears of its off-site copy, on its own thread.
class CopyEvents {
 public:
  virtual ~CopyEvents() = default;
  // The copy begins (the new archive is kept and the rotation settled).
  virtual void CopyStarted(const std::string& location) = 0;
  virtual void CopyProgress(const offsite::Progress& progress) = 0;
  // Once, just before the run's Complete.
  virtual void CopyEnded(const offsite::Result& result) = 0;
};

class BackupRun final : public ZipEvents {
 public:
  // Why a run did not start.
  // Absent: the destination's disk is not there (nothing written).
  enum class Refusal { None, Set, Busy, Destination, Preparation, Absent };

  explicit BackupRun(ZipEvents& owner);
  ~BackupRun() override;  // a run that did not complete gives the archives back

  // Locks the set in its destination (one run of a set at a time, across
  // processes), rotates and hands the engine the destination's hooks and the
  // new archive's path. False when the run must stop: the reporter says why,
  // and the destination is as it was.
  bool Begin(const RunSet& set, ZipSetup& zip, RunReporter& reporter);
  // Stops a run before the engine starts (`why` for Refused()): every archive
  // gets its name back and the lock is released.
  void Abandon(Refusal why);
  Refusal Refused() const { return refusal_; }
  // What the last run of the set remembered of where `folder` was (its
  // disk), and the mount table read as this run began. After Begin.
  std::optional<RememberedVolume> Remembered(const std::string& folder) const;
  const MountView& Mounts() const { return mounts_; }
  // Folders no source may bring in (the destination, the program's own). After Begin.
  const Exclusions& Excluded() const { return exclusions_; }
  // Caches and trash, and the set's own exclusions, with what they left out
  // (said when the run ends). After Begin; null before.
  LeaveOut* LeftOut() { return leaveOut_.get(); }
  // The set's own exclusions, as the user's settings keep them. Before Begin;
  // without it caches and trash alone stay out.
  void SetExclusions(ExclusionSettings settings) { exclusionSettings_ = std::move(settings); }
  // Where a source folder is now, for the next run's record. After Begin.
  void NoteSource(const std::string& folder);
  // The set file this run is of, for its last-run record; a run without one
  // (an unnamed set) leaves no record. Before Begin.
  void RecordFor(const std::string& setPath) { recordPath_ = setPath; }
  // False: the new archive reuses nothing of the earlier one (every file is
  // compressed again). Before Begin.
  void SetReuse(bool on) { reuse_ = on; }
  // After a kept archive, copies the set's archives to `remote` on a thread of
  // its own; its events reach `events` through `dispatcher`. `cancelled` is
  // asked from that thread (it must be thread-safe): true stops the copy.
  // Before the engine completes.
  void SetOffsite(offsite::Remote remote, CopyEvents& events, Dispatcher dispatcher,
                  std::function<bool()> cancelled, std::string program = "rclone");

  // ZipEvents, passed on to the owner.
  void Progress(const std::string& sMsg) override;
  void Cancel(const std::string& sMsg, bool& bCancel) override { owner_.Cancel(sMsg, bCancel); }
  void PasswordRequest(std::string& sPassword, bool& bCancel) override { owner_.PasswordRequest(sPassword, bCancel); }
  void Complete(std::int32_t lResult) override;
  void Totals(std::uint64_t files, std::uint64_t bytes) override { owner_.Totals(files, bytes); }
  void BytesDone(std::uint64_t bytes) override { owner_.BytesDone(bytes); }
  void Advance(const ZipProgress& progress) override { owner_.Advance(progress); }
  void ReadBackTime(double seconds) override { owner_.ReadBackTime(seconds); }
  void ArchiveKept(const std::string& path) override;

 private:
  // A run refused before anything in the destination changed: recorded,
  // `text` said, false.
  bool Refuse(Refusal why, RunReporter& reporter, const std::string& text);
  void Settle(bool kept, bool clean);
  bool IsGoodArchive(const struct stat& st) const;
  void Unlock();
  // Writes the last-run record once, for a run that ended or was refused
  // (a run refused because another was under way leaves the other's).
  void Record(int result);
  void StartCopy(std::int32_t lResult);
  void EndCopy(const offsite::Result& result, std::int32_t lResult);

  // State shared with the copy's thread and the tasks it posts.
  struct CopyShared {
    Dispatcher dispatch;
    std::atomic<bool> ownerGone{false};
  };

  ZipEvents& owner_;
  std::unique_ptr<Rotation> rotation_;
  int lockFd_ = -1;
  bool kept_ = false;
  std::string recordPath_;
  bool recorded_ = false;
  bool warnings_ = false;
  std::optional<std::uint64_t> archiveBytes_;
  std::string keptPath_;                 // the new archive, by its final name once settled
  std::optional<LastRun::Archive> keptStamp_;
  bool ranWell_ = false;                 // the engine ended with 0 and its archive was kept
  std::optional<LastRun> previous_;      // the set's record as this run began
  MountView mounts_;
  Exclusions exclusions_;
  ExclusionSettings exclusionSettings_;
  std::shared_ptr<LeaveOut> leaveOut_;   // shared with the engine's thread
  std::vector<std::string> places_;      // destination and source folders of this run
  std::vector<RememberedVolume> volumes_;
  std::vector<std::string> notes_;       // said with the engine's messages, before the end
  Refusal refusal_ = Refusal::None;
  bool reuse_ = true;
  dev_t destinationDevice_ = 0;
  ino_t destinationInode_ = 0;
  std::string destination_;
  std::string setName_;
  int setKept_ = 0;

  std::optional<offsite::Remote> remote_;
  CopyEvents* copyEvents_ = nullptr;
  std::function<bool()> copyCancelled_;
  std::string rclone_;
  std::shared_ptr<CopyShared> copy_;
  std::thread copyThread_;
  std::int32_t copyRunResult_ = 0;  // the run's own result, while its copy goes on
};

// Exit code of a run that found another run of the same set under way.
inline constexpr int kRunBusy = 75;
// Exit code of a run that kept its archive but whose off-site copy failed or
// was cancelled.
inline constexpr int kOffsiteFailed = 76;

// The set's archives in `folder`, newest first, for the off-site copy.
std::vector<offsite::LocalArchive> LocalArchives(const std::string& folder, const std::string& setName);

}  // namespace zelvane
