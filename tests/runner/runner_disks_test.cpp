// zelvane-run over many nights, as disks come and go: a destination whose
// disk is not mounted gets nothing, a source on an unplugged disk is missing
// (and prunes nothing), runs that end with errors never pile archives up, a
// file that is always busy is a warning, and what is not the user's data (the
// destination inside a source, the program's own folders) stays out.
// Mounts are made in a private mount namespace (unshare -m), as root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "core/schedule.h"
#include "runner_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

std::set<std::string> Archives(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) names.insert(name);
  }
  return names;
}

std::string Extract(const std::string& zip, const std::string& entry) {
  return RunCommand("unzip -p " + Quote(zip) + " " + Quote(entry)).output;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Root in a private mount namespace, or the reason there is none.
std::string NoPrivateMounts() {
  if (::geteuid() != 0) return "needs root to mount file systems";
  if (RunCommand("unshare -m true").status != 0) return "unshare -m is not permitted here";
  return "";
}

// A fresh ext4 image of `megabytes`.
std::string MakeImage(const TempDir& dir, const std::string& name, int megabytes = 24) {
  const std::string image = dir.str() + "/" + name;
  const auto made = RunCommand("truncate -s " + std::to_string(megabytes) + "M " + Quote(image) + " && mkfs.ext4 -q -F " +
                               Quote(image));
  EXPECT_EQ(made.status, 0) << made.output;
  return image;
}

// Runs a shell script in a private mount namespace; the script echoes what
// the test checks.
CommandResult InPrivateMounts(const std::string& script) { return RunCommand("unshare -m sh -c " + Quote(script)); }

// A set whose destination `dest` lies on an ext4 image that the test's
// script mounts at `mount` (`mountIt`); `run` runs the set.
struct SetOnADisk {
  explicit SetOnADisk(int kept, int megabytes = 24) {
    image = MakeImage(dir, "sauve.img", megabytes);
    fs::create_directories(mount);
    dir.Write("src/a.txt", "a");
    set = dir.Write("Daily.zlv", SetFile(dest, kept, "A" + dir.str() + "/src/*.*\r\n"));
    run = Quote(Runner()) + " " + Quote(set) + " </dev/null";
    mountIt = "mount -o loop " + Quote(image) + " " + Quote(mount);
  }
  TempDir dir;
  std::string image, mount = dir.str() + "/disque", dest = mount + "/dest", set, run, mountIt;
};

TEST(RunnerDisksTest, ASourceLineMissingNightAfterNightNeverPilesArchivesUp) {
  TempDir dir;
  const std::string dest = dir.str() + "/dest";
  fs::create_directories(dest);
  dir.Write("src/a.txt", "good");
  const std::string good = dir.Write("Daily.zlv", SetFile(dest, 2, "A" + dir.str() + "/src/*.*\r\n"));
  const auto first = ZelvaneRun(Quote(good));
  ASSERT_EQ(first.status, 0) << first.output;
  // From now on one line names a file that is never there.
  dir.Write("Daily.zlv", SetFile(dest, 2, "A" + dir.str() + "/src/*.*\r\nX" + dir.str() + "/absent.txt\r\n"));
  for (int night = 1; night <= 12; ++night) {
    dir.Write("src/a.txt", "night " + std::to_string(night));
    const auto run = ZelvaneRun(Quote(good));
    ASSERT_EQ(run.status, 18) << "night " << night << "\n" << run.output;
    const auto archives = Archives(dest);
    EXPECT_LE(archives.size(), 3u) << "night " << night;
    int goodOnes = 0, newest = 0;
    for (const std::string& name : archives) {
      const std::string a = Extract(dest + "/" + name, dir.str().substr(1) + "/src/a.txt");
      goodOnes += a == "good";
      newest += a == "night " + std::to_string(night);
    }
    EXPECT_EQ(goodOnes, 1) << "night " << night << ": the last good archive is kept";
    EXPECT_EQ(newest, 1) << "night " << night;
    // The summary names the new archive by the name it has once renumbered.
    const std::string named = dest + "/Daily0" + std::to_string(archives.size()) + ".zip";
    EXPECT_EQ(Extract(named, dir.str().substr(1) + "/src/a.txt"), "night " + std::to_string(night));
    EXPECT_TRUE(Has(run.output, "archive " + named + " (")) << run.output;
  }
  // A good night prunes back to the count.
  dir.Write("Daily.zlv", SetFile(dest, 2, "A" + dir.str() + "/src/*.*\r\n"));
  const auto again = ZelvaneRun(Quote(good));
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Archives(dest), (std::set<std::string>{"Daily01.zip", "Daily02.zip"}));
}

// A log or a database that changes during every reading is stored as last
// read and named: the run ends well and the count holds.
TEST(RunnerDisksTest, AFileRewrittenWhileReadIsAWarningAndTheCountHolds) {
  TempDir dir;
  const std::string dest = dir.str() + "/dest";
  fs::create_directories(dest);
  const std::string busy = dir.Write("src/places.sqlite", std::string(4 << 20, 'a'));
  dir.Write("src/calme.txt", "calme");
  const std::string set = dir.Write("Daily.zlv", SetFile(dest, 2, "A" + dir.str() + "/src/*.*\r\n"));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = ::open(busy.c_str(), O_WRONLY);
    std::string page(4096, 'b');
    for (unsigned i = 0; !stop; ++i) {
      page[0] = static_cast<char>('a' + i % 26);
      ::pwrite(fd, page.data(), page.size(), static_cast<off_t>((i * 7919u) % 1024u) * 4096);
    }
    ::close(fd);
  });
  for (int night = 1; night <= 5; ++night) {
    const auto run = ZelvaneRun(Quote(set));
    EXPECT_EQ(run.status, 0) << "night " << night << "\n" << run.output;
    EXPECT_LE(Archives(dest).size(), 2u) << "night " << night;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(Archives(dest), (std::set<std::string>{"Daily01.zip", "Daily02.zip"}));
  EXPECT_TRUE(EntriesOf(dest + "/Daily02.zip").count(busy.substr(1)));
}

// Two sets whose destination lies inside both their sources: neither takes
// the other's archives, so the archives stay the size of the data.
TEST(RunnerDisksTest, TwoSetsInsideTheirSourcesDoNotSwallowEachOther) {
  TempDir dir;
  const std::string home = dir.str() + "/anne";
  const std::string dest = home + "/Sauvegardes";
  fs::create_directories(dest);
  dir.Write("anne/Documents/rapport.txt", RandomBytes(200000, 7));
  const std::string un = dir.Write("Un.zlv", SetFile(dest, 2, "A" + home + "/*.*\r\n"));
  const std::string deux = dir.Write("Deux.zlv", SetFile(dest, 2, "A" + home + "/*.*\r\n"));
  std::uintmax_t firstSize = 0;
  for (int night = 1; night <= 4; ++night) {
    for (const std::string& set : {un, deux}) {
      const auto run = ZelvaneRun(Quote(set));
      ASSERT_EQ(run.status, 0) << run.output;
    }
    const std::string newest = dest + (night == 1 ? "/Deux01.zip" : "/Deux02.zip");
    for (const std::string& entry : EntriesOf(newest))
      EXPECT_FALSE(Has(entry, "Sauvegardes/") && entry != home.substr(1) + "/Sauvegardes/") << entry;
    if (night == 1) firstSize = fs::file_size(newest);
    EXPECT_EQ(fs::file_size(newest), firstSize) << "night " << night;
  }
}

// The program's own cache (the files cache) and state (last runs, logs)
// change with every run: a home folder's row never takes them, not even from
// a set that takes caches.
TEST(RunnerDisksTest, TheProgramsOwnCacheAndStateAreNeverBackedUp) {
  TempDir dir;
  const std::string home = dir.str() + "/anne";
  const std::string dest = dir.str() + "/dest";
  fs::create_directories(dest);
  dir.Write("anne/notes.txt", "notes");
  dir.Write("anne/.cache/autre/cache.bin", "someone else's cache");
  const std::string set = dir.Write("Maison.zlv", SetFile(dest, 3, "A" + home + "/*.*\r\n"));
  const std::string env = "XDG_CACHE_HOME=" + Quote(home + "/.cache") + " XDG_STATE_HOME=" +
                          Quote(home + "/.local/state") + " ";
  const auto taken = RunCommand(env + Quote(Runner()) + " --exclude " + Quote(set) + " --take-caches </dev/null");
  ASSERT_EQ(taken.status, 0) << taken.output;
  for (int run = 0; run < 2; ++run) {
    const auto r = RunCommand(env + Quote(Runner()) + " " + Quote(set) + " </dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  ASSERT_TRUE(fs::exists(home + "/.cache/zelvane")) << "the files cache is where this test expects it";
  ASSERT_TRUE(fs::exists(home + "/.local/state/zelvane")) << "the last-run records are where this test expects them";
  const auto entries = EntriesOf(dest + "/Maison02.zip");
  const std::string p = home.substr(1);
  EXPECT_TRUE(entries.count(p + "/notes.txt"));
  EXPECT_TRUE(entries.count(p + "/.cache/autre/cache.bin"));
  for (const std::string& entry : entries) EXPECT_FALSE(Has(entry, "/zelvane/")) << entry;
}

TEST(RunnerDisksTest, ADestinationBelowAnFstabEntryThatIsNotMountedGetsNothing) {
  if (const std::string why = NoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string mount = dir.str() + "/disque";
  const std::string dest = mount + "/Sauvegardes";
  fs::create_directories(dest);  // the mount point and a folder left on the system disk
  dir.Write("src/a.txt", "a");
  const std::string fstab = dir.Write("fstab", "# a disk that is not plugged in\nLABEL=SAUVE " + mount +
                                                   " ext4 noauto,nofail 0 2\n");
  const std::string set = dir.Write("Daily.zlv", SetFile(dest, 2, "A" + dir.str() + "/src/*.*\r\n"));
  const auto r = InPrivateMounts("mount --bind " + Quote(fstab) + " /etc/fstab && " + Quote(Runner()) + " " +
                                 Quote(set) + " </dev/null; echo \"rc=$?\"");
  EXPECT_TRUE(Has(r.output, "rc=15")) << r.output;
  EXPECT_TRUE(Has(r.output, "est sur un disque absent : le disque " + mount + " n'est pas monté")) << r.output;
  EXPECT_TRUE(fs::is_empty(dest)) << "nothing written, not even the lock";
}

TEST(RunnerDisksTest, ADestinationWhoseDiskIsGoneSinceTheLastRunGetsNothing) {
  if (const std::string why = NoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  SetOnADisk d(2);
  const auto r = InPrivateMounts(d.mountIt + " && mkdir " + Quote(d.dest) + " && " + d.run + "; echo \"first=$?\"; umount " +
                                 Quote(d.mount) + " && mkdir " + Quote(d.dest) + " && " + d.run +
                                 "; echo \"second=$?\"; ls -A " + Quote(d.dest) + "; echo end");
  EXPECT_TRUE(Has(r.output, "first=0")) << r.output;
  EXPECT_TRUE(Has(r.output, "second=15")) << r.output;
  EXPECT_TRUE(Has(r.output, "lors de la dernière sauvegarde n'y est plus monté")) << r.output;
  EXPECT_TRUE(Has(r.output, "second=15\nend")) << "the folder left behind holds nothing:\n" << r.output;
}

// udisks makes /media/USER/LABEL (root's, 0700) before it mounts the disk
// there: a waiting run waits for the mount, then backs up onto the disk.
TEST(RunnerDisksTest, AWaitingRunWaitsForTheDiskNotForItsMountPoint) {
  if (const std::string why = NoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  if (!fs::is_directory("/media")) GTEST_SKIP() << "no /media folder to mount over";
  TempDir dir;
  const std::string image = MakeImage(dir, "sauve.img");
  dir.Write("src/a.txt", "a");
  const std::string dest = "/media/anne/SAUVE";
  const std::string set = dir.Write("Daily.zlv", SetFile(dest, 2, "A" + dir.str() + "/src/*.*\r\n"));
  const std::string log = dir.str() + "/run.log";
  const auto r = InPrivateMounts(
      "mount -t tmpfs tmpfs /media && mkdir /media/anne && (" + Quote(Runner()) + " --wait-destination 60 " +
      Quote(set) + " </dev/null >" + Quote(log) + " 2>&1; echo \"rc=$?\" >>" + Quote(log) + ") & " +
      "while ! grep -q 'absent' " + Quote(log) + " 2>/dev/null; do sleep 0.1; done; " +
      "mkdir -m 0700 " + dest + " && sleep 2 && mount -o loop " + Quote(image) + " " + dest + " && wait; cat " +
      Quote(log) + "; ls " + dest);
  EXPECT_TRUE(Has(r.output, "rc=0")) << r.output;
  EXPECT_TRUE(Has(r.output, "Daily01.zip")) << "the archive is on the disk:\n" << r.output;
}

// A source folder that is the mount point of a disk unplugged since the last
// run is missing: the run ends with 18 and every earlier archive stays.
TEST(RunnerDisksTest, ASourceOnAnUnpluggedDiskIsMissingAndNothingIsPruned) {
  if (const std::string why = NoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string image = MakeImage(dir, "photos.img");
  const std::string photos = dir.str() + "/photos";
  const std::string dest = dir.str() + "/dest";
  fs::create_directories(photos);
  fs::create_directories(dest);
  const std::string set = dir.Write("Daily.zlv", SetFile(dest, 2, "A" + photos + "/*.*\r\n"));
  const std::string run = Quote(Runner()) + " " + Quote(set) + " </dev/null";
  const auto r = InPrivateMounts("mount -o loop " + Quote(image) + " " + Quote(photos) + " && echo pixels >" +
                                 Quote(photos + "/ete.jpg") + " && " + run + "; echo \"first=$?\"; " + run +
                                 "; echo \"second=$?\"; umount " + Quote(photos) + " && " + run +
                                 "; echo \"third=$?\"");
  EXPECT_TRUE(Has(r.output, "first=0")) << r.output;
  EXPECT_TRUE(Has(r.output, "second=0")) << r.output;
  EXPECT_TRUE(Has(r.output, "third=18")) << r.output;
  EXPECT_TRUE(Has(r.output, photos + "/ (disque absent)")) << r.output;
  // Both archives that hold the photos are still there.
  const auto archives = Archives(dest);
  int withPhotos = 0;
  for (const std::string& name : archives) withPhotos += EntriesOf(dest + "/" + name).count(photos.substr(1) + "/ete.jpg");
  EXPECT_EQ(withPhotos, 2) << r.output;
}

// A destination lazily unmounted while the archive is written: its path now
// leads to the folder beneath. The run says so plainly, and the earlier
// archive is still on the disk once it is mounted again.
TEST(RunnerDisksTest, ADestinationUnmountedDuringTheRunIsSaidInPlainWords) {
  if (const std::string why = NoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  SetOnADisk d(2, 400);
  const std::string big = d.dir.str() + "/src/video.bin";
  const auto r = InPrivateMounts(
      d.mountIt + " && mkdir " + Quote(d.dest) + " && " + d.run + "; echo \"first=$?\"; head -c 192M /dev/urandom >" +
      Quote(big) + "; (while ! ls -A " + Quote(d.dest) + " | grep -q zlvtmp; do sleep 0.02; done; umount -l " +
      Quote(d.mount) + ") & " + d.run + "; echo \"second=$?\"; wait; " + d.mountIt + " && ls " + Quote(d.dest));
  EXPECT_TRUE(Has(r.output, "first=0")) << r.output;
  EXPECT_FALSE(Has(r.output, "second=0")) << r.output;
  EXPECT_TRUE(Has(r.output, "Le disque ou le partage de destination a été démonté ou déconnecté pendant la "
                            "sauvegarde (" + d.dest + ")")) << r.output;
  EXPECT_TRUE(Has(r.output, "Daily01.zip")) << "the earlier archive is still on the disk:\n" << r.output;
}

// A disk remounted read-only (as ext4 does after errors) says so, and every
// archive keeps its name.
TEST(RunnerDisksTest, AReadOnlyDestinationSaysSoAndKeepsEveryArchive) {
  if (const std::string why = NoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  SetOnADisk d(1);
  const auto r = InPrivateMounts(d.mountIt + " && mkdir " + Quote(d.dest) + " && " + d.run + " && " + d.run +
                                 "; echo \"before=$?\"; mount -o remount,ro " + Quote(d.mount) + " && " + d.run +
                                 "; echo \"rc=$?\"; ls -A " + Quote(d.dest));
  EXPECT_TRUE(Has(r.output, "before=0")) << r.output;
  EXPECT_TRUE(Has(r.output, "rc=100")) << r.output;
  EXPECT_TRUE(Has(r.output, "est sur un disque en lecture seule : la sauvegarde ne peut pas y être écrite")) << r.output;
  EXPECT_TRUE(Has(r.output, "rc=100\n.Daily.zlvlock\nDaily01.zip\n")) << r.output;
}

// An exFAT stick takes "daily01.zip" for "Daily01.zip": there the two
// spellings are one set, renumbered together, and the run says so.
TEST(RunnerDisksTest, OnADiskThatFoldsCaseTwoSpellingsAreOneSet) {
  if (const std::string why = NoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string image = dir.str() + "/cle.img";
  const auto made = RunCommand("truncate -s 24M " + Quote(image) + " && mkfs.exfat " + Quote(image));
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string stick = dir.str() + "/cle";
  fs::create_directories(stick);
  dir.Write("src/a.txt", "a");
  const std::string upper = dir.Write("Daily.zlv", SetFile(stick, 2, "A" + dir.str() + "/src/*.*\r\n"));
  const std::string lower = dir.Write("autre/daily.zlv", SetFile(stick, 2, "A" + dir.str() + "/src/*.*\r\n"));
  const auto r = InPrivateMounts("l=$(losetup -f --show " + Quote(image) + ") && mount.exfat-fuse \"$l\" " +
                                 Quote(stick) + " && { " + Quote(Runner()) + " " + Quote(upper) + " </dev/null; " +
                                 Quote(Runner()) + " " + Quote(upper) + " </dev/null; " + Quote(Runner()) + " " +
                                 Quote(lower) + " </dev/null; echo \"rc=$?\"; ls " + Quote(stick) +
                                 "; umount " + Quote(stick) + "; }; losetup -d \"$l\"");
  EXPECT_TRUE(Has(r.output, "rc=0")) << r.output;
  EXPECT_TRUE(Has(r.output, "ne distingue pas les majuscules des minuscules : les sauvegardes « Daily » y sont "
                            "celles du set « daily »")) << r.output;
  EXPECT_TRUE(Has(r.output, "Daily01.zip\ndaily02.zip\n")) << "two archives, numbered together:\n" << r.output;
}

// On battery a run that asks for mains is put off on record and waits; it
// starts as soon as the computer is plugged in, and the record goes. The
// power supplies are a tmpfs over /sys/class/power_supply.
TEST(RunnerPower, ARunOnBatteryIsPutOffOnRecordAndMadeUpOnMains) {
  if (const std::string why = NoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  dir.Write("src/a.txt", "alpha");
  fs::create_directories(dir.path() / "dest");
  const std::string set = dir.Write("Portable.zlv", SetFile(dir.str() + "/dest", 3, "X" + dir.str() + "/src/a.txt\r\n"));
  const std::string marker =
      std::string(std::getenv("XDG_STATE_HOME")) + "/zelvane/putoff/" + UnitBaseName(set).substr(8);
  const std::string err = dir.str() + "/err";
  const auto result = InPrivateMounts(
      "p=/sys/class/power_supply; mount -t tmpfs zelvane-power $p && mkdir $p/AC $p/BAT0 && echo Mains >$p/AC/type && "
      "echo 0 >$p/AC/online && echo Battery >$p/BAT0/type || exit 99\n" +
      Quote(Runner()) + " --ac-only " + Quote(set) + " 2>" + Quote(err) + " </dev/null & pid=$!\n"
      "i=0; until grep -qs 'sur batterie' " + Quote(err) + "; do i=$((i+1)); [ $i -lt 400 ] || exit 98; sleep 0.05; done\n"
      "[ -f " + Quote(marker) + " ] && echo put-off\n"
      "[ -e " + Quote(dir.str() + "/dest/Portable01.zip") + " ] || echo nothing-yet\n"
      "echo 1 >$p/AC/online\n"
      "wait $pid; echo rc=$?\n");
  const std::string said = ReadFile(err);
  EXPECT_EQ(result.output, "put-off\nnothing-yet\nrc=0\n") << said;
  EXPECT_TRUE(Has(said, "L'ordinateur est sur batterie : la sauvegarde attendra le secteur (au plus 24 h).")) << said;
  EXPECT_TRUE(Has(said, "L'ordinateur est sur secteur : la sauvegarde commence.")) << said;
  EXPECT_TRUE(fs::exists(dir.path() / "dest/Portable01.zip")) << said;
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace zelvane::test
