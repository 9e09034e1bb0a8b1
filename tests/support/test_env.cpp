/*
 * Gives tests throwaway folders and an environment of their own, and waits on files and processes
 * by kernel notification instead of polling at intervals. WaitForFile is a name wait on the parent
 * folder, and both folder makers share MakeTemp. The environment belongs to the whole process and
 * is inherited by children, so IsolateUserFolders has to run before any code that reads those
 * variables. Failures of the waits and commands come back as results, while a folder that cannot
 * be made throws.
 */
#include "support/test_env.h"

#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelvane::test {
namespace fs = std::filesystem;

namespace {
fs::path MakeTemp(const char* prefix) {
  // mkdtemp writes the final name over the six X's, so the pattern must be a writable string and
  // afterwards holds the path.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}
}  // namespace

fs::path IsolateUserFolders() {
  const fs::path root = MakeTemp("zelvane-home-");
  const auto set = [&](const char* name, const fs::path& dir) {
    fs::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  };
  set("HOME", root / "home");
  set("XDG_CONFIG_HOME", root / "config");
  set("XDG_DATA_HOME", root / "data");
  set("XDG_CACHE_HOME", root / "cache");
  set("XDG_STATE_HOME", root / "state");
  set("XDG_RUNTIME_DIR", root / "runtime");
  // create_directories leaves the mode to the umask, but a runtime folder must be open to its
  // owner alone.
  fs::permissions(root / "runtime", fs::perms::owner_all);
  // A machine id of the test's own, never the machine's.
  {
    std::ofstream id(root / "machine-id");
    // The folder's random ending makes the id differ between runs: zelvane-home-Ab12Cd gives
    // zelvane-home-Ab12Cd0123456789abcdef.
    id << root.filename().string() << "0123456789abcdef\n";
  }
  ::setenv("ZELVANE_MACHINE_ID_FILE", (root / "machine-id").c_str(), 1);
  // No session bus (notifications) unless a test starts a private one; the
  // runtime folder above holds no bus nor systemd manager either.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return root;
}

TempDir::TempDir() : path_(MakeTemp("zelvane-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made unreadable must be opened again before removal.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so rights added here come in time
    // for the descent. Links are left out because the change would reach their target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  return file.string();
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as "", the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WaitUntilEnded(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // A pidfd becomes readable when its process ends, child or not, and leaves the exit status for
  // waitpid. ESRCH means the process is already gone, which counts as ended.
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  const int ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return ready == 1;
}

int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit skips exit handlers and stdio flushing, which would otherwise repeat the parent's
  // buffered output.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A body returning 3 gives 3; one killed by SIGKILL (9) gives 137. Only the low eight bits of a
  // return value survive, so 256 reads as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string WaitForName(const std::string& folder, const std::function<bool(const std::string&)>& wanted,
                        std::chrono::milliseconds limit) {
  namespace fs = std::filesystem;
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return {};
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closeLater{fd};
  // Watched before the first look, so that no arrival falls in between.
  if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) return {};
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code error;
    // Each pass looks through the whole folder again; events serve only as a wake-up, so their
    // contents are never parsed.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (wanted(name)) return name;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Checked after the look, so even a zero limit gets one. A remainder under a millisecond is
    // cut to zero and ends the wait.
    if (left.count() <= 0) return {};
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return {};
    char events[4096];
    // Empties the queue, since unread events would make the next poll return at once. The
    // descriptor is non-blocking, so the loop stops when nothing is left.
    while (::read(fd, events, sizeof events) > 0) {
    }
  }
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  namespace fs = std::filesystem;
  // The path needs a folder part: a bare name has an empty parent, which cannot be watched, and
  // gives false.
  const std::string name = fs::path(path).filename().string();
  return !WaitForName(fs::path(path).parent_path().string(), [&](const std::string& n) { return n == name; }, limit)
              .empty();
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  // Prefix and redirection bind to a single command: in `a; b` the locale reaches only a and the
  // redirection only b. Longer scripts go in as one `sh -c` argument.
  const std::string full = "LC_ALL=C.UTF-8 " + command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(full.c_str(), "r"), ::pclose);
  if (!pipe) return result;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) result.output.append(buf, n);
  // Released first so that the pipe is closed once, here, where the status can be read.
  const int status = ::pclose(pipe.release());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool DropRootRights() {
  if (::geteuid() != 0) return true;
  constexpr uid_t kNobody = 65534;
  // Groups go first and the user id last, because changing groups needs the root rights that the
  // last step gives up.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

void WaitUntilSettled(const std::string& folder) {
  timespec newest{};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto later = [&](const timespec& t) {
    if (t.tv_sec > now.tv_sec) return;  // a time in the future never settles
    if (t.tv_sec > newest.tv_sec || (t.tv_sec == newest.tv_sec && t.tv_nsec > newest.tv_nsec)) newest = t;
  };
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    // lstat takes a link's own times, not its target's; an entry that has vanished is skipped.
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    later(st.st_mtim);
    // The change time counts too, since a modification time can be set back by hand.
    later(st.st_ctim);
  }
  const auto stamp = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(newest.tv_sec) +
                                                                      std::chrono::nanoseconds(newest.tv_nsec)));
  // A newest stamp of 100.0 s waits until 102.1 s. With no files the stamp stays at zero, and this
  // returns at once.
  std::this_thread::sleep_until(stamp + std::chrono::milliseconds(2100));
}

}  // namespace zelvane::test
