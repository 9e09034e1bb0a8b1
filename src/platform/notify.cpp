#include "platform/notify.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/paths.h"
#include "core/run/backuprun.h"
#include "core/run/runreporter.h"
#include "core/schedule.h"

extern char** environ;

namespace zelvane {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAction = "messages";
constexpr int kSentWaitMs = 5000;
// A notification that nobody closes is given up after this long.
constexpr int kActionWaitMs = 30 * 60 * 1000;

// The body may be read as markup by the server.
QString Escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// Receives the server's signals for one notification.
class Waiter : public QObject {
  Q_OBJECT
 public:
  Waiter(uint id, QString logPath) : id_(id), logPath_(std::move(logPath)) {}
 public Q_SLOTS:
  void ActionInvoked(uint id, const QString& action) {
    if (id != id_ || action != QLatin1String(kAction)) return;
    // An argument vector: the path reaches the viewer as one argument.
    QProcess::startDetached(QStringLiteral("xdg-open"), {logPath_});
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

// A session bus named by the environment; without one, D-Bus could start a bus
// of its own (X11 autolaunch), which a run must never do.
bool SessionBusNamed() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0')
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/' && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

}  // namespace

bool RunNeedsNotice(int result, bool warnings) { return result == 9 ? false : result != 0 || warnings; }

RunNotice MakeRunNotice(const std::string& setPath, int result, bool warnings) {
  RunNotice notice;
  notice.summary = "Sauvegarde « " + GetNamePart(setPath) + " »";
  // The run window's texts, except for the two ends where the engine never started.
  if (result == kRunBusy) {
    notice.body = "Une autre sauvegarde de ce set est en cours : celle-ci n'a rien écrit.";
  } else if (result == 100) {
    notice.body = "La sauvegarde n'a pas commencé : set illisible ou répertoire destination inaccessible.";
  } else {
    for (char c : ResultText(result, warnings))
      if (c != '\r') notice.body += c;
  }
  notice.logPath = RunLogPath(setPath);
  return notice;
}

std::string RunLogPath(const std::string& setPath) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  const std::string folder = state != nullptr && state[0] == '/' ? JoinPath(state, "zelvane")
                                                                 : JoinPath(home != nullptr ? home : "", ".local/state/zelvane");
  // The units' name of the set is already unique per path and short enough.
  return JoinPath(folder, UnitBaseName(setPath).substr(8) + ".log");
}

bool WriteRunLog(const std::string& path, const std::string& text) {
  std::error_code ec;
  const std::string folder = GetFolderPart(path);
  std::filesystem::create_directories(folder, ec);
  chmod(folder.c_str(), 0700);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 && written == text.size();
}

void NoticeRunEnd(const std::string& setPath, int result, bool warnings, const std::string& messages,
                  const std::string& helper) {
  if (!RunNeedsNotice(result, warnings)) return;
  const RunNotice notice = MakeRunNotice(setPath, result, warnings);
  std::string log = setPath + "\n\n";
  for (char c : messages)
    if (c != '\r') log += c;
  if (WriteRunLog(notice.logPath, log)) StartNotification(helper, notice);
}

bool StartNotification(const std::string& helper, const RunNotice& notice) {
  if (helper.empty() || !SessionBusNamed()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> words{helper, "--notify", notice.summary, notice.body, notice.logPath};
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
  if (argc != 5 || !SessionBusNamed()) return 1;
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 1;
  const QString logPath = QString::fromUtf8(argv[4]);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zelvane"));
  call << QStringLiteral("Zelvane") << 0u << QStringLiteral("zelvane") << QString::fromUtf8(argv[2])
       << Escaped(argv[3]) << QStringList{QLatin1String(kAction), QStringLiteral("Voir les messages")} << hints
       << -1;
  const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kSentWaitMs);
  if (!reply.isValid()) return 1;
  std::fputs("sent\n", stdout);
  std::fclose(stdout);

  Waiter waiter(reply.value(), logPath);
  bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), &waiter,
              SLOT(ActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), &waiter,
              SLOT(NotificationClosed(uint, uint)));
  // Nothing to wait for once the server or the bus is gone.
  QDBusServiceWatcher server(QString::fromLatin1(kService), bus, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(&server, &QDBusServiceWatcher::serviceUnregistered, &app, &QCoreApplication::quit);
  bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
              QStringLiteral("Disconnected"), &waiter, SLOT(Gone()));
  QTimer::singleShot(kActionWaitMs, &app, &QCoreApplication::quit);
  app.exec();
  return 0;
}

}  // namespace zelvane

#include "notify.moc"
