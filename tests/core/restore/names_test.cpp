// Names come back as the bytes they were stored as: decomposed (as files
// copied from a Mac have them), composed and mixed forms of one name are
// different files, listed, restored, selected and looked up each as itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/restore/archives.h"
#include "core/restore/restore.h"
#include "core/restore/versions.h"
#include "core/zip/filespec.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Gives one fixed answer to each conflict and records the path asked about, so a test can count
// how many existing files the restore found.
class Keep : public restore::RestoreEvents {
 public:
  restore::Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    asked.push_back(conflict.path);
    // Left false so that the question comes again for the next file; with true, one answer would
    // cover the rest and `asked` would no longer count conflicts.
    forAll = false;
    return answer;
  }
  restore::Answer answer = restore::Answer::kReplace;
  std::vector<std::string> asked;
};

// Shown on screen, this and kNfc look the same, but this one is 10 bytes long and kNfc 9, so a
// byte comparison tells them apart.
const std::string kNfd = "Cafe\xcc\x81.txt";                     // e + COMBINING ACUTE ACCENT
const std::string kNfc = "Caf\xc3\xa9.txt";                      // é precomposed
const std::string kMixed = "Ame\xcc\x81lie et Zo\xc3\xa9.txt";   // one of each
const std::string kNfdFolder = "Re\xcc\x81sume\xcc\x81";

// Lists one level only, folders included; the set makes the result independent of the order in
// which the directory is read.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The parameter says whether the archive is encrypted; each test gets a new source folder and
// archive from SetUp.
class ByteNamesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    // Needs a file system that keeps names as bytes: on one that normalises them, the next write
    // would land in this same file. The contents differ so that a mix-up of names shows.
    dir.Write("src/" + kNfd, "decompose");
    dir.Write("src/" + kNfc, "compose");
    dir.Write("src/" + kMixed, "mixte");
    dir.Write("src/" + kNfdFolder + "/note.txt", "dans le dossier");
    fs::create_directories(dir.str() + "/dest");
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/dest/Set01.zip";
    setup.specs = {src + "/*.*", src + "/" + kNfdFolder + "/*.*"};
    setup.encrypt = GetParam();
    setup.password = "secret";
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, 0) << run.All();
    zip = setup.zipFileName;
  }
  std::string Entry(const std::string& relative) const { return zip::EntryNameOf(src + "/" + relative); }
  std::string Password() const { return GetParam() ? "secret" : ""; }

  TempDir dir;
  std::string src, zip;
};

TEST_P(ByteNamesTest, TheListingHasEveryNameAsStored) {
  const restore::ArchiveContent content = restore::ReadContent(zip);
  ASSERT_TRUE(content.ok) << content.message;
  std::set<std::string> names;
  for (const auto& e : content.entries) names.insert(e.name);
  for (const std::string& name : {kNfd, kNfc, kMixed, kNfdFolder + "/note.txt"})
    EXPECT_EQ(names.count(Entry(name)), 1u) << name;
}

TEST_P(ByteNamesTest, InPlaceRestoreReplacesEachOriginalAndAddsNoName) {
  // Only changed files raise a question. note.txt keeps its content, so three conflicts are
  // expected below, not four.
  for (const std::string& name : {kNfd, kNfc, kMixed}) dir.Write("src/" + name, "changé depuis");
  const std::set<std::string> before = {kNfd, kNfc, kMixed, kNfdFolder};
  Keep events;
  // With "/" as the target, entries go back to the paths they were backed up from.
  const restore::RestoreResult result = restore::Restore({zip, Password(), "/", {}, nullptr}, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(result.failed.empty() && result.refused.empty()) << result.message;
  EXPECT_EQ(events.asked.size(), 3u);  // each original was found under its own bytes
  // A name converted on its way back would show here as a fifth name beside the four.
  EXPECT_EQ(NamesIn(src), before);
  EXPECT_EQ(ReadFile(src + "/" + kNfd), "decompose");
  EXPECT_EQ(ReadFile(src + "/" + kNfc), "compose");
  EXPECT_EQ(ReadFile(src + "/" + kMixed), "mixte");
  EXPECT_EQ(NamesIn(src + "/" + kNfdFolder), std::set<std::string>{"note.txt"});
}

TEST_P(ByteNamesTest, APathIsSelectedAndLookedUpByItsBytes) {
  for (const std::string& name : {kNfd, kNfc, kMixed}) {
    SCOPED_TRACE(name);
    TempDir target;
    Keep events;
    restore::RestoreRequest request{zip, Password(), target.str(), {src + "/" + name}, nullptr};
    const restore::RestoreResult result = restore::Restore(request, events);
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_TRUE(result.failed.empty()) << (result.failed.empty() ? "" : result.failed[0].reason);
    // Matching by normalised form would take both kNfd and kNfc for either one and give 2.
    EXPECT_EQ(result.restored, 1u);
    EXPECT_TRUE(fs::exists(target.str() + "/" + Entry(name)));

    const restore::ArchiveListing listing = restore::ListSetArchives(dir.str() + "/dest", "Set");
    const restore::FileVersions versions = restore::ListVersions(listing.archives, src + "/" + name, Password());
    ASSERT_EQ(versions.versions.size(), 1u);
    EXPECT_EQ(versions.versions[0].entry.name, Entry(name));
    // The sources are untouched since SetUp, so the version found must equal the file on disk
    // under those same bytes.
    EXPECT_EQ(versions.versions[0].onDisk, restore::OnDisk::kSame);
  }
}

// Runs each test twice, with false and then true; the lambda turns the parameter into the suffix
// of the test's name.
INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, ByteNamesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace zelvane::test
