// rclone for tests: its configuration in the test's own HOME, and servers
// (`rclone serve webdav`, `rclone serve sftp`, one that never answers)
// started on 127.0.0.1 with a port the system picks, a user and a password.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace zelvane::test {

// Writes $XDG_CONFIG_HOME/rclone/rclone.conf (call after IsolateUserFolders).
void WriteRcloneConfig(const std::string& text);
// "[loc]\ntype = local\n" encrypted by rclone with the password "motdepasse".
inline constexpr const char* kEncryptedRcloneConfig =
    "# Encrypted rclone configuration File\n\nRCLONE_ENCRYPT_V0:\n"
    "YYmJ+VgcparM22LeL/hiwj3dUzLyGSiQCJzK8pZsI7E28OpAGoMNRC1ePuEGMGMi+GW1wcMvMcMQS4sI";

// kEncryptedRcloneConfig as the configuration while it lives; an empty one
// after, which the next test's servers can read.
class ScopedEncryptedConfig {
 public:
  ScopedEncryptedConfig() { WriteRcloneConfig(kEncryptedRcloneConfig); }
  ~ScopedEncryptedConfig() { WriteRcloneConfig(""); }
  ScopedEncryptedConfig(const ScopedEncryptedConfig&) = delete;
  ScopedEncryptedConfig& operator=(const ScopedEncryptedConfig&) = delete;
};

// A password in the form rclone.conf keeps it (`rclone obscure`).
std::string Obscure(const std::string& password);

// A stand-in for the keyring's `secret-tool`, first in PATH while it lives:
// `lookup zelvane rclone-config` prints $HOME/trousseau (fails without it),
// `store` writes its standard input there; every call's arguments go to
// $HOME/appels.
class StandInKeyring {
 public:
  StandInKeyring() : home_(std::getenv("HOME")), path_(std::getenv("PATH")) {
    const std::string bin = dir_.str() + "/bin";
    std::filesystem::create_directories(bin);
    dir_.Write("bin/secret-tool",
               "#!/bin/sh\n"
               "echo \"$*\" >> \"$HOME/appels\"\n"
               "case \"$1\" in\n"
               "lookup) [ \"$*\" = \"lookup zelvane rclone-config\" ] && [ -f \"$HOME/trousseau\" ] || exit 1\n"
               "        cat \"$HOME/trousseau\" ;;\n"
               "store) cat > \"$HOME/trousseau\" ;;\n"
               "*) exit 2 ;;\n"
               "esac\n");
    std::filesystem::permissions(bin + "/secret-tool", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin + ":" + path_).c_str(), 1);
    Forget();
  }
  ~StandInKeyring() {
    ::setenv("PATH", path_.c_str(), 1);
    Forget();
  }
  StandInKeyring(const StandInKeyring&) = delete;
  StandInKeyring& operator=(const StandInKeyring&) = delete;
  void Hold(const std::string& password) const { std::ofstream(home_ + "/trousseau") << password << "\n"; }
  std::string Held() const { return Read(home_ + "/trousseau"); }
  std::string Calls() const { return Read(home_ + "/appels"); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Forget() const {
    std::filesystem::remove(home_ + "/appels");
    std::filesystem::remove(home_ + "/trousseau");
  }
  TempDir dir_;
  std::string home_, path_;
};

// The desktop's keyring as it is: a private session bus and GNOME's keyring
// daemon (its secret service, unlocked), under the test's HOME and XDG
// folders, named by DBUS_SESSION_BUS_ADDRESS while this lives. `Start` is
// false, with why in `error`, when either cannot be started.
class RealKeyring {
 public:
  RealKeyring() = default;
  ~RealKeyring();
  RealKeyring(const RealKeyring&) = delete;
  RealKeyring& operator=(const RealKeyring&) = delete;
  bool Start();
  std::string error;

 private:
  pid_t bus_ = -1, keyring_ = -1;
  std::string previous_;
  bool hadPrevious_ = false;
};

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
