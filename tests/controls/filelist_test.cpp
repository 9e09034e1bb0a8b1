// The file list on real temporary folders: texts of the columns, the filter
// and dot rules, image keys, views, sorting, heading clicks and the early stop
// in favour of a linked directory tree.
#include <gtest/gtest.h>

#include "controls/qt_print.h"

#include <QApplication>
#include <QListView>
#include <QTreeView>
#include <QMimeDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>

#include "controls/mvkfichier.h"
#include "controls/hiddennames.h"
#include "controls/mvkrepertoire.h"
#include "controls/twips.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

// Takes a wall-clock time in the machine's own zone and returns seconds since the epoch. The texts
// under test are written in local time too, so the two conversions cancel out and the expected
// strings hold in whatever zone the tests run.
qint64 LocalSeconds(int y, int mo, int d, int h, int mi, int s) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toSecsSinceEpoch();
}

// Bytes are divided by 1024 and any remainder counts as one more: 1024 gives 1, 1025 gives 2. A
// thousands separator that has no digits before it still leaves its blank, so values under 1 000
// start with two blanks, values under 1 000 000 with one, and larger values with none. The case
// just past 4 GB is 4 194 304 Ko plus one byte, hence 4 194 305.
TEST(FileTexts, SizeInKilobytesRoundedUpWithTheBlanksOfThePattern) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "  0 Ko"},
      {1, "  1 Ko"},
      {1024, "  1 Ko"},
      {1025, "  2 Ko"},
      {5 * 1024, "  5 Ko"},
      {999 * 1024, "  999 Ko"},
      {1000 * 1024, " 1 000 Ko"},
      {1234 * 1024, " 1 234 Ko"},
      {999999ull * 1024, " 999 999 Ko"},
      {1234567ull * 1024, "1 234 567 Ko"},
      {4294967296ull + 1, "4 194 305 Ko"},  // beyond 4 GB: both halves count
      {12345678ull * 1024, "12 345 678 Ko"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFileSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

// Day, month and time parts are padded with a zero to two digits. A missing time, and a count of
// seconds too large for a date, both give an empty text instead of a made-up date.
TEST(FileTexts, DateInLocalTimeOnTwoDigitsAndFourForTheYear) {
  EXPECT_EQ(FormatFileTime(LocalSeconds(2001, 3, 5, 14, 7, 9)), "05/03/2001 14:07:09");
  EXPECT_EQ(FormatFileTime(LocalSeconds(1999, 12, 31, 23, 59, 59)), "31/12/1999 23:59:59");
  EXPECT_EQ(FormatFileTime(LocalSeconds(2024, 1, 2, 0, 0, 1)), "02/01/2024 00:00:01");
  EXPECT_EQ(FormatFileTime(std::nullopt), "");
  EXPECT_EQ(FormatFileTime(std::numeric_limits<std::int64_t>::max()), "");
}

// When the shown text lacks the extension of the real name, the extension is put back in lower
// case: "archive.tar" shown for "archive.tar.GZ" gains ".gz". A shown text that still has its
// extension keeps its own spelling, as "Readme.TXT" does, and a name without extension gains
// nothing.
TEST(FileTexts, NameTextAddsTheLowerCaseExtensionTheDisplayNameHides) {
  const struct {
    const char* shown;
    const char* name;
    const char* text;
  } cases[] = {
      {"Readme", "Readme.TXT", "Readme.txt"},
      {"Readme.TXT", "Readme.TXT", "Readme.TXT"},
      {"Makefile", "Makefile", "Makefile"},
      {"archive.tar", "archive.tar.GZ", "archive.tar.gz"},
      {"x.Doc", "x.Doc", "x.Doc"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameText(c.shown, c.name), QString::fromUtf8(c.text)) << c.name;
  // The length of 11 is needed to carry the NUL and the four letters behind it into the string;
  // without it the conversion would stop at the NUL. The shown text is then cut there, leaving
  // "Lettre", to which the extension is added.
  EXPECT_EQ(FileNameText(QString::fromUtf8("Lettre\0junk", 11), "Lettre.odt"), "Lettre.odt");
}

// A pattern has to cover the whole name, so "*.txt" refuses "a.txt.bak" and "*.doc" refuses
// "x.docx". "?" stands for exactly one character, and brackets are plain characters, not a set:
// "[x].txt" takes the name "[x].txt" but not "x.txt". "*.*" is the special case that takes a name
// without a dot.
TEST(FileTexts, FilterIgnoresCaseAndStarDotStarTakesEveryName) {
  const struct {
    const char* filter;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "Makefile", true}, {"*.*", "a.b.c", true},   {"*.txt", "A.TXT", true},   {"*.txt", "a.txt.bak", false},
      {"*.doc", "x.docx", false}, {"a?c", "ABC", true},    {"a?c", "abbc", false},     {"rapport*", "Rapport 2024.odt", true},
      {"*", "anything", true},    {"[x].txt", "[x].txt", true}, {"[x].txt", "x.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesFilter(c.filter, c.name), c.match) << c.filter << " " << c.name;
}

// base/ a.txt (0 B), B.TXT (1025 B), c.txt, report.doc, Makefile, prog.exe,
// other.EXE, .hidden.txt, sub/, sub.txt/, .dotdir/
class FileListTest : public ::testing::Test {
 protected:
  // Fills the folder but lists nothing: a test chooses view, filter and sorting first, then calls
  // SetPath. B.TXT has 1025 bytes so that its size must round up to 2 Ko, and a.txt is empty to
  // give the 0 Ko case.
  void SetUp() override {
    base_ = QString::fromStdString(dir_.str());
    dir_.Write("a.txt", "");
    dir_.Write("B.TXT", std::string(1025, 'b'));
    dir_.Write("c.txt", "c");
    dir_.Write("report.doc", std::string(5000, 'r'));
    dir_.Write("Makefile", "all:");
    dir_.Write("prog.exe", "p");
    dir_.Write("other.EXE", "o");
    dir_.Write(".hidden.txt", "h");
    for (const char* folder : {"sub", "sub.txt", ".dotdir"}) fs::create_directories(dir_.path() / folder);
    window_ = std::make_unique<QWidget>();
    list_ = new mvkFichier(window_.get());
    list_->setObjectName("mvkFich");
    list_->setGeometry(0, 0, 600, 400);
    window_->resize(600, 400);
  }

  // Reads the first column from top to bottom, so the order of the rows is part of what gets
  // compared. Tests that expect a fixed order turn sorting on; the folder itself promises none.
  QStringList Names() const {
    QStringList names;
    for (int row = 0; row < list_->ListItemCount(); ++row) names << list_->ItemText(row);
    return names;
  }
  // Tests look rows up by name because an unsorted listing can come in whatever order the disk
  // gives. A row below zero means the name was not found, which some tests check before they read
  // the columns.
  int Row(const QString& name) const { return list_->FindItem(name); }
  QString At(const char* name) const { return base_ + "/" + name; }

  // Declared before the window, so it is destroyed after it: the folder outlives the widgets that
  // read it.
  test::TempDir dir_;
  QString base_;
  std::unique_ptr<QWidget> window_;
  // Owned by window_ as its Qt parent, so it is not deleted here.
  mvkFichier* list_ = nullptr;
};

// Checks the starting values that the other tests lean on: sorting apart, a list begins in the
// icon view, with the filter "*.*" and folders left out.
TEST_F(FileListTest, ANewListIsEmptyWithItsFourHeadings) {
  EXPECT_EQ(list_->ListItemCount(), 0);
  EXPECT_EQ(list_->Path(), "");
  EXPECT_EQ(list_->Filter(), "*.*");
  EXPECT_FALSE(list_->ShowFolders());
  EXPECT_EQ(list_->View(), mvkFichier::lvwIcon);
  EXPECT_EQ(list_->ColumnHeaders(), (QStringList{"Nom", "Taille", "Type", "Modifié"}));
  EXPECT_EQ(list_->ColNameWidth(), 2300);
  // The width is kept in twips, 1440 to the inch, while the view counts pixels. At 96 pixels to
  // the inch 2300 twips come to about 153 pixels, so both sides must go through the same
  // conversion.
  EXPECT_EQ(list_->ReportView()->columnWidth(0), TwipsToPixelsX(list_, 2300));
}

// Of the eleven entries the three folders drop out and eight files stay. The order ignores case,
// which puts B.TXT between a.txt and c.txt, and the dot file comes after the others although a dot
// would sort before letters.
TEST_F(FileListTest, ListsFilesHiddenOnesTooButNoFoldersByDefault) {
  list_->SetSorted(true);
  list_->SetPath(base_);
  EXPECT_EQ(Names(), (QStringList{"a.txt", "B.TXT", "c.txt", "Makefile", "other.EXE", "prog.exe", "report.doc", ".hidden.txt"}));
  EXPECT_EQ(list_->Path(), base_);
  EXPECT_EQ(list_->SelectedItem(), 0);  // row 1 is the current row, not selected
  for (int row = 0; row < list_->ListItemCount(); ++row) EXPECT_FALSE(list_->ItemSelected(row));
}

// SetFilter stores the pattern without touching the rows, whereas SetShowFolders lists at once.
// Folders pass through the same filter as files: under "*.TXT" the folder sub.txt joins the list,
// and sub and .dotdir wait until the pattern is "*.*" again.
TEST_F(FileListTest, FoldersThatMatchAreListedWithShowFoldersHiddenOnesToo) {
  list_->SetSorted(true);
  list_->SetPath(base_);
  list_->SetFilter("*.TXT");
  EXPECT_EQ(list_->ListItemCount(), 8) << "a new filter waits for the next listing";
  list_->RefreshList();
  EXPECT_EQ(Names(), (QStringList{"a.txt", "B.TXT", "c.txt", ".hidden.txt"}));
  list_->SetShowFolders(true);  // lists again
  EXPECT_EQ(Names(), (QStringList{"a.txt", "B.TXT", "c.txt", "sub.txt", ".hidden.txt"}));
  EXPECT_EQ(list_->ItemText(Row("sub.txt"), 1), "  0 Ko");
  list_->SetFilter("*.*");
  list_->RefreshList();
  EXPECT_TRUE(Names().contains("sub"));
  EXPECT_TRUE(Names().contains(".dotdir"));
  EXPECT_TRUE(Names().contains(".hidden.txt"));
}

TEST_F(FileListTest, ColumnsHoldSizeTypeAndLocalDate) {
  // The date is set on the file before the listing, since the row takes its text from the disk at
  // that time. Both fields get the same value; the second of them is the modification time, which
  // the column shows.
  const qint64 when = LocalSeconds(2001, 3, 5, 14, 7, 9);
  const utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
  ASSERT_EQ(utime(At("report.doc").toLocal8Bit().constData(), &times), 0);
  list_->SetPath(base_);
  const int report = Row("report.doc");
  ASSERT_GE(report, 0);
  EXPECT_EQ(list_->ItemText(report, 1), "  5 Ko");
  EXPECT_EQ(list_->ItemText(report, 3), "05/03/2001 14:07:09");
  // The wording of a type depends on the type database and language of the machine, so the test
  // asks for some text here, and further down for the same text on two files of one type.
  EXPECT_FALSE(list_->ItemText(report, 2).isEmpty());
  EXPECT_EQ(list_->ItemText(Row("a.txt"), 1), "  0 Ko");
  EXPECT_EQ(list_->ItemText(Row("B.TXT"), 1), "  2 Ko");
  EXPECT_EQ(list_->ItemText(Row("a.txt"), 2), list_->ItemText(Row("c.txt"), 2));
}

TEST_F(FileListTest, AFileBeyondFourGigabytesShowsItsWholeSize) {
  fs::resize_file(dir_.path() / "report.doc", 5ull * 1024 * 1024 * 1024 + 1);  // sparse
  list_->SetPath(base_);
  // 5 GB are 5 * 1024 * 1024 = 5 242 880 Ko, and the one extra byte rounds that up by one. A size
  // cut to 32 bits would lose the 4 GB part.
  EXPECT_EQ(list_->ItemText(Row("report.doc"), 1), "5 242 881 Ko");
}

// Columns keep their designed width as a minimum and grow to their widest
// text in the list's font: nothing of a date, a size or a type is cut.
TEST_F(FileListTest, ColumnsAreAtLeastAsWideAsTheirTexts) {
  fs::resize_file(dir_.path() / "report.doc", 1234567ull * 1024);  // sparse
  const qint64 when = LocalSeconds(2026, 12, 15, 23, 59, 59);
  const utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
  ASSERT_EQ(utime(At("report.doc").toLocal8Bit().constData(), &times), 0);
  const QString longType = "Document de traitement de texte au format ouvert pour bureautique";
  // The two functions replace what the desktop would say about an entry and its icon. That makes
  // the type text known and long enough to push its column past the designed width, on whatever
  // machine the test runs.
  list_->SetShellSources(
      [&](const QString& path, bool) {
        return ShellEntryInfo{true, path.section('/', -1), path.endsWith(".doc") ? longType : QString("Texte")};
      },
      [](const QString&, bool, int) { return QIcon(); });
  list_->SetView(mvkFichier::lvwReport);
  list_->SetPath(base_);
  const int row = Row("report.doc");
  ASSERT_GE(row, 0);
  QTreeView* view = list_->ReportView();
  // An item view keeps a free strip on both sides of a text, one pixel wider than the style's
  // focus frame margin. A column as wide as the bare text would therefore still cut it.
  const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  // The first text is a filler so that the index matches the column number; the loop starts at 1
  // and leaves the name column out.
  const QString texts[] = {"", "1 234 567 Ko", longType, "15/12/2026 23:59:59"};
  const float designed[] = {list_->ColNameWidth(), list_->ColSizeWidth(), list_->ColTypeWidth(), list_->ColDateWidth()};
  for (int c = 1; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(list_->ItemText(row, c), texts[c]);
    EXPECT_GE(view->columnWidth(c), view->fontMetrics().horizontalAdvance(texts[c]) + margin);
    EXPECT_GE(view->columnWidth(c), TwipsToPixelsX(list_, designed[c]));
  }
  // Narrow texts give the designed widths back.
  list_->SetShellSources([](const QString& path, bool) { return ShellEntryInfo{true, path.section('/', -1), "T"}; },
                         [](const QString&, bool, int) { return QIcon(); });
  fs::resize_file(dir_.path() / "report.doc", 10);
  // The rows are read again with short texts, so the type column must shrink back. This shows that
  // the width is worked out anew from the present texts and does not keep the widest one seen
  // before.
  list_->RefreshList();
  EXPECT_EQ(view->columnWidth(2), TwipsToPixelsX(list_, list_->ColTypeWidth()));
}

TEST_F(FileListTest, NamesFollowTheDesktopsDisplayNameAndUndescribedEntriesAreLeftOut) {
  int icons = 0;
  // The description cuts a name at its first dot: "B.TXT" is shown as "B", and the row then reads
  // "B.txt" with the extension put back in lower case. For ".hidden.txt" the cut leaves an empty
  // text.
  list_->SetShellSources(
      [](const QString& fullPath, bool) {
        const QString name = fullPath.section('/', -1);
        if (name == "Makefile") return ShellEntryInfo{};  // nothing to say about it
        // The desktop hides extensions, and gives a type name with a NUL tail.
        return ShellEntryInfo{true, name.section('.', 0, 0), QString::fromUtf8("Type\0reste", 10)};
      },
      [&icons](const QString&, bool, int size) {
        // Counts the calls, which shows below that files of one type share a single fetch. The
        // picture is drawn in the size asked for, so the list gets an icon that is not empty.
        ++icons;
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::red);
        return QIcon(pixmap);
      });
  list_->SetSorted(true);
  list_->SetPath(base_);
  // A name that is only an extension once hidden keeps its own name.
  EXPECT_EQ(Names(), (QStringList{"a.txt", "B.txt", "c.txt", "other.exe", "prog.exe", "report.doc", ".hidden.txt"}));
  // The length of 10 covers "Type", the NUL and "reste", so the type text does arrive with its
  // tail; the column shows what stands before the NUL.
  EXPECT_EQ(list_->ItemText(0, 2), "Type");
  EXPECT_EQ(icons, 4);  // the type of .txt (B.txt too), .doc and the two programs
  EXPECT_EQ(list_->ListImageKey(list_->ItemImage(Row("B.txt"))), "text/plain");
}

TEST_F(FileListTest, AFolderThatDoesNotExistGivesNoRowsAndStillSetsPath) {
  list_->SetPath(base_);
  // The list must hold rows before the bad path is set, or its being empty afterwards would prove
  // nothing.
  ASSERT_GT(list_->ListItemCount(), 0);
  list_->SetPath(base_ + "/absent");
  EXPECT_EQ(list_->ListItemCount(), 0);
  EXPECT_EQ(list_->Path(), base_ + "/absent");
  // With no rows there is no current row either, so the answer is -1, while a filled list starts
  // at row 0.
  EXPECT_EQ(list_->SelectedItem(), -1);
}

TEST_F(FileListTest, ImagesAreSharedPerTypeButOwnForProgramsAndFolders) {
  list_->SetShowFolders(true);
  list_->SetPath(base_);
  // Goes from the name to its row, from the row to its image number, and from there to the key
  // under which the image is stored.
  auto key = [&](const char* name) { return list_->ListImageKey(list_->ItemImage(Row(name))); };
  const QMimeDatabase mime;
  // The type is looked up by name alone, without reading content. That is why a.txt, an empty
  // file, still counts as text/plain.
  const auto type = [&](const char* name) { return mime.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name(); };
  EXPECT_EQ(list_->ItemImage(Row("a.txt")), list_->ItemImage(Row("c.txt")));
  EXPECT_EQ(list_->ItemImage(Row("a.txt")), list_->ItemImage(Row("B.TXT")));  // one type, whatever the case
  EXPECT_EQ(key("a.txt"), "text/plain");
  EXPECT_EQ(key("report.doc"), type("report.doc"));
  EXPECT_EQ(key("Makefile"), type("Makefile"));  // a bare name: the type the desktop gives it
  EXPECT_EQ(key("prog.exe"), At("prog.exe"));
  EXPECT_EQ(key("other.EXE"), At("other.EXE"));
  EXPECT_NE(list_->ItemImage(Row("prog.exe")), list_->ItemImage(Row("other.EXE")));
  EXPECT_EQ(key("sub"), At("sub"));
  EXPECT_EQ(key("sub.txt"), At("sub.txt"));  // a folder, even with a dot
  // text/plain, the .doc and Makefile types, two programs and three folders: one fetch each.
  EXPECT_EQ(list_->ListImageCount(), 8);
  EXPECT_EQ(list_->IconFetches(), 8);
  // A second listing finds every image already there.
  list_->RefreshList();
  EXPECT_EQ(list_->ListImageCount(), 8);
  EXPECT_EQ(list_->IconFetches(), 8);
}

// Types go by each file's own type: "CMakeLists.txt" does not make every ".txt"
// a CMake file, and files without extension are not all the first one's type.
TEST_F(FileListTest, TypeNamesFollowEachFilesType) {
  // Uses folders of its own because each kind of file must be listed apart from the others. The
  // same list then goes through them in turn, so a type text remembered from the first folder
  // would show up wrongly in the second.
  test::TempDir other;
  other.Write("cmake/CMakeLists.txt", "project(x)");
  other.Write("plain/a.txt", "a");
  for (const char* bare : {"LISEZMOI", "donnees", "journal"}) other.Write(std::string("bare/") + bare, "x");
  const QMimeDatabase mime;
  list_->SetView(mvkFichier::lvwReport);
  list_->SetPath(QString::fromStdString(other.str() + "/cmake"));
  // Copied before the next SetPath, which replaces the rows.
  const QString cmake = list_->ItemText(0, 2);
  list_->SetPath(QString::fromStdString(other.str() + "/plain"));
  EXPECT_EQ(list_->ItemText(0, 2), mime.mimeTypeForName("text/plain").comment());
  EXPECT_EQ(cmake, mime.mimeTypeForFile("CMakeLists.txt", QMimeDatabase::MatchExtension).comment());
  EXPECT_NE(cmake, list_->ItemText(0, 2));
  list_->SetPath(QString::fromStdString(other.str() + "/bare"));
  ASSERT_EQ(list_->ListItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    // The rows are not sorted, so the name is read back from the row and its type worked out from
    // that, instead of relying on the order in which the files were written.
    const QString name = list_->ItemText(i, 0);
    EXPECT_EQ(list_->ItemText(i, 2), mime.mimeTypeForFile(name, QMimeDatabase::MatchExtension).comment())
        << name.toStdString();
  }
  // The three share the generic type's one image.
  EXPECT_EQ(list_->ItemImage(0), list_->ItemImage(1));
}

TEST_F(FileListTest, OnlyAChangeToOrFromIconsFetchesTheIconsAgain) {
  list_->SetView(mvkFichier::lvwReport);
  list_->SetPath(base_);
  // These counts are the base for the comparisons below. Without folders this directory needs five
  // images: text, .doc, Makefile and the two programs.
  const int images = list_->ListImageCount();
  const int fetches = list_->IconFetches();
  const QStringList rows = Names();
  // Image numbers start at 1. The report view uses the small size of 16 pixels, and the size tells
  // which set of icons is loaded.
  EXPECT_EQ(list_->ListImage(1).availableSizes().value(0), QSize(16, 16));

  list_->SetView(mvkFichier::lvwList);
  list_->SetView(mvkFichier::lvwSmallIcon);
  // Report, list and small icons all draw at 16 pixels, so moving between them can keep the images
  // as they are.
  EXPECT_EQ(list_->IconFetches(), fetches);
  EXPECT_EQ(list_->ListImageCount(), images);
  EXPECT_EQ(Names(), rows);

  list_->SetView(mvkFichier::lvwIcon);
  // Going to large icons fetches every image once more in the other size but replaces it under its
  // number. With five images the fetches go from 5 to 10, and to 15 on the way back, while the
  // number of images stays at 5 and the rows keep their order.
  EXPECT_EQ(list_->IconFetches(), 2 * fetches);
  EXPECT_EQ(list_->ListImageCount(), images);
  EXPECT_EQ(list_->ListImage(1).availableSizes().value(0), QSize(32, 32));
  EXPECT_EQ(Names(), rows);

  list_->SetView(mvkFichier::lvwReport);
  EXPECT_EQ(list_->IconFetches(), 3 * fetches);
  EXPECT_EQ(list_->ListImage(1).availableSizes().value(0), QSize(16, 16));
}

TEST_F(FileListTest, SortsByTheKeyColumnAsTextWithoutRegardToCase) {
  list_->SetView(mvkFichier::lvwReport);
  list_->SetPath(base_);
  // Sorting is turned on after the listing here, so it must reorder rows already present without a
  // new SetPath.
  list_->SetSorted(true);
  // Hidden entries after the others, in either order.
  EXPECT_EQ(Names(), (QStringList{"a.txt", "B.TXT", "c.txt", "Makefile", "other.EXE", "prog.exe", "report.doc",
                                  ".hidden.txt"}));
  // 1 means descending. The order turns round among the ordinary entries alone; the hidden one
  // does not move to the top.
  list_->SetSortOrder(1);
  EXPECT_EQ(Names(), (QStringList{"report.doc", "prog.exe", "other.EXE", "Makefile", "c.txt", "B.TXT", "a.txt",
                                  ".hidden.txt"}));
  // The sizes compare as texts, character by character: "  5 Ko" stands above "  2 Ko" and "  0
  // Ko" comes last among the ordinary files. The last row of all is the hidden file, so the
  // smallest ordinary size is looked for at count - 2.
  list_->SetSortKey(1);  // size text, descending
  EXPECT_EQ(list_->ItemText(0, 1), "  5 Ko");
  EXPECT_EQ(list_->ItemText(list_->ListItemCount() - 2, 1), "  0 Ko");
  EXPECT_EQ(list_->ItemText(list_->ListItemCount() - 1), ".hidden.txt");
}

// Hidden entries: out of the list until asked; then after the others, marked
// and drawn in the palette's disabled text colour, in both views.
TEST_F(FileListTest, HiddenEntriesOnlyWhenAskedThenLastAndDimmed) {
  // A further dot file, so that with .dotdir and .hidden.txt there are three hidden entries and
  // their order among themselves can be seen.
  dir_.Write(".zz-config", "z");
  list_->SetSorted(true);
  list_->SetShowFolders(true);
  list_->SetShowHidden(false);
  list_->SetPath(base_);
  EXPECT_EQ(Names(), (QStringList{"a.txt", "B.TXT", "c.txt", "Makefile", "other.EXE", "prog.exe", "report.doc", "sub",
                                  "sub.txt"}));
  list_->SetShowHidden(true);  // lists again
  EXPECT_EQ(Names(), (QStringList{"a.txt", "B.TXT", "c.txt", "Makefile", "other.EXE", "prog.exe", "report.doc", "sub",
                                  "sub.txt", ".dotdir", ".hidden.txt", ".zz-config"}));
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list_->ReportView()),
                                  static_cast<QAbstractItemView*>(list_->IconView())}) {
    // The drawing is checked through the delegate's options, which hold the colours it would paint
    // with, so nothing has to be drawn on a screen.
    auto* delegate = dynamic_cast<DimmedDelegate*>(view->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // If the two colours were equal, the comparison below would hold for a row that is not dimmed
    // at all.
    ASSERT_NE(view->palette().color(QPalette::Active, QPalette::Text),
              view->palette().color(QPalette::Disabled, QPalette::Text));
    for (int row = 0; row < list_->ListItemCount(); ++row) {
      const QModelIndex index = view->model()->index(row, 0);
      // In this folder a leading dot is what makes an entry hidden, so the expected mark can be
      // read from the row's text.
      const bool hidden = list_->ItemText(row).startsWith('.');
      EXPECT_EQ(index.data(mvkFichier::kHiddenRole).toBool(), hidden) << row;
      // The delegate puts the disabled colour into the active group of its own copy of the
      // palette. The view itself stays enabled, which is why the Active group is the one examined
      // for hidden and ordinary rows alike.
      const QPalette::ColorGroup group = hidden ? QPalette::Disabled : QPalette::Active;
      EXPECT_EQ(delegate->OptionFor(index, view).palette.color(QPalette::Active, QPalette::Text),
                view->palette().color(group, QPalette::Text))
          << list_->ItemText(row).toStdString();
    }
  }
  list_->SetShowHidden(false);
  EXPECT_FALSE(Names().contains(".hidden.txt"));
}

TEST_F(FileListTest, HeadingAndRowClicksAreReported) {
  list_->SetView(mvkFichier::lvwReport);
  list_->SetMultiSelect(true);
  list_->SetSorted(true);
  list_->SetPath(base_);
  // Clicks are sent to points on the widgets, so the window must be shown and laid out before
  // positions are asked for.
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QSignalSpy columns(list_, &mvkFichier::ColumnClick);
  QSignalSpy items(list_, &mvkFichier::ItemClick);
  QHeaderView* header = list_->ReportView()->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
  ASSERT_EQ(columns.count(), 1);
  // Columns are reported counting from 1, so the second heading, section 1, gives 2. Rows count
  // from 0: the third row further down also gives 2.
  EXPECT_EQ(columns[0][0].toInt(), 2);
  EXPECT_EQ(list_->SortKey(), 0) << "the control leaves sorting to its host";

  QTreeView* view = list_->ReportView();
  // The rectangle is in the coordinates of the view's viewport. It suits the mouse click as it is,
  // but must be mapped to the list for HitTest, which takes points relative to the control.
  const QRect third = view->visualRect(view->model()->index(2, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third.center());
  ASSERT_EQ(items.count(), 1);
  EXPECT_EQ(items[0][0].toInt(), 2);
  EXPECT_TRUE(list_->ItemSelected(2));
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Down);  // selecting by key is reported too
  ASSERT_EQ(items.count(), 2);
  EXPECT_EQ(items[1][0].toInt(), 3);
  EXPECT_EQ(list_->SelectedItem(), 3);
  // By now row 3 is selected, yet the answer is 2: HitTest goes by the point and not by the
  // selection.
  EXPECT_EQ(list_->HitTest(view->viewport()->mapTo(list_, third.center()).x(),
                           view->viewport()->mapTo(list_, third.center()).y()),
            2);
}

// A window with a tree named "mvkRep" that drives the list.
class LinkedListTest : public FileListTest {
 protected:
  // The base SetUp must run first, since it makes the window and the list used here. The tree gets
  // its object name before SetParentTree refers to it, and a single root "/" keeps the result free
  // of the machine's other mounts.
  void SetUp() override {
    FileListTest::SetUp();
    tree_ = new mvkRepertoire(window_.get());
    tree_->setObjectName("mvkRep");
    tree_->SetRootSource([] { return std::vector<TreeRoot>{{"/", RootType::HardDisk}}; });
    tree_->setGeometry(0, 0, 200, 400);
    list_->setGeometry(200, 0, 400, 400);
    list_->SetParentTree("mvkRep");
    // This is the link a host would make: a new path in the tree lists that folder. The counter
    // grows with the tree's signal and not when a test calls GetFiles itself, and naming list_ as
    // the context ends the connection with the list.
    QObject::connect(tree_, &mvkRepertoire::OnPathChange, list_, [this](const QString& path) {
      ++listings_;
      list_->SetPath(path);
    });
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  mvkRepertoire* tree_ = nullptr;
  int listings_ = 0;
};

TEST_F(LinkedListTest, ListsToTheEndWhenNoArrowWaits) {
  // Called directly, without a move in the tree, so that the reading runs with no key in the
  // queue.
  list_->GetFiles(base_);
  EXPECT_EQ(list_->ListItemCount(), 8);
}

TEST_F(LinkedListTest, AWaitingDownArrowInTheTreeStopsTheListingAfterOneRow) {
  ASSERT_TRUE(tree_->OpenAFolder(base_));  // lists base through the link
  ASSERT_EQ(listings_, 1);
  tree_->treRep()->setFocus();
  // The Down key waits for the tree while the list reads a folder.
  QCoreApplication::postEvent(tree_->treRep(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
  // The posted key lies in the event queue because no event loop has run since. The listing
  // notices it for the tree and gives up after the first row, since the tree is about to ask for
  // another folder anyway. Path is set all the same.
  list_->GetFiles(base_);
  EXPECT_EQ(list_->ListItemCount(), 1);
  EXPECT_EQ(list_->Path(), base_);
  EXPECT_EQ(listings_, 1) << "the tree got no key while the list was reading";

  // Then the key reaches the tree, which moves on and has the next folder listed.
  ZTRY_COMPARE(listings_, 2);
  // Waiting above ran the event loop, which delivered the key. The tree moved down one node and
  // the link listed that folder, so both controls must now agree on the path.
  EXPECT_NE(tree_->Path(), base_);
  EXPECT_EQ(list_->Path(), tree_->Path());
}

TEST_F(LinkedListTest, OtherKeysDoNotStopTheListingAndStillReachTheTree) {
  ASSERT_TRUE(tree_->OpenAFolder(base_));
  // The event is made with new because the queue takes ownership and deletes it after delivery.
  QCoreApplication::postEvent(tree_->treRep(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
  int arrived = 0;
  // Counts key presses on their way to the tree. Returning false lets each event go on to the
  // tree, so the filter watches without changing anything.
  struct Counter : QObject {
    int* n;
    explicit Counter(int* count) : n(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) ++*n;
      return false;
    }
  } counter(&arrived);
  // Installed before the listing starts, so that a key delivered too early, during the reading,
  // would be counted as well.
  tree_->treRep()->installEventFilter(&counter);
  list_->GetFiles(base_);
  EXPECT_EQ(list_->ListItemCount(), 8);
  // All eight files are listed and the key is still waiting: the list looks at the queue without
  // handing events out. The key arrives once the event loop runs.
  EXPECT_EQ(arrived, 0);
  ZTRY_COMPARE(arrived, 1);
}

}  // namespace
}  // namespace zelvane
