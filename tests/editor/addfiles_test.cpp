// The add-sources dialog over a real editor window and real folders: loading,
// the modes, the view toggle and its setting, the remembered folder, sorting by
// heading clicks, the three ways through OK and the rows they append.
#include <gtest/gtest.h>

#include "controls/qt_print.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include "controls/cvsplitter.h"
#include "controls/filenames.h"
#include "controls/mvkfichier.h"
#include "controls/mvkrepertoire.h"
#include "controls/twips.h"
#include "core/setfile.h"
#include "editor/frmaddfiles.h"
#include "editor/frmedition.h"
#include "platform/settings.h"
#include "support/gui_checks.h"
#include "support/on_modal.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::ScriptedDialogs;

// Asked when OK is pressed in file mode with no row selected. Yes goes back to the open dialog, No
// closes it as rejected, and the tests compare the text exactly, CR LF included.
const char* kNoSelection =
    "Vous avez choisi la sélection individuelle de fichiers, sans effectuer de sélection.\r\nRevenir à la sélection ?";

using test::OnModal;

struct Row {
  QString text;
  QString kind;
  int image;
};

// base/ notes.txt  Photo.JPG  rapport.odt  zeta.txt  Sub/inner.txt  Vide/
class AddFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops the view, the hidden-items choice and the folder that an earlier test stored, so each
    // test starts from the defaults. It has to come before the folder is saved below, or it would
    // erase that too.
    QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).remove("Adding");
    base_ = QString::fromStdString(dir_.str());
    for (const char* name : {"notes.txt", "Photo.JPG", "rapport.odt", "zeta.txt", "Sub/inner.txt"}) {
      // The parent is created first because "Sub/inner.txt" needs Sub to exist; for the other
      // names it is the base folder itself.
      fs::create_directories((dir_.path() / name).parent_path());
      dir_.Write(name, std::string(100, 'x'));
    }
    fs::create_directories(dir_.path() / "Vide");
    SaveSetting("Adding", "Folder", base_);
    editor_ = std::make_unique<frmEdition>();
    editor_->show();
  }

  // The dialog takes its folder, view and hidden-items choice from the settings, so a test that
  // changes them must do so before this call. It is a child of the editor, which would delete it
  // too, so the returned pointer has to go first; as a local of the test body it does.
  std::unique_ptr<frmAddFiles> Open() {
    auto dialog = std::make_unique<frmAddFiles>(*editor_);
    dialog->show();
    // EXPECT, not ASSERT: an ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }

  template <typename T>
  static T* Child(QWidget* dialog, const char* name) {
    // Searches the whole subtree, so the dialog's own controls and those inside its frame are both
    // found by name. A wrong name or type is reported, then null is returned and a caller that
    // uses it crashes.
    T* child = dialog->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static void Click(QWidget* dialog, const char* name) {
    // The point is near the top left corner because check boxes and radio buttons react only over
    // their indicator and text; the centre of a wide one may hit nothing.
    QTest::mouseClick(Child<QWidget>(dialog, name), Qt::LeftButton, {}, QPoint(5, 5));
  }
  static QStringList Names(const mvkFichier* list) {
    QStringList names;
    for (int row = 0; row < list->ListItemCount(); ++row) names << list->ItemText(row);
    return names;
  }
  // A copy of the list as it stands now: call it again after each change. The image is read from
  // kImageIndexRole, where the number is kept, not from the icon drawn.
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    QTreeWidget* list = editor_->SourceList();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows.push_back({list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1),
                      list->topLevelItem(i)->data(0, kImageIndexRole).toInt()});
    return rows;
  }
  // The default lets a failed comparison tell a key that was never written from one stored empty.
  static QString Setting(const char* key) { return GetSetting("Adding", key, "<absent>"); }

  // Members are destroyed in reverse order, so the editor goes before the temporary folder it may
  // still refer to.
  test::TempDir dir_;
  QString base_;
  std::unique_ptr<frmEdition> editor_;
};

TEST_F(AddFilesTest, OpensOnTheRememberedFolderInReportViewAndFileMode) {
  auto dialog = Open();
  EXPECT_EQ(dialog->windowTitle(), "Ajout de données");
  EXPECT_EQ(dialog->Tree()->Path(), base_);
  mvkFichier* list = dialog->Files();
  EXPECT_EQ(list->Path(), base_);
  // The order ignores case: by character codes "Photo.JPG" would come before "notes.txt".
  EXPECT_EQ(Names(list), (QStringList{"notes.txt", "Photo.JPG", "rapport.odt", "zeta.txt"}));
  for (int row = 0; row < list->ListItemCount(); ++row) EXPECT_FALSE(list->ItemSelected(row));
  EXPECT_EQ(list->View(), mvkFichier::lvwReport);
  // Picture 12 goes with the report view and 11 with the list view.
  EXPECT_EQ(dialog->ViewResource(), 12);
  EXPECT_TRUE(list->MultiSelect());
  EXPECT_TRUE(Child<QRadioButton>(dialog.get(), "optChoix(0)")->isChecked());
  auto* mask = Child<QLineEdit>(dialog.get(), "txtMask");
  EXPECT_EQ(mask->text(), "*.*");
  // The mask and the subfolder box serve folder mode only, so in file mode they show their
  // defaults but cannot be changed.
  EXPECT_FALSE(mask->isEnabled());
  auto* subfolders = Child<QCheckBox>(dialog.get(), "chkSsRep");
  EXPECT_TRUE(subfolders->isChecked());
  EXPECT_FALSE(subfolders->isEnabled());
  EXPECT_TRUE(Child<QWidget>(dialog.get(), "Frame1")->isVisible());
  EXPECT_TRUE(dialog->Splitter()->TrackSplit());
  // The list follows the tree with nothing selected.
  list->SetItemSelected(0, true);
  // Row 0 was selected just before and the new folder also has a row 0, so a selection kept by row
  // number would show up here.
  ASSERT_TRUE(dialog->Tree()->OpenAFolder(base_ + "/Sub"));
  EXPECT_EQ(Names(list), (QStringList{"inner.txt"}));
  EXPECT_FALSE(list->ItemSelected(0));
}

TEST_F(AddFilesTest, ARememberedFolderThatIsGoneOpensTheHomeFolder) {
  SaveSetting("Adding", "Folder", base_ + "/gone");
  auto dialog = Open();
  EXPECT_EQ(dialog->Tree()->Path(), QString::fromStdString(HomeFolder()));
}

TEST_F(AddFilesTest, WithoutAHomeFolderTheTreeOpensOnTheRoot) {
  SaveSetting("Adding", "Folder", base_ + "/gone");
  // Copied into a string because the setenv that follows may invalidate the pointer getenv
  // returned.
  const std::string home = std::getenv("HOME");
  ::setenv("HOME", (dir_.str() + "/no-home").c_str(), 1);
  // Neither the remembered folder nor the home folder exists at this point, which leaves the root
  // as the last choice. HOME is put back before the checks so that the tests that follow see the
  // real one.
  auto dialog = Open();
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(dialog->Tree()->Path(), "/");
  EXPECT_GE(dialog->Tree()->treRep()->topLevelItemCount(), 1);
  EXPECT_EQ(dialog->Files()->Path(), "/");
}

// At a desktop font of 11 points every control of the top row gets the size
// it asks for, inside its frame, and the frame and the view toggle inside the
// window: the window grows instead of cutting them.
TEST_F(AddFilesTest, TheTopRowGrowsWithALargerFont) {
  // Sets the application font for the life of this object. It is declared before the dialog, so
  // the dialog is destroyed first and the normal font returns even when an ASSERT leaves the test
  // early.
  struct LargeFont {
    LargeFont() {
      QFont large = normal;
      large.setPointSizeF(11);
      QApplication::setFont(large);
    }
    ~LargeFont() { QApplication::setFont(normal); }
    // A member initializer runs before the constructor's body, so this holds the font from before
    // the change.
    const QFont normal = QApplication::font();
  } font;
  auto dialog = Open();
  // Without this the size checks below could pass on a dialog that never took the larger font.
  ASSERT_EQ(dialog->font().pointSizeF(), 11);
  auto* frame = Child<QGroupBox>(dialog.get(), "fraChoix");
  const QRect inside = frame->contentsRect();
  for (const char* name : {"optChoix(0)", "optChoix(1)", "lblMasque", "txtMask", "chkSsRep"}) {
    QWidget* w = Child<QWidget>(frame, name);
    // A text box asks for room for its text; its usual width is for a long one.
    const QSize wanted = qobject_cast<QLineEdit*>(w) ? w->minimumSizeHint() : w->sizeHint();
    EXPECT_GE(w->width(), wanted.width()) << name;
    EXPECT_GE(w->height(), wanted.height()) << name;
    EXPECT_TRUE(inside.contains(w->geometry())) << name;
  }
  EXPECT_TRUE(dialog->rect().contains(frame->geometry()));
  EXPECT_TRUE(dialog->rect().contains(dialog->ViewToggle()->geometry()));
  EXPECT_LE(frame->geometry().right(), dialog->ViewToggle()->x());
  EXPECT_LE(dialog->Files()->geometry().right(), dialog->width());
  test::ExpectTextsFit(dialog.get());
  test::ExpectNoOverlap(frame);
}

TEST_F(AddFilesTest, TheOptionButtonsSwitchTheMaskAndTheSubfolderBox) {
  auto dialog = Open();
  Click(dialog.get(), "optChoix(1)");
  EXPECT_TRUE(Child<QLineEdit>(dialog.get(), "txtMask")->isEnabled());
  EXPECT_TRUE(Child<QCheckBox>(dialog.get(), "chkSsRep")->isEnabled());
  // Going back to file mode has to disable both again; the opening state alone would not show
  // that.
  Click(dialog.get(), "optChoix(0)");
  EXPECT_FALSE(Child<QLineEdit>(dialog.get(), "txtMask")->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>(dialog.get(), "chkSsRep")->isEnabled());
}

TEST_F(AddFilesTest, OkInFileModeAppendsOneXRowPerSelectedFileInListOrder) {
  auto dialog = Open();
  mvkFichier* list = dialog->Files();
  // Picked by the user: a click, then Ctrl+clicks.
  QTreeView* view = list->ReportView();
  // Clicks the centre of the row's first cell. visualRect gives viewport coordinates, so the click
  // goes to the viewport and not to the view.
  auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers,
                      view->visualRect(view->model()->index(row, 0)).center());
  };
  // The rows are picked in the order 3, 0, 1 but must be added as 0, 1, 3: the list's order
  // counts, not the order of the clicks.
  clickRow(3, {});
  clickRow(0, Qt::ControlModifier);
  clickRow(1, Qt::ControlModifier);
  ScriptedDialogs dialogs;
  Click(dialog.get(), "cmdOK");
  // No message box was raised, so the selection was accepted without a question.
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  const QStringList expected{base_ + "/notes.txt", base_ + "/Photo.JPG", base_ + "/zeta.txt"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].text, expected[i]);
    EXPECT_EQ(rows[i].kind, "X");
    EXPECT_GE(rows[i].image, 3) << "type icons come after the two folder images";
  }
  // Rows 0 and 2 are notes.txt and zeta.txt, which share an image; Photo.JPG between them must
  // have another.
  EXPECT_EQ(rows[0].image, rows[2].image) << "one image for .txt";
  EXPECT_NE(rows[0].image, rows[1].image);
  EXPECT_TRUE(editor_->pcChange);
  EXPECT_EQ(Setting("Folder"), base_);
}

TEST_F(AddFilesTest, OkInFileModeWithNothingSelectedAsksYesStaysNoLeaves) {
  // An empty folder: there is nothing to select, so OK has to ask.
  SaveSetting("Adding", "Folder", base_ + "/Vide");
  auto dialog = Open();
  ASSERT_EQ(dialog->Files()->ListItemCount(), 0);
  ScriptedDialogs dialogs;
  dialogs.Answer(MsgAnswer::Yes);
  Click(dialog.get(), "cmdOK");
  // The list of shown messages grows over the test: one here, two after the second OK.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, kNoSelection);
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Question);
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_TRUE(dialog->isVisible());

  dialogs.Answer(MsgAnswer::No);
  Click(dialog.get(), "cmdOK");
  EXPECT_EQ(dialogs.shown.size(), 2u);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(editor_->pcChange);
  // The folder is remembered although the dialog was rejected and nothing was added.
  EXPECT_EQ(Setting("Folder"), base_ + "/Vide");
}

// The current row and the selected rows are separate. Here row 2 is current but not selected while
// row 0, notes.txt, is selected, so a test of the current row alone would wrongly ask the
// no-selection question.
TEST_F(AddFilesTest, RowsStillSelectedCountEvenWhenTheCurrentRowIsNot) {
  auto dialog = Open();
  mvkFichier* list = dialog->Files();
  list->SetSelectedItem(2);      // current and selected
  list->SetItemSelected(0, true);
  list->SetItemSelected(2, false);  // the current row is deselected, row 1 stays
  ASSERT_EQ(list->SelectedItem(), 2);
  ScriptedDialogs dialogs;
  Click(dialog.get(), "cmdOK");
  EXPECT_TRUE(dialogs.shown.empty());
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, base_ + "/notes.txt");
}

TEST_F(AddFilesTest, OkInFolderModeAppendsOneRowWhoseKindFollowsTheSubfolderBox) {
  // The subfolder box decides both the kind and the image: checked gives "A" with image 2,
  // unchecked gives "B" with image 1. The mask only ends up in the text.
  const struct {
    bool subfolders;
    const char* mask;
    const char* kind;
    int image;
  } cases[] = {{true, "*.*", "A", 2}, {false, "*.doc", "B", 1}};
  for (const auto& c : cases) {
    // The editor outlives each case. Without this reset the second case would find two rows, and a
    // pcChange left true by the first would prove nothing.
    editor_->SourceList()->clear();
    editor_->pcChange = false;
    auto dialog = Open();
    Click(dialog.get(), "optChoix(1)");
    auto* mask = Child<QLineEdit>(dialog.get(), "txtMask");
    mask->setText(c.mask);
    Child<QCheckBox>(dialog.get(), "chkSsRep")->setChecked(c.subfolders);
    Click(dialog.get(), "cmdOK");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, base_ + "/" + c.mask);
    EXPECT_EQ(rows[0].kind, c.kind);
    EXPECT_EQ(rows[0].image, c.image);
    EXPECT_TRUE(editor_->pcChange);
  }
}

// A set file holds UTF-8 paths only: a name that is not UTF-8 is listed but
// refused, in both modes, with nothing added and the dialog left open.
TEST_F(AddFilesTest, ANameThatIsNotUtf8IsRefusedAndNothingIsAdded) {
  // The single byte E9 is "é" in Latin-1, but in UTF-8 it opens a sequence of three bytes that
  // does not follow here, so the name is invalid.
  const std::string latin1 = dir_.str() + "/caf\xe9";
  fs::create_directories(latin1);
  dir_.Write("caf\xe9/lettre.txt", "x");
  dir_.Write("r\xe9sum\xe9.txt", "x");
  // The message names the part that cannot be stored, with U+FFFD (EF BF BD) in place of each bad
  // byte. In the second case the file's own name is valid, so the folder is named instead.
  const struct {
    const char* what;
    bool folderMode;
    std::string folder;  // opened in the tree
    const char* file;    // selected in file mode, as listed
    std::string named;   // in the message
  } cases[] = {
      {"a file", false, dir_.str(), "r\xe9sum\xe9.txt", "r\xef\xbf\xbdsum\xef\xbf\xbd.txt"},
      {"a file in such a folder", false, latin1, "lettre.txt", "caf\xef\xbf\xbd"},
      {"the folder itself", true, latin1, nullptr, "caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dialog = Open();
    ASSERT_TRUE(dialog->Tree()->OpenAFolder(FromFileName(c.folder)));
    mvkFichier* list = dialog->Files();
    if (c.folderMode) {
      Click(dialog.get(), "optChoix(1)");
    } else {
      // The row is looked up through the same conversion as the listing, and must be found: such a
      // name is shown in the list and refused only at OK.
      const int row = list->FindItem(FromFileName(c.file));
      ASSERT_GE(row, 0) << "listed";
      list->SetItemSelected(row, true);
    }
    ScriptedDialogs dialogs;
    Click(dialog.get(), "cmdOK");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              std::string("Le nom « ") + c.named +
                  " » n'est pas un nom UTF-8 valide : un set de sauvegarde ne peut pas le contenir.\r\n"
                  "Renommez-le, ou choisissez un autre élément.");
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(editor_->pcChange);
    // Leaving the dialog is what stores the folder. For the folder with the invalid name that is
    // its parent, the base folder, which the next case then opens on.
    dialog->reject();
    // The settings keep the nearest folder they can hold.
    EXPECT_EQ(Setting("Folder"), base_);
  }
}

TEST_F(AddFilesTest, AtTheRootTheRowHasASingleSlash) {
  auto dialog = Open();
  ASSERT_TRUE(dialog->Tree()->OpenAFolder("/"));
  Click(dialog.get(), "optChoix(1)");
  Child<QLineEdit>(dialog.get(), "txtMask")->setText("*.doc");
  Click(dialog.get(), "cmdOK");
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].text, "/*.doc");
  EXPECT_EQ(Setting("Folder"), "/");
}

TEST_F(AddFilesTest, ABadMaskIsRefusedAndTheFocusGoesToIt) {
  const struct {
    const char* mask;
    const char* message;
  } cases[] = {
      {"", "Spécifier un masque de sélection."},
      {"../*.txt", "Le masque ne peut pas contenir de « / » : il s'applique aux fichiers du répertoire choisi."},
  };
  // One dialog serves both cases, since a refused mask leaves it open.
  auto dialog = Open();
  dialog->activateWindow();
  // A widget has the keyboard focus only in the active window, so the focus check below needs
  // this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  Click(dialog.get(), "optChoix(1)");
  auto* mask = Child<QLineEdit>(dialog.get(), "txtMask");
  for (const auto& c : cases) {
    mask->setText(c.mask);
    // Moves the focus away first, so that finding it in the mask shows the refusal put it there
    // and not the case before.
    Child<QWidget>(dialog.get(), "cmdOK")->setFocus();
    ScriptedDialogs dialogs;
    Click(dialog.get(), "cmdOK");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, c.message);
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(dialog->isVisible());
    ZTRY_VERIFY(mask->hasFocus());
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(editor_->pcChange);
}

TEST_F(AddFilesTest, TheViewToggleSwitchesAndIsRememberedForTheNextOpening) {
  {
    auto dialog = Open();
    // The toggle switches whichever half is clicked: this point is on the right, over the report
    // button, yet it leads to the list; further down a click on the left half leads back to the
    // report.
    QTest::mouseClick(dialog->ViewToggle(), Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(dialog->Files()->View(), mvkFichier::lvwList);
    EXPECT_EQ(dialog->ViewResource(), 11);
    // The setting holds the view's number, 2 for the list and 3 for the report.
    EXPECT_EQ(Setting("View"), "2");
    EXPECT_EQ(dialog->Files()->ListItemCount(), 4) << "the rows stay";
    Click(dialog.get(), "cmdAnnuler");
  }
  {
    // The first dialog is gone by now, so only the stored setting can carry the view over.
    auto dialog = Open();
    EXPECT_EQ(dialog->Files()->View(), mvkFichier::lvwList);
    EXPECT_EQ(dialog->ViewResource(), 11);
    QTest::mouseClick(dialog->ViewToggle(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dialog->Files()->View(), mvkFichier::lvwReport);
    EXPECT_EQ(dialog->ViewResource(), 12);
    EXPECT_EQ(Setting("View"), "3");
  }
  SaveSetting("Adding", "View", "zéro");  // not a view: the report view
  EXPECT_EQ(Open()->Files()->View(), mvkFichier::lvwReport);
}

TEST_F(AddFilesTest, TheViewPicturesShowTheCurrentButtonPressed) {
  // Picture 11 shows the left button, the list's, pressed, and picture 12 the right one. The two
  // comparisons go opposite ways, so a picture darker all over would fail one of them.
  const QImage list = ViewPicture(11).toImage();
  const QImage report = ViewPicture(12).toImage();
  EXPECT_EQ(list.size(), QSize(46, 22));
  EXPECT_EQ(report.size(), QSize(46, 22));
  // A pressed button is darker inside than a raised one.
  EXPECT_LT(qGray(list.pixel(18, 18)), qGray(report.pixel(18, 18)));
  EXPECT_GT(qGray(list.pixel(40, 18)), qGray(report.pixel(40, 18)));
}

TEST_F(AddFilesTest, EveryWayOutRemembersTheTreeFolder) {
  const std::function<void(frmAddFiles*)> ways[] = {
      [](frmAddFiles* d) { Click(d, "cmdAnnuler"); },
      [](frmAddFiles* d) { d->close(); },  // the close box
  };
  for (const auto& leave : ways) {
    // The way before left Sub in the setting; starting from the base folder again shows that this
    // way out stores it too.
    SaveSetting("Adding", "Folder", base_);
    auto dialog = Open();
    ASSERT_TRUE(dialog->Tree()->OpenAFolder(base_ + "/Sub"));
    leave(dialog.get());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Setting("Folder"), base_ + "/Sub");
    auto next = Open();
    EXPECT_EQ(next->Tree()->Path(), base_ + "/Sub");
    EXPECT_EQ(Names(next->Files()), (QStringList{"inner.txt"}));
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(editor_->pcChange);
}

// A QDialog normally closes on Escape and presses its default button on Enter. Here both keys must
// leave it open, and the empty list shows that Enter did not act as OK.
TEST_F(AddFilesTest, EscapeAndEnterDoNothingSpecial) {
  auto dialog = Open();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  QTest::keyClick(dialog->Files()->ReportView(), Qt::Key_Escape);
  QTest::keyClick(dialog->Files()->ReportView(), Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(AddFilesTest, EscapeReachesTheSplitterDuringADragFromAnyControl) {
  auto dialog = Open();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  QWidget* bar = Child<QWidget>(dialog.get(), "Frame1");
  const QRect treeBefore = dialog->Tree()->geometry();
  const int barBefore = bar->x();
  // The focus is on the list and not on the bar, so Escape has to find its way to the splitter
  // from another control.
  dialog->Files()->ReportView()->setFocus();
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(1, 20));
  // In a move event no button changes, hence NoButton, while the state of the buttons says that
  // the left one is still held.
  QMouseEvent move(QEvent::MouseMove, QPointF(101, 20), bar->mapToGlobal(QPointF(101, 20)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  ASSERT_TRUE(dialog->Splitter()->Splitting());
  // The bar's left edge goes to the pointer itself: pressed at 1 and moved to 101, it shifts by
  // 101 and not by 100. The tree widens up to it.
  EXPECT_EQ(bar->x(), barBefore + 101);
  EXPECT_EQ(dialog->Tree()->width(), barBefore + 101);
  QTest::keyClick(dialog->Files()->ReportView(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->Splitter()->Splitting());
  EXPECT_EQ(bar->x(), barBefore);
  EXPECT_EQ(dialog->Tree()->geometry(), treeBefore);
  EXPECT_TRUE(dialog->isVisible());
  // The button is still down after Escape; letting it go must not finish the cancelled drag.
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(1, 20));
  EXPECT_EQ(bar->x(), barBefore);
}

TEST_F(AddFilesTest, HeadingClicksSortByColumnAndFlipTheOrderOnTheSameColumn) {
  // Written before the dialog opens so that it is listed.
  dir_.Write("grand.txt", std::string(3000, 'g'));  // 3 Ko, the others 1 Ko
  auto dialog = Open();
  mvkFichier* list = dialog->Files();
  QHeaderView* header = list->ReportView()->header();
  auto clickHeading = [&](int section) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
  };
  list->SetItemSelected(list->FindItem("notes.txt"), true);
  clickHeading(1);  // "Taille"
  EXPECT_EQ(list->SortKey(), 1);
  EXPECT_EQ(list->SortOrder(), 0);
  // The other four files have the same size, so only the place of grand.txt is certain.
  EXPECT_EQ(list->ItemText(list->ListItemCount() - 1), "grand.txt");
  clickHeading(1);
  EXPECT_EQ(list->SortOrder(), 1);
  EXPECT_EQ(list->ItemText(0), "grand.txt");
  // Another column keeps the direction: the order was 1 after the second click on the size and
  // stays 1 here, so the names run from z to g.
  clickHeading(0);  // "Nom": descending stays
  EXPECT_EQ(list->SortKey(), 0);
  EXPECT_EQ(list->SortOrder(), 1);
  EXPECT_EQ(Names(list), (QStringList{"zeta.txt", "rapport.odt", "Photo.JPG", "notes.txt", "grand.txt"}));
  // The selection followed its row through every sort.
  for (int row = 0; row < list->ListItemCount(); ++row) EXPECT_EQ(list->ItemSelected(row), row == 3) << row;
}

TEST_F(AddFilesTest, TheEditorsAddCommandOpensTheDialogModally) {
  editor_->onAddSources = [](frmEdition& e) {
    frmAddFiles dialog(e);
    dialog.exec();
  };
  bool seen = false;
  // Set up before the key is sent, because exec() does not return until the dialog is closed and
  // the test could not act on it afterwards.
  OnModal<frmAddFiles>([&](frmAddFiles* dialog) {
    seen = true;
    EXPECT_EQ(dialog->parentWidget(), editor_.get());
    Click(dialog, "optChoix(1)");
    Child<QCheckBox>(dialog, "chkSsRep")->setChecked(false);
    Click(dialog, "cmdOK");
  });
  // Returns only once the dialog has closed, so the rows can be read right after. The flag shows
  // that the dialog really opened and the steps above ran.
  QTest::keyClick(editor_->SourceList(), Qt::Key_Insert);
  EXPECT_TRUE(seen);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, base_ + "/*.*");
  EXPECT_EQ(rows[0].kind, "B");
  EXPECT_EQ(rows[0].image, 1);
}

// The frame's controls sit below its title, inside its borders, whatever
// the desktop's font; the panes and buttons keep their designed sizes below it.
TEST_F(AddFilesTest, TheFramesControlsSitBelowItsTitle) {
  auto dialog = Open();
  auto* frame = Child<QGroupBox>(dialog.get(), "fraChoix");
  const QRect inside = frame->contentsRect();
  // Writes a rectangle as "x,y widthxheight" for the failure message.
  const auto text = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  };
  for (const char* name : {"optChoix(0)", "optChoix(1)", "lblMasque", "txtMask", "chkSsRep"}) {
    const QRect place = Child<QWidget>(frame, name)->geometry();
    EXPECT_TRUE(inside.contains(place)) << name << ": " << text(place) << " outside " << text(inside);
  }
  // The title's text ends above the first option button.
  EXPECT_LT(frame->fontMetrics().height(), Child<QWidget>(frame, "optChoix(0)")->y());
  EXPECT_LT(frame->geometry().bottom(), dialog->Tree()->y());
  // 4935 is the designed height in twips, converted for this screen; a taller top row moves the
  // tree down but must not shrink it.
  EXPECT_EQ(dialog->Tree()->height(), TwipsToPixelsY(dialog.get(), 4935));
  EXPECT_LE(Child<QWidget>(dialog.get(), "cmdOK")->geometry().bottom(), dialog->height());
}

// Hidden items are out of the way until asked, by Ctrl+H from any pane or by
// the box; shown, they come after the others in both panes; the choice is
// remembered. A folder row is the same either way: it takes hidden files.
TEST_F(AddFilesTest, HiddenItemsOnlyWhenAskedByCtrlHOrTheBoxAndRemembered) {
  dir_.Write(".bashrc", "b");
  fs::create_directories(dir_.path() / ".config/app");
  fs::create_directories(dir_.path() / ".cache");
  // The names under the tree's selected node, which is the open folder; empty when no node is
  // selected.
  const auto treeNames = [](const frmAddFiles& d) {
    QStringList names;
    const QTreeWidgetItem* node = d.Tree()->SelectedItem();
    for (int i = 0; node != nullptr && i < node->childCount(); ++i) names << node->child(i)->text(0);
    return names;
  };
  const QStringList files{"notes.txt", "Photo.JPG", "rapport.odt", "zeta.txt"};
  const QStringList folders{"Sub", "Vide"};
  {
    auto dialog = Open();
    auto* box = Child<QCheckBox>(dialog.get(), "chkElementsCaches");
    EXPECT_EQ(box->text(), "Afficher les éléments cachés");
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(Names(dialog->Files()), files);
    EXPECT_EQ(treeNames(*dialog), folders);
    QTest::keyClick(dialog->Files()->ActiveView(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(box->isChecked());
    // A plain sort would put the leading dot first; hidden items are instead grouped after the
    // others, and sorted among themselves in the tree below.
    EXPECT_EQ(Names(dialog->Files()), (files + QStringList{".bashrc"}));
    EXPECT_EQ(treeNames(*dialog), (folders + QStringList{".cache", ".config"}));
    // Showing hidden items refills the tree, and the open folder must stay the same.
    EXPECT_EQ(dialog->Tree()->Path(), base_);
    EXPECT_EQ(Setting("Hidden"), "1");
    test::SaveScreenshot(dialog.get(), "add-sources-hidden-shown.png");
    // The same key from the tree switches it off again, so it is a toggle that works from either
    // pane.
    QTest::keyClick(dialog->Tree()->treRep(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(Names(dialog->Files()), files);
    EXPECT_EQ(Setting("Hidden"), "0");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    test::ExpectTextsFit(dialog.get());
    test::ExpectNoOverlap(dialog.get());
    Click(dialog.get(), "optChoix(1)");
    Click(dialog.get(), "cmdOK");
  }
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].text, base_ + "/*.*");
  EXPECT_EQ(Rows()[0].kind, "A");
  // The last change was the click on the box, so this dialog opens with hidden items shown.
  auto again = Open();
  EXPECT_TRUE(Child<QCheckBox>(again.get(), "chkElementsCaches")->isChecked());
  EXPECT_EQ(Names(again->Files()), (files + QStringList{".bashrc"}));
}

TEST_F(AddFilesTest, EveryTextFitsAndNothingOverlapsInBothViews) {
  auto dialog = Open();
  dialog->Files()->SetSelectedItem(1);
  test::ExpectTextsFit(dialog.get());
  test::ExpectNoOverlap(dialog.get());
  test::ExpectNoOverlap(Child<QWidget>(dialog.get(), "fraChoix"));
  EXPECT_LE(Child<QWidget>(dialog.get(), "fraChoix")->geometry().right(), dialog->ViewToggle()->x());
  EXPECT_LE(dialog->ViewToggle()->geometry().right(), dialog->width());
  // The panes end where the designed tree ended, above the buttons.
  EXPECT_EQ(dialog->Tree()->geometry().bottom(), dialog->Tree()->y() + TwipsToPixelsY(dialog.get(), 4935) - 1);
  EXPECT_EQ(dialog->Files()->geometry().bottom(), dialog->Tree()->geometry().bottom());
  // The last column can be reached: the list scrolls sideways to its end.
  QTreeView* view = dialog->Files()->ReportView();
  view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
  // Section 3 is the last column: scrolled fully to the right, its right edge must lie within the
  // visible width.
  EXPECT_LE(view->header()->sectionViewportPosition(3) + view->header()->sectionSize(3), view->viewport()->width());
  // Back to the left edge, so that the picture shows the first columns.
  view->horizontalScrollBar()->setValue(0);
  test::SaveScreenshot(dialog.get(), "add-sources-report.png");
  QTest::mouseClick(dialog->ViewToggle(), Qt::LeftButton, {}, QPoint(5, 5));
  test::SaveScreenshot(dialog.get(), "add-sources-list.png");
}

}  // namespace
}  // namespace zelvane
