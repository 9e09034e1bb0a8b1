// zelvane-run --remote: a set's off-site copy (rclone location and count)
// shown, set or taken away from a terminal.
#pragma once

namespace zelvane::runner {

// argv[1] is "--remote" followed by a set file. Returns the exit code.
int RemoteCommand(int argc, char** argv);

extern const char* const kRemoteHelp;

}  // namespace zelvane::runner
