// Desktop notifications for runs nobody watches (zelvane-run, and the run
// window the desktop opens for a .zlv file): a run that ends with an error or
// warnings says so over D-Bus (org.freedesktop.Notifications) with an action
// "Voir les messages" that opens the run's messages, kept in a log file.
// Without a session bus or a notification server nothing happens.
//
// The notification is sent by a helper process (zelvane-run --notify) that
// outlives the run: the server sends the action back to the connection that
// sent the notification, so that connection has to stay open after the run.
#pragma once

#include <string>

namespace zelvane {

// An error (a result other than 0 or 9, cancelled) or a success with warnings.
bool RunNeedsNotice(int result, bool warnings);

struct RunNotice {
  std::string summary;  // "Sauvegarde « Daily.zlv »"
  std::string body;     // the run's result text
  std::string logPath;  // the messages, opened by the action
};
RunNotice MakeRunNotice(const std::string& setPath, int result, bool warnings);

// $XDG_STATE_HOME/zelvane (else ~/.local/state/zelvane) / one name per set path.
std::string RunLogPath(const std::string& setPath);
// Writes the messages (owner only); false when it cannot.
bool WriteRunLog(const std::string& path, const std::string& text);

// Keeps the run's messages in its log and starts the notification, when the
// run's end needs one; `helper` is a zelvane-run.
void NoticeRunEnd(const std::string& setPath, int result, bool warnings, const std::string& messages,
                  const std::string& helper);

// Starts `helper --notify SUMMARY BODY LOG` in a session of its own and waits
// a few seconds at most until it says the notification is shown. False when
// it was not (no bus, no server, no helper).
bool StartNotification(const std::string& helper, const RunNotice& notice);

// The helper (argv: program, "--notify", summary, body, log): shows the
// notification, says so on standard output, then waits for its action (the
// log opens with the desktop's viewer, xdg-open) or its closing. 0 when
// shown, 1 otherwise.
int NotificationHelperMain(int argc, char** argv);

}  // namespace zelvane
