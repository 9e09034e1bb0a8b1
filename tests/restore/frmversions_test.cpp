// The versions of one file, opened from the restore window: which archives
// hold it, how each compares with the file on disk, and restoring one of
// them in place (the window's question on the file that exists) or into a
// folder.
#include "restore/frmversions.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>

#include "controls/mvkbrowser.h"
#include "restore/frmrestauration.h"
#include "support/gui_checks.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"
#include "window_fixtures.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

using test::Child;
using test::Column;
using test::Find;
using test::SetTime;
using test::WriteZip;

// Three archives of the set "Daily" that each hold a letter kept below the
// test's folder: as first written, changed, changed again. The second
// version is on disk.
class VersionsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything lives below the test's folder: the set's archives in one subfolder, the letter in
    // another. The archives must be written before a window is opened, because the window reads
    // the set when it opens.
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    letter = dir.str() + "/docs/lettre.txt";
    // The entry name is the absolute path without its leading slash, so "/x/docs/lettre.txt" is
    // stored as "x/docs/lettre.txt". Restoring in place depends on this, as the slash is put back
    // to find the file on disk.
    entry = letter.substr(1);
    // The three texts differ in length on purpose: 11, 15 and 16 bytes, so the size column alone
    // tells the versions apart. The time given serves the letter inside and also the archive's own
    // date.
    WriteZip(dest + "/Daily01.zip", {{entry, "version une"}}, 1700000000);
    WriteZip(dest + "/Daily02.zip", {{entry, "la version deux"}}, 1800000000);
    WriteZip(dest + "/Daily03.zip", {{entry, "la version trois"}, {entry + ".bak", "copie"}}, 1900000000);
    dir.Write("docs/lettre.txt", "la version deux");
    // Set after the write, which would otherwise leave the current time on the file; the
    // question's text is compared with this exact date.
    SetTime(letter, 1800000000);
  }

  // The restore window with the newest archive's letter alone selected.
  std::unique_ptr<frmRestauration> OpenWithLetterSelected() {
    auto window = std::make_unique<frmRestauration>(QString::fromStdString(dest), QStringLiteral("Daily"), QString());
    window->show();
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot stand
    // in a function that returns the window.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The contents are read in the background. Until Busy() turns false the tree may not hold the
    // letter yet, and Find would have nothing to select.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }));
    auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
    tree->expandAll();
    // ClearAndSelect drops whatever was selected before, so exactly one row is left, which the
    // versions button requires.
    tree->selectionModel()->select(Find(tree->model(), "lettre.txt"),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return window;
  }

  // The dialog comes back through a reference parameter because the fatal assertions here need a
  // void function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, or a failure here would let
  // the test go on with a null pointer. The dialog is a child of the window, so the pointer must
  // not outlive it.
  void OpenVersions(frmRestauration& window, frmVersions*& versions) {
    auto* button = Child<QPushButton>(&window, "cmdVersions");
    ASSERT_TRUE(button->isEnabled());
    button->click();
    // The condition is evaluated again until it holds, and each pass looks the child up anew, so
    // the pointer is set as soon as the dialog exists and is shown.
    ZTRY_VERIFY((versions = window.findChild<frmVersions*>()) != nullptr && versions->isVisible());
  }

  // Restores the chosen row's version and waits for its summary.
  void Restore(frmVersions& versions, int row) {
    auto* list = Child<QTreeWidget>(&versions, "lstVersions");
    list->setCurrentItem(list->topLevelItem(row));
    // The spy is in place before the click, so an end signalled at once is still counted. Being
    // local, it starts from zero at each call, and the wait for exactly 1 also works for a second
    // restore in the same test.
    QSignalSpy ended(&versions, &frmVersions::RestoreEnded);
    Child<QPushButton>(&versions, "cmdRestaurer")->click();
    ZTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
  }

  // The restore window's question on the letter: sizes and dates of the disk's
  // and of the archive's.
  QString Question(int diskSize, std::time_t diskTime, int size, std::time_t time) const {
    // The text is rebuilt in full so that the tests can compare it with equality. The dates go
    // through the same ShownDate as elsewhere in the tests, which keeps them free of a fixed time
    // zone.
    return QString::fromStdString("« " + letter + " » existe déjà.\n\nSur le disque : " + std::to_string(diskSize) +
                                  " octets, modifié le " + restore::ShownDate(diskTime) + "\nDans l'archive : " +
                                  std::to_string(size) + " octets, modifié le " + restore::ShownDate(time) +
                                  "\n\nQue faire du fichier restauré ?");
  }

  test::TempDir dir;
  std::string dest, letter, entry;
};

TEST_F(VersionsWindowTest, VersionsIsForExactlyOneFile) {
  // Declared before the window and so destroyed after it: a dialog raised while the window closes
  // would still meet the script.
  test::ScriptedDialogs dialogs;
  auto window = OpenWithLetterSelected();
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  auto* button = Child<QPushButton>(window.get(), "cmdVersions");
  EXPECT_TRUE(button->isEnabled());
  // Select without Clear adds to the selection, which makes two files. The .bak entry exists in
  // Daily03 alone, the archive whose contents the tree shows.
  tree->selectionModel()->select(Find(tree->model(), "lettre.txt.bak"),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_FALSE(button->isEnabled());  // two files
  tree->selectionModel()->select(Find(tree->model(), "docs"),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_FALSE(button->isEnabled());  // a folder
  tree->clearSelection();
  EXPECT_FALSE(button->isEnabled());
}

TEST_F(VersionsWindowTest, ListsTheThreeArchivesAndRestoresAnOlderVersionInPlace) {
  test::ScriptedDialogs dialogs;
  auto window = OpenWithLetterSelected();
  frmVersions* versions = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVersions(*window, versions));
  auto* list = Child<QTreeWidget>(versions, "lstVersions");
  // Newest archive first. The row numbers passed to Restore follow from this: 0 is Daily03, 1 is
  // Daily02 and 2 is Daily01.
  EXPECT_EQ(Column(list, 0), (QStringList{"Daily03.zip", "Daily02.zip", "Daily01.zip"}));
  EXPECT_EQ(Column(list, 3), (QStringList{"16 octets", "15 octets", "11 octets"}));
  // The disk holds "la version deux", the same 15 bytes as in Daily02, so the middle row alone is
  // identical.
  EXPECT_EQ(Column(list, 4), (QStringList{"différente", "identique", "différente"}));
  EXPECT_EQ(Child<QLabel>(versions, "lblFichier")->text(),
            QString::fromStdString("Versions de « " + letter + " » dans les archives du set :"));
  EXPECT_TRUE(Child<QPushButton>(versions, "cmdFermer")->isDefault());  // Enter does not restore
  EXPECT_TRUE(Child<QLabel>(versions, "lblDisque")->text().startsWith("Sur le disque : 15 octets, modifié le "));
  test::ExpectTextsFit(versions);
  test::SaveScreenshot(versions, "restore-versions.png");

  // The oldest, in place: the window's own question on the file that exists.
  dialogs.AnswerChoice(QStringLiteral("&Remplacer"));
  ASSERT_NO_FATAL_FAILURE(Restore(*versions, 2));
  ASSERT_EQ(dialogs.chosen.size(), 1u);
  // Disk first, then archive: 15 bytes from 1800000000 against the 11 bytes of "version une" from
  // 1700000000.
  EXPECT_EQ(dialogs.chosen[0].text, Question(15, 1800000000, 11, 1700000000));
  EXPECT_EQ(test::ReadFile(letter), "version une");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].text.find("(archive Daily01.zip) est restaurée dans « " + dir.str() + "/docs »"),
            std::string::npos)
      << dialogs.shown[0].text;
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Information);
  // The list is compared again after the restore without being reopened: the disk now holds
  // Daily01's text, so "identique" moves from row 1 to row 2.
  EXPECT_EQ(Column(list, 4), (QStringList{"différente", "différente", "identique"}));  // what the disk holds now
}

// In place, a version other than the file asks the restore window's question,
// Enter keeping both; the version the disk holds already is not written again.
TEST_F(VersionsWindowTest, KeepsBothByDefaultAndLeavesTheSameVersionAlone) {
  test::ScriptedDialogs dialogs;
  auto window = OpenWithLetterSelected();
  frmVersions* versions = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVersions(*window, versions));
  dialogs.AnswerChoice(QStringLiteral("&Garder les deux"));
  ASSERT_NO_FATAL_FAILURE(Restore(*versions, 0));
  ASSERT_EQ(dialogs.chosen.size(), 1u);
  const auto& asked = dialogs.chosen[0];
  EXPECT_EQ(asked.text, Question(15, 1800000000, 16, 1900000000));
  // Both bounds are checked fatally, because the index is used on the button list just below.
  ASSERT_GE(asked.defaultButton, 0);
  ASSERT_LT(asked.defaultButton, asked.buttons.size());
  EXPECT_EQ(asked.buttons[asked.defaultButton], QStringLiteral("&Garder les deux"));
  EXPECT_EQ(test::ReadFile(letter), "la version deux");
  // The added word goes before the extension, and the restored copy lands beside the original,
  // which keeps its content.
  EXPECT_EQ(test::ReadFile(dir.str() + "/docs/lettre (restauré).txt"), "la version trois");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].text.find("sous le nom « lettre (restauré).txt », à côté du fichier existant."),
            std::string::npos)
      << dialogs.shown[0].text;

  // Keeping both left the letter as it was, so row 1 still matches the disk. No answer is scripted
  // for this restore, and the dialog counts are cumulative: chosen stays at 1 while shown goes
  // from 1 to 2.
  ASSERT_NO_FATAL_FAILURE(Restore(*versions, 1));  // the one on disk
  EXPECT_EQ(dialogs.chosen.size(), 1u);            // not asked
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].text,
            "« lettre.txt » dans « " + dir.str() + "/docs » est déjà cette version (identique) : rien à restaurer.");
  EXPECT_EQ(dialogs.shown[1].icon, MsgIcon::Information);
  EXPECT_EQ(test::ReadFile(letter), "la version deux");
}

TEST_F(VersionsWindowTest, RestoresAVersionIntoAFolderAndLeavesTheFileInPlaceAlone) {
  test::ScriptedDialogs dialogs;
  auto window = OpenWithLetterSelected();
  frmVersions* versions = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVersions(*window, versions));
  const std::string target = dir.str() + "/Restauré";
  Child<QRadioButton>(versions, "optDossier")->click();
  Child<mvkBrowser>(versions, "mvkDossier")->SetText(QString::fromStdString(target));
  // The target does not exist yet, so the restore first asks to create it. This question and the
  // final summary both land in dialogs.shown, hence the 2 expected below.
  dialogs.Answer(MsgAnswer::Yes);  // the folder is made
  ASSERT_NO_FATAL_FAILURE(Restore(*versions, 0));
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, "Le dossier « " + target + " » n'existe pas. Le créer ?");
  // The new folder holds no file of that name, so the question on an existing file never comes up,
  // even though the letter is still at its original place.
  EXPECT_TRUE(dialogs.chosen.empty());
  EXPECT_EQ(test::ReadFile(target + "/lettre.txt"), "la version trois");  // under its own name
  // The recursive walk counts folders as well as files. A single entry proves that the archived
  // path was not rebuilt below the target; "docs/lettre.txt" would already count 2.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(target), fs::recursive_directory_iterator()), 1);
  EXPECT_NE(dialogs.shown[1].text.find("est restaurée dans « " + target + " »."), std::string::npos)
      << dialogs.shown[1].text;
  EXPECT_EQ(test::ReadFile(letter), "la version deux");

  Child<QPushButton>(versions, "cmdFermer")->click();
  // Closing the dialog removes it from the window's children, so versions must not be used past
  // this point.
  ZTRY_VERIFY(window->findChild<frmVersions*>() == nullptr);
}

// The set's password is tried first; when it does not open the archive, the
// archive's is asked, once.
TEST_F(VersionsWindowTest, AnEncryptedVersionAsksItsPasswordWhenTheSetsFails) {
  // Replaces the fixture's Daily01 by an encrypted one before the window opens. It remains the
  // oldest archive and so stays in row 2.
  WriteZip(dest + "/Daily01.zip", {{entry, "version une, chiffrée"}}, 1700000000, "sésame");
  test::ScriptedDialogs dialogs;
  auto window = OpenWithLetterSelected();
  frmVersions* versions = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVersions(*window, versions));
  // With the letter gone from disk there is no existing file to ask about, which leaves the
  // password and seal questions as the ones to answer.
  fs::remove(letter);
  dialogs.AnswerPassword(QStringLiteral("faux"));
  auto* list = Child<QTreeWidget>(versions, "lstVersions");
  list->setCurrentItem(list->topLevelItem(2));
  // Clicked directly instead of through Restore, which would wait for RestoreEnded. The password
  // is refused within the click, so Running() is already false when it returns.
  Child<QPushButton>(versions, "cmdRestaurer")->click();  // checked before anything starts
  EXPECT_FALSE(versions->Running());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Mot de passe incorrect : rien n'a été restauré.");
  EXPECT_FALSE(fs::exists(letter));

  dialogs.AnswerPassword(QStringLiteral("sésame"));
  dialogs.AnswerChoice(QStringLiteral("&Restaurer quand même"));  // written without a seal
  ASSERT_NO_FATAL_FAILURE(Restore(*versions, 2));
  EXPECT_EQ(test::ReadFile(letter), "version une, chiffrée");
  // One prompt for each attempt: the wrong password was not kept, and the right one was asked for
  // a single time.
  ASSERT_EQ(dialogs.passwordsAsked.size(), 2u);
  EXPECT_EQ(dialogs.passwordsAsked[0], "L'archive « Daily01.zip » est chiffrée.\nMot de passe de l'archive :");
}

// A path of 2,000 characters is elided in the middle, whole in the tool tip:
// the dialog stays within a 1024-pixel screen.
TEST_F(VersionsWindowTest, ALongPathKeepsTheDialogWithinTheScreen) {
  std::string deep = dir.str();
  // Ten folders, 'a' to 'j', of 200 characters each plus a slash: 2010 characters on top of the
  // test's folder. Each name stays under the usual 255-byte limit of file systems. The path exists
  // in the archive alone and is never created on disk.
  for (char c = 'a'; c < 'k'; ++c) deep += '/' + std::string(200, c);
  const std::string far = deep + "/lettre.txt";
  WriteZip(dest + "/Daily04.zip", {{far.substr(1), "loin"}}, 2000000000);
  const restore::ArchiveListing listing = restore::ListSetArchives(dest, "Daily");
  ASSERT_TRUE(listing.ok) << listing.message;
  test::ScriptedDialogs dialogs;
  // The dialog is built without the restore window, so the test supplies the conflict callback
  // itself. Nothing is restored here; the callback merely has to return a valid answer.
  frmVersions versions(listing.archives, far.substr(1), {},
                       [](const restore::Conflict&, bool&) { return restore::Answer::kSkip; });
  versions.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&versions));
  auto* label = Child<QLabel>(&versions, "lblFichier");
  EXPECT_EQ(label->toolTip(), QString::fromStdString("Versions de « " + far + " » dans les archives du set :"));
  EXPECT_TRUE(label->text().contains(QStringLiteral("…"))) << label->text().toStdString();
  // The minimum hint is checked along with the actual width: a label demanding its full text would
  // force the dialog wider through its layout, whatever size it was first given.
  EXPECT_LE(versions.minimumSizeHint().width(), 1024);
  EXPECT_LE(versions.width(), 1024);
  auto* list = Child<QTreeWidget>(&versions, "lstVersions");
  // Daily01 to Daily03 do not hold this path and give no row.
  EXPECT_EQ(Column(list, 0), QStringList{"Daily04.zip"});
  EXPECT_EQ(Column(list, 4), QStringList{"absente du disque"});
  EXPECT_EQ(Child<QLabel>(&versions, "lblDisque")->text(), "Absent du disque.");
}

// The same bytes in archives that follow each other make one row; dates
// read to the second.
TEST_F(VersionsWindowTest, IdenticalVersionsShareOneRow) {
  WriteZip(dest + "/Daily02.zip", {{entry, "version une"}}, 1700000000);
  WriteZip(dest + "/Daily04.zip", {{entry, "la version trois"}}, 1900000000);
  // Changes the archive's own date and leaves the letter's date inside at 1700000000. The two
  // columns can then be told apart: column 1 shows the span of archive dates, column 2 the
  // letter's single date.
  SetTime(dest + "/Daily02.zip", 1800000000);
  SetTime(dest + "/Daily04.zip", 1950000000);
  test::ScriptedDialogs dialogs;
  auto window = OpenWithLetterSelected();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }));
  frmVersions* versions = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVersions(*window, versions));
  auto* list = Child<QTreeWidget>(versions, "lstVersions");
  // Four archives give two rows. Names run from newest to oldest, while the dates in the next
  // column run from oldest to newest.
  EXPECT_EQ(Column(list, 0), (QStringList{"Daily04.zip … Daily03.zip (2 archives)", "Daily02.zip … Daily01.zip (2 archives)"}));
  EXPECT_EQ(Column(list, 1), (QStringList{QString::fromStdString(restore::ShownDate(1900000000) + " – " + restore::ShownDate(1950000000)),
                                          QString::fromStdString(restore::ShownDate(1700000000) + " – " + restore::ShownDate(1800000000))}));
  EXPECT_EQ(list->topLevelItem(1)->toolTip(0), "La même version dans : Daily02.zip, Daily01.zip");
  EXPECT_EQ(Column(list, 2), (QStringList{QString::fromStdString(restore::ShownDate(1900000000)),
                                          QString::fromStdString(restore::ShownDate(1700000000))}));
  dialogs.AnswerChoice(QStringLiteral("&Remplacer"));
  // Row 1 now stands for the pair Daily02 and Daily01; either one gives the same bytes.
  ASSERT_NO_FATAL_FAILURE(Restore(*versions, 1));
  EXPECT_EQ(test::ReadFile(letter), "version une");
  EXPECT_EQ(Column(list, 4), (QStringList{"différente", "identique"}));
}

// The archive's name in the password prompt keeps its "&"; once the right
// password is given, the versions it opens are compared with the disk.
TEST_F(VersionsWindowTest, ThePasswordPromptKeepsAnAmpersandAndTheRightPasswordCompares) {
  // A folder of its own keeps this set apart from the "Daily" archives. The window is opened by
  // hand below because OpenWithLetterSelected is tied to that other set.
  const std::string other = dir.str() + "/Autres";
  fs::create_directories(other);
  WriteZip(other + "/Notes&Co01.zip", {{entry, "la version deux"}}, 1800000000, "sésame");
  WriteZip(other + "/Notes&Co02.zip", {{entry, "la version dix"}}, 1900000000, "sésame");
  test::ScriptedDialogs dialogs;
  auto window = std::make_unique<frmRestauration>(QString::fromStdString(other), QStringLiteral("Notes&Co"), QString());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }));
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  tree->expandAll();
  tree->selectionModel()->select(Find(tree->model(), "lettre.txt"),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  frmVersions* versions = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVersions(*window, versions));
  auto* list = Child<QTreeWidget>(versions, "lstVersions");
  // Kept for the failure message of the last check, to show what the column said before the
  // password was known.
  const QStringList before = Column(list, 4);
  dialogs.AnswerPassword(QStringLiteral("sésame"));
  // Both questions arise within the single Restore call, so both answers have to be scripted
  // before it.
  dialogs.AnswerChoice(QStringLiteral("&Restaurer quand même"));  // written without a seal
  dialogs.AnswerChoice(QStringLiteral("&Garder les deux"));
  ASSERT_NO_FATAL_FAILURE(Restore(*versions, 0));
  ASSERT_EQ(dialogs.passwordsAsked.size(), 1u);
  // In a Qt label a lone "&" marks a shortcut letter and is not shown; doubled, it is displayed as
  // one "&".
  EXPECT_EQ(dialogs.passwordsAsked[0], "L'archive « Notes&&Co02.zip » est chiffrée.\nMot de passe de l'archive :");
  EXPECT_EQ(test::ReadFile(dir.str() + "/docs/lettre (restauré).txt"), "la version dix");
  // The new text went to a second file, so the disk's letter is still "la version deux": the row
  // just restored reads different, and Notes&Co01 identical. That older archive was compared
  // without a second prompt, with the password given for Notes&Co02.
  EXPECT_EQ(Column(list, 4), (QStringList{"différente", "identique"})) << before.join(", ").toStdString();
}

}  // namespace
}  // namespace zelvane
