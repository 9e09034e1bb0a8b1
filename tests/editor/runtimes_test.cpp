// The editor's lines under the set's fields: the last run of the open set
// (from its record, as a run from the window leaves it) and its next
// scheduled run (from its timer and a stand-in service manager), kept
// current while the window is open.
#include "editor/runtimes.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>
#include <QTest>
#include <filesystem>

#include "controls/mvkbrowser.h"
#include "core/run/lastrun.h"
#include "editor/frmedition.h"
#include "platform/settings.h"
#include "run/frmexecution.h"
#include "support/gui_checks.h"
#include "support/on_modal.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using Kind = Schedule::Kind;

// Counted in seconds: StandInManager appends "000000" to give microseconds, and the tests date
// past runs from it, so that kNext - 86400 is the same hour one day earlier.
constexpr std::int64_t kNext = 1797463800;  // mercredi 16 décembre 2026 à 23:30 UTC

// Lists every timer of the unit folder as elapsing next at kNext, in the
// form of systemd 252's `list-timers --all --output=json`.
class StandInManager : public UserManager {
 public:
  explicit StandInManager(std::string units) : units_(std::move(units)) {}
  bool Available(std::string&) override { return true; }
  bool Systemctl(const std::vector<std::string>&, std::string&) override { return true; }
  // Answers one exact command. Any other argument list returns false, so a change in what is asked
  // of the manager shows up in the tests instead of getting a made-up answer.
  bool Query(const std::vector<std::string>& args, std::string& output, std::string&) override {
    if (args != std::vector<std::string>{"list-timers", "--all", "--output=json"}) return false;
    output = "[";
    // With an error code, a folder that does not exist yet ends the loop at once instead of
    // throwing, and the answer is the empty list "[]".
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(units_, ec)) {
      if (entry.path().extension() != ".timer") continue;
      std::string unit;
      // A unit file name can hold backslashes, which JSON needs doubled: a\x20b.timer is written
      // a\\x20b.timer.
      for (char c : entry.path().filename().string()) unit += c == '\\' ? std::string("\\\\") : std::string(1, c);
      // The output is one character long, "[", until a first entry is added, so the comma goes
      // only between entries.
      output += std::string(output.size() > 1 ? "," : "") + "{\"next\":" + std::to_string(kNext) + "000000,\"left\":" +
                std::to_string(kNext) + "000000,\"last\":0,\"passed\":0,\"unit\":\"" + unit + "\",\"activates\":\"x\"}";
    }
    output += "]\n";
    return true;
  }

 private:
  std::string units_;
};

class RunTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before the editor is built, so that it does not start from the recent files of an
    // earlier test.
    QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).remove("MRU");
    records_ = dir_.str() + "/state/lastrun";
    units_ = dir_.str() + "/config/systemd/user";  // made by the first schedule
    dir_.Write("src/a.txt", "alpha");
    fs::create_directories(dir_.path() / "dest");
    set_ = dir_.Write("Mes sets/Quotidien.zlv", SetFile());
    other_ = dir_.Write("Mes sets/Hebdo.zlv", SetFile());
    editor_ = std::make_unique<frmEdition>();
    // The folders are replaced before the window is shown, so what it displays comes from this
    // test's folder. The editor owns this manager; tests build a second one over the same folder,
    // and the two agree because neither keeps anything but the path.
    editor_->When().SetSources(std::make_unique<StandInManager>(units_), records_, units_);
    editor_->show();
  }
  // Both sets get the same content, so only their paths can tell their records and schedules
  // apart.
  std::string SetFile() const {
    return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dir_.str() + "/dest\r\n1\r\n5\r\n0\r\n0\r\nB" + dir_.str() +
           "/src/*.*\r\n";
  }
  QString Last() const { return editor_->findChild<QLabel*>("lblDerniereSauvegarde")->text(); }
  QString Next() const { return editor_->findChild<QLabel*>("lblProchaineSauvegarde")->text(); }
  static QString Q(const std::string& text) { return QString::fromStdString(text); }
  void Open(const std::string& path) { editor_->OpenFich(Q(path), true); }

  // Members are destroyed in reverse order: the editor goes first, while the dialogs and the
  // folder it uses still exist.
  test::TempDir dir_;
  test::ScriptedDialogs dialogs_;
  std::string records_, units_, set_, other_;
  std::unique_ptr<frmEdition> editor_;
};

// Plain comparisons follow the editor's own calls, which must have updated the lines by the time
// they return. ZTRY_COMPARE follows changes made behind its back, which it has to notice by
// itself.
TEST_F(RunTimesTest, TheLinesFollowTheOpenSetItsRecordAndItsSchedule) {
  EXPECT_EQ(Last(), "Dernière sauvegarde : aucune (le set n'est pas enregistré)");
  EXPECT_EQ(Next(), "Prochaine sauvegarde : aucune planification");

  const LastRun first{kNext - 86400, 0, false, 4096};
  ASSERT_TRUE(WriteLastRun(set_, first, records_));
  Open(set_);
  EXPECT_EQ(Last(), Q(DescribeLastRun(first)));
  EXPECT_EQ(Next(), "Prochaine sauvegarde : aucune planification");

  // A run elsewhere (zelvane-run from its timer) replaces the record.
  const LastRun second{kNext - 3600, 18, true, 5000};
  // The set stays open and the editor is not told: it must see that the record has been replaced.
  ASSERT_TRUE(WriteLastRun(set_, second, records_));
  ZTRY_COMPARE(Last(), Q(DescribeLastRun(second)));

  // A schedule put in place from a terminal, then removed.
  StandInManager manager(units_);
  const Schedule daily{Kind::Daily, 1, 23, 30, false};
  ASSERT_TRUE(ApplySchedule(set_, daily, "/bin/true", manager, units_).ok());
  ZTRY_COMPARE(Next(), Q(DescribeNextRun(daily, kNext)));
  // The expected text above comes from DescribeNextRun itself, so the start of the line is also
  // checked against a literal.
  EXPECT_TRUE(Next().startsWith("Prochaine sauvegarde : ")) << Next().toStdString();

  // Another set: its own lines.
  Open(other_);
  // This set is saved but has never run, hence no remark in parentheses as for an unsaved one.
  EXPECT_EQ(Last(), "Dernière sauvegarde : aucune");
  EXPECT_EQ(Next(), "Prochaine sauvegarde : aucune planification");
  Open(set_);
  EXPECT_EQ(Next(), Q(DescribeNextRun(daily, kNext)));
  // An empty Schedule removes the one in place.
  ASSERT_TRUE(ApplySchedule(set_, {}, "/bin/true", manager, units_).ok());
  ZTRY_COMPARE(Next(), "Prochaine sauvegarde : aucune planification");

  editor_->New();
  EXPECT_EQ(Last(), "Dernière sauvegarde : aucune (le set n'est pas enregistré)");
}

// A set run when its disk is plugged in: the next run is the disk's next
// coming, with the last run as it was.
TEST_F(RunTimesTest, ThePluggedInScheduleSaysTheNextPluggingOfTheDisk) {
  const LastRun earlier{kNext - 86400, 0, false, 4096};
  ASSERT_TRUE(WriteLastRun(set_, earlier, records_));
  StandInManager manager(units_);
  Schedule plugged;
  plugged.kind = Kind::Plugged;
  // The label "SAUVE" differs from the last part of the mount folder, "SAUVE1", so the expected
  // line proves that the label is what is shown.
  plugged.disk = {"UUID=0f3c1d2e-5a6b-4c7d-8e9f-a0b1c2d3e4f5", "/media/anne/SAUVE1", "SAUVE"};
  ASSERT_TRUE(ApplySchedule(set_, plugged, "/bin/true", manager, units_).ok());
  Open(set_);
  EXPECT_EQ(Last(), Q(DescribeLastRun(earlier)));
  EXPECT_EQ(Next(), "Prochaine sauvegarde : au prochain branchement de « SAUVE », au plus une fois par jour");
  plugged.plugWeekly = true;
  plugged.notBefore = true;
  // Single digits, to check the padding: 7 and 5 must read 07:05.
  plugged.hour = 7;
  plugged.minute = 5;
  ASSERT_TRUE(ApplySchedule(set_, plugged, "/bin/true", manager, units_).ok());
  ZTRY_COMPARE(Next(), "Prochaine sauvegarde : au prochain branchement de « SAUVE », au plus une fois par semaine, "
                       "au plus tôt à 07:05");
  ASSERT_TRUE(ApplySchedule(set_, {}, "/bin/true", manager, units_).ok());
  ZTRY_COMPARE(Next(), "Prochaine sauvegarde : aucune planification");
}

TEST_F(RunTimesTest, ARunFromTheWindowLeavesTheRecordItShows) {
  // The run started from the window is not given the private record folder, so the editor is
  // pointed at the default one, which ReadLastRun(set_) below reads too.
  editor_->When().SetSources(std::make_unique<StandInManager>(units_), LastRunFolder(), units_);
  Open(set_);
  // Must be in place before Run(), since the execution window is modal and this handler is what
  // closes it.
  test::OnModal<frmExecution>([](frmExecution* run) {
    ZTRY_VERIFY_WITH_TIMEOUT(run->findChild<QPushButton*>("cmdClose")->isVisible(), 20000);
    // Qt ignores a click on a disabled button, so being visible is not enough.
    ZTRY_VERIFY(run->findChild<QPushButton*>("cmdClose")->isEnabled());
    QTest::mouseClick(run->findChild<QPushButton*>("cmdClose"), Qt::LeftButton);
  });
  editor_->Run();
  const auto record = ReadLastRun(set_);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->result, 0);
  // The size recorded must be that of the file on disk. The archive is named after the set,
  // Quotidien, followed by its number, 01.
  EXPECT_EQ(record->archiveBytes, fs::file_size(dir_.path() / "dest/Quotidien01.zip"));
  EXPECT_EQ(Last(), Q(DescribeLastRun(record)));
  EXPECT_TRUE(Last().contains(QStringLiteral(", réussie, "))) << Last().toStdString();
}

TEST_F(RunTimesTest, TheLinesFitUnderTheFieldsWithALongDateAndResult) {
  // 86400 - 95 seconds before kNext, that is 15 December 2026 at 23:31:35 UTC, with a nine-digit
  // size to lengthen the line.
  ASSERT_TRUE(WriteLastRun(set_, {kNext - 86400 + 95, 0, true, 123'456'789}, records_));  // the day before
  StandInManager manager(units_);
  ASSERT_TRUE(ApplySchedule(set_, {Kind::Weekly, 3, 23, 30, true}, "/bin/true", manager, units_).ok());
  Open(set_);
  test::ExpectTextsFit(editor_.get());
  test::ExpectNoOverlap(editor_->centralWidget());
  const QWidget* counter = editor_->findChild<QWidget*>("mvkCompte");
  // y() and geometry() are relative to each widget's parent, so this comparison holds as long as
  // the label and the counter share one.
  EXPECT_GT(editor_->findChild<QLabel*>("lblDerniereSauvegarde")->y(), counter->geometry().bottom());
  test::SaveScreenshot(editor_.get(), "editor-last-next-run.png");
}

// "Enregistrer sous" of a scheduled set asks whether the schedule follows the
// new file: "Oui" moves it whole, "Non" leaves it on the old file; a set
// without a schedule is saved without a question.
TEST_F(RunTimesTest, SavingAScheduledSetUnderAnotherNameAsksWhetherItsScheduleFollows) {
  StandInManager manager(units_);
  Schedule daily{Kind::Daily, 1, 20, 0, true};
  daily.waitSeconds = 600;
  // The runner path is unlike the /bin/true of the other tests, so that the check after the move
  // can tell it was carried over and not replaced.
  ASSERT_TRUE(ApplySchedule(set_, daily, "/opt/zelvane-run", manager, units_).ok());
  Open(set_);
  const std::string moved = dir_.str() + "/Archives/Quotidien 2.zlv";
  fs::create_directories(dir_.path() / "Archives");
  // Both answers are queued first because the dialogs open inside SaveFich.
  dialogs_.AnswerFile(Q(moved));
  dialogs_.Answer(MsgAnswer::Yes);
  ASSERT_TRUE(editor_->SaveFich(true));
  // The file dialog is not counted here: only the question is.
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, "Le set « " + set_ +
                                        " » est planifié (chaque jour à 20:00, avec rattrapage des sauvegardes "
                                        "manquées).\r\nLa planification doit-elle suivre le set enregistré sous « " +
                                        moved + " » ?\r\n\r\nOui : les sauvegardes planifiées utiliseront le nouveau "
                                        "fichier.\r\nNon : elles continuent d'utiliser l'ancien fichier, qui reste "
                                        "en place.");
  EXPECT_EQ(dialogs_.shown[0].icon, MsgIcon::Question);
  EXPECT_EQ(dialogs_.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(ReadSchedule(set_, units_).kind, Kind::None);
  EXPECT_EQ(ReadSchedule(moved, units_), daily);
  // Exactly one schedule may remain: a second would mean the old file's timer was left beside the
  // new one.
  const auto listed = ListSchedules(units_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].setPath, moved);
  EXPECT_EQ(listed[0].runnerPath, "/opt/zelvane-run");
  EXPECT_EQ(Next(), Q(DescribeNextRun(daily, kNext)));

  // "Non": the schedule stays where it is.
  const std::string copy = dir_.str() + "/Copie.zlv";
  dialogs_.AnswerFile(Q(copy));
  dialogs_.Answer(MsgAnswer::No);
  ASSERT_TRUE(editor_->SaveFich(true));
  EXPECT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(ReadSchedule(moved, units_), daily);
  EXPECT_EQ(ReadSchedule(copy, units_).kind, Kind::None);
  // The editor now holds the copy, which has no schedule, even though the set it was saved from
  // keeps its own.
  EXPECT_EQ(Next(), "Prochaine sauvegarde : aucune planification");

  // No schedule, no question.
  dialogs_.AnswerFile(Q(dir_.str() + "/Troisième.zlv"));
  // The set being saved is the copy left unscheduled by "Non", so the count of questions stays at
  // two.
  ASSERT_TRUE(editor_->SaveFich(true));
  EXPECT_EQ(dialogs_.shown.size(), 2u);
}

}  // namespace
}  // namespace zelvane
