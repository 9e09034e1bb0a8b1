/*
 * Tells whether a folder lies on FAT, and works out from a list of items what an archive there
 * could not hold. OnFat goes by the type number from statfs and turns to the mount table only for
 * FUSE, whose number does not say which file system is behind it. PlanForFat is arithmetic on
 * sizes already gathered and touches no disk.
 */
#include "core/zip/fatlimit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zelvane::zip {
namespace {

constexpr unsigned long kMsdosMagic = 0x4d44;     // vfat and msdos
constexpr unsigned long kFuseMagic = 0x65735546;  // every FUSE file system

// Local header and central record without extra fields, and the end record:
// the least an entry and an archive take besides their data.
constexpr std::uint64_t kLeastEntry = 30 + 46;
constexpr std::uint64_t kLeastEnd = 22;

// Reads until the end instead of asking for a size, which /proc does not report. When the file
// cannot be opened the text is empty, MountTypeOf finds no type and OnFat answers false.
std::string ReadMountInfo() {
  std::string text;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

bool IsFat(unsigned long magic, std::string_view mountType) {
  return magic == kMsdosMagic || (magic == kFuseMagic && mountType == "fuse.fusefat");
}

std::string MountTypeOf(std::string_view mountInfo, dev_t device) {
  // "36 35 98:0 /root /mnt/point rw master:1 - ext4 /dev/sda1 rw": the third
  // field is the device, the type follows the " - " that ends the optional fields.
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::size_t start = 0;
  while (start < mountInfo.size()) {
    std::size_t end = mountInfo.find('\n', start);
    if (end == std::string_view::npos) end = mountInfo.size();
    const std::string_view line = mountInfo.substr(start, end - start);
    // Moved on before the checks, as each `continue` below relies on it to reach the next line.
    start = end + 1;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    const std::size_t third = second == std::string_view::npos ? second : line.find(' ', second + 1);
    // Compares the whole field, so 8:1 does not match a line for 8:17.
    if (third == std::string_view::npos || line.substr(second + 1, third - second - 1) != wanted) continue;
    const std::size_t dash = line.find(" - ", third);
    if (dash == std::string_view::npos) continue;
    const std::size_t typeStart = dash + 3;
    const std::size_t typeEnd = line.find(' ', typeStart);
    // With no space after the type, the npos count takes the rest of the line.
    return std::string(line.substr(typeStart, typeEnd == std::string_view::npos ? typeEnd : typeEnd - typeStart));
  }
  return {};
}

bool OnFat(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  const auto magic = static_cast<unsigned long>(fs.f_type);
  if (magic != kFuseMagic) return IsFat(magic, {});
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  return IsFat(magic, MountTypeOf(ReadMountInfo(), st.st_dev));
}

FatPlan PlanForFat(const std::vector<SourceItem>& items, bool compressed) {
  FatPlan plan;
  plan.leastArchive = kLeastEnd;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SourceItem& item = items[i];
    if (!item.directory && item.size > kFatLargestFile) {
      // Left out of the sum too, so Fits() speaks only of the items that remain.
      plan.tooLarge.push_back(i);
      continue;
    }
    // The name counts twice, as it stands in both the local header and the central record. A
    // 1000-byte file "a.txt" stored as it is adds 76 + 10 + 1000 = 1086 bytes; when it may be
    // deflated its data counts as 0, since the final size is not known yet.
    plan.leastArchive += kLeastEntry + 2 * item.entryName.size() + (compressed || item.directory ? 0 : item.size);
  }
  return plan;
}

std::string ShownGigabytes(std::uint64_t bytes) {
  // Adding 2^29, half the divisor, rounds to the nearest tenth: 0xFFFFFFFF bytes give 40 tenths,
  // shown as "4,0 Go".
  const std::uint64_t tenths = (bytes * 10 + (std::uint64_t{1} << 29)) >> 30;
  char text[32];
  std::snprintf(text, sizeof text, "%llu,%llu Go", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10));
  return text;
}

}  // namespace zelvane::zip
