// A backup when the disk is plugged in: which destinations name a disk, the
// disk recognised at its mount point, and the once-a-day or once-a-week rule.
#include "core/run/plugged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zelvane {
namespace {

// The second member of the view stays empty, so these tests see mounts alone and every refusal or
// match comes from the entries given here.
MountView View(std::vector<MountEntry> mounted) { return MountView{std::move(mounted), {}}; }

TEST(PluggedTest, NetworkSharesAreKnownByTheirSourceAndInternalDisksRefused) {
  const MountEntry root{0, 30, "/", "overlay", "overlay"};
  const MountEntry nas{0, 51, "/mnt/nas", "nfs4", "nas.local:/sauvegardes"};
  const MountEntry home{8, 2, "/home", "ext4", "/dev/nonexistent-sda2"};
  const MountEntry scratch{0, 40, "/media/anne/RAM", "tmpfs", "tmpfs"};
  const MountView view = View({root, nas, home, scratch});

  // The folder lies below the mount point, so the disk is found through /mnt/nas and not "/",
  // which also contains it. A share is identified by its type and source joined by a space, while
  // the name shown is the last part of the mount point.
  const PlugChoice share = DiskForPlugging("/mnt/nas/anne", view);
  ASSERT_TRUE(share.disk) << share.refusal;
  EXPECT_EQ(*share.disk, (PluggedDisk{"nfs4 nas.local:/sauvegardes", "/mnt/nas", "nas"}));
  EXPECT_TRUE(DiskIsMounted(*share.disk, view));
  // Another share mounted at the same place is not it; nothing there neither.
  EXPECT_FALSE(DiskIsMounted(*share.disk, View({root, {0, 52, "/mnt/nas", "nfs4", "autre:/x"}})));
  EXPECT_FALSE(DiskIsMounted(*share.disk, View({root})));

  const char* const why =
      " : cette planification demande une destination sur un disque amovible ou un partage réseau.";
  // No entry covers /srv but the root one, hence the system disk. The /home case must find its own
  // mount before "/", and the tmpfs one shows that being mounted under /media does not make a disk
  // removable.
  EXPECT_EQ(DiskForPlugging("/srv/sauvegardes", view).refusal, std::string("La destination est sur le disque du système") + why);
  EXPECT_EQ(DiskForPlugging("/home/anne/sauvegardes", view).refusal,
            std::string("La destination est sur un disque interne (monté sur /home)") + why);
  EXPECT_EQ(DiskForPlugging("/media/anne/RAM/x", view).refusal,
            std::string("La destination est sur un disque interne (monté sur /media/anne/RAM)") + why);
  EXPECT_FALSE(DiskForPlugging("/srv/sauvegardes", view).disk);
  // udisks' folder of a disk not mounted: not plugged in.
  EXPECT_EQ(DiskForPlugging("/media/anne/SAUVE/x", view).refusal,
            "Le disque de destination n'est pas branché : branchez-le pour choisir cette planification.");
}

TEST(PluggedTest, ARunThatKeptItsArchiveTheSameDayOrWeekCounts) {
  ::setenv("TZ", "Europe/Paris", 1);
  ::tzset();
  // lundi 4 janvier 2027 à 10:00 à Paris.
  const std::int64_t monday = 1799053200;
  // Builds a last run from its end time and result alone; an empty optional stands for a set that
  // has no last run.
  const auto ran = [](std::int64_t at, int result) {
    LastRun run;
    run.endedAt = at;
    run.result = result;
    return std::optional<LastRun>(run);
  };
  // Midnight in Paris is monday - 36000, so one minute either side changes the day, and the week
  // too since the day before is Sunday. Results 0, 18 and 76 count as a run, while 9, 15 and
  // kNotStarted do not.
  const struct {
    const char* what;
    std::optional<LastRun> last;
    std::int64_t now;
    bool daily, weekly;
  } rows[] = {
      {"none", std::nullopt, monday, false, false},
      {"an hour before", ran(monday - 3600, 0), monday, true, true},
      {"just after midnight", ran(monday - 10 * 3600 + 60, 0), monday, true, true},
      {"the evening before (Sunday)", ran(monday - 10 * 3600 - 60, 0), monday, false, false},
      {"failed an hour before", ran(monday - 3600, 15), monday, false, false},
      {"cancelled an hour before", ran(monday - 3600, 9), monday, false, false},
      {"some files unreadable", ran(monday - 3600, 18), monday, true, true},
      {"off-site copy failed", ran(monday - 3600, 76), monday, true, true},
      {"not started", ran(monday - 3600, LastRun::kNotStarted), monday, false, false},
      {"Monday, now Sunday", ran(monday, 0), monday + 6 * 86400, false, true},
      {"Monday, now next Monday", ran(monday, 0), monday + 7 * 86400, false, false},
      {"in the future", ran(monday + 86400, 0), monday, false, false},
  };
  for (const auto& row : rows) {
    // The flag selects the rule: false asks about the same day, true about the same week, which
    // runs from Monday to Sunday.
    EXPECT_EQ(RanInPeriod(row.last, false, row.now), row.daily) << row.what;
    EXPECT_EQ(RanInPeriod(row.last, true, row.now), row.weekly) << row.what;
  }
  // It is 10:00, so 11:30 is 90 minutes away, or 5400 seconds. A time equal to now gives nothing,
  // like one already past.
  EXPECT_EQ(NotBeforeToday(11, 30, monday), monday + 5400);
  EXPECT_EQ(NotBeforeToday(10, 0, monday), std::nullopt);
  EXPECT_EQ(NotBeforeToday(9, 0, monday), std::nullopt);
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace zelvane
