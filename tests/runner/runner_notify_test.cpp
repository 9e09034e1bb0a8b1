// Notifications of unwatched runs: zelvane-run under a private session bus
// whose org.freedesktop.Notifications is a listener of this test. A failing
// run notifies with the set's name and result and an action that opens its
// messages; a successful run notifies nothing; without a bus nothing changes.
// The desktop program's run window does the same.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QVariantMap>
#include <filesystem>

#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

struct Received {
  QString app, summary, body;
  QStringList actions;
};

// The notification server of the private bus.
class Listener : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  std::vector<Received> received;
 public Q_SLOTS:
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    received.push_back({app, summary, body, actions});
    return static_cast<uint>(received.size());
  }
};

class RunnerNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v dbus-daemon").status != 0) GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps --test installs it)";
    bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus_.waitForStarted());
    ZTRY_VERIFY(bus_.canReadLine());
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "listener"));
    ASSERT_TRUE(connection_->isConnected());
    ASSERT_TRUE(connection_->registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(connection_->registerObject("/org/freedesktop/Notifications", &listener_, QDBusConnection::ExportAllSlots));

    // A viewer that says what it was asked to open.
    fs::create_directories(dir_.path() / "bin");
    const std::string viewer = dir_.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" >\"$ZELVANE_OPENED.tmp\"\n"
                                                          "mv \"$ZELVANE_OPENED.tmp\" \"$ZELVANE_OPENED\"\n");
    fs::permissions(viewer, fs::perms::owner_all);
    fs::create_directories(dir_.path() / "src");
    fs::create_directories(dir_.path() / "dest");
    dir_.Write("src/a.txt", "a");
  }
  void TearDown() override {
    if (connection_) QDBusConnection::disconnectFromBus("listener");
    if (bus_.state() != QProcess::NotRunning) {
      bus_.kill();
      bus_.waitForFinished();
    }
  }
  std::string Set(const std::string& name, const std::string& dest, const std::string& source) {
    return dir_.Write(name, "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n0\r\n3\r\n0\r\n0\r\n" + source + "\r\n");
  }
  // Runs zelvane-run on the set while the listener answers; its exit code.
  int Run(const std::string& set, bool withBus = true) {
    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (withBus) env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    env.insert("PATH", QString::fromStdString((dir_.path() / "bin").string()) + ":" + env.value("PATH"));
    env.insert("ZELVANE_OPENED", Opened());
    runner.setProcessEnvironment(env);
    runner.start(QStringLiteral(ZELVANE_RUNNER), {QString::fromStdString(set)});
    EXPECT_TRUE(runner.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return runner.state() == QProcess::NotRunning; }, 60000));
    stderr_ = runner.readAllStandardError().toStdString();
    return runner.exitCode();
  }
  QString Opened() const { return QString::fromStdString((dir_.path() / "opened").string()); }

  TempDir dir_;
  QProcess bus_;
  QString address_;
  std::unique_ptr<QDBusConnection> connection_;
  Listener listener_;
  std::string stderr_;
};

TEST_F(RunnerNotifyTest, AFailingRunNotifiesAndItsActionOpensTheMessages) {
  const std::string set = Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/absent.txt");
  EXPECT_EQ(Run(set), 18) << stderr_;
  // The runner ends once the server has the notification.
  ASSERT_EQ(listener_.received.size(), 1u) << stderr_;
  const Received& notice = listener_.received[0];
  EXPECT_EQ(notice.app, "Zelvane");
  EXPECT_EQ(notice.summary.toStdString(), "Sauvegarde « Quotidien.zlv »");
  EXPECT_EQ(notice.body.toStdString(), "Des erreurs ont été rencontrées lors de la compression des fichiers.");
  EXPECT_EQ(notice.actions, (QStringList{"messages", "Voir les messages"}));

  // The action opens the log of the run's messages.
  QDBusMessage action = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                   "ActionInvoked");
  action << 1u << QStringLiteral("messages");
  ASSERT_TRUE(connection_->send(action));
  ZTRY_VERIFY_WITH_TIMEOUT(fs::exists(Opened().toStdString()), 10000);
  const std::string log = ReadFile(ReadFile(Opened().toStdString()));
  EXPECT_NE(log.find(set), std::string::npos) << log;
  EXPECT_NE(log.find("absent.txt"), std::string::npos) << log;
  EXPECT_EQ(fs::status(ReadFile(Opened().toStdString())).permissions() & fs::perms::group_all, fs::perms::none);
}

TEST_F(RunnerNotifyTest, ASuccessfulRunNotifiesNothing) {
  const std::string set = Set("Quotidien.zlv", dir_.str() + "/dest", "X" + dir_.str() + "/src/a.txt");
  EXPECT_EQ(Run(set), 0) << stderr_;
  EXPECT_TRUE(listener_.received.empty());
}

TEST_F(RunnerNotifyTest, WithoutABusAFailingRunKeepsItsCodeAndMessages) {
  const std::string set = dir_.str() + "/Absent.zlv";  // a set that cannot be read
  const int withBus = Run(set);
  EXPECT_EQ(withBus, 100);
  const std::string said = stderr_;
  ASSERT_EQ(listener_.received.size(), 1u);
  EXPECT_EQ(listener_.received[0].summary.toStdString(), "Sauvegarde « Absent.zlv »");
  EXPECT_EQ(listener_.received[0].body.toStdString(),
            "La sauvegarde n'a pas commencé : set illisible ou répertoire destination inaccessible.");
  EXPECT_EQ(Run(set, false), withBus);
  EXPECT_EQ(stderr_, said);
  EXPECT_EQ(listener_.received.size(), 1u);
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
  EXPECT_EQ(listener_.received[0].summary.toStdString(), "Sauvegarde « Hebdo.zlv »");
  EXPECT_EQ(listener_.received[0].body.toStdString(), "Des erreurs ont été rencontrées lors de la compression des fichiers.");
  EXPECT_EQ(listener_.received[0].actions, (QStringList{"messages", "Voir les messages"}));
}

}  // namespace
}  // namespace zelvane::test

#include "runner_notify_test.moc"
