/*
 * Checks how masks and paths become the ordered list of archive entries. The first tests pin mask
 * matching and entry names on their own; the others build a small tree in a TempDir, expand specs
 * over it and mostly compare the complete list from Names, so order and folder entries count as
 * much as files. Expected names start from EntryNameOf of the temporary folder, because entries
 * carry the absolute path without its leading slash.
 */
#include "core/zip/filespec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_env.h"

namespace zelvane::zip {
namespace {

using test::TempDir;

TEST(MatchMask, Table) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"report.doc", "*.doc", true},
      {"REPORT.DOC", "*.doc", true},
      {"report.docx", "*.doc", false},
      {"report", "*.*", true},
      {".bashrc", "*.*", true},  // hidden names are names like any other
      {".config", "*", true},
      {".hidden.txt", "*.txt", true},
      {"report.tar.gz", "*.*", true},
      {"Makefile", "make*.*", true},  // ".*" may match nothing
      {"a.txt", "?.txt", true},
      {"ab.txt", "?.txt", false},
      {"été.TXT", "ÉTÉ.txt", true},
      {"Ärger.md", "ä*", true},
      {"abc", "a*c", true},
      {"abbbc", "a*b*c", true},
      {"abcd", "a*c", false},
      {"x", "*", true},
      {"", "*", true},
      {"\xe9t\xe9", "\xe9*", true},  // bytes that are not UTF-8 match themselves
      {"\xe9t\xe9", "\xc9*", false},
  };
  // A mask has to cover the whole name, so "a*c" fails on "abcd". "Makefile" passes "make*.*"
  // because case is ignored, the first star takes "file" and the final ".*" takes nothing. Case
  // folding needs valid UTF-8: the lone byte \xe9 does not match \xc9.
  for (const auto& c : cases) EXPECT_EQ(MatchMask(c.name, c.mask), c.match) << c.name << " vs " << c.mask;
}

TEST(EntryNameOf, Table) {
  EXPECT_EQ(EntryNameOf("/home/u/a.txt"), "home/u/a.txt");
  EXPECT_EQ(EntryNameOf("//home//u/./a.txt"), "home/u/a.txt");
  EXPECT_EQ(EntryNameOf("/"), "");
  // Made absolute and cleaned of "..": a name never climbs out of where it is extracted.
  EXPECT_EQ(EntryNameOf("rel/x"), EntryNameOf(std::filesystem::current_path().string()) + "/rel/x");
  // The parent of the root is the root: two ".." undo "/home/u", the third has no effect, and the
  // rest hangs directly below the root.
  EXPECT_EQ(EntryNameOf("/home/u/../../../hostile/src/a.txt"), "hostile/src/a.txt");
  EXPECT_EQ(EntryNameOf("/a/./b/../c"), "a/c");
  for (const char* unsafe : {"/etc/passwd", "../x", "a/../b", "a/./b", ""}) EXPECT_FALSE(IsSafeEntryName(unsafe)) << unsafe;
  EXPECT_TRUE(IsSafeEntryName("home/u/a..b/..c"));
}

std::vector<std::string> Names(const Expansion& e) {
  std::vector<std::string> names;
  for (const auto& item : e.items) names.push_back(item.entryName);
  return names;
}

const std::function<bool()> kNever = [] { return false; };

TEST(ExpandSpecs, MasksTakeRegularFilesHiddenOnesTooFollowFileLinksOnly) {
  TempDir dir;
  const std::string d = dir.str();
  const std::string e = EntryNameOf(d);
  dir.Write("src/b.txt", "b");
  dir.Write("src/A.TXT", "a");
  dir.Write("src/.hidden.txt", "h");
  dir.Write("src/notes.md", "n");
  dir.Write("src/sub/deep.txt", "d");
  dir.Write("other/target.txt", "t");
  std::filesystem::create_symlink(d + "/other/target.txt", d + "/src/link.txt");
  std::filesystem::create_symlink(d + "/other", d + "/src/dirlink.txt");
  std::filesystem::create_symlink(d + "/nowhere", d + "/src/broken.txt");

  const Expansion x = ExpandSpecs({d + "/src/*.txt"}, false, kNever);
  // The folder comes first, then its files. sub/deep.txt is absent because a mask does not
  // descend; dirlink.txt and broken.txt fit the mask, but one leads to a folder and the other
  // nowhere.
  EXPECT_EQ(Names(x), (std::vector<std::string>{e + "/src/", e + "/src/.hidden.txt", e + "/src/A.TXT",
                                                e + "/src/b.txt", e + "/src/link.txt"}));
  EXPECT_TRUE(x.unmatched.empty());
  EXPECT_EQ(x.fileCount, 4u);
  // Four files of one byte each: the link counts with the size of its target, and the folder entry
  // adds to neither total.
  EXPECT_EQ(x.byteCount, 4u);
}

TEST(ExpandSpecs, DuplicatesOnceUnmatchedReportedCaseFoldFallback) {
  TempDir dir;
  const std::string d = dir.str();
  const std::string e = EntryNameOf(d);
  dir.Write("f/Report.DOC", "r");
  dir.Write("f/x.bin", "x");
  const std::vector<std::string> specs = {
      d + "/f/*.*", d + "/f/x.bin", d + "/f/report.doc",  // the last two are already taken
      d + "/f/*.zzz", d + "/missing/*.*", d + "/f/absent.txt"};
  // A spec whose file is already taken has still matched, so it is neither repeated nor reported.
  // Unmatched specs come back as written and in their order, whether the folder or just the file
  // is missing.
  const Expansion x = ExpandSpecs(specs, false, kNever);
  EXPECT_EQ(Names(x), (std::vector<std::string>{e + "/f/", e + "/f/Report.DOC", e + "/f/x.bin"}));
  EXPECT_EQ(x.unmatched, (std::vector<std::string>{specs[3], specs[4], specs[5]}));

  // No file has exactly this spelling, so the lookup falls back to ignoring case, and the entry
  // carries the name found on disk.
  const Expansion y = ExpandSpecs({d + "/f/REPORT.doc"}, false, kNever);
  EXPECT_EQ(Names(y), (std::vector<std::string>{e + "/f/", e + "/f/Report.DOC"}));
}

// A folder that holds a file taken always gets an entry, before the file; an
// empty one only with the option.
TEST(ExpandSpecs, FoldersWithFilesAlwaysEmptyFoldersWithTheOption) {
  TempDir dir;
  const std::string d = dir.str();
  const std::string e = EntryNameOf(d);
  dir.Write("t/a.txt", "a");
  dir.Write("t/only.md", "m");
  std::filesystem::create_directories(d + "/t/empty");
  // The second mask on t adds only.md without repeating the folder entry. t/empty exists but gives
  // no file, so its entry depends on the option; sub-missing does not exist and gives none either
  // way.
  const std::vector<std::string> specs = {d + "/t/*.txt", d + "/t/empty/*.txt", d + "/t/sub-missing/*.txt",
                                          d + "/t/*.md"};
  const Expansion with = ExpandSpecs(specs, true, kNever);
  EXPECT_EQ(Names(with), (std::vector<std::string>{e + "/t/", e + "/t/a.txt", e + "/t/empty/", e + "/t/only.md"}));
  EXPECT_TRUE(with.items[0].directory && with.items[2].directory);
  EXPECT_EQ(with.fileCount, 2u);
  const Expansion without = ExpandSpecs(specs, false, kNever);
  EXPECT_EQ(Names(without), (std::vector<std::string>{e + "/t/", e + "/t/a.txt", e + "/t/only.md"}));
  EXPECT_EQ(without.items[0].path, d + "/t");
}

// The specs of a walk: every folder that holds a file taken, and its
// ancestors up to the folder of the source line (itself included), get an
// entry before the first file below them; nothing above that folder, and no
// folder without a file below it unless empty folders are asked for.
TEST(ExpandSources, FoldersUpToTheSourceFolderHoldingFilesGetEntries) {
  TempDir dir;
  const std::string d = dir.str();
  const std::string e = EntryNameOf(d);
  dir.Write("src/a/b/c/deep.txt", "d");
  dir.Write("src/top.txt", "t");
  dir.Write("src/x/only.md", "m");
  std::filesystem::create_directories(d + "/src/empty");
  const std::vector<SpecSource> sources = {{'A', d + "/src/*.txt"}};
  std::vector<FileSpec> specs;
  for (const char* folder : {"", "/a", "/a/b", "/a/b/c", "/empty", "/x"})
    specs.push_back({d + "/src" + folder + "/*.txt", 0});
  // a and a/b hold no .txt file themselves and get entries because of deep.txt further down. The
  // .md file in x does not fit the mask, so x is treated like an empty folder.
  const std::vector<std::string> held = {e + "/src/",    e + "/src/top.txt", e + "/src/a/",
                                         e + "/src/a/b/", e + "/src/a/b/c/", e + "/src/a/b/c/deep.txt"};
  std::vector<std::string> all = held;
  all.insert(all.end(), {e + "/src/empty/", e + "/src/x/"});  // no file taken below them
  const struct {
    bool emptyFolders;
    std::vector<std::string> names;
  } cases[] = {{false, held}, {true, all}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emptyFolders);
    const Expansion x = ExpandSources(specs, sources, c.emptyFolders, kNever);
    EXPECT_EQ(Names(x), c.names);
    EXPECT_EQ(x.fileCount, 2u);
    for (const SourceItem& item : x.items)
      if (item.directory) {
        EXPECT_EQ(EntryNameOf(item.path) + "/", item.entryName);
      }
  }
}

TEST(ExpandSpecs, StopsWhenAsked) {
  TempDir dir;
  dir.Write("a/x.txt", "x");
  // The callback answers true from its first call, so not even the folder entry is produced.
  const Expansion x = ExpandSpecs({dir.str() + "/a/*.*"}, false, [] { return true; });
  EXPECT_TRUE(x.items.empty());
}

}  // namespace
}  // namespace zelvane::zip
