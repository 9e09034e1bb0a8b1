// One set's schedule through both front doors: `zelvane-run --schedule` and
// `--unschedule` with the path as a terminal gives it (relative, "..", bytes
// that are not UTF-8, 200 bytes with accents), and the editor's "Planifier..."
// dialog with the path as the editor holds it. Each door finds, shows and
// removes the timer the other made: first against the recording stand-ins
// of the service manager, then against a real `systemd --user`.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>

#include "controls/filenames.h"
#include "schedule/frmplanifier.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/user_systemd.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::Quote;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using Kind = Schedule::Kind;

// The editor's door with the recording stand-in of the manager.
class RecordingManager : public UserManager {
 public:
  bool Available(std::string&) override { return true; }
  bool Systemctl(const std::vector<std::string>& args, std::string&) override {
    calls.push_back(args);
    return true;
  }
  std::vector<std::vector<std::string>> calls;
};

struct Row {
  const char* name;
  std::string file;      // below the sets folder, as bytes
  std::string terminal;  // as given to zelvane-run, from the sets folder
};

std::string Accents(std::size_t bytes) {
  std::string text;
  while (text.size() + 2 <= bytes) text += "é";
  return text;
}

// Set paths of 200 bytes (and more) once the temporary folder is in front.
std::vector<Row> Rows(const std::string& sets) {
  const std::string longName = Accents(200 - sets.size() - 22) + "/Quotidien été.zlv";
  return {
      {"relative", "Relatif.zlv", "./Relatif.zlv"},
      {"dotdot", "Hebdo.zlv", "sub/../sub/./../Hebdo.zlv"},
      {"not UTF-8", "caf\xe9/Daily \xff.zlv", sets + "/caf\xe9/./Daily \xff.zlv"},
      {"200 bytes with accents", longName, "sub/../" + longName},
  };
}

class ScheduleDoorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "sets/sub");
    fs::create_directories(root_.path() / "bin");
    const std::string tool = root_.Write("bin/systemctl",
                                         "#!/bin/sh\n"
                                         "printf '%s|' \"$@\" >>\"$ZELVANE_SYSTEMCTL_LOG\"\n"
                                         "echo >>\"$ZELVANE_SYSTEMCTL_LOG\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    // The service's program: writes the set path it was given (its last
    // argument, after the run's options), as bytes.
    recorder_ = root_.Write("bin/record",
                            "#!/bin/sh\nfor a; do last=$a; done\nprintf '%s' \"$last\" >\"$(dirname \"$0\")/argument\"\n");
    fs::permissions(recorder_, fs::perms::owner_all);
  }
  std::string Sets() const { return (root_.path() / "sets").string(); }
  std::string Log() const { return (root_.path() / "systemctl.log").string(); }

  // zelvane-run from the sets folder; `environment` reaches the manager.
  test::CommandResult Runner(const std::string& args, const std::string& environment) const {
    return RunCommand("cd " + Quote(Sets()) + " && " + environment + " " + Quote(ZELVANE_RUNNER) + " " + args);
  }
  std::string StandInEnvironment() const {
    return "ZELVANE_SYSTEMCTL_LOG=" + Quote(Log()) + " PATH=" + Quote((root_.path() / "bin").string()) +
           ":\"$PATH\" XDG_RUNTIME_DIR=" + Quote(root_.str()) + " XDG_CONFIG_HOME=" + Quote(root_.str() + "/config");
  }

  std::unique_ptr<frmPlanifier> Dialog(const std::string& setBytes, UserManager& manager, const std::string& units) {
    auto dialog = std::make_unique<frmPlanifier>(FromFileName(setBytes), FromFileName(recorder_), manager, nullptr,
                                                 FromFileName(units));
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }
  // Picks "Aucune" or a daily run at `time`, then OK; true when the dialog closed.
  static bool Choose(frmPlanifier* dialog, std::optional<QTime> time) {
    QSignalSpy accepted(dialog, &QDialog::accepted);
    const char* option = time ? "optJour" : "optAucune";
    QTest::mouseClick(dialog->findChild<QRadioButton*>(option), Qt::LeftButton, {}, QPoint(5, 5));
    if (time) dialog->findChild<QTimeEdit*>("txtHeure")->setTime(*time);
    QTest::mouseClick(dialog->findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    return accepted.count() == 1;
  }
  // The units, and links to them, below `folder`.
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir root_;
  std::string recorder_;
  test::ScriptedDialogs dialogs_;
};

const Schedule kDaily{Kind::Daily, 1, 21, 5, true};
const Schedule kEditorDaily{Kind::Daily, 1, 6, 40, true};  // the dialog proposes catching up

TEST_F(ScheduleDoorsTest, EachDoorFindsShowsAndRemovesTheOthersTimerWithTheStandIns) {
  const std::string units = root_.str() + "/config/systemd/user";
  for (const Row& row : Rows(Sets())) {
    SCOPED_TRACE(row.name);
    const std::string set = root_.Write("sets/" + row.file, "set");
    const std::string base = UnitBaseName(set);
    const std::string timer = base + ".timer";

    // Terminal schedules; the dialog shows it and removes it.
    const auto scheduled = Runner("--schedule " + Quote(row.terminal) + " daily 21:05 --catch-up", StandInEnvironment());
    ASSERT_EQ(scheduled.status, 0) << scheduled.output;
    EXPECT_EQ(Files(units), (std::vector<std::string>{base + ".service", timer}));
    EXPECT_NE(ReadFile(Log()).find("|enable|--now|" + timer + "|\n"), std::string::npos) << ReadFile(Log());
    RecordingManager manager;
    {
      auto dialog = Dialog(set, manager, units);
      EXPECT_EQ(dialog->Chosen(), kDaily);
      ASSERT_TRUE(Choose(dialog.get(), std::nullopt));
    }
    EXPECT_EQ(manager.calls, (std::vector<std::vector<std::string>>{{"disable", "--now", timer}, {"daemon-reload"}}));
    EXPECT_TRUE(Files(units).empty());

    // The dialog schedules; the terminal removes it.
    {
      auto dialog = Dialog(set, manager, units);
      ASSERT_TRUE(Choose(dialog.get(), QTime(6, 40)));
    }
    EXPECT_EQ(manager.calls.back(), (std::vector<std::string>{"enable", "--now", timer}));
    EXPECT_EQ(ReadSchedule(row.terminal.front() == '/' ? row.terminal : Sets() + "/" + row.terminal, units),
              kEditorDaily);
    const std::string service = ReadFile(units + "/" + base + ".service");
    EXPECT_NE(service.find(" " + QuoteExecArgument(set) + "\n"), std::string::npos) << service;
    EXPECT_EQ(service.find('?'), std::string::npos) << service;
    const auto removed = Runner("--unschedule " + Quote(row.terminal), StandInEnvironment());
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_NE(ReadFile(Log()).find("|disable|--now|" + timer + "|\n"), std::string::npos);
    EXPECT_TRUE(Files(units).empty());
    EXPECT_TRUE(dialogs_.shown.empty());
  }
}

TEST_F(ScheduleDoorsTest, EachDoorFindsShowsAndRemovesTheOthersTimerWithARealUserManager) {
  test::PrivateUserSystemd systemd;
  if (!systemd.failure().empty()) GTEST_SKIP() << "no systemd --user on this machine: " << systemd.failure();
  // The dialog's manager is the real one, reached through this test's
  // environment (systemctl enables units itself where systemd did not boot).
  struct Variable {
    Variable(const char* name, const std::string& value) : name(name) {
      if (const char* old = std::getenv(name)) saved = old;
      ::setenv(name, value.c_str(), 1);
    }
    ~Variable() { ::setenv(name, saved.c_str(), 1); }
    const char* name;
    std::string saved;
  } runtime("XDG_RUNTIME_DIR", systemd.runtimeDir()), config("XDG_CONFIG_HOME", systemd.configDir());
  SystemctlUserManager manager;
  const std::string units = systemd.unitDir();
  const std::string env = "env -u DBUS_SESSION_BUS_ADDRESS " + systemd.Environment();
  for (const Row& row : Rows(Sets())) {
    SCOPED_TRACE(row.name);
    const std::string set = root_.Write("sets/" + row.file, "set");
    const std::string timer = UnitBaseName(set) + ".timer";

    const auto scheduled = Runner("--schedule " + Quote(row.terminal) + " daily 21:05 --catch-up", env);
    ASSERT_EQ(scheduled.status, 0) << scheduled.output;
    EXPECT_EQ(systemd.Systemctl("is-active " + Quote(timer)).output, "active\n");
    {
      auto dialog = Dialog(set, manager, units);
      EXPECT_EQ(dialog->Chosen(), kDaily);
      ASSERT_TRUE(Choose(dialog.get(), std::nullopt));
    }
    EXPECT_NE(systemd.Systemctl("is-active " + Quote(timer)).output, "active\n");
    EXPECT_TRUE(Files(units).empty());

    {
      auto dialog = Dialog(set, manager, units);
      ASSERT_TRUE(Choose(dialog.get(), QTime(6, 40))) << (dialogs_.shown.empty() ? "" : dialogs_.shown[0].text);
    }
    EXPECT_EQ(systemd.Systemctl("is-enabled " + Quote(timer)).output, "enabled\n");
    // The manager hands the service the set's own bytes.
    const std::string service = UnitBaseName(set) + ".service";
    const auto started = systemd.Systemctl("start " + Quote(service));
    ASSERT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(ReadFile(root_.str() + "/bin/argument"), set);

    const auto removed = Runner("--unschedule " + Quote(row.terminal), env);
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_NE(systemd.Systemctl("is-enabled " + Quote(timer)).status, 0);
    EXPECT_TRUE(Files(units).empty());
    EXPECT_TRUE(dialogs_.shown.empty());
  }
}

// Once the program is gone (the package removed), the service ends quietly
// instead of failing at each run of its timer.
TEST_F(ScheduleDoorsTest, ARunWhoseProgramIsGoneEndsQuietly) {
  test::PrivateUserSystemd systemd;
  if (!systemd.failure().empty()) GTEST_SKIP() << "no systemd --user on this machine: " << systemd.failure();
  RecordingManager recording;
  const std::string set = root_.Write("sets/Quotidien.zlv", "set");
  {
    auto dialog = Dialog(set, recording, systemd.unitDir());
    ASSERT_TRUE(Choose(dialog.get(), QTime(6, 40)));
  }
  const std::string service = Quote(UnitBaseName(set) + ".service");
  ASSERT_EQ(systemd.Systemctl("daemon-reload").status, 0);
  ASSERT_EQ(systemd.Systemctl("start " + service).status, 0);
  EXPECT_EQ(ReadFile(root_.str() + "/bin/argument"), set);

  fs::remove(root_.path() / "bin/argument");
  fs::remove(recorder_);
  const auto started = systemd.Systemctl("start " + service);
  EXPECT_EQ(started.status, 0) << started.output;
  EXPECT_EQ(systemd.Systemctl("show -p Result --value " + service).output, "success\n");
  EXPECT_NE(systemd.Systemctl("is-failed " + service).status, 0);
  EXPECT_FALSE(fs::exists(root_.path() / "bin/argument"));
}

// A path that no file system gave (a lone surrogate that is no kept byte) is
// refused by the dialog in French, and nothing reaches the manager.
TEST_F(ScheduleDoorsTest, TheDialogRefusesAPathWithNoBytes) {
  RecordingManager manager;
  QString path = FromFileName(Sets() + "/x.zlv");
  path.insert(path.size() - 4, QChar(0xD800));
  frmPlanifier dialog(path, FromFileName(recorder_), manager, nullptr, FromFileName(root_.str() + "/units"));
  dialog.show();
  EXPECT_FALSE(Choose(&dialog, QTime(6, 40)));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text.rfind("Impossible de planifier ce set : son chemin ne correspond à aucun nom de "
                                         "fichier (",
                                         0),
            0u)
      << dialogs_.shown[0].text;
  EXPECT_TRUE(manager.calls.empty());
  EXPECT_FALSE(fs::exists(root_.path() / "units"));
}

}  // namespace
}  // namespace zelvane
