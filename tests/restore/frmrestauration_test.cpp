/*
 * Drives the restore window as a user would, over real ZIP archives written to a temporary folder,
 * and checks both what it shows and what lands on disk. WriteZip makes the archives, the fixture
 * opens the window and waits for its reading to end, Select picks rows by name, and RestoreInto
 * fills in the folder, clicks and waits for RestoreEnded. Questions and summaries go to scripted
 * dialogs, whose answers have to be queued before the click that needs them. Reading, searching
 * and sorting finish after the call that starts them, so the tests wait for Busy to fall before
 * they look at the tree. Archive times are fixed, because the order of the list and the texts of
 * the questions depend on them.
 */
#include "restore/frmrestauration.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <set>

#include "controls/filenames.h"
#include "controls/mvkbrowser.h"
#include "core/restore/archives.h"
#include "core/setfile.h"
#include "platform/shellexec.h"
#include "restore/contenttree.h"
#include "restore/elidedlabel.h"
#include "support/gui_checks.h"
#include "support/on_modal.h"
#include "support/rclone_servers.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"

// GoogleTest shows QStrings as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace zelvane {
namespace {
namespace fs = std::filesystem;

// One entry to write into a test archive. The last character of the name decides between folder
// and file, so the name must not be empty.
struct Entry {
  std::string name;  // a folder ends with "/"
  std::string content;
};

// A ZIP as the engine lays it out (absolute paths without their "/"),
// encrypted with AES-256 when `password` is not empty, stored uncompressed
// when `store`; each entry modified at `when` plus its rank in seconds.
void WriteZip(const std::string& path, const std::vector<Entry>& entries, std::time_t when,
              const std::string& password = {}, bool store = false) {
  // The format has to be chosen before its options, and options and passphrase before the file is
  // opened.
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Stored data appears as is in the file, which lets a test find an entry's bytes and alter one;
  // it also spares the time of compressing thousands of entries.
  if (store) archive_write_set_options(a, "zip:compression=store");
  if (!password.empty()) {
    ASSERT_EQ(archive_write_set_options(a, "zip:encryption=aes256"), ARCHIVE_OK) << archive_error_string(a);
    archive_write_set_passphrase(a, password.c_str());
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  std::time_t rank = 0;
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // Each entry gets its own date, which later checks rely on: in Daily02.zip the folder "anne"
    // has 1800000000, the letter 1800000001 and the photo 1800000002.
    archive_entry_set_mtime(entry, when + rank++, 0);
    const bool folder = e.name.back() == '/';
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : 0640);
    // The size goes into the header, which is written ahead of the data, so it has to be known
    // here.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // The file's own date is set after the archive is closed, since any later write would replace it
  // with the present time.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Finds a control by its object name at any depth. It returns a value, so it can only use EXPECT:
// a missing control is reported by name, and the caller then holds a null pointer.
template <typename T>
T* Child(QWidget* window, const char* name) {
  T* child = window->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Reads one column of the top-level rows in the order shown, so that comparing it checks the order
// and the texts together.
QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

// Every name the tree view shows, depth first, indented by level.
QStringList Shown(const QAbstractItemModel* model, const QModelIndex& parent = {}, int depth = 0) {
  // Reads the model, not the view, so folded rows are listed too. A row at depth 3, such as the
  // photo under home, anne and Été, gets six spaces, which makes the nesting part of the
  // comparison.
  QStringList names;
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    names << QString(depth * 2, ' ') + index.data().toString();
    names << Shown(model, index, depth + 1);
  }
  return names;
}

// The names shown of the rows the view has open, depth first.
QStringList Unfolded(const QTreeView* view, const QModelIndex& parent = {}) {
  QStringList names;
  for (int row = 0; row < view->model()->rowCount(parent); ++row) {
    const QModelIndex index = view->model()->index(row, 0, parent);
    // A folded row ends the walk down its branch: a folder still marked as open below a folded one
    // is not listed, as the user does not see it.
    if (view->isExpanded(index)) names << index.data().toString() << Unfolded(view, index);
  }
  return names;
}

// A label's text as it reads: "&&" is "&", the "&" of an access key is not shown.
QString Displayed(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skips one "&" and takes the character after it as it is: "&Oui" gives "Oui" and
    // "Photos&&Vidéos" gives "Photos&Vidéos". A lone "&" at the very end is kept.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// The files the tree view shows, at every depth.
std::size_t ShownFiles(const QAbstractItemModel* model, const QModelIndex& parent = {}) {
  std::size_t files = 0;
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    // A folder counts for the files below it and not for itself, so an empty one adds nothing.
    files += index.data(kFolderRole).toBool() ? ShownFiles(model, index) : 1;
  }
  return files;
}

// Returns the first row of that name, a parent before its children, or an invalid index. Names
// that appear twice in a tree would need another way to tell them apart.
QModelIndex Find(const QAbstractItemModel* model, const QString& name, const QModelIndex& parent = {}) {
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    if (index.data().toString() == name) return index;
    if (const QModelIndex below = Find(model, name, index); below.isValid()) return below;
  }
  return {};
}

// Base of most tests here: a destination with two archives of the set "Daily", the newer one
// holding a folder with a photo and an empty folder, and an empty folder to restore into. Tests
// may change `dest` and `target`, which the helpers read at each call.
class RestoreWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    // The letter has other words in this archive, so a test can tell from the restored bytes which
    // archive they came from.
    WriteZip(dest + "/Daily01.zip", {{"home/anne/lettre.txt", "ancienne"}}, 1700000000);
    WriteZip(dest + "/Daily02.zip",
             {{"home/anne/", ""},
              {"home/anne/lettre.txt", "Chère Anne,"},
              {"home/anne/Été/plage.jpg", "jpeg"},
              {"home/anne/Été/vide/", ""}},
             1800000000);
    // Plain text under an archive's name: it must stay out of the list of "Daily", and reads as
    // "illisible" when the folder is opened without a set.
    dir.Write("Sauvegardes/Autre01.zip", "another set's");
    target = dir.str() + "/Restauré";
    fs::create_directories(target);
  }

  // Shows the window and waits until its archives are read, so a caller can look at the tree at
  // once. The scripted dialogs should be in place before the call in tests that use them.
  std::unique_ptr<frmRestauration> Open(const QString& password = {}, const QString& set = QStringLiteral("Daily")) {
    auto window = std::make_unique<frmRestauration>(QString::fromStdString(dest), set, password);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }));
    return window;
  }

  // Selects the rows named `names` (and nothing else).
  static void Select(frmRestauration& window, const QStringList& names) {
    // Adds each row to a selection emptied first. A row must be in the model at that moment: one
    // that a search filters out is not found and fails here.
    auto* tree = Child<QTreeView>(&window, "tvwContenu");
    tree->clearSelection();
    for (const QString& name : names) {
      const QModelIndex index = Find(tree->model(), name);
      ASSERT_TRUE(index.isValid()) << name.toStdString();
      tree->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  // Restores into `target` and waits for the summary.
  void RestoreInto(frmRestauration& window, bool fullPath = false) {
    // The spy is made before the click, so an end that comes very quickly is still counted.
    QSignalSpy ended(&window, &frmRestauration::RestoreEnded);
    RestoreIntoWithoutEnd(window, fullPath);
    ZTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
  }
  // Sets the controls afresh and clicks, without waiting. Tests call it directly when a refusal
  // should be settled by the time the click returns, or when they look at the window between the
  // start and the end.
  void RestoreIntoWithoutEnd(frmRestauration& window, bool fullPath = false) {
    Child<QRadioButton>(&window, "optDossier")->click();
    Child<mvkBrowser>(&window, "mvkDossier")->SetText(QString::fromStdString(target));
    Child<QCheckBox>(&window, "chkCheminComplet")->setChecked(fullPath);
    Child<QPushButton>(&window, "cmdRestaurer")->click();
  }

  test::TempDir dir;
  std::string dest, target;
};

TEST_F(RestoreWindowTest, ListsTheSetsArchivesNewestFirstAndSearchesTheContent) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  auto* archives = Child<QTreeWidget>(window.get(), "lstArchives");
  EXPECT_EQ(Column(archives, 0), (QStringList{"Daily02.zip", "Daily01.zip"}));
  // Only files are counted: Daily02.zip has four entries, two of which are folders.
  EXPECT_EQ(Column(archives, 3), (QStringList{"2 fichiers", "1 fichier"}));
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  EXPECT_EQ(Unfolded(tree), (QStringList{"home", "anne"}));  // down to where it branches
  test::SaveScreenshot(window.get(), "restore-archives.png");
  tree->expandAll();
  // Folders come before files, hence "Été" ahead of "lettre.txt", and the empty folder "vide" is
  // shown like any other.
  EXPECT_EQ(Shown(tree->model()),
            (QStringList{"home", "  anne", "    Été", "      vide", "      plage.jpg", "    lettre.txt"}));
  test::ExpectTextsFit(window.get());
  // The name column is left out of this check; the two others must be at least as wide as the text
  // measured in the view's own font.
  for (const int column : {1, 2}) {  // sizes and dates are not cut
    const QModelIndex date = Find(tree->model(), "lettre.txt").siblingAtColumn(column);
    EXPECT_GE(tree->columnWidth(column), tree->fontMetrics().horizontalAdvance(date.data().toString())) << column;
  }
  EXPECT_FALSE(Find(tree->model(), "Été").data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(Find(tree->model(), "plage.jpg").data(Qt::DecorationRole).value<QIcon>().isNull());

  // Neither case nor accents count.
  auto* search = Child<QLineEdit>(window.get(), "txtRecherche");
  // "ete" finds the folder by its name but nothing in it, so the photo is absent from that result.
  // "LÉTTRE" has an accent the file name lacks: accents are ignored on both sides.
  const struct {
    const char* typed;
    QStringList shown;
  } searches[] = {
      {"PLAGE", {"home", "  anne", "    Été", "      plage.jpg"}},
      {"ete", {"home", "  anne", "    Été"}},
      {"LÉTTRE", {"home", "  anne", "    lettre.txt"}},
  };
  for (const auto& s : searches) {
    SCOPED_TRACE(s.typed);
    search->setText(QString::fromUtf8(s.typed));
    // The result arrives after setText returns, hence the retry. Each expected list differs from
    // the one before, so a leftover result cannot pass.
    ZTRY_COMPARE(Shown(tree->model()), s.shown);
  }
  search->setText(QStringLiteral("plage"));
  ZTRY_VERIFY(!window->Busy());
  test::SaveScreenshot(window.get(), "restore-search.png");

  // The photo is not in the older archive, so the search that was left in place must give an empty
  // tree there.
  archives->setCurrentItem(archives->topLevelItem(1));  // the older archive, the search still applied
  ZTRY_VERIFY(!window->Busy());
  EXPECT_TRUE(Shown(tree->model()).isEmpty());
  search->clear();
  ZTRY_VERIFY(!window->Busy());
  // The tree was filled again for this archive, so it is unfolded again before the comparison.
  tree->expandAll();
  EXPECT_EQ(Shown(tree->model()), (QStringList{"home", "  anne", "    lettre.txt"}));
}

// The window shows its archives at once, their counts and the content of
// the newest filled in as they are read, the tree busy meanwhile.
TEST_F(RestoreWindowTest, ArchivesAreListedAtOnceAndFilledInAsTheyAreRead) {
  // The window is built by hand and not through Open, which would wait until everything is read
  // and miss the state this test is about.
  test::ScriptedDialogs dialogs;
  frmRestauration window(QString::fromStdString(dest), QStringLiteral("Daily"), QString());
  auto* archives = Child<QTreeWidget>(&window, "lstArchives");
  auto* tree = Child<QTreeView>(&window, "tvwContenu");
  EXPECT_EQ(Column(archives, 0), (QStringList{"Daily02.zip", "Daily01.zip"}));
  // No event loop has run since the constructor, so the counts still stand at their placeholders;
  // they are compared again after the wait below.
  EXPECT_EQ(Column(archives, 3), (QStringList{"…", "…"}));
  EXPECT_TRUE(window.Busy());
  EXPECT_EQ(tree->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(Child<ElidedLabel>(&window, "lblEtat")->FullText(), "Lecture de l'archive…");
  EXPECT_FALSE(Child<QPushButton>(&window, "cmdRestaurer")->isEnabled());
  ZTRY_VERIFY(!window.Busy());
  EXPECT_EQ(Column(archives, 3), (QStringList{"2 fichiers", "1 fichier"}));
  EXPECT_EQ(tree->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(Find(tree->model(), "lettre.txt").isValid());
  EXPECT_TRUE(Child<QPushButton>(&window, "cmdRestaurer")->isEnabled());
}

// The tree opens on the first folder that holds more than one item, and
// sorts by name (folders first), size or date.
TEST(RestoreWindowTree, OpensWhereItBranchesAndSortsByEachColumn) {
  // Each case opens one archive and compares the folders the view has open, not those the model
  // holds.
  test::ScriptedDialogs dialogs;
  test::TempDir dir;
  const struct {
    const char* what;
    std::vector<Entry> entries;
    QStringList open;
  } cases[] = {
      {"a single chain", {{"home/anne/Documents/a.txt", "a"}, {"home/anne/Documents/b/c.txt", "c"}},
       {"home", "anne", "Documents"}},
      {"two at the top", {{"home/anne/a.txt", "a"}, {"srv/b.txt", "b"}}, {}},
      {"a single file", {{"home/anne/seul.txt", "a"}}, {"home", "anne"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The destination is emptied for each case, so the archive just written is the only one the
    // window can show.
    fs::remove_all(dir.path() / "dest");
    fs::create_directories(dir.path() / "dest");
    WriteZip(dir.str() + "/dest/Set01.zip", c.entries, 1800000000);
    frmRestauration window(QString::fromStdString(dir.str() + "/dest"), QStringLiteral("Set"), QString());
    window.show();
    ZTRY_VERIFY(!window.Busy());
    EXPECT_EQ(Unfolded(Child<QTreeView>(&window, "tvwContenu")), c.open);
  }

  // The order of writing sets the dates: "moyen.txt" is the oldest, then Zèbre, "ancien.txt",
  // "petit.txt" and Abri. The sizes are 200, 900 and 1 bytes, so name, size and date each give the
  // files a different order.
  WriteZip(dir.str() + "/dest/Set01.zip",
           {{"d/moyen.txt", std::string(200, 'm')}, {"d/Zèbre/", ""}, {"d/ancien.txt", std::string(900, 'a')},
            {"d/petit.txt", "p"}, {"d/Abri/", ""}},
           1800000000);
  frmRestauration window(QString::fromStdString(dir.str() + "/dest"), QStringLiteral("Set"), QString());
  window.show();
  ZTRY_VERIFY(!window.Busy());
  auto* tree = Child<QTreeView>(&window, "tvwContenu");
  // Descending names turn both groups round, but the folders stay above the files. By size the
  // files run 1, 200, 900 bytes; by latest date they run "petit.txt", "ancien.txt", "moyen.txt".
  const struct {
    int column;
    Qt::SortOrder order;
    QStringList names;
  } sorts[] = {
      {0, Qt::AscendingOrder, {"Abri", "Zèbre", "ancien.txt", "moyen.txt", "petit.txt"}},
      {0, Qt::DescendingOrder, {"Zèbre", "Abri", "petit.txt", "moyen.txt", "ancien.txt"}},
      {1, Qt::AscendingOrder, {"Abri", "Zèbre", "petit.txt", "moyen.txt", "ancien.txt"}},
      {2, Qt::DescendingOrder, {"Abri", "Zèbre", "petit.txt", "ancien.txt", "moyen.txt"}},
  };
  for (const auto& s : sorts) {
    // Gives each case its own number in a failure: column 2 in descending order, for example, is
    // 5.
    SCOPED_TRACE(s.column * 2 + s.order);
    tree->header()->setSortIndicator(s.column, s.order);
    ZTRY_VERIFY(!window.Busy());
    // Looked up again for each case, because an index taken before a sort may no longer be valid
    // after it.
    const QModelIndex d = Find(tree->model(), "d");
    QStringList names;
    for (int row = 0; row < tree->model()->rowCount(d); ++row) names << tree->model()->index(row, 0, d).data().toString();
    EXPECT_EQ(names, s.names);
  }
}

TEST_F(RestoreWindowTest, RestoresTheSelectionUnderItsOwnNamesOrItsWholePath) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  // The photo is selected twice over, by itself and through its folder. It must be written under
  // "Été" and not a second time beside it, which the last check of this part looks for.
  Select(*window, {"Été", "lettre.txt", "plage.jpg"});  // the file within Été counts once
  RestoreInto(*window);
  EXPECT_EQ(test::ReadFile(target + "/lettre.txt"), "Chère Anne,");
  EXPECT_EQ(test::ReadFile(target + "/Été/plage.jpg"), "jpeg");
  EXPECT_TRUE(fs::is_directory(target + "/Été/vide"));
  EXPECT_FALSE(fs::exists(target + "/home"));
  EXPECT_FALSE(fs::exists(target + "/plage.jpg"));

  // The folder is emptied between the two restores so that no file exists already and no question
  // is asked.
  for (const auto& entry : fs::directory_iterator(target)) fs::remove_all(entry.path());
  Select(*window, {"plage.jpg"});
  // With the whole path, the folders above the photo are made again under the target, but their
  // other files are not.
  RestoreInto(*window, true);
  EXPECT_EQ(test::ReadFile(target + "/home/anne/Été/plage.jpg"), "jpeg");
  EXPECT_FALSE(fs::exists(target + "/home/anne/lettre.txt"));
  EXPECT_TRUE(dialogs.chosen.empty());
  ASSERT_EQ(dialogs.reports.size(), 2u);
  // One file restored although four folder levels may lie above it: the summary counts files only.
  EXPECT_EQ(dialogs.reports[1].text, "Restauration terminée : 1 fichier restauré, 0 laissé tel quel, 0 non restauré.");
  EXPECT_EQ(dialogs.reports[1].Lines("Restaurés dans :"), QStringList{QString::fromStdString(target)});
}

// Nothing selected that can be seen, nothing restored unless the user says
// so; "Non" is the answer Enter gives. Enter in the search only filters.
TEST_F(RestoreWindowTest, NothingSelectedAsksBeforeRestoringTheWholeArchive) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  auto* search = Child<QLineEdit>(window.get(), "txtRecherche");
  // A row is selected first and then hidden by the search typed below, which sets up the question
  // asked later in this test.
  Select(*window, {"lettre.txt"});
  search->setFocus();
  QTest::keyClicks(search, QStringLiteral("plage"));
  // Return and Enter are two keys in Qt, the main one and the keypad's, and a dialog may take
  // either as a click on its default button.
  QTest::keyClick(search, Qt::Key_Return);
  QTest::keyClick(search, Qt::Key_Enter);
  EXPECT_FALSE(window->Running());
  EXPECT_TRUE(dialogs.chosen.empty() && dialogs.shown.empty() && dialogs.reports.empty());
  ZTRY_COMPARE(Shown(Child<QTreeView>(window.get(), "tvwContenu")->model()),
               (QStringList{"home", "  anne", "    Été", "      plage.jpg"}));

  // The selected row is hidden by the search: nothing is selected.
  dialogs.AnswerChoice(QStringLiteral("&Non"));
  RestoreIntoWithoutEnd(*window);
  ASSERT_EQ(dialogs.chosen.size(), 1u);
  // Both files of the archive would be restored, while the search "plage" hides the letter: that
  // is the one hidden file in the text.
  EXPECT_EQ(dialogs.chosen[0].text,
            "Rien n'est sélectionné dans le contenu de l'archive.\n\n"
            "Restaurer 2 fichiers, dont 1 masqué par la recherche ?");
  EXPECT_EQ(dialogs.chosen[0].buttons, (QStringList{"&Oui", "&Non"}));
  // Buttons are numbered from 0, so 1 is "&Non".
  EXPECT_EQ(dialogs.chosen[0].defaultButton, 1);
  EXPECT_FALSE(window->Running());
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(dialogs.reports.empty());

  dialogs.AnswerChoice(QStringLiteral("&Oui"));
  // The whole archive keeps its paths: the files land under "home/anne" although the box for the
  // whole path was left unticked.
  RestoreInto(*window);
  EXPECT_EQ(test::ReadFile(target + "/home/anne/lettre.txt"), "Chère Anne,");
  EXPECT_EQ(test::ReadFile(target + "/home/anne/Été/plage.jpg"), "jpeg");
}

// What a search shows is what comes back: a folder shown for what it holds
// that the search finds stands for that alone, Ctrl+A takes the rows shown.
// A folder whose own name is found stands for all it holds, after a question
// that says how much the search hides ("Non" restores nothing).
class SearchedRestoreTest : public RestoreWindowTest {
 protected:
  // Adds a third, newest archive with 2442 files and one empty folder. The base SetUp must run
  // first, since it makes the destination this one writes to.
  void SetUp() override {
    RestoreWindowTest::SetUp();
    std::vector<Entry> entries;
    // The remainder turns 10 into 0, so the numbers are 000 to 009. The "-anne" in these names
    // lets a search for "anne" find them as well as the folder.
    for (int i = 1; i <= 10; ++i) entries.push_back({"home/anne/Documents/facture-00" + std::to_string(i % 10) + "-anne.pdf", "f"});
    // "facture-100" does not contain "facture-00", so these thirty files lie in the same folder as
    // the ten but stay hidden by that search.
    for (int i = 100; i < 130; ++i) entries.push_back({"home/anne/Documents/facture-" + std::to_string(i) + ".pdf", "g"});
    entries.push_back({"home/anne/.ssh/id_ed25519", "clé"});
    entries.push_back({"home/anne/.ssh/known_hosts", "hôtes"});
    entries.push_back({"home/anne/.thunderbird/profil/Inbox", "courrier"});
    entries.push_back({"home/anne/vide/", ""});
    // Fills up to 2443 entries: 43 files and one folder are there already, so 2399 photos follow,
    // for 2442 files in all.
    for (int i = 0; static_cast<int>(entries.size()) < 2442 + 1; ++i)
      entries.push_back({"home/anne/Photos/img-" + std::to_string(i) + ".jpg", "p"});
    // Dated after the two others, so it comes first in the list and is the archive shown when the
    // window opens.
    WriteZip(dest + "/Daily03.zip", entries, 1900000000, {}, true);
  }

  // Counts regular files at all depths; folders made along the way do not count.
  std::size_t FilesIn(const std::string& folder) const {
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
    return files;
  }

  void SelectAllShown(frmRestauration& window, const char* search) {
    Child<QLineEdit>(&window, "txtRecherche")->setText(QString::fromUtf8(search));
    // The filter has to be in before the keys are sent, otherwise Ctrl+A would take rows of the
    // unfiltered tree.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Busy(); }));
    auto* tree = Child<QTreeView>(&window, "tvwContenu");
    // Ctrl+A goes to the tree itself; the search field has a meaning of its own for the same keys.
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_A, Qt::ControlModifier);
  }

  // Empties the target between two restores, so that FilesIn counts one restore alone and no
  // existing file raises a question.
  void Clear() {
    for (const auto& entry : fs::directory_iterator(target)) fs::remove_all(entry.path());
  }
};

TEST_F(SearchedRestoreTest, CtrlAThenRestaurerBringsBackTheFilesShownOnly) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  // Typed in capitals although the names are in small letters. Ctrl+A also takes the rows "home",
  // "anne" and "Documents", which are shown for the files below them and must not bring back the
  // rest of what they hold.
  SelectAllShown(*window, "FACTURE-00");
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  EXPECT_EQ(ShownFiles(tree->model()), 10u);
  RestoreInto(*window, true);
  EXPECT_TRUE(dialogs.chosen.empty());
  EXPECT_EQ(FilesIn(target), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(test::ReadFile(target + "/home/anne/Documents/facture-00" + std::to_string(i) + "-anne.pdf"), "f") << i;
  EXPECT_FALSE(fs::exists(target + "/home/anne/.ssh"));
  // The empty folder was not found by the search, so it must not be made either.
  EXPECT_FALSE(fs::exists(target + "/home/anne/vide"));
  ASSERT_EQ(dialogs.reports.size(), 1u);
  EXPECT_EQ(dialogs.reports[0].text, "Restauration terminée : 10 fichiers restaurés, 0 laissé tel quel, 0 non restauré.");

  // A folder shown for what it holds that is found, under its own name.
  Clear();
  // The search is still on, so this folder stands for its ten visible files and not for the forty
  // it holds. Without the whole path it is restored under its own name.
  Select(*window, {"Documents"});
  RestoreInto(*window);
  EXPECT_TRUE(dialogs.chosen.empty());
  EXPECT_EQ(FilesIn(target), 10u);
  EXPECT_EQ(test::ReadFile(target + "/Documents/facture-003-anne.pdf"), "f");
}

TEST_F(SearchedRestoreTest, AFolderFoundByItsNameAsksBeforeBringingBackWhatTheSearchHides) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  SelectAllShown(*window, "anne");  // the folder "anne" and the ten files named so
  EXPECT_EQ(ShownFiles(Child<QTreeView>(window.get(), "tvwContenu")->model()), 10u);
  // The thousands separator is taken from the same locale instead of being typed here, as it is
  // not an ordinary space.
  const QLocale french(QLocale::French);
  // The folder "anne" holds all 2442 files; the ten the search shows are taken off, which leaves
  // 2432 hidden.
  const QString question = QStringLiteral("Restaurer %1 fichiers, dont %2 masqués par la recherche ?")
                               .arg(french.toString(2442), french.toString(2432));
  dialogs.AnswerChoice(QStringLiteral("&Non"));
  // Called without the wait: after "&Non" the test expects nothing to be running once the click
  // has returned.
  RestoreIntoWithoutEnd(*window, true);
  ASSERT_EQ(dialogs.chosen.size(), 1u);
  EXPECT_EQ(dialogs.chosen[0].text, question);
  EXPECT_EQ(dialogs.chosen[0].buttons, (QStringList{"&Oui", "&Non"}));
  EXPECT_EQ(dialogs.chosen[0].defaultButton, 1);
  EXPECT_FALSE(window->Running());
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(dialogs.reports.empty());

  dialogs.AnswerChoice(QStringLiteral("&Oui"));
  RestoreInto(*window, true);
  ASSERT_EQ(dialogs.chosen.size(), 2u);
  EXPECT_EQ(dialogs.chosen[1].text, question);
  EXPECT_EQ(FilesIn(target), 2442u);
  EXPECT_EQ(test::ReadFile(target + "/home/anne/.ssh/id_ed25519"), "clé");
  // With "&Oui" the found folder brings back everything it holds, the empty folder included,
  // unlike the search on the file names above.
  EXPECT_TRUE(fs::is_directory(target + "/home/anne/vide"));

  // One file in a found folder, the search showing none of it.
  Clear();
  Child<QLineEdit>(window.get(), "txtRecherche")->setText(QStringLiteral(".ssh"));
  ZTRY_VERIFY(!window->Busy());
  Select(*window, {".ssh"});
  dialogs.AnswerChoice(QStringLiteral("&Non"));
  RestoreIntoWithoutEnd(*window);
  ASSERT_EQ(dialogs.chosen.size(), 3u);
  // Both files in ".ssh" have names without ".ssh" in them, so the search shows neither and the
  // two numbers are equal.
  EXPECT_EQ(dialogs.chosen[2].text, "Restaurer 2 fichiers, dont 2 masqués par la recherche ?");
  EXPECT_TRUE(fs::is_empty(target));
}

// Escape in the search clears it (the window stays open; a second Escape
// closes it); a search that finds nothing says so.
TEST_F(RestoreWindowTest, EscapeClearsTheSearchAndAnEmptyResultSaysSo) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  auto* search = Child<QLineEdit>(window.get(), "txtRecherche");
  auto* result = Child<QLabel>(window.get(), "lblResultat");
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  search->setFocus();
  // Typed key by key into the focused field, as the Escape keys further down also need the field
  // to have the focus.
  QTest::keyClicks(search, QStringLiteral("introuvable"));
  ZTRY_VERIFY(!window->Busy());
  EXPECT_TRUE(Shown(tree->model()).isEmpty());
  // With no match in any archive, the message says so for all of them; the next case has a match
  // elsewhere and names the archive.
  EXPECT_EQ(result->text(), "Aucun élément ne correspond à la recherche, dans aucune archive.");
  // An older archive without the photo: the newest holds it, and says so.
  auto* archives = Child<QTreeWidget>(window.get(), "lstArchives");
  archives->setCurrentItem(archives->topLevelItem(1));
  search->setText(QStringLiteral("PLAGE"));
  ZTRY_VERIFY(!window->Busy());
  EXPECT_EQ(result->text(), "Aucun élément ne correspond à la recherche dans cette archive ; une autre archive en "
                            "contient : Daily02.zip.");
  // The search "PLAGE" still applies when the newest archive comes back, where it finds the photo
  // again.
  archives->setCurrentItem(archives->topLevelItem(0));
  ZTRY_VERIFY(!window->Busy());
  search->setText(QStringLiteral("plage"));
  ZTRY_VERIFY(!window->Busy());
  EXPECT_EQ(ShownFiles(tree->model()), 1u);
  EXPECT_EQ(result->text(), "");

  // The first Escape has text to clear and must stop there; the second finds the field empty and
  // closes the window.
  QTest::keyClick(search, Qt::Key_Escape);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(search->text(), "");
  ZTRY_VERIFY(!window->Busy());
  // Two files are shown again, which means the cleared search was applied and not just wiped from
  // the field.
  EXPECT_EQ(ShownFiles(tree->model()), 2u);
  QTest::keyClick(search, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(RestoreWindowTest, AsksAboutAFileThatDiffersAndNotAboutOneThatIsTheSame) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  Select(*window, {"lettre.txt", "plage.jpg"});
  // A first restore puts both files in place; the test then changes the photo alone, so the second
  // restore meets one identical and one different file.
  RestoreInto(*window);
  const std::string lettre = target + "/lettre.txt";
  ASSERT_EQ(test::ReadFile(lettre), "Chère Anne,");
  { std::ofstream(target + "/plage.jpg", std::ios::trunc) << "modifiée"; }
  // A fixed date is needed because the question quotes it; the write just before has left the
  // present time on the file.
  const timespec times[2] = {{1750000000, 0}, {1750000000, 0}};
  ::utimensat(AT_FDCWD, (target + "/plage.jpg").c_str(), times, 0);

  // The letter is there, the same: neither asked nor written again.
  dialogs.AnswerChoice(QStringLiteral("&Garder les deux"), true);
  RestoreInto(*window);
  ASSERT_EQ(dialogs.chosen.size(), 1u);
  // "modifiée" is 9 bytes, its "é" taking two, against the 4 of "jpeg". The archive's date ends in
  // 2 because the photo is the third entry written.
  EXPECT_EQ(dialogs.chosen[0].text,
            QString::fromStdString("« " + target + "/plage.jpg » existe déjà.\n\n"
                                   "Sur le disque : 9 octets, modifié le " + restore::ShownDate(1750000000) + "\n"
                                   "Dans l'archive : 4 octets, modifié le " + restore::ShownDate(1800000002) + "\n\n"
                                   "Que faire du fichier restauré ?"));
  EXPECT_EQ(dialogs.chosen[0].buttons, (QStringList{"&Remplacer", "&Garder les deux", "&Ignorer"}));
  EXPECT_EQ(dialogs.chosen[0].defaultButton, 1);  // the user's file stays as it is
  EXPECT_EQ(dialogs.chosen[0].checkBox, "Faire de même pour &tous les fichiers qui existent déjà");
  ASSERT_EQ(dialogs.reports.size(), 2u);
  const auto& report = dialogs.reports[1];
  EXPECT_EQ(report.text, "Restauration terminée : 1 fichier restauré, 1 déjà présent (identique), "
                         "0 laissé tel quel, 0 non restauré.");
  // The new name goes before the extension, so the copy still opens with the same program.
  EXPECT_EQ(report.Lines("Gardés à côté d'un fichier existant, sous un autre nom :"),
            QStringList{QString::fromStdString(target + "/plage.jpg → plage (restauré).jpg")});
  EXPECT_EQ(report.icon, MsgIcon::Information);
  EXPECT_EQ(test::ReadFile(target + "/plage.jpg"), "modifiée");
  EXPECT_EQ(test::ReadFile(target + "/plage (restauré).jpg"), "jpeg");
  EXPECT_EQ(Child<ElidedLabel>(window.get(), "lblEtat")->FullText(), report.text);

  // The answer "for all" does not outlive its restore.
  dialogs.AnswerChoice(QStringLiteral("&Ignorer"));
  // The box for all files was ticked in the restore before. A second question here shows that the
  // answer was forgotten in between.
  RestoreInto(*window);
  EXPECT_EQ(dialogs.chosen.size(), 2u);
  EXPECT_EQ(dialogs.reports.back().text, "Restauration terminée : 0 fichier restauré, 1 déjà présent (identique), "
                                         "1 laissé tel quel, 0 non restauré.");
}

// A folder in the way is named as one and "Remplacer" is not offered; the
// same size and date with other bytes say the content differs.
TEST_F(RestoreWindowTest, AFolderInTheWayAndTheSameSizeAndDateWithOtherBytes) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  // A folder, not even empty, bears the name of the file to restore; it must still be there at the
  // end with what it holds.
  fs::create_directories(target + "/lettre.txt/dedans");
  // The date is set after the inner folder is made, as creating an entry in a folder changes that
  // folder's date.
  const timespec folderTime[2] = {{1750000000, 0}, {1750000000, 0}};
  ::utimensat(AT_FDCWD, (target + "/lettre.txt").c_str(), folderTime, 0);
  { std::ofstream(target + "/plage.jpg") << "JPEG"; }
  // "JPEG" and "jpeg" have the same length, and the date is the photo's own in the archive, so
  // size and date cannot tell them apart.
  const timespec archived[2] = {{1800000002, 0}, {1800000002, 0}};
  ::utimensat(AT_FDCWD, (target + "/plage.jpg").c_str(), archived, 0);
  // Answers are used in the order queued: the first goes to the letter, the second to the photo,
  // which follows it in the archive.
  dialogs.AnswerChoice(QStringLiteral("&Garder les deux"));
  dialogs.AnswerChoice(QStringLiteral("&Ignorer"));
  Select(*window, {"lettre.txt", "plage.jpg"});
  RestoreInto(*window);
  ASSERT_EQ(dialogs.chosen.size(), 2u);
  // The archive's letter is 12 bytes for 11 characters, its "è" taking two. For the folder no size
  // is given.
  EXPECT_EQ(dialogs.chosen[0].text,
            QString::fromStdString("« " + target + "/lettre.txt » existe déjà.\n\n"
                                   "Sur le disque : un dossier, modifié le " + restore::ShownDate(1750000000) + "\n"
                                   "Dans l'archive : 12 octets, modifié le " + restore::ShownDate(1800000001) + "\n\n"
                                   "Que faire du fichier restauré ?"));
  EXPECT_EQ(dialogs.chosen[0].buttons, (QStringList{"&Garder les deux", "&Ignorer"}));
  // Without "&Remplacer" in front, "&Garder les deux" moves to place 0 and is still the default.
  EXPECT_EQ(dialogs.chosen[0].defaultButton, 0);
  EXPECT_EQ(dialogs.chosen[1].text,
            QString::fromStdString("« " + target + "/plage.jpg » existe déjà.\n\n"
                                   "Sur le disque : 4 octets, modifié le " + restore::ShownDate(1800000002) + "\n"
                                   "Dans l'archive : 4 octets, modifié le " + restore::ShownDate(1800000002) + "\n"
                                   "Mêmes taille et date, mais contenu différent (CRC-32).\n\n"
                                   "Que faire du fichier restauré ?"));
  EXPECT_EQ(dialogs.chosen[1].buttons, (QStringList{"&Remplacer", "&Garder les deux", "&Ignorer"}));
  EXPECT_TRUE(fs::is_directory(target + "/lettre.txt/dedans"));
  EXPECT_EQ(test::ReadFile(target + "/lettre (restauré).txt"), "Chère Anne,");
  EXPECT_EQ(test::ReadFile(target + "/plage.jpg"), "JPEG");
}

// After a restore, "Ouvrir le dossier" opens where the files went; "Aperçu"
// opens a read-only copy of the one file selected from a private folder,
// removed with the next copy or when the window closes.
TEST_F(RestoreWindowTest, OuvrirLeDossierAndAPreviewThatLeavesNothingBehind) {
  test::ScriptedDialogs dialogs;
  std::vector<std::string> opened;
  // Stands in for the desktop's opener and notes the path instead. The opener is global and holds
  // a reference to `opened`, so it is put back at the end of the test, while the vector still
  // exists.
  SetShellOpener([&](const std::string& file, const std::string&) {
    opened.push_back(file);
    return kShellExecOk;
  });
  auto window = Open();
  auto* folder = Child<QPushButton>(window.get(), "cmdOuvrirDossier");
  // Nothing has been restored yet, so there is no folder to open and the button is hidden.
  EXPECT_FALSE(folder->isVisible());
  const struct {
    bool fullPath;
    // With the whole path the folder opened is the one that holds the file, several levels under
    // the target.
    std::string where;
  } cases[] = {{false, target}, {true, target + "/home/anne/Été"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fullPath);
    for (const auto& entry : fs::directory_iterator(target)) fs::remove_all(entry.path());
    Select(*window, {"plage.jpg"});
    RestoreInto(*window, c.fullPath);
    EXPECT_TRUE(folder->isVisible());
    opened.clear();
    QTest::mouseClick(folder, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{c.where});
  }

  for (const auto& entry : fs::directory_iterator(target)) fs::remove_all(entry.path());
  // The count is kept so that the previews below can be shown to add no summary.
  const std::size_t reports = dialogs.reports.size();
  auto* preview = Child<QPushButton>(window.get(), "cmdApercu");
  std::vector<std::string> copies;
  for (const char* name : {"plage.jpg", "lettre.txt"}) {
    Select(*window, {QString::fromUtf8(name)});
    ASSERT_TRUE(preview->isEnabled());
    // A preview ends with the same signal as a restore, so it can be waited for in the same way.
    QSignalSpy ended(window.get(), &frmRestauration::RestoreEnded);
    opened.clear();
    QTest::mouseClick(preview, Qt::LeftButton);
    ZTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    ASSERT_EQ(opened.size(), 1u);
    const fs::path copy = opened[0];
    EXPECT_EQ(copy.filename(), name);
    // The copy is mode 0400 and its folder 0700: only its user can reach it, and an editor cannot
    // save changes into a file that will be removed.
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read);
    EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // The folder holds the copy and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
    copies.push_back(copy.string());
  }
  EXPECT_EQ(test::ReadFile(copies[1]), "Chère Anne,");
  EXPECT_FALSE(fs::exists(fs::path(copies[0]).parent_path()));  // the copy before goes
  EXPECT_EQ(dialogs.reports.size(), reports);  // no summary for a preview
  EXPECT_TRUE(fs::is_empty(target));
  Select(*window, {"Été"});
  EXPECT_FALSE(preview->isEnabled());  // a file only
  // Destroying the window is the step under test here: the last preview's folder must go with it.
  window.reset();
  EXPECT_FALSE(fs::exists(fs::path(copies[1]).parent_path()));
  SetShellOpener({});
}

// Failures, the folder, and the names "Garder les deux" gave; the real
// summary fits the screen however many lines it has.
TEST_F(RestoreWindowTest, TheSummaryListsFailuresTheFolderAndNewNames) {
  // The 300 entries that lead out of the target by ".." cannot be restored, which gives the
  // summary a long list of failures.
  std::vector<Entry> entries{{"home/anne/lettre.txt", "Chère Anne,"}};
  for (int i = 0; i < 300; ++i) entries.push_back({"../dehors/fichier " + std::to_string(i) + ".txt", "x"});
  WriteZip(dest + "/Daily03.zip", entries, 1900000000);
  { std::ofstream(target + "/lettre.txt") << "modifiée"; }
  test::ScriptedDialogs scripted;
  auto window = Open();
  // ".." is shown as a folder at the top of the tree, so one selected row takes all 300 entries.
  Select(*window, {"lettre.txt", ".."});
  scripted.AnswerChoice(QStringLiteral("&Garder les deux"));
  RestoreInto(*window);
  ASSERT_EQ(scripted.reports.size(), 1u);
  const auto& report = scripted.reports[0];
  EXPECT_EQ(report.text, "Restauration terminée : 1 fichier restauré, 0 laissé tel quel, 300 non restaurés.");
  EXPECT_EQ(report.icon, MsgIcon::Warning);
  EXPECT_EQ(report.Lines("Restaurés dans :"), QStringList{QString::fromStdString(target)});
  EXPECT_EQ(report.Lines("Gardés à côté d'un fichier existant, sous un autre nom :"),
            QStringList{QString::fromStdString(target + "/lettre.txt → lettre (restauré).txt")});
  const QStringList failures = report.Lines("Non restaurés :");
  // Checked with ASSERT, as the next line reads the first element.
  ASSERT_EQ(failures.size(), 300);
  EXPECT_EQ(failures[0], "../dehors/fichier 0.txt (nom contenant « .. », qui pourrait mener hors du dossier de "
                         "restauration)");

  // With the copy gone, the second restore can give the same new name, and the expected texts stay
  // the same.
  fs::remove(target + "/lettre (restauré).txt");
  // The real question and summary, on this screen: Enter keeps both.
  SetDialogs(nullptr);
  QRect shown, screen;
  QStringList lines;
  // The handler must be set before the restore, because a modal box blocks until it is answered.
  // The second one is set from within the first, so it waits for the summary and does not take the
  // question for it.
  test::OnModal<QMessageBox>([&](QMessageBox* box) {
    test::SaveScreenshot(box, "restore-question.png");
    QTest::keyClick(box, Qt::Key_Return);
    test::OnModal<QDialog>([&](QDialog* report) {
      shown = report->frameGeometry();
      screen = report->screen()->availableGeometry();
      for (auto* list : report->findChildren<QListWidget*>())
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
      test::ExpectTextsFit(report);
      test::SaveScreenshot(report, "restore-summary.png");
      report->accept();
    });
  });
  RestoreInto(*window);
  // 300 failures, one folder and one new name, gathered from the lists of the dialog.
  EXPECT_EQ(lines.size(), 302);
  EXPECT_TRUE(lines.contains(QString::fromStdString(target)));
  EXPECT_TRUE(lines.contains(QString::fromStdString(target + "/lettre.txt → lettre (restauré).txt")));
  // The geometry includes the frame and is compared with the screen's available area: a dialog
  // growing by one line per failure would not fit.
  EXPECT_TRUE(screen.contains(shown)) << shown.width() << "x" << shown.height();
  EXPECT_EQ(test::ReadFile(target + "/lettre (restauré).txt"), "Chère Anne,");
  EXPECT_EQ(test::ReadFile(target + "/lettre.txt"), "modifiée");
}

// A file whose bytes do not match their CRC-32 is listed with the French
// reason; libarchive's own English words come under "Précisions".
TEST_F(RestoreWindowTest, TheSummaryGivesLibarchivesWordsUnderPrecisions) {
  const std::string zip = dest + "/Daily03.zip";
  // Stored without compression, so that the 32 letters can be found in the file as they are.
  WriteZip(zip, {{"home/anne/abîmé.txt", std::string(32, 'A')}}, 1900000000, {}, true);
  std::string bytes = test::ReadFile(zip);
  const std::size_t data = bytes.find(std::string(32, 'A'));
  ASSERT_NE(data, std::string::npos);
  // Changes one byte of the data and leaves sizes and headers alone, so the archive still lists
  // the file and only its checksum fails.
  bytes[data + 3] = 'B';
  { std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes; }
  // Writing the file again gave it the present time; the later date makes it the newest archive
  // once more, the one the window opens on.
  const timespec newest[2] = {{1900000000, 0}, {1900000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, zip.c_str(), newest, 0), 0);
  test::ScriptedDialogs scripted;
  auto window = Open();
  Select(*window, {"abîmé.txt"});
  RestoreInto(*window);
  ASSERT_EQ(scripted.reports.size(), 1u);
  const auto& report = scripted.reports[0];
  EXPECT_EQ(report.icon, MsgIcon::Warning);
  EXPECT_EQ(report.Lines("Non restaurés :"),
            QStringList{"home/anne/abîmé.txt (données endommagées dans l'archive : somme de contrôle fausse)"});
  const QStringList precisions = report.Lines("Précisions :");
  ASSERT_EQ(precisions.size(), 1);
  const QString prefix = QStringLiteral("home/anne/abîmé.txt : ");
  // Only the start is compared, and that something follows it: the rest is libarchive's own text.
  EXPECT_TRUE(precisions[0].startsWith(prefix) && precisions[0].size() > prefix.size())
      << precisions[0].toStdString();
  // The damage shows only once the data is read, yet no file with wrong bytes may be left under
  // the final name.
  EXPECT_FALSE(fs::exists(target + "/abîmé.txt"));
}

TEST_F(RestoreWindowTest, TheRealQuestionHasItsButtonsCheckBoxAndDefault) {
  { std::ofstream(target + "/lettre.txt") << "modifiée"; }
  // No scripted dialogs here: the program's own message box comes up and is worked by the handler
  // below.
  auto window = Open();
  Select(*window, {"lettre.txt"});
  QStringList captions;
  QString checkBox, defaultButton, text;
  // Texts are copied out and compared after the restore, since the box no longer exists by then.
  test::OnModal<QMessageBox>([&](QMessageBox* box) {
    for (auto* button : box->buttons()) captions << button->text();
    checkBox = box->checkBox() != nullptr ? box->checkBox()->text() : QString();
    defaultButton = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
    text = box->text();
    // Ticking the box and then replacing checks the answer as the window gets it from the real
    // controls.
    box->checkBox()->setChecked(true);
    for (auto* button : box->buttons())
      if (button->text() == "&Remplacer") button->click();
    // Set for the summary that follows the question; left open, it would keep the restore from
    // ending.
    test::OnModal<QDialog>([](QDialog* summary) { summary->accept(); });
  });
  RestoreInto(*window);
  EXPECT_EQ(captions, (QStringList{"&Remplacer", "&Garder les deux", "&Ignorer"}));
  EXPECT_EQ(checkBox, "Faire de même pour &tous les fichiers qui existent déjà");
  EXPECT_EQ(defaultButton, "&Garder les deux");
  EXPECT_TRUE(text.contains(QStringLiteral("Sur le disque : 9 octets"))) << text.toStdString();
  EXPECT_EQ(test::ReadFile(target + "/lettre.txt"), "Chère Anne,");
}

// A long path in the status line and in the label above the archives: both
// elided in their middle, the whole text their tool tip; the window stays
// within a 1024×768 screen.
TEST_F(RestoreWindowTest, LongPathsAreElidedAndTheWindowFitsTheScreen) {
  // Folders of 200 characters are added until the path passes 2000: each name stays under the 255
  // bytes a file system commonly allows, the whole under Linux's limit of 4096.
  std::string deep = dir.str();
  while (deep.size() < 2000) deep += "/" + std::string(200, 'd');
  fs::create_directories(deep);
  // Moves the fixture's archives into the deep folder; `dest` must follow, as Open reads it.
  fs::rename(dest, deep + "/Sauvegardes");
  dest = deep + "/Sauvegardes";
  // Write takes a path relative to the temporary folder, so that folder's own path and the "/"
  // after it are cut off.
  const std::string damaged = dir.Write(dest.substr(dir.str().size() + 1) + "/Daily03.zip", "endommagée");
  // Made the newest, so it is the archive opened first and its long error message goes to the
  // status line.
  const timespec newest[2] = {{1900000000, 0}, {1900000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, damaged.c_str(), newest, 0), 0);
  test::ScriptedDialogs dialogs;
  auto window = Open();
  window->setGeometry(QRect(QPoint(10, 10), QSize(1000, 740)));  // its frame fills a 1024×768 screen
  auto* status = Child<ElidedLabel>(window.get(), "lblEtat");
  const QString message =
      QString::fromStdString("L'archive « " + dest + "/Daily03.zip » ne peut pas être lue (archive ZIP endommagée ou "
                             "d'un autre format).");
  EXPECT_EQ(status->FullText(), message);
  ZTRY_COMPARE(status->toolTip(), message);
  // The ellipsis is present and the end of the message is still readable, so the cut lies before
  // the end.
  EXPECT_TRUE(status->text().contains(QChar(0x2026)));
  EXPECT_TRUE(status->text().endsWith(QStringLiteral("d'un autre format).")));
  auto* archives = Child<ElidedLabel>(window.get(), "lblArchives");
  EXPECT_EQ(archives->toolTip(), QString::fromStdString("Archives du set « Daily » dans " + dest + " :"));
  // Eliding works on the text that carries the access key, and the "&" must come through it.
  EXPECT_EQ(QKeySequence::mnemonic(archives->text()), QKeySequence(QStringLiteral("Alt+A")));
  // Lets pending layout work run first: a label that asked for its full width would make the
  // window grow here.
  QApplication::processEvents();
  EXPECT_EQ(window->size(), QSize(1000, 740));
  EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(window->frameGeometry()));
  EXPECT_LE(window->minimumSizeHint().width(), 1024);
  test::ExpectTextsFit(window.get());
  test::SaveScreenshot(window.get(), "restore-long-path.png");
}

// A password that the set's does not open is asked once; the folder to
// restore into is made only once the password is right.
TEST_F(RestoreWindowTest, AnEncryptedArchiveAsksItsPasswordOnceWhenTheSetsFails) {
  // The archive's password is neither the one the window is opened with nor the first one typed
  // below.
  WriteZip(dest + "/Daily03.zip", {{"home/anne/secret.txt", "caché"}}, 1900000000, "sésame");
  test::ScriptedDialogs dialogs;
  auto window = Open(QStringLiteral("autre"));
  EXPECT_EQ(Child<QTreeWidget>(window.get(), "lstArchives")->topLevelItem(0)->text(3), "1 fichier, chiffrée");
  const std::string parent = target;
  // The folder does not exist, so a question about making it comes before the one about the
  // password.
  target += "/nouveau";

  dialogs.Answer(MsgAnswer::Yes);  // make the folder
  dialogs.AnswerPassword(QStringLiteral("faux"));
  Select(*window, {"secret.txt"});
  RestoreIntoWithoutEnd(*window);
  // The first message is the question about the folder, the second the refusal of the password.
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].text, "Mot de passe incorrect : rien n'a été restauré.");
  // The user agreed to make the folder, but with a wrong password it must not have been made.
  EXPECT_TRUE(fs::is_empty(parent));

  // Written without a seal, as by earlier versions: restored once the user says so.
  const QString anyway = QStringLiteral("&Restaurer quand même");
  // The folder is still missing, so the question about it comes again and needs a second answer.
  dialogs.Answer(MsgAnswer::Yes);
  dialogs.AnswerPassword(QStringLiteral("sésame"));
  dialogs.AnswerChoice(anyway);
  RestoreInto(*window);
  EXPECT_EQ(test::ReadFile(target + "/secret.txt"), "caché");
  // The restored file is removed so that the next restore does not ask about an existing one.
  fs::remove(target + "/secret.txt");
  dialogs.AnswerChoice(anyway);
  RestoreInto(*window);  // the password that opened it is remembered
  // Two questions over three restores: the wrong password, the right one, then none. The warning
  // about the seal, by contrast, is answered each time.
  EXPECT_EQ(dialogs.passwordsAsked.size(), 2u);
  EXPECT_EQ(dialogs.passwordsAsked[0],
            "L'archive « Daily03.zip » est chiffrée avec un autre mot de passe que celui du set.\n"
            "Mot de passe de l'archive :");
  EXPECT_EQ(test::ReadFile(target + "/secret.txt"), "caché");
}

// An encrypted archive without a seal (of an earlier version, or with its
// seal taken out): a warning, "Annuler" by default, and nothing written
// unless the user goes on.
TEST_F(RestoreWindowTest, AnEncryptedArchiveWithoutASealIsRestoredOnlyWhenTheUserSaysSo) {
  WriteZip(dest + "/Daily03.zip", {{"home/anne/secret.txt", "caché"}}, 1900000000, "sésame");
  test::ScriptedDialogs dialogs;
  // The set's password opens this archive, so no password is asked and the missing seal is the
  // only question.
  auto window = Open(QStringLiteral("sésame"));
  Select(*window, {"secret.txt"});
  dialogs.AnswerChoice(QStringLiteral("&Annuler"));
  // Declining at the warning still ends with RestoreEnded, so the usual wait applies.
  RestoreInto(*window);
  ASSERT_EQ(dialogs.chosen.size(), 1u);
  EXPECT_EQ(dialogs.chosen[0].text,
            "Cette archive chiffrée n'a pas de sceau valide (archive d'une version antérieure, sceau retiré ou "
            "endommagé) : rien ne permet de vérifier que ses entrées n'ont pas été ajoutées ou modifiées sans le "
            "mot de passe.\n\nRestaurer quand même ?");
  EXPECT_EQ(dialogs.chosen[0].buttons, (QStringList{"&Restaurer quand même", "&Annuler"}));
  EXPECT_EQ(dialogs.chosen[0].defaultButton, 1);
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_TRUE(QString::fromStdString(dialogs.shown.back().text).endsWith(QStringLiteral(" Rien n'a été restauré.")));
  EXPECT_FALSE(fs::exists(target + "/secret.txt"));
}

// "&" in a set's or an archive's name reads "&"; a set without a password
// is not said to have one.
class RealPasswordPrompt : public test::ScriptedDialogs {
 public:
  // Calls the program's own password prompt instead of the scripted one, so that its label can be
  // read; the other questions are still answered from the script.
  bool AskPassword(const QString& text, QString& password) override { return Dialogs::AskPassword(text, password); }
};

TEST_F(RestoreWindowTest, AnAmpersandInANameIsShownAsOne) {
  WriteZip(dest + "/Photos&Vidéos01.zip", {{"home/anne/secret.txt", "caché"}}, 1900000000, "sésame");
  RealPasswordPrompt dialogs;
  auto window = Open(QString(), QStringLiteral("Photos&Vidéos"));
  // In a label Qt takes a single "&" for an access key, so the comparison is made on the text as
  // the user reads it.
  EXPECT_EQ(Displayed(Child<QLabel>(window.get(), "lblArchives")->text()),
            QString::fromStdString("Archives du set « Photos&Vidéos » dans " + dest + " :"));
  EXPECT_EQ(Column(Child<QTreeWidget>(window.get(), "lstArchives"), 0), QStringList{"Photos&Vidéos01.zip"});
  QString prompt;
  // Set before the restore, as the input dialog blocks until it is closed. The label is read
  // first, then the password is given.
  test::OnModal<QInputDialog>([&](QInputDialog* input) {
    for (auto* label : input->findChildren<QLabel*>())
      if (!label->text().isEmpty()) prompt = Displayed(label->text());
    input->setTextValue(QStringLiteral("sésame"));
    input->accept();
  });
  Select(*window, {"secret.txt"});
  dialogs.AnswerChoice(QStringLiteral("&Restaurer quand même"));  // no seal
  RestoreInto(*window);
  EXPECT_EQ(prompt, "L'archive « Photos&Vidéos01.zip » est chiffrée.\nMot de passe de l'archive :");
  EXPECT_EQ(test::ReadFile(target + "/secret.txt"), "caché");
}

// Cancelling while a question is up: the restore ends there, as cancelled.
class CancellingDialogs : public test::ScriptedDialogs {
 public:
  // Clicks the window's cancel button while the question is up, then gives the scripted answer, so
  // the cancel is already asked for when the answer arrives.
  int Choose(const QString& text, const QStringList& buttons, const QString& box, bool& checked,
             int defaultButton) override {
    if (window != nullptr) Child<QPushButton>(window, "cmdAnnuler")->click();
    return ScriptedDialogs::Choose(text, buttons, box, checked, defaultButton);
  }
  // Null until a test sets it; until then questions are answered without any cancel.
  QWidget* window = nullptr;
};

TEST_F(RestoreWindowTest, CancelEndsTheRestoreAndSaysSo) {
  { std::ofstream(target + "/lettre.txt") << "modifiée"; }
  CancellingDialogs dialogs;
  // Queued all the same: the question that was up still gets an answer, and the letter counts as
  // left alone.
  dialogs.AnswerChoice(QStringLiteral("&Ignorer"));
  auto window = Open();
  dialogs.window = window.get();
  Select(*window, {"lettre.txt", "Été"});
  RestoreInto(*window);
  ASSERT_EQ(dialogs.reports.size(), 1u);
  EXPECT_EQ(dialogs.reports[0].text, "Restauration annulée : 0 fichier restauré, 1 laissé tel quel, 0 non restauré.");
  // The photo comes after the letter in the archive, so the cancel must stop the restore before it
  // is written.
  EXPECT_FALSE(fs::exists(target + "/Été/plage.jpg"));
  EXPECT_FALSE(window->Running());
  EXPECT_TRUE(Child<QPushButton>(window.get(), "cmdFermer")->isEnabled());
}

// A folder that does not exist is made when the user says so; "~" is the
// home folder. The status line leaves the last summary as a restore starts.
TEST_F(RestoreWindowTest, AFolderThatDoesNotExistIsCreatedWhenTheUserSaysSo) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  // The folder that exists is remembered, to check that a refusal leaves it empty; the new target
  // lies two missing levels below it.
  const std::string asked = target;
  target += "/nouveau/dossier";
  Select(*window, {"lettre.txt"});
  dialogs.Answer(MsgAnswer::No);
  // Called without waiting: the refusal is expected to be complete when the click returns.
  RestoreIntoWithoutEnd(*window);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Le dossier « " + target + " » n'existe pas. Le créer ?");
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_TRUE(fs::is_empty(asked));
  dialogs.Answer(MsgAnswer::Yes);
  RestoreInto(*window);
  EXPECT_EQ(test::ReadFile(target + "/lettre.txt"), "Chère Anne,");

  target = "~/Restaurés";
  dialogs.Answer(MsgAnswer::Yes);
  // The spy is made here and not by RestoreInto, because the test looks at the window between the
  // start and the end.
  QSignalSpy ended(window.get(), &frmRestauration::RestoreEnded);
  RestoreIntoWithoutEnd(*window);
  // The summary of the restore before must already have given way to this text, with the bar back
  // at 0.
  EXPECT_EQ(Child<ElidedLabel>(window.get(), "lblEtat")->FullText(), "Restauration en cours…");
  EXPECT_EQ(Child<QProgressBar>(window.get(), "prgRestauration")->value(), 0);
  ZTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
  // The question shows the folder that "~" stands for, and the file is then looked for there.
  EXPECT_EQ(dialogs.shown.back().text, "Le dossier « " + HomeFolder() + "/Restaurés » n'existe pas. Le créer ?");
  EXPECT_EQ(test::ReadFile(HomeFolder() + "/Restaurés/lettre.txt"), "Chère Anne,");
}

// A run of the set renumbered the archives while the window showed them: the
// name now names another archive, which is not restored in its place.
TEST_F(RestoreWindowTest, ArchivesRenumberedSinceTheyWereShownRestoreNothing) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  Select(*window, {"lettre.txt"});
  // The newer archive moves first: the other way round, the second name would still be taken and
  // that archive overwritten. Afterwards "Daily02.zip" is the older archive, which also holds a
  // "lettre.txt", so a check by name alone would restore the wrong letter.
  fs::rename(dest + "/Daily02.zip", dest + "/Daily03.zip");
  fs::rename(dest + "/Daily01.zip", dest + "/Daily02.zip");
  RestoreInto(*window);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "« " + dest + "/Daily02.zip » n'est plus l'archive choisie : une sauvegarde du set "
                                   "a renuméroté ses archives entre-temps. Rien n'a été restauré.");
  EXPECT_TRUE(fs::is_empty(target));
  // The list was read again and now shows the new names.
  EXPECT_EQ(Column(Child<QTreeWidget>(window.get(), "lstArchives"), 0), (QStringList{"Daily03.zip", "Daily02.zip"}));
}

// While a run of the set is under way (it holds the set's lock), the archive
// it set aside and one between two names are listed by age with a note and
// restored from as they are. Once the run deletes the set-aside archive, a
// restore from it says so and the list shows what is left.
TEST_F(RestoreWindowTest, ArchivesARunSetAsideOrIsRenamingAreListedAndRestored) {
  // Takes the place a running backup gives an archive it may still put back: a hidden name with an
  // ending of its own.
  fs::rename(dest + "/Daily01.zip", dest + "/.Daily01.zip.zlv-aside");
  WriteZip(dest + "/Daily03.zi_", {{"home/anne/lettre.txt", "récente"}}, 1900000000);
  const int lock = ::open((dest + "/.Daily.zlvlock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  // A lock taken with flock belongs to the open file, so a second opening of it in the same
  // process finds it held. LOCK_NB makes a failure show at once instead of blocking the test.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // The names are noted once the lock file exists, to compare the whole folder after the restore.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dest)) names.insert(entry.path().filename().string());

  test::ScriptedDialogs dialogs;
  auto window = Open();
  auto* archives = Child<QTreeWidget>(window.get(), "lstArchives");
  // The order follows the dates 1900000000, 1800000000 and 1700000000; the hidden name does not
  // move the last archive.
  EXPECT_EQ(Column(archives, 0), (QStringList{"Daily03.zi_ (en cours de renommage)", "Daily02.zip",
                                              ".Daily01.zip.zlv-aside (mise de côté par la sauvegarde en cours)"}));
  EXPECT_EQ(Column(archives, 3), (QStringList{"1 fichier", "2 fichiers", "1 fichier"}));
  test::ExpectTextsFit(window.get());
  test::SaveScreenshot(window.get(), "restore-set-aside.png");
  archives->setCurrentItem(archives->topLevelItem(2));
  ZTRY_VERIFY(!window->Busy());
  Select(*window, {"lettre.txt"});
  RestoreInto(*window);
  EXPECT_EQ(dialogs.reports.back().text,
            "Restauration terminée : 1 fichier restauré, 0 laissé tel quel, 0 non restauré.");
  // These words are in the set-aside archive alone, so the restore did read that one.
  EXPECT_EQ(test::ReadFile(target + "/lettre.txt"), "ancienne");
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(dest)) after.insert(entry.path().filename().string());
  EXPECT_EQ(after, names);  // nothing renamed

  // The run keeps its new archive: the set-aside one goes, and the lock.
  fs::remove(dest + "/.Daily01.zip.zlv-aside");
  ::close(lock);
  // Removed so that the check below can tell that the refused restore wrote nothing.
  fs::remove(target + "/lettre.txt");
  RestoreInto(*window);
  EXPECT_EQ(dialogs.shown.back().text, "« " + dest + "/.Daily01.zip.zlv-aside » n'est plus l'archive choisie : une "
                                       "sauvegarde du set a renuméroté ses archives entre-temps. Rien n'a été restauré.");
  EXPECT_FALSE(fs::exists(target + "/lettre.txt"));
  // With the lock released no run is under way, so the same ".zi_" file is now noted as an
  // interrupted renaming.
  EXPECT_EQ(Column(archives, 0), (QStringList{"Daily03.zi_ (renommage interrompu)", "Daily02.zip"}));
}

// Without a set file: "Ouvrir une archive…" takes an archive of any set and
// lists every set's archives in its folder, set by set and newest first, then
// the other ZIP files; the archive chosen is shown and restored with the
// password it asks. A folder opens the same way.
TEST_F(RestoreWindowTest, WithoutItsSetAnyArchiveOrFolderOpensAndRestores) {
  // Encrypted and of a set of its own, while "photos.zip" below has no number and so belongs to no
  // set.
  WriteZip(dest + "/Maison03.zip", {{"home/paul/budget.ods", "chiffres"}}, 1750000000, "clé");
  WriteZip(dest + "/photos.zip", {{"vacances.jpg", "jpeg"}}, 1760000000);
  dir.Write("Sauvegardes/notes.txt", "pas une archive");
  test::ScriptedDialogs dialogs;
  // Three empty strings open the window without a set; the list then stays empty until an archive
  // or a folder is opened.
  frmRestauration window{QString(), QString(), QString()};
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(), "Restaurer");
  EXPECT_FALSE(Child<QPushButton>(&window, "cmdRestaurer")->isEnabled());
  auto* archives = Child<QTreeWidget>(&window, "lstArchives");
  EXPECT_EQ(archives->topLevelItemCount(), 0);

  // Queued before the click, since the file question is asked during it.
  dialogs.AnswerFile(QString::fromStdString(dest + "/Maison03.zip"));
  Child<QPushButton>(&window, "cmdOuvrir")->click();
  ZTRY_VERIFY(!window.Busy());
  ASSERT_EQ(dialogs.filesAsked.size(), 1u);
  EXPECT_EQ(dialogs.filesAsked[0].title, "Ouvrir une archive");
  EXPECT_EQ(dialogs.filesAsked[0].filter, "Archives ZIP (*.zip)|*.zip|Tous les fichiers (*.*)|*.*");
  // Sets come in the order of their names and "photos.zip", which has none, comes last although it
  // is newer than "Maison03.zip".
  EXPECT_EQ(Column(archives, 0),
            (QStringList{"Autre01.zip", "Daily02.zip", "Daily01.zip", "Maison03.zip", "photos.zip"}));
  EXPECT_EQ(Column(archives, 3),
            (QStringList{"illisible", "2 fichiers", "1 fichier", "1 fichier, chiffrée", "1 fichier"}));
  EXPECT_EQ(Column(archives, 4), (QStringList{"Autre", "Daily", "Daily", "Maison", "(aucun)"}));
  // The archive the user picked is made current, not the first of the list.
  EXPECT_EQ(archives->currentItem(), archives->topLevelItem(3));
  EXPECT_EQ(Displayed(Child<ElidedLabel>(&window, "lblArchives")->FullText()),
            QString::fromStdString("Archives dans " + dest + " :"));
  test::SaveScreenshot(&window, "restore-without-set.png");

  auto* tree = Child<QTreeView>(&window, "tvwContenu");
  tree->expandAll();
  // The names can be listed before any password is given: the encryption covers the files' data
  // and leaves the names readable.
  EXPECT_EQ(Shown(tree->model()), (QStringList{"home", "  paul", "    budget.ods"}));
  dialogs.AnswerPassword(QStringLiteral("clé"));
  // No row is selected, so the restore of the whole archive is confirmed first, then the missing
  // seal.
  dialogs.AnswerChoice(QStringLiteral("&Oui"));
  dialogs.AnswerChoice(QStringLiteral("&Restaurer quand même"));  // written by another program: no seal
  RestoreInto(window);
  ASSERT_EQ(dialogs.passwordsAsked.size(), 1u);
  EXPECT_EQ(test::ReadFile(target + "/home/paul/budget.ods"), "chiffres");
  ASSERT_EQ(dialogs.reports.size(), 1u);
  EXPECT_EQ(dialogs.reports[0].text, "Restauration terminée : 1 fichier restauré, 0 laissé tel quel, 0 non restauré.");

  // A folder, with the set file gone: its archives, the newest set's first row current.
  frmRestauration again{QString(), QString(), QString()};
  ASSERT_TRUE(again.OpenFolderOrAsk(QString::fromStdString(dest)));
  ZTRY_VERIFY(!again.Busy());
  // Still the one question from the window above: a folder is opened directly.
  EXPECT_EQ(dialogs.filesAsked.size(), 1u);  // no question for a folder
  auto* rows = Child<QTreeWidget>(&again, "lstArchives");
  EXPECT_EQ(Column(rows, 0), Column(archives, 0));
  EXPECT_EQ(rows->currentItem(), rows->topLevelItem(0));
  // Row 4 is "photos.zip": an archive without a set can be opened and restored too. The first row
  // would not do, as it is unreadable.
  rows->setCurrentItem(rows->topLevelItem(4));
  ZTRY_VERIFY(!again.Busy());
  EXPECT_TRUE(Child<QPushButton>(&again, "cmdRestaurer")->isEnabled());
  // Nothing open and nothing chosen.
  frmRestauration none{QString(), QString(), QString()};
  // An empty answer stands for a file question that was cancelled, and OpenFolderOrAsk then
  // reports that nothing was opened.
  dialogs.AnswerFile(QString());
  EXPECT_FALSE(none.OpenFolderOrAsk(QString()));
}

// One damaged local header: the archive shows what can be read, says it is
// damaged and what is lost, and restores the rest.
TEST_F(RestoreWindowTest, ADamagedArchiveShowsAndRestoresWhatCanBeRead) {
  const std::string zip = dest + "/Daily03.zip";
  WriteZip(zip, {{"home/anne/a.txt", "premier"}, {"home/anne/b.txt", "second"}, {"home/anne/c.txt", "troisième"}},
           1900000000);
  std::string bytes = test::ReadFile(zip);
  // A ZIP local header has 30 fixed bytes and then the name, so 30 before the name lies the "P" of
  // its signature, which becomes "Q". The search finds the local header first, as the central
  // directory, which repeats the name, comes at the end of the file.
  bytes[bytes.find("home/anne/b.txt") - 30] ^= 0x01;  // its local header's signature
  { std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes; }
  // The date is put back after the rewrite so that this archive is the newest and opens first.
  const timespec times[2] = {{1900000000, 0}, {1900000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, zip.c_str(), times, 0), 0);

  test::ScriptedDialogs dialogs;
  auto window = Open();
  EXPECT_EQ(Column(Child<QTreeWidget>(window.get(), "lstArchives"), 3),
            (QStringList{"endommagée, 2 fichiers lisibles", "2 fichiers", "1 fichier"}));
  auto* note = Child<QLabel>(window.get(), "lblEndommagee");
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), "Archive endommagée : 1 entrée illisible, les 2 autres peuvent être restaurées.\n"
                          "Illisibles : home/anne/b.txt (en-tête local endommagé)");
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  tree->expandAll();
  // "b.txt" is left out of the tree, as it cannot be restored, and is named in the note instead.
  EXPECT_EQ(Shown(tree->model()), (QStringList{"home", "  anne", "    a.txt", "    c.txt"}));
  EXPECT_TRUE(Child<QPushButton>(window.get(), "cmdRestaurer")->isEnabled());
  test::SaveScreenshot(window.get(), "restore-damaged.png");

  dialogs.AnswerChoice(QStringLiteral("&Oui"));  // the whole archive
  RestoreInto(*window);
  ASSERT_EQ(dialogs.reports.size(), 1u);
  // The unreadable entry counts as not restored even though it could not be selected, so the total
  // still matches the three files of the archive.
  EXPECT_EQ(dialogs.reports[0].text,
            "Restauration terminée : 2 fichiers restaurés, 0 laissé tel quel, 1 non restauré.\n"
            "Archive endommagée : 1 entrée illisible, les 2 autres peuvent être restaurées.");
  EXPECT_EQ(dialogs.reports[0].icon, MsgIcon::Warning);
  EXPECT_EQ(dialogs.reports[0].Lines("Non restaurés :"),
            QStringList{"home/anne/b.txt (illisible : en-tête local endommagé)"});
  EXPECT_EQ(test::ReadFile(target + "/home/anne/a.txt"), "premier");
  EXPECT_EQ(test::ReadFile(target + "/home/anne/c.txt"), "troisième");
  EXPECT_FALSE(fs::exists(target + "/home/anne/b.txt"));

  // Another archive, intact: no note.
  Child<QTreeWidget>(window.get(), "lstArchives")->setCurrentItem(
      Child<QTreeWidget>(window.get(), "lstArchives")->topLevelItem(1));
  // The note belongs to the archive shown, so it has to go once the intact one has been read.
  ZTRY_VERIFY(!window->Busy());
  EXPECT_FALSE(note->isVisible());
}

TEST_F(RestoreWindowTest, ADestinationWithoutArchivesSaysSo) {
  test::ScriptedDialogs dialogs;
  // The temporary folder itself is the destination: it holds the folder of archives but none
  // directly, and folders below are not searched.
  frmRestauration window(QString::fromStdString(dir.str()), QStringLiteral("Daily"), QString());
  EXPECT_EQ(Child<ElidedLabel>(&window, "lblEtat")->FullText(), "Aucune archive de ce set dans son répertoire destination.");
  EXPECT_FALSE(Child<QPushButton>(&window, "cmdRestaurer")->isEnabled());
}

// The set's name is taken as bytes: one that is not UTF-8 still finds its archives.
TEST_F(RestoreWindowTest, ASetWhoseNameIsNotUtf8ListsItsArchives) {
  test::ScriptedDialogs dialogs;
  // The literal is split because a hex escape takes all the hex digits that follow: in one piece,
  // "01" would be read as part of it.
  fs::copy_file(dest + "/Daily02.zip", dest + "/Caf\xe9" "01.zip");
  // FromFileName carries the byte E9 through a QString, which plain UTF-8 decoding would replace,
  // so the name can still be matched with the file's bytes.
  frmRestauration window(QString::fromStdString(dest), FromFileName("Caf\xe9"), QString());
  EXPECT_EQ(Child<QTreeWidget>(&window, "lstArchives")->topLevelItemCount(), 1);
  ZTRY_VERIFY(!window.Busy());
  EXPECT_TRUE(Child<QPushButton>(&window, "cmdRestaurer")->isEnabled());
}

// A million entries: typing in the search never holds the window more than
// 50 ms (the longest gap between the ticks of a 2 ms timer while keys are
// typed, searches run and their results come in), and what is found shows.
TEST(RestoreWindowLarge, TypingASearchOverAMillionEntriesNeverHoldsTheWindow) {
  test::ScriptedDialogs dialogs;
  test::TempDir dir;
  fs::create_directories(dir.path() / "dest");
  // The destination is empty; the entries are handed over in memory below, which avoids writing
  // and reading a ZIP of a million files.
  frmRestauration window(QString::fromStdString(dir.str() + "/dest"), QStringLiteral("Set"), QString());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  {
    restore::ArchiveContent content;
    content.ok = true;
    content.entries.reserve(1000000);
    // A thousand folders of a thousand files. The first file of folders 0 to 9 is named
    // "Facture-000.pdf" to "Facture-009.pdf": the ten files the search must find.
    for (int d = 0; d < 1000; ++d)
      for (int f = 0; f < 1000; ++f) {
        restore::ArchiveEntry e;
        e.name = "home/anne/dossier-" + std::to_string(d) + "/" +
                 (f == 0 && d < 10 ? "Facture-00" + std::to_string(d) + ".pdf" : "fichier-" + std::to_string(f) + ".txt");
        e.size = static_cast<std::uint64_t>(f);
        e.modified = 1800000000 + f;
        content.entries.push_back(std::move(e));
      }
    content.files = content.entries.size();
    window.ShowContent(std::move(content));
  }
  auto* tree = Child<QTreeView>(&window, "tvwContenu");
  auto* search = Child<QLineEdit>(&window, "txtRecherche");
  ZTRY_VERIFY(!window.Busy());
  // All the folders must be in the tree before the clock starts, so that loading them is not
  // measured.
  ASSERT_EQ(tree->model()->rowCount(Find(tree->model(), "anne")), 1000);

  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer probe;
  probe.setInterval(2);
  // The timer ticks on the window's thread, so whatever holds that thread delays the tick, and the
  // gap since the last one shows for how long.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  // Keys as a person types them, with pauses that let searches start
  // between them, then erased and typed again.
  const QString typed = QStringLiteral("faCTure-00");
  std::vector<std::pair<int, int>> keys;  // key index or -1 for a backspace, pause before it in ms
  // The pauses differ on purpose: 300 ms lets a search start and its result arrive, 60 ms has the
  // next key fall while one may be running.
  for (int i = 0; i < typed.size(); ++i) keys.push_back({i, i < 3 ? 300 : 60});
  // Four backspaces leave "faCTur", and the next loop types "e-00" again: 18 keys in all, ending
  // on the full text.
  for (int i = 0; i < 4; ++i) keys.push_back({-1, 300});
  for (int i = typed.size() - 4; i < typed.size(); ++i) keys.push_back({i, 80});
  std::size_t next = 0;
  // A single shot started again after each key, so a slow key delays the next one and keys do not
  // pile up.
  QTimer typist;
  typist.setSingleShot(true);
  QObject::connect(&typist, &QTimer::timeout, [&] {
    if (keys[next].first < 0) QTest::keyClick(search, Qt::Key_Backspace);
    else QTest::keyClicks(search, typed.mid(keys[next].first, 1));
    if (++next < keys.size()) typist.start(keys[next].second);
  });
  search->setFocus();
  clock.start();
  probe.start();
  typist.start(keys[0].second);
  // The last key alone is not enough: its search must also have finished, so that the arrival of
  // its result is measured too.
  ZTRY_VERIFY_WITH_TIMEOUT(next == keys.size() && !window.Busy(), 30000);
  probe.stop();
  EXPECT_EQ(search->text(), typed);
  // Under the sanitizers every step costs about three times as much; a search
  // on the window's thread holds it several times longer still.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr qint64 kHeld = 150;
#else
  // In ms. The longest single gap is compared with it, not an average, which would hide one long
  // freeze.
  constexpr qint64 kHeld = 50;
#endif
  EXPECT_LE(longest, kHeld) << "the window was held " << longest << " ms";
  EXPECT_EQ(ShownFiles(tree->model()), 10u);
  // Folders that hold a match are unfolded, so the files found are visible without a click.
  EXPECT_TRUE(tree->isExpanded(Find(tree->model(), "dossier-3")));
  EXPECT_TRUE(Find(tree->model(), "Facture-003.pdf").isValid());
}

// The set's off-site copy through the real rclone (a local remote in the
// test's own rclone.conf): listed after the local archives without holding
// the window, marked, and restored from through a private temporary file,
// in the folder chosen for the restore or the cache folder (never TMPDIR).
class RemoteRestoreTest : public RestoreWindowTest {
 protected:
  // Adds a remote that rclone serves from a local folder, with one archive of the set, one of
  // another set and a foreign file. TMPDIR points to a folder of the test's own, where anything
  // written by mistake would be seen.
  void SetUp() override {
    RestoreWindowTest::SetUp();
    remote = dir.str() + "/distant";
    fs::create_directories(remote);
    test::WriteRcloneConfig("[loc]\ntype = local\n\n");
    // 1797377412 is 2026-12-15 23:30:12 in UTC, the moment in the file's name.
    WriteZip(remote + "/Daily_2026-12-15_233012.zip", {{"home/anne/distant.txt", "depuis le stockage"}}, 1797377412);
    dir.Write("distant/Weekly_2026-12-15_233012.zip", "another set's");
    dir.Write("distant/notes.txt", "foreign");
    temporaries = dir.str() + "/tmp";
    fs::create_directories(temporaries);
    ::setenv("TMPDIR", temporaries.c_str(), 1);
  }
  // The environment belongs to the whole process: left set, TMPDIR would point later tests to a
  // folder that is removed.
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // The private download folders in `folder`.
  static std::vector<fs::path> Downloads(const std::string& folder) {
    std::vector<fs::path> found;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception; the cache folder may not have been made yet.
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error))
      if (e.path().filename().string().starts_with(".zelvane-distant-")) found.push_back(e.path());
    return found;
  }
  // XDG_CACHE_HOME must be set, as a string cannot be built from a null pointer.
  std::string Cache() const { return std::string(std::getenv("XDG_CACHE_HOME")) + "/zelvane"; }

  std::string remote, temporaries;
  test::ScriptedDialogs dialogs;
};

TEST_F(RemoteRestoreTest, RemoteArchivesFollowTheLocalOnesAndRestoreThroughATemporary) {
  auto window = Open();
  auto* list = Child<QTreeWidget>(window.get(), "lstArchives");
  // Made before ListRemote, so the signal cannot be missed.
  QSignalSpy listed(window.get(), &frmRestauration::RemoteListed);
  window->ListRemote("loc:" + remote, "poste_0a1b");
  // The local archives are there at once, the remote's on their way.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "Daily02.zip");
  EXPECT_EQ(list->topLevelItem(2)->text(0), QString::fromStdString("Hors site : lecture de « loc:" + remote + " »…"));
  // The placeholder row has no flags, so it can be neither selected nor opened as an archive.
  EXPECT_EQ(list->topLevelItem(2)->flags(), Qt::NoItemFlags);
  ZTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, 20000);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // Taken after the listing has ended, when the placeholder has given way to the archive's own
  // row.
  QTreeWidgetItem* row = list->topLevelItem(2);
  // The name lacks "poste_0a1b", the label given to ListRemote, and is marked as an old name for
  // that reason. The other set's archive and the notes are not listed.
  EXPECT_EQ(row->text(0), "Daily_2026-12-15_233012.zip (hors site, ancien nom)");  // uploaded by an earlier version
  EXPECT_EQ(row->text(1).toStdString(), restore::ShownDate(1797377412));
  EXPECT_EQ(row->text(2).toStdString(), restore::ShownSize(fs::file_size(remote + "/Daily_2026-12-15_233012.zip")));
  // The listing gives the size and the date; the number of files is known only once the archive is
  // downloaded.
  EXPECT_EQ(row->text(3), "à télécharger");
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));  // the local archive shown stays

  QSignalSpy downloaded(window.get(), &frmRestauration::DownloadEnded);
  list->setCurrentItem(row);
  // Two steps follow each other: the download ends, then the archive is read, so both are waited
  // for.
  ZTRY_COMPARE_WITH_TIMEOUT(downloaded.count(), 1, 20000);
  ZTRY_VERIFY(!window->Busy());
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  ASSERT_TRUE(Find(tree->model(), "distant.txt").isValid()) << Shown(tree->model()).join(", ").toStdString();
  EXPECT_EQ(row->text(3), "1 fichier");
  // One private folder of the cache holds the download: the original places
  // are chosen.
  const std::vector<fs::path> held = Downloads(Cache());
  // Also makes sure there is a first element for the permission checks below.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(fs::status(held[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(held[0] / "Daily_2026-12-15_233012.zip").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  test::SaveScreenshot(window.get(), "restore-remote-archives.png");

  Select(*window, {"distant.txt"});
  RestoreInto(*window);
  EXPECT_EQ(test::ReadFile(target + "/distant.txt"), "depuis le stockage");
  // Choosing another archive lets the download go; the remote is untouched.
  list->setCurrentItem(list->topLevelItem(0));
  // Checked without a wait: the download must be gone as soon as the other archive is chosen.
  EXPECT_TRUE(Downloads(Cache()).empty());
  EXPECT_TRUE(fs::is_empty(temporaries));
  EXPECT_EQ(fs::file_size(remote + "/Daily_2026-12-15_233012.zip") > 0, true);
  // The two archives and the notes: nothing was added to the remote or taken from it.
  EXPECT_EQ(std::distance(fs::directory_iterator(remote), fs::directory_iterator()), 3);
}

TEST_F(RemoteRestoreTest, TheDownloadGoesIntoTheFolderChosenForTheRestore) {
  auto window = Open();
  auto* list = Child<QTreeWidget>(window.get(), "lstArchives");
  QSignalSpy listed(window.get(), &frmRestauration::RemoteListed);
  window->ListRemote("loc:" + remote, "poste_0a1b");
  ZTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, 20000);
  // The folder is chosen before the remote row, because the place of the download is settled when
  // that row is picked.
  Child<QRadioButton>(window.get(), "optDossier")->click();
  Child<mvkBrowser>(window.get(), "mvkDossier")->SetText(QString::fromStdString(target));

  QSignalSpy downloaded(window.get(), &frmRestauration::DownloadEnded);
  list->setCurrentItem(list->topLevelItem(2));
  ZTRY_COMPARE_WITH_TIMEOUT(downloaded.count(), 1, 20000);
  ZTRY_VERIFY(!window->Busy());
  const std::vector<fs::path> held = Downloads(target);
  ASSERT_EQ(held.size(), 1u);
  // The archive keeps its own name inside the private folder.
  EXPECT_TRUE(fs::is_regular_file(held[0] / "Daily_2026-12-15_233012.zip"));
  // The cache folder names it, for a later restore should this one be killed.
  EXPECT_EQ(fs::read_symlink(Cache() + "/" + held[0].filename().string()), held[0]);

  Select(*window, {"distant.txt"});
  RestoreInto(*window);
  EXPECT_EQ(test::ReadFile(target + "/distant.txt"), "depuis le stockage");
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_TRUE(Downloads(target).empty());
  // The cache held a link to the download folder. A link left without its target would still be
  // listed here, so this shows the link was removed too.
  EXPECT_TRUE(Downloads(Cache()).empty());
  EXPECT_TRUE(fs::is_empty(temporaries));
}

TEST_F(RemoteRestoreTest, ARemoteThatCannotBeReadSaysSoInItsRow) {
  auto window = Open();
  auto* list = Child<QTreeWidget>(window.get(), "lstArchives");
  QSignalSpy listed(window.get(), &frmRestauration::RemoteListed);
  // No section of the test's rclone configuration has this name, so the listing fails without any
  // network.
  window->ListRemote("inconnu:copies", "poste_0a1b");
  ZTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, 20000);
  // The failure takes the place of the placeholder: the two local archives keep their rows, and
  // the message has the third.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(2)->text(0), "Hors site : Le stockage « inconnu » n'existe pas dans la configuration de rclone : "
            "ajoutez-le avec « rclone config », ou choisissez-en un autre.");
  EXPECT_FALSE(list->topLevelItem(2)->toolTip(0).isEmpty());  // rclone's words
  // A row with an error cannot be chosen, so no download can be started from it.
  EXPECT_EQ(list->topLevelItem(2)->flags(), Qt::NoItemFlags);
  EXPECT_TRUE(Child<QPushButton>(window.get(), "cmdRestaurer")->isEnabled());  // the local ones still serve
}

}  // namespace
}  // namespace zelvane
