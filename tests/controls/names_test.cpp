// Names in the directory tree and the file list: the French order, names that
// are not UTF-8 (kept byte for byte, shown with the replacement mark, their
// folders listed), and the expand button of a folder that holds only links.
#include <gtest/gtest.h>

#include "controls/qt_print.h"

#include <QLocale>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "controls/filenames.h"
#include "controls/mvkfichier.h"
#include "controls/mvkrepertoire.h"
#include "controls/nameorder.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

// A null node gives an empty list, so a test whose folder was not selected fails on the comparison
// instead of crashing. Direct children only, in the order the tree holds them.
QStringList ChildTexts(const QTreeWidgetItem* node) {
  QStringList texts;
  for (int i = 0; node != nullptr && i < node->childCount(); ++i) texts << node->child(i)->text(0);
  return texts;
}

// Stored and shown forms are checked apart, because invalid bytes must survive the trip through
// QString: a lone E9 is shown as one replacement mark, yet converts back to E9.
TEST(FileNamesTest, BytesComeBackUnchangedAndOnlyUtf8IsValidText) {
  const struct {
    const char* what;
    std::string bytes;
    bool valid;
    // In the overlong and surrogate cases each rejected byte gets its own mark: two bytes give
    // two, three give three.
    QString shown;
  } cases[] = {
      {"ASCII", "notes.txt", true, "notes.txt"},
      {"UTF-8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\x81", true, QString::fromUtf8("été 📁")},
      {"a Latin-1 byte", "caf\xe9", false, QString::fromUtf8("caf\xef\xbf\xbd")},
      {"a sequence cut short", "a\xc3", false, QString::fromUtf8("a\xef\xbf\xbd")},
      {"an overlong slash", "\xc0\xaf", false, QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd")},
      {"an encoded surrogate", "\xed\xb2\x80", false, QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString name = FromFileName(c.bytes);
    EXPECT_EQ(ToFileName(name), c.bytes);
    EXPECT_EQ(IsValidNameText(name), c.valid);
    EXPECT_EQ(ShownName(name), c.shown);
    EXPECT_EQ(NotUtf8Refusal("/home/" + name + "/x").isEmpty(), c.valid);
  }
  // The message quotes just the component at fault, not the whole path.
  EXPECT_EQ(NotUtf8Refusal(FromFileName("/home/caf\xe9/x")),
            QString::fromUtf8("Le nom « caf\xef\xbf\xbd » n'est pas un nom UTF-8 valide : un set de sauvegarde ne "
                              "peut pas le contenir.\r\nRenommez-le, ou choisissez un autre élément."));
}

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The French order whatever the machine's locale (ICU carries it).
    saved_ = QLocale();
    // Set before the widgets are built, since a new default reaches only the QLocale objects
    // created after it.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    base_ = QString::fromStdString(dir_.str());
    window_ = std::make_unique<QWidget>();
    tree_ = new mvkRepertoire(window_.get());
    tree_->setObjectName("mvkRep");
    tree_->SetRootSource([] { return std::vector<TreeRoot>{{"/", RootType::HardDisk}}; });
    tree_->resize(300, 400);
    list_ = new mvkFichier(window_.get());
    list_->setGeometry(300, 0, 400, 400);
    list_->SetView(mvkFichier::lvwReport);
    list_->SetSorted(true);
    // No test sets the list's path itself: opening or selecting a folder in the tree fills the
    // list through this connection.
    QObject::connect(tree_, &mvkRepertoire::OnPathChange, list_, &mvkFichier::SetPath);
  }
  // The default locale belongs to the whole process, so it is put back for the tests that run
  // next.
  void TearDown() override { QLocale::setDefault(saved_); }

  QTreeWidgetItem* Selected() const { return tree_->treRep()->currentItem(); }
  // Reads the display text of column 0 row by row, thus the replacement marks and the visible
  // order. ItemText is what gives a name with its bytes.
  QStringList Shown() const {
    QStringList names;
    for (int row = 0; row < list_->ListItemCount(); ++row)
      names << list_->ReportView()->model()->index(row, 0).data().toString();
    return names;
  }

  QLocale saved_;
  test::TempDir dir_;
  QString base_;
  // Owns tree_ and list_ as their parent. Declared after dir_, it is destroyed before it, widgets
  // included.
  std::unique_ptr<QWidget> window_;
  mvkRepertoire* tree_ = nullptr;
  mvkFichier* list_ = nullptr;
};

TEST_F(NamesTest, TreeAndListSortNamesInFrenchOrder) {
  // Case and accents do not decide here: ÉCOLE, élève.txt and Été follow each other as ecole,
  // eleve, ete. a9 precedes a10 because digits compare as a number.
  const QStringList french = {"a9", "a10", "abc", "ÉCOLE", "élève.txt", "Été", "zèbre", "Zoo"};
  QStringList shuffled = {"Zoo", "zèbre", "Été", "ÉCOLE", "élève.txt", "a10", "a9", "abc"};
  std::sort(shuffled.begin(), shuffled.end(), NameLess);
  EXPECT_EQ(shuffled, french);

  fs::create_directories(dir_.path() / "dossiers");
  fs::create_directories(dir_.path() / "fichiers");
  for (const QString& name : french) {
    fs::create_directories(dir_.path() / "dossiers" / name.toStdString());
    dir_.Write("fichiers/" + name.toStdString(), "x");
  }
  ASSERT_TRUE(tree_->OpenAFolder(base_ + "/dossiers"));
  EXPECT_EQ(ChildTexts(Selected()), french);
  ASSERT_TRUE(tree_->OpenAFolder(base_ + "/fichiers"));
  EXPECT_EQ(Shown(), french);
  // Order 1 must give the exact reverse, without the folder being opened again.
  list_->SetSortOrder(1);
  QStringList reversed = french;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(Shown(), reversed);
}

TEST_F(NamesTest, AFolderWhoseNameIsNotUtf8IsShownAndListed) {
  const std::string latin1 = dir_.str() + "/caf\xe9";
  fs::create_directories(latin1 + "/dedans");
  dir_.Write("caf\xe9/lettre.txt", "x");
  dir_.Write("caf\xe9/r\xe9sum\xe9.txt", "x");

  ASSERT_TRUE(tree_->OpenAFolder(base_));
  EXPECT_EQ(ChildTexts(Selected()), QStringList{QString::fromUtf8("caf\xef\xbf\xbd")});
  // Choosing the node lists its files, by the folder's own bytes.
  QTreeWidgetItem* node = Selected()->child(0);
  tree_->SetSelectedItem(node);
  EXPECT_EQ(ToFileName(tree_->Path()), latin1);
  EXPECT_EQ(ToFileName(list_->Path()), latin1);
  EXPECT_EQ(Shown(), (QStringList{"lettre.txt", QString::fromUtf8("r\xef\xbf\xbdsum\xef\xbf\xbd.txt")}));
  // Row 1 was shown with two marks, but its item text must still convert to the name on disk, both
  // E9 bytes included.
  EXPECT_EQ(ToFileName(list_->ItemText(1)), "r\xe9sum\xe9.txt");
  // Its subfolders open too, and OpenAFolder finds it again by its path.
  node->setExpanded(true);
  EXPECT_EQ(ChildTexts(node), QStringList{"dedans"});
  // dedans is valid text but its parent is not, so the path handed over has to carry the raw byte.
  ASSERT_TRUE(tree_->OpenAFolder(FromFileName(latin1 + "/dedans")));
  EXPECT_EQ(ToFileName(tree_->Path()), latin1 + "/dedans");
}

// ext4, XFS and tmpfs count a folder's subfolders in its link count, but not
// its links to folders: the count of 2 must not hide them.
TEST_F(NamesTest, AFolderHoldingOnlyALinkToAFolderCanBeExpanded) {
  fs::create_directories(dir_.path() / "cible" / "sous");
  fs::create_directories(dir_.path() / "liens");
  fs::create_directory_symlink(dir_.path() / "cible", dir_.path() / "liens" / "vers-cible");
  ASSERT_TRUE(tree_->OpenAFolder(base_));
  QTreeWidgetItem* base = Selected();
  QTreeWidgetItem* links = nullptr;
  for (int i = 0; i < base->childCount(); ++i)
    if (base->child(i)->text(0) == "liens") links = base->child(i);
  ASSERT_NE(links, nullptr);
  // A folder's entry in its parent and its own dot entry make 2; the symbolic link adds nothing.
  // Where the file system counts otherwise the test stops here, its premise gone.
  ASSERT_EQ(fs::hard_link_count(dir_.path() / "liens"), 2u) << "the case the link count would hide";
  // The placeholder is a child whose presence gives the node its expand button. Once expanded, the
  // link must have taken its place, under its own name and not its target's.
  ASSERT_EQ(ChildTexts(links), QStringList{mvkRepertoire::kPlaceholderText}) << "an expand button";
  links->setExpanded(true);
  EXPECT_EQ(ChildTexts(links), QStringList{"vers-cible"});
}

}  // namespace
}  // namespace zelvane
