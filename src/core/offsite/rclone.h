// One rclone command as a child process: arguments as a list (no shell),
// standard input from /dev/null, standard output kept, standard error read as
// rclone's JSON log (statistics and errors). The environment is the
// program's own, so RCLONE_CONFIG and the user's configuration apply.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/offsite/json.h"
#include "core/offsite/offsite.h"

namespace zelvane::offsite {

struct RcloneRun {
  bool started = false;    // false: the program could not be started (not installed)
  bool cancelled = false;  // killed because Control::cancelled said so
  int exitCode = -1;       // rclone's, once it ended by itself
  std::string output;      // standard output
  std::string error;       // rclone's last error message, "" when none
  bool Ok() const { return started && !cancelled && exitCode == 0; }
};

// Runs `program` with the options every call shares, then `args`. `stats`,
// when given, receives each statistics object of the log (and asks rclone
// for one a second). `cancellable`: false for the clean-up after a cancel.
RcloneRun RunRclone(const Control& control, const std::vector<std::string>& args,
                    const std::function<void(const Json&)>& stats = {}, bool cancellable = true);

// rclone's message as a log line gives it, without its date and time.
std::string LogMessage(const std::string& line);

}  // namespace zelvane::offsite
