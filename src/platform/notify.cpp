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
#include <QTimer>
#include <QVariantMap>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/paths.h"
#include "core/run/backuprun.h"
#include "core/run/folderwait.h"
#include "core/run/runreporter.h"
#include "core/run/runset.h"
#include "core/schedule.h"

extern char** environ;

namespace zelvane {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kGtkService = "org.gtk.Notifications";
constexpr const char* kGtkPath = "/org/gtk/Notifications";
constexpr const char* kAction = "messages";
constexpr const char* kActionLabel = "Voir les messages";
constexpr int kSentWaitMs = 5000;
// The activated service ends when nobody calls it within this time.
constexpr int kServiceIdleMs = 20000;
constexpr int kServedIdleMs = 2000;

// The body may be read as markup by the server.
QString Escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

void OpenLog(const QString& path) {
  // An argument vector: the path reaches the viewer as one argument.
  QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

// Receives the server's signals for one notification.
class Waiter : public QObject {
  Q_OBJECT
 public:
  Waiter(uint id, QString logPath) : id_(id), logPath_(std::move(logPath)) {}
 public Q_SLOTS:
  void ActionInvoked(uint id, const QString& action) {
    if (id != id_ || action != QLatin1String(kAction)) return;
    OpenLog(logPath_);
    QCoreApplication::quit();
  }
  void NotificationClosed(uint id, uint) {
    if (id == id_) QCoreApplication::quit();
  }
  void Gone() { QCoreApplication::quit(); }

 private:
  uint id_;
  QString logPath_;
};

// org.freedesktop.Application of the messages service: the desktop action
// "messages" with a kept log as its target.
class MessagesApp : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
 public:
  bool served = false;
 public Q_SLOTS:
  void Activate(const QVariantMap&) { Done(); }
  void Open(const QStringList&, const QString&, const QVariantMap&) { Done(); }
  void ActivateAction(const QString& action, const QVariantList& parameters, const QVariantMap&) {
    if (action == QLatin1String(kAction) && parameters.size() == 1) {
      QVariant target = parameters[0];
      if (target.canConvert<QDBusVariant>()) target = target.value<QDBusVariant>().variant();
      const std::string log = target.toString().toStdString();
      if (IsKeptLog(log)) OpenLog(QString::fromStdString(log));
    }
    Done();
  }

 private:
  // Any program of the session may call: only the kept logs are opened.
  static bool IsKeptLog(const std::string& path) {
    std::error_code ec;
    const auto file = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec)) return false;
    const auto folder = std::filesystem::canonical(RunLogFolder(), ec);
    return !ec && file.parent_path() == folder && file.extension() == ".log";
  }
  void Done() {
    served = true;
    idle.start(kServedIdleMs);
  }

 public:
  // Ends the service: the name goes first, so that a later click starts a
  // new one instead of reaching this one as it ends.
  QTimer idle;
};

// A session bus named by the environment; without one, D-Bus could start a bus
// of its own (X11 autolaunch), which a run must never do.
bool SessionBusNamed() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0')
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/' && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "16/12/2026 à 02:05:09", local time.
std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%d/%m/%Y à %H:%M:%S", &local);
  return text;
}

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
  if (!notice.logPath.empty()) {
    const QString action = QStringLiteral("app.") + QLatin1String(kAction);
    const QString log = QString::fromStdString(notice.logPath);
    body.insert(QStringLiteral("default-action"), action);
    body.insert(QStringLiteral("default-action-target"), log);
    QVariantMap button;
    button.insert(QStringLiteral("label"), QString::fromUtf8(kActionLabel));
    button.insert(QStringLiteral("action"), action);
    button.insert(QStringLiteral("target"), log);
    body.insert(QStringLiteral("buttons"), QVariant::fromValue(QList<QVariantMap>{button}));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kGtkService, kGtkPath, kGtkService, QStringLiteral("AddNotification"));
  call << QString::fromLatin1(kMessagesAppId) << QString::fromStdString(notice.tag) << body;
  return bus.call(call, QDBus::Block, kSentWaitMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

// A cancelled run was stopped by the user; a run refused because another of
// the set is under way leaves the backup to that one.
bool RunNeedsNotice(int result, bool warnings) {
  if (result == zipresult::kAborted || result == kRunBusy) return false;
  return result != 0 || warnings;
}

RunNotice MakeRunNotice(const std::string& setPath, const RunEnd& end) {
  RunNotice notice;
  notice.summary = "Sauvegarde « " + GetNamePart(setPath) + " »";
  if (RunFailed(end.result)) notice.summary += " : échec";
  notice.body = RunEndText(end);
  notice.logPath = RunLogPath(setPath);
  notice.tag = UnitBaseName(setPath).substr(8);
  notice.urgency = RunFailed(end.result) ? RunNotice::Urgency::Critical : RunNotice::Urgency::Normal;
  return notice;
}

RunNotice MakeWaitingNotice(const std::string& setPath, const std::string& destination, int limitSeconds) {
  RunNotice notice;
  notice.summary = "Sauvegarde « " + GetNamePart(setPath) + " » en attente";
  notice.body = "Le répertoire destination « " + destination +
                " » est absent (disque de sauvegarde non branché ?). La sauvegarde commencera dès qu'il sera "
                "disponible (attente au plus " + DescribeWait(std::chrono::seconds(limitSeconds)) + ").";
  notice.tag = UnitBaseName(setPath).substr(8);
  return notice;
}

RunEnd RunEndOf(const std::string& setPath, int result, bool warnings, const std::string& messages,
                const CipherKeys& keys) {
  RunEnd end;
  end.result = result;
  end.warnings = warnings;
  end.firstError = FirstMessage(messages);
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
  return state != nullptr && state[0] == '/' ? JoinPath(state, "zelvane")
                                             : JoinPath(home != nullptr ? home : "", ".local/state/zelvane");
}

std::string RunLogPath(const std::string& setPath) {
  // The units' name of the set is already unique per path and short enough.
  return JoinPath(RunLogFolder(), UnitBaseName(setPath).substr(8) + ".log");
}

bool WriteRunLog(const std::string& path, const std::string& text) {
  std::error_code ec;
  const std::string folder = GetFolderPart(path);
  std::filesystem::create_directories(folder, ec);
  chmod(folder.c_str(), 0700);
  // Written beside, then renamed: a reader never sees half a log.
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 || written != text.size() || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void NoticeRunEnd(const std::string& setPath, const RunEnd& end, const std::string& messages,
                  const std::string& helper) {
  if (end.result == 0 && !end.warnings) {
    // The messages of an earlier run that went wrong are no longer the news.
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
  std::vector<std::string> words{helper, "--notify", std::to_string(static_cast<int>(notice.urgency)), notice.tag,
                                 notice.summary, notice.body, notice.logPath};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: a Ctrl+C meant for the run does not close the notification.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  // "sent" once the server answered; end of file when the helper gave up.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSentWaitMs);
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
  // A helper that failed is reaped here; one that waits for the action is
  // left to run on its own (reparented when this process ends).
  int status = 0;
  waitpid(pid, &status, WNOHANG);
  return said == "sent\n";
}

int NotificationHelperMain(int argc, char** argv) {
  if (argc != 7 || !SessionBusNamed()) return 1;
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<QList<QVariantMap>>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 1;
  RunNotice notice;
  notice.urgency = std::atoi(argv[2]) == 2 ? RunNotice::Urgency::Critical : RunNotice::Urgency::Normal;
  notice.tag = argv[3];
  notice.summary = argv[4];
  notice.body = argv[5];
  notice.logPath = argv[6];
  if (ShowAsDesktopAction(bus, notice)) {
    std::fputs("sent\n", stdout);
    return 0;
  }

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zelvane"));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency)));
  const QStringList actions = notice.logPath.empty() ? QStringList{}
                                                     : QStringList{QLatin1String(kAction), QLatin1String(kActionLabel)};
  call << QStringLiteral("Zelvane") << 0u << QStringLiteral("zelvane") << QString::fromStdString(notice.summary)
       << Escaped(notice.body) << actions << hints << -1;
  const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kSentWaitMs);
  if (!reply.isValid()) return 1;
  std::fputs("sent\n", stdout);
  std::fclose(stdout);
  if (actions.isEmpty()) return 0;

  // The action comes back to this connection only: it stays open for as long
  // as the notification is shown.
  Waiter waiter(reply.value(), QString::fromStdString(notice.logPath));
  bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), &waiter,
              SLOT(ActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), &waiter,
              SLOT(NotificationClosed(uint, uint)));
  // Nothing to wait for once the server or the bus is gone.
  QDBusServiceWatcher server(QString::fromLatin1(kService), bus, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(&server, &QDBusServiceWatcher::serviceUnregistered, &app, &QCoreApplication::quit);
  bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
              QStringLiteral("Disconnected"), &waiter, SLOT(Gone()));
  app.exec();
  return 0;
}

int MessagesServiceMain(int argc, char** argv) {
  if (!SessionBusNamed()) return 1;
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  MessagesApp messages;
  if (!bus.isConnected() ||
      !bus.registerObject(QString::fromLatin1(kMessagesAppPath), &messages, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QString::fromLatin1(kMessagesAppId)))
    return 1;
  messages.idle.setSingleShot(true);
  QObject::connect(&messages.idle, &QTimer::timeout, &app, [&bus, &app] {
    bus.unregisterService(QString::fromLatin1(kMessagesAppId));
    app.quit();
  });
  messages.idle.start(kServiceIdleMs);
  app.exec();
  return messages.served ? 0 : 1;
}

}  // namespace zelvane

#include "notify.moc"
