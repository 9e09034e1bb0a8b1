// A backup started when its destination disk is plugged in: which disk a
// destination folder lies on (a removable disk known by its file system's
// UUID, or a network share by its source), whether the disk mounted at its
// mount point now is that one, and whether the set already ran in the period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/run/lastrun.h"
#include "core/run/volumes.h"
#include "core/schedule.h"

namespace zelvane {

// The disk of a destination, or the French reason it cannot start a backup.
struct PlugChoice {
  std::optional<PluggedDisk> disk;
  std::string refusal;
};

// The identity of a mounted file system: "UUID=…" from /dev/disk/by-uuid or,
// without udev, from blkid; a network mount's type and source; "" for any
// other (a tmpfs, a block device without UUID).
std::string MountIdentity(const MountEntry& entry);
// Whether the mount is a network file system (NFS, SMB, SSHFS, WebDAV, rclone…).
bool IsNetworkMount(const MountEntry& entry);

// The disk `destination` lies on, when it is mounted and removable (a USB or
// removable device, or a disk udisks mounted under /media or /run/media) or
// a network share; the root file system and internal disks are refused.
PlugChoice DiskForPlugging(const std::string& destination, const MountView& view = MountView::Current());

// Whether the file system mounted (on top) at `disk.mountPoint` is that disk.
bool DiskIsMounted(const PluggedDisk& disk, const MountView& view = MountView::Current());

// Whether a run of the set kept its archive (it ended well, or without some
// unreadable files, or with only its off-site copy failed) on the same local
// day (or, `weekly`, the same week from Monday) as `now`.
bool RanInPeriod(const std::optional<LastRun>& last, bool weekly, std::int64_t now);

// Today's hour:minute (seconds since the epoch) when `now` is before it;
// nothing when that time has passed.
std::optional<std::int64_t> NotBeforeToday(int hour, int minute, std::int64_t now);

}  // namespace zelvane
