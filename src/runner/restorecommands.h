// zelvane-run --list and --restore: a set's archives and bringing files back
// from one of them, from a terminal.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "core/messages.h"

namespace zelvane::runner {

constexpr int kRestoreCancelled = 9;    // SIGINT or SIGTERM
constexpr int kRestoreUsage = 64;       // a wrong command line
constexpr int kRestoreIncomplete = 18;   // some files were not restored (listed)
constexpr int kTampered = 65;           // entries added or changed without the password (listed)
constexpr int kWrongPassword = 77;
constexpr int kNothingRestored = 100;    // set, archive or target unreadable

// Questions of the set reader (another version) become warnings on stderr.
class StderrMessages : public MessageSink {
 public:
  MsgAnswer Show(const std::string& text, MsgIcon, MsgButtons) override {
    std::fprintf(stderr, "Avertissement : %s\n", text.c_str());
    return MsgAnswer::Ok;
  }
};

// argv[1] is "--list" or "--restore". Returns the exit code.
int ListOrRestore(int argc, char** argv, const std::atomic<bool>& cancel);

// The password of an archive: on a terminal, without echo; elsewhere
// (`orLine`) one line of standard input, else "".
std::string AskPassword(bool orLine = false);

extern const char* const kRestoreHelp;

}  // namespace zelvane::runner
