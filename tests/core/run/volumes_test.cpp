// Which disk a folder is on, and when a folder that is there stands for a disk
// that is not: read from a mount table, the fstab and what the last run saw.
#include "core/run/volumes.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

TEST(VolumesTest, TheMountTableAndTheFstabAreReadAsTheKernelWritesThem) {
  const auto mounts = ParseMountInfo(
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "90 22 8:17 / /media/anne/Mes\\040photos rw,nosuid shared:45 - exfat /dev/sdb1 rw\n"
      "91 22 0:52 / /home/anne/nas rw master:2 - fuse.sshfs anne@nas:/sauvegardes rw\n"
      "garbage line\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1].mountPoint, "/media/anne/Mes photos");
  EXPECT_EQ(mounts[1].major, 8u);
  EXPECT_EQ(mounts[1].minor, 17u);
  EXPECT_EQ(mounts[2].type, "fuse.sshfs");
  EXPECT_EQ(mounts[2].source, "anne@nas:/sauvegardes");
  EXPECT_EQ(ParseFstab("# /etc/fstab\nUUID=1 / ext4 defaults 0 1\nUUID=2 none swap sw 0 0\n"
                       "LABEL=SAUVE /mnt/sauve\\040disque ext4 noauto,nofail 0 2\n\n"),
            std::vector<std::string>{"/mnt/sauve disque"});
}

TEST(VolumesTest, AFolderIsOnAnAbsentDiskWhenItsMountIsMissing) {
  MountView view;
  view.mounted = ParseMountInfo(
      "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
      "23 22 0:30 / /media rw - tmpfs tmpfs rw\n"
      "24 22 8:33 / /mnt/nas rw - nfs4 nas:/export rw\n"
      "25 23 8:17 / /media/anne/CLE rw - vfat /dev/sdb1 rw\n");
  view.expected = {"/mnt/sauve", "/mnt/nas", "/zz-fstab-absent/sauve"};
  const RememberedVolume onUsb{"/zz-old/disk/dest", "UUID=AAAA", "/zz-old/disk"};
  const RememberedVolume onRoot{"/zz-home/dest", "ext4 /dev/nvme0n1p2", "/"};
  const struct {
    const char* what;
    const char* folder;
    std::optional<RememberedVolume> last;
    const char* disk;  // nullptr: present
  } rows[] = {
      {"below an fstab entry not mounted", "/mnt/sauve/Sauvegardes", std::nullopt, "/mnt/sauve"},
      {"the fstab entry itself", "/mnt/sauve", std::nullopt, "/mnt/sauve"},
      {"below an fstab entry that is mounted", "/mnt/nas/Sauvegardes", std::nullopt, nullptr},
      {"beside an fstab entry", "/mnt/sauvegardes", std::nullopt, nullptr},
      {"udisks' folder before the mount", "/media/anne/SAUVE/PC", std::nullopt, "/media/anne/SAUVE"},
      {"a mounted stick", "/media/anne/CLE/PC", std::nullopt, nullptr},
      {"/media itself", "/media/anne", std::nullopt, nullptr},
      {"the disk of the last run is gone", "/zz-old/disk/dest", onUsb, "/zz-old/disk"},
      {"the last run was on another folder", "/zz-old/disk/autre", onUsb, nullptr},
      {"the same system disk as last time", "/zz-home/dest", onRoot, nullptr},
      {"never run", "/zz-old/disk/dest", std::nullopt, nullptr},
      {"a relative path that does not exist", "zz-relative/dest", std::nullopt, nullptr},
  };
  for (const auto& row : rows) {
    const auto absent = AbsentDisk(row.folder, row.last, view);
    EXPECT_EQ(absent.has_value(), row.disk != nullptr) << row.what;
    if (absent && row.disk) {
      EXPECT_EQ(absent->disk, row.disk) << row.what;
      EXPECT_NE(absent->why.find(row.disk), std::string::npos) << row.what;
    }
  }
}

// Another disk mounted where the last run's disk was is taken: a user who
// replaced a full backup disk by a new one gets backups on the new one.
TEST(VolumesTest, AnotherDiskAtTheSamePlaceIsTaken) {
  MountView view;
  view.mounted = ParseMountInfo(
      "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
      "25 22 8:17 / /zz-media/SAUVE rw - ext4 /dev/sdc1 rw\n");
  const RememberedVolume old{"/zz-media/SAUVE/PC", "UUID=OLD", "/zz-media/SAUVE"};
  EXPECT_FALSE(AbsentDisk("/zz-media/SAUVE/PC", old, view).has_value());
  const auto now = Remember("/zz-media/SAUVE/PC", view);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->mountPoint, "/zz-media/SAUVE");
  EXPECT_EQ(now->path, "/zz-media/SAUVE/PC");
  // Once unmounted, the folder left behind on the system disk is absent.
  view.mounted.pop_back();
  EXPECT_TRUE(AbsentDisk("/zz-media/SAUVE/PC", now, view).has_value());
}

}  // namespace
}  // namespace zelvane
