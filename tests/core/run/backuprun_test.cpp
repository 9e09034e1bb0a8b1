// A run in its destination: one run of a set at a time, and the archives set
// aside by the rotation deleted only once the new archive is kept.
#include "core/run/backuprun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "recording_zip.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Drives a BackupRun through Begin, then ArchiveKept and Complete, or Abandon, in real temporary
// folders, and compares the destination's names and contents with what should be left. A recording
// engine stands in for the real one, so a test writes the new archive itself under the name Begin
// gave. Begin sets earlier archives aside; how the run ends decides whether they are deleted or
// put back. Snapshots skip lock files but not files set aside, so a leftover makes a comparison
// fail. Refusals over the lock are provoked from a child process.
std::map<std::string, std::string> Archives(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".zlvlock") == 0) continue;
    files[name] = test::ReadFile(entry.path().string());
  }
  return files;
}

RunSet Set(const std::string& destination, int kept) {
  RunSet set;
  set.destination = destination;
  set.setName = "Daily";
  set.kept = kept;
  return set;
}

struct Fixture {
  Fixture() {
    dir.Write("dest/Daily01.zip", "one");
    dir.Write("dest/Daily02.zip", "two");
    // Both files are written at nearly the same moment; explicit times make Daily01.zip the older
    // by an hour, so age and number agree.
    fs::last_write_time(dir.path() / "dest/Daily01.zip", fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(dir.path() / "dest/Daily02.zip", fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  std::string dest() const { return dir.str() + "/dest"; }
  TempDir dir;
  const std::map<std::string, std::string> before = {{"Daily01.zip", "one"}, {"Daily02.zip", "two"}};
};

TEST(BackupRunTest, CompleteKeepsOrGivesBackByWhetherTheArchiveWasKept) {
  using Folder = std::map<std::string, std::string>;
  const Folder before = {{"Daily01.zip", "one"}, {"Daily02.zip", "two"}};
  // With two to keep, "one" is dropped, "two" moves down to Daily01.zip and the new archive takes
  // Daily02.zip.
  const Folder kept = {{"Daily01.zip", "two"}, {"Daily02.zip", "new"}};
  // Files that could not be read may be only in the earlier archives.
  const Folder all = {{"Daily01.zip", "one"}, {"Daily02.zip", "two"}, {"Daily03.zip", "new"}};
  const struct {
    const char* what;
    bool kept;
    int result;
    Folder after;
  } cases[] = {{"kept", true, 0, kept},
               {"kept with unreadable files", true, 18, all},
               {"failed", false, 14, before},
               {"cancelled", false, 9, before},
               {"ended without the archive kept", false, 0, before}};
  for (const auto& c : cases) {
    Fixture f;
    test::NoEvents owner;
    test::RecordingZip zip;
    test::RecordingReporter reporter;
    BackupRun run(owner);
    ASSERT_TRUE(run.Begin(Set(f.dest(), 2), zip, reporter)) << c.what;
    // Begin has already freed this name by rotating, although Daily02.zip existed a moment before.
    EXPECT_EQ(zip.calls, std::vector<std::string>{"ZipFileName " + f.dest() + "/Daily02.zip"}) << c.what;
    // The result code does not stand in for this call: the last case ends with 0 but without
    // ArchiveKept, and the earlier archives come back.
    if (c.kept) {
      f.dir.Write("dest/Daily02.zip", "new");
      run.ArchiveKept(f.dest() + "/Daily02.zip");
    }
    // For result 18 this also renames: the new archive was written as Daily02.zip, but "two" takes
    // that name back and the new one ends as Daily03.zip, one more than the two to keep.
    run.Complete(c.result);
    EXPECT_EQ(owner.results, std::vector<int>{c.result}) << c.what;
    EXPECT_EQ(Archives(f.dest()), c.after) << c.what;
  }
}

TEST(BackupRunTest, ARunThatNeverStartsGivesEverythingBack) {
  Fixture f;
  test::NoEvents owner;
  test::RecordingZip zip;
  test::RecordingReporter reporter;
  {
    BackupRun run(owner);
    ASSERT_TRUE(run.Begin(Set(f.dest(), 1), zip, reporter));
    // Shows that Begin did move the archive, so the equality after the scope proves a restoration
    // and not that nothing happened.
    EXPECT_EQ(Archives(f.dest()).count("Daily01.zip"), 0u);
  }  // dropped before the engine started
  EXPECT_EQ(Archives(f.dest()), f.before);
  BackupRun run(owner);
  ASSERT_TRUE(run.Begin(Set(f.dest(), 1), zip, reporter));
  run.Abandon(BackupRun::Refusal::Preparation);
  EXPECT_EQ(Archives(f.dest()), f.before);
  // Neither the destructor nor Abandon reports a result to the owner; in these tests that comes
  // from Complete.
  EXPECT_TRUE(owner.results.empty());
}

TEST(BackupRunTest, OneRunOfASetAtATimeInADestination) {
  Fixture f;
  test::NoEvents owner;
  test::RecordingZip zip;
  test::RecordingReporter reporter;
  BackupRun first(owner);
  ASSERT_TRUE(first.Begin(Set(f.dest(), 1), zip, reporter));
  // Taken while the first run has its archives set aside, so the later comparison shows that the
  // refused run moved nothing.
  const auto during = Archives(f.dest());
  // The lock is taken through the file system, as another process would.
  const int status = test::RunInChild([&] {
    test::NoEvents events;
    test::RecordingZip other;
    test::RecordingReporter texts;
    BackupRun second(events);
    // Each failed check has its own exit code, which tells the parent which one broke.
    if (second.Begin(Set(f.dest(), 1), other, texts)) return 1;
    if (second.Refused() != BackupRun::Refusal::Busy) return 2;
    return texts.texts.back() == "Une autre sauvegarde du set « Daily » est en cours dans ce répertoire "
                                 "destination. Celle-ci n'a pas été lancée."
               ? 0
               : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Archives(f.dest()), during);
  // Another set may run in the same destination meanwhile.
  RunSet weekly = Set(f.dest(), 1);
  weekly.setName = "Weekly";
  BackupRun other(owner);
  EXPECT_TRUE(other.Begin(weekly, zip, reporter));
  first.Complete(9);
  BackupRun again(owner);
  // The first run is still in scope, so its Complete must be enough to let the same set begin
  // again.
  EXPECT_TRUE(again.Begin(Set(f.dest(), 1), zip, reporter));
}

// A lock file this user cannot open, in a folder it can write: the run does
// not go on unguarded; it names the file and touches nothing.
TEST(BackupRunTest, ALockThatCannotBeOpenedStopsTheRun) {
  Fixture f;
  // The child must be able to pass through the parent folder and write in the destination, leaving
  // the lock file's own mode as the sole obstacle.
  fs::permissions(f.dir.path(), fs::perms(0755));
  fs::permissions(f.dest(), fs::perms(0777));
  const std::string lock = f.dir.Write("dest/.Daily.zlvlock", "");
  fs::permissions(lock, fs::perms(0600));  // made by another user's run
  TempDir logs;
  fs::permissions(logs.path(), fs::perms(0777));  // the child writes there as nobody
  const std::string log = logs.str() + "/child.log";
  const int status = test::RunInChild([&] {
    // Root would open the file despite mode 0600; code 10 sets this failure apart from a wrong
    // refusal.
    if (!test::DropRootRights()) return 10;
    test::NoEvents owner;
    test::RecordingZip zip;
    test::RecordingReporter reporter;
    BackupRun run(owner);
    const bool begun = run.Begin(Set(f.dest(), 1), zip, reporter);
    // Strings set in the child do not reach the parent, so the message travels through a file.
    std::ofstream(log) << reporter.texts.back();
    return !begun && run.Refused() == BackupRun::Refusal::Destination ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << test::ReadFile(log);
  EXPECT_EQ(test::ReadFile(log), "Le verrou " + lock + " du set ne peut pas être ouvert (accès refusé). "
                                 "Aucune sauvegarde n'a été modifiée.");
  EXPECT_EQ(Archives(f.dest()), f.before);
}

// A destination inside a source is left out whole: every set's archives and
// whatever else lies there, not only this set's.
TEST(BackupRunTest, TheDestinationIsLeftOutOfTheWalkWhole) {
  Fixture f;
  test::NoEvents owner;
  struct HookZip : test::RecordingZip {
    void SetDestination(Destination d) override { hooks = std::move(d); }
    Destination hooks;
  } zip;
  test::RecordingReporter reporter;
  BackupRun run(owner);
  ASSERT_TRUE(run.Begin(Set(f.dest() + "/", 3), zip, reporter));
  ASSERT_TRUE(zip.hooks.leaveOut);
  ASSERT_TRUE(zip.hooks.makeRoom);
  EXPECT_TRUE(zip.hooks.leaveOut(f.dest() + "/Daily01.zip"));
  EXPECT_TRUE(zip.hooks.leaveOut(f.dir.str() + "/./dest/Daily07.zi_"));
  EXPECT_TRUE(zip.hooks.leaveOut(f.dest() + "/Weekly01.zip"));
  EXPECT_TRUE(zip.hooks.leaveOut(f.dest() + "/.Weekly.zlvlock"));
  f.dir.Write("elsewhere/Daily01.zip", "a file that merely has the name");
  EXPECT_FALSE(zip.hooks.leaveOut(f.dir.str() + "/elsewhere/Daily01.zip"));
}

}  // namespace
}  // namespace zelvane
