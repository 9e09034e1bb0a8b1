// One run of a backup set in its destination: the set is locked there, the
// earlier archives rotated, and the engine handed the set; once the engine
// completes, the archives set aside by the rotation are deleted when the new
// archive was kept by a run that ended well; a run that kept its archive but
// ended with an error keeps every earlier archive too; otherwise every archive
// gets its name back. The run
// sits between the engine and its owner: it receives the engine's events and
// passes them on, Complete only once the destination is settled. A run of a
// named set leaves its end in the set's last-run record (lastrun.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/run/rotation.h"
#include "core/run/runreporter.h"
#include "core/run/runset.h"
#include "core/zip/mvkzip.h"

namespace zelvane {

class BackupRun final : public ZipEvents {
 public:
  // Why a run did not start.
  enum class Refusal { None, Set, Busy, Destination, Preparation };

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
  // The set file this run is of, for its last-run record; a run without one
  // (an unnamed set) leaves no record. Before Begin.
  void RecordFor(const std::string& setPath) { recordPath_ = setPath; }
  // False: the new archive reuses nothing of the earlier one (every file is
  // compressed again). Before Begin.
  void SetReuse(bool on) { reuse_ = on; }

  // ZipEvents, passed on to the owner.
  void Progress(const std::string& sMsg) override;
  void Cancel(const std::string& sMsg, bool& bCancel) override { owner_.Cancel(sMsg, bCancel); }
  void PasswordRequest(std::string& sPassword, bool& bCancel) override { owner_.PasswordRequest(sPassword, bCancel); }
  void Complete(std::int32_t lResult) override;
  void Totals(std::uint64_t files, std::uint64_t bytes) override { owner_.Totals(files, bytes); }
  void BytesDone(std::uint64_t bytes) override { owner_.BytesDone(bytes); }
  void ReadBackTime(double seconds) override { owner_.ReadBackTime(seconds); }
  void ArchiveKept(const std::string& path) override;

 private:
  void Settle(bool kept, bool clean);
  void Unlock();
  // Writes the last-run record once, for a run that ended or was refused
  // (a run refused because another was under way leaves the other's).
  void Record(int result);

  ZipEvents& owner_;
  std::unique_ptr<Rotation> rotation_;
  int lockFd_ = -1;
  bool kept_ = false;
  std::string recordPath_;
  bool recorded_ = false;
  bool warnings_ = false;
  std::optional<std::uint64_t> archiveBytes_;
  Refusal refusal_ = Refusal::None;
  bool reuse_ = true;
  dev_t destinationDevice_ = 0;
  ino_t destinationInode_ = 0;
};

// Exit code of a run that found another run of the same set under way.
inline constexpr int kRunBusy = 75;

}  // namespace zelvane
