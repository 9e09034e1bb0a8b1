#include "core/offsite/rclone.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace zelvane::offsite {
namespace {

using Clock = std::chrono::steady_clock;

// How often a cancel and the progress are looked at while rclone works.
constexpr int kPollMs = 100;
// How long rclone has to end after SIGTERM, before SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(2);
// How long the pipes are still read once rclone has ended: a process it
// started may hold them open.
constexpr auto kDrain = std::chrono::seconds(1);

// Few retries: a run waits for them, and the next run catches up anyway. No
// question on a terminal (an encrypted configuration without its password
// fails instead). Plain characters: a clean-up may still run while the
// program ends and its static objects go.
constexpr const char* kShared[] = {"--use-json-log", "--ask-password=false", "--retries", "1",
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

// `program` as execve takes it: a name without "/" is looked for in PATH.
// "" when there is none.
std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

// In the child, between fork and exec: `from` as `to`, kept across exec.
void MoveTo(int from, int to) {
  if (from == to) ::fcntl(to, F_SETFD, 0);
  else ::dup2(from, to);
}

// Starts `path` with standard input from /dev/null and standard output and
// error on `out` and `err`: in a process group of its own, with the default
// signal dispositions and mask, and killed (SIGKILL) when the calling
// thread ends. Gives its process id, or -1 with `error` set. Between fork
// and exec the child makes system calls only.
pid_t Spawn(const std::string& path, char* const argv[], int out, int err, int& error) {
  Pipe status;  // closed by a successful exec; otherwise it carries its errno
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!status.Ok() || input < 0) {
    error = errno;
    if (input >= 0) ::close(input);
    return -1;
  }
  // No handler of the program may run in the child before exec.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A parent already gone would never send the signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    // What it writes on a local storage (copies, downloads, folders) is its
    // owner's alone, as the archives are.
    ::umask(077);
    MoveTo(input, STDIN_FILENO);
    MoveTo(out, STDOUT_FILENO);
    MoveTo(err, STDERR_FILENO);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv, environ);
    const int why = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(status.Write(), &why, sizeof why);
    ::_exit(127);
  }
  error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(input);
  status.CloseWrite();
  if (pid < 0) return -1;
  ::setpgid(pid, pid);  // whichever of the two comes first
  int why = 0;
  ssize_t n;
  while ((n = ::read(status.Read(), &why, sizeof why)) < 0 && errno == EINTR) {
  }
  if (n == sizeof why) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    error = why;
    return -1;
  }
  return pid;
}

// Whether `pid` has ended, leaving it to be reaped: until then its process
// id, and so its group's, cannot go to another process.
bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// "30 s", "5 min", "90 s".
std::string Duration(int seconds) {
  return seconds >= 60 && seconds % 60 == 0 ? std::to_string(seconds / 60) + " min" : std::to_string(seconds) + " s";
}

bool Contains(std::string text, std::string_view part) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(part) != std::string::npos;
}

// The clean-ups under way on threads of their own. Never destroyed: they may
// outlive main.
struct Pending {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

Pending& Background() {
  static Pending* const pending = new Pending;
  return *pending;
}

void Detach(const Control& control, std::vector<std::vector<std::string>> calls) {
  Control own;  // nothing of the caller's: it may be gone by then
  own.program = control.program;
  Pending& pending = Background();
  {
    std::lock_guard lock(pending.mutex);
    ++pending.count;
  }
  const auto done = [&pending] {
    std::lock_guard lock(pending.mutex);
    --pending.count;
    pending.ended.notify_all();
  };
  try {
    std::thread([own = std::move(own), calls = std::move(calls), done] {
      for (const auto& args : calls) RunRclone(own, args);
      done();
    }).detach();
  } catch (const std::system_error&) {
    done();  // what is left keeps its name for a later run
  }
}

}  // namespace

std::string ConfigPath() {
  if (const char* file = std::getenv("RCLONE_CONFIG"); file != nullptr && *file != '\0') return file;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
    return std::string(config) + "/rclone/rclone.conf";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/rclone/rclone.conf";
}

bool ConfigEncrypted() {
  constexpr std::string_view kMark = "# Encrypted rclone configuration File";
  const int fd = ::open(ConfigPath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[64];
  ssize_t n;
  while ((n = ::read(fd, head, sizeof head)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return n >= static_cast<ssize_t>(kMark.size()) && std::string_view(head, kMark.size()) == kMark;
}

Limits CurrentLimits() {
  Limits limits;
  if (const char* text = std::getenv("ZELVANE_RCLONE_LIMITS")) {
    int connect = 0, idle = 0;
    if (std::sscanf(text, "%d,%d", &connect, &idle) == 2 && connect > 0 && idle > 0) limits = {connect, idle};
  }
  return limits;
}

bool RcloneRun::NoAnswer() const {
  if (stalled) return true;
  if (!started || cancelled || Ok()) return false;
  // net/http's "timeout awaiting response headers", Go's "i/o timeout",
  // "context deadline exceeded", the system's "connection timed out".
  return Contains(error, "timeout") || Contains(error, "timed out") || Contains(error, "deadline exceeded");
}

std::string NoAnswerText(const std::string& location, const RcloneRun& run) {
  const bool connecting = !run.stalled && Contains(run.error, "dial tcp");
  return "Le stockage distant « " + location + " » ne répond pas (" +
         (connecting ? "pas de connexion en " + Duration(run.limits.connect)
                     : "aucune réponse en " + Duration(run.limits.idle)) +
         ").";
}

Trouble Classify(const RcloneRun& run) {
  if (!run.started || run.cancelled || run.Ok() || run.NoAnswer()) return Trouble::kOther;
  const std::string& e = run.error;
  if (Contains(e, "unable to decrypt configuration") || Contains(e, "rclone_config_pass") ||
      Contains(e, "couldn't decrypt configuration") || Contains(e, "password command failed"))
    return Trouble::kConfigPassword;
  if (Contains(e, "failed to load config file")) return Trouble::kBrokenConfig;
  if (Contains(e, "didn't find section in config file")) return Trouble::kUnknownRemote;
  if (Contains(e, "connection refused") || Contains(e, "no such host") || Contains(e, "network is unreachable") ||
      Contains(e, "no route to host"))
    return Trouble::kUnreachable;
  return Trouble::kOther;
}

std::string TroubleText(const std::string& location, const RcloneRun& run) {
  // "nas:" of "nas:dossier"; on-the-spot backends (":webdav:") keep theirs.
  const auto remoteName = [&location] {
    const std::size_t colon = location.find(':', !location.empty() && location.front() == ':' ? 1 : 0);
    return colon == std::string::npos ? location : location.substr(0, colon);
  };
  switch (Classify(run)) {
    case Trouble::kUnknownRemote:
      return "Le stockage « " + remoteName() +
             " » n'existe pas dans la configuration de rclone : ajoutez-le avec « rclone config », ou "
             "choisissez-en un autre.";
    case Trouble::kBrokenConfig: {
      // Failed to load config file "/home/a/.config/rclone/rclone.conf": …
      std::string file;
      if (const std::size_t open = run.error.find('"'); open != std::string::npos) {
        if (const std::size_t close = run.error.find('"', open + 1); close != std::string::npos)
          file = " (" + run.error.substr(open + 1, close - open - 1) + ")";
      }
      return "Le fichier de configuration de rclone" + file +
             " ne peut pas être lu ou n'est pas valable : corrigez-le avec « rclone config ».";
    }
    case Trouble::kConfigPassword:
      if (Contains(run.error, "password command failed") && Contains(run.error, "executable file not found"))
        return "La configuration de rclone est chiffrée, et son mot de passe ne peut pas être demandé au trousseau : "
               "secret-tool n'est pas installé (paquet Debian « libsecret-tools »).";
      return "La configuration de rclone est chiffrée, et son mot de passe manque ou n'est pas le bon : les "
             "stockages qu'elle décrit ne peuvent pas être utilisés.";
    case Trouble::kUnreachable: {
      const std::string why = Contains(run.error, "connection refused") ? "le serveur refuse la connexion"
                              : Contains(run.error, "no such host")     ? "nom de serveur inconnu"
                                                                        : "aucune route vers le serveur";
      return (location.empty() ? std::string("Le serveur du stockage distant")
                               : "Le serveur du stockage distant « " + location + " »") +
             " ne peut pas être joint (" + why + ").";
    }
    case Trouble::kOther:
      break;
  }
  return {};
}

// The prefix takes 20 characters with its last space, so the message starts at index 20. A line of
// any other shape comes back whole.
std::string LogMessage(const std::string& line) {
  // "2026/12/16 00:11:19 Failed to …": the date and time go.
  if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' && line[19] == ' ')
    return line.substr(20);
  return line;
}

RcloneRun RunRclone(const Control& control, const std::vector<std::string>& args,
                    const std::function<void(const Json&)>& stats, bool remote) {
  RcloneRun run;
  run.limits = CurrentLimits();
  std::vector<std::string> all = {control.program};
  all.insert(all.end(), std::begin(kShared), std::end(kShared));
  all.insert(all.end(), {"--contimeout", std::to_string(run.limits.connect) + "s", "--timeout",
                         std::to_string(run.limits.idle) + "s"});
  if (stats) all.insert(all.end(), {"--stats", "1s", "--stats-log-level", "NOTICE"});
  if (const char* pass = std::getenv("RCLONE_CONFIG_PASS"); (pass == nullptr || *pass == '\0') && ConfigEncrypted())
    all.insert(all.end(), {"--password-command", kPasswordCommand});
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string path = FindProgram(control.program);
  if (path.empty()) {
    run.error = std::strerror(ENOENT);
    return run;
  }
  Pipe out;
  Pipe err;
  if (!out.Ok() || !err.Ok()) {
    run.error = std::strerror(errno);
    return run;
  }
  int error = 0;
  const pid_t pid = Spawn(path, argv.data(), out.Write(), err.Write(), error);
  if (pid < 0) {
    run.error = std::strerror(error);
    return run;
  }
  run.started = true;
  out.CloseWrite();
  err.CloseWrite();

  // Progress: output, or statistics that count something more.
  Clock::time_point lastProgress = Clock::now();
  std::string counted;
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
    if (const Json* s = json->Find("stats"); s != nullptr) {
      std::string now;
      for (const char* key : {"bytes", "checks", "transfers", "deletes", "renames"})
        now += std::to_string(s->Number(key)) + ",";
      if (now != counted) lastProgress = Clock::now();
      counted = std::move(now);
      if (stats) stats(*s);
    }
    const std::string level = json->String("level");
    if (level == "error" || level == "critical" || level == "emergency" || level == "alert") {
      const std::string object = json->String("object");
      const std::string msg = json->String("msg");
      jsonError = object.empty() ? msg : object + ": " + msg;
    }
  };
  LogLines lines;
  // rclone's end wakes the loop too (a pidfd), rather than the next poll step.
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd fds[3] = {{out.Read(), POLLIN, 0}, {err.Read(), POLLIN, 0}, {exited, POLLIN, 0}};
  const auto idle = std::chrono::seconds(run.limits.idle);
  std::optional<Clock::time_point> stopping;  // SIGTERM sent
  std::optional<Clock::time_point> ended;     // rclone gone, its pipes maybe not
  bool killed = false;
  char buffer[65536];
  for (;;) {
    const auto now = Clock::now();
    if (!stopping && !ended) {
      if (control.cancelled && control.cancelled()) run.cancelled = true;
      else if (remote && now - lastProgress >= idle) run.stalled = true;
      if (run.cancelled || run.stalled) {
        ::kill(-pid, SIGTERM);
        stopping = now;
      }
    }
    if (stopping && !killed && now - *stopping >= kTermGrace) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    if (!ended && Ended(pid)) {
      ended = now;
      fds[2].fd = -1;
    }
    if (ended && ((fds[0].fd < 0 && fds[1].fd < 0) || now - *ended >= kDrain)) break;
    const int ready = ::poll(fds, 3, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < 2 && ready > 0; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (k == 0) {
          run.output.append(buffer, static_cast<std::size_t>(n));
          lastProgress = Clock::now();
        } else {
          lines.Add(buffer, static_cast<std::size_t>(n), onLine);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[k].fd = -1;
      }
    }
  }
  lines.Finish(onLine);
  if (exited >= 0) ::close(exited);
  // Whatever rclone started goes with it; its process id, still unreaped,
  // keeps the group's from being reused meanwhile.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.error = !plainError.empty() ? plainError : jsonError;
  return run;
}

std::vector<RcloneRun> CleanUp(const Control& control, const RcloneRun& after,
                               const std::vector<std::vector<std::string>>& calls) {
  std::vector<RcloneRun> done;
  std::size_t next = 0;
  if (!after.cancelled && !after.stalled && !(control.cancelled && control.cancelled()))
    while (next < calls.size()) {
      done.push_back(RunRclone(control, calls[next]));
      if (done.back().cancelled || done.back().stalled) break;
      ++next;
    }
  if (next < calls.size()) Detach(control, {calls.begin() + static_cast<std::ptrdiff_t>(next), calls.end()});
  return done;
}

void AwaitCleanUps(std::chrono::milliseconds limit) {
  Pending& pending = Background();
  std::unique_lock lock(pending.mutex);
  pending.ended.wait_for(lock, limit, [&pending] { return pending.count == 0; });
}

}  // namespace zelvane::offsite
