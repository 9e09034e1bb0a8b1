// zelvane-run --schedule, --unschedule and --schedules: a set's scheduled
// runs as a systemd user timer, and the list of all of them, from a terminal.
#pragma once

namespace zelvane::runner {

constexpr int kNoUserManager = 69;   // the user's systemd manager does not answer or refused
constexpr int kUnitsNotWritten = 73;
constexpr int kSetUnreadable = 100;

// argv[1] is "--schedule" or "--unschedule". Returns the exit code.
int ScheduleCommand(int argc, char** argv);

// `zelvane-run --schedules`: every schedule of the user on standard output.
int ListSchedulesCommand(int argc, char** argv);

extern const char* const kScheduleHelp;

}  // namespace zelvane::runner
