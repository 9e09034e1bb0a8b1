// Choosing a set's remote: the remotes that rclone's configuration names, a
// location split into remote and folder and joined back, and the trial of a
// location (can it be listed, can a file be written there and deleted).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/offsite/offsite.h"

namespace zelvane::offsite {

struct Remotes {
  Result result;
  std::vector<std::string> names;  // "nas:", as `rclone listremotes` writes them
};
Remotes ListRemotes(const Control& control);

// "nas:Sauvegardes/Zelvane" → {"nas:", "Sauvegardes/Zelvane"}; ":webdav:x" →
// {":webdav:", "x"}. A text without a remote part is all remote.
struct LocationParts {
  std::string remote;
  std::string folder;
};
LocationParts SplitLocation(std::string_view location);
// The reverse: "nas" or "nas:" with "Sauvegardes" → "nas:Sauvegardes"; a remote
// part that already holds a folder ("nas:a") takes `folder` below it.
std::string JoinLocation(std::string_view remote, std::string_view folder);

// Lists `location`, writes a small file under a name of our own
// (".zelvane-essai-XXXXXX", never one of the set's), then deletes it; a
// folder that the trial had to create is removed again. `text` says in French
// what was found either way (how many files and archives of `setName`).
Result TryLocation(const std::string& location, const std::string& setName, const Control& control);

}  // namespace zelvane::offsite
