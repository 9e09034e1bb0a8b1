// Where restored files go and what is asked on the way: selected items under
// their own names in a chosen folder (or their whole path), the folder made
// only once the password is right, files already there the same left alone
// without a question, copies kept beside a file listed with their names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/restore/restore.h"
#include "core/zip/filespec.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;
using restore::Answer;

// Stands in for the user: it notes each conflict and gives the same answer to all. With forAll
// left false, the answer holds for that one file, so every later conflict is asked too and can be
// counted.
class Asking : public restore::RestoreEvents {
 public:
  Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    asked.push_back(conflict);
    forAll = false;
    return answer;
  }
  // Skipping is the default, so a question no test expected leaves the file on disk untouched.
  Answer answer = Answer::kSkip;
  std::vector<restore::Conflict> asked;
};

// Returns nothing because a fatal assertion needs a void function. A failure here ends only this
// helper, not the test that called it.
void SetTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Gives whole seconds. If the file is missing, the expectation fails and the zeroed structure
// makes the result 0.
std::time_t TimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim.tv_sec;
}

// A selected item is placed under its last path component, with whatever it holds below it.
// Slashes at either end of a selection make no difference.
TEST(PlacedName, SelectedItemsKeepTheirOwnNamesAndTheTreeTheyHold) {
  const struct {
    const char* what;
    std::string entry;
    std::vector<std::string> selection;
    // With both "home/anne" and a file inside it selected, the outer one decides, giving
    // "anne/Été/a.txt". A match must end at a slash, so "home/anne" does not hold
    // "home/annexe/a.txt", which keeps its whole path.
    std::string placed;
  } cases[] = {
      {"a selected file", "home/anne/lettre.txt", {"home/anne/lettre.txt"}, "lettre.txt"},
      {"by its original path", "home/anne/lettre.txt", {"/home/anne/lettre.txt"}, "lettre.txt"},
      {"in a selected folder", "home/anne/Été/vide/a.txt", {"home/anne/Été"}, "Été/vide/a.txt"},
      {"the selected folder itself", "home/anne/Été", {"home/anne/Été/"}, "Été"},
      {"the outermost selection wins", "home/anne/Été/a.txt", {"home/anne/Été/a.txt", "home/anne"}, "anne/Été/a.txt"},
      {"a top-level item", "home/anne/a.txt", {"home"}, "home/anne/a.txt"},
      {"nothing selected", "home/anne/a.txt", {}, "home/anne/a.txt"},
      {"held by no selected item", "home/bob/a.txt", {"home/anne"}, "home/bob/a.txt"},
      {"a name that only begins like one", "home/annexe/a.txt", {"home/anne"}, "home/annexe/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(restore::PlacedName(c.entry, c.selection), c.placed);
  }
}

// Paths of the files a restore asked about, in name order.
std::vector<std::string> AskedPaths(const Asking& events) {
  std::vector<std::string> paths;
  for (const auto& c : events.asked) paths.push_back(c.path);
  // Sorted because the order in which a restore asks is not part of what these tests check.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Runs each test on a plain and on an encrypted archive; the parameter is true for the encrypted
// one. Both are made from the same source tree.
class PlacementTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dir.Write("src/Été/lettre.txt", "Chère Anne,");
    dir.Write("src/Été/notes.txt", "notes");
    dir.Write("src/Été/Photos/plage.jpg", "jpeg");
    dir.Write("src/cible.txt", "cible");
    // The times are set before the archive is made, so it records them. They are odd on purpose
    // for the later comparison: the classic ZIP time field counts in steps of two seconds and
    // could not hold 1600000001.
    SetTime(src + "/Été/lettre.txt", 1600000001);
    SetTime(src + "/Été/notes.txt", 1600000003);
    // Under AES only the engine's source record keeps the CRC-32, and only a
    // settled file gets one.
    if (GetParam()) WaitUntilSettled(src);
    fs::create_directories(dir.str() + "/dest");
    EngineSetup setup;
    // The archive goes into "dest", beside the source folder and not inside it, so it cannot be
    // picked up by its own file specifications.
    setup.zipFileName = zip = dir.str() + "/dest/Set01.zip";
    setup.specs = {src + "/*.*", src + "/Été/*.*", src + "/Été/Photos/*.*"};
    setup.encrypt = GetParam();
    setup.password = "secret";
    const EngineRun run = RunEngine(setup);
    // A fatal failure in SetUp keeps the test body from running, so no test works on an archive
    // that was not made.
    ASSERT_EQ(run.result, 0) << run.All();
  }
  // Builds a request with the right password, or none for the plain archive. Own names and
  // creating the target are left at their defaults, and a test that needs them sets them
  // afterwards.
  restore::RestoreRequest Request(const std::string& target, std::vector<std::string> selection) const {
    restore::RestoreRequest request{zip, GetParam() ? "secret" : "", target, std::move(selection), nullptr};
    return request;
  }

  TempDir dir;
  // The member "zip" does not hide the namespace of the same name: before "::" only namespaces and
  // types are looked up, so zip::EntryNameOf still works in the tests.
  std::string src, zip;
};

TEST_P(PlacementTest, OwnNamesPutTheSelectionDirectlyInTheChosenFolder) {
  TempDir target;
  Asking events;
  auto request = Request(target.str(), {src + "/Été", src + "/cible.txt"});
  request.ownNames = true;
  const restore::RestoreResult result = restore::Restore(request, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(result.failed.empty() && result.refused.empty());
  // The whole tree is compared, so a file too many, such as one under the full source path, fails
  // as well as a missing one.
  EXPECT_EQ(ReadTree(target.str()), (std::map<std::string, std::string>{{"cible.txt", "cible"},
                                                                         {"Été/Photos/plage.jpg", "jpeg"},
                                                                         {"Été/lettre.txt", "Chère Anne,"},
                                                                         {"Été/notes.txt", "notes"}}));

  // The whole path kept, as asked.
  TempDir full;
  // Without ownNames, the same file lands under the complete entry path of the source folder.
  restore::Restore(Request(full.str(), {src + "/Été/lettre.txt"}), events);
  EXPECT_EQ(ReadTree(full.str()),
            (std::map<std::string, std::string>{{zip::EntryNameOf(src) + "/Été/lettre.txt", "Chère Anne,"}}));
  // Both targets started empty, so no conflict can have come up in either restore.
  EXPECT_TRUE(events.asked.empty());
}

TEST_P(PlacementTest, AFileTheDiskHoldsAlreadyTheSameIsNeitherAskedNorWritten) {
  TempDir target;
  Asking events;
  events.answer = Answer::kKeepBoth;
  auto request = Request(target.str(), {src + "/Été"});
  request.ownNames = true;
  // The first restore fills an empty folder, so all 3 files are written and none is asked about,
  // even with the answer already set to keep both.
  ASSERT_EQ(restore::Restore(request, events).restored, 3u);
  const std::string lettre = target.str() + "/Été/lettre.txt";
  const std::string notes = target.str() + "/Été/notes.txt";
  const std::string plage = target.str() + "/Été/Photos/plage.jpg";
  EXPECT_EQ(TimeOf(lettre), 1600000001);

  // The same bytes and time: already there. Other size and time, or the same
  // size and time but other bytes: asked, with both files described.
  { std::ofstream(plage, std::ios::trunc) << "JPEG"; }
  // "JPEG" has the same 4 bytes of length as "jpeg" and now the same time too, so only a
  // comparison of the contents can tell them apart.
  SetTime(plage, TimeOf(src + "/Été/Photos/plage.jpg"));
  { std::ofstream(notes, std::ios::trunc) << "des notes"; }
  SetTime(notes, 1500000000);
  const restore::RestoreResult again = restore::Restore(request, events);
  EXPECT_EQ(again.alreadyThere, 1u);
  EXPECT_EQ(again.restored, 2u);
  // Capitals sort before small letters in byte order, so "Photos/plage.jpg" comes before
  // "notes.txt".
  EXPECT_EQ(AskedPaths(events), (std::vector<std::string>{plage, notes}));
  for (const restore::Conflict& c : events.asked) {
    SCOPED_TRACE(c.path);
    const bool isNotes = c.path == notes;
    // The sizes are those in the archive, 5 bytes for "notes" and 4 for "jpeg"; the disk sizes
    // below are 9 for "des notes" and 4 for "JPEG".
    EXPECT_EQ(c.size, isNotes ? 5u : 4u);
    EXPECT_EQ(c.modified, TimeOf(isNotes ? src + "/Été/notes.txt" : src + "/Été/Photos/plage.jpg"));
    EXPECT_EQ(c.diskSize, isNotes ? 9u : 4u);
    EXPECT_EQ(c.diskModified, isNotes ? 1500000000 : c.modified);
  }
  EXPECT_EQ(ReadFile(plage), "JPEG");
  // The file on disk keeps its name and content, and the archive's version goes beside it with the
  // mark placed before the extension.
  EXPECT_EQ(ReadFile(target.str() + "/Été/Photos/plage (restauré).jpg"), "jpeg");
  auto kept = again.keptBoth;
  std::sort(kept.begin(), kept.end());
  // Each pair holds the full path of the file that was there and only the name of the copy made
  // beside it.
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{{plage, "plage (restauré).jpg"},
                                                                    {notes, "notes (restauré).txt"}}));
  EXPECT_EQ(restore::ShownCounts(again),
            "2 fichiers restaurés, 1 déjà présent (identique), 0 laissé tel quel, 0 non restauré");

  // Touched since: another time, the question comes.
  SetTime(lettre, 1600000005);
  // Cleared so that the next check sees only the questions of the third restore.
  events.asked.clear();
  events.answer = Answer::kSkip;
  const restore::RestoreResult touched = restore::Restore(request, events);
  // All three are asked now: the two others still differ from the archive, since keeping both left
  // them as they were, and lettre.txt has the right bytes but a time 4 seconds later.
  EXPECT_EQ(AskedPaths(events), (std::vector<std::string>{plage, lettre, notes}));
  EXPECT_EQ(touched.alreadyThere, 0u);
  EXPECT_EQ(touched.skipped, 3u);
}

TEST_P(PlacementTest, AMissingFolderIsMadeOnlyOnceThePasswordIsRight) {
  const std::string target = dir.str() + "/nouveau/dossier";
  Asking events;
  // An empty selection restores everything in the archive.
  auto request = Request(target, {});
  request.createTarget = true;
  // Only the encrypted archive has a password to get wrong, so the plain run goes straight to the
  // successful restore.
  if (GetParam()) {
    request.password = "faux";
    EXPECT_TRUE(restore::Restore(request, events).wrongPassword);
    // The upper of the two missing folders is checked, so a path made only in part is noticed too.
    EXPECT_FALSE(fs::exists(dir.str() + "/nouveau"));
    request.password = "secret";
  }
  const restore::RestoreResult result = restore::Restore(request, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_EQ(ReadFile(target + "/" + zip::EntryNameOf(src) + "/cible.txt"), "cible");
}

// Names the two variants "Plain" and "Encrypted" instead of by number, so a failure shows which
// kind of archive it concerns.
INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, PlacementTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace zelvane::test
