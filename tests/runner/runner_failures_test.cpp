// zelvane-run when a run fails: whatever the failure, every earlier archive is
// still there afterwards, readable under its own name; two runs of one set
// never both succeed; a full disk gives up the set-aside archives only when
// that lets the new archive be written.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "support/test_env.h"

extern char** environ;

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

std::string Runner() { return ZELVANE_RUNNER; }

// In a child: `folder` becomes a tmpfs with `options` that only this child's
// mount namespace sees. False, with the reason written to `out`, otherwise.
bool PrivateTmpfs(const std::string& folder, const char* options, std::ostream& out) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) {
    out << "no private tmpfs: " << std::strerror(errno);
    return false;
  }
  return true;
}

std::string SetFile(const std::string& dest, int kept, const std::string& crypt, const std::string& sources) {
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n0\r\n" + std::to_string(kept) + "\r\n" + crypt +
         "\r\n0\r\n" + sources;
}

// Bytes that do not compress, the same for the same seed.
std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// The archives of a folder with their bytes; hidden files apart from the
// set's lock are listed under "hidden" so that leftovers show.
std::map<std::string, std::string> Archives(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".zlvlock")) continue;
    files[name[0] == '.' ? "hidden " + name : name] = ReadFile(entry.path().string());
  }
  return files;
}

// "" when every archive passes unzip's test, else what failed.
std::string Unreadable(const std::string& folder) {
  std::string failed;
  for (const auto& [name, bytes] : Archives(folder)) {
    const auto test = RunCommand("unzip -tq " + Quote(folder + "/" + name));
    if (test.status != 0) failed += name + ": " + test.output;
  }
  return failed;
}

// Makes every archive of the folder look `seconds` older, so that the next
// run's archive is strictly the newest.
void Age(const std::string& folder, long seconds) {
  for (const auto& entry : fs::directory_iterator(folder))
    fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::seconds(seconds));
}

pid_t Start(const std::vector<std::string>& args, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsTemporary(const std::string& name) { return name.find(".zlvtmp-") != std::string::npos; }

// A set whose one source is src/data.bin, archived into dest.
struct Scene {
  Scene() {
    src = dir.str() + "/src";
    dest = dir.str() + "/dest";
    fs::create_directories(src);
    fs::create_directories(dest);
  }
  // Writes the set and `kept` earlier archives by as many runs, each of other
  // data; returns the archives as they then are.
  std::map<std::string, std::string> EarlierArchives(int kept, std::size_t size = 64 << 10) {
    set = dir.Write("Set.zlv", SetFile(dest, kept, "0", "X" + src + "/data.bin\r\n"));
    for (int run = 1; run <= kept; ++run) {
      dir.Write("src/data.bin", Noise(size, static_cast<unsigned>(run)));
      const auto result = RunCommand(Quote(Runner()) + " " + Quote(set));
      EXPECT_EQ(result.status, 0) << result.output;
      Age(dest, 100);
    }
    return Archives(dest);
  }

  TempDir dir;
  std::string src, dest, set;
};

// Each failing run, at one and three archives kept: afterwards the archives
// are exactly those of before, every one readable, nothing left aside.
TEST(RunnerFailureTest, AFailingRunLeavesEveryEarlierArchive) {
  struct Case {
    const char* what;
    int status;
    std::function<CommandResult(Scene&)> run;
    std::string said = {};     // a line of what the run says
    std::string notSaid = {};  // words it must not say
  };
  const auto runSet = [](Scene& t) { return RunCommand(Quote(Runner()) + " " + Quote(t.set)); };
  const Case cases[] = {
      {"missing source", 18,
       [&](Scene& t) {
         fs::remove(t.src + "/data.bin");
         return runSet(t);
       }},
      {"cancelled while writing", 9,
       [](Scene& t) {
         t.dir.Write("src/data.bin", Noise(96 << 20, 99));
         const pid_t pid = Start({Runner(), t.set}, t.dir.str() + "/run.log");
         if (WaitForName(t.dest, IsTemporary).empty()) return CommandResult{-2, "no temporary archive"};
         ::kill(pid, SIGINT);
         const int status = Wait(pid);
         return CommandResult{status, ReadFile(t.dir.str() + "/run.log")};
       }},
      {"stopped before or during the rotation", 9,
       [](Scene& t) {
         // The stop is pending when the runner starts, as if it came at once.
         return RunCommand("python3 -c 'import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, "
                           "[signal.SIGTERM]); os.kill(os.getpid(), signal.SIGTERM); os.execv(sys.argv[1], "
                           "sys.argv[1:])' " +
                           Quote(Runner()) + " " + Quote(t.set));
       }},
      {"killed during the rotation, then a run that fails", 18,
       [&](Scene& t) {
         // What a kill in the middle of the rotation leaves: the oldest set
         // aside, the newest between two names.
         std::vector<std::string> names;
         for (const auto& [name, bytes] : Archives(t.dest)) names.push_back(name);
         fs::rename(t.dest + "/" + names.front(), t.dest + "/." + names.front() + ".zlv-aside");
         if (names.size() > 1) fs::rename(t.dest + "/" + names.back(), t.dest + "/" + names.back().substr(0, names.back().size() - 1) + "_");
         fs::remove(t.src + "/data.bin");
         return runSet(t);
       }},
      {"file size limit", 14,
       [](Scene& t) {
         t.dir.Write("src/data.bin", Noise(1 << 20, 98));
         return RunCommand("bash -c 'ulimit -f 256; exec \"$0\" \"$1\"' " + Quote(Runner()) + " " + Quote(t.set));
       },
       "zip I/O error: File too large (un fichier ne peut pas devenir aussi grand sur le disque de destination "
       "(taille limitée par le disque ou par le système))\n",
       "plein"},
      {"set file cut short", 100,
       [&](Scene& t) {
         t.dir.Write("Set.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + t.dest + "\r\n0\r\n1\r\n");
         return runSet(t);
       }},
      {"encrypted with an empty password", 16,
       [&](Scene& t) {
         t.dir.Write("Set.zlv", SetFile(t.dest, 1, "1", "X" + t.src + "/data.bin\r\n"));
         return runSet(t);
       }},
  };
  for (const Case& c : cases) {
    for (const int kept : {1, 3}) {
      Scene t;
      const auto before = t.EarlierArchives(kept);
      ASSERT_EQ(before.size(), static_cast<std::size_t>(kept)) << c.what;
      const CommandResult run = c.run(t);
      EXPECT_EQ(run.status, c.status) << c.what << ", kept " << kept << "\n" << run.output;
      if (!c.said.empty()) EXPECT_NE(run.output.find(c.said), std::string::npos) << c.what << "\n" << run.output;
      if (!c.notSaid.empty())
        EXPECT_EQ(run.output.find(c.notSaid), std::string::npos) << c.what << "\n" << run.output;
      EXPECT_EQ(Archives(t.dest), before) << c.what << ", kept " << kept;
      EXPECT_EQ(Unreadable(t.dest), "") << c.what << ", kept " << kept;
    }
  }
}

// A long and a short run of one set (here from two set files of the same name
// in different folders): the second does not write and says why.
TEST(RunnerFailureTest, TwoRunsOfOneSetAtOnce) {
  Scene t;
  auto& [dir, src, dest, set] = t;
  const auto before = t.EarlierArchives(2);
  dir.Write("src/data.bin", Noise(96 << 20, 97));
  const pid_t longRun = Start({Runner(), set}, dir.str() + "/long.log");
  ASSERT_FALSE(WaitForName(dest, IsTemporary).empty());
  const std::string other = dir.Write("elsewhere/Set.zlv", SetFile(dest, 2, "0", "X" + src + "/data.bin\r\n"));
  const auto shortRun = RunCommand(Quote(Runner()) + " " + Quote(other));
  EXPECT_EQ(shortRun.status, 75) << shortRun.output;
  EXPECT_NE(shortRun.output.find("Une autre sauvegarde du set « Set » est en cours dans ce répertoire destination. "
                                 "Celle-ci n'a pas été lancée."),
            std::string::npos)
      << shortRun.output;
  EXPECT_EQ(Wait(longRun), 0) << ReadFile(dir.str() + "/long.log");
  const auto after = Archives(dest);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at("Set01.zip"), before.at("Set02.zip"));
  EXPECT_EQ(Unreadable(dest), "");
  // Archives hold copies of private files: their owner's only.
  struct stat st {};
  ASSERT_EQ(::stat((dest + "/Set02.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(RunnerFailureTest, OnlyTheSetsOwnArchivesAreRotatedAndNeverArchived) {
  Scene t;
  auto& [dir, src, dest, set] = t;
  // Names of other sets, whatever their case, and a set file without a name.
  for (const char* name : {"Photos01.zip", "ab.zip", "CV.zip"}) dir.Write(std::string("dest/") + name, name);
  dir.Write("src/photo.jpg", "jpeg");
  const std::string photos = dir.Write("photos.zlv", SetFile(dest, 1, "0", "X" + src + "/photo.jpg\r\n"));
  for (int run = 0; run < 2; ++run) ASSERT_EQ(RunCommand(Quote(Runner()) + " " + Quote(photos)).status, 0);
  const std::string unnamed = dir.Write(".zlv", SetFile(dest, 1, "0", "X" + src + "/photo.jpg\r\n"));
  EXPECT_EQ(RunCommand(Quote(Runner()) + " " + Quote(unnamed)).status, 100);
  auto archives = Archives(dest);
  EXPECT_EQ(archives.erase("photos01.zip"), 1u);
  EXPECT_EQ(archives, (std::map<std::string, std::string>{
                          {"Photos01.zip", "Photos01.zip"}, {"ab.zip", "ab.zip"}, {"CV.zip", "CV.zip"}}));

  // A destination inside an "A" source: the set's archives stay out of the new ones.
  const std::string inside = src + "/Sauvegardes";
  fs::create_directories(inside);
  const std::string home = dir.Write("Home.zlv", SetFile(inside, 3, "0", "A" + src + "/*.*\r\n"));
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(RunCommand(Quote(Runner()) + " " + Quote(home)).status, 0);
    Age(inside, 100);
  }
  const auto listing = RunCommand("zipinfo -1 " + Quote(inside + "/Home03.zip"));
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.output, src.substr(1) + "/\n" + src.substr(1) + "/photo.jpg\n");
}

// Every name in a folder, hidden ones and the lock included.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

CommandResult Zelvane(const std::string& args) { return RunCommand(Quote(Runner()) + " " + args + " </dev/null"); }

// While a run of a kept-1 set writes its new archive, the only earlier archive
// is set aside under a hidden name. It is listed and restored from as it is
// (the run, stopped meanwhile, still holds the set's lock), and the run then
// keeps its new archive.
TEST(RunnerFailureTest, AnArchiveSetAsideByARunUnderWayIsListedAndRestored) {
  Scene t;
  t.EarlierArchives(1);
  const std::string earlier = ReadFile(t.src + "/data.bin");
  t.dir.Write("src/data.bin", Noise(96 << 20, 96));
  const pid_t run = Start({Runner(), t.set}, t.dir.str() + "/run.log");
  ASSERT_FALSE(WaitForName(t.dest, IsTemporary).empty());  // the rotation is done
  ASSERT_EQ(::kill(run, SIGSTOP), 0);
  int stopped = 0;
  ASSERT_EQ(::waitpid(run, &stopped, WUNTRACED), run);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << "the run ended before it could be stopped: " << ReadFile(t.dir.str() + "/run.log");
  const auto during = Names(t.dest);
  ASSERT_EQ(during.count(".Set01.zip.zlv-aside"), 1u);

  const auto list = Zelvane("--list " + Quote(t.set));
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("  1  .Set01.zip.zlv-aside  "), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("1 fichier  (mise de côté par la sauvegarde en cours)\n"), std::string::npos) << list.output;
  const auto content = Zelvane("--list " + Quote(t.set) + " 1");
  EXPECT_EQ(content.status, 0) << content.output;
  EXPECT_NE(content.output.find(t.src.substr(1) + "/data.bin"), std::string::npos) << content.output;
  for (const std::string which : {"1", ".Set01.zip.zlv-aside"}) {
    const std::string to = t.dir.str() + "/restored-" + which;
    const auto restored = Zelvane("--restore " + Quote(t.set) + " " + which + " --to " + Quote(to));
    EXPECT_EQ(restored.status, 0) << which << "\n" << restored.output;
    EXPECT_TRUE(ReadFile(to + t.src + "/data.bin") == earlier) << which;
  }
  EXPECT_EQ(Names(t.dest), during);  // nothing renamed

  ASSERT_EQ(::kill(run, SIGCONT), 0);
  EXPECT_EQ(Wait(run), 0) << ReadFile(t.dir.str() + "/run.log");
  const auto after = Zelvane("--list " + Quote(t.set));
  EXPECT_NE(after.output.find("  1  Set01.zip  "), std::string::npos) << after.output;
  EXPECT_EQ(after.output.find("  2  "), std::string::npos) << after.output;
}

// A run killed in the middle of its rotation (kept 3) leaves the oldest set
// aside and one archive between two names: --list and --restore show them by
// age with the others and restore from them without renaming anything; the
// next run gives them their names back.
TEST(RunnerFailureTest, ArchivesLeftByARunKilledInTheRotationAreListedAndRestored) {
  Scene t;
  const auto before = t.EarlierArchives(3);
  // The rotation's renames, cut after the first final one: Set01 set aside,
  // Set03 and Set02 between two names, then Set03.zi_ given the name Set02.
  fs::rename(t.dest + "/Set01.zip", t.dest + "/.Set01.zip.zlv-aside");
  fs::rename(t.dest + "/Set03.zip", t.dest + "/Set03.zi_");
  fs::rename(t.dest + "/Set02.zip", t.dest + "/Set02.zi_");
  fs::rename(t.dest + "/Set03.zi_", t.dest + "/Set02.zip");
  const auto left = Names(t.dest);

  const auto list = Zelvane("--list " + Quote(t.set));
  EXPECT_EQ(list.status, 0) << list.output;
  const std::vector<std::string> lines = {"  1  Set02.zip  ", "  2  Set02.zi_  ", "  3  .Set01.zip.zlv-aside  "};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    at = list.output.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << list.output;
  }
  EXPECT_NE(list.output.find("1 fichier  (renommage interrompu)\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("1 fichier  (mise de côté par une sauvegarde interrompue)\n"), std::string::npos)
      << list.output;
  const auto content = Zelvane("--list " + Quote(t.set) + " .Set01.zip.zlv-aside");
  EXPECT_EQ(content.status, 0) << content.output;
  EXPECT_NE(content.output.find(t.src.substr(1) + "/data.bin"), std::string::npos) << content.output;

  const struct {
    std::string which;
    std::string archive;  // its name before the kill
  } restores[] = {{"3", "Set01.zip"}, {"Set02.zi_", "Set02.zip"}, {"1", "Set03.zip"}};  // each held its run's data
  for (const auto& r : restores) {
    const std::string to = t.dir.str() + "/restored-" + r.which;
    const auto restored = Zelvane("--restore " + Quote(t.set) + " " + r.which + " --to " + Quote(to));
    EXPECT_EQ(restored.status, 0) << r.which << "\n" << restored.output;
    const std::string expected = Noise(64 << 10, static_cast<unsigned>(r.archive[4] - '0'));
    EXPECT_TRUE(ReadFile(to + t.src + "/data.bin") == expected) << r.which;
  }
  EXPECT_EQ(Names(t.dest), left);  // nothing renamed

  t.dir.Write("src/data.bin", Noise(64 << 10, 4));
  const auto next = RunCommand(Quote(Runner()) + " " + Quote(t.set));
  EXPECT_EQ(next.status, 0) << next.output;
  const auto archives = Archives(t.dest);
  EXPECT_EQ(archives.size(), 3u);
  EXPECT_EQ(archives.at("Set01.zip"), before.at("Set02.zip"));
  EXPECT_EQ(archives.at("Set02.zip"), before.at("Set03.zip"));
}

// A set whose name begins with "." rotates its own archives, which begin with
// "." too, run after run, and removes its own stale temporaries only.
TEST(RunnerFailureTest, ASetWhoseNameBeginsWithADotRotatesItsOwnArchives) {
  Scene t;
  const std::string set = t.dir.Write(".perso.zlv", SetFile(t.dest, 2, "0", "X" + t.src + "/data.bin\r\n"));
  t.dir.Write("dest/..perso01.zip.zlvtmp-Ab12Cd", "left by a killed run");
  t.dir.Write("dest/.perso01.zip.zlvtmp-Ab12Cd", "the set \"perso\"'s");
  for (unsigned run = 1; run <= 3; ++run) {
    t.dir.Write("src/data.bin", Noise(4096, run));
    const auto result = RunCommand(Quote(Runner()) + " " + Quote(set));
    ASSERT_EQ(result.status, 0) << "run " << run << "\n" << result.output;
    Age(t.dest, 100);
  }
  EXPECT_EQ(Names(t.dest), (std::set<std::string>{".perso01.zip", ".perso02.zip", "..perso.zlvlock",
                                                   ".perso01.zip.zlvtmp-Ab12Cd"}));
  for (const auto& [archive, run] : {std::pair{".perso01.zip", 2u}, std::pair{".perso02.zip", 3u}}) {
    const auto data = RunCommand("unzip -p " + Quote(t.dest + "/" + archive) + " | cmp - " +
                                 Quote(t.dir.Write("run" + std::to_string(run), Noise(4096, run))));
    EXPECT_EQ(data.status, 0) << archive << ": " << data.output;
  }
  const auto list = Zelvane("--list " + Quote(set));
  EXPECT_NE(list.output.find("  1  .perso02.zip  "), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("  2  .perso01.zip  "), std::string::npos) << list.output;
}

// A set file whose name a FAT, exFAT or NTFS disk cannot hold ends the run
// with 100 and the reason, before the destination is touched: no lock, no
// rotation of the archives that name would own, no temporary.
TEST(RunnerFailureTest, ASetNameThatFatExfatOrNtfsCannotHoldTouchesNothing) {
  const std::string tail = " Renommez le fichier du set. Aucune sauvegarde n'a été modifiée.\n";
  const struct {
    std::string name;
    std::string said;
  } cases[] = {
      {"Jour?", "Le nom du set « Jour? » contient le caractère « ? », que les disques FAT, exFAT et NTFS ne peuvent "
                "pas contenir." + tail},
      {"Jour:1", "Le nom du set « Jour:1 » contient le caractère « : », que les disques FAT, exFAT et NTFS ne "
                 "peuvent pas contenir." + tail},
      {"Nul", "Le nom du set « Nul » est un nom de périphérique réservé, qu'aucun fichier ne peut porter sur les "
              "disques FAT, exFAT et NTFS." + tail},
      {"Jour ", "Le nom du set « Jour  » se termine par un espace, que les disques FAT, exFAT et NTFS ne peuvent "
                "pas garder à la fin d'un nom." + tail},
  };
  for (const auto& c : cases) {
    Scene t;
    t.dir.Write("src/data.bin", "données");
    for (const char* n : {"01", "02", "03"}) t.dir.Write("dest/" + c.name + n + ".zip", c.name + n);
    const std::string set = t.dir.Write(c.name + ".zlv", SetFile(t.dest, 2, "0", "X" + t.src + "/data.bin\r\n"));
    const auto before = Names(t.dest);
    const auto run = RunCommand(Quote(Runner()) + " " + Quote(set));
    EXPECT_EQ(run.status, 100) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
    EXPECT_EQ(Names(t.dest), before) << c.name;
    for (const char* n : {"01", "02", "03"}) EXPECT_EQ(ReadFile(t.dest + "/" + c.name + n + ".zip"), c.name + n);
  }
}

// A full destination (a small private tmpfs): with room once the set-aside
// archives are gone, they go and the new archive is kept; without, nothing
// is deleted and the run fails with 14.
TEST(RunnerFailureTest, AFullDiskGivesUpOldArchivesOnlyWhenThatSavesTheNewOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
  const struct {
    const char* what;
    int kept;
    std::size_t earlierSize;
    std::size_t newSize;
    int status;
  } cases[] = {
      {"one kept, room once the old one is gone", 1, 2500 << 10, 2500 << 10, 0},
      {"one kept, no room", 1, 2500 << 10, 5 << 20, 14},
      {"three kept, room once the oldest is gone", 3, 1100 << 10, 1100 << 10, 0},
      {"three kept, no room", 3, 1100 << 10, 5 << 20, 14},
  };
  for (const auto& c : cases) {
    Scene t;
    const std::string log = t.dir.str() + "/child.log";
    const int status = RunInChild([&] {
      std::ofstream out(log);
      if (!PrivateTmpfs(t.dest, "size=4m", out)) return 1;
      const auto before = t.EarlierArchives(c.kept, c.earlierSize);
      t.dir.Write("src/data.bin", Noise(c.newSize, 42));
      const auto run = RunCommand(Quote(Runner()) + " " + Quote(t.set));
      if (run.status != c.status) out << "status " << run.status << "\n" << run.output;
      auto expected = before;
      if (c.status == 0) {
        // Renumbered as the rotation intends: the oldest gone, the new one last.
        expected.clear();
        int number = 1;
        for (auto it = std::next(before.begin()); it != before.end(); ++it)
          expected["Set0" + std::to_string(number++) + ".zip"] = it->second;
        const std::string newest = "Set0" + std::to_string(c.kept) + ".zip";
        expected[newest] = ReadFile(t.dest + "/" + newest);
        const auto data = RunCommand("unzip -p " + Quote(t.dest + "/" + newest) + " | cmp - " + Quote(t.src + "/data.bin"));
        if (data.status != 0) out << "new archive: " << data.output << "\n";
      }
      if (Archives(t.dest) != expected) {
        out << "archives:";
        for (const auto& [name, bytes] : Archives(t.dest)) out << " " << name << " (" << bytes.size() << ")";
        out << "\n";
      }
      out << Unreadable(t.dest);
      out.flush();
      return fs::file_size(log) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.what << "\n" << ReadFile(log);
  }
}

// A full destination, a compressible file first and a random one after (the
// first entries promise far less than the rest takes): the newest earlier
// archive is deleted only when the new archive surely fits without it, older
// set-aside ones may go on an estimate, each deletion is named, and a run
// that fails with 14 says how much room is missing and leaves every archive
// it did not name under its own name. A private 8 MiB tmpfs; sizes in MiB.
TEST(RunnerFailureTest, AFullDiskTakesTheNewestEarlierArchiveOnlyForASureFit) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
  const struct {
    const char* what;
    int keptBefore;         // earlier runs, each keeping that many
    double earlierText, earlierNoise;
    int kept;               // the run under test
    double text, noise;
    int status;
    std::vector<std::string> deleted;  // earlier archives deleted to make room
    int missingFrom, missingTo;        // "Il manque environ N Mo", with a 14
  } cases[] = {
      {"kept 1, no room even without the earlier archive", 1, 2, 2.5, 1, 2, 9, 14, {}, 1, 3},
      {"kept 3, no room even without the oldest", 3, 1, 1.5, 3, 1, 6, 14, {}, 1, 3},
      {"kept 1, surely room once the earlier archive is gone", 1, 1, 4.5, 1, 1, 4, 0, {"Set01.zip"}, 0, 0},
      {"kept 3, surely room once the oldest is gone", 3, 1, 1.5, 3, 1, 4, 0, {"Set01.zip"}, 0, 0},
      {"count lowered to 1: older ones go on the estimate, never the newest", 3, 4, 1, 1, 4, 8.5, 14,
       {"Set01.zip", "Set02.zip"}, 1, 3},
  };
  const auto mib = [](double n) { return static_cast<std::size_t>(n * (1 << 20)); };
  const auto text = [](std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += "Rapport du jour : rien à signaler. ";
    bytes.resize(size);
    return bytes;
  };
  for (const auto& c : cases) {
    Scene t;
    const std::string log = t.dir.str() + "/child.log";
    const int status = RunInChild([&] {
      std::ofstream out(log);
      if (!PrivateTmpfs(t.dest, "size=8m", out)) return 1;
      const std::string sources = "X" + t.src + "/text.txt\r\nX" + t.src + "/noise.bin\r\n";
      t.set = t.dir.Write("Set.zlv", SetFile(t.dest, c.keptBefore, "0", sources));
      for (int run = 1; run <= c.keptBefore; ++run) {
        t.dir.Write("src/text.txt", text(mib(c.earlierText)));
        t.dir.Write("src/noise.bin", Noise(mib(c.earlierNoise), static_cast<unsigned>(run)));
        const auto earlier = RunCommand(Quote(Runner()) + " " + Quote(t.set));
        if (earlier.status != 0) out << "earlier run " << run << ": " << earlier.status << "\n" << earlier.output;
        Age(t.dest, 100);
      }
      const auto before = Archives(t.dest);
      t.set = t.dir.Write("Set.zlv", SetFile(t.dest, c.kept, "0", sources));
      t.dir.Write("src/text.txt", text(mib(c.text)));
      t.dir.Write("src/noise.bin", Noise(mib(c.noise), 42));
      const auto run = RunCommand(Quote(Runner()) + " " + Quote(t.set));
      if (run.status != c.status) out << "status " << run.status << "\n";
      std::string said = run.output;
      for (const std::string& name : c.deleted) {
        const std::string line = "Sauvegarde antérieure supprimée pour faire de la place : " + t.dest + "/." + name +
                                 ".zlv-aside\n";
        const auto at = said.find(line);
        if (at == std::string::npos) out << "not named as deleted: " << name << "\n";
        else said.erase(at, line.size());
      }
      if (said.find("supprimée pour faire de la place") != std::string::npos) out << "another deletion named\n";
      auto expected = before;
      for (const std::string& name : c.deleted) expected.erase(name);
      if (c.status == 0) {
        // Renumbered as the rotation intends: the oldest gone, the new one last.
        expected.clear();
        int number = 1;
        for (auto it = std::next(before.begin()); it != before.end(); ++it)
          expected["Set0" + std::to_string(number++) + ".zip"] = it->second;
        const std::string newest = "Set0" + std::to_string(number) + ".zip";
        expected[newest] = ReadFile(t.dest + "/" + newest);
        const auto data = RunCommand("unzip -p " + Quote(t.dest + "/" + newest) + " " + Quote(t.src.substr(1) + "/noise.bin") +
                                     " | cmp - " + Quote(t.src + "/noise.bin"));
        if (data.status != 0) out << "new archive: " << data.output << "\n";
      } else {
        const std::string missing = "Il manque environ ";
        const auto at = said.find(missing);
        const int mo = at == std::string::npos ? -1 : std::atoi(said.c_str() + at + missing.size());
        const std::string rest = c.deleted.empty() ? " Mo dans le répertoire destination ; les sauvegardes antérieures ont été conservées."
                                                   : " Mo dans le répertoire destination ; les autres sauvegardes antérieures ont été conservées.";
        if (mo < c.missingFrom || mo > c.missingTo || said.find(std::to_string(mo) + rest) == std::string::npos)
          out << "no fitting word of the room missing\n";
      }
      if (Archives(t.dest) != expected) {
        out << "archives:";
        for (const auto& [name, bytes] : Archives(t.dest)) out << " " << name << " (" << bytes.size() << ")";
        out << "\n";
      }
      out << Unreadable(t.dest);
      out.flush();
      if (fs::file_size(log) == 0) return 0;
      out << "output of the run:\n" << run.output;
      return 1;
    });
    EXPECT_EQ(status, 0) << c.what << "\n" << ReadFile(log);
  }
}

}  // namespace
}  // namespace zelvane::test

namespace zelvane::test {
namespace {

// A destination on FAT (a fusefat mount of a FAT32 image, in a private mount
// namespace): a source file of 4 GiB or more is named and left out before
// anything is written, the others are backed up and the run ends with 18;
// stored entries that would make an archive over 4 GiB are refused before
// the archive is begun. The large files are sparse and never read.
TEST(RunnerFailureTest, OnFatAFileOf4GiBIsLeftOutAndNamedBeforeAnythingIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FAT image needs root (CI runs as root)";
  const std::string fat = "le disque de destination (FAT32) ne peut pas contenir un fichier de plus de 4 Go";
  const struct {
    const char* what;
    const char* level;  // the set's compression line: 0 "Maximale", 3 "Aucune"
    std::vector<std::pair<std::string, std::uint64_t>> sparse;  // name, size
    int status;
    std::vector<std::string> said;
    std::vector<std::string> entries;  // of Jour01.zip; none when no archive is written
  } cases[] = {
      {"a file of 4 GiB beside a small one",
       "0",
       {{"disque.img", std::uint64_t{4} << 30}},
       18,
       {"zip warning: not backed up: SRC/disque.img (" + fat + ")\n"},
       {"SRC/", "SRC/lettre.txt"}},
      {"stored, more than 4 GiB in files each smaller",
       "3",
       {{"a.img", std::uint64_t{5} << 29}, {"b.img", std::uint64_t{5} << 29}},
       15,
       {"l'archive ferait au moins 5,0 Go, or " + fat + " ; rien n'a été écrit)\n"},
       {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string src = dir.str() + "/src", dest = dir.str() + "/cle", image = dir.str() + "/cle.img";
    fs::create_directories(dest);
    dir.Write("src/lettre.txt", "Chère Anne,");
    for (const auto& [name, size] : c.sparse) fs::resize_file(dir.Write("src/" + name, ""), size);
    const auto made = RunCommand("truncate -s 32M " + Quote(image) + " && mkfs.vfat -F 32 " + Quote(image));
    ASSERT_EQ(made.status, 0) << "mkfs.vfat (dosfstools) is needed: " << made.output;
    const std::string set = dir.Write("Jour.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n" + c.level +
                                                      "\r\n2\r\n0\r\n0\r\nA" + src + "/*.*\r\n");
    // fusefat, under load, now and then gives back other bytes than were
    // written: the read-back then refuses the archive (8), as it must. That is
    // the driver's fault, not what this test is about: such a run is made again.
    const auto mountAndRun = [&] {
      return RunCommand(
        "unshare -m sh -c " +
        Quote("fusefat -s -o rw+ " + Quote(image) + " " + Quote(dest) + " && { " + Quote(Runner()) + " -v " + Quote(set) +
              " </dev/null; echo \"rc=$?\"; echo '--- entries'; unzip -Z1 " + Quote(dest + "/Jour01.zip") +
              " 2>/dev/null; echo '--- names'; ls -A " + Quote(dest) + "; echo '--- end'; umount " + Quote(dest) +
              "; }"));
    };
    auto run = mountAndRun();
    for (int again = 0; again < 3 && run.output.find("rc=8\n") != std::string::npos &&
                        run.output.find("read-back check failed") != std::string::npos;
         ++again)
      run = mountAndRun();
    std::string output = run.output;
    for (std::size_t at; (at = output.find(src)) != std::string::npos;) output.replace(at, src.size(), "SRC");
    for (std::size_t at; (at = output.find(src.substr(1))) != std::string::npos;)
      output.replace(at, src.size() - 1, "SRC");
    ASSERT_NE(output.find("--- end"), std::string::npos) << c.what << ": fusefat is needed\n" << output;
    EXPECT_NE(output.find("rc=" + std::to_string(c.status) + "\n"), std::string::npos) << c.what << "\n" << output;
    for (const std::string& line : c.said) EXPECT_NE(output.find(line), std::string::npos) << c.what << "\n" << output;
    const auto section = [&output](const std::string& from, const std::string& to) {
      const std::size_t start = output.find(from) + from.size(), end = output.find(to);
      return output.substr(start, end - start);
    };
    std::string entries;
    for (const std::string& entry : c.entries) entries += entry + "\n";
    EXPECT_EQ(section("--- entries\n", "--- names\n"), entries) << c.what << "\n" << output;
    const std::string names = section("--- names\n", "--- end");
    EXPECT_EQ(names.find("zlvtmp"), std::string::npos) << c.what << "\n" << output;
    EXPECT_EQ(names.find(".zip\n") != std::string::npos, !c.entries.empty()) << c.what << "\n" << output;
  }
}

}  // namespace
}  // namespace zelvane::test
