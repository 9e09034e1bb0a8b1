// Rotation of a set's earlier archives before a run. The archives are
// renumbered 01 (oldest) upwards by age and the new archive takes the next
// number. The surplus (the oldest, when as many as are kept are there already)
// is not deleted at once: it is set aside under a hidden name and deleted only
// once the new archive is kept. A run that ends any other way gives every
// archive its name back. Callers hold the set's lock in the destination.
//
// Names in the destination folder, for the set "Daily":
//   Daily03.zip                 an archive (any two characters; ".zip" in any case)
//   Daily03.zi_                 an archive between two names while renumbering
//   .Daily01.zip.zlv-aside      an archive set aside until the new one is kept
//   .Daily.zlvlock              the set's lock, held (flock) by a run
// Set names compare case-sensitively: "daily" is another set. A set whose own
// name begins with "." (".perso") has archives that do too (".perso01.zip");
// other hidden names are never a set's archives.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run/runreporter.h"
#include "core/zip/zipsetup.h"

namespace zelvane {

class Rotation {
 public:
  Rotation(std::string folder, std::string setName);

  // Gives back the names of what interrupted runs left (set-aside and
  // half-renamed archives), then renumbers and sets the surplus aside.
  // Returns the new archive's number, or 0 when the rotation failed: the
  // reporter then says why and the archives have their names back.
  int Rotate(int kept, RunReporter& reporter);
  // Full path of the new archive, once Rotate succeeded.
  const std::string& NewArchive() const { return newArchive_; }
  // Full path, once Rotate succeeded, of the newest earlier archive (perhaps
  // set aside), "" when there is none.
  const std::string& NewestEarlier() const { return newestEarlier_; }

  // The disk is full while the new archive is written: deletes the set-aside
  // archive that PlanRoom names, if any, and says so; an archive open
  // elsewhere or with another name frees nothing and is left, and once a
  // deletion frees nothing no other is made. Otherwise the refusal says how
  // much room is missing. Any thread.
  ZipSetup::RoomAnswer MakeRoom(const ZipSetup::RoomNeed& need);
  // Whether some archive is set aside (and not yet deleted to make room).
  bool HasSetAside();
  // The new archive is kept: the set-aside archives are deleted.
  void Keep();
  // The new archive is kept but the run ended with an error (a source was
  // missing or unreadable): one set-aside archive takes an archive name
  // again, the newest archive of a run that ended well (`good` tells it by
  // its status) when it was set aside, else the newest set aside; the others
  // are deleted, so that a set never holds more than its count and one.
  // Every archive is then numbered by age, the new one last.
  struct Kept {
    std::string newArchive;              // the new archive's final path
    std::string returned;                // the set-aside archive given back, by its final path
    bool goodKept = false;               // it is the newest of a run that ended well
    std::vector<std::string> deleted;    // archives deleted, by the names they had
    std::vector<std::string> stranded;   // left under a hidden name (the next run gives them back)
  };
  Kept KeepAll(const std::function<bool(const struct stat&)>& good);
  // Names that differ from the set's only in case and that the destination
  // takes for the set's own (it folds case), once Rotate succeeded.
  const std::vector<std::string>& OtherCaseNames() const { return otherCase_; }
  bool FoldsCase() const { return foldsCase_; }
  // The run failed or was cancelled: every archive gets back the name it had
  // before Rotate. Returns the paths left under another name (a later run of
  // the set gives them back).
  std::vector<std::string> GiveBack();

  // Whether `name`, in the destination folder, is one of the set's archives
  // or set-aside or half-renamed archives.
  bool OwnsName(std::string_view name) const;

 private:
  bool Recover(RunReporter& reporter);
  bool ProbeCaseFolding();
  std::string FreeArchivePath(const std::string& archive) const;
  bool Move(const std::string& from, const std::string& to);

  std::string folder_;
  std::string setName_;
  std::string newArchive_;
  std::string newestEarlier_;
  std::mutex mutex_;                                   // guards the two lists below
  std::vector<std::pair<std::string, std::string>> moves_;  // renames done, in order
  std::vector<std::string> aside_;                     // set-aside paths, oldest first
  bool roomExhausted_ = false;                         // a deletion freed nothing
  bool deletedForRoom_ = false;                        // a set-aside archive went to make room
  bool foldsCase_ = false;                             // the folder takes "daily" for "Daily"
  std::vector<std::string> otherCase_;
  std::optional<std::optional<double>> ratio_;         // of the newest earlier archive, once read
};

// A full disk while the new archive is written, and the set-aside archives.
struct RoomCase {
  std::uint64_t free = 0;            // free space in the destination
  std::vector<std::uint64_t> aside;  // room each set-aside archive gives back, oldest first (0: none)
  ZipSetup::RoomNeed need;
  std::optional<double> ratio;       // stored against input bytes in the newest earlier archive
};
struct RoomPlan {
  int remove = -1;            // index in RoomCase::aside of the archive to delete; -1: none
  std::uint64_t missing = 0;  // with none: about how many bytes the destination lacks
};
// The newest set-aside archive (the last that would remain) goes only when
// the new archive is then sure to fit: the input left at its full size, with
// every header (RoomNeed::Sure), within the free space and that archive.
// Older ones, oldest first, may go on an estimate: the input at the ratio of
// the newest earlier archive (the whole input less what is written, or the
// input left, whichever is more), a tenth more, and the headers; or when
// with the newest they make room for the sure size. A margin for the file
// system's own blocks is added to both sizes.
RoomPlan PlanRoom(const RoomCase& room);

// The name an archive gets while it is set aside, and the reverse; "" when
// `name` is not such a name of the set.
std::string AsideName(std::string_view archiveName);
std::string ArchiveNameOfAside(std::string_view name, std::string_view setName);
// Whether `name` is one of the set's archives (what a rotation renumbers).
bool IsArchiveName(std::string_view name, std::string_view setName);

// What a name in the destination folder is to the set.
enum class SetFileKind { kOther, kArchive, kHalfRenamed, kSetAside };
SetFileKind KindOfName(std::string_view name, std::string_view setName);

// The name of the set's lock file in its destination.
std::string LockName(std::string_view setName);

// The order of archives by age, newest first, from their modification times
// (listed in the order the folder was read): indices into `modified`. Times
// compare to the nanosecond; equal times rank by `numbers` (the archives' two
// characters, the higher the newer) when given, and truly equal ones by
// repeated forward scans, the one met first by a scan ranking first. The rotation numbers archives
// and a restore lists them in this order.
std::vector<std::size_t> RankByAge(const std::vector<timespec>& modified,
                                   const std::vector<std::string>* numbers = nullptr);

}  // namespace zelvane
