// zelvane-run --list and --restore: a set's archives and bringing files back
// from one of them, from a terminal.
#pragma once

#include <atomic>

namespace zelvane::runner {

constexpr int kRestoreIncomplete = 18;   // some files were not restored (listed)
constexpr int kWrongPassword = 77;
constexpr int kNothingRestored = 100;    // set, archive or target unreadable

// argv[1] is "--list" or "--restore". Returns the exit code.
int ListOrRestore(int argc, char** argv, const std::atomic<bool>& cancel);

extern const char* const kRestoreHelp;

}  // namespace zelvane::runner
