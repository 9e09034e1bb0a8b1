#include "core/run/rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "recording_zip.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::RecordingReporter;
using test::RecordingZip;
using test::TempDir;

constexpr const char* kListFailed = "Impossible d'accéder au répertoire destination.";
constexpr const char* kAccessFailed = "Une erreur s'est produite lors de l'accès au répertoire destination.";

// Files of the folder with their content (each archive holds its original name
// and age, so that renames can be followed).
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    files[entry.path().filename().string()] = entry.is_regular_file() ? test::ReadFile(entry.path()) : "<dir>";
  return files;
}

// Creates an archive named `name` whose modification time is `age` seconds
// after an arbitrary origin; its content is its own name.
void Archive(const TempDir& dir, const std::string& name, long age) {
  const std::string path = dir.Write(name, name);
  const utimbuf times{1700000000 + age, 1700000000 + age};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

struct Outcome {
  int number;
  std::map<std::string, std::string> files;
  std::vector<std::string> calls;
};

Outcome Rotate(const TempDir& dir, const std::string& set, int kept, const std::string& destination = "") {
  RecordingZip zip;
  RecordingReporter reporter;
  const int number = RotateArchives(destination.empty() ? dir.str() : destination, set, kept, zip, reporter);
  EXPECT_FALSE(reporter.texts.empty());
  EXPECT_EQ(reporter.texts.front(), "Traite les sauvegardes antérieures.");
  return {number, Contents(dir), zip.calls};
}

TEST(RotationTest, NoEarlierArchiveGivesNumberOne) {
  TempDir dir;
  const auto out = Rotate(dir, "Daily.zlv", 3);
  EXPECT_EQ(out.number, 1);
  EXPECT_TRUE(out.files.empty());
  EXPECT_EQ(out.calls, std::vector<std::string>{"ZipFileName " + dir.str() + "/Daily01.zip"});
}

TEST(RotationTest, TheExamplesAndTheLoweredCount) {
  using Files = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::vector<std::pair<std::string, long>> archives;
    int kept;
    int number;
    Files after;
  } cases[] = {
      {"three kept, three there",
       {{"Daily01.zip", 1}, {"Daily02.zip", 2}, {"Daily03.zip", 3}},
       3, 3, {{"Daily01.zip", "Daily02.zip"}, {"Daily02.zip", "Daily03.zip"}}},
      {"one there", {{"Daily01.zip", 1}}, 3, 2, {{"Daily01.zip", "Daily01.zip"}}},
      {"one kept, one there", {{"Daily01.zip", 1}}, 1, 1, {}},
      {"count lowered to three, five there",
       {{"Daily01.zip", 1}, {"Daily02.zip", 2}, {"Daily03.zip", 3}, {"Daily04.zip", 4}, {"Daily05.zip", 5}},
       3, 3, {{"Daily01.zip", "Daily04.zip"}, {"Daily02.zip", "Daily05.zip"}}},
      {"gaps 04 and 07, by age not by number",
       {{"Daily04.zip", 20}, {"Daily07.zip", 10}},
       5, 3, {{"Daily01.zip", "Daily07.zip"}, {"Daily02.zip", "Daily04.zip"}}},
      {"non-digit characters and letter case",
       {{"DailyAB.zip", 5}, {"daily01.ZIP", 1}},
       9, 3, {{"daily01.zip", "daily01.ZIP"}, {"Daily02.zip", "DailyAB.zip"}}},
      {"two characters that are not single bytes", {{"Dailyéé.zip", 2}}, 3, 2, {{"Daily01.zip", "Dailyéé.zip"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, age] : c.archives) Archive(dir, name, age);
    const auto out = Rotate(dir, "Daily.zlv", c.kept);
    EXPECT_EQ(out.number, c.number) << c.what;
    EXPECT_EQ(out.files, c.after) << c.what;
    char expected[16];
    std::snprintf(expected, sizeof expected, "Daily%02d.zip", c.number);
    EXPECT_EQ(out.calls, std::vector<std::string>{"ZipFileName " + dir.str() + "/" + expected}) << c.what;
  }
}

TEST(RotationTest, OtherNamesFoldersLinksAndDotFilesAreLeftAlone) {
  TempDir dir;
  for (const char* name : {"Daily.zip", "Daily1.zip", "Daily123.zip", "Weekly01.zip", "Daily01.zip.txt", ".Daily02.zip"})
    Archive(dir, name, 1);
  fs::create_directory(dir.path() / "Daily03.zip");
  Archive(dir, "Daily05.zip", 7);
  const auto before = Contents(dir);
  const auto out = Rotate(dir, "Daily.zlv", 3);
  EXPECT_EQ(out.number, 2);
  auto expected = before;
  expected.erase("Daily05.zip");
  expected["Daily01.zip"] = "Daily05.zip";
  EXPECT_EQ(out.files, expected);
}

TEST(RotationTest, EqualTimesRankInTheOrderTheScansMeetThem) {
  // All five share one time: every one ranks in the first scan, in listing
  // order, so the first listed is the "newest". Which names survive depends on
  // the platform's listing order, so check it against that order.
  TempDir dir;
  for (const char* name : {"Daily01.zip", "Daily02.zip", "Daily03.zip", "Daily04.zip"}) Archive(dir, name, 5);
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(dir.path())) listing.push_back(entry.path().filename().string());
  const auto out = Rotate(dir, "Daily.zlv", 3);
  EXPECT_EQ(out.number, 3);
  // Ranks 0 and 1 (the first two listed) stay; rank 0 becomes 02, rank 1 becomes 01.
  const std::map<std::string, std::string> expected = {{"Daily02.zip", listing[0]}, {"Daily01.zip", listing[1]}};
  EXPECT_EQ(out.files, expected);
}

TEST(RotationTest, ANewerArchiveMetLaterInAScanOutranksEarlierOnes) {
  TempDir dir;
  Archive(dir, "Daily01.zip", 5);
  Archive(dir, "Daily02.zip", 3);
  Archive(dir, "Daily03.zip", 5);
  const auto out = Rotate(dir, "Daily.zlv", 9);
  EXPECT_EQ(out.number, 4);
  EXPECT_EQ(out.files.at("Daily01.zip"), "Daily02.zip");  // the oldest
  EXPECT_EQ(out.files.size(), 3u);
}

TEST(RotationTest, TrailingSeparatorAndTheRootGiveTheSameNames) {
  TempDir dir;
  Archive(dir, "Daily01.zip", 1);
  const auto out = Rotate(dir, "Daily.zlv", 3, dir.str() + "/");
  EXPECT_EQ(out.calls, std::vector<std::string>{"ZipFileName " + dir.str() + "/Daily02.zip"});
  RecordingZip zip;
  RecordingReporter reporter;
  // The root lists without touching anything there (no archive of this name exists).
  EXPECT_EQ(RotateArchives("/", "Zelvane-test-absent-set.zlv", 3, zip, reporter), 1);
  EXPECT_EQ(zip.calls, std::vector<std::string>{"ZipFileName /Zelvane-test-absent-set01.zip"});
}

TEST(RotationTest, AMissingDestinationListsAsEmpty) {
  TempDir dir;
  RecordingZip zip;
  RecordingReporter reporter;
  EXPECT_EQ(RotateArchives(dir.str() + "/absent", "Daily.zlv", 3, zip, reporter), 1);
  EXPECT_EQ(zip.calls, std::vector<std::string>{"ZipFileName " + dir.str() + "/absent/Daily01.zip"});
}

TEST(RotationTest, ALeftoverTemporaryNameStopsTheRenaming) {
  TempDir dir;
  Archive(dir, "Daily01.zip", 1);
  Archive(dir, "Daily02.zip", 2);
  dir.Write("Daily02.zi_", "left by an interrupted run");
  RecordingZip zip;
  RecordingReporter reporter;
  EXPECT_EQ(RotateArchives(dir.str(), "Daily.zlv", 5, zip, reporter), 0);
  EXPECT_EQ(reporter.texts.back(), kAccessFailed);
  EXPECT_TRUE(zip.calls.empty());
  // Nothing was overwritten.
  EXPECT_EQ(test::ReadFile(dir.str() + "/Daily02.zi_"), "left by an interrupted run");
  EXPECT_EQ(test::ReadFile(dir.str() + "/Daily02.zip"), "Daily02.zip");
}

TEST(RotationTest, ACountOutsideOneToNinetyNineTouchesNothing) {
  for (const int kept : {0, -3, 100}) {
    TempDir dir;
    Archive(dir, "Daily01.zip", 1);
    RecordingZip zip;
    RecordingReporter reporter;
    EXPECT_EQ(RotateArchives(dir.str(), "Daily.zlv", kept, zip, reporter), 0);
    EXPECT_EQ(reporter.texts.back(), "Le nombre de sauvegardes à conserver (" + std::to_string(kept) +
                                         ") n'est pas valide : il doit être compris entre 1 et 99. "
                                         "Aucune sauvegarde n'a été modifiée.");
    EXPECT_TRUE(zip.calls.empty());
    EXPECT_EQ(Contents(dir).size(), 1u);
  }
}

TEST(RotationTest, FailuresOfAFolderWithoutRights) {
  // As an ordinary user: a folder that cannot be listed, and one whose
  // archives cannot be deleted or renamed.
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path locked = dir.path() / "locked";
  const fs::path readOnly = dir.path() / "readonly";
  fs::create_directories(locked);
  fs::create_directories(readOnly);
  for (const auto& folder : {locked, readOnly}) {
    std::ofstream(folder / "Daily01.zip") << "x";
    std::ofstream(folder / "Daily02.zip") << "y";
  }
  fs::permissions(locked, fs::perms(0300));   // no listing
  fs::permissions(readOnly, fs::perms(0555));  // no deleting or renaming
  const int status = test::RunInChild([&] {
    if (!test::DropRootRights()) return 10;
    RecordingZip zip;
    RecordingReporter reporter;
    if (RotateArchives(locked.string(), "Daily.zlv", 3, zip, reporter) != 0 || reporter.texts.back() != kListFailed)
      return 1;
    // Renaming fails (nothing to delete with 3 kept) …
    if (RotateArchives(readOnly.string(), "Daily.zlv", 3, zip, reporter) != 0 || reporter.texts.back() != kAccessFailed)
      return 2;
    // … and so does deleting (one kept).
    if (RotateArchives(readOnly.string(), "Daily.zlv", 1, zip, reporter) != 0 || reporter.texts.back() != kAccessFailed)
      return 3;
    return zip.calls.empty() ? 0 : 4;
  });
  fs::permissions(locked, fs::perms(0755));
  fs::permissions(readOnly, fs::perms(0755));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(readOnly / "Daily01.zip"));
  EXPECT_TRUE(fs::exists(readOnly / "Daily02.zip"));
}

}  // namespace
}  // namespace zelvane
