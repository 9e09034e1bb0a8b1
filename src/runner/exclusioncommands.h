// zelvane-run --exclude: a set's own exclusions (paths and patterns) and
// whether it takes caches and trash, shown or changed from a terminal.
#pragma once

namespace zelvane::runner {

// argv[1] is "--exclude" followed by a set file. Returns the exit code.
int ExcludeCommand(int argc, char** argv);

extern const char* const kExcludeHelp;

}  // namespace zelvane::runner
