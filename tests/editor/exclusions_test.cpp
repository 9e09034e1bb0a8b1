// The editor's "Exclusions..." entry and dialog, offscreen: the list kept in
// the user's settings, add and remove, the caches-and-trash switch, and the
// preview computed on a thread from the editor's rows.
#include "editor/frmexclusions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "editor/frmedition.h"
#include "platform/exclusionsettings.h"
#include "support/gui_checks.h"
#include "support/on_modal.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane {

// GoogleTest finds this overload by argument-dependent lookup, which does not look into the
// unnamed namespace below. A failed EXPECT_EQ then prints the patterns and the switch instead of
// raw bytes.
void PrintTo(const ExclusionSettings& s, std::ostream* out) {
  *out << "{";
  for (const std::string& p : s.patterns) *out << "\"" << p << "\" ";
  *out << (s.takeCachesAndTrash ? "takes caches}" : "leaves caches out}");
}

namespace {

// The line that makes a CACHEDIR.TAG file mark its folder as a cache. With other content src/cache
// would count as an ordinary folder and the previews below would change.
constexpr char kTag[] = "Signature: 8a477f597d28d172789f06886806bc55\n";

class ExclusionsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    // Sizes are chosen so that each group left out gives a distinct total: 3072 bytes of .iso
    // files, 4096 in the tagged cache and 1024 in node_modules. The tag file itself is not counted
    // in the expected previews.
    dir.Write("src/a.txt", std::string(100, 'a'));
    dir.Write("src/x.iso", std::string(2048, 'x'));
    dir.Write("src/sub/y.iso", std::string(1024, 'y'));
    dir.Write("src/cache/CACHEDIR.TAG", kTag);
    dir.Write("src/cache/c.bin", std::string(4096, 'c'));
    dir.Write("src/node_modules/m/m.js", std::string(1024, 'm'));
    setPath = dir.Write("Maison.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dir.str() +
                                          "/dest\r\n1\r\n5\r\n0\r\n0\r\nA" + src + "/*.*\r\n");
    // The stored switch says whether caches are taken, so false here means they are left out. Both
    // values are what the cancel test expects to find again.
    SaveExclusions(setPath, {{"node_modules/"}, false});
  }
  // ASSERT_NE cannot be used in a function that returns a value, so a missing widget is recorded
  // under its name and null is returned.
  template <typename T>
  static T* Find(QWidget* w, const char* name) {
    T* found = w->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  static QString Preview(QWidget* d) { return d->findChild<QLabel*>("lblApercu")->text(); }

  test::TempDir dir;
  test::ScriptedDialogs dialogs;
  std::string src, setPath;
};

// Each change is followed by a polling comparison, because the preview comes from a thread and the
// label is updated some time after the click.
TEST_F(ExclusionsDialogTest, ListSwitchAndPreviewFollowEachChangeAndOKKeepsThem) {
  frmExclusions d(setPath, {{'A', src + "/*.*"}});
  d.show();
  auto* list = Find<QListWidget>(&d, "lstExclusions");
  auto* box = Find<QLineEdit>(&d, "txtMotif");
  auto* add = Find<QPushButton>(&d, "cmdAjouter");
  auto* remove = Find<QPushButton>(&d, "cmdRetirer");
  auto* caches = Find<QCheckBox>(&d, "chkCaches");
  EXPECT_EQ(Find<QLabel>(&d, "lblSet")->text(), "Set : Maison.zlv");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "node_modules/");
  // The box is the opposite of the stored field: takeCachesAndTrash is false, so "leave out" is
  // checked.
  EXPECT_TRUE(caches->isChecked());
  EXPECT_EQ(caches->text(), "Laisser de côté les &caches et la corbeille");
  // Nothing is typed and no row is selected, so neither button has anything to act on.
  EXPECT_FALSE(add->isEnabled());
  EXPECT_FALSE(remove->isEnabled());
  // The tagged folder's content and node_modules.
  ZTRY_COMPARE(Preview(&d), QString("2 fichiers, 5,0 Ko seraient laissés de côté"));

  // The blanks around the pattern are dropped: " *.iso " enters the list as "*.iso".
  QTest::keyClicks(box, " *.iso ");
  EXPECT_TRUE(add->isEnabled());
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(box->text(), "");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text(), "*.iso");
  // c.bin 4096 + m.js 1024 + x.iso 2048 + y.iso 1024 = 8192 bytes, shown as 8,0 Ko.
  ZTRY_COMPARE(Preview(&d), QString("4 fichiers, 8,0 Ko seraient laissés de côté"));
  test::SaveScreenshot(&d, "exclusions.png");

  caches->click();
  // The cache's 4096 bytes are taken again, which leaves 1024 + 2048 + 1024 = 4096 bytes in three
  // files.
  ZTRY_COMPARE(Preview(&d), QString("3 fichiers, 4,0 Ko seraient laissés de côté"));

  list->item(0)->setSelected(true);
  EXPECT_TRUE(remove->isEnabled());
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_EQ(list->count(), 1);
  // Without node_modules/ the two .iso files remain: 2048 + 1024 = 3072 bytes.
  ZTRY_COMPARE(Preview(&d), QString("2 fichiers, 3,0 Ko seraient laissés de côté"));

  // A pattern that cannot be used is said and not added; one already there is not doubled.
  QTest::keyClicks(box, "a/../b");
  // Return in the text box adds the pattern, as the button does.
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Le motif « a/../b » contient « . » ou « .. » : écrivez le chemin sans eux.");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  EXPECT_EQ(list->count(), 1);
  // Emptied first so that the next keys do not follow text still in the box.
  box->clear();
  QTest::keyClicks(box, "*.iso");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(list->count(), 1);

  EXPECT_EQ(LoadExclusions(setPath), (ExclusionSettings{{"node_modules/"}, false}));  // nothing kept before OK
  // OK is pressed once no preview runs; the cancel test covers closing with one possibly under
  // way.
  ZTRY_VERIFY(!d.Previewing());
  Find<QPushButton>(&d, "cmdOK")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // True because the caches box was unchecked above, and one pattern because the duplicate was
  // refused.
  EXPECT_EQ(LoadExclusions(setPath), (ExclusionSettings{{"*.iso"}, true}));
}

// Both the list and the switch are changed before cancelling, so a partial save of either would
// show.
TEST_F(ExclusionsDialogTest, AnnulerKeepsWhatWasThere) {
  frmExclusions d(setPath, {{'A', src + "/*.*"}});
  d.show();
  QTest::keyClicks(Find<QLineEdit>(&d, "txtMotif"), "*.iso");
  QTest::mouseClick(Find<QPushButton>(&d, "cmdAjouter"), Qt::LeftButton);
  Find<QCheckBox>(&d, "chkCaches")->click();
  Find<QPushButton>(&d, "cmdAnnuler")->click();  // a preview may still run: it is stopped
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(LoadExclusions(setPath), (ExclusionSettings{{"node_modules/"}, false}));
}

// The entry follows "Copie hors site...", needs a set file, and previews the
// rows as the editor shows them.
TEST_F(ExclusionsDialogTest, TheEntryNeedsASavedSetAndPreviewsTheEditorsRows) {
  frmEdition editor;
  QMenu* menu = editor.menuBar()->actions().front()->menu();
  auto* entry = editor.findChild<QAction*>("mnuExclusions");
  ASSERT_NE(entry, nullptr);
  ASSERT_GE(menu->actions().size(), 9);
  EXPECT_EQ(menu->actions()[7]->objectName(), "mnuCopieHorsSite");
  EXPECT_EQ(menu->actions()[8], entry);
  EXPECT_EQ(entry->text(), "Excl&usions...");
  // Emitted by hand because the entry's state is refreshed when the menu is about to show, and the
  // menu is not opened here.
  emit menu->aboutToShow();
  EXPECT_FALSE(entry->isEnabled());

  editor.OpenFich(QString::fromStdString(setPath), true);
  emit menu->aboutToShow();
  EXPECT_TRUE(entry->isEnabled());
  QString preview;
  // Registered before the trigger, which returns after the dialog has closed. The callback waits
  // for the preview, copies its text and rejects the dialog so that the test can go on.
  test::OnModal<frmExclusions>([&preview](frmExclusions* d) {
    (void)QTest::qWaitFor([d] { return !d->Previewing(); }, 5000);
    preview = Preview(d);
    d->reject();
  });
  entry->trigger();
  EXPECT_EQ(preview, "2 fichiers, 5,0 Ko seraient laissés de côté");
  EXPECT_TRUE(dialogs.shown.empty());
}

// "Enregistrer sous" gives the new file the set's exclusions; one that has
// its own keeps them.
TEST_F(ExclusionsDialogTest, SavedUnderAnotherNameTheSetKeepsItsExclusions) {
  // Autre.zlv gets exclusions in the settings before any set is saved under that name, which is
  // the case where they must not be replaced.
  const std::string copy = dir.str() + "/Copie.zlv", own = dir.str() + "/Autre.zlv";
  SaveExclusions(own, {{"*.tmp"}, true});
  frmEdition editor;
  editor.OpenFich(QString::fromStdString(setPath), true);
  dialogs.AnswerFile(QString::fromStdString(copy));
  ASSERT_TRUE(editor.SaveFich(true));
  EXPECT_EQ(LoadExclusions(copy), (ExclusionSettings{{"node_modules/"}, false}));
  // The editor now shows Copie.zlv, whose node_modules/ pattern would be the one carried over if
  // the existing entry were not respected.
  dialogs.AnswerFile(QString::fromStdString(own));
  ASSERT_TRUE(editor.SaveFich(true));
  EXPECT_EQ(LoadExclusions(own), (ExclusionSettings{{"*.tmp"}, true}));
  EXPECT_EQ(LoadExclusions(setPath), (ExclusionSettings{{"node_modules/"}, false}));
}

}  // namespace
}  // namespace zelvane
