// Internal: what a destination on FAT cannot hold. No file there reaches
// 4 GiB, an archive no more than any other, so a source file that large can
// never be in an archive written there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip/filespec.h"

namespace zelvane::zip {

inline constexpr std::uint64_t kFatLargestFile = 0xFFFFFFFFu;
inline constexpr const char* kFatTooLarge =
    "le disque de destination (FAT32) ne peut pas contenir un fichier de plus de 4 Go";

// Whether a file system is FAT: the kernel's vfat or msdos (statfs type
// `magic` MSDOS_SUPER_MAGIC), or fusefat, a FUSE file system whose type in
// /proc/self/mountinfo (`mountType`, "" when unknown) is "fuse.fusefat".
bool IsFat(unsigned long magic, std::string_view mountType);

// The type of the file system mounted from `device` (a st_dev), as the text
// of /proc/self/mountinfo gives it ("ext4", "fuse.fusefat"); "" when no line
// names that device.
std::string MountTypeOf(std::string_view mountInfo, dev_t device);

// Whether `folder` lies on FAT; false when that cannot be told.
bool OnFat(const std::string& folder);

// What a run whose archive goes onto FAT does before writing anything.
struct FatPlan {
  std::vector<std::size_t> tooLarge;  // files of 4 GiB or more, by index: left out
  std::uint64_t leastArchive = 0;     // the least the archive of the other items takes
  bool Fits() const { return leastArchive <= kFatLargestFile; }
};
// `compressed`: entries may be deflated; otherwise each is stored as it is
// and the archive takes at least every byte of its files.
FatPlan PlanForFat(const std::vector<SourceItem>& items, bool compressed);

// "4,3 Go": a size in units of 2^30 bytes, one decimal, as the messages say.
std::string ShownGigabytes(std::uint64_t bytes);

}  // namespace zelvane::zip
