/*
 * Checks the rules for writing an archive to a FAT disk, where a file holds at most 4 GiB less one
 * byte. The file system's magic number and the mount type found in the mountinfo text together
 * tell whether a folder is on FAT. The plan then sets aside the items that are too large and works
 * out the least size of the archive, which decides whether it fits. The cases are tables of
 * literal values, so no FAT disk is needed; one test asks about a real folder.
 */
#include "core/zip/fatlimit.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "support/test_env.h"

namespace zelvane::zip {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The magic 0x4d44 is enough by itself, even with an empty mount type. 0x65735546 is shared by all
// FUSE mounts, so there the type must be fuse.fusefat; that type under another magic, as with
// 0xEF53, does not count.
TEST(FatLimitTest, OnlyFatFileSystemsAreFat) {
  const struct {
    unsigned long magic;
    const char* mountType;
    bool fat;
  } cases[] = {
      {0x4d44, "vfat", true},
      {0x4d44, "msdos", true},
      {0x4d44, "", true},
      {0x65735546, "fuse.fusefat", true},
      {0x65735546, "fuseblk", false},  // ntfs-3g, exfat-fuse
      {0x65735546, "fuse.sshfs", false},
      {0x65735546, "", false},
      {0xEF53, "ext4", false},
      {0xEF53, "fuse.fusefat", false},
      {0x2011BAB0, "exfat", false},
      {0x5346544E, "ntfs", false},
      {0x7366746E, "ntfs3", false},
      {0x01021994, "tmpfs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFat(c.magic, c.mountType), c.fat) << std::hex << c.magic << " " << c.mountType;
}

// The number of optional fields before the lone dash varies from none to two here, so the type
// cannot be read at a fixed position. A device without a line, or with a line cut short, gives an
// empty type.
TEST(FatLimitTest, TheMountTypeIsThatOfTheLineOfTheDevice) {
  const std::string mountInfo =
      "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "50 22 0:44 / /media/cle rw,nosuid,nodev,relatime - fuse.fusefat fusefat rw,user_id=0,group_id=0\n"
      "51 22 8:17 / /media/usb rw,relatime shared:7 master:2 - vfat /dev/sdb1 rw,fmask=0022\n"
      "52 22 0:45 /sous\\040dossier /media/lien rw - fuse.sshfs anne@nas:/ rw\n"
      "53 22 0:4 / /media/sans rw";  // no type: a line cut short
  const struct {
    dev_t device;
    const char* type;
  } cases[] = {
      {makedev(254, 1), "ext4"},   {makedev(0, 44), "fuse.fusefat"}, {makedev(8, 17), "vfat"},
      {makedev(0, 45), "fuse.sshfs"}, {makedev(0, 4), ""},           {makedev(4, 4), ""},
      {makedev(8, 1), ""},  // "8:17" is not "8:1"
  };
  for (const auto& c : cases)
    EXPECT_EQ(MountTypeOf(mountInfo, c.device), c.type) << major(c.device) << ":" << minor(c.device);
}

// Relies on the temporary folder being on something other than FAT. A path that does not exist
// also answers false.
TEST(FatLimitTest, AFolderOnAnotherFileSystemIsNotFat) {
  test::TempDir dir;
  EXPECT_FALSE(OnFat(dir.str()));
  EXPECT_FALSE(OnFat(dir.str() + "/absent"));
}

// Files of 4 GiB or more are left out; what stays makes an archive at least
// as large as its headers, and, stored, as its data too.
TEST(FatLimitTest, FilesOf4GiBOrMoreAreLeftOutAndAStoredArchiveMustFit) {
  const auto file = [](std::uint64_t size) { return SourceItem{"/src/f", "src/f", false, size, {}}; };
  const SourceItem folder{"/src1", "src1/", true, 0, {}};
  // Each entry costs a local header of 30 bytes, a central one of 46 and its name in both: 86
  // bytes here, folders included.
  constexpr std::uint64_t kEntry = 30 + 46 + 2 * 5, kEnd = 22;  // names of 5 bytes
  const struct {
    const char* what;
    std::vector<SourceItem> items;
    bool compressed;
    std::vector<std::size_t> tooLarge;
    std::uint64_t leastArchive;
    bool fits;
  } cases[] = {
      {"nothing", {}, true, {}, kEnd, true},
      {"4 GiB less one byte, compressed", {folder, file(4 * kGiB - 1)}, true, {}, kEnd + 2 * kEntry, true},
      {"4 GiB exactly", {folder, file(4 * kGiB)}, true, {1}, kEnd + kEntry, true},
      {"several, in order", {file(5 * kGiB), folder, file(10), file(4 * kGiB + 1)}, true, {0, 3},
       kEnd + 2 * kEntry, true},
      {"stored, small", {folder, file(1000), file(2 * kGiB)}, false, {}, kEnd + 3 * kEntry + 1000 + 2 * kGiB, true},
      {"stored, the rest passes 4 GiB", {file(2 * kGiB), file(2 * kGiB), file(6 * kGiB)}, false, {2},
       kEnd + 2 * kEntry + 4 * kGiB, false},
      {"stored, the rest just fits", {file(4 * kGiB - 1 - kEnd - kEntry)}, false, {}, 4 * kGiB - 1, true},
      {"stored, one byte more", {file(4 * kGiB - kEnd - kEntry)}, false, {}, 4 * kGiB, false},
      {"compressed, the same", {file(2 * kGiB), file(2 * kGiB), file(6 * kGiB)}, true, {2}, kEnd + 2 * kEntry, true},
  };
  for (const auto& c : cases) {
    // tooLarge holds indexes into items, in ascending order. Stored, a file of 4 GiB - 1 - 22 - 86
    // bytes brings the archive to 4294967295 bytes, which fits; one byte more does not. Compressed
    // data adds nothing to the least size, as it may shrink.
    const FatPlan plan = PlanForFat(c.items, c.compressed);
    EXPECT_EQ(plan.tooLarge, c.tooLarge) << c.what;
    EXPECT_EQ(plan.leastArchive, c.leastArchive) << c.what;
    EXPECT_EQ(plan.Fits(), c.fits) << c.what;
  }
}

// Rounds to the nearest tenth, with a decimal comma. 1.05 GiB is 1127428915.2 bytes, so 1127428914
// shows 1,0 and 1127428916 shows 1,1.
TEST(FatLimitTest, SizesInGigabytes) {
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0,0 Go"},
      {4 * kGiB, "4,0 Go"},
      {4 * kGiB + kGiB / 2, "4,5 Go"},
      {kGiB + kGiB / 20 - 1, "1,0 Go"},
      {kGiB + kGiB / 20 + 1, "1,1 Go"},
      {10 * kGiB - 1, "10,0 Go"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownGigabytes(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace zelvane::zip
