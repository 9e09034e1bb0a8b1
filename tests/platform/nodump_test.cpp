// Both programs keep a set's password out of core dumps. Each is started by
// an unprivileged user and looked at while it waits: a process that is not
// dumpable has its /proc/PID given to root by the kernel, whoever runs it;
// a program that does not ask for it (cat) keeps its user's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// How to start a program as an unprivileged user: through setpriv when this
// test runs as root (as in CI), as it stands otherwise.
struct Unprivileged {
  std::vector<std::string> prefix;
  uid_t uid = 0;
  std::string missing;  // why it cannot be done
};
Unprivileged UnprivilegedUser() {
  if (::geteuid() != 0) return {{}, ::geteuid(), {}};
  const auto found = RunCommand("command -v setpriv");
  if (found.status != 0)
    return {{}, 0, "setpriv (util-linux) is needed to start the programs as an unprivileged user; this test runs as root"};
  std::string path = found.output;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return {{path, "--reuid=65534", "--regid=65534", "--clear-groups"}, 65534, {}};
}

// The owner of the process's /proc files (its /proc/PID folder itself always
// shows its user).
uid_t ProcOwner(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The real user of the process, from its status ("Uid:\treal\teffective…").
uid_t RealUid(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
  return static_cast<uid_t>(-1);
}

std::string Exe(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// A program started on a terminal of its own, under the folders `home`.
class Started {
 public:
  Started(const std::vector<std::string>& argv, const std::string& home) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("HOME", home.c_str(), 1);
      for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        ::unsetenv(name);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Started() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads what it writes until `ready` holds (true), it ends or 30 s pass.
  bool WaitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      if (exited_ || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
        for (pollfd p{master_, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && Drain() > 0;) {
        }
        return false;
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) Drain();
    }
    return false;
  }
  void Write(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  // Whether its terminal echoes what is typed (a password prompt turns it off).
  bool Echoes() const {
    termios t{};
    return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // Its exit code once it ended (128 + signal when killed), -1 when it was
  // still running after 30 s (it is killed).
  int Wait() {
    if (!exited_ && !WaitUntil([] { return false; }) && !exited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  ssize_t Drain() {
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    return n;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string output_;
};

class NoDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user = UnprivilegedUser();
    if (!user.missing.empty()) FAIL() << user.missing;
    // Everything the unprivileged user reads, and a home it writes in.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    home = dir.str() + "/home";
    fs::create_directories(home);
    fs::create_directories(dir.str() + "/restored");
    for (const std::string& writable : {home, dir.str() + "/restored"}) fs::permissions(writable, fs::perms::all);
    dir.Write("src/lettre.txt", "Chère Anne,");
    dest = dir.str() + "/dest";
    fs::create_directories(dest);
  }
  std::string SetFile(const std::string& password) const {
    const std::string crypt = password.empty() ? "0" : "1" + EncryptPwd(password, CipherKeys{});
    return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n3\r\n" + crypt + "\r\n0\r\nX" + dir.str() +
           "/src/lettre.txt\r\n";
  }
  // A copy of the program that the unprivileged user can run wherever the
  // build folder lies.
  std::string Reachable(const std::string& program) const {
    const std::string copy = dir.str() + "/bin/" + fs::path(program).filename().string();
    fs::create_directories(dir.str() + "/bin");
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
  }
  std::vector<std::string> As(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), user.prefix.begin(), user.prefix.end());
    return argv;
  }

  TempDir dir;
  Unprivileged user;
  std::string home, dest;
};

TEST_F(NoDumpTest, TheRunnerAskingForAPasswordIsNotDumpable) {
  // An encrypted archive of a set, then a set of the same name without its
  // password: the runner asks for it on its terminal and waits.
  const std::string withPassword = dir.Write("avec/Secret.zlv", SetFile("sesame"));
  const auto run = RunCommand(Quote(ZELVANE_RUNNER) + " " + Quote(withPassword));
  ASSERT_EQ(run.status, 0) << run.output;
  fs::permissions(dest + "/Secret01.zip", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string without = dir.Write("sans/Secret.zlv", SetFile(""));

  Started runner(As({Reachable(ZELVANE_RUNNER), "--restore", without, "1", "--to", dir.str() + "/restored"}), home);
  ASSERT_TRUE(runner.WaitUntil([&] {
    return runner.output().find("Mot de passe de l'archive") != std::string::npos && !runner.Echoes();
  })) << runner.output();
  EXPECT_EQ(RealUid(runner.pid()), user.uid);
  EXPECT_EQ(ProcOwner(runner.pid()), 0u) << "zelvane-run is dumpable while it waits for a password";
  runner.Write("mauvais\n");
  EXPECT_EQ(runner.Wait(), 77) << runner.output();  // wrong password: nothing written
}

TEST_F(NoDumpTest, TheDesktopProgramIsNotDumpable) {
  const std::string set = dir.Write("Quotidien.zlv", SetFile("sesame"));
  const std::string zelvane = Reachable(ZELVANE_PROGRAM);
  Started program(As({zelvane, "/e", set}), home);
  // Not dumpable from its first line on; the editor then waits for the user.
  // (setpriv, between its change of user and its exec, is not dumpable either:
  // the program must be the one running. Only root may see that of a process
  // that is not dumpable; a user runs the program as it stands.)
  EXPECT_TRUE(program.WaitUntil([&] {
    return (user.prefix.empty() || Exe(program.pid()) == zelvane) && RealUid(program.pid()) == user.uid &&
           ProcOwner(program.pid()) == 0;
  }))
      << "zelvane stayed dumpable (its /proc entry belongs to " << ProcOwner(program.pid()) << ")\n"
      << program.output();
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.Wait(), 128 + SIGTERM) << program.output();
}

TEST_F(NoDumpTest, AProgramThatDoesNotAskStaysDumpable) {
  // What the two tests above tell apart: cat, waiting on its terminal.
  const std::string cat = fs::canonical(fs::path("/bin/cat")).string();
  Started other(As({cat}), home);
  ASSERT_TRUE(other.WaitUntil([&] { return Exe(other.pid()) == cat; })) << other.output();
  EXPECT_EQ(ProcOwner(other.pid()), user.uid);
  other.Write("\x04");  // end of input
  EXPECT_EQ(other.Wait(), 0) << other.output();
}

}  // namespace
}  // namespace zelvane::test
