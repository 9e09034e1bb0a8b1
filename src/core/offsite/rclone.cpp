/*
 * Starts rclone as a child, reads both its output streams to the end and hands back what happened.
 * Arguments go straight to posix_spawnp; two pipes bring back standard output, kept whole, and
 * standard error, cut into lines. A JSON line may feed the caller's statistics function and the
 * error text, a plain line just the error text. One poll loop on the calling thread serves both
 * pipes and the cancel question, and the child is reaped only after that loop.
 */
#include "core/offsite/rclone.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace zelvane::offsite {
namespace {

// How often a cancel is looked at while rclone works.
constexpr int kPollMs = 100;

// Few retries: a run waits for them, and the next run catches up anyway. No
// question on a terminal (an encrypted configuration without its password
// fails instead).
const std::vector<std::string> kShared = {"--use-json-log", "--ask-password=false", "--retries", "1",
                                          "--low-level-retries", "3"};

// Owns both ends of a pipe. An end becomes -1 once closed, so closing it early and again in the
// destructor is harmless.
class Pipe {
 public:
  Pipe() {
    // Close-on-exec keeps these descriptors out of the child; the dup2 copies made for its
    // standard streams do not carry the flag.
    if (::pipe2(fd_, O_CLOEXEC) != 0) fd_[0] = fd_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  bool Ok() const { return fd_[0] >= 0; }
  int Read() const { return fd_[0]; }
  int Write() const { return fd_[1]; }
  void CloseRead() { Close(fd_[0]); }
  void CloseWrite() { Close(fd_[1]); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd_[2];
};

// Splits standard error into lines as they come.
class LogLines {
 public:
  // A read may stop in mid-line: "ab\ncd" passes on "ab" and keeps "cd" until a later newline or
  // Finish.
  template <typename F>
  void Add(const char* data, std::size_t size, F&& line) {
    pending_.append(data, size);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
      line(pending_.substr(start, nl - start));
    pending_.erase(0, start);
  }
  template <typename F>
  void Finish(F&& line) {
    if (!pending_.empty()) line(pending_);
    pending_.clear();
  }

 private:
  std::string pending_;
};

}  // namespace

// The prefix takes 20 characters with its last space, so the message starts at index 20. A line of
// any other shape comes back whole.
std::string LogMessage(const std::string& line) {
  // "2026/12/16 00:11:19 Failed to …": the date and time go.
  if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' && line[19] == ' ')
    return line.substr(20);
  return line;
}

RcloneRun RunRclone(const Control& control, const std::vector<std::string>& args,
                    const std::function<void(const Json&)>& stats, bool cancellable) {
  RcloneRun run;
  std::vector<std::string> all = {control.program};
  all.insert(all.end(), kShared.begin(), kShared.end());
  // rclone logs from NOTICE up by default, while statistics are INFO; raising their level makes
  // them appear without more verbosity.
  if (stats) all.insert(all.end(), {"--stats", "1s", "--stats-log-level", "NOTICE"});
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, which must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe out;
  Pipe err;
  if (!out.Ok() || !err.Ok()) {
    run.error = std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.Write(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.Write(), STDERR_FILENO);
  // rclone gets the default signal dispositions and mask, whatever ours are.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so each one is put back to its default by name.
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, control.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself; errno is not used here.
  if (spawned != 0) {
    run.error = std::strerror(spawned);
    return run;
  }
  run.started = true;
  // While the parent holds a write end, its reads would never see end of file and the loop below
  // would not finish.
  out.CloseWrite();
  err.CloseWrite();

  std::string jsonError;   // the last error of the JSON log
  std::string plainError;  // the last line that is not JSON (rclone's fatal message)
  const auto onLine = [&](const std::string& line) {
    if (line.empty()) return;
    if (line.front() != '{') {
      plainError = LogMessage(line);
      return;
    }
    const auto json = ParseJson(line);
    if (!json) return;
    if (const Json* s = json->Find("stats"); s != nullptr && stats) stats(*s);
    const std::string level = json->String("level");
    if (level == "error" || level == "critical" || level == "emergency" || level == "alert") {
      const std::string object = json->String("object");
      const std::string msg = json->String("msg");
      jsonError = object.empty() ? msg : object + ": " + msg;
    }
  };
  LogLines lines;
  pollfd fds[2] = {{out.Read(), POLLIN, 0}, {err.Read(), POLLIN, 0}};
  bool killed = false;
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (cancellable && !killed && control.cancelled && control.cancelled()) {
      ::kill(pid, SIGKILL);
      // Set once so that the kill is not repeated. The loop goes on until both pipes close, and
      // waitpid then collects the child.
      killed = true;
    }
    // Both pipes are watched together: reading one to its end first could block rclone on the
    // other once full. The timeout brings the cancel question round even when rclone is silent.
    const int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (k == 0) run.output.append(buffer, static_cast<std::size_t>(n));
        else lines.Add(buffer, static_cast<std::size_t>(n), onLine);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll skips negative descriptors, and the loop ends when both are. The real descriptor is
        // still closed by its Pipe.
        fds[k].fd = -1;
      }
    }
  }
  lines.Finish(onLine);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.cancelled = killed;
  // A child ended by a signal has no exit code, so exitCode stays -1.
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.error = !plainError.empty() ? plainError : jsonError;
  return run;
}

}  // namespace zelvane::offsite
