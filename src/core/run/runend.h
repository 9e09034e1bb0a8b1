// How a run ended, in the user's words: what a notification of an unwatched
// run says (the run window and zelvane-run's summary keep ResultText).
#pragma once

#include <string>

namespace zelvane {

inline constexpr int kRunNotStarted = 100;  // the set or its destination stopped the run before the engine

struct RunEnd {
  int result = 0;
  bool warnings = false;
  // The first message of the run (a file that could not be read, …), or the
  // reason it did not start; one line.
  std::string firstError;
  bool setUnreadable = false;      // the set file could not be read or is wrong
  std::string missingDestination;  // the destination folder, when it is not there
  int waitedSeconds = 0;           // how long the run waited for it
  bool copyCancelled = false;      // 76: the off-site copy was cancelled rather than failed
};

// A result other than 0 and 9 (cancelled).
bool RunFailed(int result);
// One or two sentences that name what failed: a missing destination says
// so, a full disk says so, …; a success with warnings names the first one.
std::string RunEndText(const RunEnd& end);
// The first line of `messages` that says something, at most about 200 bytes
// (cut at a character boundary).
std::string FirstMessage(const std::string& messages);

}  // namespace zelvane
