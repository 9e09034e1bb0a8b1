// The directory tree on real temporary folders: opening a folder, the events
// of selection and collapse, lazy reading, images and label editing.
#include <gtest/gtest.h>

#include "controls/qt_print.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controls/mvkrepertoire.h"
#include "controls/hiddennames.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

// Gives the direct children from top to bottom, without going deeper. A folder not yet read shows
// its placeholder here, so the result also tells whether a folder has been read.
QStringList ChildTexts(const QTreeWidgetItem* node) {
  QStringList texts;
  for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
  return texts;
}

// Compares the label exactly, case included, and gives null when no child has it. Node passes that
// null on instead of stopping the test.
QTreeWidgetItem* Child(const QTreeWidgetItem* node, const QString& text) {
  for (int i = 0; i < node->childCount(); ++i)
    if (node->child(i)->text(0) == text) return node->child(i);
  return nullptr;
}

// base/
//   Data/ {alpha/, Beta/{Inner/}, Sauvegardes/, zeta/}
//   .hidden/inner/   OnlyDots/.git/   Empty/   Other/Sub/   file.txt
class TreeTest : public ::testing::Test {
 protected:
  // Creating the deepest folders makes their parents too, so "Data" needs no entry of its own. The
  // root source is fixed to "/" so that the tree has one top node on every machine, whatever is
  // mounted there.
  void SetUp() override {
    base_ = QString::fromStdString(dir_.str());
    for (const char* folder : {"Data/alpha", "Data/Beta/Inner", "Data/Sauvegardes", "Data/zeta", ".hidden/inner",
                               "OnlyDots/.git", "Empty", "Other/Sub"})
      fs::create_directories(dir_.path() / folder);
    dir_.Write("file.txt", "x");
    window_ = std::make_unique<QWidget>();
    tree_ = new mvkRepertoire(window_.get());
    tree_->setObjectName("mvkRep");
    tree_->SetRootSource([] { return std::vector<TreeRoot>{{"/", RootType::HardDisk}}; });
    tree_->resize(400, 600);
    window_->resize(400, 600);
  }

  // Needed by tests that send keys, use focus or measure positions, because these want an active
  // window that has been laid out. The function returns nothing since ASSERT macros can be used
  // only in void functions.
  void Show() {
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  QString At(const QString& relative) const { return relative.isEmpty() ? base_ : base_ + "/" + relative; }

  // The node of a folder below base, following the tree's texts.
  QTreeWidgetItem* Node(const QString& relative) const {
    // Starts at the first root and goes down one label at a time. A null, once met, is carried
    // through the rest, so a missing folder ends in null and not in a crash. Folders are read
    // lazily, so a node can be found only after the folder above it has been opened.
    QTreeWidgetItem* node = tree_->treRep()->topLevelItem(0);
    // base_ is absolute, and splitting it at "/" leaves an empty part in front; skipping empty
    // parts drops that one, as the root node is already in hand.
    for (const QString& part : base_.split('/', Qt::SkipEmptyParts)) node = node ? Child(node, part) : nullptr;
    if (!relative.isEmpty())
      for (const QString& part : relative.split('/')) node = node ? Child(node, part) : nullptr;
    return node;
  }

  // Declared before the window, so the folder is still there while the widgets are being
  // destroyed.
  test::TempDir dir_;
  QString base_;
  std::unique_ptr<QWidget> window_;
  // Owned by window_ through its Qt parent.
  mvkRepertoire* tree_ = nullptr;
};

// One call of OpenAFolder and its outcome. The path is kept apart from the folder because a
// success can end elsewhere than asked: in another spelling, or higher up.
struct OpenCase {
  const char* name;
  QString folder;      // "@" stands for base
  bool result;
  QString path;        // Path afterwards, "@" for base; meaningless when result is false
};

TEST_F(TreeTest, OpenAFolderSelectsTheDeepestFolderFoundAndReportsItOnce) {
  const OpenCase cases[] = {
      {"a folder", "@/Data/Beta", true, "@/Data/Beta"},
      {"another case gives the spelling on disk", "@/data/BETA/inner", true, "@/Data/Beta/Inner"},
      {"the root", "/", true, "/"},
      {"a hidden folder opens like any other", "@/.hidden/inner", true, "@/.hidden/inner"},
      {"a doubled separator counts once", "@//Data", true, "@/Data"},
      {"an empty component stops at the folder before it", "@///Data", true, "@"},
      {"a trailing slash", "@/Data/", false, ""},
      {"a missing folder", "@/Data/Nowhere", false, ""},
      {"a file", "@/file.txt", false, ""},
      {"a relative path", "Data/Beta", false, ""},
      {"empty", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the folder Empty, which none of them opens, so a success must change
    // Path and a failure must leave it there. The spies are made after this call and do not see
    // its signals.
    ASSERT_TRUE(tree_->OpenAFolder(At("Empty")));
    const QString before = tree_->Path();
    QTreeWidgetItem* selectedBefore = tree_->SelectedItem();
    QSignalSpy paths(tree_, &mvkRepertoire::OnPathChange);
    QSignalSpy clicks(tree_, &mvkRepertoire::NodeClick);
    QTreeWidgetItem* clicked = nullptr;
    // Keeps the node itself, to compare it with the selection; the spy above is used for the
    // count.
    auto link = QObject::connect(tree_, &mvkRepertoire::NodeClick, tree_, [&](QTreeWidgetItem* n) { clicked = n; });
    // replace changes the string it is called on, and the cases are const, so the call works on a
    // copy.
    QString folder = c.folder;
    EXPECT_EQ(tree_->OpenAFolder(folder.replace("@", base_)), c.result);
    if (c.result) {
      const QString expected = QString(c.path).replace("@", base_);
      EXPECT_EQ(tree_->Path(), expected);
      ASSERT_EQ(paths.count(), 1);
      EXPECT_EQ(paths[0][0].toString(), expected);
      ASSERT_EQ(clicks.count(), 1);
      EXPECT_EQ(clicked, tree_->SelectedItem());
      EXPECT_EQ(mvkRepertoire::FullPath(tree_->SelectedItem()), expected);
    } else {  // the tree is left as it was
      EXPECT_EQ(tree_->Path(), before);
      EXPECT_EQ(tree_->SelectedItem(), selectedBefore);
      EXPECT_EQ(paths.count(), 0);
      EXPECT_EQ(clicks.count(), 0);
    }
    // The lambda writes to a variable of this round of the loop. Left connected, it would write to
    // a dead variable in the next round.
    QObject::disconnect(link);
  }
}

TEST_F(TreeTest, AFolderRemovedWhileOpeningLeavesItsDeepestAncestor) {
  // Temp exists when the call begins, which sets this case apart from a folder missing from the
  // start: that one is refused with the tree left as it was.
  fs::create_directories(dir_.path() / "Data" / "Temp");
  // The folder goes once base has been read, before Data is.
  QObject::connect(tree_, &mvkRepertoire::Expand, tree_, [this](QTreeWidgetItem* node) {
    if (mvkRepertoire::FullPath(node) == base_) fs::remove(dir_.path() / "Data" / "Temp");
  });
  QSignalSpy paths(tree_, &mvkRepertoire::OnPathChange);
  // Expand is delivered inside the call, between two levels. Once Data is read Temp is no longer
  // there, so the opening ends on Data and counts as a success, with one path signal for the place
  // really reached.
  EXPECT_TRUE(tree_->OpenAFolder(At("Data/Temp")));
  EXPECT_EQ(tree_->Path(), At("Data"));
  ASSERT_EQ(paths.count(), 1);
  EXPECT_EQ(paths[0][0].toString(), At("Data"));
}

TEST_F(TreeTest, ARootIsOpenedFromTheLongestRootLeadingToTheFolder) {
  const std::string mount = dir_.str() + "/Data";
  // The path is captured by value because the tree keeps the function and calls it later. The
  // mounted folder can be reached from both roots: through "/" and as a root itself.
  tree_->SetRootSource([mount] {
    return std::vector<TreeRoot>{{"/", RootType::HardDisk}, {mount, RootType::Removable}};
  });
  EXPECT_TRUE(tree_->OpenAFolder(At("Data/Beta")));
  // Item 1 is the mounted folder. Since it is the longer match, Beta hangs directly below it and
  // not at the end of the chain of nodes under "/".
  QTreeWidgetItem* root = tree_->treRep()->topLevelItem(1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), At("Data"));
  EXPECT_EQ(tree_->SelectedItem()->parent(), root);
  EXPECT_EQ(tree_->Path(), At("Data/Beta"));
  // A root named with one trailing "/" is that root.
  EXPECT_TRUE(tree_->OpenAFolder(At("Data/")));
  // An ordinary folder written with a trailing "/" is refused, as the cases above show. The
  // allowance is for a root, and it selects the root node itself.
  EXPECT_EQ(tree_->SelectedItem(), tree_->treRep()->topLevelItem(1));
  EXPECT_EQ(tree_->Path(), At("Data"));
  EXPECT_EQ(root = tree_->treRep()->topLevelItem(1), tree_->SelectedItem());
  // A root's image follows its type: the mounted one is shown as removable and "/" as a hard disk.
  // The node is taken from the tree again on the line before, after the second opening.
  EXPECT_EQ(root->data(0, mvkRepertoire::kImageRole).toInt(), mvkRepertoire::kRemovable);
  EXPECT_EQ(tree_->treRep()->topLevelItem(0)->data(0, mvkRepertoire::kImageRole).toInt(), mvkRepertoire::kHardDisk);
}

// Hidden folders: out of the tree until asked, and a folder holding only
// hidden ones has nothing to open; shown, they come last, marked and drawn in
// the palette's disabled text colour. Hiding them again from inside one
// moves to the nearest folder shown.
TEST_F(TreeTest, HiddenFoldersOnlyWhenAskedThenLastAndDimmed) {
  // Set before anything is read, so the first reading already leaves hidden folders out.
  tree_->SetShowHidden(false);
  ASSERT_TRUE(tree_->OpenAFolder(At("Data")));
  EXPECT_EQ(ChildTexts(Node("")), (QStringList{"Data", "Empty", "OnlyDots", "Other"}));
  EXPECT_EQ(Node("OnlyDots")->childCount(), 0);  // only .git below
  // Made once Data has been opened, to collect the moves that changing the hidden setting brings
  // about; it is emptied before the last step.
  QSignalSpy moved(tree_, &mvkRepertoire::OnPathChange);
  tree_->SetShowHidden(true);
  EXPECT_EQ(tree_->Path(), At("Data"));  // where it was
  // The tree is read again at once. Now that .git counts, OnlyDots has something to open and gets
  // a placeholder, which it lacked a moment ago.
  EXPECT_EQ(ChildTexts(Node("")), (QStringList{"Data", "Empty", "OnlyDots", "Other", ".hidden"}));
  EXPECT_EQ(ChildTexts(Node("OnlyDots")), QStringList{mvkRepertoire::kPlaceholderText});
  auto* delegate = dynamic_cast<DimmedDelegate*>(tree_->treRep()->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  // One hidden and one ordinary folder, so that both sides are tested: the mark on the node and
  // the text colour the delegate would use.
  for (QTreeWidgetItem* node : {Node(".hidden"), Node("Data")}) {
    const bool hidden = node == Node(".hidden");
    EXPECT_EQ(node->data(0, mvkRepertoire::kHiddenRole).toBool(), hidden);
    const QModelIndex index = tree_->treRep()->indexFromItem(node);
    EXPECT_EQ(delegate->OptionFor(index, tree_->treRep()).palette.color(QPalette::Active, QPalette::Text),
              tree_->treRep()->palette().color(hidden ? QPalette::Disabled : QPalette::Active, QPalette::Text));
  }
  ASSERT_TRUE(tree_->OpenAFolder(At(".hidden/inner")));
  EXPECT_EQ(tree_->Path(), At(".hidden/inner"));
  // The selected folder keeps its place on the screen.
  Show();
  tree_->SetShowHidden(false);
  ASSERT_TRUE(tree_->OpenAFolder(At("Data/zeta")));
  QTreeWidget* view = tree_->treRep();
  // Puts the selected row at the top edge, or as near as scrolling allows, and notes its height.
  // The tree is then read again with hidden folders, and the row must be found at the very same
  // height.
  view->scrollToItem(view->currentItem(), QAbstractItemView::PositionAtTop);
  const int top = view->visualItemRect(view->currentItem()).top();
  tree_->SetShowHidden(true);
  EXPECT_EQ(tree_->Path(), At("Data/zeta"));
  EXPECT_EQ(view->visualItemRect(view->currentItem()).top(), top);
  ASSERT_TRUE(tree_->OpenAFolder(At(".hidden/inner")));
  moved.clear();
  // Neither inner nor .hidden is shown any more, so the selection climbs to base_, the nearest
  // folder left. That is a real move and is reported once.
  tree_->SetShowHidden(false);
  EXPECT_EQ(tree_->Path(), base_);
  ASSERT_EQ(moved.size(), 1);
  EXPECT_EQ(moved.front().front().toString(), base_);
}

// Lower-case "alpha" stands before "Beta", as case does not count, and the hidden folder follows
// all the others. The placeholder is what gives an unread folder something to expand.
TEST_F(TreeTest, ChildrenAreSortedIgnoringCaseHiddenOnesTooAndPlaceholdersOnlyWhereNeeded) {
  ASSERT_TRUE(tree_->OpenAFolder(At("Data")));
  EXPECT_EQ(ChildTexts(Node("")), (QStringList{"Data", "Empty", "OnlyDots", "Other", ".hidden"}));  // hidden last
  EXPECT_EQ(ChildTexts(Node("Data")), (QStringList{"alpha", "Beta", "Sauvegardes", "zeta"}));
  // Unread folders with subfolders carry one placeholder; the others nothing.
  EXPECT_EQ(ChildTexts(Node("Data/Beta")), QStringList{mvkRepertoire::kPlaceholderText});
  EXPECT_EQ(ChildTexts(Node("Other")), QStringList{"Unused"});
  EXPECT_EQ(ChildTexts(Node("OnlyDots")), QStringList{mvkRepertoire::kPlaceholderText});  // holds .git
  // Neither this folder nor alpha holds a subfolder, so they get no placeholder and offer nothing
  // to expand.
  EXPECT_EQ(Node("Empty")->childCount(), 0);
  EXPECT_EQ(Node("Data/alpha")->childCount(), 0);
}

TEST_F(TreeTest, EveryExpansionReadsTheFolderAgain) {
  ASSERT_TRUE(tree_->OpenAFolder(At("Other")));
  QTreeWidgetItem* other = Node("Other");
  // Opening a folder also expands it, so its children have been read once before the disk changes.
  ASSERT_TRUE(other->isExpanded());
  EXPECT_EQ(ChildTexts(other), QStringList{"Sub"});
  // Neuf gets a folder of its own, so that the second reading must give it a placeholder.
  fs::create_directories(dir_.path() / "Other" / "Neuf" / "Dedans");
  std::vector<QTreeWidgetItem*> expanded;
  QObject::connect(tree_, &mvkRepertoire::Expand, tree_, [&](QTreeWidgetItem* n) { expanded.push_back(n); });
  // Collapsing keeps the old children; it is the expansion after it that reads the disk. The pair
  // is therefore needed to see the new folder.
  tree_->treRep()->collapseItem(other);
  tree_->treRep()->expandItem(other);
  EXPECT_EQ(ChildTexts(other), (QStringList{"Neuf", "Sub"}));
  EXPECT_EQ(ChildTexts(Child(other, "Neuf")), QStringList{"Unused"});
  // Reading the children and giving Neuf its placeholder must not count as expanding them: one
  // signal, for the folder opened.
  EXPECT_EQ(expanded, std::vector<QTreeWidgetItem*>{other});
}

// "*" reads the current folder only, however deep the tree or loops its links.
TEST_F(TreeTest, StarExpandsOneLevelAndNeverWalksALinkLoop) {
  // The target is taken from where the link lies, so ".." inside Sub leads back to Other, and "."
  // makes ici another name for Other itself. Followed without limit, either link gives ever longer
  // paths to the same folders.
  fs::create_directory_symlink("..", dir_.path() / "Other" / "Sub" / "boucle");
  fs::create_directory_symlink(".", dir_.path() / "Other" / "ici");
  Show();
  ASSERT_TRUE(tree_->OpenAFolder(At("Other")));
  QTreeWidgetItem* other = Node("Other");
  // The folder is closed again so that the key has something to open, and made current because the
  // key acts on the current node.
  tree_->treRep()->collapseItem(other);
  tree_->treRep()->setCurrentItem(other);
  tree_->treRep()->setFocus();
  // A plain Qt tree view answers this key by expanding everything below the current item. Here
  // each expansion reads one more level, so with these links that would go on without end.
  QTest::keyClick(tree_->treRep(), Qt::Key_Asterisk);
  EXPECT_TRUE(other->isExpanded());
  for (int i = 0; i < other->childCount(); ++i) EXPECT_FALSE(other->child(i)->isExpanded()) << other->child(i)->text(0).toStdString();
  // Each node checked above stays closed; this one also carries its full path as a tool tip.
  EXPECT_EQ(Child(other, "Sub")->toolTip(0), At("Other/Sub"));
}

TEST_F(TreeTest, ClickingAndKeysRunTheSelectionStepsEvenOnTheSelectedNode) {
  Show();
  ASSERT_TRUE(tree_->OpenAFolder(At("Data")));
  QTreeWidget* view = tree_->treRep();
  // Both signals write to one list, so their order can be checked and not just their number.
  QStringList events;
  QObject::connect(tree_, &mvkRepertoire::OnPathChange, tree_, [&](const QString& p) { events << "path " + p; });
  QObject::connect(tree_, &mvkRepertoire::NodeClick, tree_,
          [&](QTreeWidgetItem* n) { events << "click " + mvkRepertoire::FullPath(n); });
  QTreeWidgetItem* beta = Node("Data/Beta");
  // The click goes to a point of the viewport, so the row has to be scrolled into sight before its
  // centre is taken.
  view->scrollToItem(beta);
  const QPoint center = view->visualItemRect(beta).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, center);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, center);  // already selected
  view->setFocus();
  // The next row is Sauvegardes and not Inner, which means that the clicks selected Beta without
  // expanding it.
  QTest::keyClick(view, Qt::Key_Down);
  const QString b = At("Data/Beta");
  const QString s = At("Data/Sauvegardes");
  // Six entries for three actions: each gives the path and then the click. The middle pair comes
  // from the second click on Beta, where the selection does not change at all.
  EXPECT_EQ(events, (QStringList{"path " + b, "click " + b, "path " + b, "click " + b, "path " + s, "click " + s}));
  EXPECT_EQ(tree_->Path(), s);
}

TEST_F(TreeTest, SettingTheSelectedItemReportsOnlyANewNode) {
  ASSERT_TRUE(tree_->OpenAFolder(At("Data")));
  QSignalSpy paths(tree_, &mvkRepertoire::OnPathChange);
  QSignalSpy clicks(tree_, &mvkRepertoire::NodeClick);
  // Setting the node that is already selected does nothing, unlike a mouse click on it, which runs
  // all the steps again.
  tree_->SetSelectedItem(tree_->SelectedItem());
  EXPECT_EQ(paths.count(), 0);
  // Another node is treated like a user's choice: Path changes and both signals come once.
  tree_->SetSelectedItem(Node("Data/zeta"));
  EXPECT_EQ(tree_->Path(), At("Data/zeta"));
  EXPECT_EQ(paths.count(), 1);
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(TreeTest, CollapsingAboveTheSelectionMovesPathThereBeforeCollapse) {
  ASSERT_TRUE(tree_->OpenAFolder(At("Data/Beta/Inner")));
  QStringList events;
  QObject::connect(tree_, &mvkRepertoire::OnPathChange, tree_, [&](const QString& p) { events << "path " + p; });
  QObject::connect(tree_, &mvkRepertoire::NodeClick, tree_, [&](QTreeWidgetItem*) { events << "click"; });
  QObject::connect(tree_, &mvkRepertoire::Collapse, tree_,
          [&](QTreeWidgetItem* n) { events << "collapse " + mvkRepertoire::FullPath(n); });
  // Elsewhere in the tree: Collapse alone.
  tree_->treRep()->expandItem(Node("Other"));
  // Other does not contain the selected folder, so closing it leaves Path alone.
  tree_->treRep()->collapseItem(Node("Other"));
  EXPECT_EQ(events, QStringList{"collapse " + At("Other")});
  events.clear();
  QTreeWidgetItem* data = Node("Data");
  // The selected Inner lies two levels below Data and would vanish from sight. The selection moves
  // up to Data first, so a host that handles Collapse already finds the new Path. NodeClick stays
  // silent, as nobody clicked.
  tree_->treRep()->collapseItem(data);
  EXPECT_EQ(events, (QStringList{"path " + At("Data"), "collapse " + At("Data")}));
  EXPECT_EQ(tree_->Path(), At("Data"));
  EXPECT_EQ(tree_->SelectedItem(), data);
  EXPECT_GT(data->childCount(), 0);  // children stay until the next expansion
}

TEST_F(TreeTest, FolderImagesAreFetchedOncePerKindWithTheirOpenTwin) {
  // Fifty folders of one kind, made before Data is read, so that an image for each folder would
  // show in the count.
  for (int i = 0; i < 50; ++i) fs::create_directory(dir_.path() / "Data" / ("f" + std::to_string(i)));
  ASSERT_TRUE(tree_->OpenAFolder(At("Data")));
  const int images = tree_->ImageCount();
  ASSERT_TRUE(tree_->OpenAFolder(At("Data/Beta")));  // the same kind again: no new image
  EXPECT_EQ(tree_->ImageCount(), images);
  QTreeWidgetItem* alpha = Node("Data/alpha");
  // Each node holds two image numbers: one for its normal state and one for when it is selected.
  const int closed = alpha->data(0, mvkRepertoire::kImageRole).toInt();
  const int open = alpha->data(0, mvkRepertoire::kSelectedImageRole).toInt();
  // The numbers up to kFolderOpen belong to the fixed images; those fetched for folders come after
  // them.
  ASSERT_GT(closed, mvkRepertoire::kFolderOpen);
  const QStringList keys = tree_->ImageKeys();
  // Image numbers count from 1 and the list of keys from 0, hence the - 1. The open image is
  // stored under the closed one's key with "&&Open" added.
  EXPECT_EQ(keys[open - 1], keys[closed - 1] + "&&Open");
  for (int i = 0; i < 50; ++i) {
    QTreeWidgetItem* f = Child(Node("Data"), QString("f%1").arg(i));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data(0, mvkRepertoire::kImageRole).toInt(), closed);
  }
  // The user's home folder is a kind of its own.
  ASSERT_TRUE(tree_->OpenAFolder(QDir::homePath()));
  const int home = tree_->SelectedItem()->data(0, mvkRepertoire::kImageRole).toInt();
  EXPECT_NE(home, closed);
  // keys was copied before the home folder was opened. The new kind brings two images, closed and
  // open, and the folders passed on the way bring none.
  EXPECT_EQ(keys.size() + 2, tree_->ImageCount());
}

TEST_F(TreeTest, ReadingShowsTheBusyPointerAndRestoresIt) {
  int busy = 0;
  // Expand comes while the tree is at work on a folder, so the handler can look at the pointer in
  // the middle of the reading.
  QObject::connect(tree_, &mvkRepertoire::Expand, tree_, [&] {
    if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor) ++busy;
  });
  ASSERT_TRUE(tree_->OpenAFolder(At("Data/Beta")));
  EXPECT_GT(busy, 0);
  // Null means that no override is left over: a pointer set and not taken back would stay busy for
  // the whole application.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TreeTest, ActualiserShowsTheRootsAndKeepsPath) {
  ASSERT_TRUE(tree_->OpenAFolder(At("Data")));
  // The tree goes back to its unread roots, so the node of Data is gone, yet Path still names the
  // folder. RefreshDir is the call that opens it again.
  tree_->Actualiser();
  ASSERT_EQ(tree_->treRep()->topLevelItemCount(), 1);
  EXPECT_EQ(ChildTexts(tree_->treRep()->topLevelItem(0)), QStringList{"Unused"});
  EXPECT_EQ(tree_->Path(), At("Data"));
}

TEST_F(TreeTest, RefreshDirReopensOnPathWithWhatIsOnDiskNow) {
  ASSERT_TRUE(tree_->OpenAFolder(At("Data")));
  // Made after Data was read, so it can appear only through a fresh reading.
  fs::create_directory(dir_.path() / "Data" / "Nouveau");
  QSignalSpy paths(tree_, &mvkRepertoire::OnPathChange);
  tree_->RefreshDir();
  EXPECT_EQ(tree_->Path(), At("Data"));
  // The path is the same as before but is reported all the same, which lets a linked file list
  // read the folder again too.
  EXPECT_EQ(paths.count(), 1);
  EXPECT_TRUE(ChildTexts(Node("Data")).contains("Nouveau"));
}

TEST_F(TreeTest, AfterEditLetsTheHostRefuseANewLabelAndPathStaysOnDisk) {
  Show();
  ASSERT_TRUE(tree_->OpenAFolder(At("Data/zeta")));
  // The refusal comes first: the label is then still "zeta", and the second round can change it.
  // The other way round, the refused edit would leave "Omega".
  for (int cancel : {1, 0}) {
    SCOPED_TRACE(cancel);
    QStringList edits;
    // Both arguments are references, so the handler's answer is written straight into the tree's
    // own variable before the edit is settled.
    auto c = QObject::connect(tree_, &mvkRepertoire::AfterEdit, tree_, [&](int& Cancel, QString& NewString) {
      edits << NewString;
      Cancel = cancel;
    });
    tree_->StartEdit();
    QLineEdit* editor = nullptr;
    // The editor is made by the view and takes the focus in its own time. Typing before that would
    // send the letters elsewhere.
    ZTRY_VERIFY((editor = tree_->treRep()->findChild<QLineEdit*>()) != nullptr && editor->hasFocus());
    // Selects the old label so that the typed text replaces it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, "Omega");
    QTest::keyClick(editor, Qt::Key_Return);
    ZTRY_COMPARE(edits, QStringList{"Omega"});
    EXPECT_EQ(tree_->SelectedItem()->text(0), cancel ? "zeta" : "Omega");
    // The handler holds references to this round's variables and must go before they do.
    QObject::disconnect(c);
  }
  // The folder is not renamed, and the selection still names it.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "Data" / "zeta"));
  // The label now says "Omega", but FullPath still ends in "zeta": it does not follow the edited
  // text, so the selection stays on a folder that exists.
  EXPECT_EQ(mvkRepertoire::FullPath(tree_->SelectedItem()), At("Data/zeta"));
}

TEST_F(TreeTest, AnUnreadableFolderOpensEmptyAndSilently) {
  fs::create_directories(dir_.path() / "Locked" / "Inside");
  // The child process below runs as another user, who must be able to pass through these folders
  // to reach Locked. Rights are added to those already there.
  fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::add);
  for (const char* f : {"Data", "Data/Beta", "Data/Beta/Inner", "Data/alpha", "Data/zeta", "Data/Sauvegardes", "Empty",
                        "Other", "Other/Sub", "OnlyDots"})
    fs::permissions(dir_.path() / f, fs::perms::all, fs::perm_options::add);
  // Done last, since nothing could be created inside afterwards by an ordinary user.
  fs::permissions(dir_.path() / "Locked", fs::perms::none);
  // File permissions do not stop root: look as an ordinary user.
  const int status = test::RunInChild([&] {
    // Rights once given up do not come back, so this happens in a child process and leaves the
    // other tests alone. Each failed check ends with a number of its own, as the exit status is
    // all that the parent gets.
    if (!test::DropRootRights()) return 3;
    mvkRepertoire tree;
    tree.SetRootSource([] { return std::vector<TreeRoot>{{"/", RootType::HardDisk}}; });
    if (!tree.OpenAFolder(At("Locked"))) return 4;
    if (tree.Path() != At("Locked")) return 5;
    QTreeWidgetItem* locked = tree.SelectedItem();
    // Inside does exist, but reading Locked fails. The folder counts as empty, still opens and
    // becomes the Path.
    if (locked->childCount() != 0) return 6;  // no children and no expand button
    if (tree.OpenAFolder(At("Locked/Inside"))) return 7;  // cannot be seen
    return 0;
  });
  // Gives the owner access again so that the folder can be removed after the test, even when the
  // check below fails.
  fs::permissions(dir_.path() / "Locked", fs::perms::owner_all);
  EXPECT_EQ(status, 0) << (status == 3 ? "could not drop root rights" : "unexpected tree");
}

TEST(RootsTest, MountedVolumesFollowTheRootInPathOrderWithTheirType) {
  // Lines in the form of the system's mount table: device, mount point, file system type. A space
  // in a path is written there as \040 and must be turned back, giving "CLE USB".
  const char* mounts =
      "/dev/vda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdc1 /mnt/data ext4 rw 0 0\n"
      "/dev/sdb1 /media/jean/CLE\\040USB vfat rw 0 0\n"
      "/dev/sr0 /media/jean/CD iso9660 ro 0 0\n"
      "/dev/sdd1 /mnt/usb ext4 rw 0 0\n"
      "/dev/sde /run/media/ana/DISQUE udf ro 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "/dev/sdf1 /mediatheque ext4 rw 0 0\n";
  // The function answers whether a device is removable, in place of asking the system. Here it
  // says yes for sdd1 alone, so /mnt/usb becomes removable while /mnt/data, with the same file
  // system, stays a hard disk.
  const auto roots = ParseRoots(mounts, [](const std::string& device) { return device == "/dev/sdd1"; });
  // iso9660 and udf make a CD-ROM, and the stick under /media is removable although the function
  // says no for it. proc, the tmpfs under /run/user and /mediatheque are left out; the last begins
  // with the letters of /media but is not below it. Sorted by path, CD comes before CLE USB.
  const std::vector<TreeRoot> expected = {
      {"/", RootType::HardDisk},
      {"/media/jean/CD", RootType::CdRom},
      {"/media/jean/CLE USB", RootType::Removable},
      {"/mnt/data", RootType::HardDisk},
      {"/mnt/usb", RootType::Removable},
      {"/run/media/ana/DISQUE", RootType::CdRom},
  };
  EXPECT_EQ(roots, expected);
}

TEST(RootsTest, ThisMachineStartsWithTheFileSystemRoot) {
  const auto roots = ListRoots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0].path, "/");
  // No root source is set here, so the tree uses the machine's own roots and must show as many top
  // nodes as ListRoots returned. What is mounted differs between machines; only the first entry is
  // fixed.
  mvkRepertoire tree;
  tree.Actualiser();
  ASSERT_EQ(tree.treRep()->topLevelItemCount(), static_cast<int>(roots.size()));
  EXPECT_EQ(tree.treRep()->topLevelItem(0)->text(0), "/");
}

}  // namespace
}  // namespace zelvane
