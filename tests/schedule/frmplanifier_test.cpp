// The "Planifier..." dialog: each choice clicked in it gives verified units
// that a new dialog shows again, "Aucune" removes them, and without a user
// service manager it says so, writes nothing and keeps the user's choice.
// How long a run waits for a missing destination (24 h unless changed) and
// whether it runs on battery are chosen there too.
#include "schedule/frmplanifier.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <map>

#include "core/run/lastrun.h"
#include "core/run/schedulelist.h"
#include "support/gui_checks.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::Quote;
using test::RunCommand;
using test::TempDir;
using Kind = Schedule::Kind;

// Stands in for the user's systemd. Dialogs and ApplySchedule work on the same object as the test,
// so a test sets `available`, `timers` and `next` beforehand and reads afterwards, in `calls`,
// which systemctl commands were asked for and in what order. No real unit is enabled or started.
class FakeManager : public UserManager {
 public:
  // Fills `error` just on failure. The test without a manager expects this very text between
  // brackets in the French message, so the two must change together.
  bool Available(std::string& error) override {
    if (!available) error = "Failed to connect to bus: No medium found";
    return available;
  }
  // Succeeds whatever the arguments, and leaves the error text alone. `calls` grows over a whole
  // test, so a test that compares the full list clears it first or starts with it empty.
  bool Systemctl(const std::vector<std::string>& args, std::string&) override {
    calls.push_back(args);
    return true;
  }
  // systemd 252's list-timers --all --output=json, with `timers` elapsing at `next`.
  bool Query(const std::vector<std::string>& args, std::string& output, std::string&) override {
    // The arguments must match exactly, order included. Other queries fail with both output
    // strings untouched.
    if (args != std::vector<std::string>{"list-timers", "--all", "--output=json"}) return false;
    output = "[";
    for (const std::string& timer : timers) {
      std::string unit;
      // A backslash has to be doubled inside a JSON string: a unit named a\x20b goes out as
      // a\\x20b, and a JSON reader turns it back into the timer's real name.
      for (char c : timer) unit += c == '\\' ? std::string("\\\\") : std::string(1, c);
      // The output holds just "[" (size 1) before the first timer, so the comma appears from the
      // second one on. `next` is in seconds and the six zeros appended as text make it
      // microseconds: 1799092800 becomes 1799092800000000.
      output += std::string(output.size() > 1 ? "," : "") + "{\"next\":" + std::to_string(next) +
                "000000,\"left\":0,\"last\":0,\"passed\":0,\"unit\":\"" + unit + "\",\"activates\":\"x\"}";
    }
    output += "]\n";
    return true;
  }
  bool available = true;
  std::vector<std::vector<std::string>> calls;
  // Full unit names, with ".timer". A scheduled set whose timer is left out here is listed as
  // having an inactive timer.
  std::vector<std::string> timers;
  std::int64_t next = 1799092800;
};

// Each test gets its own temporary folder, fake manager and scripted message boxes. Tests drive
// the dialog through its widgets, found by object name, then check the result from a second
// dialog, the unit files or the recorded calls. Renaming a widget in the dialog therefore breaks
// these tests.
class PlanifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name has a space, a percent sign, quotes and accents on purpose: percent signs and
    // quotes have a meaning in systemd unit files, so the path must be escaped to survive there.
    // The content "set" is no readable set file, which is enough for schedules by time, but leaves
    // the plugged-in choice disabled.
    set_ = QString::fromStdString(dir_.Write("Mes sets/Quotidien 100% \"été\".zlv", "set"));
    // Only named here, not created, so that a test can tell from its absence that nothing was
    // written.
    folder_ = QString::fromStdString((dir_.path() / "units").string());
  }
  // Builds a fresh dialog for the current `set_`, so a test may change `set_` first. It passes no
  // disk finder; the plugged-in test has its own version of this function for that.
  std::unique_ptr<frmPlanifier> Open() {
    auto dialog = std::make_unique<frmPlanifier>(set_, QStringLiteral("/bin/true"), manager_, nullptr, folder_);
    dialog->show();
    // EXPECT and not ASSERT, here and in Find: a fatal assertion returns without a value, which
    // does not compile in a function that returns one.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }
  template <typename T>
  static T* Find(QWidget* dialog, const char* name) {
    auto* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Clicks the controls for `choice`, then OK.
  static void Choose(QWidget* dialog, const Schedule& choice) {
    // Any kind other than None and Daily ends up on the weekly option, so Kind::Plugged cannot be
    // chosen through this helper.
    const char* option = choice.kind == Kind::None ? "optAucune" : choice.kind == Kind::Daily ? "optJour" : "optSemaine";
    // The option comes first because Qt ignores clicks and keys sent to a disabled widget, and the
    // other controls are disabled under "Aucune". The click goes near the left edge, where the
    // indicator is; the default, the middle of the widget, may lie beyond the end of a short text.
    QTest::mouseClick(Find<QRadioButton>(dialog, option), Qt::LeftButton, {}, QPoint(5, 5));
    // Weekdays run from 1 to 7 and the box's indexes from 0 to 6: weekday 5, Friday, is index 4.
    if (choice.kind == Kind::Weekly) Find<QComboBox>(dialog, "comJour")->setCurrentIndex(choice.weekday - 1);
    if (choice.kind != Kind::None) {
      Find<QTimeEdit>(dialog, "txtHeure")->setTime(QTime(choice.hour, choice.minute));
      auto* box = Find<QCheckBox>(dialog, "chkRattraper");
      // A click toggles the box, so it is sent only when the state has to change.
      if (box->isChecked() != choice.catchUp) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 5));
    }
    if (choice.kind != Kind::None) {
      auto* wait = Find<QSpinBox>(dialog, "txtAttente");
      wait->setFocus();
      // The old value is selected so that the keys replace it instead of being added to it.
      wait->selectAll();
      // The box counts whole hours, so 21600 seconds is typed as 6. A wait that is not a multiple
      // of 3600 would lose its remainder here; the 90-second case goes through ApplySchedule
      // instead.
      QTest::keyClicks(wait, QString::number(choice.waitSeconds / 3600));
      auto* mains = Find<QCheckBox>(dialog, "chkSecteur");
      if (mains->isChecked() != choice.skipOnBattery) QTest::mouseClick(mains, Qt::LeftButton, {}, QPoint(5, 5));
    }
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  }
  std::size_t UnitCount() const {
    std::error_code ec;
    std::size_t n = 0;
    // With the error code, a folder that does not exist gives an empty range instead of an
    // exception, and the count is 0.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_.toStdString(), ec)) ++n;
    return n;
  }

  TempDir dir_;
  QString set_, folder_;
  // Declared in the fixture so that it outlives the dialogs, which are local to the tests and use
  // it until they are destroyed.
  FakeManager manager_;
  test::ScriptedDialogs dialogs_;
};

TEST_F(PlanifierTest, EachChoiceIsWrittenVerifiedAndShownAgainThenRemoved) {
  {
    auto dialog = Open();
    EXPECT_EQ(Find<QLabel>(dialog.get(), "lblActuelle")->text(), "Planification actuelle : aucune planification");
    EXPECT_TRUE(Find<QRadioButton>(dialog.get(), "optAucune")->isChecked());
    EXPECT_FALSE(Find<QTimeEdit>(dialog.get(), "txtHeure")->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(dialog.get(), "comJour")->isEnabled());
    test::ExpectTextsFit(dialog.get());
    test::SaveScreenshot(dialog.get(), "planifier-aucune.png");
  }
  // Without systemd-analyze on the machine the units are still written and read back, just not
  // verified by systemd.
  const bool verifier = RunCommand("command -v systemd-analyze").status == 0;
  // The values are kind, weekday, hour, minute and catch-up; the other fields keep their defaults.
  // {Weekly, 3, 21, 15, false} is Wednesday at 21:15 without catching up. Both settings of
  // catch-up occur, so the check box is clicked in both directions.
  const Schedule choices[] = {
      {Kind::Daily, 1, 23, 30, true},
      {Kind::Weekly, 3, 21, 15, false},
      {Kind::Weekly, 7, 6, 5, true},
  };
  for (const Schedule& choice : choices) {
    auto dialog = Open();
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    Choose(dialog.get(), choice);
    ASSERT_EQ(accepted.count(), 1) << DescribeSchedule(choice);
    EXPECT_TRUE(dialogs_.shown.empty());
    // The first choice enables the timer; the others change the running one.
    EXPECT_EQ(manager_.calls.back()[0], &choice == &choices[0] ? "enable" : "restart");

    // The two dialogs share only the set's path, the units folder and the manager, so what this
    // one shows has been through the unit files.
    auto again = Open();
    EXPECT_EQ(again->Chosen(), choice);
    EXPECT_EQ(Find<QLabel>(again.get(), "lblActuelle")->text(),
              "Planification actuelle : " + QString::fromStdString(DescribeSchedule(choice)));
    if (choice.kind == Kind::Weekly) test::SaveScreenshot(again.get(), "planifier-semaine.png");
    if (verifier) {
      // An empty runtime folder of its own keeps the verification apart from the units of the
      // session that runs the tests.
      TempDir runtime;
      const std::string base = folder_.toStdString() + "/" + UnitBaseName(set_.toStdString());
      const auto verify = RunCommand("XDG_RUNTIME_DIR=" + Quote(runtime.str()) + " systemd-analyze --user verify " +
                                     Quote(base + ".timer") + " " + Quote(base + ".service"));
      EXPECT_EQ(verify.status, 0) << verify.output;
      // The output is checked as well as the status, because a warning can be printed while the
      // command still succeeds.
      EXPECT_EQ(verify.output, "");
    }
  }
  // One timer and one service: each choice replaced the units of the one before, or there would be
  // more after three rounds.
  EXPECT_EQ(UnitCount(), 2u);

  auto dialog = Open();
  // A default Schedule has Kind::None, so this clicks "Aucune" and OK.
  Choose(dialog.get(), {});
  EXPECT_EQ(UnitCount(), 0u);
  EXPECT_EQ(Open()->Chosen().kind, Kind::None);
}

TEST_F(PlanifierTest, TheWaitingLimitAndMainsPowerAreChosenAndKept) {
  {
    auto dialog = Open();
    // A new schedule waits a day for its destination and runs on battery too.
    EXPECT_EQ(Find<QSpinBox>(dialog.get(), "txtAttente")->value(), 24);
    EXPECT_FALSE(Find<QCheckBox>(dialog.get(), "chkSecteur")->isChecked());
    QTest::mouseClick(Find<QRadioButton>(dialog.get(), "optJour"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(Find<QSpinBox>(dialog.get(), "txtAttente")->isEnabled());
    test::ExpectTextsFit(dialog.get());
    test::SaveScreenshot(dialog.get(), "planifier-attente.png");
  }
  const struct {
    const char* what;
    int hours;
    bool mainsOnly;
  } rows[] = {{"six hours, mains only", 6, true}, {"no waiting", 0, false}, {"a week", 168, true}};
  // The rows follow one another on the same set, so each dialog opens on the previous row's
  // choice. Mains only goes on, off and on again, and the wait covers none at all (0) up to 168
  // hours, which is 604800 seconds.
  for (const auto& row : rows) {
    Schedule choice{Kind::Daily, 1, 22, 30, true};
    choice.waitSeconds = row.hours * 3600;
    choice.skipOnBattery = row.mainsOnly;
    auto dialog = Open();
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    Choose(dialog.get(), choice);
    ASSERT_EQ(accepted.count(), 1) << row.what;
    // Read straight from the units, so a mistake that the dialog makes both when saving and when
    // loading would still show.
    EXPECT_EQ(ReadSchedule(set_.toStdString(), folder_.toStdString()), choice) << row.what;
    auto again = Open();
    EXPECT_EQ(Find<QSpinBox>(again.get(), "txtAttente")->value(), row.hours) << row.what;
    EXPECT_EQ(Find<QCheckBox>(again.get(), "chkSecteur")->isChecked(), row.mainsOnly) << row.what;
    EXPECT_EQ(again->Chosen(), choice) << row.what;
  }
  // A time given in seconds from a terminal stays as it is when the box is not changed.
  Schedule exact{Kind::Daily, 1, 22, 30, true};
  exact.waitSeconds = 90;
  // Written without the dialog, whose box cannot express 90 seconds.
  ASSERT_TRUE(ApplySchedule(set_.toStdString(), exact, "/bin/true", manager_, folder_.toStdString()).ok());
  auto dialog = Open();
  // 90 seconds is a fraction of an hour, yet the box shows 1 and not 0, which would mean no
  // waiting. Chosen() must still return 90 and not 3600.
  EXPECT_EQ(Find<QSpinBox>(dialog.get(), "txtAttente")->value(), 1);
  EXPECT_EQ(dialog->Chosen(), exact);
}

TEST_F(PlanifierTest, WithoutAUserManagerItSaysSoWritesNothingAndKeepsTheChoice) {
  // The dialog itself opens normally without a manager; the failure is reported on OK.
  manager_.available = false;
  auto dialog = Open();
  QSignalSpy accepted(dialog.get(), &QDialog::accepted);
  const Schedule choice{Kind::Weekly, 2, 7, 45, false};
  Choose(dialog.get(), choice);
  // Fatal, because the next lines index the first message.
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].icon, MsgIcon::Error);
  EXPECT_EQ(dialogs_.shown[0].text,
            "Impossible de modifier la planification : le gestionnaire de services systemd de l'utilisateur ne "
            "répond pas (Failed to connect to bus: No medium found).\r\nRien n'a été modifié.");
  EXPECT_EQ(accepted.count(), 0);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->Chosen(), choice);
  EXPECT_FALSE(fs::exists(folder_.toStdString()));
  // Not a single systemctl command was tried, so there is nothing to undo.
  EXPECT_TRUE(manager_.calls.empty());
}

// Every schedule of the user is listed, the one of a set gone elsewhere said
// so, and "Supprimer" removes any of them after asking.
TEST_F(PlanifierTest, TheListShowsEveryScheduleAndRemovesAnyOfThem) {
  const std::string self = set_.toStdString(), units = folder_.toStdString();
  const std::string other = dir_.Write("Mes sets/Hebdo.zlv", "set");
  const std::string gone = dir_.str() + "/Anciens sets/Déplacé.zlv";  // moved since it was scheduled
  // The three schedules go straight through ApplySchedule. The set in `gone` is never created on
  // disk, which is the same to the dialog as one that has been moved.
  ASSERT_TRUE(ApplySchedule(self, {Kind::Daily, 1, 20, 0, true}, "/bin/true", manager_, units).ok());
  ASSERT_TRUE(ApplySchedule(other, {Kind::Weekly, 5, 12, 30, false}, "/bin/true", manager_, units).ok());
  ASSERT_TRUE(ApplySchedule(gone, {Kind::Daily, 1, 6, 15, false}, "/bin/true", manager_, units).ok());
  // Only this set has a last run, so the other two rows must say "aucune". Its 2048 bytes are
  // shown as "2,0 Ko".
  ASSERT_TRUE(WriteLastRun(other, {1799006400, 0, false, 2048}));
  // The timer of `other` is missing on purpose: its row must say that the next run is unknown.
  manager_.timers = {UnitBaseName(self) + ".timer", UnitBaseName(gone) + ".timer"};
  // Forgets the commands of the three ApplySchedule calls, so that the checks below see only what
  // the dialog asks for.
  manager_.calls.clear();

  auto dialog = Open();
  auto* list = Find<QTreeWidget>(dialog.get(), "lisPlanifications");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // Columns 0 to 3 hold the set's path, its schedule, its last run and its next run. Column 4
  // holds a button, not text.
  const auto row = [&](int i) {
    QStringList texts;
    for (int column = 0; column < 4; ++column) texts << list->topLevelItem(i)->text(column);
    return texts;
  };
  const QString next = QString::fromStdString(FrenchDateTime(1799092800));
  // By path: "Anciens sets" before "Mes sets".
  EXPECT_EQ(row(0), (QStringList{QString::fromStdString(gone) + " (n'existe plus)", "chaque jour à 06:15", "aucune",
                                 next}));
  EXPECT_EQ(row(1), (QStringList{QString::fromStdString(other), "chaque vendredi à 12:30",
                                 QString::fromStdString(FrenchDateTime(1799006400)) + ", réussie, 2,0 Ko",
                                 "inconnue (minuterie inactive)"}));
  EXPECT_EQ(row(2), (QStringList{set_, "chaque jour à 20:00, avec rattrapage des sauvegardes manquées", "aucune", next}));
  // Looks the button up by row at each use. Rows move up after a removal, so neither a pointer nor
  // a row number from before may be kept.
  const auto removeButton = [&](int i) {
    auto* button = qobject_cast<QPushButton*>(list->itemWidget(list->topLevelItem(i), 4));
    EXPECT_NE(button, nullptr);
    if (button != nullptr) EXPECT_EQ(button->text(), "Supprimer");
    return button;
  };
  for (int i = 0; i < 3; ++i) ASSERT_NE(removeButton(i), nullptr);
  test::ExpectTextsFit(dialog.get());
  test::SaveScreenshot(dialog.get(), "planifier-liste.png");

  // "Non" keeps it.
  dialogs_.Answer(MsgAnswer::No);
  QTest::mouseClick(removeButton(0), Qt::LeftButton);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, "Supprimer la planification du set « " + gone + " » ?");
  // After "Non" no command was sent, and the next line checks that the units are still there.
  EXPECT_TRUE(manager_.calls.empty());
  EXPECT_EQ(ReadSchedule(gone, units).kind, Kind::Daily);

  dialogs_.Answer(MsgAnswer::Yes);
  QTest::mouseClick(removeButton(0), Qt::LeftButton);
  // The whole list is compared, so a command that touched another set's timer would fail the test
  // too.
  EXPECT_EQ(manager_.calls, (std::vector<std::vector<std::string>>{{"disable", "--now", UnitBaseName(gone) + ".timer"},
                                                                   {"daemon-reload"}}));
  EXPECT_EQ(ReadSchedule(gone, units).kind, Kind::None);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), other);

  // Removing the dialog's own set's schedule shows it has none.
  EXPECT_TRUE(Find<QRadioButton>(dialog.get(), "optJour")->isChecked());
  dialogs_.Answer(MsgAnswer::Yes);
  // Row 1 is now the dialog's own set, which was row 2 before the first removal.
  QTest::mouseClick(removeButton(1), Qt::LeftButton);
  EXPECT_TRUE(Find<QRadioButton>(dialog.get(), "optAucune")->isChecked());
  EXPECT_EQ(Find<QLabel>(dialog.get(), "lblActuelle")->text(), "Planification actuelle : aucune planification");
  // What remains is the schedule of `other`, which no step touched.
  EXPECT_EQ(ListSchedules(units).size(), 1u);
  ASSERT_EQ(list->topLevelItemCount(), 1);
}

// Each access key of the dialog belongs to one control, and Alt+A checks "Aucune".
TEST_F(PlanifierTest, AccessKeysAreUniqueAndAltAChoosesAucune) {
  // Starts from a daily schedule so that "Aucune" is not checked already; otherwise Alt+A would
  // prove nothing.
  ASSERT_TRUE(ApplySchedule(set_.toStdString(), {Kind::Daily, 1, 20, 0, true}, "/bin/true", manager_,
                            folder_.toStdString())
                  .ok());
  auto dialog = Open();
  std::map<QChar, QString> keys;
  // Records the access key of one text, the character after its first "&", in lower case because
  // Alt+A and Alt+a are the same key. "&Quand le disque..." gives q. A text without "&", or ending
  // with it, has no key and is skipped.
  const auto take = [&](const QString& text) {
    const qsizetype at = text.indexOf(u'&');
    if (at < 0 || at + 1 >= text.size()) return;
    const QChar key = text[at + 1].toLower();
    EXPECT_FALSE(keys.count(key)) << "&" << QString(key).toStdString() << ": " << keys[key].toStdString() << " / "
                                  << text.toStdString();
    keys[key] = text;
  };
  for (auto* button : dialog->findChildren<QAbstractButton*>()) take(button->text());
  for (auto* label : dialog->findChildren<QLabel*>()) take(label->text());
  // Guards the loops above: if they found no texts, no key could clash and the test would pass for
  // nothing.
  EXPECT_GE(keys.size(), 8u);

  // Qt delivers shortcuts only in the active window, so the key must wait for the activation.
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  EXPECT_TRUE(Find<QRadioButton>(dialog.get(), "optJour")->isChecked());
  QTest::keyClick(dialog.get(), Qt::Key_A, Qt::AltModifier);
  // The key clicks the button as a mouse would, in a moment.
  QTRY_VERIFY(Find<QRadioButton>(dialog.get(), "optAucune")->isChecked());
}

// "Quand le disque de destination est branché": offered for a destination on
// a removable disk, with the disk's name; chosen at most once a week, not
// before 18:30; shown again, listed, and removed with "Aucune".
TEST_F(PlanifierTest, ThePluggedInChoiceIsOfferedChosenShownAgainAndRemoved) {
  const std::string destination = "/media/anne/SAUVE/sauvegardes";
  // Unlike the fixture's set, this one can be read: the dialog has to find the destination, the
  // third line, in it.
  set_ = QString::fromStdString(dir_.Write("Mes sets/Sauve.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + destination +
                                                                     "\r\n1\r\n3\r\n0\r\n0\r\nB/home/anne/*.*\r\n"));
  const PluggedDisk disk{"UUID=0f3c1d2e-5a6b-4c7d-8e9f-a0b1c2d3e4f5", "/media/anne/SAUVE", "SAUVE"};
  std::vector<std::string> asked;
  // Replaces the search for the real disk, so the test needs none plugged in, and notes which
  // folder was asked about.
  const frmPlanifier::DiskFinder finder = [&](const std::string& folder) {
    asked.push_back(folder);
    return PlugChoice{disk, ""};
  };
  const auto open = [&] {
    auto dialog = std::make_unique<frmPlanifier>(set_, QStringLiteral("/bin/true"), manager_, nullptr, folder_, finder);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  };
  // The expected result, compared as a whole with what the units and a new dialog give. Hour and
  // minute hold the earliest time here, 18:30, since `notBefore` is set, and the wait is 0 because
  // its box does not apply to this kind.
  Schedule chosen;
  chosen.kind = Kind::Plugged;
  chosen.disk = disk;
  chosen.plugWeekly = true;
  chosen.notBefore = true;
  chosen.hour = 18;
  chosen.minute = 30;
  chosen.waitSeconds = 0;
  {
    auto dialog = open();
    // Asked once, with the destination as the set file gives it, not the mount point.
    EXPECT_EQ(asked, std::vector<std::string>{destination});
    auto* option = Find<QRadioButton>(dialog.get(), "optBranchement");
    EXPECT_EQ(option->text(), "&Quand le disque de destination est branché");
    EXPECT_TRUE(option->isEnabled());
    EXPECT_EQ(Find<QLabel>(dialog.get(), "lblDisque")->text(), "Disque : « SAUVE », monté sur /media/anne/SAUVE");
    EXPECT_FALSE(Find<QComboBox>(dialog.get(), "comFrequence")->isEnabled());
    QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(option->isChecked());
    // What belongs to a time of day has no meaning here; mains only has.
    EXPECT_FALSE(Find<QTimeEdit>(dialog.get(), "txtHeure")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(dialog.get(), "chkRattraper")->isEnabled());
    EXPECT_FALSE(Find<QSpinBox>(dialog.get(), "txtAttente")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>(dialog.get(), "chkSecteur")->isEnabled());
    auto* frequency = Find<QComboBox>(dialog.get(), "comFrequence");
    EXPECT_EQ(frequency->itemText(0), "au plus une fois par jour");
    EXPECT_EQ(frequency->itemText(1), "au plus une fois par semaine");
    frequency->setCurrentIndex(1);
    // The earliest time stays disabled until its own check box is clicked, even once the
    // plugged-in option is chosen.
    EXPECT_FALSE(Find<QTimeEdit>(dialog.get(), "txtAuPlusTot")->isEnabled());
    QTest::mouseClick(Find<QCheckBox>(dialog.get(), "chkAuPlusTot"), Qt::LeftButton, {}, QPoint(5, 5));
    auto* earliest = Find<QTimeEdit>(dialog.get(), "txtAuPlusTot");
    EXPECT_TRUE(earliest->isEnabled());
    earliest->setTime(QTime(18, 30));
    test::ExpectTextsFit(dialog.get());
    test::SaveScreenshot(dialog.get(), "planifier-branchement.png");
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QTest::mouseClick(Find<QPushButton>(dialog.get(), "cmdOK"), Qt::LeftButton);
    ASSERT_EQ(accepted.count(), 1) << (dialogs_.shown.empty() ? "" : dialogs_.shown[0].text);
  }
  const std::string service = UnitBaseName(set_.toStdString()) + ".service";
  // No earlier step used the manager, so the list is complete. The service itself is enabled, with
  // no timer in between, and systemd reloads its units first so that it knows the new one.
  EXPECT_EQ(manager_.calls, (std::vector<std::vector<std::string>>{{"daemon-reload"}, {"reenable", service}}));
  EXPECT_EQ(ReadSchedule(set_.toStdString(), folder_.toStdString()), chosen);
  EXPECT_EQ(UnitCount(), 1u) << "no timer";
  {
    auto again = open();
    EXPECT_TRUE(Find<QRadioButton>(again.get(), "optBranchement")->isChecked());
    EXPECT_EQ(again->Chosen(), chosen);
    EXPECT_EQ(Find<QLabel>(again.get(), "lblActuelle")->text(),
              "Planification actuelle : au branchement de « SAUVE », au plus une fois par semaine, au plus tôt à 18:30");
    auto* list = Find<QTreeWidget>(again.get(), "lisPlanifications");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "au branchement de « SAUVE », au plus une fois par semaine, au plus tôt à 18:30");
    EXPECT_EQ(list->topLevelItem(0)->text(3),
              "au prochain branchement de « SAUVE », au plus une fois par semaine, au plus tôt à 18:30");
    // Leaves only the commands of the removal for the comparison after this block.
    manager_.calls.clear();
    Choose(again.get(), {});
  }
  // The service is disabled without "--now", unlike a timer, which has to be stopped as well.
  EXPECT_EQ(manager_.calls, (std::vector<std::vector<std::string>>{{"disable", service}, {"daemon-reload"}}));
  EXPECT_EQ(UnitCount(), 0u);
}

// A destination on the system's own disks, or a set that cannot be read,
// leaves the choice disabled with the reason in French.
TEST_F(PlanifierTest, ThePluggedInChoiceIsDisabledWithTheReason) {
  // `reason` is the full message, or just its beginning when it ends with a space: the temporary
  // folder's disk differs between machines, so the middle of that message cannot be written here.
  const struct {
    const char* what;
    std::string setText;
    std::string reason;  // the start of it
  } rows[] = {
      {"home folder", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dir_.str() + "\r\n1\r\n3\r\n0\r\n0\r\nB/tmp/*.*\r\n",
       "La destination est sur "},
      {"root", "Set de sauvegarde Zelvane\r\n2.0.0\r\n/\r\n1\r\n3\r\n0\r\n0\r\nB/tmp/*.*\r\n",
       "La destination est sur le disque du système : cette planification demande une destination sur un disque "
       "amovible ou un partage réseau."},
      {"unreadable set", "set", "Le set enregistré n'a pas pu être lu : sa destination n'est pas connue."},
  };
  for (const auto& row : rows) {
    set_ = QString::fromStdString(dir_.Write("Mes sets/Refus.zlv", row.setText));
    // No finder is passed, so the dialog judges the real destination of each set.
    auto dialog = Open();
    EXPECT_FALSE(Find<QRadioButton>(dialog.get(), "optBranchement")->isEnabled()) << row.what;
    const QString text = Find<QLabel>(dialog.get(), "lblDisque")->text();
    EXPECT_TRUE(text.startsWith(QString::fromStdString(row.reason))) << row.what << ": " << text.toStdString();
    EXPECT_EQ(Find<QRadioButton>(dialog.get(), "optBranchement")->toolTip(), text) << row.what;
    // Only the home folder row ends with a space. Its middle part is left open, but the end of the
    // sentence is still checked.
    if (row.reason.back() == ' ')
      EXPECT_TRUE(text.endsWith(" : cette planification demande une destination sur un disque amovible ou un "
                                "partage réseau."))
          << text.toStdString();
  }
}

}  // namespace
}  // namespace zelvane
