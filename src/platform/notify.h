// Desktop notifications for runs nobody watches (zelvane-run, and the run
// window the desktop opens for a .zlv file): a run that ends with an error or
// warnings says so in the user's words over D-Bus, critical for a failure and
// normal for warnings, with an action "Voir les messages" that opens the
// run's messages, kept in a dated log that the set's next good run removes.
// A run that waits for its destination says so too. Without a session bus
// or a notification server nothing happens.
//
// Where the desktop offers org.gtk.Notifications, the action is a desktop
// action: the notification server activates the D-Bus service kMessagesAppId
// (zelvane-run --messages-service, started on demand) whenever it is clicked,
// so no process waits for it. Otherwise (org.freedesktop.Notifications) the
// server sends the action back to the connection that sent the notification:
// a helper process (zelvane-run --notify) keeps that connection for as long
// as the notification is shown.
#pragma once

#include <string>

#include "core/cipher.h"
#include "core/run/runend.h"

namespace zelvane {

// The D-Bus name and desktop entry id of the action's service, and its object.
inline constexpr const char* kMessagesAppId = "fr.morvek.Zelvane.Messages";
inline constexpr const char* kMessagesAppPath = "/fr/morvek/Zelvane/Messages";

// An error (a result other than 0 or 9, cancelled) or a success with warnings.
bool RunNeedsNotice(int result, bool warnings);

struct RunNotice {
  enum class Urgency { Normal = 1, Critical = 2 };
  std::string summary;  // "Sauvegarde « Daily.zlv »"
  std::string body;     // what happened, in the user's words
  std::string logPath;  // the messages, opened by the action; "" for none
  std::string tag;      // one per set: a later notice of the set replaces it where the server can
  Urgency urgency = Urgency::Normal;
};
RunNotice MakeRunNotice(const std::string& setPath, const RunEnd& end);
// "Sauvegarde en attente : …": the destination is missing, the run waits for it.
RunNotice MakeWaitingNotice(const std::string& setPath, const std::string& destination, int limitSeconds);

// How a run of the set at `setPath` ended, from its result and messages (the
// run window's): the first message, and whether the set's destination is missing.
RunEnd RunEndOf(const std::string& setPath, int result, bool warnings, const std::string& messages,
                const CipherKeys& keys);

// $XDG_STATE_HOME/zelvane (else ~/.local/state/zelvane).
std::string RunLogFolder();
// RunLogFolder() / one name per set path.
std::string RunLogPath(const std::string& setPath);
// Writes the messages (owner only); false when it cannot.
bool WriteRunLog(const std::string& path, const std::string& text);

// After a run: a good run (0, no warnings) removes the set's kept log; a run
// that needs a notice replaces it by its messages, headed by the set, the
// date and time, and the notice's text, then starts the notification.
// `helper` is a zelvane-run.
void NoticeRunEnd(const std::string& setPath, const RunEnd& end, const std::string& messages,
                  const std::string& helper);

// Starts `helper --notify URGENCY TAG SUMMARY BODY LOG` in a session of its
// own and waits a few seconds at most until it says the notification is
// shown. False when it was not (no bus, no server, no helper).
bool StartNotification(const std::string& helper, const RunNotice& notice);

// The helper (argv: program, "--notify", urgency, tag, summary, body, log):
// shows the notification and says so on standard output. Through
// org.gtk.Notifications it ends there; otherwise it waits for the action
// (the log opens with the desktop's viewer, xdg-open) until the notification
// is closed or the server goes. 0 when shown, 1 otherwise.
int NotificationHelperMain(int argc, char** argv);

// zelvane-run --messages-service, started by D-Bus activation: serves
// org.freedesktop.Application on kMessagesAppId; ActivateAction("messages",
// [LOG]) opens LOG when it is one of the kept logs. Ends once it has served,
// or after a short while without a call.
int MessagesServiceMain(int argc, char** argv);

}  // namespace zelvane
