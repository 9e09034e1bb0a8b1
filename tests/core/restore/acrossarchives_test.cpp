// Every archive of a set at once: the files a search finds with the archives
// that hold them, identical copies grouped; the files of a folder that the
// disk no longer has, each from its newest archive, and their restore.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/restore/acrossarchives.h"
#include "core/restore/archives.h"
#include "core/restore/restore.h"
#include "core/restore/searchkey.h"
#include "core/zip/filespec.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Builds a small backup history with the real engine, then checks what can be learned and
// recovered from all its archives together, once in plain form and once encrypted. The fixture
// makes three archives and then alters the disk, and each test lists the archives anew and passes
// them to the search or to the listing of missing files. Missing files go on through a plan to the
// restore itself. Everything rests on modification times, because they decide which archive is the
// newest; they are therefore set by hand after each write.
void SetTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Looks at the name itself and does not follow a link; -1 stands for a file that cannot be
// examined.
std::time_t Modified(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Has an accented letter, so the encrypted round also covers a password beyond ASCII.
constexpr const char* kPassword = "sésame";

// Answers every conflict of a restore with a skip and keeps the paths, so a test can tell which
// files were found in the way.
class SkipEvents : public restore::RestoreEvents {
 public:
  restore::Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    // Keeps the answer to this one file, so that a further conflict would be asked about, and
    // recorded, as well.
    forAll = false;
    conflicts.push_back(conflict.path);
    return restore::Answer::kSkip;
  }
  std::vector<std::string> conflicts;
};

// Three backups of a set "Set" (Set01 the oldest). Between them "perdu.txt"
// changes each time and is deleted after the last; "sous/profond.txt" is
// deleted before the last; "ancien.txt" is renamed "nouveau.txt" before the
// last; "garde.txt" never changes; "change.txt" has other bytes on disk now.
class AcrossArchivesTest : public ::testing::TestWithParam<bool> {
 protected:
  // The order of the steps is the history: what is on disk when Backup is called is what that
  // archive holds. The changes after the third backup are in no archive, which is what makes
  // "perdu.txt" missing and "change.txt" different.
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/dest";
    fs::create_directories(dest);
    Put("perdu.txt", "perdu, première version");
    Put("sous/profond.txt", "profond");
    Put("ancien.txt", "le nom d'avant");
    Put("garde.txt", "toujours là");
    Put("change.txt", "archivé");
    Put("Été.txt", "accents");
    Backup("Set01.zip", 1000);
    Put("perdu.txt", "perdu, deuxième version plus longue");
    Backup("Set02.zip", 2000);
    Put("perdu.txt", "perdu, troisième");
    fs::remove(src + "/sous/profond.txt");
    fs::rename(src + "/ancien.txt", src + "/nouveau.txt");
    Backup("Set03.zip", 3000);
    fs::remove(src + "/perdu.txt");
    Put("change.txt", "d'autres octets");
  }

  void Put(const std::string& name, const std::string& bytes) {
    dir.Write("src/" + name, bytes);
    // All the files get one same date, so the versions of "perdu.txt" differ by their bytes and
    // not by their time.
    SetTime(src + "/" + name, 1500000000);
  }

  void Backup(const std::string& name, std::time_t age) {
    EngineSetup setup;
    setup.zipFileName = dest + "/" + name;
    // The subfolder has a specification of its own. At the third backup it is empty, and the run
    // must still end with 0.
    setup.specs = {src + "/*.*", src + "/sous/*.*"};
    setup.encrypt = GetParam();
    // Given in the plain round too, where the encrypt flag alone keeps the archive unencrypted.
    setup.password = kPassword;
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, 0) << run.All();
    // Has to follow the run, which has just written the archive with the current time. The ages
    // 1000, 2000 and 3000 then fix the order, with Set03 as the newest.
    SetTime(setup.zipFileName, age);
  }

  // Reads the folder again at each call, so a test that damages or adds an archive sees it in its
  // next listing.
  std::vector<restore::ArchiveFile> Archives() {
    const restore::ArchiveListing listing = restore::ListSetArchives(dest, "Set");
    EXPECT_TRUE(listing.ok) << listing.message;
    return listing.archives;
  }

  // Empty in the plain round, as for a user who has no password to give.
  std::string Password() const { return GetParam() ? kPassword : ""; }

  TempDir dir;
  std::string src, dest;
};

TEST_P(AcrossArchivesTest, MissingFilesOfAFolderAreExactlyThoseGoneEachFromItsNewestArchive) {
  // No password is passed, even in the encrypted round: names, sizes and holders have to be found
  // without one.
  const restore::MissingFiles missing = restore::ListMissingFiles(Archives(), src);
  EXPECT_TRUE(missing.unread.empty());
  EXPECT_FALSE(missing.cancelled);
  // "ancien.txt" was in Set01 and Set02 before its renaming, hence 2 holders and Set02 as the
  // newest. "perdu.txt" is in all three. The rows follow the order of the paths, since they are
  // compared by index.
  const struct {
    const char* name;
    const char* archive;
    std::size_t holders;
    std::uint64_t size;
  } expected[] = {
      {"ancien.txt", "Set02.zip", 2, std::string("le nom d'avant").size()},
      {"perdu.txt", "Set03.zip", 3, std::string("perdu, troisième").size()},
      {"sous/profond.txt", "Set02.zip", 2, std::string("profond").size()},
  };
  // Files still on disk must stay out, "change.txt" included: its bytes differ from the archived
  // ones, but a file that is present is not missing.
  ASSERT_EQ(missing.files.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    const restore::MissingFile& f = missing.files[i];
    EXPECT_EQ(f.diskPath, src + "/" + expected[i].name);
    EXPECT_EQ(f.entryName, zip::EntryNameOf(f.diskPath));
    EXPECT_EQ(f.newest.archive.name, expected[i].archive);
    // The rank is the archive's place among all those listed, newest first and counted from 1:
    // Set03 has 1, Set02 has 2.
    EXPECT_EQ(f.newest.rank, std::string(expected[i].archive) == "Set03.zip" ? 1u : 2u);
    EXPECT_EQ(f.holders, expected[i].holders);
    EXPECT_EQ(f.newest.entry.size, expected[i].size);
  }
  // Below a subfolder, only what it held; a folder named like a file's start holds nothing of it.
  const restore::MissingFiles below = restore::ListMissingFiles(Archives(), src + "/sous/");
  ASSERT_EQ(below.files.size(), 1u);
  EXPECT_EQ(below.files[0].diskPath, src + "/sous/profond.txt");
  EXPECT_TRUE(restore::ListMissingFiles(Archives(), src + "/sou").files.empty());
  // A link left under the name is there, even broken.
  fs::create_symlink(dir.str() + "/nulle-part", src + "/perdu.txt");
  // One less than the three before: the link itself counts as present, although following it leads
  // nowhere.
  EXPECT_EQ(restore::ListMissingFiles(Archives(), src).files.size(), 2u);
}

// Goes the whole way from the missing files to the disk: list, plan, restore step by step, then
// list again. A file recreated between the plan and the restore checks that a plan gone stale does
// not overwrite anything.
TEST_P(AcrossArchivesTest, RestoringThemBringsBackTheirBytesAndTouchesNothingPresent) {
  const std::time_t changedTime = Modified(src + "/change.txt");
  const restore::MissingFiles missing = restore::ListMissingFiles(Archives(), src);
  const std::vector<restore::RestoreStep> steps = restore::PlanRestore(missing.files);
  // Three files make two steps because the plan groups them by archive: "perdu.txt" from Set03,
  // then "ancien.txt" and "sous/profond.txt" together from Set02, so each archive is visited once.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].archive.name, "Set03.zip");
  EXPECT_EQ(steps[0].entries, std::vector<std::string>{zip::EntryNameOf(src + "/perdu.txt")});
  EXPECT_EQ(steps[1].archive.name, "Set02.zip");
  EXPECT_EQ(steps[1].entries.size(), 2u);
  // One of them comes back meanwhile: it is left as it is.
  dir.Write("src/ancien.txt", "revenu entre-temps");
  SkipEvents events;
  std::size_t restored = 0;
  for (const restore::RestoreStep& step : steps) {
    restore::RestoreRequest request;
    request.archive = step.archive.path;
    // Device and inode come from the listing, so the request carries the identity of the file the
    // plan was made from and not just its path.
    request.device = step.archive.device;
    request.inode = step.archive.inode;
    request.password = Password();
    // The entries are named after full disk paths, so the root as target brings them back to where
    // they were.
    request.target = "/";
    request.selection = step.entries;
    const restore::RestoreResult result = restore::Restore(request, events);
    ASSERT_TRUE(result.started) << result.message;
    // The skipped file must not be counted here: leaving a file alone at the user's word is no
    // failure.
    EXPECT_TRUE(result.failed.empty());
    restored += result.restored;
  }
  // Three files were planned and one was skipped.
  EXPECT_EQ(restored, 2u);
  EXPECT_EQ(events.conflicts, std::vector<std::string>{src + "/ancien.txt"});
  EXPECT_EQ(ReadFile(src + "/perdu.txt"), "perdu, troisième");
  EXPECT_EQ(ReadFile(src + "/sous/profond.txt"), "profond");
  EXPECT_EQ(ReadFile(src + "/ancien.txt"), "revenu entre-temps");
  EXPECT_EQ(ReadFile(src + "/change.txt"), "d'autres octets");
  // Equal bytes alone would not exclude a rewrite; the unchanged date does.
  EXPECT_EQ(Modified(src + "/change.txt"), changedTime);
  EXPECT_EQ(ReadFile(src + "/nouveau.txt"), "le nom d'avant");
  // "ancien.txt" no longer counts as missing although its bytes are not the archived ones, because
  // a file of that name exists.
  EXPECT_TRUE(restore::ListMissingFiles(Archives(), src).files.empty());
}

// A damaged archive among them: what it still reads counts, it is named.
TEST_P(AcrossArchivesTest, ADamagedArchiveStillGivesWhatItCan) {
  std::string bytes = ReadFile(dest + "/Set03.zip");
  const std::string name = zip::EntryNameOf(src + "/perdu.txt");
  // A ZIP local header has 30 fixed bytes followed by the name, and it comes before the central
  // directory, so the first match of the name minus 30 is where the header begins. Flipping one
  // bit turns the "P" (0x50) of its signature into 0x51, while the central directory still lists
  // the entry.
  bytes[bytes.find(name) - 30] ^= 0x01;  // its local header's signature
  std::ofstream(dest + "/Set03.zip", std::ios::binary | std::ios::trunc) << bytes;
  // Rewriting the file gave it the current time, which would make it newer than Set04; its old age
  // puts it back in its place.
  SetTime(dest + "/Set03.zip", 3000);
  dir.Write("pas-une-archive", "");
  fs::copy_file(dir.str() + "/pas-une-archive", dest + "/Set04.zip");
  // The newest of all and empty, so the listing must get past an archive that gives nothing before
  // it reaches the others.
  SetTime(dest + "/Set04.zip", 4000);

  const restore::MissingFiles missing = restore::ListMissingFiles(Archives(), src);
  // Both are reported, newest first, even though Set03 still yields most of its entries.
  ASSERT_EQ(missing.unread.size(), 2u);
  EXPECT_EQ(missing.unread[0].archive.name, "Set04.zip");
  EXPECT_EQ(missing.unread[1].archive.name, "Set03.zip");
  EXPECT_NE(missing.unread[1].message.find("Archive endommagée : 1 entrée illisible"), std::string::npos)
      << missing.unread[1].message;
  ASSERT_EQ(missing.files.size(), 3u);
  EXPECT_EQ(missing.files[1].diskPath, src + "/perdu.txt");
  EXPECT_EQ(missing.files[1].newest.archive.name, "Set02.zip");  // the newest that can give it
  // Set03 is no longer counted for this file, as its copy there cannot be read: Set02 and Set01
  // remain.
  EXPECT_EQ(missing.files[1].holders, 2u);

  const restore::FoundFiles found = restore::SearchAllArchives(Archives(), "garde", Password());
  ASSERT_EQ(found.files.size(), 1u);
  ASSERT_EQ(found.files[0].versions.size(), 1u);
  EXPECT_EQ(found.files[0].versions[0].holders.size(), 3u);  // the damaged archive's intact entry included
}

// The result has three levels: a file by its path, its versions by content, and for each version
// the archives that hold it. "perdu.txt" gives three versions with one holder each, "garde.txt"
// one version with three holders.
TEST_P(AcrossArchivesTest, TheSearchGroupsIdenticalCopiesAndIgnoresCaseAndAccents) {
  const restore::FoundFiles found = restore::SearchAllArchives(Archives(), "PERDU", Password());
  EXPECT_TRUE(found.unread.empty());
  ASSERT_EQ(found.files.size(), 1u);
  EXPECT_EQ(found.files[0].diskPath, src + "/perdu.txt");
  ASSERT_EQ(found.files[0].versions.size(), 3u);  // three contents
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(found.files[0].versions[i].holders.size(), 1u);
    // Versions come newest first, so version 0 is in the archive of rank 1, version 1 in rank 2
    // and version 2 in rank 3.
    EXPECT_EQ(found.files[0].versions[i].holders[0].rank, i + 1);
  }
  EXPECT_EQ(found.files[0].versions[0].size, std::string("perdu, troisième").size());

  const restore::FoundFiles same = restore::SearchAllArchives(Archives(), "garde", Password());
  ASSERT_EQ(same.files.size(), 1u);
  ASSERT_EQ(same.files[0].versions.size(), 1u);
  const restore::SameCopies& v = same.files[0].versions[0];
  // The checksum is what allows copies to be declared identical, so a grouped version must have
  // one.
  ASSERT_TRUE(v.crc.has_value());
  ASSERT_EQ(v.holders.size(), 3u);
  EXPECT_EQ(v.holders[0].archive.name, "Set03.zip");
  EXPECT_EQ(v.holders[2].archive.name, "Set01.zip");

  // Without accents; encrypted and without the password, copies cannot be compared.
  const restore::FoundFiles accents = restore::SearchAllArchives(Archives(), "ete", Password());
  ASSERT_EQ(accents.files.size(), 1u);
  EXPECT_EQ(accents.files[0].diskPath, src + "/Été.txt");
  if (GetParam()) {
    const restore::FoundFiles blind = restore::SearchAllArchives(Archives(), "garde");
    ASSERT_EQ(blind.files.size(), 1u);
    // Without a checksum nothing proves the copies equal, so they stay apart, one version per
    // archive, even though the file never changed.
    EXPECT_EQ(blind.files[0].versions.size(), 3u);
    EXPECT_FALSE(blind.files[0].versions[0].crc.has_value());
  }
  // Names only, not their folders; a search of nothing found is empty.
  EXPECT_TRUE(restore::SearchAllArchives(Archives(), "sous", Password()).files.empty());
  EXPECT_TRUE(restore::SearchAllArchives(Archives(), "introuvable", Password()).files.empty());
}

TEST(SearchKeyTest, AccentsAndCaseDoNotCount) {
  EXPECT_EQ(restore::SearchKey("Été Ça"), restore::SearchKey("ete ca"));
  // Matches takes the name as it is but the wanted text already turned into a key, and it accepts
  // a match in the middle of the name.
  EXPECT_TRUE(restore::Matches("Facture-ÉLECTRICITÉ.pdf", restore::SearchKey("electricite")));
  EXPECT_FALSE(restore::Matches("facture.pdf", restore::SearchKey("électricité")));
}

// Runs each test of the fixture twice, with false for plain archives and true for encrypted ones.
INSTANTIATE_TEST_SUITE_P(Encrypted, AcrossArchivesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Encrypted") : std::string("Plain");
                         });

}  // namespace
}  // namespace zelvane::test
