// Which mounted file system a path lies on, and whether the disk a folder is
// meant to be on is there. A mount point left on the system disk (an fstab
// entry or mount unit not mounted, the folder udisks makes under /media before
// it mounts, a disk unplugged since the last run) still lists as a folder: a
// run must neither write its archive there nor take it for an empty source.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvane {

struct Volume {
  std::string mountPoint;  // where the file system holding the path is mounted
  std::string type;        // "ext4", "fuse.sshfs"
  std::string source;      // "/dev/sdb1", "anne@nas:/sauvegardes"
  std::string identity;    // "UUID=…" where the kernel gives one, else type and source
  bool operator==(const Volume&) const = default;
};

// One mount of the mount table, as /proc/self/mountinfo gives it.
struct MountEntry {
  unsigned major = 0, minor = 0;
  std::string mountPoint, type, source;
};

// What a run remembers of where a folder was at its last run.
struct RememberedVolume {
  std::string path;        // the folder, absolute
  std::string identity;
  std::string mountPoint;
  bool operator==(const RememberedVolume&) const = default;
};

// A folder whose disk is not there: `disk` the mount point it should be
// mounted on, `why` the French reason.
struct Absence {
  std::string disk;
  std::string why;
};

// The view of the system the checks use; Current() reads the live one.
struct MountView {
  std::vector<MountEntry> mounted;    // the mount table
  std::vector<std::string> expected;  // mount points of /etc/fstab and the system's mount units
  static MountView Current();
};

// The mount table's text; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// Mount points of an fstab's text (swap, "none" and "/" left out).
std::vector<std::string> ParseFstab(const std::string& text);

// The volume of `path` (absolute; it need not exist: its nearest existing
// folder counts, links resolved). Nothing when the mount table is unreadable.
std::optional<Volume> VolumeOf(const std::string& path, const MountView& view = MountView::Current());

// Whether `folder` lies on a disk that is not there: below a mount point that
// the system expects but that is not mounted, in a folder udisks made under
// /media/USER or /run/media/USER before mounting the disk, or on a file
// system mounted above the one that held it at the last run (`last`, for that
// same folder). A different disk mounted at the same place is taken.
std::optional<Absence> AbsentDisk(const std::string& folder, const std::optional<RememberedVolume>& last,
                                  const MountView& view = MountView::Current());

// What to remember of `folder` for the next run; nothing when unknown.
std::optional<RememberedVolume> Remember(const std::string& folder, const MountView& view = MountView::Current());

}  // namespace zelvane
