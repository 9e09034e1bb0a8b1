// zelvane-run --missing and --search: every archive of a set at once, from a
// terminal: the files of a folder that the disk no longer has (listed, or
// restored in one go, each from its newest archive), and the files whose
// name holds a text, with the archives that hold them.
#pragma once

#include <atomic>

namespace zelvane::runner {

// argv[1] is "--missing". Returns the exit code (those of --restore).
int MissingFiles(int argc, char** argv, const std::atomic<bool>& cancel);
// argv[1] is "--search".
int SearchArchives(int argc, char** argv, const std::atomic<bool>& cancel);

}  // namespace zelvane::runner
