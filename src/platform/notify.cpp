#include "platform/notify.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "core/paths.h"
#include "core/run/backuprun.h"
#include "core/run/folderwait.h"
#include "core/run/normalise.h"
#include "core/run/runreporter.h"
#include "core/run/runset.h"
#include "core/run/schedulelist.h"
#include "core/schedule.h"

// Handed to the helper, which needs the session bus variables of this process.
extern char** environ;

namespace zelvane {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kGtkService = "org.gtk.Notifications";
constexpr const char* kGtkPath = "/org/gtk/Notifications";
constexpr const char* kNoticesPath = "/fr/morvek/Zelvane/Notices";
constexpr const char* kNoticesInterface = "fr.morvek.Zelvane.Notices";
constexpr const char* kAction = "messages";
constexpr const char* kActionLabel = "Voir les messages";
constexpr const char* kUnscheduleAction = "unschedule";
constexpr const char* kUnscheduleLabel = "Supprimer la planification";
constexpr const char* kGtkRemembered = "gtk";
// Limits each D-Bus call of the helper, and also the whole time a run waits for the helper's
// "sent".
constexpr int kSentWaitMs = 5000;
// The service ends when nobody calls it within this time and it shows nothing.
constexpr int kServiceIdleMs = 20000;
// Once a call was served, the idle timer restarts with this shorter time.
constexpr int kServedIdleMs = 2000;

void OpenLog(const QString& path) {
  // An argument vector: the path reaches the viewer as one argument.
  QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

std::string NoticeFile(const std::string& tag) { return JoinPath(JoinPath(RunLogFolder(), "notices"), tag); }

void RememberNotice(const std::string& tag, const std::string& id) { WriteRunLog(NoticeFile(tag), id + "\n"); }

// Which server, on which bus, gave the ids: the bus's id and the server's
// unique name, never the same for another server or another session. An id
// remembered under another stamp names some other notification, or none.
std::string ServerStamp(QDBusConnection& bus) {
  const QDBusReply<QString> busId = bus.call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
      QStringLiteral("GetId")));
  const QDBusReply<QString> owner = bus.interface()->serviceOwner(QString::fromLatin1(kService));
  if (!busId.isValid() || !owner.isValid()) return {};
  return busId.value().toStdString() + " " + owner.value().toStdString();
}

// The id remembered for `tag` when the server that gave it is still the one
// there; 0 otherwise.
uint RememberedId(QDBusConnection& bus, const std::string& tag) {
  const std::string remembered = RememberedNotice(tag);
  const auto space = remembered.find(' ');
  if (space == std::string::npos || remembered.substr(space + 1) != ServerStamp(bus)) return 0;
  return static_cast<uint>(std::strtoul(remembered.substr(0, space).c_str(), nullptr, 10));
}

void ForgetNotice(const std::string& tag) { unlink(NoticeFile(tag).c_str()); }

// Any program of the session may ask: only the kept logs are opened.
bool IsKeptLog(const std::string& path) {
  std::error_code ec;
  const auto file = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return false;
  const auto folder = std::filesystem::canonical(RunLogFolder(), ec);
  return !ec && file.parent_path() == folder && file.extension() == ".log";
}

std::string OwnProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

// Removes the schedule of a set whose file is gone, and only that: any
// program of the session may ask. "" when done, else why not (French).
std::string UnscheduleGoneSet(const std::string& setPath) {
  struct stat st {};
  // The schedule is that of the cleaned path ("a/../b" is "b"): only a path
  // that is its own cleaned form is taken, so that the set checked is the
  // set unscheduled. Notifications give it so.
  if (setPath.empty() || setPath[0] != '/' || ScheduledSetPath(setPath) != setPath) return "chemin de set invalide";
  if (::stat(setPath.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
    return "le set « " + setPath + " » existe : sa planification se modifie dans Planifier...";
  if (ReadSchedule(setPath).kind == Schedule::Kind::None) return "";
  SystemctlUserManager manager;
  const ScheduleStatus status = ApplySchedule(setPath, Schedule{}, OwnProgram(), manager);
  return status.ok() ? "" : status.error;
}

// Every notification of the freedesktop server, shown and answered by the one
// service process, which stays while one is shown.
class Notices : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "fr.morvek.Zelvane.Notices")
 public:
  explicit Notices(QDBusConnection bus) : bus_(std::move(bus)) {}
  std::function<void()> onChange;  // something was shown, withdrawn or closed
  bool Empty() const { return shown_.empty(); }

 public Q_SLOTS:
  bool Show(const QString& tag, int urgency, const QString& summary, const QString& body, const QString& log,
            const QString& unschedule) {
    uint replaces = 0;
    if (const auto it = shown_.find(tag); it != shown_.end()) replaces = it->second.id;
    else replaces = RememberedId(bus_, tag.toStdString());
    QStringList actions;
    if (!log.isEmpty()) actions << QLatin1String(kAction) << QString::fromUtf8(kActionLabel);
    if (!unschedule.isEmpty()) actions << QLatin1String(kUnscheduleAction) << QString::fromUtf8(kUnscheduleLabel);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zelvane"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency == 2 ? 2 : 1)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    call << QStringLiteral("Zelvane") << replaces << QStringLiteral("zelvane") << summary
         << body.toHtmlEscaped() << actions << hints << -1;
    const QDBusReply<uint> reply = bus_.call(call, QDBus::Block, kSentWaitMs);
    if (!reply.isValid()) {
      Changed();
      return false;
    }
    shown_[tag] = {reply.value(), log, unschedule};
    RememberNotice(tag.toStdString(), std::to_string(reply.value()) + " " + ServerStamp(bus_));
    Changed();
    return true;
  }
  void Withdraw(const QString& tag) {
    uint id = 0;
    if (const auto it = shown_.find(tag); it != shown_.end()) {
      id = it->second.id;
      shown_.erase(it);
    } else {
      id = RememberedId(bus_, tag.toStdString());
    }
    if (id != 0) {
      QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
      call << id;
      bus_.call(call, QDBus::Block, kSentWaitMs);
    }
    ForgetNotice(tag.toStdString());
    Changed();
  }

  // The server's signals (not callable over the bus: only public slots are).
 private Q_SLOTS:
  void ActionInvoked(uint id, const QString& action) {
    const auto it = Find(id);
    if (it == shown_.end()) return;
    if (action == QLatin1String(kAction) && IsKeptLog(it->second.log.toStdString())) OpenLog(it->second.log);
    if (action == QLatin1String(kUnscheduleAction) && !it->second.unschedule.isEmpty()) {
      const QString tag = it->first;
      const std::string why = UnscheduleGoneSet(it->second.unschedule.toStdString());
      if (!why.empty())
        Show(tag, 2, QStringLiteral("Zelvane"),
             QString::fromStdString("La planification n'a pas pu être supprimée : " + why), {}, {});
      else
        Withdraw(tag);
    }
    Changed();
  }
  void NotificationClosed(uint id, uint) {
    const auto it = Find(id);
    if (it == shown_.end()) return;
    if (RememberedId(bus_, it->first.toStdString()) == id) ForgetNotice(it->first.toStdString());
    shown_.erase(it);
    Changed();
  }

 public:
  // The server went: what it showed went with it.
  void ServerGone() {
    for (const auto& [tag, shown] : shown_) ForgetNotice(tag.toStdString());
    shown_.clear();
    Changed();
  }

 private:
  struct Shown {
    uint id;
    QString log, unschedule;
  };
  std::map<QString, Shown>::iterator Find(uint id) {
    for (auto it = shown_.begin(); it != shown_.end(); ++it)
      if (it->second.id == id) return it;
    return shown_.end();
  }
  void Changed() {
    if (onChange) onChange();
  }
  QDBusConnection bus_;
  std::map<QString, Shown> shown_;
};

// org.freedesktop.Application of the messages service: the desktop actions
// "messages" with a kept log as its target, and "unschedule" with a set path.
class MessagesApp : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
 public:
  explicit MessagesApp(QDBusConnection bus) : bus_(std::move(bus)) {}
  std::function<void()> onServed;
 public Q_SLOTS:
  void Activate(const QVariantMap&) { Done(); }
  void Open(const QStringList&, const QString&, const QVariantMap&) { Done(); }
  void ActivateAction(const QString& action, const QVariantList& parameters, const QVariantMap&) {
    if (parameters.size() == 1) {
      QVariant target = parameters[0];
      if (target.canConvert<QDBusVariant>()) target = target.value<QDBusVariant>().variant();
      const std::string value = target.toString().toStdString();
      if (action == QLatin1String(kAction) && IsKeptLog(value)) OpenLog(QString::fromStdString(value));
      if (action == QLatin1String(kUnscheduleAction) && UnscheduleGoneSet(value).empty()) {
        const std::string tag = NoticeTag(value);
        QDBusMessage call =
            QDBusMessage::createMethodCall(kGtkService, kGtkPath, kGtkService, QStringLiteral("RemoveNotification"));
        call << QString::fromLatin1(kMessagesAppId) << QString::fromStdString(tag);
        bus_.call(call, QDBus::Block, kSentWaitMs);
        ForgetNotice(tag);
      }
    }
    Done();
  }

 private:
  void Done() {
    if (onServed) onServed();
  }
  QDBusConnection bus_;
};

// A session bus named by the environment; without one, D-Bus could start a bus
// of its own (X11 autolaunch), which a run must never do.
bool SessionBusNamed() {
  // An address in the environment is enough. Otherwise the socket "bus" must exist in an absolute
  // XDG_RUNTIME_DIR; whether anyone answers there shows only on connecting.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0')
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/' && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  // stat() follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "16/12/2026 à 02:05:09", local time.
std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char text[64];
  // The text takes 22 bytes in UTF-8, "à" being two of them, which leaves ample room in the
  // buffer.
  std::strftime(text, sizeof text, "%d/%m/%Y à %H:%M:%S", &local);
  return text;
}

// Answers Ok without showing anything, so that RunEndOf() can read a set again without putting a
// message before the user.
class QuietMessages : public MessageSink {
 public:
  MsgAnswer Show(const std::string&, MsgIcon, MsgButtons) override { return MsgAnswer::Ok; }
};

// Through org.gtk.Notifications; false when the desktop has none or refuses
// (the messages service is not installed, for one).
bool ShowAsDesktopAction(QDBusConnection& bus, const RunNotice& notice) {
  if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kGtkService))) return false;
  QVariantMap body;
  body.insert(QStringLiteral("title"), QString::fromStdString(notice.summary));
  body.insert(QStringLiteral("body"), QString::fromStdString(notice.body));
  body.insert(QStringLiteral("priority"),
              notice.urgency == RunNotice::Urgency::Critical ? QStringLiteral("urgent") : QStringLiteral("normal"));
  QList<QVariantMap> buttons;
  const auto add = [&](const char* name, const char* label, const std::string& target) {
    const QString action = QStringLiteral("app.") + QLatin1String(name);
    if (buttons.isEmpty()) {
      body.insert(QStringLiteral("default-action"), action);
      body.insert(QStringLiteral("default-action-target"), QString::fromStdString(target));
    }
    QVariantMap button;
    button.insert(QStringLiteral("label"), QString::fromUtf8(label));
    button.insert(QStringLiteral("action"), action);
    button.insert(QStringLiteral("target"), QString::fromStdString(target));
    buttons << button;
  };
  if (!notice.logPath.empty()) add(kAction, kActionLabel, notice.logPath);
  if (!notice.unschedule.empty()) add(kUnscheduleAction, kUnscheduleLabel, notice.unschedule);
  if (!buttons.isEmpty()) body.insert(QStringLiteral("buttons"), QVariant::fromValue(buttons));
  QDBusMessage call = QDBusMessage::createMethodCall(kGtkService, kGtkPath, kGtkService, QStringLiteral("AddNotification"));
  call << QString::fromLatin1(kMessagesAppId) << QString::fromStdString(notice.tag) << body;
  return bus.call(call, QDBus::Block, kSentWaitMs).type() == QDBusMessage::ReplyMessage;
}

// Starts `program ARGS…` in a session of its own with nothing on its standard
// streams but `out` (-1: none); its pid, or -1.
pid_t Spawn(std::vector<std::string> words, int out) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: a Ctrl+C meant for the run does not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, words[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? pid : -1;
}

// Waits at most `ms` for the helper to end; one that does not is left to the
// system once this process ends.
void Reap(pid_t pid, int ms) {
  int status = 0;
  for (int waited = 0; waited <= ms; waited += 20) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return;
    usleep(20 * 1000);
  }
}

// A call to the notices service, started where D-Bus cannot start it (the
// service file is not installed): by this program, once, waited for.
QDBusMessage CallNotices(QDBusConnection& bus, const QString& method, const QVariantList& arguments) {
  const auto call = [&] {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kMessagesAppId, kNoticesPath, kNoticesInterface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kSentWaitMs);
  };
  QDBusMessage reply = call();
  if (reply.type() == QDBusMessage::ReplyMessage) return reply;
  // Not activatable, or the service was just ending: start one, then ask again.
  if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kMessagesAppId))) {
    const pid_t pid = Spawn({OwnProgram(), "--messages-service"}, -1);
    if (pid < 0) return reply;
    for (int waited = 0; waited < kSentWaitMs; waited += 50) {
      if (bus.interface()->isServiceRegistered(QString::fromLatin1(kMessagesAppId))) break;
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // it could not take the name
      QThread::msleep(50);
    }
  }
  return call();
}

}  // namespace

// A cancelled run was stopped by the user; a run refused because another of
// the set is under way leaves the backup to that one.
bool RunNeedsNotice(int result, bool warnings) {
  if (result == zipresult::kAborted || result == kRunBusy) return false;
  return result != 0 || warnings;
}

std::string NoticeTag(const std::string& setPath) { return UnitBaseName(setPath).substr(8); }

RunNotice MakeRunNotice(const std::string& setPath, const RunEnd& end) {
  RunNotice notice;
  notice.summary = "Sauvegarde « " + GetNamePart(setPath) + " »";
  if (RunFailed(end.result)) notice.summary += " : échec";
  RunEnd said = end;
  said.firstError = FrenchEngineMessage(end.firstError);
  notice.body = RunEndText(said);
  notice.logPath = RunLogPath(setPath);
  notice.tag = NoticeTag(setPath);
  notice.urgency = RunFailed(end.result) ? RunNotice::Urgency::Critical : RunNotice::Urgency::Normal;
  return notice;
}

RunNotice MakeWaitingNotice(const std::string& setPath, const std::string& destination, int limitSeconds) {
  RunNotice notice;
  notice.summary = "Sauvegarde « " + GetNamePart(setPath) + " » en attente";
  notice.body = "Le répertoire destination « " + destination +
                " » est absent (disque de sauvegarde non branché ?). La sauvegarde commencera dès qu'il sera "
                "disponible (attente au plus " + DescribeWait(std::chrono::seconds(limitSeconds)) + ").";
  notice.tag = NoticeTag(setPath);
  return notice;
}

RunNotice MakeSetGoneNotice(const std::string& setPath, const Schedule& schedule) {
  RunNotice notice;
  notice.summary = "Sauvegarde « " + GetNamePart(setPath) + " » : set introuvable";
  notice.body = SetGoneText(setPath, schedule);
  // The action carries the path as text: one that is not UTF-8 would come
  // back as another path, and removing its schedule would remove nothing.
  if (const std::string key = ScheduledSetPath(setPath); QString::fromStdString(key).toStdString() == key)
    notice.unschedule = key;
  notice.tag = NoticeTag(setPath);
  notice.urgency = RunNotice::Urgency::Critical;
  return notice;
}

RunEnd RunEndOf(const std::string& setPath, int result, bool warnings, const std::string& messages,
                const CipherKeys& keys) {
  RunEnd end;
  end.result = result;
  end.warnings = warnings;
  end.firstError = FirstMessage(messages);
  // The set is read again only after a failure, to find a cause worth naming. The destination is
  // judged as it is now, not as it was when the run failed.
  if (!RunFailed(result)) return end;
  QuietMessages quiet;
  const RunSetCheck check = ReadSetForRun(setPath, keys, quiet);
  if (!check.set) end.setUnreadable = true;
  else if (!IsFolder(check.set->destination)) end.missingDestination = check.set->destination;
  return end;
}

std::string RunLogFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_STATE_HOME is ignored, as the XDG rules ask. With it unset and HOME at
  // "/home/a", the folder is "/home/a/.local/state/zelvane".
  return state != nullptr && state[0] == '/' ? JoinPath(state, "zelvane")
                                             : JoinPath(home != nullptr ? home : "", ".local/state/zelvane");
}

std::string RunLogPath(const std::string& setPath) {
  // The units' name of the set is already unique per path and short enough.
  return JoinPath(RunLogFolder(), NoticeTag(setPath) + ".log");
}

bool WriteRunLog(const std::string& path, const std::string& text) {
  std::error_code ec;
  const std::string folder = GetFolderPart(path);
  // The error is not examined: if the folder is missing, the open() below fails and reports it.
  // The mode is set on an existing folder too.
  std::filesystem::create_directories(folder, ec);
  chmod(folder.c_str(), 0700);
  // Written beside, then renamed: a reader never sees half a log.
  const std::string temporary = path + ".tmp";
  // O_TRUNC reuses a temporary file left by an interrupted write, and O_NOFOLLOW refuses a link
  // under that name.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  // write() may take only part of the text or be interrupted by a signal, so the loop goes on from
  // `written`. Any other error leaves the count short, which the check below notices.
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The order matters: close() always runs and can still report a write error, and the rename
  // happens only for a complete file. On failure the temporary file goes and the previous log
  // stays intact.
  if (close(fd) != 0 || written != text.size() || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string RememberedNotice(const std::string& tag) {
  std::ifstream in(NoticeFile(tag));
  std::string id;
  std::getline(in, id);
  return id;
}

void NoticeRunEnd(const std::string& setPath, const RunEnd& end, const std::string& messages,
                  const std::string& helper) {
  if (end.result == 0 && !end.warnings) {
    // The messages of an earlier run that went wrong are no longer the news,
    // nor is its notification, whose action would open them.
    WithdrawNotification(helper, NoticeTag(setPath));
    unlink(RunLogPath(setPath).c_str());
    return;
  }
  if (!RunNeedsNotice(end.result, end.warnings)) return;
  const RunNotice notice = MakeRunNotice(setPath, end);
  std::string log = "Sauvegarde du " + Now() + "\n" + setPath + "\n" + notice.body + "\n\n";
  for (char c : messages)
    if (c != '\r') log += c;
  if (WriteRunLog(notice.logPath, log)) StartNotification(helper, notice);
}

bool StartNotification(const std::string& helper, const RunNotice& notice) {
  if (helper.empty() || !SessionBusNamed()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = Spawn({helper, "--notify", std::to_string(static_cast<int>(notice.urgency)), notice.tag,
                           notice.summary, notice.body, notice.logPath, notice.unschedule},
                          fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  // "sent" once the server answered; end of file when the helper gave up.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kSentWaitMs + 1000);
  while (said.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  Reap(pid, 2000);
  return said == "sent\n";
}

void WithdrawNotification(const std::string& helper, const std::string& tag) {
  if (helper.empty() || RememberedNotice(tag).empty()) return;
  if (!SessionBusNamed()) {
    ForgetNotice(tag);  // the session that showed it is gone
    return;
  }
  const pid_t pid = Spawn({helper, "--withdraw", tag}, -1);
  if (pid >= 0) Reap(pid, 2 * kSentWaitMs);
}

int NotificationHelperMain(int argc, char** argv) {
  const bool withdrawing = argc == 3 && std::strcmp(argv[1], "--withdraw") == 0;
  if ((!withdrawing && argc != 8) || !SessionBusNamed()) return 1;
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<QList<QVariantMap>>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 1;

  if (withdrawing) {
    const std::string tag = argv[2];
    const std::string remembered = RememberedNotice(tag);
    if (remembered == kGtkRemembered) {
      QDBusMessage call =
          QDBusMessage::createMethodCall(kGtkService, kGtkPath, kGtkService, QStringLiteral("RemoveNotification"));
      call << QString::fromLatin1(kMessagesAppId) << QString::fromStdString(tag);
      bus.call(call, QDBus::Block, kSentWaitMs);
    } else if (bus.interface()->isServiceRegistered(QString::fromLatin1(kMessagesAppId))) {
      CallNotices(bus, QStringLiteral("Withdraw"), {QString::fromStdString(tag)});
    } else if (const uint id = RememberedId(bus, tag); id != 0) {
      // Shown by a service that has ended since, to the server still there.
      QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
      call << id;
      bus.call(call, QDBus::Block, kSentWaitMs);
    }
    ForgetNotice(tag);
    return 0;
  }

  RunNotice notice;
  notice.urgency = std::atoi(argv[2]) == 2 ? RunNotice::Urgency::Critical : RunNotice::Urgency::Normal;
  notice.tag = argv[3];
  notice.summary = argv[4];
  notice.body = argv[5];
  notice.logPath = argv[6];
  notice.unschedule = argv[7];
  if (ShowAsDesktopAction(bus, notice)) {
    RememberNotice(notice.tag, kGtkRemembered);
    std::fputs("sent\n", stdout);
    return 0;
  }
  const QDBusMessage reply =
      CallNotices(bus, QStringLiteral("Show"),
                  {QString::fromStdString(notice.tag), static_cast<int>(notice.urgency),
                   QString::fromStdString(notice.summary), QString::fromStdString(notice.body),
                   QString::fromStdString(notice.logPath), QString::fromStdString(notice.unschedule)});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() || !reply.arguments()[0].toBool())
    return 1;
  std::fputs("sent\n", stdout);
  return 0;
}

int MessagesServiceMain(int argc, char** argv) {
  if (!SessionBusNamed()) return 1;
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  MessagesApp messages(bus);
  Notices notices(bus);
  bool served = false;
  // Ends the service once it shows nothing and nobody called for a while:
  // the name goes first, so that a later call starts a new one instead of
  // reaching this one as it ends.
  QTimer idle;
  idle.setSingleShot(true);
  QObject::connect(&idle, &QTimer::timeout, &app, [&bus, &app, &notices] {
    if (!notices.Empty()) return;
    bus.unregisterService(QString::fromLatin1(kMessagesAppId));
    app.quit();
  });
  const auto changed = [&] {
    served = true;
    if (notices.Empty()) idle.start(kServedIdleMs);
    else idle.stop();
  };
  messages.onServed = changed;
  notices.onChange = changed;
  if (!bus.isConnected() ||
      !bus.registerObject(QString::fromLatin1(kMessagesAppPath), &messages, QDBusConnection::ExportAllSlots) ||
      !bus.registerObject(QString::fromLatin1(kNoticesPath), &notices, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QString::fromLatin1(kMessagesAppId)))
    return 1;
  bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), &notices, SLOT(ActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), &notices,
              SLOT(NotificationClosed(uint, uint)));
  QDBusServiceWatcher server(QString::fromLatin1(kService), bus, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(&server, &QDBusServiceWatcher::serviceUnregistered, &notices, [&notices] { notices.ServerGone(); });
  bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
              QStringLiteral("Disconnected"), &app, SLOT(quit()));
  idle.start(kServiceIdleMs);
  app.exec();
  return served ? 0 : 1;
}

}  // namespace zelvane

#include "notify.moc"
