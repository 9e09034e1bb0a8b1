/*
 * Starts the helper processes and sockets that tests talk to, and writes the rclone configuration
 * that points at them. An rclone server runs as a child whose output a thread reads, and the port
 * found there goes from that thread to the waiting starter under a mutex. The silent server lives
 * in this process and keeps its sockets open without reading or writing them. The keyring needs
 * its bus first, because its daemon finds the bus through the environment it inherits. Teardown
 * ends the child or wakes the thread before joining, since a join would otherwise block.
 */
#include "support/rclone_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "support/test_env.h"

// Handed to each spawned child, so a setenv made earlier in the test reaches it.
extern char** environ;

namespace zelvane::test {

// Replaces the whole file, so sections from an earlier call are gone. XDG_CONFIG_HOME must be set,
// because a path cannot be built from a null pointer.
void WriteRcloneConfig(const std::string& text) {
  const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "rclone";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "rclone.conf", std::ios::binary | std::ios::trunc) << text;
}

// The trailing line end is cut so that the result can stand inside a "pass = ..." line.
std::string Obscure(const std::string& password) {
  CommandResult r = RunCommand("rclone obscure " + Quote(password) + " 2>/dev/null");
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
  return r.output;
}

RcloneServer::RcloneServer(Kind kind, std::string root, std::string user, std::string password)
    : kind_(kind), root_(std::move(root)), user_(std::move(user)), password_(std::move(password)) {}

RcloneServer::~RcloneServer() { Stop(); }

bool RcloneServer::Start() {
  std::vector<std::string> args = {"rclone",        "serve",   kind_ == Kind::kWebdav ? "webdav" : "sftp",
                                   root_,           "--addr",  "127.0.0.1:0",
                                   "--user",        user_,     "--pass",
                                   password_};
  // These pointers lead into the strings of `args`, which must stay alive and unchanged until the
  // spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other children; the copies made by dup2 onto 1 and 2
  // lose that flag and stay open in the server.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  const int spawned = ::posix_spawnp(&pid_, "rclone", &actions, nullptr, argv.data(), environ);
  // The parent's write end has to go as well: while it is open the reader never sees end of file,
  // and a server that dies early would leave Start waiting.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    pid_ = -1;
    log_ = "rclone could not be started";
    return false;
  }
  // The server says where it listens once it accepts connections:
  // "… WebDav Server started on http://127.0.0.1:40165/" or
  // "… SFTP server listening on 127.0.0.1:36043". Its output is read to the
  // end by a thread of its own: a Go program dies writing to a closed pipe.
  reader_ = std::thread([this, fd = fds[0]] {
    const std::string marker = "127.0.0.1:";
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      // Taken after the blocking read, so log() can be called while the server is quiet.
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        log_ += buffer[i];
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        const auto at = line.rfind(marker);
        if (port_ == 0 && at != std::string::npos &&
            (line.find("started on") != std::string::npos || line.find("listening on") != std::string::npos)) {
          port_ = std::atoi(line.c_str() + at + marker.size());
          changed_.notify_all();
        }
        line.clear();
      }
    }
    ::close(fd);
    // End of output without a port also wakes Start, which then returns false.
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return port_ > 0 || ended_; });
  return port_ > 0;
}

// Does nothing when no child is running, so the destructor may follow an explicit call. The kill
// comes before the join because the reader only finishes once the server's end of the pipe is
// closed.
void RcloneServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
}

// The blank line at the end lets sections be joined into one configuration.
std::string RemoteSection(RemoteKind kind, const std::string& name, int port, const std::string& user,
                          const std::string& password) {
  const std::string pass = Obscure(password);
  if (kind == RemoteKind::kWebdav)
    return "[" + name + "]\ntype = webdav\nurl = http://127.0.0.1:" + std::to_string(port) +
           "/\nvendor = other\nuser = " + user + "\npass = " + pass + "\n\n";
  return "[" + name + "]\ntype = sftp\nhost = 127.0.0.1\nport = " + std::to_string(port) + "\nuser = " + user +
         "\npass = " + pass + "\nshell_type = unix\nmd5sum_command = md5sum\nsha1sum_command = sha1sum\n\n";
}

std::string RcloneServer::Section(const std::string& name, const std::string& password) const {
  return RemoteSection(kind_, name, port_, user_, password.empty() ? password_ : password);
}

// Port 0 in the zeroed address makes the system choose, and getsockname reads the choice back. If
// a step fails, port_ stays 0 and no thread starts.
SilentServer::SilentServer(Mode mode) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, mode == Mode::kFull ? 0 : 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    return;
  if (mode == Mode::kFull) {
    // The system drops the connections that find the queue full.
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, so connect returns at once even if the connection cannot complete. No thread
      // accepts in this mode, and accepted() counts these two clients.
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      held_.push_back(client);
    }
    port_ = ntohs(address.sin_port);
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    // Waits on the listener and the wake pipe together; anything on the pipe ends the loop.
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) >= 0 && fds[1].revents == 0) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::lock_guard lock(mutex_);
      held_.push_back(connection);
      changed_.notify_all();
    }
  });
}

// The thread is joined before the descriptors it uses are closed, and held_ then needs no lock.
SilentServer::~SilentServer() {
  if (thread_.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : held_) ::close(fd);
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

int SilentServer::accepted() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(held_.size());
}

// Strictly more: with `count` 0 the first connection is enough, and connections that came before
// the call count too.
bool SilentServer::WaitForMoreThan(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return static_cast<int>(held_.size()) > count; });
}

std::string SilentServer::Section(const std::string& name, RemoteKind kind) const {
  return RemoteSection(kind, name, port_, "zelvane", "secret-serveur");
}

namespace {

// Spawns `args` with its standard input and output on the pipes given (-1:
// /dev/null); its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, int in, int out) {
  // A copy, because argv wants writable char pointers and `args` is const.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Resets the caller's pid, so a second call does nothing.
void Reap(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

bool RealKeyring::Start() {
  int address[2];
  if (::pipe2(address, O_CLOEXEC) != 0) return false;
  bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, -1, address[1]);
  ::close(address[1]);
  std::string line;
  char c = 0;
  // The address is one line on the daemon's output. Each byte may take up to 10 seconds, and end
  // of file stops the loop too.
  pollfd wait{address[0], POLLIN, 0};
  while (bus_ > 0 && ::poll(&wait, 1, 10000) > 0 && ::read(address[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(address[0]);
  if (line.empty()) {
    error = "dbus-daemon could not be started";
    return false;
  }
  // The flag tells an unset variable from an empty one, so the destructor restores the right
  // state.
  if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    previous_ = was;
    hadPrevious_ = true;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
  // The login keyring made and unlocked with the password read on its input.
  int password[2];
  if (::pipe2(password, O_CLOEXEC) != 0) return false;
  keyring_ = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, password[0], -1);
  ::close(password[0]);
  // The 12 bytes carry no newline; closing the write end marks the end of the password.
  const bool written = ::write(password[1], "deverrouille", 12) == 12;
  ::close(password[1]);
  if (keyring_ < 0 || !written) {
    error = "gnome-keyring-daemon could not be started (scripts/deps --test installs it)";
    return false;
  }
  // Ready once the secret service answers.
  for (int i = 0; i < 200; ++i) {
    // Only the second command's status counts: grep succeeds once the name has an owner on the
    // bus. The 200 tries sleep 50 ms each, about 10 seconds besides the commands' own time.
    if (RunCommand("secret-tool search --all zelvane essai >/dev/null 2>&1; "
                   "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'")
            .status == 0)
      return true;
    ::usleep(50 * 1000);
  }
  error = "the secret service never came on the bus";
  return false;
}

// The keyring daemon goes before the bus it is connected to.
RealKeyring::~RealKeyring() {
  Reap(keyring_);
  Reap(bus_);
  if (hadPrevious_) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace zelvane::test
