// PrivateUserSystemd: one `systemd --user` per test, in its own mount namespace.
#include "support/user_systemd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

extern char** environ;

namespace zelvane::test {
namespace fs = std::filesystem;

PrivateUserSystemd::PrivateUserSystemd() {
  fs::create_directories(root_.path() / "runtime");
  fs::permissions(root_.path() / "runtime", fs::perms::owner_all);
  fs::create_directories(unitDir());
  const std::string log = (root_.path() / "systemd.log").string();
  const std::string runtime = runtimeDir(), config = configDir();
  // Only this namespace's /run is replaced (large enough for the manager's
  // safety margin on daemon-reload); the runtime folder is outside it,
  // so systemctl reaches the manager's private socket from the test itself.
  const char* script =
      "mount -t tmpfs -o size=64m,mode=755 zelvane-test /run && mkdir -p /run/systemd/system || exit 99\n"
      "exec systemd --user\n";
  // Everything the child needs is made before fork: it only opens and execs.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
        entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
      env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  env.push_back("XDG_CONFIG_HOME=" + config);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* const argv[] = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execvpe("unshare", const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  if (pid_ < 0) {
    failure_ = "fork failed";
    return;
  }
  // The manager makes its folder, then its socket in it; a manager that could
  // not start makes neither, and the wait ends at its limit.
  if (!WaitForFile(runtime + "/systemd", std::chrono::seconds(10)) ||
      !WaitForFile(runtime + "/systemd/private", std::chrono::seconds(10))) {
    int status = 0;
    const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended) pid_ = -1;
    failure_ = "systemd --user did not start" + std::string(ended ? " (it ended)" : "") + ": " + ReadFile(log);
    return;
  }
  const CommandResult answer = Systemctl("show-environment");
  if (answer.status != 0) failure_ = "systemd --user does not answer: " + answer.output;
}

PrivateUserSystemd::~PrivateUserSystemd() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string PrivateUserSystemd::Environment() const {
  return "XDG_RUNTIME_DIR=" + Quote(runtimeDir()) + " XDG_CONFIG_HOME=" + Quote(configDir());
}

CommandResult PrivateUserSystemd::InNamespace(const std::string& command) const {
  return RunCommand("nsenter -t " + std::to_string(pid_) + " -m sh -c " + Quote(command));
}

CommandResult PrivateUserSystemd::Systemctl(const std::string& args) const {
  return RunCommand("env -u DBUS_SESSION_BUS_ADDRESS " + Environment() + " systemctl --user " + args);
}

}  // namespace zelvane::test
