// Notifications of unwatched runs: zelvane-run under a private session bus
// whose org.freedesktop.Notifications (and, for one test, org.gtk.Notifications)
// is a listener of this test. A failing run notifies critically, in words that
// name what failed, with an action that opens its dated messages; a later good
// run removes them and notifies nothing; without a bus nothing changes. A run
// whose destination is missing says it waits, then runs when the destination
// appears, or says it gave up. The desktop program's run window notifies too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QProcess>
#include <QVariantMap>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/run/lastrun.h"
#include "core/run/schedulelist.h"
#include "core/schedule.h"
#include "platform/notify.h"
#include "support/user_systemd.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

struct Received {
  QString app, summary, body;
  QStringList actions;
  int urgency = -1;
  uint replaces = 0;  // the replaces_id asked for
  uint id = 0;        // the id given
};

// The notification server of the private bus, as servers do: a notification
// stays open until it is closed, and replaces_id of an open one replaces it
// under the same id.
class Listener : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  explicit Listener(QDBusConnection* const* connection) : connection_(connection) {}
  std::vector<Received> received;
  std::set<uint> open;
  uint lastId = 0;
  // The summaries of the notifications still open.
  std::vector<std::string> Open() const {
    std::vector<std::string> summaries;
    for (uint id : open) {
      std::string summary;  // the latest under that id
      for (const Received& r : received)
        if (r.id == id) summary = r.summary.toStdString();
      summaries.push_back(summary);
    }
    return summaries;
  }
 public Q_SLOTS:
  uint Notify(const QString& app, uint replaces, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    const uint id = replaces != 0 && open.count(replaces) ? replaces : ++lastId;
    open.insert(id);
    received.push_back({app, summary, body, actions, hints.value("urgency", -1).toInt(), replaces, id});
    return id;
  }
  void CloseNotification(uint id) {
    if (!open.erase(id)) return;
    QDBusMessage closed = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                     "NotificationClosed");
    closed << id << 3u;
    (*connection_)->send(closed);
  }

 private:
  QDBusConnection* const* connection_;
};

// The notification server of GNOME, whose actions activate the application.
class GtkListener : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gtk.Notifications")
 public:
  struct Added {
    QString app, id;
    QVariantMap notification;
  };
  std::vector<Added> added;
 public Q_SLOTS:
  void AddNotification(const QString& app, const QString& id, const QVariantMap& notification) {
    added.push_back({app, id, notification});
  }
  void RemoveNotification(const QString& app, const QString& id) { removed.push_back(app + "/" + id); }
 public:
  QStringList removed;
};

class RunnerNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v dbus-daemon").status != 0) GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps --test installs it)";
    // A viewer that says what it was asked to open, for the runner and for
    // the services the bus starts.
    fs::create_directories(dir_.path() / "bin");
    const std::string viewer = dir_.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" >\"$ZELVANE_OPENED.tmp\"\n"
                                                          "mv \"$ZELVANE_OPENED.tmp\" \"$ZELVANE_OPENED\"\n");
    fs::permissions(viewer, fs::perms::owner_all);
    // The messages service as the package installs it, run from the build.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    fs::create_directories(fs::path(data) / "dbus-1/services");
    std::ofstream(fs::path(data) / "dbus-1/services/fr.morvek.Zelvane.Messages.service")
        << "[D-BUS Service]\nName=fr.morvek.Zelvane.Messages\nExec=" << ZELVANE_RUNNER << " --messages-service\n";
    fs::create_directories(dir_.path() / "src");
    fs::create_directories(dir_.path() / "dest");
    dir_.Write("src/a.txt", "a");

    // A manager's stand-in for the schedules the notifications' actions remove.
    const std::string tool = dir_.Write("bin/systemctl", "#!/bin/sh\nprintf '%s|' \"$@\" >>\"" + dir_.str() +
                                                             "/systemctl.log\"\necho >>\"" + dir_.str() + "/systemctl.log\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(StartBus({}));
  }
  // The private bus, whose services get `extra` in their environment too.
  void StartBus(const std::map<QString, QString>& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", QString::fromStdString((dir_.path() / "bin").string()) + ":" + env.value("PATH"));
    env.insert("ZELVANE_OPENED", Opened());
    for (const auto& [name, value] : extra) env.insert(name, value);
    bus_.setProcessEnvironment(env);
    bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus_.waitForStarted());
    ZTRY_VERIFY(bus_.canReadLine());
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "listener"));
    connectionPointer_ = connection_.get();
    ASSERT_TRUE(connection_->isConnected());
    ASSERT_TRUE(connection_->registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(connection_->registerObject("/org/freedesktop/Notifications", &listener_, QDBusConnection::ExportAllSlots));
  }
  void StopBus() {
    if (connection_) QDBusConnection::disconnectFromBus("listener");
    connection_.reset();
    connectionPointer_ = nullptr;
    if (bus_.state() != QProcess::NotRunning) {
      bus_.kill();
      bus_.waitForFinished();
    }
  }
  void TearDown() override { StopBus(); }
  // The server says `action` was invoked on notification `id`.
  void Invoke(uint id, const char* action) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                     "ActionInvoked");
    signal << id << QString::fromLatin1(action);
    ASSERT_TRUE(connection_->send(signal));
  }
  // A run of a set whose destination `disk` is missing, started with a
  // 10-minute wait; back once it has said that it waits.
  void StartWaiting(QProcess& runner, const std::string& disk) {
    const std::string set = Set("Disque.zlv", disk, "X" + dir_.str() + "/src/a.txt");
    runner.setProcessEnvironment(RunnerEnvironment());
    runner.start(QStringLiteral(ZELVANE_RUNNER), {"--wait-destination", "600", QString::fromStdString(set)});
    ASSERT_TRUE(runner.waitForStarted());
    ZTRY_VERIFY_WITH_TIMEOUT(!listener_.received.empty(), 20000);
  }

  std::string Set(const std::string& name, const std::string& dest, const std::string& source) {
    return dir_.Write(name, "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n0\r\n3\r\n0\r\n0\r\n" + source + "\r\n");
  }
  QProcessEnvironment RunnerEnvironment(bool withBus = true) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (withBus) env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    env.insert("PATH", QString::fromStdString((dir_.path() / "bin").string()) + ":" + env.value("PATH"));
    env.insert("ZELVANE_OPENED", Opened());
    return env;
  }
  // Runs zelvane-run on the set while the listener answers; its exit code.
  int Run(const std::string& set, bool withBus = true, QStringList options = {}) {
    QProcess runner;
    runner.setProcessEnvironment(RunnerEnvironment(withBus));
    runner.start(QStringLiteral(ZELVANE_RUNNER), options << QString::fromStdString(set));
    EXPECT_TRUE(runner.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return runner.state() == QProcess::NotRunning; }, 60000));
    stderr_ = runner.readAllStandardError().toStdString();
    return runner.exitCode();
  }
  // The connections on the bus besides the listener's.
  int OtherConnections() const {
    const QDBusReply<QStringList> names = connection_->interface()->registeredServiceNames();
    int n = 0;
    for (const QString& name : names.value())
      if (name.startsWith(':') && name != connection_->baseService()) ++n;
    return n;
  }
  std::string LogOf(const std::string& set) const {
    return std::string(std::getenv("XDG_STATE_HOME")) + "/zelvane/" + UnitBaseName(set).substr(8) + ".log";
  }
  QString Opened() const { return QString::fromStdString((dir_.path() / "opened").string()); }

  TempDir dir_;
  QProcess bus_;
  QString address_;
  std::unique_ptr<QDBusConnection> connection_;
  QDBusConnection* connectionPointer_ = nullptr;
  Listener listener_{&connectionPointer_};
  GtkListener gtk_;
  std::string stderr_;
};

TEST_F(RunnerNotifyTest, AFailingRunNotifiesAndItsActionOpensTheMessages) {
  const std::string set = Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/absent.txt");
  EXPECT_EQ(Run(set), 18) << stderr_;
  // The runner ends once the server has the notification.
  ASSERT_EQ(listener_.received.size(), 1u) << stderr_;
  const Received& notice = listener_.received[0];
  EXPECT_EQ(notice.app, "Zelvane");
  EXPECT_EQ(notice.summary.toStdString(), "Sauvegarde « Quotidien.zlv » : échec");
  EXPECT_EQ(notice.body.toStdString(),
            "Des fichiers n'ont pas pu être lus (l'archive contient tous les autres) : Impossible de lire " +
                dir_.str() + "/src/absent.txt (fichier introuvable)");
  EXPECT_EQ(notice.urgency, 2);
  EXPECT_EQ(notice.actions, (QStringList{"messages", "Voir les messages"}));

  // The action opens the log of the run's messages, headed by the date and time.
  QDBusMessage action = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                   "ActionInvoked");
  action << 1u << QStringLiteral("messages");
  ASSERT_TRUE(connection_->send(action));
  ZTRY_VERIFY_WITH_TIMEOUT(fs::exists(Opened().toStdString()), 10000);
  const std::string opened = ReadFile(Opened().toStdString());
  EXPECT_EQ(opened, LogOf(set));
  const std::string log = ReadFile(opened);
  EXPECT_TRUE(QRegularExpression("^Sauvegarde du \\d\\d/\\d\\d/20\\d\\d à \\d\\d:\\d\\d:\\d\\d\n")
                  .match(QString::fromStdString(log)).hasMatch())
      << log;
  EXPECT_NE(log.find(set), std::string::npos) << log;
  EXPECT_NE(log.find("absent.txt"), std::string::npos) << log;
  EXPECT_EQ(fs::status(opened).permissions() & fs::perms::group_all, fs::perms::none);
}

TEST_F(RunnerNotifyTest, WarningsAreNormalAndALaterGoodRunRemovesTheKeptLog) {
  // Another version of the set file: a warning, the run goes on.
  const std::string set = dir_.Write("Hebdo.zlv", "Set de sauvegarde Zelvane\r\n1.5.0\r\n" + dir_.str() +
                                                      "/dest\r\n0\r\n3\r\n0\r\nX" + dir_.str() + "/src/a.txt\r\n");
  EXPECT_EQ(Run(set), 0) << stderr_;
  ASSERT_EQ(listener_.received.size(), 1u) << stderr_;
  EXPECT_EQ(listener_.received[0].summary.toStdString(), "Sauvegarde « Hebdo.zlv »");
  EXPECT_EQ(listener_.received[0].urgency, 1);
  EXPECT_EQ(listener_.received[0].body.toStdString().rfind("Sauvegarde terminée avec des avertissements : ", 0), 0u)
      << listener_.received[0].body.toStdString();
  ASSERT_TRUE(fs::exists(LogOf(set)));

  Set("Hebdo.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  EXPECT_EQ(Run(set), 0) << stderr_;
  EXPECT_EQ(listener_.received.size(), 1u);
  EXPECT_FALSE(fs::exists(LogOf(set)));
}

// A run that finds its set already running there did not fail: the other run
// makes the backup. No notification, no kept messages.
TEST_F(RunnerNotifyTest, ARunRefusedBecauseAnotherRunsNotifiesNothing) {
  const std::string set = Set("Occupe.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  const int lock = ::open((dir_.str() + "/dest/.Occupe.zlvlock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Run(set), 75) << stderr_;
  ::close(lock);
  EXPECT_TRUE(listener_.received.empty()) << listener_.received.front().summary.toStdString();
  // The messages a notified run keeps, named after its set.
  EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_STATE_HOME")) / "zelvane" / (UnitBaseName(set).substr(8) + ".log")));
}

TEST_F(RunnerNotifyTest, WithoutABusAFailingRunKeepsItsCodeAndMessages) {
  const std::string set = dir_.str() + "/Absent.zlv";  // a set that cannot be read
  const int withBus = Run(set);
  EXPECT_EQ(withBus, 100);
  const std::string said = stderr_;
  ASSERT_EQ(listener_.received.size(), 1u);
  EXPECT_EQ(listener_.received[0].summary.toStdString(), "Sauvegarde « Absent.zlv » : échec");
  EXPECT_EQ(listener_.received[0].body.toStdString(),
            "Le set de sauvegarde ne peut pas être utilisé : Une erreur s'est produite lors de l'accès à " + set + ".");
  EXPECT_EQ(Run(set, false), withBus);
  EXPECT_EQ(stderr_, said);
  EXPECT_EQ(listener_.received.size(), 1u);
}

// A removable disk plugged in while the run waits: the run says it waits,
// then runs as soon as the folder is there.
TEST_F(RunnerNotifyTest, AWaitingRunStartsWhenItsDestinationAppears) {
  const std::string disk = dir_.str() + "/media/disque/Sauvegardes";
  QProcess runner;
  ASSERT_NO_FATAL_FAILURE(StartWaiting(runner, disk));
  const Received& waiting = listener_.received[0];
  EXPECT_EQ(waiting.summary.toStdString(), "Sauvegarde « Disque.zlv » en attente");
  EXPECT_EQ(waiting.body.toStdString(),
            "Le répertoire destination « " + disk + " » est absent (disque de sauvegarde non branché ?). La "
            "sauvegarde commencera dès qu'il sera disponible (attente au plus 10 min).");
  EXPECT_EQ(waiting.urgency, 1);
  EXPECT_TRUE(waiting.actions.isEmpty());
  EXPECT_EQ(runner.state(), QProcess::Running);

  fs::create_directories(disk);
  ZTRY_VERIFY_WITH_TIMEOUT(runner.state() == QProcess::NotRunning, 60000);
  const std::string said = runner.readAllStandardError().toStdString();
  EXPECT_EQ(runner.exitCode(), 0) << said;
  EXPECT_TRUE(fs::exists(disk + "/Disque01.zip")) << said;
  EXPECT_EQ(listener_.received.size(), 1u);
  // "En attente" was closed when the run started: nothing is left open.
  EXPECT_TRUE(listener_.Open().empty()) << listener_.Open().front();
}

// Stopped while it waits (the session ends): a cancelled run, nothing written.
TEST_F(RunnerNotifyTest, AWaitingRunStopsAtOnceWhenAsked) {
  const std::string disk = dir_.str() + "/media/disque/Sauvegardes";
  QProcess runner;
  ASSERT_NO_FATAL_FAILURE(StartWaiting(runner, disk));
  runner.terminate();  // SIGTERM
  ZTRY_VERIFY_WITH_TIMEOUT(runner.state() == QProcess::NotRunning, 10000);
  EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(runner.exitCode(), 9) << runner.readAllStandardError().toStdString();
  EXPECT_EQ(listener_.received.size(), 1u);
  EXPECT_FALSE(fs::exists(dir_.str() + "/media"));
}

// No disk within the limit: the run says it gave up and fails as a run
// without its destination does, nothing written.
TEST_F(RunnerNotifyTest, AWaitingRunGivesUpAtItsLimit) {
  const std::string disk = dir_.str() + "/media/disque/Sauvegardes";
  const std::string set = Set("Disque.zlv", disk, "X" + dir_.str() + "/src/a.txt");
  EXPECT_EQ(Run(set, true, {"--wait-destination", "1"}), 15) << stderr_;
  ASSERT_EQ(listener_.received.size(), 2u) << stderr_;
  EXPECT_EQ(listener_.received[0].summary.toStdString(), "Sauvegarde « Disque.zlv » en attente");
  const Received& failed = listener_.received[1];
  EXPECT_EQ(failed.summary.toStdString(), "Sauvegarde « Disque.zlv » : échec");
  EXPECT_EQ(failed.body.toStdString(), "Le répertoire destination « " + disk +
                                           " » est absent (disque de sauvegarde non branché ?) : attendu 1 s en vain. "
                                           "Aucune sauvegarde n'a été faite ; les précédentes sont intactes.");
  EXPECT_EQ(failed.urgency, 2);
  EXPECT_FALSE(fs::exists(dir_.str() + "/media"));
  EXPECT_NE(stderr_.find("toujours absent après 1 s d'attente"), std::string::npos) << stderr_;
}

// Under GNOME the action is the messages service's desktop action: the bus
// starts the service when the notification is clicked, however late; no
// process of the run waits meanwhile.
TEST_F(RunnerNotifyTest, UnderGnomeTheActionActivatesTheMessagesService) {
  ASSERT_TRUE(connection_->registerService("org.gtk.Notifications"));
  ASSERT_TRUE(connection_->registerObject("/org/gtk/Notifications", &gtk_, QDBusConnection::ExportAllSlots));
  const std::string set = Set("Quotidien.zlv", dir_.str() + "/absent", "X" + dir_.str() + "/src/a.txt");
  EXPECT_EQ(Run(set), 15) << stderr_;
  ASSERT_EQ(gtk_.added.size(), 1u) << stderr_;
  EXPECT_TRUE(listener_.received.empty());
  const auto& added = gtk_.added[0];
  EXPECT_EQ(added.app, "fr.morvek.Zelvane.Messages");
  EXPECT_EQ(added.notification.value("title").toString().toStdString(), "Sauvegarde « Quotidien.zlv » : échec");
  EXPECT_EQ(added.notification.value("body").toString().toStdString().rfind("Le répertoire destination « " + dir_.str() +
                                                                                "/absent » est absent", 0),
            0u);
  EXPECT_EQ(added.notification.value("priority").toString(), "urgent");
  EXPECT_EQ(added.notification.value("default-action").toString(), "app.messages");
  EXPECT_EQ(added.notification.value("default-action-target").toString().toStdString(), LogOf(set));
  QList<QVariantMap> buttons;
  added.notification.value("buttons").value<QDBusArgument>() >> buttons;
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0].value("label").toString(), "Voir les messages");
  EXPECT_EQ(buttons[0].value("action").toString(), "app.messages");
  ZTRY_COMPARE(OtherConnections(), 0);

  // What the shell does on a click: ActivateAction on the application's name.
  const auto activate = [&](const std::string& target) {
    QDBusMessage call = QDBusMessage::createMethodCall("fr.morvek.Zelvane.Messages", "/fr/morvek/Zelvane/Messages",
                                                       "org.freedesktop.Application", "ActivateAction");
    call << QStringLiteral("messages") << QVariantList{QVariant::fromValue(QDBusVariant(QString::fromStdString(target)))}
         << QVariantMap{};
    return connection_->call(call, QDBus::Block, 20000);
  };
  // Only the kept logs open.
  EXPECT_EQ(activate("/etc/passwd").type(), QDBusMessage::ReplyMessage);
  const QDBusMessage reply = activate(LogOf(set));
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  ZTRY_VERIFY_WITH_TIMEOUT(fs::exists(Opened().toStdString()), 10000);
  EXPECT_EQ(ReadFile(Opened().toStdString()), LogOf(set));
}

// The run window the desktop opens for a .zlv file notifies as zelvane-run does.
TEST_F(RunnerNotifyTest, TheDesktopsRunWindowNotifiesAFailingRun) {
  const std::string set = Set("Hebdo.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/absent.txt");
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(ZELVANE_PROGRAM), {QString::fromStdString(set)});
  ASSERT_TRUE(program.waitForStarted());
  ZTRY_VERIFY_WITH_TIMEOUT(!listener_.received.empty(), 60000);
  // The window would count down a minute before it closes.
  program.kill();
  program.waitForFinished();
  ASSERT_EQ(listener_.received.size(), 1u);
  EXPECT_EQ(listener_.received[0].summary.toStdString(), "Sauvegarde « Hebdo.zlv » : échec");
  EXPECT_EQ(listener_.received[0].body.toStdString().rfind("Des fichiers n'ont pas pu être lus", 0), 0u)
      << listener_.received[0].body.toStdString();
  EXPECT_EQ(listener_.received[0].urgency, 2);
  EXPECT_EQ(listener_.received[0].actions, (QStringList{"messages", "Voir les messages"}));
}

// A wrong command line of either program is no failed backup: a word on
// standard error and 64 (or the help and 0), no notification, no record.
TEST_F(RunnerNotifyTest, WrongCommandLinesAreNoBackups) {
  const std::string fifo = dir_.str() + "/tube.zlv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string set = Set("Sain.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  const struct {
    const char* program;
    QStringList args;
    int status;
    const char* said;
  } cases[] = {
      {ZELVANE_PROGRAM, {"--help"}, 0, "Usage : zelvane"},
      {ZELVANE_PROGRAM, {"--version"}, 0, "zelvane 2.0.0\n"},
      {ZELVANE_PROGRAM, {"-x"}, 64, "option inconnue : -x"},
      {ZELVANE_PROGRAM, {QString::fromStdString(dir_.str())}, 64, "n'est pas un fichier de set (c'est un répertoire)"},
      {ZELVANE_PROGRAM, {QString::fromStdString(fifo)}, 64, "n'est pas un fichier de set (c'est un tube nommé)"},
      {ZELVANE_PROGRAM, {QString::fromStdString(dir_.str() + "/autre.zlv"), QString::fromStdString(set)}, 64,
       "un seul fichier de set à la fois"},
      {ZELVANE_RUNNER, {"--version"}, 0, "zelvane-run 2.0.0\n"},
      {ZELVANE_RUNNER, {QString::fromStdString(fifo)}, 64, "n'est pas un fichier de set (c'est un tube nommé)"},
  };
  for (const auto& c : cases) {
    QProcess program;
    QProcessEnvironment env = RunnerEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(QString::fromUtf8(c.program), c.args);
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(program.waitForFinished(60000)) << c.said;
    const std::string said = (program.readAllStandardOutput() + program.readAllStandardError()).toStdString();
    EXPECT_EQ(program.exitCode(), c.status) << c.said << "\n" << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  EXPECT_TRUE(listener_.received.empty()) << listener_.received.front().summary.toStdString();
  EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_STATE_HOME")) / "zelvane" / (UnitBaseName(set).substr(8) + ".log")));
}

// Each set has one notification: a failure again replaces it, another set
// has its own, a good run closes the set's; one process of ours holds them all.
TEST_F(RunnerNotifyTest, OneNotificationPerSetAndAGoodRunClosesTheFailures) {
  const std::string daily = Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/absent.txt");
  const std::string weekly = Set("Hebdo.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/absent.txt");
  EXPECT_EQ(Run(daily), 18) << stderr_;
  EXPECT_EQ(Run(daily), 18) << stderr_;
  EXPECT_EQ(Run(weekly), 18) << stderr_;
  ASSERT_EQ(listener_.received.size(), 3u);
  EXPECT_EQ(listener_.received[1].replaces, listener_.received[0].id);
  EXPECT_EQ(listener_.received[1].id, listener_.received[0].id);
  EXPECT_EQ(listener_.received[2].replaces, 0u);
  EXPECT_EQ(listener_.Open(), (std::vector<std::string>{"Sauvegarde « Quotidien.zlv » : échec",
                                                         "Sauvegarde « Hebdo.zlv » : échec"}));
  // No helper per notification: the one service that waits for their actions.
  ZTRY_COMPARE(OtherConnections(), 1);

  Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  EXPECT_EQ(Run(daily), 0) << stderr_;
  EXPECT_EQ(listener_.Open(), (std::vector<std::string>{"Sauvegarde « Hebdo.zlv » : échec"}));
  EXPECT_FALSE(fs::exists(LogOf(daily)));
  EXPECT_EQ(listener_.received.size(), 3u);
  // The other one's action still opens its messages.
  ASSERT_NO_FATAL_FAILURE(Invoke(listener_.received[2].id, "messages"));
  ZTRY_VERIFY_WITH_TIMEOUT(fs::exists(Opened().toStdString()), 10000);
  EXPECT_EQ(ReadFile(Opened().toStdString()), LogOf(weekly));

  // Once nothing is shown, nothing of ours stays.
  Set("Hebdo.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  EXPECT_EQ(Run(weekly), 0) << stderr_;
  EXPECT_TRUE(listener_.Open().empty());
  ZTRY_COMPARE_WITH_TIMEOUT(OtherConnections(), 0, 10000);
}

// An id remembered from another session (another bus, another server) names
// some other program's notification: it is neither replaced nor closed.
TEST_F(RunnerNotifyTest, AnIdFromAnotherSessionTouchesNoOtherNotification) {
  const std::string set = Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/absent.txt");
  const uint other = listener_.Notify("Autre programme", 0, "", "Autre", "", {}, {}, -1);
  const std::string remembered = std::string(std::getenv("XDG_STATE_HOME")) + "/zelvane/notices/" +
                                 UnitBaseName(set).substr(8);
  fs::create_directories(fs::path(remembered).parent_path());
  std::ofstream(remembered) << other << " 0123456789abcdef :1.1\n";
  EXPECT_EQ(Run(set), 18) << stderr_;
  ASSERT_EQ(listener_.received.size(), 2u);
  EXPECT_EQ(listener_.received[1].replaces, 0u);
  Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  EXPECT_EQ(Run(set), 0) << stderr_;
  EXPECT_EQ(listener_.Open(), (std::vector<std::string>{"Autre"}));
  EXPECT_FALSE(fs::exists(remembered));
}

// The texts of the engine reach a notification in our words.
TEST_F(RunnerNotifyTest, TheEnginesWordsAreSaidInFrench) {
  const std::string set = Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/absent.txt");
  EXPECT_EQ(Run(set), 18) << stderr_;
  ASSERT_EQ(listener_.received.size(), 1u);
  const std::string body = listener_.received[0].body.toStdString();
  EXPECT_EQ(body.find("zip warning"), std::string::npos) << body;
  EXPECT_EQ(body.find("could not open"), std::string::npos) << body;
}

// A stand-in user manager that agrees to everything.
class AgreeingManager : public UserManager {
 public:
  bool Available(std::string&) override { return true; }
  bool Systemctl(const std::vector<std::string>&, std::string&) override { return true; }
};

// A scheduled set moved away: its run says so, offers to remove the schedule
// and records no failed backup; the action removes it.
TEST_F(RunnerNotifyTest, AScheduledRunWhoseSetIsGoneOffersToRemoveItsSchedule) {
  const std::string set = dir_.str() + "/Sets/Quotidien.zlv";  // moved away since it was scheduled
  fs::create_directories(dir_.path() / "Sets");
  AgreeingManager manager;
  const Schedule daily{Schedule::Kind::Daily, 1, 20, 0, false};
  ASSERT_TRUE(ApplySchedule(set, daily, ZELVANE_RUNNER, manager).ok());
  EXPECT_EQ(Run(set, true, {"--wait-destination", "600"}), 100) << stderr_;
  ASSERT_EQ(listener_.received.size(), 1u) << stderr_;
  const Received& notice = listener_.received[0];
  EXPECT_EQ(notice.summary.toStdString(), "Sauvegarde « Quotidien.zlv » : set introuvable");
  EXPECT_EQ(notice.body.toStdString(),
            "Le set « " + set + " » n'existe plus (déplacé, renommé ou supprimé) : sa sauvegarde planifiée (chaque "
            "jour à 20:00) n'a pas eu lieu. Supprimez la planification, ou planifiez le set là où il se trouve "
            "maintenant.");
  EXPECT_EQ(notice.body.toStdString(), SetGoneText(set, daily));
  EXPECT_EQ(notice.urgency, 2);
  EXPECT_EQ(notice.actions, (QStringList{"unschedule", "Supprimer la planification"}));
  EXPECT_NE(stderr_.find("zelvane-run --unschedule " + set), std::string::npos) << stderr_;
  EXPECT_FALSE(fs::exists(LastRunFile(set)));
  EXPECT_FALSE(fs::exists(LogOf(set)));

  ASSERT_NO_FATAL_FAILURE(Invoke(notice.id, "unschedule"));
  ZTRY_VERIFY_WITH_TIMEOUT(ReadSchedule(set).kind == Schedule::Kind::None, 20000);
  EXPECT_NE(ReadFile(dir_.str() + "/systemctl.log").find("disable|--now|" + UnitBaseName(set) + ".timer|"),
            std::string::npos);
  ZTRY_VERIFY(listener_.Open().empty());
  EXPECT_TRUE(ListSchedules().empty());
}

// The remove action carries the set path as text: a path that is not UTF-8
// would come back as another, and the action would close the notification
// and remove nothing. Such a path gets no action (the messages and the list
// of schedules still remove it).
TEST(SetGoneNoticeTest, TheRemoveActionIsOfferedOnlyForAPathItCanCarry) {
  const Schedule daily{Schedule::Kind::Daily, 1, 20, 0, false};
  EXPECT_EQ(MakeSetGoneNotice("/home/anne/Sets/Été.zlv", daily).unschedule, "/home/anne/Sets/Été.zlv");
  EXPECT_EQ(MakeSetGoneNotice("/home/anne/Sets//x/../Été.zlv", daily).unschedule, "/home/anne/Sets/Été.zlv");
  const RunNotice latin1 = MakeSetGoneNotice("/home/anne/Sets/\xe9t\xe9.zlv", daily);
  EXPECT_EQ(latin1.unschedule, "");
  EXPECT_FALSE(latin1.body.empty());
}

// Under GNOME the same action is a desktop action; it removes the schedule of
// a set that is gone, never that of a set still there.
TEST_F(RunnerNotifyTest, UnderGnomeTheRemoveActionOnlyRemovesTheScheduleOfAGoneSet) {
  ASSERT_TRUE(connection_->registerService("org.gtk.Notifications"));
  ASSERT_TRUE(connection_->registerObject("/org/gtk/Notifications", &gtk_, QDBusConnection::ExportAllSlots));
  const std::string gone = dir_.str() + "/Quotidien.zlv";
  const std::string kept = Set("Hebdo.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  AgreeingManager manager;
  ASSERT_TRUE(ApplySchedule(gone, {Schedule::Kind::Daily, 1, 20, 0, false}, ZELVANE_RUNNER, manager).ok());
  ASSERT_TRUE(ApplySchedule(kept, {Schedule::Kind::Daily, 1, 21, 0, false}, ZELVANE_RUNNER, manager).ok());
  EXPECT_EQ(Run(gone), 100) << stderr_;
  ASSERT_EQ(gtk_.added.size(), 1u);
  QList<QVariantMap> buttons;
  gtk_.added[0].notification.value("buttons").value<QDBusArgument>() >> buttons;
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0].value("label").toString(), "Supprimer la planification");
  EXPECT_EQ(buttons[0].value("action").toString(), "app.unschedule");
  EXPECT_EQ(buttons[0].value("target").toString().toStdString(), gone);
  const auto activate = [&](const std::string& target) {
    QDBusMessage call = QDBusMessage::createMethodCall("fr.morvek.Zelvane.Messages", "/fr/morvek/Zelvane/Messages",
                                                       "org.freedesktop.Application", "ActivateAction");
    call << QStringLiteral("unschedule")
         << QVariantList{QVariant::fromValue(QDBusVariant(QString::fromStdString(target)))} << QVariantMap{};
    // The service calls this connection back (RemoveNotification) meanwhile.
    return connection_->call(call, QDBus::BlockWithGui, 20000);
  };
  EXPECT_EQ(activate(kept).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(ReadSchedule(kept).kind, Schedule::Kind::Daily);
  // The kept set named through a folder that does not exist: that name is
  // gone, the set it cleans to is not.
  EXPECT_EQ(activate(dir_.str() + "/absent/../Hebdo.zlv").type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(ReadSchedule(kept).kind, Schedule::Kind::Daily);
  EXPECT_EQ(activate(gone).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(ReadSchedule(gone).kind, Schedule::Kind::None);
  EXPECT_EQ(ReadSchedule(kept).kind, Schedule::Kind::Daily);
  EXPECT_EQ(gtk_.removed, QStringList{"fr.morvek.Zelvane.Messages/" + QString::fromStdString(UnitBaseName(gone).substr(8))});
}

// Under GNOME a good run withdraws the failure's notification too.
TEST_F(RunnerNotifyTest, UnderGnomeAGoodRunWithdrawsTheFailure) {
  ASSERT_TRUE(connection_->registerService("org.gtk.Notifications"));
  ASSERT_TRUE(connection_->registerObject("/org/gtk/Notifications", &gtk_, QDBusConnection::ExportAllSlots));
  const std::string set = Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/absent.txt");
  EXPECT_EQ(Run(set), 18) << stderr_;
  ASSERT_EQ(gtk_.added.size(), 1u);
  EXPECT_TRUE(gtk_.removed.isEmpty());
  Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  EXPECT_EQ(Run(set), 0) << stderr_;
  EXPECT_EQ(gtk_.removed, QStringList{"fr.morvek.Zelvane.Messages/" + gtk_.added[0].id});
  EXPECT_EQ(gtk_.added.size(), 1u);
}

// A real `systemd --user`: the timer's service of a set moved away runs,
// notifies with the remove action and records nothing; the action removes
// the timer from the manager.
TEST_F(RunnerNotifyTest, AMovedSetsTimerRunsThenItsNotificationRemovesIt) {
  test::PrivateUserSystemd systemd;
  if (!systemd.failure().empty()) GTEST_SKIP() << "no systemd --user on this machine: " << systemd.failure();
  // The bus's services reach this manager.
  StopBus();
  ASSERT_NO_FATAL_FAILURE(StartBus({{"XDG_RUNTIME_DIR", QString::fromStdString(systemd.runtimeDir())},
                                    {"XDG_CONFIG_HOME", QString::fromStdString(systemd.configDir())},
                                    {"PATH", QString::fromUtf8(std::getenv("PATH"))}}));
  const std::string set = Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  const auto scheduled = RunCommand("env -u DBUS_SESSION_BUS_ADDRESS " + systemd.Environment() + " " +
                                    Quote(ZELVANE_RUNNER) + " --schedule " + Quote(set) + " daily 20:00");
  ASSERT_EQ(scheduled.status, 0) << scheduled.output;
  ASSERT_EQ(systemd.Systemctl("set-environment DBUS_SESSION_BUS_ADDRESS=" + Quote(address_.toStdString()) +
                              " XDG_STATE_HOME=" + Quote(std::getenv("XDG_STATE_HOME")))
                .status,
            0);
  fs::rename(set, dir_.str() + "/Quotidien déplacé.zlv");
  const std::string service = UnitBaseName(set) + ".service";
  // Not waited for here: the listener answers the notification meanwhile.
  ASSERT_EQ(systemd.Systemctl("start --no-block " + Quote(service)).status, 0);
  ZTRY_VERIFY_WITH_TIMEOUT(!listener_.received.empty(), 20000);
  ZTRY_COMPARE_WITH_TIMEOUT(systemd.Systemctl("show -p ActiveState --value " + Quote(service)).output, "failed\n", 20000);
  EXPECT_EQ(systemd.Systemctl("show -p ExecMainStatus --value " + Quote(service)).output, "100\n");
  const Received notice = listener_.received[0];
  EXPECT_EQ(notice.summary.toStdString(), "Sauvegarde « Quotidien.zlv » : set introuvable");
  EXPECT_EQ(notice.actions, (QStringList{"unschedule", "Supprimer la planification"}));
  EXPECT_FALSE(fs::exists(LastRunFile(set)));

  ASSERT_NO_FATAL_FAILURE(Invoke(notice.id, "unschedule"));
  const std::string timer = UnitBaseName(set) + ".timer";
  ZTRY_VERIFY_WITH_TIMEOUT(!fs::exists(systemd.unitDir() + "/" + timer), 20000)
      << listener_.received.back().body.toStdString();
  EXPECT_NE(systemd.Systemctl("is-enabled " + Quote(timer)).status, 0);
  ZTRY_VERIFY(listener_.Open().empty());
}

}  // namespace
}  // namespace zelvane::test

#include "runner_notify_test.moc"
