// Internal: turning file specs into the list of entries to archive.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::zip {

// `name` against a wildcard mask with * and ?, without regard to case. A mask
// ending in ".*" also matches names without a dot ("*.*" matches every name).
// Names and masks are UTF-8; invalid bytes compare as they are.
bool MatchMask(std::string_view name, std::string_view mask);

// True when the last component of `spec` holds a wildcard.
bool IsMaskSpec(std::string_view spec);

struct SourceItem {
  std::string path;       // where to read it
  std::string entryName;  // its name in the archive ("a/b.txt", "a/b/" for a folder)
  bool directory = false;
  std::uint64_t size = 0;  // as found while expanding
};

struct Expansion {
  std::vector<SourceItem> items;       // in archive order, no name twice
  std::vector<std::string> unmatched;  // file specs that named nothing
  std::uint64_t fileCount = 0;
  std::uint64_t byteCount = 0;
};

// Entry name of a path: no leading "/", no empty or "." components.
std::string EntryNameOf(std::string_view path);

// Expands the file specs in order. Files come from a file path, or from
// a mask in its folder (regular files only, links to files followed, names
// beginning with "." skipped). With `emptyFolders`, every folder named by a
// file spec in which no file was taken gets a folder entry. `stop` is
// asked now and then; when it answers true the expansion ends early. Files for
// which `leaveOut` answers true are not taken.
Expansion ExpandSpecs(const std::vector<std::string>& specs, bool emptyFolders,
                      const std::function<bool()>& stop,
                      const std::function<bool(const std::string& path)>& leaveOut = {});

}  // namespace zelvane::zip
