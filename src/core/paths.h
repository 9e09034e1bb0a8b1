// Path and folder helpers. Paths are UTF-8 text with "/" as the separator; a
// backslash is an ordinary character. The file system root "/" is the one
// folder path that keeps its trailing separator.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane {

// Text up to and including the last "/"; empty when there is none.
std::string GetFolderPart(std::string_view path);
// Text after the last "/"; the whole text when there is none.
std::string GetNamePart(std::string_view path);
// Text before the last "."; unchanged when there is none.
std::string StripExtension(std::string_view name);
// Text from the last "." to the end, dot included; empty when there is none.
std::string GetExtension(std::string_view name);
// Removes one trailing "/", except from the root "/" itself.
std::string StripTrailingBackslash(std::string_view path);
// Text before the first NUL character.
std::string StripNul(std::string_view text);
// Absolute form of a path: a relative path is taken from the current folder.
// Components keep their names; "" stays "".
std::string GetLongPath(std::string_view path);
// GetLongPath of `path`, cleaned of ".", ".." and empty components as text
// (links are not looked at): "/a/./b/../c" gives "/a/c", ".." at the root
// stays at the root. "" stays "".
std::string CleanPath(std::string_view path);
// Whether a component of `path` is "." or "..".
bool HasDotComponent(std::string_view path);
// Joins a folder and a name with one "/", never doubling it after the root.
std::string JoinPath(std::string_view folder, std::string_view name);
// An XDG folder: $`variable` when it is absolute, else `fallback` below HOME
// ("XDG_CACHE_HOME", ".cache").
std::string UserFolder(const char* variable, const char* fallback);
// Renames within one file system, never replacing an existing file (EEXIST).
bool RenameNoReplace(const std::string& from, const std::string& to);
// The same for two names in the folder open as `dir` (AT_FDCWD: the current one).
bool RenameNoReplaceAt(int dir, const std::string& from, const std::string& to);

// The folder (without trailing "/") followed by every folder below it, breadth
// first, children of a folder in name order. Hidden folders (names beginning
// with ".") are walked like any other; symbolic links to folders are not
// followed (`links`, when given, receives them); a folder that cannot be read
// is kept without children.
// `problems`, when given, receives what the walk could not look at (an entry
// whose kind cannot be known, a listing cut short, a path holding a NUL) with
// its errno; a folder that cannot be opened is left to whoever lists it next.
struct WalkProblem {
  std::string path;
  int error = 0;
};
// `skip`, when given, is asked for each folder met (the top one included)
// with its path and status: true leaves it out with everything below it.
using FolderSkip = std::function<bool(const std::string& path, const struct stat& folder)>;
std::vector<std::string> ListSubfolders(std::string_view folder, std::vector<WalkProblem>* problems = nullptr,
                                        const FolderSkip& skip = nullptr);

}  // namespace zelvane
