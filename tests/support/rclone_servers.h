// rclone for tests: its configuration in the test's own HOME, and servers
// (`rclone serve webdav`, `rclone serve sftp`, one that never answers)
// started on 127.0.0.1 with a port the system picks, a user and a password.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::test {

// Writes $XDG_CONFIG_HOME/rclone/rclone.conf (call after IsolateUserFolders).
void WriteRcloneConfig(const std::string& text);
// A password in the form rclone.conf keeps it (`rclone obscure`).
std::string Obscure(const std::string& password);

enum class RemoteKind { kWebdav, kSftp };
// An rclone.conf section "[name]" for a server of `kind` on 127.0.0.1:`port`.
std::string RemoteSection(RemoteKind kind, const std::string& name, int port, const std::string& user,
                          const std::string& password);

class RcloneServer {
 public:
  using Kind = RemoteKind;
  RcloneServer(Kind kind, std::string root, std::string user = "zelvane", std::string password = "secret-serveur");
  ~RcloneServer();
  RcloneServer(const RcloneServer&) = delete;
  RcloneServer& operator=(const RcloneServer&) = delete;

  // Starts the server and waits until it says where it listens (its log
  // line); false when it ended first, `log()` then says why.
  bool Start();
  // Kills the server and waits for it.
  void Stop();
  int port() const { return port_; }
  std::string log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // An rclone.conf section "[name]" for this server; `password` other than
  // the server's gives a remote the server refuses.
  std::string Section(const std::string& name, const std::string& password = {}) const;

 private:
  Kind kind_;
  std::string root_, user_, password_;
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int port_ = 0;  // guarded by mutex_ until Start returns
  bool ended_ = false;
  std::string log_;
};

// A server on 127.0.0.1 that accepts every connection and never answers nor
// closes one: a storage that hangs. Full: it accepts none, its queue of
// connections is full, and every new one waits to connect.
class SilentServer {
 public:
  enum class Mode { kAccepting, kFull };
  explicit SilentServer(Mode mode = Mode::kAccepting);  // listening once made
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  int accepted() const;
  // Waits until more than `count` connections came, at most `limit`.
  bool WaitForMoreThan(int count, std::chrono::milliseconds limit) const;
  std::string Section(const std::string& name, RemoteKind kind) const;

 private:
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<int> held_;  // guarded by mutex_: the connections accepted, or those that fill the queue
};

}  // namespace zelvane::test
