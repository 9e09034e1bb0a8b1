// Restoring encrypted archives the engine wrote when some of their bytes were
// changed: damage in one entry is that entry's alone, and the password is
// confirmed on another; entries added or changed without the password are
// refused by the seal, and an archive without one is restored only once the
// owner was warned.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// An archive of `specs` written by the engine with the password "secret".
std::string EncryptedBackup(const std::string& zipPath, std::vector<std::string> specs, int level = 6) {
  EngineSetup setup;
  setup.zipFileName = zipPath;
  setup.specs = std::move(specs);
  setup.emptyFolders = true;
  setup.level = level;
  setup.encrypt = true;
  setup.password = "secret";
  const EngineRun run = RunEngine(setup);
  EXPECT_EQ(run.result, 0) << run.All();
  return zipPath;
}

class EncryptedDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dir.Write("src/a-premier.txt", "le premier fichier, le plus petit");
    dir.Write("src/b-second.txt", "le second fichier, un peu plus long que le premier");
    dir.Write("src/c-troisieme.txt", "le troisième fichier, encore un peu plus long que le second");
    fs::create_directories(dir.str() + "/dest");
    zip = EncryptedBackup(dir.str() + "/dest/Set01.zip", {src + "/*.*"});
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

// Where the headers of the entry `name` lie in `bytes`: its local header and
// its central record, and their AES fields (0x9901: vendor version, "AE",
// strength, actual method).
struct Headers {
  std::size_t local = 0, central = 0, localAes = 0, centralAes = 0;
};

Headers HeadersOf(const std::string& bytes, const std::string& name) {
  const auto le = [&](std::size_t at, int n) {
    std::size_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  const auto aesIn = [&](std::size_t extra, std::size_t size) {
    for (std::size_t at = extra; at + 4 <= extra + size; at += 4 + le(at + 2, 2))
      if (le(at, 2) == 0x9901) return at + 4;
    ADD_FAILURE() << "no AES field for " << name;
    return std::size_t{0};
  };
  Headers h;
  for (auto at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
    if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0 && le(at - 4, 2) == name.size()) {
      h.local = at - 30;
      h.localAes = aesIn(at + name.size(), le(at - 2, 2));
    } else if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0 && le(at - 18, 2) == name.size()) {
      h.central = at - 46;
      h.centralAes = aesIn(at + name.size(), le(at - 16, 2));
    }
  }
  EXPECT_NE(h.local, h.central) << name;
  return h;
}

void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int n) {
  for (int i = 0; i < n; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The headers of the first encrypted file crafted: its local header no
// longer says what its central record says, or both say what cannot be
// right (another AES strength, AE-1 with a CRC-32 that is not the data's, a
// stored size too small for salt, verifier and code). The file is named as
// not restored and never comes back under its name; the two others do.
TEST_F(EncryptedDamageTest, CraftedHeadersOfAnAesEntryKeepItOut) {
  // The small first file is stored; one that compresses well is deflated.
  for (const bool deflated : {false, true}) {
    SCOPED_TRACE(deflated ? "deflated" : "stored");
    if (deflated) {
      dir.Write("src/a-premier.txt", std::string(100000, 'a'));
      zip = EncryptedBackup(dir.str() + "/dest/Set02.zip", {src + "/*.*"});
    }
    const std::string intact = ReadFile(zip);
    const std::string first = Entry("a-premier.txt");
    const Headers h = HeadersOf(intact, first);
    ASSERT_EQ(intact[h.centralAes + 4], 3);  // AES-256
    const int method = intact[h.centralAes + 5];
    ASSERT_EQ(method, deflated ? 8 : 0);
    const std::vector<std::pair<const char*, std::function<void(std::string&)>>> cases = {
        {"local strength 1", [&](std::string& b) { b[h.localAes + 4] = 1; }},
        {"local strength 2", [&](std::string& b) { b[h.localAes + 4] = 2; }},
        {"local method the other", [&](std::string& b) { PutLe(b, h.localAes + 5, method == 0 ? 8 : 0, 2); }},
        {"local AE-1", [&](std::string& b) { PutLe(b, h.localAes, 1, 2); }},
        {"local flags without encryption",
         [&](std::string& b) { b[h.local + 6] = static_cast<char>(b[h.local + 6] & ~1); }},
        {"strength 1 in both", [&](std::string& b) { b[h.localAes + 4] = b[h.centralAes + 4] = 1; }},
        {"strength 2 in both", [&](std::string& b) { b[h.localAes + 4] = b[h.centralAes + 4] = 2; }},
        {"AE-1 in both, its CRC-32 wrong",
         [&](std::string& b) {
           PutLe(b, h.localAes, 1, 2);
           PutLe(b, h.centralAes, 1, 2);
           PutLe(b, h.local + 14, 0x12345678, 4);
           PutLe(b, h.central + 16, 0x12345678, 4);
         }},
        {"stored size below salt, verifier and code",
         [&](std::string& b) {
           PutLe(b, h.central + 20, 20, 4);
           if ((b[h.local + 6] & 8) == 0) PutLe(b, h.local + 18, 20, 4);
         }},
        {"stored size 4 bytes short in both",
         [&](std::string& b) {
           PutLe(b, h.central + 20, StoredBytes(zip).at(first).length - 4, 4);
           if ((b[h.local + 6] & 8) == 0) PutLe(b, h.local + 18, StoredBytes(zip).at(first).length - 4, 4);
         }},
        {"local name not the central one", [&](std::string& b) { b[h.local + 30 + first.size() - 1] ^= 0x01; }},
    };
    for (const auto& [what, craft] : cases) {
      SCOPED_TRACE(what);
      std::string bytes = intact;
      craft(bytes);
      std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
      TempDir target;
      Replace events;
      const restore::RestoreResult result = restore::Restore({zip, "secret", target.str(), {}, nullptr}, events);
      EXPECT_FALSE(fs::exists(target.str() + "/" + first));
      if (!result.started) continue;  // the whole archive refused: nothing of it came back
      EXPECT_FALSE(result.wrongPassword);
      std::set<std::string> named;
      for (const auto* problems : {&result.failed, &result.refused, &result.tampered})
        for (const auto& p : *problems) named.insert(p.path);
      EXPECT_EQ(named.count(first), 1u);
      EXPECT_EQ(ReadFile(target.str() + "/" + Entry("b-second.txt")), ReadFile(src + "/b-second.txt"));
      EXPECT_EQ(ReadFile(target.str() + "/" + Entry("c-troisieme.txt")), ReadFile(src + "/c-troisieme.txt"));
    }
  }
}

// `bytes` with the owner (the Unix extra field 0x7875, after the name in both
// headers) of the entry `name` set to `uid`.
std::string Owned(std::string bytes, const std::string& name, std::uint32_t uid) {
  const std::string field("\x75\x78\x0b\x00\x01\x04", 6);
  std::size_t count = 0;
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  for (auto at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + name.size())) {
    // The whole name of a local header or of a central record, not a part of one.
    const bool local = at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0 && le16(at - 4) == name.size();
    const bool central = at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0 && le16(at - 18) == name.size();
    const auto f = bytes.find(field, at + name.size());
    if ((!local && !central) || f == std::string::npos || f > at + name.size() + 64) continue;
    for (int i = 0; i < 4; ++i) bytes[f + 6 + i] = static_cast<char>((uid >> (8 * i)) & 0xff);
    ++count;
  }
  EXPECT_EQ(count, 2u) << name;
  return bytes;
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
    for (const char* leaf : {"fichier-a.txt", "fichier-b.txt", "vide.txt"}) FixTime(leaf);
    zip = Backup("Set01.zip");
  }
  // A seal writes times as numbers: fixed ones keep the seals of two
  // archives of one length.
  void FixTime(const std::string& leaf) const {
    const timespec times[2] = {{1800000000, 500000000}, {1800000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/" + leaf).c_str(), times, 0), 0) << leaf;
  }
  // Stored ("Aucune"): the seals of two archives are of the same length.
  std::string Backup(const std::string& name) {
    return EncryptedBackup(dir.str() + "/dest/" + name, {src + "/*.*", src + "/dossier/*.*"}, 0);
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
  FixTime("fichier-a.txt");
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
      {"an owner changed",
       [&] { std::ofstream(zip, std::ios::binary | std::ios::trunc) << Owned(intact, b, 4242); },
       {b},
       {}},
      {"an entry's size changed in both headers",
       [&] {
         std::string bytes = intact;
         const Headers h = HeadersOf(bytes, b);
         const std::size_t size = std::string("le fichier b, plus long que a").size() + 1;
         PutLe(bytes, h.central + 24, size, 4);
         if ((bytes[h.local + 6] & 8) == 0) PutLe(bytes, h.local + 22, size, 4);
         std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
       },
       {b},
       {}},
      {"an entry's mode made writable by all",
       [&] {
         std::string bytes = intact;
         const Headers h = HeadersOf(bytes, b);
         bytes[h.central + 40] = static_cast<char>(bytes[h.central + 40] | 0002);
         std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
       },
       {b},
       {}},
      {"an entry's CRC-32 set in both headers",
       [&] {
         std::string bytes = intact;
         const Headers h = HeadersOf(bytes, b);
         PutLe(bytes, h.central + 16, 0x12345678, 4);
         if ((bytes[h.local + 6] & 8) == 0) PutLe(bytes, h.local + 14, 0x12345678, 4);
         std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
       },
       {},
       {}},
      {"an entry taken out of the central directory",
       [&] {
         const std::string script = dir.Write("sans-entree.py",
             "import struct, sys\n"
             "path, name = sys.argv[1], sys.argv[2].encode()\n"
             "d = bytearray(open(path, 'rb').read())\n"
             "e = d.rfind(b'PK\\x05\\x06')\n"
             "n, size, start = struct.unpack_from('<HIxxxxxx', d, e + 10)[0], *struct.unpack_from('<II', d, e + 12)\n"
             "p, kept = start, b''\n"
             "for _ in range(n):\n"
             "    nl, xl, cl = struct.unpack_from('<HHH', d, p + 28)\n"
             "    record = bytes(d[p:p + 46 + nl + xl + cl])\n"
             "    if record[46:46 + nl] != name: kept += record\n"
             "    p += len(record)\n"
             "end = bytearray(d[e:])\n"
             "struct.pack_into('<HHI', end, 8, n - 1, n - 1, len(kept))\n"
             "open(path, 'wb').write(bytes(d[:start]) + kept + bytes(end))\n");
         const auto r = RunCommand("python3 " + Quote(script) + " " + Quote(zip) + " " + Quote(b));
         ASSERT_EQ(r.status, 0) << r.output;
       },
       {b},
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

// A folder entry above a selection, changed without the password (an owner
// and rights of the intruder's), does not give them to the folder restored.
TEST_F(SealTest, AFolderAboveTheSelectionIsHeldAgainstTheSealToo) {
  dir.Write("src/dossier/dedans.txt", "dans le dossier");
  zip = Backup("Set02.zip");
  const std::string folder = Entry("dossier");
  const restore::ArchiveContent content = restore::ReadContent(zip);
  ASSERT_TRUE(std::any_of(content.entries.begin(), content.entries.end(), [&](const restore::ArchiveEntry& e) {
    return e.name == folder && e.kind == restore::EntryKind::kFolder;
  }));
  const std::string changed = Owned(ReadFile(zip), folder + "/", 4242);
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << changed;
  TempDir target;
  Replace events;
  const restore::RestoreResult result =
      restore::Restore({zip, "secret", target.str(), {src + "/dossier/dedans.txt"}, nullptr}, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_EQ(Named(result.tampered), std::set<std::string>{folder});
  struct stat st {};
  ASSERT_EQ(::stat((target.str() + "/" + folder).c_str(), &st), 0);
  EXPECT_NE(st.st_uid, 4242u);
  EXPECT_EQ(ReadFile(target.str() + "/" + Entry("dossier/dedans.txt")), "dans le dossier");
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
  // What an intruder adds in the clear to such an archive is still refused:
  // earlier versions left only empty files in the clear.
  const std::string added = Entry("ajout.txt");
  const auto python = RunCommand("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], \"a\").writestr("
                                 "sys.argv[2], \"intrus\")' " + Quote(zip) + " " + Quote(added));
  ASSERT_EQ(python.status, 0) << python.output;
  TempDir target;
  Replace events;
  const restore::RestoreResult result = Restore(events, target.str());
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(result.unchecked);
  ASSERT_EQ(result.tampered.size(), 1u);
  EXPECT_EQ(result.tampered[0].path, added);
  EXPECT_EQ(result.tampered[0].reason, "en clair dans une archive chiffrée");
  EXPECT_FALSE(fs::exists(target.str() + "/" + added));
  EXPECT_TRUE(fs::exists(target.str() + "/" + Entry("vide.txt")));
}

// Tiny encrypted entries added to fill the password's tries, and one whose
// data is cut to nothing: the seal, tried first, still tells the right
// password from a wrong one.
TEST_F(SealTest, AddedEntriesDoNotTurnThePasswordCheck) {
  const std::string script = dir.Write("faux.py",
      "import os, struct, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'a')\n"
      "for i in range(20):\n"
      "    info = zipfile.ZipInfo('faux-%02d.txt' % i)\n"
      "    info.flag_bits |= 1\n"
      "    z.writestr(info, os.urandom(30))\n"
      "z.close()\n");
  const auto python = RunCommand("python3 " + Quote(script) + " " + Quote(zip));
  ASSERT_EQ(python.status, 0) << python.output;
  const restore::ArchiveContent content = restore::ReadContent(zip);
  ASSERT_TRUE(content.ok) << content.message;
  EXPECT_EQ(restore::CheckPassword(zip, content, "secret"), restore::PasswordCheck::kRight);
  EXPECT_EQ(restore::CheckPassword(zip, content, "autre"), restore::PasswordCheck::kWrong);
}

}  // namespace
}  // namespace zelvane::test
