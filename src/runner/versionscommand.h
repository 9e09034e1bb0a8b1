// zelvane-run --versions: the versions of one file in a set's archives, from
// a terminal, ranked as --list ranks the archives so that --restore brings
// any of them back.
#pragma once

#include <atomic>

namespace zelvane::runner {

// argv[1] is "--versions". Returns the exit code (those of --restore).
int ListVersions(int argc, char** argv, const std::atomic<bool>& cancel);

}  // namespace zelvane::runner
