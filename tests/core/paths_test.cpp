/*
 * Checks the path helpers in two groups. The first works on text alone: splitting, stripping and
 * joining with "/" as the only separator, where the empty string and the root are the cases that
 * break easily. The second works on real temporary folders: making a relative path absolute from
 * the current folder, and walking a tree of subfolders in a fixed order. Tests that change the
 * current folder or permissions put them back before the temporary folder goes away.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Folder and name put end to end give back the path, so the folder keeps its final slash.
struct SplitCase {
  const char* path;
  const char* folder;
  const char* name;
};

// A path without a slash is all name, and one that ends in a slash is all folder.
TEST(PathsTest, FolderAndNameParts) {
  const SplitCase cases[] = {
      {"/data/*.doc", "/data/", "*.doc"},
      {"/", "/", ""},
      {"/data/", "/data/", ""},
      {"lettre.doc", "", "lettre.doc"},
      {"", "", ""},
      {"/a\\b/c\\d", "/a\\b/", "c\\d"},  // a backslash is an ordinary character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFolderPart(c.path), c.folder) << c.path;
    EXPECT_EQ(GetNamePart(c.path), c.name) << c.path;
  }
}

// The cut is at the last dot, and stem plus extension always give the text back: "archive.tar" and
// ".gz". A leading dot counts too, so ".profile" is all extension. Because a dot in a folder name
// is also found, a caller with a full path should take the name part first.
TEST(PathsTest, ExtensionParts) {
  const struct {
    const char* name;
    const char* stem;
    const char* extension;
  } cases[] = {
      {"archive.tar.gz", "archive.tar", ".gz"},
      {"README", "README", ""},
      {".profile", "", ".profile"},
      {"LETTRE.DOC", "LETTRE", ".DOC"},
      {"fin.", "fin", "."},
      {"/dossier.v2/fichier", "/dossier", ".v2/fichier"},  // looks at the whole text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripExtension(c.name), c.stem) << c.name;
    EXPECT_EQ(GetExtension(c.name), c.extension) << c.name;
  }
}

// Whatever the function's name says, it is a slash that is removed, and just one per call:
// "/data//" becomes "/data/". The root is never reduced to an empty string.
TEST(PathsTest, StripTrailingSeparatorRemovesOneAndKeepsTheRoot) {
  EXPECT_EQ(StripTrailingBackslash("/data/"), "/data");
  EXPECT_EQ(StripTrailingBackslash("/data//"), "/data/");
  EXPECT_EQ(StripTrailingBackslash("/data"), "/data");
  EXPECT_EQ(StripTrailingBackslash("/"), "/");
  EXPECT_EQ(StripTrailingBackslash("//"), "/");
  EXPECT_EQ(StripTrailingBackslash(""), "");
}

TEST(PathsTest, StripNul) {
  // The length is passed because a string built from the literal alone would already end at the
  // first NUL and leave nothing to strip.
  EXPECT_EQ(StripNul(std::string("abc\0def", 7)), "abc");
  EXPECT_EQ(StripNul(std::string("\0abc", 4)), "");
  EXPECT_EQ(StripNul("abc"), "abc");
}

TEST(PathsTest, JoinNeverDoublesTheSeparator) {
  EXPECT_EQ(JoinPath("/", "etc"), "/etc");
  EXPECT_EQ(JoinPath("/home/anne", "Daily01.zip"), "/home/anne/Daily01.zip");
  EXPECT_EQ(JoinPath("/home/anne/", "x"), "/home/anne/x");
  // An empty folder adds no slash, otherwise the relative "x" would become "/x" at the root.
  EXPECT_EQ(JoinPath("", "x"), "x");
}

TEST(PathsTest, LongPathMakesRelativePathsAbsolute) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // The current folder is read back instead of using the temporary path, since the system may
  // report it with symbolic links resolved.
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(GetLongPath("Sets/Daily.ZLV"), cwd + "/Sets/Daily.ZLV");
  // The ".." is kept as it is: the path is made absolute, not simplified.
  EXPECT_EQ(GetLongPath("../x.zlv"), cwd + "/../x.zlv");
  // The current folder belongs to the whole process, so it is restored before the temporary folder
  // is removed and before other tests run.
  fs::current_path(before);
  EXPECT_EQ(GetLongPath("/home/anne/Mes sets/Daily.zlv"), "/home/anne/Mes sets/Daily.zlv");
  EXPECT_EQ(GetLongPath(""), "");
}

TEST(PathsTest, ListSubfoldersIsBreadthFirstTakesHiddenFoldersAndSkipsLinks) {
  TempDir dir;
  const fs::path root = dir.path() / "src";
  // The folders are created out of order on purpose, so the sorted result cannot come from
  // creation order.
  for (const char* sub : {"b", "a", "a/y", "a/x", "b/z", ".cache", ".cache/inner", "a/.git"})
    fs::create_directories(root / sub);
  dir.Write("src/a/file.txt", "not a folder");
  fs::create_directory_symlink(root / "a", root / "link-to-a");
  // This link points back to the root, so following it would make the walk go round in circles.
  fs::create_directory_symlink(root, root / "b" / "loop");

  const std::string r = root.string();
  // The order is the folder itself, then its children, then its grandchildren, each level sorted
  // by bytes, which puts ".cache" before "a".
  const std::vector<std::string> expected = {r,          r + "/.cache",       r + "/a",        r + "/b", r + "/.cache/inner",
                                             r + "/a/.git", r + "/a/x", r + "/a/y", r + "/b/z"};
  EXPECT_EQ(ListSubfolders(r), expected);
  EXPECT_EQ(ListSubfolders(r + "/"), expected);
}

TEST(PathsTest, ListSubfoldersOfAMissingFolderGivesTheFolderAlone) {
  TempDir dir;
  const std::string missing = dir.str() + "/nowhere";
  // The final slash is dropped even when nothing can be read, so the first entry has the same form
  // as for a folder that exists.
  EXPECT_EQ(ListSubfolders(missing + "/"), std::vector<std::string>{missing});
}

TEST(PathsTest, ListSubfoldersOfTheRootJoinsWithoutDoubling) {
  const auto list = ListSubfolders("/");
  ASSERT_GT(list.size(), 1u);
  EXPECT_EQ(list[0], "/");
  EXPECT_EQ(list[1].rfind("//", 0), std::string::npos);
  EXPECT_EQ(GetFolderPart(list[1]), "/");
}

TEST(PathsTest, ListSubfoldersKeepsAnUnreadableFolderWithoutChildren) {
  TempDir dir;
  const fs::path root = dir.path() / "walk";
  fs::create_directories(root / "open" / "inside");
  fs::create_directories(root / "locked" / "hidden");
  // The ordinary user of the child must be able to get through the temporary folder, or the walk
  // would fail before it reaches "locked".
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(root / "locked", fs::perms::none);
  const std::string r = root.string();
  // File permissions do not stop root: list as an ordinary user.
  const int status = test::RunInChild([&] {
    if (!test::DropRootRights()) return 3;
    // "locked" is listed but "locked/hidden" is not, and the walk goes on into "open" after the
    // failure.
    const std::vector<std::string> expected = {r, r + "/locked", r + "/open", r + "/open/inside"};
    return ListSubfolders(r) == expected ? 0 : 1;
  });
  // The rights are given back so that the folder can be emptied and removed when the test ends.
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_EQ(status, 0) << (status == 3 ? "could not drop root rights" : "unexpected list");
}

TEST(PathsTest, ListSubfoldersHasNoEntryLimit) {
  TempDir dir;
  const fs::path root = dir.path() / "many";
  fs::create_directory(root);
  constexpr int kFolders = 33000;  // more than a 16-bit index can count
  for (int i = 0; i < kFolders; ++i) fs::create_directory(root / std::to_string(i));
  const auto list = ListSubfolders(root.string());
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kFolders) + 1);
  // Names compare as text, so "9999" comes after "32999"; numeric order would have put 32999 last.
  EXPECT_EQ(list.back(), (root / "9999").string());  // name order
}

}  // namespace
}  // namespace zelvane
