/*
 * Keeps the folders left out as device and inode pairs and looks up the status of what a run meets
 * among them. LeavesOutFileIn asks this of a file's parent and caches one answer in mutable
 * members, so even its const calls change state.
 */
#include "core/run/exclusions.h"

#include <algorithm>

#include "core/paths.h"

namespace zelvane {

std::vector<std::string> Exclusions::ProgramFolders() {
  return {JoinPath(UserFolder("XDG_CACHE_HOME", ".cache"), "zelvane"),
          JoinPath(UserFolder("XDG_STATE_HOME", ".local/state"), "zelvane")};
}

void Exclusions::LeaveOutFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const auto id = std::make_pair(st.st_dev, st.st_ino);
  if (std::find(folders_.begin(), folders_.end(), id) == folders_.end()) folders_.push_back(id);
  // The remembered answer may be about the folder just added.
  lastFolder_.clear();
}

bool Exclusions::LeavesOut(const struct stat& folder) const {
  return std::find(folders_.begin(), folders_.end(), std::make_pair(folder.st_dev, folder.st_ino)) != folders_.end();
}

bool Exclusions::LeavesOutFileIn(const std::string& path) const {
  if (folders_.empty()) return false;
  std::string folder = GetFolderPart(path);
  if (folder.empty()) folder = ".";
  // An empty lastFolder_ means that no answer is remembered.
  if (folder != lastFolder_ || lastFolder_.empty()) {
    struct stat st {};
    lastAnswer_ = ::stat(folder.c_str(), &st) == 0 && LeavesOut(st);
    lastFolder_ = folder;
  }
  return lastAnswer_;
}

}  // namespace zelvane
