// Test helpers: a private HOME and XDG folders for the whole test program,
// temporary folders, and running a piece of code in a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace zelvane::test {

// Points HOME and the XDG folders at a fresh temporary folder; returns it.
std::filesystem::path IsolateUserFolders();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `bytes` to a file below the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
// Waits until `path` exists, at most `limit`: woken by the system each time
// its folder (which must exist) gains an entry. False on timeout.
bool WaitForFile(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(30));
// The same for the first entry of `folder` whose name satisfies `wanted`;
// returns its name, "" on timeout.
std::string WaitForName(const std::string& folder, const std::function<bool(const std::string&)>& wanted,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

// Waits until the process `pid` (any, not only a child) has ended, at most
// `limit`; a zombie has ended. False on timeout.
bool WaitUntilEnded(pid_t pid, std::chrono::milliseconds limit);

// Runs `body` in a forked child and returns its exit status (the value it
// returns, or 128 + signal). The child shares nothing with the test afterwards.
int RunInChild(const std::function<int()>& body);

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error together
};
// Runs a shell command in the C.UTF-8 locale.
CommandResult RunCommand(const std::string& command);
// `text` quoted for the shell.
std::string Quote(const std::string& text);

// In a child: drops root rights to "nobody" so that file permissions apply.
// Returns false when that is not possible.
bool DropRootRights();

// Waits until every file below `folder` was last modified and changed more
// than two seconds ago: files stamped later are never recorded for reuse.
// Times in the future are passed over: such a file is never recorded.
void WaitUntilSettled(const std::string& folder);

}  // namespace zelvane::test
