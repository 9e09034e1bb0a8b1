// zelvane-run --versions: the versions of one file in a set's archives, from
// a terminal, ranked as --list ranks the archives so that --restore brings
// any of them back.
#pragma once

#include <atomic>
#include <string>

namespace zelvane::runner {

// `word` as a shell reads it back.
std::string ShellWord(const std::string& word);

// argv[1] is "--versions". Returns the exit code (those of --restore).
int ListVersions(int argc, char** argv, const std::atomic<bool>& cancel);

}  // namespace zelvane::runner
