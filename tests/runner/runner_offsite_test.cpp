// zelvane-run with an off-site copy, against `rclone serve webdav` and
// `rclone serve sftp` started on 127.0.0.1: the remote set from the terminal,
// uploads and the remote's count over runs, catch-up after a failed copy,
// faults during the upload (a kill included), a storage that never answers,
// and restores from the remote with and without the set file, onto the
// target's disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/cipher.h"
#include "support/rclone_servers.h"
#include "support/test_env.h"

// posix_spawn takes the environment as an argument; passing this one hands the background run the
// variables that SlowLink and TestLimits set in the test process.
extern char** environ;

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

std::string Runner() { return ZELVANE_RUNNER; }
// Standard input is /dev/null, so a run that asks a question meets end of file instead of hanging
// the test. `args` goes to the shell as it is: callers must Quote() each path or name that may
// hold spaces.
CommandResult ZelvaneRun(const std::string& args) { return RunCommand(Quote(Runner()) + " " + args + " </dev/null"); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds the text of a set file: seven CRLF lines, then `sources`, which must bring its own line
// ends. `crypt` is "0" for a set without a password, or "1" followed by the enciphered password.
std::string SetFile(const std::string& dest, int kept, const std::string& crypt, const std::string& sources) {
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n3\r\n" + std::to_string(kept) + "\r\n" + crypt +
         "\r\n0\r\n" + sources;
}

// Random bytes hardly compress, so an archive of them stays about as large as its source; the
// tests on slow links and small disks count on that. The fixed seed gives the same bytes at each
// run.
std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Our archive names in `folder`, and every name.
std::set<std::string> Ours(const std::string& folder, bool all = false) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // With `all`, hidden names count too, so comparing the result with an exact set also proves
    // that no temporary was left behind.
    if (all || (name.ends_with(".zip") && name.front() != '.')) names.insert(name);
  }
  return names;
}

// Goes by the extension alone, so a hidden "….zip" counts as well and would make the exact
// comparisons in the tests fail.
std::set<std::string> LocalArchives(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".zip") names.insert(e.path().filename().string());
  return names;
}

// The identity of the set file `set` on its remote, as `--remote SET` shows it.
std::string IdentityOf(const std::string& set) {
  const auto r = ZelvaneRun("--remote " + Quote(set));
  const std::string before = "sur ce poste : ";
  const auto at = r.output.find(before);
  // Without the expected text the test is marked as failed, but the caller goes on with an empty
  // identity: an ASSERT cannot be used in a function that returns a value.
  if (at == std::string::npos) {
    ADD_FAILURE() << r.output;
    return {};
  }
  const std::string shown = r.output.substr(at + before.size());  // "SET_IDENTITY_….zip."
  // The identity lies between the first '_' and the "_…" that stands for the time:
  // "Quotidien_ab12_….zip." has its first '_' at 9 and "_…" at 14, so 4 characters from 10 on,
  // "ab12". A set name with a '_' of its own would shift the start.
  const auto start = shown.find('_') + 1;
  return shown.substr(start, shown.find("_…") - start);
}

// The remote name of a local archive of the set file `set`: the set name,
// the set file's identity and the archive's time in UTC.
std::string RemoteNameOf(const std::string& set, const std::string& setName, const std::string& archive) {
  // Both the set file and the local archive must still exist here: the identity is asked from the
  // runner and the time is the archive's modification time. A test that deletes either one has to
  // take the name first.
  struct stat st {};
  EXPECT_EQ(::stat(archive.c_str(), &st), 0) << archive;
  std::tm t{};
  ::gmtime_r(&st.st_mtime, &t);
  char stamp[40];
  // Gives for instance "_2024-03-05_140709.zip", 22 characters and the final null, well within the
  // 40 of `stamp`.
  std::strftime(stamp, sizeof stamp, "_%Y-%m-%d_%H%M%S.zip", &t);
  return setName + "_" + IdentityOf(set) + stamp;
}

// Remote names are to the second: the next run's archive must be of a later one.
void PassTheSecondOf(const std::string& archive) {
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  // st_mtime is in whole seconds: an archive written at 12:00:05.8 has :05, and the wait ends at
  // 12:00:06.0. If that moment has passed already, there is no wait.
  std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(st.st_mtime + 1));
}

// zelvane-run started in the background, its output in a file.
class Background {
 public:
  Background(const std::string& args, const std::string& log) {
    // `exec` replaces the shell by the runner, so pid_ is the runner's own: signals reach it
    // directly, and the rclone processes it starts have pid_ as their parent, which ChildrenNamed
    // relies on.
    cmd_ = {"/bin/sh", "-c", "exec " + Quote(Runner()) + " " + args + " </dev/null >" + Quote(log) + " 2>&1"};
    std::vector<char*> argv;
    for (auto& a : cmd_) argv.push_back(a.data());
    // The argument list must end with a null pointer. The others point into cmd_, which therefore
    // has to be filled completely before they are taken.
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  // A test that stops early on a failed ASSERT would leave its run behind, writing into a folder
  // about to be removed. SIGKILL cannot be ignored, so the wait that follows comes to an end.
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  // The exit status, once the run has ended within `limit`.
  std::optional<int> WaitFor(std::chrono::milliseconds limit) {
    // On a timeout pid_ is kept, so the destructor still ends and reaps the run.
    if (!WaitUntilEnded(pid_, limit)) return std::nullopt;
    return Wait();
  }
  // Waits without a limit, and reaps the process.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process; -1 keeps the destructor from
    // killing that one.
    pid_ = -1;
    // Death by a signal is given the way a shell does it: SIGKILL, which is 9, becomes 137. It
    // cannot be mistaken for the statuses 0 and 76 that the tests expect from a run that ends by
    // itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::vector<std::string> cmd_;
  pid_t pid_ = -1;
};

// Limits the bandwidth of the rclone processes started while it lives: rclone reads its options
// from RCLONE_ variables too, this one being --bwlimit. The variable is set in the test process
// and inherited, so a process already running is not slowed.
class SlowLink {
 public:
  explicit SlowLink(const char* rate) { ::setenv("RCLONE_BWLIMIT", rate, 1); }
  ~SlowLink() { ::unsetenv("RCLONE_BWLIMIT"); }
};

// The limits ("CONNECT,IDLE" in seconds) of the runs started meanwhile.
class TestLimits {
 public:
  // As with SlowLink, the value is inherited at the start of a run, so this object has to exist
  // before the run is started.
  explicit TestLimits(const char* limits) { ::setenv("ZELVANE_RCLONE_LIMITS", limits, 1); }
  ~TestLimits() { ::unsetenv("ZELVANE_RCLONE_LIMITS"); }
};

// The processes named `name` whose parent is `parent`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string stat = ReadFile(e.path().string() + "/stat");  // "pid (comm) state ppid …"
    const auto open = stat.find('('), close = stat.rfind(')');
    // Skips the entries of /proc that are not processes, and a process that ended in the meantime,
    // as neither gives a line with a name in parentheses.
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    // The name may itself contain ')', hence the search for the last one. In "1234 (rclone) S 567
    // …" the parent starts 4 characters after it: a space, the state, a space, then 567, where
    // atoi stops at the next space. The kernel cuts names to 15 characters, so a longer `name`
    // would never match.
    if (stat.substr(open + 1, close - open - 1) == name && std::atoi(stat.c_str() + close + 4) == parent)
      found.push_back(std::atoi(stat.c_str()));
  }
  return found;
}

// Downloads that a restore left in the cache folder.
std::set<std::string> CachedDownloads() {
  std::set<std::string> names;
  std::error_code error;
  // With `error` given, a cache folder that does not exist yields an empty set instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(std::string(std::getenv("XDG_CACHE_HOME")) + "/zelvane", error))
    if (e.path().filename().string().starts_with(".zelvane-distant-")) names.insert(e.path().filename().string());
  return names;
}

// Gives each test a temporary folder with a source, a local destination and a folder served by
// rclone, plus a set file that joins the first two. The off-site copy is not set here: each test
// chooses its location and count with --remote. The checks look at `remote` directly on the disk,
// without going through the server.
class RunnerOffsite : public ::testing::TestWithParam<RcloneServer::Kind> {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/Sauvegardes";
    remote = dir.str() + "/distant";
    fs::create_directories(dest);
    fs::create_directories(remote);
    dir.Write("src/lettre.txt", "Chère Anne,");
    dir.Write("src/Photos/été.jpg", "jpeg bytes");
    set = dir.Write("Quotidien.zlv", SetFile(dest, 3, "0", "A" + src + "/*.*\r\n"));
    StartServer();
  }
  // Also called in the middle of a test, after server->Stop(), to bring the storage back over the
  // same folder with its contents.
  void StartServer() {
    server = std::make_unique<RcloneServer>(GetParam(), remote);
    ASSERT_TRUE(server->Start()) << server->log();
    // Written anew at each start, since the sections come from the new server object. "srv" and
    // "faux" lead to the same server, but "faux" carries another password, so the login is what
    // fails there.
    WriteRcloneConfig(server->Section("srv") + server->Section("faux", "pas-le-bon"));
  }
  // Uses `set` as it is at the time of the call: tests that need another set file assign it first.
  CommandResult Run() { return ZelvaneRun(Quote(set)); }

  // Declared before `server`, hence destroyed after it: the server is gone before the folder it
  // serves is removed.
  TempDir dir;
  std::string src, dest, remote, set;
  std::unique_ptr<RcloneServer> server;
};

TEST(RunnerRemoteSetting, SetShownAndTakenAwayFromTheTerminal) {
  TempDir dir;
  const std::string set = dir.Write("Quotidien.zlv", SetFile(dir.str(), 4, "0", "X/etc/hostname\r\n"));
  // One name contains a space, to check that it is accepted and shown whole.
  WriteRcloneConfig("[mon nas]\ntype = local\n\n[nas]\ntype = local\n");
  auto r = ZelvaneRun("--remote " + Quote(set));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "n'a pas de copie hors site")) << r.output;

  r = ZelvaneRun("--remote " + Quote(set) + " 'mon nas:Sauvegardes/PC'");
  ASSERT_EQ(r.status, 0) << r.output;
  // Without --remote-keep the count comes from the set file, written above with 4.
  EXPECT_TRUE(Has(r.output, "mon nas:Sauvegardes/PC, 4 archives conservées (autant que le set)")) << r.output;
  // A second location replaces the first one, and brings its own count. The refusals below must
  // leave exactly this setting in place.
  r = ZelvaneRun("--remote " + Quote(set) + " nas:Autre --remote-keep 12");
  EXPECT_TRUE(Has(r.output, "nas:Autre, 12 archives conservées.")) << r.output;

  // Arguments that are wrong in themselves give 64, a set file that cannot be opened gives 100.
  // The counts tried, 0 and 100, lie just outside the accepted 1 to 99.
  struct Case {
    const char* label;
    std::string args;
    int status;
  };
  const Case refused[] = {
      {"not a remote", Quote(set) + " /media/disque", 64},
      {"a count above 99", Quote(set) + " nas:x --remote-keep 100", 64},
      {"a count of nothing", Quote(set) + " nas:x --remote-keep 0", 64},
      {"--none with a remote", Quote(set) + " nas:x --none", 64},
      {"a set that does not exist", Quote(dir.str() + "/Absent.zlv") + " nas:x", 100},
  };
  for (const auto& c : refused) {
    r = ZelvaneRun("--remote " + c.args);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.output;
  }
  // Nothing refused changed what was there.
  r = ZelvaneRun("--remote " + Quote(set));
  EXPECT_TRUE(Has(r.output, "nas:Autre, 12 archives conservées.")) << r.output;

  r = ZelvaneRun("--remote " + Quote(set) + " --none");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "n'a pas de copie hors site")) << r.output;
}

// A remote that rclone's configuration lacks is refused, saying how to add
// it; nothing is saved. An on-the-spot backend is taken as it is.
TEST(RunnerRemoteSetting, ARemoteMissingFromRclonesConfigurationIsRefused) {
  TempDir dir;
  const std::string set = dir.Write("Quotidien.zlv", SetFile(dir.str(), 4, "0", "X/etc/hostname\r\n"));
  // Two remotes, so that the list of known ones in the refusal can be checked.
  WriteRcloneConfig("[nas]\ntype = local\n\n[usb]\ntype = local\n");
  // A valid setting comes first: the one shown further down must still be this one, which proves
  // that no refusal has overwritten it.
  auto r = ZelvaneRun("--remote " + Quote(set) + " nas:Sauvegardes");
  ASSERT_EQ(r.status, 0) << r.output;

  const struct {
    const char* location;
    const char* said;
  } refused[] = {
      {"absent:Sauvegardes",
       "Le stockage « absent » n'existe pas dans la configuration de rclone : ajoutez-le avec « rclone config », "
       "ou choisissez-en un autre.\nStockages connus : nas: usb:"},
      // Names differ by case.
      {"NAS:Sauvegardes", "Le stockage « NAS » n'existe pas dans la configuration de rclone"},
  };
  for (const auto& c : refused) {
    r = ZelvaneRun("--remote " + Quote(set) + " " + Quote(c.location));
    EXPECT_EQ(r.status, 64) << c.location << ": " << r.output;
    EXPECT_TRUE(Has(r.output, c.said)) << c.location << ": " << r.output;
    // The status is that of a usage error, but the help text must not bury the advice on what to
    // do.
    EXPECT_FALSE(Has(r.output, "Usage")) << r.output;
  }
  // With no remote at all there is nothing to list, and the message is a different one.
  WriteRcloneConfig("");
  r = ZelvaneRun("--remote " + Quote(set) + " nas:Autre");
  EXPECT_EQ(r.status, 64) << r.output;
  EXPECT_TRUE(Has(r.output, "La configuration de rclone ne décrit encore aucun stockage.")) << r.output;

  // Showing the setting does not check it: it appears although the configuration is now empty.
  r = ZelvaneRun("--remote " + Quote(set));
  EXPECT_TRUE(Has(r.output, "Copie hors site du set « Quotidien.zlv » : nas:Sauvegardes,")) << r.output;

  // The configuration is still empty, so this location cannot have been accepted because of it.
  // The shell joins the prefix and the quoted path into one argument.
  r = ZelvaneRun("--remote " + Quote(set) + " :local:" + Quote(dir.str() + "/copies"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, ":local:" + dir.str() + "/copies, 4 archives")) << r.output;
}

// An encrypted configuration is read with the password the keyring holds,
// and no question: without it the remote cannot be checked, and is not saved.
TEST(RunnerRemoteSetting, AnEncryptedConfigurationIsReadThroughTheKeyring) {
  TempDir dir;
  const std::string set = dir.Write("Quotidien.zlv", SetFile(dir.str(), 4, "0", "X/etc/hostname\r\n"));
  const test::StandInKeyring keyring;
  const test::ScopedEncryptedConfig encrypted;

  // The keyring holds nothing yet, so the configuration stays closed and the remote cannot be
  // looked up.
  auto r = ZelvaneRun("--remote " + Quote(set) + " loc:copies");
  EXPECT_EQ(r.status, 64) << r.output;
  EXPECT_TRUE(Has(r.output, "Le stockage « loc:copies » n'a pas pu être vérifié : La configuration de rclone est "
                            "chiffrée, et son mot de passe manque ou n'est pas le bon"))
      << r.output;
  EXPECT_TRUE(Has(ZelvaneRun("--remote " + Quote(set)).output, "n'a pas de copie hors site"));

  // The same command as before: the password in the keyring is the only thing that changes between
  // the refusal and the success.
  keyring.Hold("motdepasse");
  r = ZelvaneRun("--remote " + Quote(set) + " loc:copies");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "Copie hors site du set « Quotidien.zlv » : loc:copies,")) << r.output;
  // Proves that the password was asked from the keyring and not found in some other way.
  EXPECT_TRUE(Has(keyring.Calls(), "lookup zelvane rclone-config\n")) << keyring.Calls();
}

TEST_P(RunnerOffsite, EachRunUploadsItsArchiveAndTheRemoteKeepsItsCount) {
  // A file of the user's beside the folder of the copies; it must be untouched at the end.
  dir.Write("distant/notes.txt", "à moi");
  // The count on the remote, 2, is lower than the local one, 3. After three runs the two must
  // differ: three archives here, the last two there.
  ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " srv:Zelvane --remote-keep 2").status, 0);
  for (int run = 1; run <= 3; ++run) {
    const auto r = Run();
    ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.output;
    EXPECT_TRUE(Has(r.output, "Copie hors site vers « srv:Zelvane »")) << r.output;
    EXPECT_TRUE(Has(r.output, "Opération terminée et copiée hors site.")) << r.output;
    // Archives are numbered locally but named by the second on the remote: two runs within one
    // second would claim the same remote name. Nothing follows the third run, so it needs no wait.
    if (run < 3) PassTheSecondOf(dest + "/Quotidien0" + std::to_string(run) + ".zip");
  }
  EXPECT_EQ(LocalArchives(dest), (std::set<std::string>{"Quotidien01.zip", "Quotidien02.zip", "Quotidien03.zip"}));
  // Every name in the folder is compared, so this also shows that the uploads left no temporary.
  EXPECT_EQ(Ours(remote + "/Zelvane", true), (std::set<std::string>{RemoteNameOf(set, "Quotidien", dest + "/Quotidien02.zip"),
                                                                     RemoteNameOf(set, "Quotidien", dest + "/Quotidien03.zip")}));
  EXPECT_EQ(ReadFile(remote + "/Zelvane/" + RemoteNameOf(set, "Quotidien", dest + "/Quotidien03.zip")),
            ReadFile(dest + "/Quotidien03.zip"));
  EXPECT_EQ(ReadFile(remote + "/notes.txt"), "à moi");
}

TEST_P(RunnerOffsite, AFailedCopyKeepsTheArchiveAndTheNextRunCatchesUp) {
  // "srv:" without a path is the root of what the server serves, that is `remote` itself.
  ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " srv:").status, 0);
  // The configuration still describes the stopped server, so the run finds the remote by name and
  // fails on the connection.
  server->Stop();
  const auto failed = Run();
  // 76 tells a backup that was made but not copied from one that failed: the local archive is
  // there, as the next checks show.
  EXPECT_EQ(failed.status, 76) << failed.output;
  EXPECT_TRUE(Has(failed.output, "Sauvegarde terminée, mais la copie hors site a échoué.")) << failed.output;
  EXPECT_TRUE(Has(failed.output, "Précisions : ")) << failed.output;
  EXPECT_EQ(LocalArchives(dest), std::set<std::string>{"Quotidien01.zip"});
  EXPECT_TRUE(Ours(remote, true).empty());
  // Nobody may be watching: the messages are kept for the notification.
  bool logged = false;
  // The name of the log does not matter here: one file of the state folder with the message is
  // enough.
  for (const auto& e : fs::directory_iterator(std::string(std::getenv("XDG_STATE_HOME")) + "/zelvane"))
    logged = logged || Has(ReadFile(e.path().string()), "la copie hors site a échoué");
  EXPECT_TRUE(logged);

  PassTheSecondOf(dest + "/Quotidien01.zip");
  StartServer();
  const auto caught = Run();
  ASSERT_EQ(caught.status, 0) << caught.output;
  // Quotidien01, missed by the failed run, and the Quotidien02 of this one. Each keeps the time of
  // its own archive in its remote name, not that of the upload.
  EXPECT_TRUE(Has(caught.output, "2 archive(s) envoyée(s)")) << caught.output;
  EXPECT_EQ(Ours(remote, true), (std::set<std::string>{RemoteNameOf(set, "Quotidien", dest + "/Quotidien01.zip"),
                                                        RemoteNameOf(set, "Quotidien", dest + "/Quotidien02.zip")}));
}

TEST_P(RunnerOffsite, WrongPasswordFailsTheCopyOnly) {
  // Accepted, because only the presence of the remote in the configuration counts here. The wrong
  // password shows at the first copy.
  ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " faux:").status, 0);
  const auto r = Run();
  EXPECT_EQ(r.status, 76) << r.output;
  EXPECT_TRUE(Has(r.output, "« faux: »")) << r.output;
  EXPECT_EQ(LocalArchives(dest), std::set<std::string>{"Quotidien01.zip"});
  EXPECT_TRUE(Ours(remote, true).empty());
}

// A source big enough, and a link slow enough, to act during the upload.
class RunnerOffsiteUpload : public RunnerOffsite {
 protected:
  void SetUp() override {
    // Has to come first: it fills the paths, writes the set file and starts the server that the
    // lines below use.
    RunnerOffsite::SetUp();
    // 6 MiB that do not compress, at 2 MiB per second, take about three seconds: time enough to
    // notice the upload and act before its end.
    dir.Write("src/film.bin", Noise(6 * 1024 * 1024, 3));
    ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " srv:").status, 0);
  }
  // Starts the run and waits until its upload has begun on the server.
  std::unique_ptr<Background> StartUpload() {
    auto run = std::make_unique<Background>(Quote(set), log);
    // An upload goes to a name with ".zlvpart-" first; its appearance in the served folder is the
    // sign that data is under way.
    const std::string temporary =
        WaitForName(remote, [](const std::string& name) { return name.find(".zlvpart-") != std::string::npos; });
    EXPECT_FALSE(temporary.empty()) << ReadFile(log);
    return run;
  }
  // `dir` belongs to the base class and exists already when this is initialised, unlike the paths
  // that SetUp fills.
  std::string log = dir.str() + "/run.log";
  // As a member it is in force before SetUp runs and until the test is over.
  SlowLink slow{"2M"};
};

TEST_P(RunnerOffsiteUpload, ServerStoppedDuringTheUploadLeavesNoFinalName) {
  auto run = StartUpload();
  server->Stop();
  EXPECT_EQ(run->Wait(), 76) << ReadFile(log);
  EXPECT_TRUE(Has(ReadFile(log), "Sauvegarde terminée, mais la copie hors site a échoué.")) << ReadFile(log);
  // With its server gone, the run may be unable to delete the temporary. A hidden name may stay,
  // but never one that would pass for a complete archive.
  for (const auto& name : Ours(remote, true)) EXPECT_TRUE(name.front() == '.') << name;
  EXPECT_EQ(LocalArchives(dest), std::set<std::string>{"Quotidien01.zip"});
  // The archive is whole as well as present: unzip reads it through and checks its sums.
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(dest + "/Quotidien01.zip")).status, 0);
}

TEST_P(RunnerOffsiteUpload, CancelDuringTheUploadRemovesTheTemporaryAndKeepsTheArchive) {
  auto run = StartUpload();
  // Unlike the test above, the server is still up, so the run can and must remove its temporary
  // itself.
  run->Signal(SIGTERM);
  EXPECT_EQ(run->Wait(), 76) << ReadFile(log);
  EXPECT_TRUE(Has(ReadFile(log), "La copie hors site a été annulée.")) << ReadFile(log);
  EXPECT_TRUE(Has(ReadFile(log), "Sauvegarde terminée, mais la copie hors site a été annulée.")) << ReadFile(log);
  // A cancel has the same status as a failed copy; the wording alone tells them apart.
  EXPECT_FALSE(Has(ReadFile(log), "a échoué")) << ReadFile(log);
  EXPECT_TRUE(Ours(remote, true).empty());
  EXPECT_EQ(LocalArchives(dest), std::set<std::string>{"Quotidien01.zip"});
}

TEST_P(RunnerOffsiteUpload, AKilledRunTakesRcloneAlongAndALaterRunRemovesItsTemporary) {
  auto run = StartUpload();
  // Taken before the kill: once the run is dead, its children get another parent and could not be
  // found this way.
  const std::vector<pid_t> rclones = ChildrenNamed(run->pid(), "rclone");
  ASSERT_FALSE(rclones.empty());
  // SIGKILL cannot be caught, so the run has no chance to stop rclone itself. rclone must end all
  // the same, or it would go on uploading with nobody in charge.
  run->Signal(SIGKILL);
  EXPECT_EQ(run->Wait(), 128 + SIGKILL);
  for (pid_t rclone : rclones) EXPECT_TRUE(WaitUntilEnded(rclone, std::chrono::seconds(10))) << rclone;
  // What the upload left once the server has written all it got: a
  // temporary of the set, left long ago as a later run sees it; another one,
  // fresh, may be under way from another computer.
  server->Stop();
  std::string left;
  for (const auto& name : Ours(remote, true))
    if (name.find(".zlvpart-") != std::string::npos) left = name;
  ASSERT_FALSE(left.empty());
  // Age decides what a later run may remove. Set back by 48 hours, this temporary counts as
  // abandoned, while the one written below is new and has to stay.
  fs::last_write_time(remote + "/" + left, fs::file_time_type::clock::now() - std::chrono::hours(48));
  const std::string fresh = "." + RemoteNameOf(set, "Quotidien", dest + "/Quotidien01.zip") + ".zlvpart-Autre1";
  dir.Write("distant/" + fresh, "en cours");
  StartServer();

  PassTheSecondOf(dest + "/Quotidien01.zip");
  const auto next = Run();
  ASSERT_EQ(next.status, 0) << next.output;
  // The abandoned temporary is gone and the fresh one is kept. Quotidien01, whose upload was cut
  // short, has been sent again along with the new archive.
  EXPECT_EQ(Ours(remote, true), (std::set<std::string>{fresh, RemoteNameOf(set, "Quotidien", dest + "/Quotidien01.zip"),
                                                        RemoteNameOf(set, "Quotidien", dest + "/Quotidien02.zip")}));
}

TEST_P(RunnerOffsite, RestoresFromTheRemoteWithAndWithoutTheSetFile) {
  const std::string cipher = EncryptPwd(std::string("sesame"), CipherKeys{});
  // Replaces the set file of SetUp by one with a password, before anything is run.
  set = dir.Write("Secret.zlv", SetFile(dest, 3, "1" + cipher, "A" + src + "/*.*\r\n"));
  ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " srv:PC").status, 0);
  ASSERT_EQ(Run().status, 0);
  // Taken now, since the set file and the archive it is made from are both deleted further down.
  const std::string name = RemoteNameOf(set, "Secret", dest + "/Secret01.zip");

  auto r = ZelvaneRun("--list " + Quote(set) + " --remote");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "  1  " + name + "  ")) << r.output;
  // Standard input is empty here, so the password has to come from the set file. Without that
  // file, below, it is typed in.
  r = ZelvaneRun("--restore " + Quote(set) + " --remote 1 --to " + Quote(dir.str() + "/avec-set"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(dir.str() + "/avec-set" + src + "/Photos/été.jpg"), "jpeg bytes");

  // A machine that lost everything but rclone's configuration.
  fs::remove_all(dest);
  fs::remove(set);
  // The location is given instead of a set file. The name of the set is still known, as it is part
  // of the remote names.
  r = ZelvaneRun("--list --remote srv:PC");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, name) && Has(r.output, "set « Secret »")) << r.output;
  // The download goes to the target's disk or the cache folder, never TMPDIR,
  // and is removed afterwards.
  const std::string tmp = dir.str() + "/tmp";
  fs::create_directories(tmp);
  // The password comes through the pipe, as nothing else holds it now. Paths inside the archive
  // have no leading slash, hence substr(1): "/tmp/x/src" is looked for as "tmp/x/src".
  r = RunCommand("printf 'sesame\\n' | TMPDIR=" + Quote(tmp) + " " + Quote(Runner()) + " --restore --remote srv:PC " +
                 name + " --to " + Quote(dir.str() + "/sans-set") + " " + Quote(src.substr(1) + "/lettre.txt"));
  ASSERT_EQ(r.status, 0) << r.output;
  // A chosen file comes back under its own name in the folder given.
  EXPECT_EQ(ReadFile(dir.str() + "/sans-set/lettre.txt"), "Chère Anne,");
  // One entry and no more: the download was not left in the target folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.str() + "/sans-set"), fs::directory_iterator{}), 1);
  // A wrong password has a status of its own, 77, and the download must be removed after this
  // failure too.
  r = RunCommand("printf 'faux\\n' | " + Quote(Runner()) + " --restore --remote srv:PC 1 --to " +
                 Quote(dir.str() + "/faux"));
  EXPECT_EQ(r.status, 77) << r.output;
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_TRUE(CachedDownloads().empty());
}

TEST_P(RunnerOffsite, ARemoteRestoreDownloadsOntoTheTargetsDiskWhenItFits) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
  // 12 MiB that do not compress: more than the 10 MB disk used below as TMPDIR, so a download that
  // went there would fail.
  dir.Write("src/film.bin", Noise(12 * 1024 * 1024, 5));
  ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " srv:").status, 0);
  ASSERT_EQ(Run().status, 0);
  const std::string name = RemoteNameOf(set, "Quotidien", dest + "/Quotidien01.zip");
  const std::uintmax_t size = fs::file_size(remote + "/" + name);
  // `mounted` a tmpfs of `megabytes` in a mount namespace of its own, then
  // the restore into `target`; what `mounted` holds afterwards is printed.
  const auto restore = [&](const std::string& mounted, int megabytes, const std::string& target,
                           const std::string& environment) {
    fs::create_directories(mounted);
    fs::create_directories(target);
    // The mount vanishes with its namespace, so no clean-up is needed, but what it holds must be
    // listed from inside. The status of the restore is saved first, since echo would replace it.
    // 99 marks a mount that failed, apart from the statuses checked below.
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(megabytes) + "m zelvane " + Quote(mounted) +
                               " || exit 99; " + environment + " " + Quote(Runner()) + " --restore " + Quote(set) +
                               " --remote 1 --to " + Quote(target) + " </dev/null; status=$?; echo \"left: [$(ls -A " +
                               Quote(mounted) + ")]\"; exit $status";
    return RunCommand("unshare -m sh -c " + Quote(script));
  };

  // A /tmp of 10 MB takes no part in it.
  const std::string tmp = dir.str() + "/tmp", target = dir.str() + "/retour";
  // Here the small disk is TMPDIR, and the target lies on the ordinary one.
  auto r = restore(tmp, 10, target, "TMPDIR=" + Quote(tmp));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "left: []")) << r.output;
  EXPECT_EQ(ReadFile(target + src + "/film.bin"), ReadFile(src + "/film.bin"));
  // Nothing of the download stays beside what was restored (under its full path).
  EXPECT_EQ(Ours(target, true), std::set<std::string>{std::next(fs::path(src).begin())->string()});
  EXPECT_TRUE(CachedDownloads().empty());

  // A target too small for the archive: said, and nothing written there.
  const std::string small = dir.str() + "/petit";
  // Now the small disk is the target itself: 4 MB for an archive of more than 12.
  r = restore(small, 4, small, "");
  EXPECT_EQ(r.status, 100) << r.output;
  // The size is rounded up to whole units of 2^20 bytes: an archive of 12,584,000 bytes is a
  // little over 12 of them and is announced as 13.
  const std::string said = "L'archive " + name + " (" + std::to_string((size + (1u << 20) - 1) >> 20) +
                           " Mo) ne tient pas dans " + small + " : il manque ";
  EXPECT_TRUE(Has(r.output, said)) << r.output;
  EXPECT_TRUE(Has(r.output, " Mo sur ce disque pour la télécharger.")) << r.output;
  EXPECT_TRUE(Has(r.output, "left: []")) << r.output;
  EXPECT_TRUE(CachedDownloads().empty());
}

// A storage that accepts the connection and never answers.
class RunnerOffsiteSilent : public RunnerOffsite {
 protected:
  void SetUp() override {
    RunnerOffsite::SetUp();
    ASSERT_GT(silent.port(), 0);
    // Replaces the configuration written by the base class: "muet" is the only remote left, of the
    // same kind as the test's parameter.
    WriteRcloneConfig(silent.Section("muet", GetParam()));
    // Succeeds although the storage never answers: making the setting does not wait for it.
    ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " muet:").status, 0);
  }
  SilentServer silent;
};

TEST_P(RunnerOffsiteSilent, CopyListingAndRestoreEndAfterTheIdleLimit) {
  // One second to connect and three without an answer. The storage does accept the connection, so
  // the second limit is the one that ends each command.
  TestLimits limits("1,3");
  struct Case {
    const char* label;
    std::string args;
    int status;
  };
  // The run comes first and makes the local archive that is checked at the end. Its backup
  // succeeds, hence 76; the other two have nothing to give without the storage, hence 100.
  const Case cases[] = {
      {"the run's copy", Quote(set), 76},
      {"the remote listing", "--list " + Quote(set) + " --remote", 100},
      {"a remote restore", "--restore " + Quote(set) + " --remote 1 --to " + Quote(dir.str() + "/retour"), 100},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = ZelvaneRun(c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.output;
    EXPECT_TRUE(Has(r.output, "Le stockage distant « muet: » ne répond pas (aucune réponse en 3 s).")) << r.output;
    // rclone by itself would try three times, each for the idle limit.
    EXPECT_LT(took, std::chrono::seconds(8)) << c.label;
  }
  EXPECT_EQ(LocalArchives(dest), std::set<std::string>{"Quotidien01.zip"});
}

TEST_P(RunnerOffsiteSilent, ACancelEndsTheCopyWithinFiveSeconds) {
  // Long enough that only the cancel can end the copy in time.
  TestLimits limits("1,120");
  const std::string log = dir.str() + "/run.log";
  Background run(Quote(set), log);
  // The cancel has to arrive while the copy waits for the storage, not during the backup before
  // it; so wait until the silent server has been reached.
  ASSERT_TRUE(silent.WaitForMoreThan(0, std::chrono::seconds(30))) << ReadFile(log);
  run.Signal(SIGTERM);
  const std::optional<int> status = run.WaitFor(std::chrono::seconds(5));
  // Without a status the test stops here, before it is read, and the destructor of `run` kills the
  // process still waiting.
  ASSERT_TRUE(status.has_value()) << ReadFile(log);
  EXPECT_EQ(*status, 76) << ReadFile(log);
  EXPECT_TRUE(Has(ReadFile(log), "La copie hors site a été annulée.")) << ReadFile(log);
  EXPECT_EQ(LocalArchives(dest), std::set<std::string>{"Quotidien01.zip"});
}

// Two computers of a family, each with a set "Quotidien" of its own, copy to
// one folder: each keeps its own count there and restores its own files.
TEST_P(RunnerOffsite, TwoMachinesWithOneSetNameKeepTheirOwnCopies) {
  // The second machine: a HOME, settings and machine id of its own, the same
  // rclone configuration.
  const std::string other = dir.str() + "/autre-poste";
  for (const char* folder : {"home", "config/rclone", "state", "cache", "src", "Sauvegardes"})
    fs::create_directories(other + "/" + folder);
  fs::copy_file(std::string(std::getenv("XDG_CONFIG_HOME")) + "/rclone/rclone.conf", other + "/config/rclone/rclone.conf");
  // With the same set name on both sides, a machine id of its own is what lets the second machine
  // differ from the first.
  dir.Write("autre-poste/machine-id", "fedcba9876543210fedcba9876543210\n");
  dir.Write("autre-poste/src/lettre.txt", "Cher Paul,");
  const std::string otherSet = dir.Write("autre-poste/Quotidien.zlv",
                                         SetFile(other + "/Sauvegardes", 3, "0", "A" + other + "/src/*.*\r\n"));
  // Variables put before a command hold for that command alone, so the first machine's settings in
  // the test process stay as they are.
  const std::string env = "HOME=" + Quote(other + "/home") + " XDG_CONFIG_HOME=" + Quote(other + "/config") +
                          " XDG_STATE_HOME=" + Quote(other + "/state") + " XDG_CACHE_HOME=" + Quote(other + "/cache") +
                          " ZELVANE_MACHINE_ID_FILE=" + Quote(other + "/machine-id") + " ";
  const auto onOther = [&](const std::string& args) {
    return RunCommand(env + Quote(Runner()) + " " + args + " </dev/null");
  };
  ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " srv:Famille --remote-keep 2").status, 0);
  ASSERT_EQ(onOther("--remote " + Quote(otherSet) + " srv:Famille --remote-keep 2").status, 0);
  const std::string mine = IdentityOf(set);
  const std::string theirs = onOther("--remote " + Quote(otherSet)).output;
  // The two identities must differ, or each machine would take the other's copies for its own and
  // the counts below would be shared.
  ASSERT_EQ(theirs.find("Quotidien_" + mine + "_"), std::string::npos) << mine << "\n" << theirs;

  // Four rounds go beyond both the 2 copies kept on the remote and the 3 kept locally. The
  // machines take turns, so each one clears its old copies with the other's beside them.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const auto a = Run();
    ASSERT_EQ(a.status, 0) << a.output;
    const auto b = onOther(Quote(otherSet));
    ASSERT_EQ(b.status, 0) << b.output;
    if (round < 4) {
      PassTheSecondOf(dest + "/Quotidien0" + std::to_string(std::min(round, 3)) + ".zip");
      PassTheSecondOf(other + "/Sauvegardes/Quotidien0" + std::to_string(std::min(round, 3)) + ".zip");
    }
  }
  std::size_t ours = 0, others = 0;
  // A name counts as ours when it starts with our set name and identity. Whatever else lies there
  // falls to the others, so a forgotten temporary would upset their count. Eight uploads in all
  // must leave 2 and 2.
  for (const std::string& name : Ours(remote + "/Famille", true))
    ++(name.rfind("Quotidien_" + mine + "_", 0) == 0 ? ours : others);
  EXPECT_EQ(ours, 2u);
  EXPECT_EQ(others, 2u);

  // Number 1 must mean the first of this machine's own copies, not of the whole folder; the
  // contents of the letter tell whose it is.
  ASSERT_EQ(ZelvaneRun("--restore " + Quote(set) + " --remote 1 --to " + Quote(dir.str() + "/ici") +
                       " --full-path")
                .status,
            0);
  EXPECT_EQ(ReadFile(dir.str() + "/ici" + src + "/lettre.txt"), "Chère Anne,");
  ASSERT_EQ(onOther("--restore " + Quote(otherSet) + " --remote 1 --to " + Quote(other + "/ici") + " --full-path")
                .status,
            0);
  EXPECT_EQ(ReadFile(other + "/ici" + other + "/src/lettre.txt"), "Cher Paul,");
  EXPECT_FALSE(fs::exists(other + "/ici" + src));
}

// A set file whose name is not UTF-8: its copies are found again by each
// run, which keeps their count.
TEST_P(RunnerOffsite, ASetNameThatIsNotUtf8KeepsItsCount) {
  // The byte E9 is "é" in Latin-1, but followed by '.' it is not valid UTF-8.
  set = dir.Write("Caf\xe9.zlv", SetFile(dest, 3, "0", "A" + src + "/*.*\r\n"));
  ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " srv:Noms --remote-keep 2").status, 0);
  for (int run = 1; run <= 3; ++run) {
    const auto r = Run();
    ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.output;
    // The second part must say 0 at the first run. The third upload is the first to exceed the
    // count of 2, so exactly one old copy goes then.
    EXPECT_TRUE(Has(r.output, run == 1 ? "1 archive(s) envoyée(s), 0 ancienne(s)" : "1 archive(s) envoyée(s), "))
        << r.output;
    if (run == 3) EXPECT_TRUE(Has(r.output, "1 ancienne(s) supprimée(s)")) << r.output;
    // The literal is split because a hexadecimal escape takes in the digits after it: "\xe90"
    // would be read as a single, different escape.
    if (run < 3) PassTheSecondOf(dest + "/Caf\xe9" "0" + std::to_string(run) + ".zip");
  }
  const std::set<std::string> names = Ours(remote + "/Noms", true);
  ASSERT_EQ(names.size(), 2u);
  // The byte that is not UTF-8 is written as its percent code on the remote, which gives a plain
  // ASCII name.
  for (const std::string& name : names) EXPECT_EQ(name.rfind("Caf%E9_", 0), 0u) << name;
  const auto listed = ZelvaneRun("--list " + Quote(set) + " --remote");
  ASSERT_EQ(listed.status, 0) << listed.output;
  // A second line in the list shows that both copies are recognised as this set's.
  EXPECT_TRUE(Has(listed.output, "  2  Caf%E9_")) << listed.output;
}

TEST_P(RunnerOffsite, TheSetsPasswordNeverReachesRclone) {
  const std::string cipher = EncryptPwd(std::string("MotDePasseDuSet"), CipherKeys{});
  set = dir.Write("Secret.zlv", SetFile(dest, 3, "1" + cipher, "A" + src + "/*.*\r\n"));
  ASSERT_EQ(ZelvaneRun("--remote " + Quote(set) + " srv:").status, 0);
  // An rclone first in PATH that writes down its arguments and environment.
  const std::string bin = dir.str() + "/bin";
  const std::string seen = dir.str() + "/rclone-seen.txt";
  // Looked up before PATH is changed, and used as a full path in the script; by its bare name the
  // script would find itself and start over without end.
  const std::string real = RunCommand("command -v rclone").output;
  // Notes each argument on a line of its own, then the environment, and hands over to the real
  // rclone with the same arguments, so the copy takes place as usual.
  dir.Write("bin/rclone", "#!/bin/sh\nprintf '%s\\n' \"$@\" >>" + Quote(seen) + "\nenv >>" + Quote(seen) +
                              "\nexec " + Quote(real.substr(0, real.find('\n'))) + " \"$@\"\n");
  fs::permissions(bin + "/rclone", fs::perms::owner_all);
  const auto r = RunCommand("PATH=" + Quote(bin) + ":\"$PATH\" " + Quote(Runner()) + " " + Quote(set) + " </dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string calls = ReadFile(seen);
  // Shows that the script was really used for the copy; if it had not been, the absence of the
  // password below would prove nothing.
  EXPECT_TRUE(Has(calls, "copyto")) << calls;
  EXPECT_FALSE(Has(calls, "MotDePasseDuSet"));
}

// Names the instances after their server, so a failure reads "…/webdav" or "…/sftp" instead of a
// number.
const auto kName = [](const auto& info) { return info.param == RcloneServer::Kind::kWebdav ? "webdav" : "sftp"; };
INSTANTIATE_TEST_SUITE_P(Servers, RunnerOffsite,
                         ::testing::Values(RcloneServer::Kind::kWebdav, RcloneServer::Kind::kSftp), kName);
// The derived fixtures need instantiations of their own: gtest does not take over those of the
// base class, and their tests would not run.
INSTANTIATE_TEST_SUITE_P(Servers, RunnerOffsiteUpload,
                         ::testing::Values(RcloneServer::Kind::kWebdav, RcloneServer::Kind::kSftp), kName);
INSTANTIATE_TEST_SUITE_P(Servers, RunnerOffsiteSilent,
                         ::testing::Values(RcloneServer::Kind::kWebdav, RcloneServer::Kind::kSftp), kName);

}  // namespace
}  // namespace zelvane::test
