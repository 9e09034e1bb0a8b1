// What a run never backs up, whatever its sources say: the destination folder
// when it lies inside a source (every set's archives, set-aside archives,
// locks and temporaries there), and the program's own cache and state
// folders, which change with every run. Folders are told by their identity
// (device and inode), so that another path to them is left out too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zelvane {

class Exclusions {
 public:
  // The program's own folders under the user's cache and state folders.
  static std::vector<std::string> ProgramFolders();

  // Leaves out `folder` and everything below it; a folder that does not
  // exist is ignored.
  void LeaveOutFolder(const std::string& folder);
  // Whether the folder with this status is left out.
  bool LeavesOut(const struct stat& folder) const;
  // Whether the file at `path` lies directly in a folder left out (the
  // last folder asked is remembered: files come folder by folder).
  bool LeavesOutFileIn(const std::string& path) const;
  bool Empty() const { return folders_.empty(); }

 private:
  std::vector<std::pair<dev_t, ino_t>> folders_;
  mutable std::string lastFolder_;
  mutable bool lastAnswer_ = false;
};

}  // namespace zelvane
