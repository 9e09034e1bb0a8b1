// A systemd user manager of the test's own, for tests that want the real
// thing behind `systemctl --user`: its runtime and configuration folders lie
// below a temporary folder, and it is stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/test_env.h"

namespace zelvane::test {

class PrivateUserSystemd {
 public:
  // Starts `systemd --user` in a private mount namespace whose /run holds
  // /run/systemd/system, which the manager wants to see and a container lacks
  // (creating the namespace needs root, as CI has).
  PrivateUserSystemd();
  ~PrivateUserSystemd();
  PrivateUserSystemd(const PrivateUserSystemd&) = delete;
  PrivateUserSystemd& operator=(const PrivateUserSystemd&) = delete;

  // "" when the manager answers; otherwise why it could not be started.
  const std::string& failure() const { return failure_; }
  std::string runtimeDir() const { return (root_.path() / "runtime").string(); }
  std::string configDir() const { return (root_.path() / "config").string(); }
  std::string unitDir() const { return configDir() + "/systemd/user"; }
  // "XDG_RUNTIME_DIR=… XDG_CONFIG_HOME=…" to put before a command.
  std::string Environment() const;
  // A shell command run in the manager's mount namespace (mounts made there
  // are the ones the manager sees).
  CommandResult InNamespace(const std::string& command) const;
  // `systemctl --user ARGS` (ARGS already quoted) against this manager.
  CommandResult Systemctl(const std::string& args) const;

 private:
  TempDir root_;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace zelvane::test
