/*
 * Drives the set editor's window offscreen through its actions, widgets and key events, then
 * checks what it shows, the bytes it writes and the messages it raises. The fixture gives each
 * test a new window, a temporary folder and scripted dialogs. Answers to message boxes and file
 * dialogs are queued before the action that asks for them, and the questions are read back
 * afterwards. Windows that run modally are handled by a callback registered before the call that
 * opens them. Set files are built as text, so loading and saving can be compared byte for byte.
 */
#include "editor/frmedition.h"

#include <gtest/gtest.h>
#include <QImage>
#include <sys/stat.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QToolBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "controls/filenames.h"
#include "controls/mvkbrowser.h"
#include "controls/mvkcompteur.h"
#include "core/cipher.h"
#include "core/commandline.h"
#include "platform/settings.h"
#include "run/frmexecution.h"
#include "support/on_modal.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/gui_checks.h"
#include "support/ztry.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::ScriptedDialogs;

using test::OnModal;

// Tests reach the window's controls by object name and its state through public members such as
// pcChange and pcPwd.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recent list lives in the user's settings and would carry over from one test to the next.
    // It is cleared before the window is built, so that entry 1 is the set the test itself opened.
    QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).remove("MRU");
    editor = std::make_unique<frmEdition>();
    editor->show();
  }
  // Gives null when no child has that name and type; most callers use the result directly, so a
  // renamed control has to be renamed here too.
  template <typename T> T* Find(const char* name) const { return editor->findChild<T*>(name); }
  QString Destination() const { return Find<mvkBrowser>("mvkBrowse")->Text(); }
  // Joins the kind letter in column 1 and the path in column 0, which gives the row as a set file
  // writes it: "X" and "/a.txt" become "X/a.txt".
  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < editor->SourceList()->topLevelItemCount(); ++i) {
      const auto* row = editor->SourceList()->topLevelItem(i);
      rows << row->text(1) + row->text(0);
    }
    return rows;
  }
  // Builds a set with CRLF line ends: header, version, destination, compression level 1
  // ("Normale"), counter value 5, then the encryption line, which is "0" or "1" followed by the
  // encrypted password. The tail starts with one more number line and then holds the rows. That
  // number is not a row count: it stays 0 in the test that appends a second row and saves.
  std::string SetFile(const std::string& crypt, const std::string& tail) {
    return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dir.str() + "/dest\r\n1\r\n5\r\n" + crypt + "\r\n" + tail;
  }

  // Members are destroyed in reverse order, so the window goes first, while the scripted dialogs
  // and the temporary folder still exist.
  test::TempDir dir;
  ScriptedDialogs dialogs;
  std::unique_ptr<frmEdition> editor;
};

TEST_F(EditorTest, AFreshWindowShowsANewSet) {
  EXPECT_EQ(editor->windowTitle(), "Zelvane");
  EXPECT_EQ(Destination().toStdString(), HomeFolder());
  EXPECT_EQ(Find<QComboBox>("comCompression")->currentText(), "Maximale");
  EXPECT_EQ(Find<mvkCompteur>("mvkCompte")->Value(), 3);
  // Filling in the defaults must not count as a change, or closing an untouched window would ask
  // to save it.
  EXPECT_FALSE(editor->pcChange);
  EXPECT_FALSE(Find<QPushButton>("cmdPwd")->isVisible());
}

// Without a theme's play icon, "Exécuter" keeps the toolbar's text colour,
// light on a dark palette.
TEST_F(EditorTest, ThePlayIconFollowsThePalette) {
  if (QIcon::hasThemeIcon(QStringLiteral("media-playback-start")))
    GTEST_SKIP() << "the icon theme has its own play icon, drawn as the theme wants";
  // The window and button colours are set along with the text colour, so that the palette is dark
  // as a whole and the icon must follow ButtonText.
  QPalette dark = editor->palette();
  dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
  dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
  editor->setPalette(dark);
  auto* run = editor->findChild<QAction*>("tooBar(6)");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->toolTip(), "Exécuter");
  // Pixel (8, 8) is the middle of the 16 by 16 image, inside the play shape, so it has the drawing
  // colour and not the transparent background.
  const QImage image = run->icon().pixmap(16, 16).toImage();
  EXPECT_EQ(QColor(image.pixel(8, 8)), QColor(0xf0, 0xf0, 0xf0));
}

TEST_F(EditorTest, OpensASetWithEveryKindOfRowAndSavesTheSameBytes) {
  // The last check compares whole files, so the password written on saving must give the same
  // encrypted text as this call does with default keys.
  const std::string bytes = SetFile("1" + EncryptPwd("secret", CipherKeys{}),
                                    "1\r\nX/home/anne/lettre.doc\r\nA/home/anne/Docs/*.*\r\nB/tmp/*.txt\r\n");
  const std::string path = dir.Write("Daily.zlv", bytes);
  editor->OpenFich(QString::fromStdString(path), true);
  EXPECT_TRUE(dialogs.shown.empty());  // no password dialog, no message
  EXPECT_EQ(editor->windowTitle(), "Daily.zlv");
  EXPECT_EQ(Rows(), (QStringList{"X/home/anne/lettre.doc", "A/home/anne/Docs/*.*", "B/tmp/*.txt"}));
  EXPECT_TRUE(Find<QCheckBox>("chkCrypt")->isChecked());
  EXPECT_TRUE(Find<QPushButton>("cmdPwd")->isVisible());
  EXPECT_EQ(editor->pcPwd, "secret");
  EXPECT_EQ(Find<QComboBox>("comCompression")->currentText(), "Normale");
  EXPECT_EQ(Find<mvkCompteur>("mvkCompte")->Value(), 5);
  EXPECT_FALSE(editor->pcChange);
  // Opening a set puts it first in the recent list; numbering starts at 1.
  EXPECT_EQ(MRUPath(editor->Recent(), 1).toStdString(), path);
  // Images: folders 1 and 2, the file's type icon behind them.
  const auto image = [&](int row) { return editor->SourceList()->topLevelItem(row)->data(0, kImageIndexRole).toInt(); };
  EXPECT_GT(image(0), 2);
  EXPECT_EQ(image(1), ImageStore::kFolderTree);
  EXPECT_EQ(image(2), ImageStore::kFolder);
  // With false the set goes back to its current file without a file dialog; with true, as in other
  // tests, a name is asked first.
  ASSERT_TRUE(editor->SaveFich(false));
  EXPECT_EQ(test::ReadFile(path), bytes);
}

// "/e" hands the set's path as bytes: a path that is not UTF-8 opens, and
// saves back, to that very file, as a run of it would read it.
TEST_F(EditorTest, ASetWhosePathIsNotUtf8OpensAndSavesToTheSameFile) {
  // The byte E9 alone is not valid UTF-8, though a Linux file name may hold it.
  const std::string path = dir.Write("Caf\xe9.zlv", SetFile("0", "0\r\nX/a.txt\r\n"));
  const StartRequest request = ParseCommandLine({"/e", path});
  ASSERT_EQ(request.path, path);
  // FromFileName must keep the odd byte in a form that ToFileName can turn back. A plain UTF-8
  // conversion would lose it, and saving would then create a second file.
  editor->OpenFich(FromFileName(request.path), true);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(Rows(), QStringList{"X/a.txt"});
  // EF BF BD is U+FFFD, the replacement character: titles and menus show it for the byte, while
  // the path kept by the editor still holds the byte itself.
  EXPECT_EQ(editor->windowTitle(), QString::fromUtf8("Caf\xef\xbf\xbd.zlv"));
  EXPECT_EQ(ToFileName(editor->CurrentSetPath()), path);
  EXPECT_EQ(editor->findChild<QAction*>("mnuMRU(1)")->text(), QString::fromUtf8("&1. Caf\xef\xbf\xbd.zlv"));
  editor->AppendSource('B', "/b/*.*");
  ASSERT_TRUE(editor->SaveFich(false));
  EXPECT_EQ(test::ReadFile(path), SetFile("0", "0\r\nX/a.txt\r\nB/b/*.*\r\n"));
}

// A file that cannot be loaded leaves the window exactly as it was: no mix of
// two sets under the old name, nothing to save on leaving.
// A right click on the menu bar or the toolbar offers nothing (Qt's own menu
// there could hide the toolbar for good).
TEST_F(EditorTest, NoMenuOnTheMenuBarOrTheToolbar) {
  // The casts give both pointers one type, which the braced list needs to be deduced.
  for (QWidget* bar : {static_cast<QWidget*>(editor->menuBar()), static_cast<QWidget*>(Find<QToolBar>("tooBar"))}) {
    ASSERT_NE(bar, nullptr);
    // The event is sent straight to each bar, so no real mouse is needed. It carries the same
    // point in the bar's own and in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), bar->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(bar, &event);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << bar->objectName().toStdString();
  }
}

// The "?" menu's association entry runs the program's association command
// (which asks first; its own tests show that).
TEST_F(EditorTest, TheAssociationEntryRunsTheAssociationCommand) {
  int runs = 0;
  // A counter takes the place of the command, so the test shows that the entry calls the hook once
  // and changes no association.
  editor->onFileAssociation = [&runs] { ++runs; };
  auto* entry = editor->findChild<QAction*>("mnuAide(1)");
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(dialogs.shown.empty());  // no second question of the editor's own
}

// "Restaurer..." comes after the file commands and opens the restore window
// on a saved set's destination and archive names; without a saved set or
// without a destination it opens the restore of any archive.
TEST_F(EditorTest, TheRestoreEntryOpensTheSetsArchivesOrAnyArchive) {
  auto* entry = editor->findChild<QAction*>("mnuRestaurer");
  ASSERT_NE(entry, nullptr);
  const QList<QAction*> actions = editor->menuBar()->actions().front()->menu()->actions();
  // The size is asserted before indexing, since reading past the end of the list would stop the
  // whole program instead of failing one test.
  ASSERT_GE(actions.size(), 6);
  EXPECT_EQ(actions[4]->objectName(), "mnuFichier(4)");
  EXPECT_EQ(actions[5], entry);
  EXPECT_EQ(entry->text(), "&Restaurer...");
  std::vector<std::pair<QString, QString>> opened;
  // The two hooks record which way Restore() went. The first stands for a saved set with a
  // destination and keeps the folder and archive prefix; the second stands for the other cases.
  editor->onRestore = [&opened](frmEdition& e) { opened.emplace_back(e.Destination(), e.ArchivePrefix()); };
  QStringList withoutSet;
  editor->onRestoreWithoutSet = [&withoutSet](frmEdition& e) { withoutSet << e.Destination(); };
  EXPECT_TRUE(entry->isEnabled());
  entry->trigger();  // no set saved: the home folder's archives, whatever their set
  // The second case: there is still no set, and now no destination either. The entry stays enabled
  // and the hook receives an empty folder.
  Find<mvkBrowser>("mvkBrowse")->SetText(QString());
  EXPECT_TRUE(entry->isEnabled());
  editor->Restore();
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(withoutSet.size(), 2);
  EXPECT_FALSE(withoutSet[0].isEmpty());
  EXPECT_TRUE(withoutSet[1].isEmpty());
  editor->OpenFich(QString::fromStdString(dir.Write("Quotidien.zlv", SetFile("0", "0\r\nX/a.txt\r\n"))), true);
  ASSERT_TRUE(entry->isEnabled());
  entry->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, QString::fromStdString(dir.str() + "/dest"));
  // The prefix is the set's file name without its extension: Quotidien.zlv gives "Quotidien".
  EXPECT_EQ(opened[0].second, "Quotidien");
  // A set file name that is not UTF-8 keeps its bytes in the archives' name.
  editor->OpenFich(FromFileName(dir.Write("Caf\xe9.zlv", SetFile("0", "0\r\nX/a.txt\r\n"))), true);
  entry->trigger();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(ToFileName(opened[1].second), "Caf\xe9");
  // Still the two calls from before a set was opened, so neither saved set went through the other
  // hook.
  EXPECT_EQ(withoutSet.size(), 2);
}

// "Planifier..." follows "Restaurer..." and is enabled only for a set saved
// without changes since, as its menu shows it.
TEST_F(EditorTest, TheScheduleEntryNeedsASavedSet) {
  auto* entry = editor->findChild<QAction*>("mnuPlanifier");
  ASSERT_NE(entry, nullptr);
  QMenu* menu = editor->menuBar()->actions().front()->menu();
  ASSERT_GE(menu->actions().size(), 7);
  EXPECT_EQ(menu->actions()[5]->objectName(), "mnuRestaurer");
  EXPECT_EQ(menu->actions()[6], entry);
  EXPECT_EQ(entry->text(), "&Planifier...");
  QStringList opened;
  editor->onSchedule = [&opened](frmEdition& e) { opened << e.CurrentSetPath(); };
  // pcChange is a plain member that the test writes directly, so the entry learns of it when the
  // menu is about to show. After OpenFich and New the tests read isEnabled() without this step,
  // because those calls refresh the entry themselves.
  const auto shownEnabled = [&] {
    emit menu->aboutToShow();
    return entry->isEnabled();
  };
  EXPECT_FALSE(shownEnabled());  // no set file yet
  // Called directly, past the disabled entry, to show that the method makes the same check itself.
  editor->Planifier();
  EXPECT_TRUE(opened.isEmpty());

  const QString path = QString::fromStdString(dir.Write("Quotidien.zlv", SetFile("0", "0\r\nX/a.txt\r\n")));
  editor->OpenFich(path, true);
  EXPECT_TRUE(entry->isEnabled());
  editor->pcChange = true;  // as any change of a control does
  EXPECT_FALSE(shownEnabled());
  editor->Planifier();
  EXPECT_TRUE(opened.isEmpty());
  // Saving clears the change flag, so the entry is enabled when the menu next opens.
  ASSERT_TRUE(editor->SaveFich(false));
  editor->show();
  // popup() returns at once, unlike exec(), so the test can poll for the menu, take its picture
  // and close it.
  menu->popup(editor->mapToGlobal(QPoint(0, 0)));
  ZTRY_VERIFY(menu->isVisible());
  EXPECT_TRUE(entry->isEnabled());
  test::SaveScreenshot(menu, "editeur-menu-fichier.png");
  menu->close();
  entry->trigger();
  EXPECT_EQ(opened, QStringList{path});
  editor->New();
  EXPECT_FALSE(entry->isEnabled());
}

TEST_F(EditorTest, ALoadThatFailsLeavesTheWindowAsItWas) {
  const std::string good = dir.Write("Good.zlv", SetFile("0", "0\r\nX/a.txt\r\n"));
  const std::string goodBytes = test::ReadFile(good);
  editor->OpenFich(QString::fromStdString(good), true);
  // Gathers in one string all that a load may replace: destination, level, counter, rows, title,
  // first recent entry and change flag. Comparing it before and after each failure also shows a
  // set that was applied halfway.
  const auto state = [&] {
    return Destination() + "|" + Find<QComboBox>("comCompression")->currentText() + "|" +
           QString::number(Find<mvkCompteur>("mvkCompte")->Value()) + "|" + Rows().join(",") + "|" +
           editor->windowTitle() + "|" + MRUPath(editor->Recent(), 1) + "|" + (editor->pcChange ? "changed" : "saved");
  };
  const QString before = state();
  // Opening a pipe for reading blocks until something writes to it, and nothing does here. A
  // loader that did not first look at the kind of file would hang the test.
  const std::string fifo = dir.str() + "/tube.zlv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string large = "not a set";
  // 20 << 20 is 20,971,520 bytes. resize() keeps the opening text and fills the rest with x.
  large.resize(20 << 20, 'x');
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"a set cut short", dir.Write("Bad.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n/ailleurs\r\n3\r\n")},
      {"a count out of range", dir.Write("Bad12.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n/ailleurs\r\n3\r\n12\r\n")},
      {"a folder", dir.str()},
      {"a pipe", fifo},
      {"a file that fails while read", "/proc/self/mem"},
      {"a device without end", "/dev/zero"},
      {"a file larger than any set", dir.Write("big.zlv", large)},
      {"a missing file", dir.str() + "/absent.zlv"},
  };
  for (const auto& c : cases) {
    // Emptied for each case so that the size check counts this case's messages alone.
    dialogs.shown.clear();
    editor->OpenFich(QString::fromStdString(c.path), true);
    ASSERT_EQ(dialogs.shown.size(), 1u) << c.what;
    EXPECT_EQ(dialogs.shown[0].text, "Impossible d'ouvrir " + c.path + ".") << c.what;
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error) << c.what;
    // The failed path must not enter the recent list either, since the first entry is part of the
    // compared state.
    EXPECT_EQ(state(), before) << c.what;
  }
  // Silent when asked to be, and a wrong header leaves the window untouched.
  dialogs.shown.clear();
  editor->OpenFich(QString::fromStdString(dir.str() + "/absent.zlv"), false);
  EXPECT_TRUE(dialogs.shown.empty());
  // The header message appears even with false, which silenced the missing file just above.
  editor->OpenFich(QString::fromStdString(dir.Write("Hdr.zlv", "Set de sauvegarde\r\n")), false);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Erreur dans l'en-tête du fichier.");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(test::ReadFile(good), goodBytes);
}

// Goes through the three answers on the same unsaved set: Cancel and an abandoned Yes must keep
// the row, and No must drop it.
TEST_F(EditorTest, TheSavePromptOnNew) {
  editor->AppendSource('B', "/tmp/*.*");
  // Set by hand so that the prompt appears whatever AppendSource does to the flag.
  editor->pcChange = true;
  const QString prompt = "Les données de ce set de sauvegarde ont changé.\r\nVoulez-vous les sauvegarder ?";
  dialogs.Answer(MsgAnswer::Cancel);
  editor->New();
  EXPECT_EQ(QString::fromStdString(dialogs.shown.back().text), prompt);
  EXPECT_EQ(dialogs.shown.back().buttons, MsgButtons::YesNoCancel);
  EXPECT_EQ(Rows().size(), 1);
  // Yes on an unnamed set asks a name; cancelling it keeps everything.
  dialogs.Answer(MsgAnswer::Yes);
  // An empty name stands for a cancelled file dialog.
  dialogs.AnswerFile("");
  editor->New();
  ASSERT_EQ(dialogs.filesAsked.size(), 1u);
  EXPECT_TRUE(dialogs.filesAsked[0].save);
  EXPECT_EQ(dialogs.filesAsked[0].title, "Enregistrer un set de sauvegarde");
  EXPECT_EQ(Rows().size(), 1);
  // The flag must survive the abandoned save, or the next New() would discard the row without
  // asking.
  EXPECT_TRUE(editor->pcChange);
  // No drops the changes.
  dialogs.Answer(MsgAnswer::No);
  editor->New();
  EXPECT_TRUE(Rows().isEmpty());
  EXPECT_FALSE(editor->pcChange);
}

TEST_F(EditorTest, YesSavesThenGoesOnAndClosingCanBeCancelled) {
  editor->AppendSource('X', "/etc/hostname");
  editor->pcChange = true;
  const std::string target = dir.str() + "/Nouveau.zlv";
  dialogs.Answer(MsgAnswer::Yes);
  dialogs.AnswerFile(QString::fromStdString(target));
  // One call does both steps: the set is saved under the queued name, then the window is emptied.
  editor->New();
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(Rows().isEmpty());
  editor->AppendSource('X', "/etc/hostname");
  editor->pcChange = true;
  dialogs.Answer(MsgAnswer::Cancel);
  // close() returns false when the window refuses the close event, which is how Cancel keeps it
  // open.
  EXPECT_FALSE(editor->close());
  EXPECT_TRUE(editor->isVisible());
}

// A name typed without ".zlv" gets it; a set already under that name is
// replaced only when the user says so.
TEST_F(EditorTest, SavingUnderANameWithoutItsExtensionAddsIt) {
  const auto ListNames = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator gives names in no set order, so they are sorted before being compared.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto ReadFile = [](const std::string& path) { return test::ReadFile(path); };
  QAction* saveAs = editor->findChild<QAction*>("mnuFichier(3)");
  ASSERT_NE(saveAs, nullptr);
  editor->AppendSource('X', "/etc/hostname");
  dialogs.AnswerFile(QString::fromStdString(dir.str() + "/Maison"));
  saveAs->trigger();
  // No file has the completed name yet, so no question is asked.
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(ListNames(dir.str()), std::vector<std::string>{"Maison.zlv"});
  EXPECT_EQ(editor->CurrentSetPath(), QString::fromStdString(dir.str() + "/Maison.zlv"));
  EXPECT_EQ(editor->ArchivePrefix(), "Maison");

  const std::string before = ReadFile(dir.str() + "/Maison.zlv");
  // A different content makes the two answers visible: after No the file must equal the earlier
  // bytes, after Yes it must not.
  editor->AppendSource('X', "/etc/hosts");
  dialogs.Answer(MsgAnswer::No);
  dialogs.AnswerFile(QString::fromStdString(dir.str() + "/Maison"));
  saveAs->trigger();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  // The editor asks this itself, about the completed name. The name given to the file dialog was
  // "Maison", which does not exist, so the dialog had nothing to warn about.
  EXPECT_EQ(dialogs.shown[0].text, "Le fichier « Maison.zlv » existe déjà.\r\nVoulez-vous le remplacer ?");
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(ReadFile(dir.str() + "/Maison.zlv"), before);
  dialogs.Answer(MsgAnswer::Yes);
  dialogs.AnswerFile(QString::fromStdString(dir.str() + "/Maison"));
  saveAs->trigger();
  EXPECT_NE(ReadFile(dir.str() + "/Maison.zlv"), before);
  // A name with its extension in another case keeps it.
  dialogs.AnswerFile(QString::fromStdString(dir.str() + "/Bureau.ZLV"));
  saveAs->trigger();
  // The exact list shows that .ZLV was accepted as the extension and that no Bureau.ZLV.zlv was
  // made.
  EXPECT_EQ(ListNames(dir.str()), (std::vector<std::string>{"Bureau.ZLV", "Maison.zlv"}));
}

// A name that a FAT, exFAT or NTFS disk cannot hold is refused by "Enregistrer
// sous" with a message that names the cause, and nothing is written; a set
// opened under such a name is not saved back to it either.
TEST_F(EditorTest, SavingUnderANameThatFatExfatOrNtfsCannotHoldWritesNothing) {
  // The end shared by the messages about a character; the reserved device name has a sentence of
  // its own.
  const std::string cannot = ", que les disques FAT, exFAT et NTFS ne peuvent pas contenir. Enregistrez le set sous "
                             "un autre nom.";
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {"Jour:1.zlv", "Le nom du set « Jour:1 » contient le caractère « : »" + cannot},
      {"Jour?.zlv", "Le nom du set « Jour? » contient le caractère « ? »" + cannot},
      {"Lettres\x01.zlv", "Le nom du set « Lettres\\x01 » contient un caractère de contrôle (\\x01)" + cannot},
      {"aux.zlv", "Le nom du set « aux » est un nom de périphérique réservé, qu'aucun fichier ne peut porter sur les "
                  "disques FAT, exFAT et NTFS. Enregistrez le set sous un autre nom."},
  };
  QAction* saveAs = editor->findChild<QAction*>("mnuFichier(3)");
  ASSERT_NE(saveAs, nullptr);
  editor->AppendSource('X', "/etc/hostname");
  editor->pcChange = true;
  for (const auto& c : cases) {
    dialogs.shown.clear();
    // FromFileName takes the name as bytes, control character included. The expected message shows
    // that character as the visible text \x01.
    dialogs.AnswerFile(FromFileName(dir.str() + "/" + c.file));
    saveAs->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u) << c.file;
    EXPECT_EQ(dialogs.shown[0].text, c.message) << c.file;
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error) << c.file;
    // The folder must stay wholly empty, which also rules out a temporary or half-written file
    // left by the refusal.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.file;
    // The refused name is not adopted and the set still counts as changed, so nothing suggests
    // that it was saved.
    EXPECT_TRUE(editor->CurrentSetPath().isEmpty()) << c.file;
    EXPECT_TRUE(editor->pcChange) << c.file;
  }
  // Another name saves, and "Sans Titre" is one.
  dialogs.shown.clear();
  dialogs.AnswerFile(QString::fromStdString(dir.str() + "/Sans Titre.zlv"));
  saveAs->trigger();
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(fs::exists(dir.path() / "Sans Titre.zlv"));

  // The test writes this file itself, as the disk in use accepts the colon. Opening such a set is
  // allowed; the check applies when it is saved.
  const std::string opened = dir.Write("Jour:2.zlv", SetFile("0", "0\r\nX/a.txt\r\n"));
  editor->OpenFich(QString::fromStdString(opened), true);
  editor->AppendSource('X', "/b.txt");
  editor->pcChange = true;
  dialogs.shown.clear();
  EXPECT_FALSE(editor->SaveFich(false));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Le nom du set « Jour:2 » contient le caractère « : »" + cannot);
  // The refusal comes before any writing, so the file on disk keeps its single row.
  EXPECT_EQ(test::ReadFile(opened), SetFile("0", "0\r\nX/a.txt\r\n"));
  EXPECT_TRUE(editor->pcChange);
}

TEST_F(EditorTest, CancellingThePasswordDialogLeavesTheBoxClearAndTheSetChanged) {
  // Registered before the click, because the click opens the password dialog and returns once that
  // dialog has closed.
  OnModal<QDialog>([](QDialog* dialog) {
    EXPECT_EQ(dialog->objectName(), "frmPwdGive");
    QTest::mouseClick(dialog->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
  });
  QTest::mouseClick(Find<QCheckBox>("chkCrypt"), Qt::LeftButton);
  EXPECT_FALSE(Find<QCheckBox>("chkCrypt")->isChecked());
  EXPECT_FALSE(Find<QPushButton>("cmdPwd")->isVisible());
  EXPECT_EQ(editor->pcPwd, "");
  // The box ends as it began, yet the set counts as changed: ticking it marks the change and
  // cancelling does not take it back.
  EXPECT_TRUE(editor->pcChange);
}

TEST_F(EditorTest, ChoosingTheSameLevelAgainIsNoChange) {
  auto* combo = Find<QComboBox>("comCompression");
  combo->setCurrentIndex(0);
  // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user. It
  // is emitted by hand here, first for the level already shown and then for another.
  emit combo->activated(0);
  EXPECT_FALSE(editor->pcChange);
  combo->setCurrentIndex(1);
  emit combo->activated(1);
  EXPECT_TRUE(editor->pcChange);
}

TEST_F(EditorTest, DeleteRemovesExactlyTheSelectedRows) {
  for (const char* path : {"/a/*.*", "/b/*.*", "/c/*.*", "/d/*.*"}) editor->AppendSource('B', path);
  EXPECT_EQ(editor->SourceList()->topLevelItem(2)->toolTip(0), "/c/*.*");  // long paths stay readable
  // Rows 1 and 3 are apart, so a removal that went forward by index without allowing for the shift
  // would take the wrong second row.
  editor->SourceList()->topLevelItem(1)->setSelected(true);
  editor->SourceList()->topLevelItem(3)->setSelected(true);
  editor->SourceList()->setFocus();
  QTest::keyClick(editor->SourceList(), Qt::Key_Delete);
  EXPECT_EQ(Rows(), (QStringList{"B/a/*.*", "B/c/*.*"}));
  EXPECT_TRUE(editor->pcChange);
  // The row after the first one removed is current, and nothing is selected.
  EXPECT_EQ(editor->SourceList()->currentItem(), editor->SourceList()->topLevelItem(1));
  EXPECT_TRUE(editor->SourceList()->selectedItems().isEmpty());
  // Cleared so that the second Delete can be seen to change nothing.
  editor->pcChange = false;
  QTest::keyClick(editor->SourceList(), Qt::Key_Delete);  // nothing selected: nothing removed
  EXPECT_EQ(Rows(), (QStringList{"B/a/*.*", "B/c/*.*"}));
  EXPECT_FALSE(editor->pcChange);
  int added = 0;
  // Insert on the list goes through the same kind of hook as the menu entries, so it is counted
  // without opening a window.
  editor->onAddSources = [&](frmEdition&) { ++added; };
  QTest::keyClick(editor->SourceList(), Qt::Key_Insert);
  EXPECT_EQ(added, 1);
}

// Removal keeps the other rows in order; the row after the first one removed
// becomes current, unselected, so that a second Delete removes nothing.
TEST_F(EditorTest, DeleteKeepsTheOrderAndLeavesNothingSelected) {
  QTreeWidget* list = editor->SourceList();
  // Each case starts from /a to /e. Selecting 1 and 3 removes b and d, and c, the row after b,
  // becomes current. Selecting 3 and 4 leaves nothing after them, so the last remaining row, c, is
  // current. Removing all of them leaves no current row, written here as an empty path.
  const struct {
    const char* what;
    std::vector<int> selected;
    QStringList left;
    QString current;
  } cases[] = {
      {"two in the middle", {1, 3}, {"B/a/*.*", "B/c/*.*", "B/e/*.*"}, "/c/*.*"},
      {"the last ones", {3, 4}, {"B/a/*.*", "B/b/*.*", "B/c/*.*"}, "/c/*.*"},
      {"all", {0, 1, 2, 3, 4}, {}, ""},
  };
  for (const auto& c : cases) {
    list->clear();
    for (const char* path : {"/a/*.*", "/b/*.*", "/c/*.*", "/d/*.*", "/e/*.*"}) editor->AppendSource('B', path);
    // Adding the rows may mark a change, so the flag is cleared to let the Delete alone set it.
    editor->pcChange = false;
    for (int row : c.selected) list->topLevelItem(row)->setSelected(true);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Rows(), c.left) << c.what;
    EXPECT_TRUE(editor->pcChange) << c.what;
    EXPECT_TRUE(list->selectedItems().isEmpty()) << c.what;
    // currentItem() is null once the list is empty, hence the test before reading its text.
    EXPECT_EQ(list->currentItem() ? list->currentItem()->text(0) : QString(), c.current) << c.what;
    editor->pcChange = false;
    // The current row is not selected, so a Delete held down or pressed twice does not go on
    // removing rows.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Rows(), c.left) << c.what;
    EXPECT_FALSE(editor->pcChange) << c.what;
  }
}

TEST_F(EditorTest, ADeletedRecentSetShowsTheMessageAndStaysInTheMenu) {
  const std::string path = dir.Write("Gone.zlv", SetFile("0", "0\r\nX/a\r\n"));
  editor->OpenFich(QString::fromStdString(path), true);
  // The file goes after it was opened, so the recent menu still names it.
  fs::remove(path);
  editor->OpenRecent(1);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Impossible d'ouvrir " + path + ".");
  // The entry is kept after the failure, so a set on a disk that is absent for now can be opened
  // from the menu later.
  EXPECT_EQ(MRUPath(editor->Recent(), 1).toStdString(), path);
  EXPECT_EQ(editor->Recent().mnuMRU[1]->text(), "&1. Gone.zlv");
}

TEST_F(EditorTest, AnUnnamedRunTakesTheShownSetAndStaysUnnamed) {
  dir.Write("src/a.txt", "alpha");
  fs::create_directory(dir.path() / "dest");
  Find<mvkBrowser>("mvkBrowse")->SetText(QString::fromStdString(dir.str() + "/dest"));
  editor->AppendSource('B', QString::fromStdString(dir.str() + "/src/*.*"));
  // Answers are used in the order they are queued: the save prompt comes first, then the question
  // about the missing name.
  dialogs.Answer(MsgAnswer::No);  // save prompt
  dialogs.Answer(MsgAnswer::Ok);  // "Sans Titre" confirmation
  // The run window is modal, so this callback works inside Run(). It waits up to 20 seconds for
  // the close button, which appears when the run has ended, and clicks it so that Run() can
  // return.
  OnModal<frmExecution>([](frmExecution* run) {
    ZTRY_VERIFY_WITH_TIMEOUT(run->findChild<QPushButton*>("cmdClose")->isVisible(), 20000);
    EXPECT_EQ(run->findChild<QLabel*>("lblInfo")->text(), "Opération terminée.");
    ZTRY_VERIFY(run->findChild<QPushButton*>("cmdClose")->isEnabled());
    QTest::mouseClick(run->findChild<QPushButton*>("cmdClose"), Qt::LeftButton);
  });
  editor->Run();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].text,
            "Ce set de sauvegarde n'a pas de nom.\r\nPar défaut, Zelvane va produire un fichier zip de nom "
            "'Sans Titre'.\r\nContinuer ?");
  // The archive is named after the default set name with a number added: "Sans Titre" gives "Sans
  // Titre01.zip".
  EXPECT_TRUE(fs::exists(dir.path() / "dest" / "Sans Titre01.zip"));
  EXPECT_EQ(editor->windowTitle(), "Zelvane");
  EXPECT_EQ(editor->CurrentSetPath(), "");
  // The run used the set as shown without saving it, so it has no path and its changes are still
  // pending.
  EXPECT_TRUE(editor->pcChange);
}

// Both the destination and the rows are missing at the first run, and the message is about the
// destination, so that is checked first. With a destination given, the second run gets as far as
// the source list.
TEST_F(EditorTest, RunRefusesAnEmptyDestinationOrSourceList) {
  Find<mvkBrowser>("mvkBrowse")->SetText("");
  // Each run starts with the save prompt, which takes this answer. The refusal is therefore the
  // last message shown.
  dialogs.Answer(MsgAnswer::No);
  editor->Run();
  EXPECT_EQ(dialogs.shown.back().text, "Spécifiez un répertoire destination.");
  Find<mvkBrowser>("mvkBrowse")->SetText("/tmp");
  dialogs.Answer(MsgAnswer::No);
  editor->Run();
  EXPECT_EQ(dialogs.shown.back().text, "Spécifiez un ou des fichiers source.");
}

}  // namespace
}  // namespace zelvane

#include "support/gui_checks.h"

namespace zelvane {
namespace {

TEST_F(EditorTest, ALoadedSetShowsEveryTextWhole) {
  // The bytes E0 and EB in the first row are à and ë in a single-byte Western encoding, not UTF-8.
  // The row must show them as letters, so the text of a set file is decoded that way.
  const std::string path = dir.Write(
      "Quotidien.zlv",
      SetFile("1" + EncryptPwd("secret", CipherKeys{}),
              "1\r\nX/home/anne/Lettre \xe0 No\xebl.odt\r\nX/home/anne/Comptes 2026.ods\r\nX/home/anne/photo.jpg\r\n"
              "A/home/anne/Documents/*.*\r\nA/home/anne/Projets/*.cpp\r\nB/etc/*.conf\r\nB/home/anne/Bureau/*.*\r\n"));
  editor->OpenFich(QString::fromStdString(path), true);
  // A selected row is drawn in other colours, so the picture shows both states.
  editor->SourceList()->topLevelItem(1)->setSelected(true);
  // Checks the window with its password button visible and long rows loaded, where cut texts or
  // overlapping controls are most likely.
  test::ExpectTextsFit(editor.get());
  test::ExpectNoOverlap(editor->centralWidget());
  EXPECT_EQ(editor->SourceList()->topLevelItem(0)->text(0), "/home/anne/Lettre à Noël.odt");
  test::SaveScreenshot(editor.get(), "editor-window.png");
}

}  // namespace
}  // namespace zelvane
