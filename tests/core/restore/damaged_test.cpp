// Restoring archives the engine wrote once their structure was damaged: a
// local header, the central directory, the file cut short. Every entry that
// can still be read and checked comes back, the others are named; with a
// password, what is read from the local headers is still held against the
// seal.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "core/restore/archives.h"
#include "core/restore/restore.h"
#include "core/zip/filespec.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

class Replace : public restore::RestoreEvents {
 public:
  restore::Answer Exists(const restore::Conflict&, bool& forAll) override {
    forAll = true;
    return restore::Answer::kReplace;
  }
  bool Unchecked(const std::string& text) override {
    warnings.push_back(text);
    return true;
  }
  std::vector<std::string> warnings;
};

void Store(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> Named(const std::vector<restore::Problem>& problems) {
  std::set<std::string> names;
  for (const auto& p : problems) names.insert(p.path);
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class DamagedArchiveTest : public ::testing::TestWithParam<bool> {  // with a password
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    const char* names[] = {"a-un.txt", "b-deux.txt", "c-trois.txt", "sous/d-quatre.txt", "sous/e-cinq.txt"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      const std::string content = RandomBytes(3000 + 1000 * i, static_cast<unsigned>(i + 1));
      dir.Write(std::string("src/") + names[i], content);
      contents[zip::EntryNameOf(src + "/" + names[i])] = content;
    }
    fs::permissions(src + "/b-deux.txt", fs::perms(0640));
    fs::create_directories(dir.str() + "/dest");
    zip = dir.str() + "/dest/Set01.zip";
    EngineSetup setup;
    setup.zipFileName = zip;
    setup.specs = {src + "/*.*", src + "/sous/*.*"};
    setup.emptyFolders = true;
    setup.level = 6;
    setup.encrypt = GetParam();
    setup.password = GetParam() ? "secret" : "";
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, 0) << run.All();
    intact = ReadFile(zip);
    directory = ReadCentralDirectory(zip);
    ASSERT_TRUE(directory.ok);
    victim = zip::EntryNameOf(src + "/c-trois.txt");
    ASSERT_NE(directory.Find(victim), nullptr);
  }
  const CentralEntry& Record(const std::string& name) const { return *directory.Find(name); }
  restore::RestoreResult Restore(Replace& events, const std::string& target) {
    return restore::Restore({zip, GetParam() ? "secret" : "", target, {}, nullptr}, events);
  }
  // The files after `name` in the archive.
  std::set<std::string> After(const std::string& name) const {
    std::set<std::string> after;
    const std::uint64_t at = Record(name).localOffset;
    for (const auto& [file, content] : contents)
      if (Record(file).localOffset > at) after.insert(file);
    return after;
  }

  TempDir dir;
  std::string src, zip, intact, victim;
  std::map<std::string, std::string> contents;  // by entry name
  CentralDirectory directory;
};

TEST_P(DamagedArchiveTest, EveryIntactEntryComesBackAndTheOthersAreNamed) {
  const std::uint64_t local = Record(victim).localOffset;
  const std::uint64_t data = StoredDataOffset(zip, Record(victim));
  std::uint64_t centralStart = intact.find("PK\x01\x02");
  ASSERT_NE(centralStart, std::string::npos);
  const struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
    bool victimLost;      // the victim is named, not restored
    bool directoryRead;   // the central directory still reads whole
    bool afterLost;       // the files after the victim are gone
    bool traced;          // a header or record of the victim is left to name it, seal or not
  } cases[] = {
      {"local header signature", [&](std::string b) { b[local + 1] ^= 0x01; return b; }, true, true, false, true},
      {"local header name length", [&](std::string b) { b[local + 26] ^= 0x04; return b; }, true, true, false, true},
      {"central directory", [&](std::string b) { b[centralStart + 2] ^= 0x01; return b; }, false, false, false, true},
      {"end of the central directory",
       [&](std::string b) { b[b.rfind("PK\x05\x06") + 3] ^= 0x01; return b; }, false, false, false, true},
      {"truncated in the victim's data", [&](std::string b) { return b.substr(0, data + 500); }, true, false, true,
       true},
      {"signature and directory",
       [&](std::string b) { b[local] ^= 0x01; b[centralStart + 2] ^= 0x01; return b; }, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(zip, c.damage(intact));
    const restore::ArchiveContent content = restore::ReadContent(zip);
    ASSERT_TRUE(content.ok) << content.message;
    EXPECT_TRUE(content.damaged);
    EXPECT_EQ(content.directoryRead, c.directoryRead);
    EXPECT_NE(restore::DamageNote(content).find("Archive endommagée"), std::string::npos);
    if (GetParam()) {
      EXPECT_EQ(restore::CheckPassword(zip, content, "secret"), restore::PasswordCheck::kRight);
      EXPECT_EQ(restore::CheckPassword(zip, content, "Secret"), restore::PasswordCheck::kWrong);
    }

    TempDir target;
    Replace events;
    const restore::RestoreResult result = Restore(events, target.str());
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_FALSE(result.wrongPassword);
    EXPECT_TRUE(result.tampered.empty()) << result.tampered[0].path << ": " << result.tampered[0].reason;
    EXPECT_FALSE(result.damage.empty());
    std::set<std::string> lost;
    if (c.victimLost) lost.insert(victim);
    if (c.afterLost) lost.merge(After(victim));
    for (const auto& [name, bytes] : contents) {
      SCOPED_TRACE(name);
      const std::string restored = target.str() + "/" + name;
      if (lost.count(name) != 0) {
        EXPECT_FALSE(fs::exists(restored));
        continue;
      }
      ASSERT_TRUE(fs::exists(restored));
      EXPECT_EQ(ReadFile(restored), bytes);
    }
    // Named: the victim when a header or a record of it is left, or the
    // seal lists it; the files cut off with the seal are not known.
    std::set<std::string> named = Named(result.failed);
    if (c.victimLost) EXPECT_EQ(named.count(victim), c.traced || GetParam() ? 1u : 0u);
    for (const std::string& name : named) EXPECT_EQ(lost.count(name), 1u) << name;
    if (!c.afterLost && (c.traced || GetParam())) EXPECT_EQ(named, lost);
    // The mode the directory or the seal keeps; else the owner's alone.
    const mode_t mode = ModeOf(target.str() + "/" + zip::EntryNameOf(src + "/b-deux.txt"));
    EXPECT_EQ(mode, c.directoryRead || (GetParam() && !c.afterLost) ? 0640u : 0600u);
    EXPECT_EQ(events.warnings.empty(), !GetParam() || !c.afterLost);  // the seal, last, is cut off
  }
}

// Read from its local headers, an entry of an encrypted archive is still
// held against the seal: a time changed in its local header is refused.
class SealedDamageTest : public DamagedArchiveTest {};

TEST_P(SealedDamageTest, TheSealStillHoldsWhenTheDirectoryIsDamaged) {
  std::string bytes = intact;
  const std::string changed = zip::EntryNameOf(src + "/a-un.txt");
  const std::uint64_t local = Record(changed).localOffset;
  const std::size_t nameLength = changed.size();
  const auto ut = bytes.find(std::string("\x55\x54\x05\x00\x01", 5), local + 30 + nameLength);
  ASSERT_LT(ut, local + 30 + nameLength + 64);
  bytes[ut + 5] ^= 0x10;  // its time, in the local header only
  bytes[bytes.find("PK\x01\x02") + 2] ^= 0x01;
  Store(zip, bytes);
  TempDir target;
  Replace events;
  const restore::RestoreResult result = Restore(events, target.str());
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_EQ(Named(result.tampered), std::set<std::string>{changed});
  EXPECT_FALSE(fs::exists(target.str() + "/" + changed));
  EXPECT_EQ(ReadFile(target.str() + "/" + victim), contents.at(victim));
}

// An entry added in the clear by someone without the password, then the
// directory damaged: read from the local headers, it is still refused.
TEST_P(SealedDamageTest, AnEntryAddedWithoutThePasswordIsStillRefused) {
  const std::string added = zip::EntryNameOf(src + "/.ssh/authorized_keys");
  const auto python = RunCommand("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], \"a\").writestr("
                                 "sys.argv[2], \"ssh-ed25519 AAAA intrus\")' " +
                                 Quote(zip) + " " + Quote(added));
  ASSERT_EQ(python.status, 0) << python.output;
  std::string bytes = ReadFile(zip);
  bytes[bytes.find("PK\x01\x02") + 2] ^= 0x01;
  Store(zip, bytes);
  TempDir target;
  Replace events;
  const restore::RestoreResult result = Restore(events, target.str());
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(result.damage.find("Archive endommagée") == 0) << result.damage;
  ASSERT_EQ(Named(result.tampered), std::set<std::string>{added});
  EXPECT_EQ(result.tampered[0].reason, "absente du sceau de l'archive");
  EXPECT_FALSE(fs::exists(target.str() + "/" + added));
  for (const auto& [name, content] : contents) EXPECT_EQ(ReadFile(target.str() + "/" + name), content) << name;
}

INSTANTIATE_TEST_SUITE_P(Archives, DamagedArchiveTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });
INSTANTIATE_TEST_SUITE_P(Archives, SealedDamageTest, ::testing::Values(true));

// A ZIP file backed up is stored as it is: with the directory damaged, the
// walk from header to header does not take its entries for the archive's own.
TEST(DamagedArchive, AZipFileInsideIsNotWalkedInto) {
  TempDir dir;
  const std::string src = dir.str() + "/src";
  dir.Write("src/a-lettre.txt", "Chère Anne,");
  const std::string inner = src + "/z-archive.zip";
  {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=store");
    ASSERT_EQ(archive_write_open_filename(a, inner.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "dedans.txt");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    const std::string content = RandomBytes(4000, 7);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
  }
  fs::create_directories(dir.str() + "/dest");
  const std::string zip = dir.str() + "/dest/Set01.zip";
  EngineSetup setup;
  setup.zipFileName = zip;
  setup.specs = {src + "/*.*"};
  setup.level = 0;  // as a compressed file would be: stored
  const EngineRun run = RunEngine(setup);
  ASSERT_EQ(run.result, 0) << run.All();
  std::string bytes = ReadFile(zip);
  // The archive's own directory, after the ZIP file stored last: its first
  // record, that of the source folder.
  std::size_t central = bytes.find("PK\x01\x02");
  while (central != std::string::npos && bytes.compare(central + 46, zip::EntryNameOf(src).size() + 1,
                                                       zip::EntryNameOf(src) + "/") != 0)
    central = bytes.find("PK\x01\x02", central + 4);
  ASSERT_NE(central, std::string::npos);
  ASSERT_GT(central, bytes.find("dedans.txt"));
  bytes[central + 2] ^= 0x01;
  Store(zip, bytes);
  const restore::ArchiveContent content = restore::ReadContent(zip);
  ASSERT_TRUE(content.ok) << content.message;
  ASSERT_TRUE(content.damaged);
  std::set<std::string> names;
  for (const auto& e : content.entries) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{zip::EntryNameOf(src), zip::EntryNameOf(src + "/a-lettre.txt"),
                                          zip::EntryNameOf(inner)}));
  TempDir target;
  Replace events;
  const restore::RestoreResult result = restore::Restore({zip, "", target.str(), {}, nullptr}, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(ReadFile(target.str() + "/" + zip::EntryNameOf(inner)), ReadFile(inner));
  EXPECT_FALSE(fs::exists(target.str() + "/dedans.txt"));
}

// Of another program's archive (libarchive's, sizes after the data), read
// from its local headers with its central directory whole: the records give
// the modes and tell a link, which comes back as a link.
TEST(DamagedArchive, TheDirectoryGivesModesAndLinks) {
  TempDir dir;
  const std::string zip = dir.str() + "/Set01.zip";
  {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, zip.c_str()), ARCHIVE_OK);
    const struct {
      const char* name;
      mode_t type, perm;
      std::string content;
    } items[] = {{"d/", AE_IFDIR, 0750, ""},
                 {"d/a.txt", AE_IFREG, 0640, "premier fichier"},
                 {"d/lien", AE_IFLNK, 0777, "a.txt"},
                 {"d/b.txt", AE_IFREG, 0644, "second fichier"},
                 {"d/c.sh", AE_IFREG, 0755, "#!/bin/sh\n"}};
    for (const auto& item : items) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, item.name);
      archive_entry_set_mtime(e, 1700000000, 0);
      archive_entry_set_filetype(e, item.type);
      archive_entry_set_perm(e, item.perm);
      if (item.type == AE_IFLNK) archive_entry_set_symlink(e, item.content.c_str());
      else archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
      ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
      if (item.type == AE_IFREG) archive_write_data(a, item.content.data(), item.content.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
  }
  std::string bytes = ReadFile(zip);
  bytes[bytes.find("d/b.txt") - 30] ^= 0x01;
  Store(zip, bytes);
  const restore::ArchiveContent content = restore::ReadContent(zip);
  ASSERT_TRUE(content.ok) << content.message;
  EXPECT_TRUE(content.damaged && content.directoryRead);
  ASSERT_EQ(content.unreadable.size(), 1u);
  EXPECT_EQ(content.unreadable[0].name, "d/b.txt");
  const auto link = std::find_if(content.entries.begin(), content.entries.end(),
                                 [](const restore::ArchiveEntry& e) { return e.name == "d/lien"; });
  ASSERT_NE(link, content.entries.end());
  EXPECT_EQ(link->kind, restore::EntryKind::kLink);
  EXPECT_EQ(link->linkTarget, "a.txt");

  TempDir target;
  Replace events;
  const restore::RestoreResult result = restore::Restore({zip, "", target.str(), {}, nullptr}, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_EQ(Named(result.failed), std::set<std::string>{"d/b.txt"});
  EXPECT_EQ(ReadFile(target.str() + "/d/a.txt"), "premier fichier");
  EXPECT_EQ(ModeOf(target.str() + "/d/a.txt"), 0640u);
  EXPECT_EQ(ModeOf(target.str() + "/d/c.sh"), 0755u);
  EXPECT_EQ(ModeOf(target.str() + "/d"), 0750u);
  ASSERT_TRUE(fs::is_symlink(target.str() + "/d/lien"));
  EXPECT_EQ(fs::read_symlink(target.str() + "/d/lien"), "a.txt");
  EXPECT_FALSE(fs::exists(target.str() + "/d/b.txt"));
}

// An archive whose every header is damaged remains unreadable, as it says.
TEST(DamagedArchive, NothingReadableIsStillUnreadable) {
  TempDir dir;
  const std::string zip = dir.Write("Set01.zip", std::string("PK\x03\x04", 4) + std::string(200, 'x'));
  const restore::ArchiveContent content = restore::ReadContent(zip);
  EXPECT_FALSE(content.ok);
  EXPECT_NE(content.message.find("ne peut pas être lue"), std::string::npos) << content.message;
}

}  // namespace
}  // namespace zelvane::test
