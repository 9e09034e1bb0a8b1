// Restoring encrypted archives the engine wrote when some of their bytes were
// changed: damage in one entry is that entry's alone, and the password is
// confirmed on another; entries added or changed without the password are
// refused by the seal, and an archive without one is restored only once the
// owner was warned.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "core/restore/archives.h"
#include "core/restore/restore.h"
#include "core/restore/sealcheck.h"
#include "core/zip/centraldir.h"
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
    return goOn;
  }
  std::vector<std::string> warnings;
  bool goOn = true;
};

// `bytes` with every `from` changed to `to`, of the same length: a name in
// the headers (the seal, encrypted, keeps its own).
std::string Renamed(std::string bytes, const std::string& from, const std::string& to) {
  EXPECT_EQ(from.size(), to.size());
  std::size_t count = 0;
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()), ++count)
    bytes.replace(at, from.size(), to);
  EXPECT_EQ(count, 2u) << from;  // its local header and its central record
  return bytes;
}

// Where an entry's stored bytes lie: AES salt (16), verifier (2), data,
// authentication code (10).
struct Stored {
  std::uint64_t data = 0, length = 0;
};

std::map<std::string, Stored> StoredBytes(const std::string& zip) {
  std::map<std::string, Stored> found;
  const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint64_t end = 0;
  std::vector<std::pair<std::string, zip::CentralRecord>> records;
  EXPECT_TRUE(zip::ForEachCentralRecord(fd, end, [&](const zip::CentralRecord& r) {
    records.emplace_back(std::string(r.name), r);
  }));
  for (const auto& [name, r] : records) {
    unsigned char local[30];
    EXPECT_TRUE(zip::ReadAt(fd, local, sizeof local, r.offset));
    found[name] = {r.offset + 30 + zip::GetLe(local + 26, 2) + zip::GetLe(local + 28, 2), r.stored};
  }
  ::close(fd);
  return found;
}

void FlipByte(const std::string& path, std::uint64_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  const char c = static_cast<char>(f.get());
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x01));
}

class EncryptedDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dir.Write("src/a-premier.txt", "le premier fichier, le plus petit");
    dir.Write("src/b-second.txt", "le second fichier, un peu plus long que le premier");
    dir.Write("src/c-troisieme.txt", "le troisième fichier, encore un peu plus long que le second");
    fs::create_directories(dir.str() + "/dest");
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/dest/Set01.zip";
    setup.specs = {src + "/*.*"};
    setup.encrypt = true;
    setup.password = "secret";
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, 0) << run.All();
    zip = setup.zipFileName;
  }
  std::string Entry(const std::string& leaf) const { return zip::EntryNameOf(src + "/" + leaf); }

  TempDir dir;
  std::string src, zip;
};

// A byte of the first encrypted file's verifier, data or code changed: the
// right password is still right, the two others come back, the first is
// named as damaged.
TEST_F(EncryptedDamageTest, OneDamagedEntryIsOnlyThatEntry) {
  const std::map<std::string, Stored> stored = StoredBytes(zip);
  const Stored first = stored.at(Entry("a-premier.txt"));
  for (const Stored& s : {stored.at(Entry("b-second.txt")), stored.at(Entry("c-troisieme.txt"))})
    ASSERT_LT(first.data, s.data);  // the first encrypted file in the archive
  const std::string intact = ReadFile(zip);
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"verifier", first.data + 16}, {"data", first.data + 18}, {"code", first.data + first.length - 3}};
  for (const auto& [where, at] : cases) {
    SCOPED_TRACE(where);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << intact;
    FlipByte(zip, at);
    const restore::ArchiveContent content = restore::ReadContent(zip);
    ASSERT_TRUE(content.ok) << content.message;
    EXPECT_EQ(restore::CheckPassword(zip, content, "secret"), restore::PasswordCheck::kRight);
    EXPECT_EQ(restore::CheckPassword(zip, content, "Secret"), restore::PasswordCheck::kWrong);

    TempDir target;
    Replace events;
    const restore::RestoreResult result = restore::Restore({zip, "secret", target.str(), {}, nullptr}, events);
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_FALSE(result.wrongPassword);
    EXPECT_EQ(result.restored, 2u);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].path, Entry("a-premier.txt"));
    EXPECT_EQ(result.failed[0].reason.rfind("données endommagées", 0), 0u) << result.failed[0].reason;
    EXPECT_EQ(ReadFile(target.str() + "/" + Entry("b-second.txt")), ReadFile(src + "/b-second.txt"));
    EXPECT_EQ(ReadFile(target.str() + "/" + Entry("c-troisieme.txt")), ReadFile(src + "/c-troisieme.txt"));
    EXPECT_FALSE(fs::exists(target.str() + "/" + Entry("a-premier.txt")));
  }
}

// A sealed archive changed by someone who can write the destination but does
// not know the password: what was changed is refused and named, the rest
// restored; without its seal, the archive is restored only after a warning.
class SealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dir.Write("src/fichier-a.txt", "version une");
    dir.Write("src/fichier-b.txt", "le fichier b, plus long que a");
    dir.Write("src/vide.txt", "");
    fs::create_directories(src + "/dossier");
    fs::create_directories(dir.str() + "/dest");
    zip = Backup("Set01.zip");
  }
  std::string Backup(const std::string& name) {
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/dest/" + name;
    setup.specs = {src + "/*.*", src + "/dossier/*.*"};
    setup.emptyFolders = true;
    setup.level = 0;  // the seal stored: of the same length in two archives
    setup.encrypt = true;
    setup.password = "secret";
    const EngineRun run = RunEngine(setup);
    EXPECT_EQ(run.result, 0) << run.All();
    return setup.zipFileName;
  }
  std::string Entry(const std::string& leaf) const { return zip::EntryNameOf(src + "/" + leaf); }
  restore::RestoreResult Restore(Replace& events, const std::string& target) {
    return restore::Restore({zip, "secret", target, {}, nullptr}, events);
  }
  std::set<std::string> Named(const std::vector<restore::Problem>& problems) {
    std::set<std::string> names;
    for (const auto& p : problems) names.insert(p.path);
    return names;
  }

  TempDir dir;
  std::string src, zip;
};

TEST_F(SealTest, AnIntactArchiveIsRestoredWholeAndItsSealIsNeitherListedNorWritten) {
  const restore::ArchiveContent content = restore::ReadContent(zip);
  ASSERT_TRUE(content.ok);
  ASSERT_TRUE(content.seal.has_value());
  for (const auto& e : content.entries) EXPECT_NE(e.name, ".zelvane-sceau");
  EXPECT_EQ(content.files, 3u);
  TempDir target;
  Replace events;
  const restore::RestoreResult result = Restore(events, target.str());
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(result.tampered.empty() && result.failed.empty() && events.warnings.empty());
  EXPECT_EQ(ReadFile(target.str() + "/" + Entry("vide.txt")), "");  // an empty file, encrypted too
  EXPECT_EQ(ReadFile(target.str() + "/" + Entry("fichier-b.txt")), "le fichier b, plus long que a");
  EXPECT_TRUE(fs::is_directory(target.str() + "/" + Entry("dossier")));
  EXPECT_FALSE(fs::exists(target.str() + "/.zelvane-sceau"));
}

TEST_F(SealTest, WhatWasChangedWithoutThePasswordIsRefusedAndNamed) {
  const std::string intact = ReadFile(zip);
  dir.Write("src/fichier-a.txt", "version deux");
  const std::string changed = Backup("Change.zip");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::set<std::string> tampered, failed;
  };
  const std::string a = Entry("fichier-a.txt"), b = Entry("fichier-b.txt");
  const std::string added = Entry("ajout.txt");
  const std::vector<Case> cases = {
      {"a plaintext entry added by Python's zipfile",
       [&] {
         const auto r = RunCommand("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], \"a\").writestr("
                                   "sys.argv[2], \"ssh-ed25519 AAAA intrus\")' " +
                                   Quote(zip) + " " + Quote(added));
         ASSERT_EQ(r.status, 0) << r.output;
       },
       {added},
       {}},
      {"two encrypted entries' names swapped",
       [&] {
         std::string bytes = Renamed(intact, a, Entry("fichier-x.txt"));
         bytes = Renamed(bytes, b, a);
         std::ofstream(zip, std::ios::binary | std::ios::trunc) << Renamed(bytes, Entry("fichier-x.txt"), b);
       },
       {a, b},
       {}},
      {"an entry's data changed",
       [&] {
         std::ofstream(zip, std::ios::binary | std::ios::trunc) << intact;
         const Stored s = StoredBytes(zip).at(a);
         FlipByte(zip, s.data + 20);
       },
       {},
       {a}},
      {"the seal of another archive of the set",
       [&] {
         // The archive written after fichier-a.txt changed, with the seal of
         // the one before: fichier-a.txt is not what that seal lists.
         std::string bytes = ReadFile(changed);
         const Stored mine = StoredBytes(changed).at(".zelvane-sceau");
         const Stored theirs = StoredBytes(zip).at(".zelvane-sceau");
         ASSERT_EQ(mine.length, theirs.length);
         bytes.replace(mine.data, mine.length, intact.substr(theirs.data, theirs.length));
         std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
       },
       {a},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << intact;
    c.change();
    TempDir target;
    Replace events;
    const restore::RestoreResult result = Restore(events, target.str());
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_TRUE(events.warnings.empty());
    EXPECT_EQ(Named(result.tampered), c.tampered);
    EXPECT_EQ(Named(result.failed), c.failed);
    for (const std::string& name : {a, b, Entry("vide.txt"), added}) {
      const bool refused = c.tampered.count(name) != 0 || c.failed.count(name) != 0;
      EXPECT_EQ(fs::exists(target.str() + "/" + name), !refused && name != added) << name;
    }
    if (c.tampered.count(b) == 0 && c.failed.count(b) == 0)
      EXPECT_EQ(ReadFile(target.str() + "/" + b), "le fichier b, plus long que a");
  }
}

TEST_F(SealTest, WithoutItsSealAnArchiveIsRestoredOnlyOnceTheOwnerWasWarned) {
  // The seal's entry under another name, as if it had been taken out.
  std::ofstream(zip + ".tmp", std::ios::binary) << Renamed(ReadFile(zip), ".zelvane-sceau", ".zelvane-autre");
  fs::rename(zip + ".tmp", zip);
  for (const bool goOn : {false, true}) {
    SCOPED_TRACE(goOn);
    TempDir target;
    Replace events;
    events.goOn = goOn;
    const restore::RestoreResult result = Restore(events, target.str());
    EXPECT_TRUE(result.unchecked);
    ASSERT_EQ(events.warnings.size(), 1u);
    EXPECT_EQ(events.warnings[0], restore::kUncheckedArchive);
    EXPECT_EQ(result.started, goOn) << result.message;
    EXPECT_EQ(fs::exists(target.str() + "/" + Entry("fichier-b.txt")), goOn);
    if (!goOn) EXPECT_EQ(result.message, std::string(restore::kUncheckedArchive) + " Rien n'a été restauré.");
  }
}

}  // namespace
}  // namespace zelvane::test
