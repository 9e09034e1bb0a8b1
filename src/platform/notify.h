// Desktop notifications for runs nobody watches (zelvane-run, and the run
// window the desktop opens for a .zlv file): a run that ends with an error or
// warnings says so in the user's words over D-Bus, critical for a failure and
// normal for warnings, with an action "Voir les messages" that opens the
// run's messages, kept in a dated log that the set's next good run removes.
// A run that waits for its destination says so too, and a scheduled run whose
// set file is gone says so with an action that removes the schedule. Without
// a session bus or a notification server nothing happens.
//
// Each set has one notification at a time, under its tag: a new one replaces
// it, the run that starts after a wait withdraws "en attente", and a good run
// withdraws a failure's (whose log it removes). The server's id of each shown
// notification is remembered in the state folder (notices/TAG).
//
// Where the desktop offers org.gtk.Notifications, a notification is the tag
// of the application kMessagesAppId there, and its actions are desktop
// actions: the server activates the D-Bus service kMessagesAppId
// (zelvane-run --messages-service, started on demand) when one is clicked.
// Otherwise (org.freedesktop.Notifications) the server sends actions back to
// the connection that sent the notification: that same service shows every
// notification of every run and stays for as long as one of them is shown,
// one process at most. A run reaches it through a short-lived helper
// (zelvane-run --notify, --withdraw) that ends once it has been answered.
#pragma once

#include <string>

#include "core/cipher.h"
#include "core/run/runend.h"
#include "core/schedule.h"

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
  std::string unschedule;  // the set path whose schedule the action removes; "" for none
  std::string tag;      // one per set: a later notice of the set replaces it
  Urgency urgency = Urgency::Normal;
};
RunNotice MakeRunNotice(const std::string& setPath, const RunEnd& end);
// "Sauvegarde en attente : …": the destination is missing, the run waits for it.
RunNotice MakeWaitingNotice(const std::string& setPath, const std::string& destination, int limitSeconds);
// The scheduled set's file is gone: says so, with the action that removes its schedule.
RunNotice MakeSetGoneNotice(const std::string& setPath, const Schedule& schedule);
// The tag of the set's notifications.
std::string NoticeTag(const std::string& setPath);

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

// Runs `helper --notify URGENCY TAG SUMMARY BODY LOG UNSCHEDULE` and waits
// a few seconds at most until it says the notification is shown. False when
// it was not (no bus, no server, no helper).
bool StartNotification(const std::string& helper, const RunNotice& notice);
// Closes the set's notification, if one is remembered (`helper --withdraw TAG`).
void WithdrawNotification(const std::string& helper, const std::string& tag);

// The state folder's record of the notification shown under `tag`: the
// server's id, "gtk" for one of org.gtk.Notifications; "" for none.
std::string RememberedNotice(const std::string& tag);

// The helpers: `--notify …` shows the notification (through the service
// above, which it starts itself where D-Bus cannot), says "sent" on standard
// output and ends; `--withdraw TAG` closes the tag's notification. 0 when
// done, 1 otherwise.
int NotificationHelperMain(int argc, char** argv);

// zelvane-run --messages-service: kMessagesAppId on the session bus. Serves
// org.freedesktop.Application (ActivateAction "messages" [LOG] opens LOG when
// it is one of the kept logs; "unschedule" [SET] removes the schedule of a
// set whose file is gone) and fr.morvek.Zelvane.Notices (Show, Withdraw),
// which shows the notifications and answers their actions. Ends a short while
// after its last call once it shows nothing.
int MessagesServiceMain(int argc, char** argv);

}  // namespace zelvane
