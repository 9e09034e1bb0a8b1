// One rclone command as a child process: arguments as a list (no shell),
// standard input from /dev/null, standard output kept, standard error read as
// rclone's JSON log (statistics and errors). The environment is the
// program's own, so RCLONE_CONFIG and the user's configuration apply.
//
// rclone runs in a process group of its own, killed when the call ends, and
// dies with the thread that started it (and so with the program, however it
// ends). No call waits on a storage that does not answer beyond the limits:
// rclone gets them as its connection and idle time-outs, and a call that
// shows no progress (statistics, output) for the idle limit is stopped here,
// whatever rclone's retries would make of it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/offsite/json.h"
#include "core/offsite/offsite.h"

namespace zelvane::offsite {

// In seconds. ZELVANE_RCLONE_LIMITS="CONNECT,IDLE" replaces them (tests).
struct Limits {
  int connect = 30;  // to connect to the storage
  int idle = 300;    // without any progress
};
Limits CurrentLimits();

struct RcloneRun {
  bool started = false;    // false: the program could not be started (not installed)
  bool cancelled = false;  // stopped because Control::cancelled said so
  bool stalled = false;    // stopped after the idle limit without progress
  int exitCode = -1;       // rclone's, once it ended by itself
  std::string output;      // standard output
  std::string error;       // rclone's last error message, "" when none
  Limits limits;           // those the call ran with
  bool Ok() const { return started && !cancelled && !stalled && exitCode == 0; }
  // Stopped here, or by a time-out of rclone's own: the storage did not answer.
  bool NoAnswer() const;
};

// The configuration file rclone reads: $RCLONE_CONFIG, else
// $XDG_CONFIG_HOME/rclone/rclone.conf (~/.config when unset).
std::string ConfigPath();
// Whether that file is encrypted (its first line says so).
bool ConfigEncrypted();
// How rclone gets the password of an encrypted configuration, unless
// RCLONE_CONFIG_PASS gives it: from the user's keyring, where the
// "Copie hors site..." dialog stores it (`secret-tool store ... zelvane
// rclone-config`). No password is ever on a command line or in the
// environment of ours.
inline constexpr const char* kPasswordCommand = "secret-tool lookup zelvane rclone-config";

// Runs `program` with the options every call shares, then `args`. `stats`,
// when given, receives each statistics object of the log (and asks rclone
// for one a second). `remote`: false for a call on local files only (a hash),
// which no idle limit stops.
RcloneRun RunRclone(const Control& control, const std::vector<std::string>& args,
                    const std::function<void(const Json&)>& stats = {}, bool remote = true);

// "Le stockage distant « location » ne répond pas (…)." for a run that
// NoAnswer() describes.
std::string NoAnswerText(const std::string& location, const RcloneRun& run);

// Why a call failed, when rclone's message says so beyond doubt.
enum class Trouble {
  kOther,
  kUnknownRemote,   // the remote's name is not in rclone's configuration
  kBrokenConfig,    // the configuration file cannot be read or parsed
  kConfigPassword,  // an encrypted configuration, without its right password
  kUnreachable,     // connection refused, server name unknown, no route
};
Trouble Classify(const RcloneRun& run);
// The French text of a failed run's trouble on `location` ("" for a call
// that names none); "" for Trouble::kOther.
std::string TroubleText(const std::string& location, const RcloneRun& run);

// Clean-up calls after `after` (what it left on the storage removed), in
// order: at once, or, once `after` or one of them was cancelled or stalled,
// on a thread of their own that nobody waits for (see AwaitCleanUps). Gives
// the runs made at once.
std::vector<RcloneRun> CleanUp(const Control& control, const RcloneRun& after,
                               const std::vector<std::vector<std::string>>& calls);

// rclone's message as a log line gives it, without its date and time.
std::string LogMessage(const std::string& line);

}  // namespace zelvane::offsite
