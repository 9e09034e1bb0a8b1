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

// A file or folder that could not be taken.
struct Problem {
  std::string path;
  std::string reason;  // French
  bool failure = true;  // true: a source that could not be read (the run ends with 18); false: a warning
  bool unmatched = false;  // a source line whose mask matched nothing anywhere
};

// A source line of the set, which file specs may belong to: "X" a file taken
// literally, "A" or "B" a folder and a mask.
struct SpecSource {
  char kind = 'B';
  std::string text;
};
struct FileSpec {
  std::string spec;
  int source = -1;  // index into the sources; -1 a bare file spec
};

struct Expansion {
  std::vector<SourceItem> items;       // in archive order, no name twice
  std::vector<Problem> problems;       // in the order met
  std::vector<std::string> unmatched;  // bare file specs that named nothing
  std::uint64_t fileCount = 0;
  std::uint64_t byteCount = 0;
};

// Entry name of a path: the path made absolute and cleaned of ".", ".." and
// empty components, without its leading "/". Never begins with "/" nor holds
// a ".." component.
std::string EntryNameOf(std::string_view path);
// True when `name` is safe to store: no leading "/", no "." or ".." component.
bool IsSafeEntryName(std::string_view name);

// Expands the file specs in order. Files come from a file path, or from
// a mask in its folder (regular files only, links to files followed; hidden
// names, beginning with ".", are taken like any other). The folder that holds
// a file taken, and its ancestors up to the folder of the spec (of the source
// line, for the specs of a walk), get folder entries before the file, so that
// their modes, owners and times are kept; with `emptyFolders`, so does every
// folder a file spec names, files in it or not. `stop` is
// asked now and then; when it answers true the expansion ends early. Files for
// which `leaveOut` answers true are not taken.
Expansion ExpandSpecs(const std::vector<std::string>& specs, bool emptyFolders,
                      const std::function<bool()>& stop,
                      const std::function<bool(const std::string& path)>& leaveOut = {});

// The same for file specs that belong to source lines. A file that a line
// names, or a folder or file met that cannot be read, is a failure; a mask
// that matches nothing in one folder says nothing, but an "A" or "B" line
// that matches nothing anywhere is a warning, and so are dangling links and
// special files (pipes, sockets, devices), which are never opened. "X" specs
// are taken literally: wildcard characters are part of the name.
Expansion ExpandSources(const std::vector<FileSpec>& specs, const std::vector<SpecSource>& sources,
                        bool emptyFolders, const std::function<bool()>& stop,
                        const std::function<bool(const std::string& path)>& leaveOut = {});

}  // namespace zelvane::zip
