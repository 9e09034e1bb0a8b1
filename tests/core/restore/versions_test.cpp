// The versions of one file across a set's archives, written by the engine:
// which archives hold it, and how each copy compares with the file on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "core/restore/archives.h"
#include "core/restore/versions.h"
#include "core/zip/filespec.h"
#include "zip_test_util.h"

namespace zelvane::restore {
void PrintTo(OnDisk state, std::ostream* out) { *out << ShownState(state); }
}  // namespace zelvane::restore

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;
using restore::OnDisk;

void SetTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr std::time_t kFirst = 1600000000, kSecond = 1650000000;
const std::string kOne = "version une";
const std::string kTwo = "la version deux";

// How the archives keep the CRC-32 of a file: in the CRC field; under AES,
// only in the private field of archives written by earlier versions, for a
// file that had settled before the run; archives written now keep none
// (read by decrypting it).
enum class Kept { kPlain, kEncryptedRecorded, kEncryptedFresh };

// Three backups of a set "Set": the letter as first written (the oldest
// archive, set aside by a run that was killed), then changed (the second),
// then deleted (the newest holds only another file).
class VersionsTest : public ::testing::TestWithParam<Kept> {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/dest";
    fs::create_directories(dest);
    letter = dir.Write("src/lettre.txt", kOne);
    dir.Write("src/autre.txt", "autre");
    SetTime(letter, kFirst);
    Backup("Set01.zip", 1000);
    fs::rename(dest + "/Set01.zip", dest + "/.Set01.zip.zlv-aside");
    dir.Write("src/lettre.txt", kTwo);
    SetTime(letter, kSecond);
    Backup("Set02.zip", 2000);
    fs::remove(letter);
    Backup("Set03.zip", 3000);
  }

  void Backup(const std::string& name, std::time_t age) {
    EngineSetup setup;
    setup.zipFileName = dest + "/" + name;
    setup.specs = {src + "/*.*"};
    setup.encrypt = GetParam() != Kept::kPlain;
    setup.password = "sésame";
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, 0) << run.All();
    if (GetParam() == Kept::kEncryptedRecorded) {  // as an earlier version wrote it
      std::map<std::string, std::string> contents;
      for (const auto& e : fs::directory_iterator(src))
        contents[zip::EntryNameOf(e.path().string())] = ReadFile(e.path().string());
      ASSERT_TRUE(AddOlderSourceFields(setup.zipFileName, contents));
    }
    SetTime(setup.zipFileName, age);
  }

  restore::FileVersions Versions(const std::string& path, const std::string& password = "sésame") {
    const restore::ArchiveListing listing = restore::ListSetArchives(dest, "Set");
    EXPECT_TRUE(listing.ok) << listing.message;
    return restore::ListVersions(listing.archives, path, password);
  }

  TempDir dir;
  std::string src, dest, letter;
};

TEST_P(VersionsTest, EveryArchiveThatHoldsTheFileWithItsDateSizeAndState) {
  dir.Write("src/lettre.txt", kTwo);  // the second version is back on disk
  SetTime(letter, kSecond);
  const restore::FileVersions versions = Versions(letter);
  EXPECT_EQ(versions.entryName, zip::EntryNameOf(letter));
  EXPECT_EQ(versions.diskPath, letter);
  EXPECT_TRUE(versions.onDisk);
  EXPECT_EQ(versions.diskSize, kTwo.size());
  EXPECT_TRUE(versions.unread.empty());
  ASSERT_EQ(versions.versions.size(), 2u);  // the newest archive does not hold it
  const struct {
    std::size_t rank;
    const char* archive;
    std::uint64_t size;
    std::time_t modified;
    OnDisk state;
  } expected[] = {
      {2, "Set02.zip", kTwo.size(), kSecond, OnDisk::kSame},
      {3, ".Set01.zip.zlv-aside", kOne.size(), kFirst, OnDisk::kDifferent},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].archive);
    const restore::FileVersion& v = versions.versions[i];
    EXPECT_EQ(v.rank, expected[i].rank);
    EXPECT_EQ(v.archive.name, expected[i].archive);
    EXPECT_EQ(v.entry.size, expected[i].size);
    EXPECT_EQ(v.entry.modified, expected[i].modified);
    EXPECT_EQ(v.onDisk, expected[i].state) << v.unknownWhy;
  }
  EXPECT_EQ(versions.versions[1].archive.note, "mise de côté par une sauvegarde interrompue");

  // Named as the archives list it, the same file.
  const restore::FileVersions byEntry = Versions("./" + zip::EntryNameOf(letter));
  ASSERT_EQ(byEntry.versions.size(), 2u);
  EXPECT_EQ(byEntry.versions[0].rank, 2u);
  EXPECT_EQ(byEntry.versions[0].onDisk, OnDisk::kSame);

  // Without the password, only a CRC-32 the archive keeps in the clear compares.
  const struct {
    const char* password;
    OnDisk state;
    const char* why;
  } passwords[] = {
      {"", OnDisk::kUnknown, "archive chiffrée, sans somme de contrôle lisible sans son mot de passe"},
      {"autre", OnDisk::kUnknown, "archive chiffrée avec un autre mot de passe que celui du set"},
  };
  for (const auto& p : passwords) {
    SCOPED_TRACE(p.password);
    const restore::FileVersion v = Versions(letter, p.password).versions.at(0);
    EXPECT_EQ(v.onDisk, GetParam() == Kept::kEncryptedFresh ? p.state : OnDisk::kSame);
    EXPECT_EQ(v.unknownWhy, GetParam() == Kept::kEncryptedFresh ? p.why : "");
  }

  // A file no archive holds has no version.
  EXPECT_TRUE(Versions(src + "/nulle-part.txt").versions.empty());
}

// The second version against what the disk holds under its name: the size
// decides when it differs, else the CRC-32 of the bytes; the time alone
// does not make a copy differ.
TEST_P(VersionsTest, TheCopyOnDiskIsComparedBySizeThenCrc) {
  std::string sameSize = kTwo;
  sameSize[3] = 'W';
  const struct {
    const char* what;
    const char* content;  // nullptr: nothing there; "/": a folder
    std::time_t modified;
    OnDisk state;
  } cases[] = {
      {"the same bytes", kTwo.c_str(), kSecond, OnDisk::kSame},
      {"the same bytes, touched since", kTwo.c_str(), kSecond + 3600, OnDisk::kSame},
      {"same size and time, one byte changed", sameSize.c_str(), kSecond, OnDisk::kDifferent},
      {"longer", "la version deux, plus longue", kSecond, OnDisk::kDifferent},
      {"nothing there", nullptr, 0, OnDisk::kMissing},
      {"a folder there", "/", 0, OnDisk::kDifferent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(letter);
    if (c.content != nullptr && std::string(c.content) == "/") {
      fs::create_directories(letter);
    } else if (c.content != nullptr) {
      dir.Write("src/lettre.txt", c.content);
      SetTime(letter, c.modified);
    }
    const restore::FileVersions versions = Versions(letter);
    ASSERT_EQ(versions.versions.size(), 2u);
    EXPECT_EQ(versions.versions[0].archive.name, "Set02.zip");
    EXPECT_EQ(versions.versions[0].onDisk, c.state) << versions.versions[0].unknownWhy;
  }
}

// An archive that cannot be read is said, not passed over: it may hold a version.
TEST_P(VersionsTest, AnUnreadableArchiveIsReported) {
  const std::string damaged = dir.Write("dest/Set04.zip", "pas une archive");
  SetTime(damaged, 4000);
  const restore::FileVersions versions = Versions(letter);
  ASSERT_EQ(versions.unread.size(), 1u);
  EXPECT_EQ(versions.unread[0].rank, 1u);
  EXPECT_EQ(versions.unread[0].archive.name, "Set04.zip");
  EXPECT_NE(versions.unread[0].message.find("ne peut pas être lue"), std::string::npos) << versions.unread[0].message;
  ASSERT_EQ(versions.versions.size(), 2u);
  EXPECT_EQ(versions.versions[0].rank, 3u);
  EXPECT_EQ(versions.versions[0].onDisk, OnDisk::kMissing);
}

// A damaged archive: a version it can still read is listed; one it may hold
// among what cannot be read makes it reported, with what is damaged.
TEST_P(VersionsTest, ADamagedArchiveGivesWhatItCanAndSaysWhatItCannot) {
  const auto damage = [&](const std::string& archive, const std::string& file) {
    std::string bytes = ReadFile(archive);
    const std::string name = zip::EntryNameOf(src + "/" + file);
    bytes[bytes.find(name) - 30] ^= 0x01;  // its local header's signature
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  };
  damage(dest + "/Set02.zip", "lettre.txt");
  damage(dest + "/.Set01.zip.zlv-aside", "autre.txt");
  SetTime(dest + "/Set02.zip", 2000);
  SetTime(dest + "/.Set01.zip.zlv-aside", 1000);
  const restore::FileVersions versions = Versions(letter);
  ASSERT_EQ(versions.unread.size(), 1u);
  EXPECT_EQ(versions.unread[0].rank, 2u);
  EXPECT_EQ(versions.unread[0].message, "Archive endommagée : 1 entrée illisible, les 2 autres peuvent être restaurées.");
  ASSERT_EQ(versions.versions.size(), 1u);
  EXPECT_EQ(versions.versions[0].rank, 3u);
  EXPECT_EQ(versions.versions[0].entry.size, kOne.size());
  EXPECT_EQ(versions.versions[0].onDisk, OnDisk::kMissing);
}

std::string KeptName(const ::testing::TestParamInfo<Kept>& info) {
  switch (info.param) {
    case Kept::kPlain: return "Plain";
    case Kept::kEncryptedRecorded: return "EncryptedRecorded";
    case Kept::kEncryptedFresh: return "EncryptedFresh";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Kept, VersionsTest,
                         ::testing::Values(Kept::kPlain, Kept::kEncryptedRecorded, Kept::kEncryptedFresh), KeptName);

}  // namespace
}  // namespace zelvane::test
