// The roots of the directory tree: the file system root "/", then the volumes
// mounted under /media, /run/media and /mnt, in path order. Listing them reads
// the mount table and sysfs only, never a volume.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane {

enum class RootType { HardDisk, Removable, CdRom };

struct TreeRoot {
  std::string path;  // the mount path; "/" for the file system root
  RootType type = RootType::HardDisk;
  bool operator==(const TreeRoot&) const = default;
};

// Roots from the text of a mount table (the format of /proc/self/mounts).
// `removableDevice` tells whether a mounted device is removable.
std::vector<TreeRoot> ParseRoots(std::string_view mounts,
                                 const std::function<bool(const std::string& device)>& removableDevice);

// Whether the block device (e.g. "/dev/sdb1") says it is removable in sysfs;
// a partition asks its disk.
bool DeviceIsRemovable(const std::string& device);

// The roots of this machine, from /proc/self/mounts.
std::vector<TreeRoot> ListRoots();

}  // namespace zelvane
