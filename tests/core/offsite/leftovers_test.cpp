// What the off-site calls leave behind: the temporaries of earlier uploads,
// removed by the next copy; downloads, made on the restore target's file
// system and removed by the next restore once nobody holds them; and rclone
// itself, gone with its call (its process group) and with the program.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "core/offsite/offsite.h"
#include "core/offsite/rclone.h"
#include "support/rclone_servers.h"
#include "support/test_env.h"

namespace zelvane::offsite {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::time_t kHour = 3600;
// 2026-12-15 at 23:30:12 UTC.
constexpr std::time_t kWhen = 1797377412;
// The name that RemoteName gives the set Daily at kWhen with an empty identity, so downloads are
// tried on a name in the earlier form.
constexpr const char* kArchive = "Daily_2026-12-15_233012.zip";

// The generator is seeded with the size, so the same size gives the same bytes in every run and a
// failure can be repeated.
std::string Noise(std::size_t size) {
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// last_write_time takes a time of the file clock, so the system time is converted first. It throws
// on a missing file, which fails the test.
void SetTime(const std::string& path, std::time_t when) {
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(when)));
}

// The names in `folder` that begin with `prefix`.
std::set<std::string> Named(const std::string& folder, const std::string& prefix) {
  std::set<std::string> names;
  std::error_code error;
  // With an error code, a folder that cannot be opened gives no entries and no exception: a
  // missing folder and an empty one both return an empty set. An empty prefix matches every name.
  for (const auto& e : fs::directory_iterator(folder, error))
    if (e.path().filename().string().starts_with(prefix)) names.insert(e.path().filename().string());
  return names;
}

// The remote "loc" is of rclone's local type, so "loc:" + remote is a folder of this machine and
// the tests can look at it directly through the file system.
class OffsiteLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    remote = dir.str() + "/distant";
    fs::create_directories(remote);
    test::WriteRcloneConfig("[loc]\ntype = local\n\n");
    // XDG_CACHE_HOME must be set before the fixture runs, since a string cannot be built from a
    // null pointer.
    cache = std::string(std::getenv("XDG_CACHE_HOME")) + "/zelvane";
  }
  // A file of the remote, last modified `age` seconds ago.
  std::string RemoteFile(const std::string& name, const std::string& bytes, std::time_t age = 0) {
    const std::string path = dir.Write("distant/" + name, bytes);
    // Set after the write, which would otherwise leave the current time on the file.
    SetTime(path, std::time(nullptr) - age);
    return path;
  }
  std::string Folder(const std::string& name) {
    const std::string path = dir.str() + "/" + name;
    fs::create_directories(path);
    return path;
  }

  test::TempDir dir;
  std::string remote, cache;
  Control control;
};

// The ages put the limit between 22 hours, kept, and 25 hours, removed. The files that must stay
// for their name alone are 48 hours old, so that age cannot be what saves them.
TEST_F(OffsiteLeftovers, ACopyRemovesOnlyItsSetsTemporariesOlderThanAnyUpload) {
  struct Case {
    const char* name;
    std::time_t age;
    bool removed;
  };
  // A name counts only if each part fits: leading dot, exact set name, identity, a date that
  // exists (not 30 February), and exactly six letters or digits after "zlvpart-". "abc12" is one
  // short, and "abc-12" has six characters but one is a hyphen.
  const Case cases[] = {
      {".Daily_poste_0a1b_2026-12-01_000000.zip.zlvpart-abc123", 48 * kHour, true},
      {".Daily_poste_0a1b_2026-12-02_000000.zip.zlvpart-XyZ789", 25 * kHour, true},
      // Maybe under way, from another computer.
      {".Daily_poste_0a1b_2026-12-03_000000.zip.zlvpart-abc123", 22 * kHour, false},
      {".Daily_poste_0a1b_2026-12-03_000000.zip.zlvpart-def456", 2 * kHour, false},
      // Not of this set file, or not one of our temporaries.
      {".Daily_salon_9f9f_2026-12-01_000000.zip.zlvpart-abc123", 48 * kHour, false},
      {".Daily_2026-12-01_000000.zip.zlvpart-abc123", 48 * kHour, false},
      {".Weekly_poste_0a1b_2026-12-01_000000.zip.zlvpart-abc123", 48 * kHour, false},
      {".Dailyx_poste_0a1b_2026-12-01_000000.zip.zlvpart-abc123", 48 * kHour, false},
      {".Daily_poste_0a1b_2026-02-30_000000.zip.zlvpart-abc123", 48 * kHour, false},
      {".Daily_poste_0a1b_2026-12-01_000000.zip.zlvpart-abc12", 48 * kHour, false},
      {".Daily_poste_0a1b_2026-12-01_000000.zip.zlvpart-abc-12", 48 * kHour, false},
      {".Daily_poste_0a1b_2026-12-01_000000.zip.zlvpart-abc123.bak", 48 * kHour, false},
      {"Daily_poste_0a1b_2026-12-01_000000.zip.zlvpart-abc123", 48 * kHour, false},
      {".Daily_poste_0a1b_2026-12-01_000000.zip", 48 * kHour, false},
  };
  for (const Case& c : cases) RemoteFile(c.name, "partiel", c.age);
  // Name and age both fit for removal here; being a folder is the only thing that keeps it.
  const std::string folder = remote + "/.Daily_poste_0a1b_2026-12-04_000000.zip.zlvpart-abc123";
  fs::create_directories(folder);
  SetTime(folder, std::time(nullptr) - 48 * kHour);
  const std::string local = dir.Write("Sauvegardes/Daily01.zip", Noise(3000));
  SetTime(local, kWhen);

  // rclone gives the times in the local time zone: here five hours behind.
  const char* zone = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer that getenv returned. After that, zone only
  // tells whether TZ was set at all.
  const std::string saved = zone != nullptr ? zone : "";
  ::setenv("TZ", "America/New_York", 1);
  // If the local times were read as UTC, the file of 22 hours would look 26 or 27 hours old, past
  // the limit, and would be wrongly removed.
  const Result r = CopySet({"loc:" + remote, 0, "poste_0a1b", {}}, 2, "Daily", {{local, kWhen, 3000}}, control);
  // Put back before the ASSERT below, which returns from the test on failure and would leave the
  // zone changed for the tests that follow.
  if (zone != nullptr) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");

  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  for (const Case& c : cases) EXPECT_EQ(fs::exists(remote + "/" + c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(test::ReadFile(remote + "/" + RemoteName("Daily", "poste_0a1b", kWhen)), test::ReadFile(local));
}

TEST_F(OffsiteLeftovers, DownloadsGoToTheTargetOrTheCacheFolderAndGoAway) {
  const std::string bytes = Noise(70000);
  RemoteFile(kArchive, bytes);
  struct Case {
    const char* label;
    std::string target;
    std::string folder;  // that holds the download's own
  };
  // The order of the rows matters: the first one creates "cible", which the second names with
  // "/./" and a final slash and expects to find already there.
  const Case cases[] = {
      {"a folder", Folder("cible"), dir.str() + "/cible"},
      {"a folder, as typed", dir.str() + "/./cible/", dir.str() + "/cible"},
      {"the original places", "/", cache},
      {"a folder still to make", dir.str() + "/pas-encore", cache},
  };
  for (const Case& c : cases) {
    Downloaded file;
    const Result r = Download("loc:" + remote, kArchive, c.target, file, control);
    ASSERT_TRUE(r.Ok()) << c.label << ": " << r.text << " / " << r.detail;
    // Each download has a folder of its own, so the checks go up one level for that folder and two
    // for the place it was made in.
    const fs::path own = fs::path(file.Path()).parent_path();
    EXPECT_EQ(own.parent_path(), c.folder) << c.label;
    EXPECT_TRUE(own.filename().string().starts_with(".zelvane-distant-")) << c.label << ": " << own;
    EXPECT_EQ(test::ReadFile(file.Path()), bytes) << c.label;
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    // The mask drops the file type bits. Only the owner may enter the folder or read the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.label;
    ASSERT_EQ(::stat(file.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.label;
    // Named in the cache folder when it is elsewhere.
    EXPECT_EQ(fs::is_symlink(fs::path(cache) / own.filename()), c.folder != cache) << c.label;

    // Assigning an empty object releases the download: its folder goes, and so does its link in
    // the cache folder. own is a separate copy of the path and can still be checked.
    file = Downloaded();
    EXPECT_FALSE(fs::exists(own)) << c.label;
    EXPECT_TRUE(Named(cache, ".zelvane-distant-").empty()) << c.label;
  }
  EXPECT_TRUE(fs::is_empty(dir.str() + "/cible"));
}

TEST_F(OffsiteLeftovers, ARestoreThatStartsRemovesEarlierDownloadsThatNobodyHolds) {
  const std::string bytes = Noise(5000);
  RemoteFile(kArchive, bytes);
  // Stays in scope to the end of the test, so this download is still held when the last one
  // starts.
  Downloaded held;
  ASSERT_TRUE(Download("loc:" + remote, kArchive, Folder("a"), held, control).Ok());
  // Restores killed before their end, in a folder and in the original places.
  std::vector<std::string> killed;
  // One target leaves its download in "b" with a link in the cache folder, the other leaves it in
  // the cache folder itself. Both kinds have to be found.
  for (const std::string& target : {Folder("b"), std::string("/")}) {
    const std::string report = dir.str() + "/report.txt";
    const int status = test::RunInChild([&] {
      auto* file = new Downloaded;  // never removed, as by a program killed
      if (!Download("loc:" + remote, kArchive, target, *file, Control{}).Ok()) return 1;
      // The child has its own memory, so the path comes back through a file. The temporary stream
      // closes it at the end of the statement.
      std::ofstream(report) << file->Path();
      return 0;
    });
    ASSERT_EQ(status, 0);
    killed.push_back(test::ReadFile(report));
    // Shows that the download outlived its process, so its absence later is the work of the next
    // Download.
    ASSERT_EQ(test::ReadFile(killed.back()), bytes);
  }
  // A link of the cache folder to anything but a download stays, and what it points to.
  const std::string precious = dir.Write("précieux/lettre.txt", "à garder");
  fs::create_directory_symlink(fs::path(precious).parent_path(), cache + "/.zelvane-distant-lien");

  Downloaded next;
  ASSERT_TRUE(Download("loc:" + remote, kArchive, Folder("c"), next, control).Ok());

  for (const std::string& path : killed) EXPECT_FALSE(fs::exists(fs::path(path).parent_path())) << path;
  EXPECT_EQ(test::ReadFile(held.Path()), bytes);
  EXPECT_EQ(test::ReadFile(precious), "à garder");
  // The links of the held and the new download remain, with the foreign link. Nothing of the two
  // killed restores is left.
  EXPECT_EQ(Named(cache, ".zelvane-distant-"),
            (std::set<std::string>{fs::path(held.Path()).parent_path().filename().string(),
                                   fs::path(next.Path()).parent_path().filename().string(), ".zelvane-distant-lien"}));
  EXPECT_TRUE(Named(dir.str() + "/b", "").empty());
  // Download leaves this link alone, as just checked, so the test takes it away itself.
  fs::remove(cache + "/.zelvane-distant-lien");
}

TEST_F(OffsiteLeftovers, ADownloadThatDoesNotFitIsRefusedAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
  RemoteFile(kArchive, Noise(2 * 1024 * 1024));
  const std::string target = Folder("petit");
  const std::string report = dir.str() + "/report.txt";
  const int status = test::RunInChild([&] {
    std::ofstream out(report);
    // The child gets its own mount namespace and makes every mount private in it, so the small
    // tmpfs is not seen by the rest of the system and goes away with the child.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) {
      out << "no private tmpfs: " << std::strerror(errno);
      return 1;
    }
    Downloaded file;
    const Result r = Download("loc:" + remote, kArchive, target, file, Control{});
    out << r.text;
    // Anything left over is added to the report, so the exact comparison at the end fails and
    // names it.
    for (const std::string& name : Named(target, "")) out << "\nleft in the target: " << name;
    for (const std::string& name : Named(cache, ".zelvane-distant-")) out << "\nleft in the cache: " << name;
    return r.code == Result::Code::kFailed && file.Path().empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << test::ReadFile(report);
  // 2 MiB and a margin where 1 MiB is free.
  EXPECT_EQ(test::ReadFile(report), "L'archive " + std::string(kArchive) + " (2 Mo) ne tient pas dans " + target +
                                        " : il manque 2 Mo sur ce disque pour la télécharger.");
}

// rclone's stand-in: a shell script that writes its process id down once it runs.
class RcloneDriver : public ::testing::Test {
 protected:
  void Program(const std::string& body) {
    control.program = dir.Write("rclone", "#!/bin/sh\n" + body + "\n");
    // The script must be executable to be started as a program.
    fs::permissions(control.program, fs::perms::owner_all);
  }
  // The id is written under another name and then moved, so whoever waits for the file never reads
  // it half written.
  std::string Written() const {
    return "echo $$ >" + test::Quote(pid + ".tmp") + " && mv " + test::Quote(pid + ".tmp") + " " + test::Quote(pid);
  }
  pid_t Pid() const { return static_cast<pid_t>(std::stol(test::ReadFile(pid))); }

  test::TempDir dir;
  // Built from dir, which must therefore be declared before it.
  std::string pid = dir.str() + "/pid";
  Control control;
};

// Here the file holds the id of the background sleep, not of the script. The script ends at once,
// so a call that waited for the log to close would last 600 seconds.
TEST_F(RcloneDriver, WhatRcloneStartedEndsWithTheCall) {
  // A process left behind that holds the log open.
  Program("sleep 600 &\necho $! >" + test::Quote(pid));
  const RcloneRun run = RunRclone(control, {"version"});
  EXPECT_TRUE(run.Ok()) << run.error;
  EXPECT_TRUE(test::WaitUntilEnded(Pid(), std::chrono::seconds(10)));
}

TEST_F(RcloneDriver, RcloneDiesWithTheProgram) {
  Program(Written() + "\nexec sleep 600");
  // The forked copy plays the program. SIGKILL leaves it no chance to clean up, so the end of
  // rclone cannot depend on its code. Thanks to exec, the sleep keeps the id that the script
  // wrote.
  const pid_t program = ::fork();
  if (program == 0) {
    RunRclone(control, {"version"});
    ::_exit(0);
  }
  ASSERT_TRUE(test::WaitForFile(pid));
  const pid_t rclone = Pid();
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(test::WaitUntilEnded(rclone, std::chrono::seconds(10)));
}

TEST_F(RcloneDriver, ACancelEndsEvenWhatIgnoresTheStopSignal) {
  Program("trap '' TERM\n" + Written() + "\nwhile :; do sleep 1; done");
  // Cancels only once the id is written, which the script does after its trap, so the stop signal
  // cannot arrive while it would still work.
  control.cancelled = [this] { return fs::exists(pid); };
  const RcloneRun run = RunRclone(control, {"version"});
  EXPECT_TRUE(run.cancelled);
  EXPECT_FALSE(run.Ok());
  // No time is allowed: the process must have ended before RunRclone returned.
  EXPECT_TRUE(test::WaitUntilEnded(Pid(), std::chrono::seconds(0)));
}

TEST_F(RcloneDriver, OnlyACallWithoutProgressIsStopped) {
  ::setenv("ZELVANE_RCLONE_LIMITS", "1,2", 1);
  struct Case {
    const char* label;
    const char* body;
    bool remote;
    bool stalled;
  };
  // The last two scripts run for about 4 seconds, 8 rounds of 0.5, but show progress in each
  // round, on standard output or as rising byte counts on standard error. The silent local call
  // has no progress either, yet is left to finish.
  const Case cases[] = {
      {"silent", "sleep 5", true, true},
      {"on local files only", "sleep 3", false, false},
      {"writing", "for i in 1 2 3 4 5 6 7 8; do echo '[]'; sleep 0.5; done", true, false},
      {"counting in its statistics",
       "for i in 1 2 3 4 5 6 7 8; do echo '{\"level\":\"notice\",\"stats\":{\"bytes\":'$i'}}' >&2; sleep 0.5; done",
       true, false},
  };
  for (const Case& c : cases) {
    Program(c.body);
    const RcloneRun run = RunRclone(control, {"lsjson", "x:"}, {}, c.remote);
    EXPECT_EQ(run.stalled, c.stalled) << c.label;
    EXPECT_EQ(run.Ok(), !c.stalled) << c.label << ": " << run.exitCode << " " << run.error;
    EXPECT_EQ(run.NoAnswer(), c.stalled) << c.label;
  }
  ::unsetenv("ZELVANE_RCLONE_LIMITS");
}

}  // namespace
}  // namespace zelvane::offsite
