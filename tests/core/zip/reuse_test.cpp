// Reuse of an earlier archive through the set's files cache: what the cache
// offers to copy, that a cache which does not describe the archive as it is
// offers nothing, that a copy whose stored bytes changed is compressed again
// with a warning, that archives carry no private field, and which files are
// recorded at all.
#include "core/zip/reusecache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

std::string Entry(const std::string& path) { return path.substr(1); }

// Writes `bytes` over `path` in place (same inode), then gives it back the
// modification time it had: only its content tells the change.
void Overwrite(const std::string& path, const std::string& bytes) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  { std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes; }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Three files archived at level 6 (with the password "secret" when asked),
// with the set's files cache: c.bin is large enough to be written in pieces
// and copied without passing through the engine.
struct Made {
  std::string zip, cache;
  std::string a, b, c;    // the source files
  zip::SourceRecord now;  // a's description as a run at level 6 sees it
};

Made Archive(const TempDir& dir, bool encrypt, const std::string& name = "Set01.zip") {
  dir.Write("src/a.txt", std::string(5000, 'a'));
  dir.Write("src/b.bin", RandomBytes(3000, 1));
  dir.Write("src/c.bin", RandomBytes(3u << 20, 2));
  EngineSetup setup;
  setup.zipFileName = dir.str() + "/" + name;
  setup.specs = {dir.str() + "/src/*.*"};
  setup.level = 6;
  setup.encrypt = encrypt;
  setup.password = "secret";
  setup.filesCache = dir.str() + "/cache/" + name + ".files";
  ClockAhead later(10);
  EXPECT_EQ(RunEngine(setup).result, 0);
  Made m{setup.zipFileName, setup.filesCache, dir.str() + "/src/a.txt", dir.str() + "/src/b.bin",
         dir.str() + "/src/c.bin", {}};
  struct stat st {};
  EXPECT_EQ(::stat(m.a.c_str(), &st), 0);
  m.now = zip::SourceRecord::Of(st, 6, encrypt);
  return m;
}

TEST(ReuseCache, OffersAnEntryOnlyForTheSameFileLevelAndEncryption) {
  TempDir dir;
  const Made m = Archive(dir, false);
  struct stat st {};
  ASSERT_EQ(::stat(m.cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto cache = zip::ReuseCache::Load(m.cache, m.zip, 6, false);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Entries(), 3u);
  auto copy = cache->Find(Entry(m.a), m.now);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->size, 5000u);
  EXPECT_FALSE(copy->stored);
  // The bytes offered are the entry's stored bytes, and intact.
  const CentralDirectory cd = ReadCentralDirectory(m.zip);
  const CentralEntry* e = cd.Find(Entry(m.a));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(copy->offset, StoredDataOffset(m.zip, *e));
  EXPECT_EQ(copy->length, e->compressedSize);
  EXPECT_EQ(copy->crc, e->crc);
  EXPECT_TRUE(cache->Intact(*copy));
  EXPECT_EQ(std::string(copy->bytes.begin(), copy->bytes.end()), StoredData(m.zip, *e));

  const std::pair<const char*, std::function<void(zip::SourceRecord&)>> changes[] = {
      {"inode", [](zip::SourceRecord& r) { ++r.inode; }},
      {"size", [](zip::SourceRecord& r) { ++r.size; }},
      {"modification time", [](zip::SourceRecord& r) { ++r.mtimeNsec; }},
      {"change time", [](zip::SourceRecord& r) { ++r.ctimeSec; }},
      {"device", [](zip::SourceRecord& r) { ++r.device; }},
  };
  for (const auto& [what, change] : changes) {
    zip::SourceRecord other = m.now;
    change(other);
    EXPECT_FALSE(cache->Find(Entry(m.a), other).has_value()) << what;
  }
  EXPECT_FALSE(cache->Find("autre/a.txt", m.now).has_value());
  EXPECT_EQ(zip::ReuseCache::Load(m.cache, m.zip, 9, false), nullptr);  // another level
  EXPECT_EQ(zip::ReuseCache::Load(m.cache, m.zip, 6, true), nullptr);   // now encrypted
}

TEST(ReuseCache, ANameRecordedTwiceIsLeftOutAndTheOthersKept) {
  TempDir dir;
  const Made m = Archive(dir, false);
  const auto made = zip::ReuseCache::Load(m.cache, m.zip, 6, false);
  ASSERT_NE(made, nullptr);
  // The same archive described again, a's name given to two entries.
  zip::SourceRecord b = m.now;
  b.inode += 1;
  auto first = made->Find(Entry(m.a), m.now);
  ASSERT_TRUE(first.has_value());
  zip::ReuseCache again(6, false);
  again.Reserve(1, 1);  // less than needed: it grows
  again.Record(Entry(m.a), m.now, *first);
  again.Record("autre.txt", m.now, *first);
  again.Record(Entry(m.a), b, *first);
  ASSERT_TRUE(again.Commit(m.cache, m.zip));
  const auto cache = zip::ReuseCache::Load(m.cache, m.zip, 6, false);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Entries(), 1u);
  EXPECT_FALSE(cache->Find(Entry(m.a), m.now).has_value());
  EXPECT_FALSE(cache->Find(Entry(m.a), b).has_value());
  auto other = cache->Find("autre.txt", m.now);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->offset, first->offset);
  EXPECT_TRUE(cache->Intact(*other));
}

TEST(ReuseCache, AnEncryptedEntryConfirmsItsPasswordOnly) {
  TempDir dir;
  const Made m = Archive(dir, true);
  const auto cache = zip::ReuseCache::Load(m.cache, m.zip, 6, true);
  ASSERT_NE(cache, nullptr);
  const auto copy = cache->Find(Entry(m.a), m.now);
  ASSERT_TRUE(copy.has_value());
  EXPECT_TRUE(copy->encrypted);
  EXPECT_TRUE(zip::ReuseCache::SamePassword(*copy, "secret"));
  EXPECT_FALSE(zip::ReuseCache::SamePassword(*copy, "Secret"));
}

// A second run with the same password copies the encrypted entries; with
// another one it copies nothing, and every entry opens with the new password.
TEST(Reuse, EncryptedEntriesAreCopiedOnlyUnderTheSamePassword) {
  TempDir dir;
  const Made m = Archive(dir, true);
  const CentralDirectory first = ReadCentralDirectory(m.zip);
  ASSERT_TRUE(first.ok);
  for (const std::string password : {"secret", "autre"}) {
    SCOPED_TRACE(password);
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/Set-" + password + ".zip";
    setup.specs = {dir.str() + "/src/*.*"};
    setup.level = 6;
    setup.encrypt = true;
    setup.password = password;
    setup.filesCache = dir.str() + "/cache/" + password + ".files";
    ASSERT_TRUE(fs::copy_file(m.cache, setup.filesCache));
    setup.previous = m.zip;
    ClockAhead later(10);
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, 0) << run.All();
    const CentralDirectory second = ReadCentralDirectory(setup.zipFileName);
    ASSERT_TRUE(second.ok);
    for (const std::string& file : {m.a, m.b, m.c}) {
      const bool same = StoredData(setup.zipFileName, *second.Find(Entry(file))) ==
                        StoredData(m.zip, *first.Find(Entry(file)));
      EXPECT_EQ(same, password == "secret") << file;
    }
    const auto t = RunCommand("7z t -p" + Quote(password) + " " + Quote(setup.zipFileName));
    EXPECT_EQ(t.status, 0) << t.output;
  }
}

// Whatever does not describe the archive as it now is offers nothing.
TEST(ReuseCache, ACacheThatDoesNotDescribeTheArchiveOffersNothing) {
  struct Case {
    const char* what;
    std::function<void(const Made& m, const TempDir& dir)> spoil;
  } cases[] = {
      {"cache missing", [](const Made& m, const TempDir&) { fs::remove(m.cache); }},
      {"cache of another archive of the set",
       [](const Made& m, const TempDir& dir) {
         const Made other = Archive(dir, false, "Set02.zip");
         fs::copy_file(other.cache, m.cache, fs::copy_options::overwrite_existing);
       }},
      {"cache cut short",
       [](const Made& m, const TempDir&) { fs::resize_file(m.cache, fs::file_size(m.cache) - 1); }},
      {"cache of another version",
       [](const Made& m, const TempDir&) {
         std::string bytes = ReadFile(m.cache);
         bytes[8] = 2;
         std::ofstream(m.cache, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"archive touched",
       [](const Made& m, const TempDir&) {
         fs::last_write_time(m.zip, fs::last_write_time(m.zip) - std::chrono::seconds(10));
       }},
      {"archive replaced by a copy of itself",
       [](const Made& m, const TempDir&) {
         fs::copy_file(m.zip, m.zip + ".tmp");
         struct stat st {};
         ::stat(m.zip.c_str(), &st);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, (m.zip + ".tmp").c_str(), times, 0);
         fs::rename(m.zip + ".tmp", m.zip);
       }},
      {"central directory changed, times put back",
       [](const Made& m, const TempDir&) {
         std::string bytes = ReadFile(m.zip);
         bytes[bytes.rfind(std::string("PK\x01\x02", 4)) + 12] ^= 1;  // the last record's time
         Overwrite(m.zip, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Made m = Archive(dir, false);
    ASSERT_NE(zip::ReuseCache::Load(m.cache, m.zip, 6, false), nullptr);
    c.spoil(m, dir);
    EXPECT_EQ(zip::ReuseCache::Load(m.cache, m.zip, 6, false), nullptr);
  }
}

// Any byte of the cache changed: its checksum or its fields refuse it.
TEST(ReuseCache, EveryDamagedByteOfTheCacheIsFound) {
  TempDir dir;
  const Made m = Archive(dir, false);
  const std::string good = ReadFile(m.cache);
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    { std::ofstream(m.cache, std::ios::binary | std::ios::trunc) << bytes; }
    EXPECT_EQ(zip::ReuseCache::Load(m.cache, m.zip, 6, false), nullptr) << "byte " << at;
  }
}

// The cache's record of `name` changed by `change` (given its bytes after
// the name), the cache's checksum made right again: a record as a cache
// written by another version, or by a fault, could hold it.
void SpoilRecord(const std::string& cache, const std::string& name,
                 const std::function<void(unsigned char* fields)>& change) {
  std::string bytes = ReadFile(cache);
  constexpr std::size_t kHead = 8 + 4 + 32, kFirst = kHead + 1 + 1 + 8 + 8 + 8 + 8 + 4 + 32 + 8;
  constexpr std::size_t kFields = 8 + 8 + 8 + 8 + 4 + 8 + 4 + 4 + 8 + 8 + 8 + 1 + 32;
  bool found = false;
  for (std::size_t at = kFirst; at + 2 <= bytes.size();) {
    const std::size_t length = static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (bytes.compare(at + 2, length, name) == 0 && length == name.size()) {
      change(reinterpret_cast<unsigned char*>(bytes.data()) + at + 2 + length);
      found = true;
    }
    at += 2 + length + kFields;
  }
  ASSERT_TRUE(found) << name;
  const zip::Digest sum = zip::DigestOf(bytes.data() + kHead, bytes.size() - kHead);
  std::memcpy(bytes.data() + 12, sum.data(), sum.size());
  std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
}

// A record that cannot be used is left out alone: the cache still offers
// the other entries, and a run copies them.
TEST(ReuseCache, ARecordThatCannotBeUsedIsLeftOutAlone) {
  constexpr std::size_t kOffset = 8 + 8 + 8 + 8 + 4 + 8 + 4 + 4, kLength = kOffset + 8, kSize = kLength + 8,
                        kFlags = kSize + 8;
  const auto put = [](unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  const struct {
    const char* what;
    std::function<void(unsigned char*)> change;
  } cases[] = {
      {"stored in clear in an encrypted set", [](unsigned char* f) { f[kFlags] &= ~2u; }},
      {"flags unknown here", [](unsigned char* f) { f[kFlags] |= 8; }},
      {"size other than the file's", [&](unsigned char* f) { put(f + kSize, 4999); }},
      {"lying beyond the archive", [&](unsigned char* f) { put(f + kOffset, 1ull << 40); }},
      {"shorter than its encryption", [&](unsigned char* f) { put(f + kLength, 10); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Made m = Archive(dir, true);
    SpoilRecord(m.cache, Entry(m.a), c.change);
    const auto cache = zip::ReuseCache::Load(m.cache, m.zip, 6, true);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->Entries(), 2u);
    EXPECT_FALSE(cache->Find(Entry(m.a), m.now).has_value());
    EXPECT_TRUE(cache->SamePassword("secret"));

    // Through the engine: the others are copied, a is encrypted anew.
    const CentralDirectory first = ReadCentralDirectory(m.zip);
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/Set02.zip";
    setup.specs = {dir.str() + "/src/*.*"};
    setup.level = 6;
    setup.encrypt = true;
    setup.password = "secret";
    setup.filesCache = m.cache;
    setup.previous = m.zip;
    ClockAhead later(10);
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, 0) << run.All();
    const CentralDirectory second = ReadCentralDirectory(setup.zipFileName);
    ASSERT_TRUE(second.ok);
    for (const std::string& file : {m.a, m.b, m.c}) {
      ASSERT_NE(second.Find(Entry(file)), nullptr) << file;
      const bool same =
          StoredData(setup.zipFileName, *second.Find(Entry(file))) == StoredData(m.zip, *first.Find(Entry(file)));
      EXPECT_EQ(same, file != m.a) << file;
    }
    const auto t = RunCommand("7z t -psecret " + Quote(setup.zipFileName));
    EXPECT_EQ(t.status, 0) << t.output;
  }
}

// Bytes changed in the archive under a cache that still matches it (same
// file, size, time and central directory): the copy is not intact.
TEST(ReuseCache, AForgedEntryIsNotIntact) {
  TempDir dir;
  const Made m = Archive(dir, false);
  const CentralDirectory cd = ReadCentralDirectory(m.zip);
  const CentralEntry* a = cd.Find(Entry(m.a));
  ASSERT_NE(a, nullptr);
  std::string bytes = ReadFile(m.zip);
  bytes[StoredDataOffset(m.zip, *a) + 3] ^= 0x01;
  Overwrite(m.zip, bytes);
  const auto cache = zip::ReuseCache::Load(m.cache, m.zip, 6, false);
  ASSERT_NE(cache, nullptr);
  auto forged = cache->Find(Entry(m.a), m.now);
  ASSERT_TRUE(forged.has_value());
  EXPECT_FALSE(cache->Intact(*forged));
  struct stat st {};
  ASSERT_EQ(::stat(m.b.c_str(), &st), 0);
  auto other = cache->Find(Entry(m.b), zip::SourceRecord::Of(st, 6, false));
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(cache->Intact(*other));
}

// Through the engine: a second run copies what is intact and compresses
// again, with a warning, an entry whose stored bytes changed since the
// first (a small one, read once to be checked and written; a large one,
// checked, then copied by the system); what comes out is what is on disk,
// and no archive carries a private field.
TEST(Reuse, ACopyWhoseStoredBytesChangedIsCompressedAgainWithAWarning) {
  for (const std::string password : {"", "secret"}) {
    for (const bool large : {false, true}) {
      SCOPED_TRACE((password.empty() ? "no password, " : "password, ") + std::string(large ? "large" : "small"));
      TempDir dir;
      const Made m = Archive(dir, !password.empty());
      const std::string spoilt = large ? m.c : m.b, kept = large ? m.b : m.c;
      const CentralDirectory first = ReadCentralDirectory(m.zip);
      ASSERT_TRUE(first.ok);
      std::map<std::string, std::string> before;
      for (const CentralEntry& e : first.list) before[e.name] = StoredData(m.zip, e);
      std::string bytes = ReadFile(m.zip);
      bytes[StoredDataOffset(m.zip, *first.Find(Entry(spoilt))) + 40] ^= 0x01;
      Overwrite(m.zip, bytes);
      const std::string damaged = StoredData(m.zip, *first.Find(Entry(spoilt)));

      EngineSetup setup;
      setup.zipFileName = dir.str() + "/Set02.zip";
      setup.specs = {dir.str() + "/src/*.*"};
      setup.level = 6;
      setup.encrypt = !password.empty();
      setup.password = password;
      setup.filesCache = m.cache;
      setup.previous = m.zip;
      ClockAhead later(10);
      const EngineRun run = RunEngine(setup);
      ASSERT_EQ(run.result, 0) << run.All();
      EXPECT_TRUE(run.Has("zip warning: earlier copy damaged, compressed again: " + spoilt + " (ses octets dans " +
                          m.zip + " ont changé)\n"))
          << run.All();
      const CentralDirectory second = ReadCentralDirectory(setup.zipFileName);
      ASSERT_TRUE(second.ok);
      for (const std::string& file : {m.a, kept}) {
        ASSERT_NE(second.Find(Entry(file)), nullptr);
        EXPECT_EQ(StoredData(setup.zipFileName, *second.Find(Entry(file))), before[Entry(file)]) << "copied: " << file;
      }
      ASSERT_NE(second.Find(Entry(spoilt)), nullptr);
      EXPECT_NE(StoredData(setup.zipFileName, *second.Find(Entry(spoilt))), damaged);
      for (const CentralDirectory* cd : {&first, &second})
        for (const CentralEntry& e : cd->list) EXPECT_EQ(e.extra.count(0x5a4c), 0u) << e.name;
      TempDir out;
      const auto x =
          RunCommand("7z x -p" + Quote(password) + " -o" + Quote(out.str()) + " " + Quote(setup.zipFileName));
      ASSERT_EQ(x.status, 0) << x.output;
      EXPECT_EQ(ReadTree(out.str() + dir.str() + "/src"), ReadTree(dir.str() + "/src"));
      // The cache now describes the second archive.
      EXPECT_EQ(zip::ReuseCache::Load(m.cache, m.zip, 6, !password.empty()), nullptr);
      const auto now = zip::ReuseCache::Load(m.cache, setup.zipFileName, 6, !password.empty());
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(now->Entries(), 3u);
    }
  }
}

// Times against the moment reading began: only a file whose modification
// and change times are both more than two seconds older is recorded.
TEST(SourceRecord, OnlyAFileSettledBeforeItsReadingIsRecorded) {
  const timespec start{1'800'000'000, 500'000'000};
  const auto at = [&](double offset) {
    const long long ns = static_cast<long long>(start.tv_sec) * 1'000'000'000 + start.tv_nsec +
                         static_cast<long long>(offset * 1e9);
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  };
  const struct {
    const char* what;
    double mtime, ctime;  // seconds from the start of the reading
    bool recorded;
  } cases[] = {
      {"ten seconds before", -10, -10, true},
      {"two and a half seconds before", -2.5, -2.5, true},
      {"exactly two seconds before", -2, -2, false},
      {"one second before", -1, -1, false},
      {"in the same instant", 0, 0, false},
      {"five seconds in the future", 5, 5, false},
      {"modified long ago, inode changed just now", -10, 0, false},
      {"changed long ago, modified just now", 0, -10, false},
      {"modification time put back, change time recent", -3600, -1, false},
  };
  for (const auto& c : cases) {
    struct stat st {};
    st.st_mtim = at(c.mtime);
    st.st_ctim = at(c.ctime);
    EXPECT_EQ(zip::SettledBefore(st, start), c.recorded) << c.what;
  }
}

// Through the engine: a file written just before the run gets no entry in
// the files cache; the same file, settled, has one.
TEST(SourceRecord, AFileStampedJustBeforeItIsReadGetsNoRecord) {
  TempDir dir;
  dir.Write("src/a.txt", std::string(5000, 'a'));
  for (const long ahead : {0L, 10L}) {
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/Set0" + std::to_string(ahead == 0 ? 1 : 2) + ".zip";
    setup.specs = {dir.str() + "/src/*.*"};
    setup.level = 6;
    setup.filesCache = dir.str() + "/cache/files";
    std::optional<ClockAhead> clock;
    if (ahead > 0) clock.emplace(ahead);
    ASSERT_EQ(RunEngine(setup).result, 0);
    const auto cache = zip::ReuseCache::Load(setup.filesCache, setup.zipFileName, 6, false);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->Entries(), ahead == 0 ? 0u : 1u) << "clock ahead by " << ahead << " s";
  }
}

// The private field of archives of earlier versions is still read (for the
// CRC-32s it holds), never written.
TEST(SourceRecord, TheFieldOfOlderArchivesIsRead) {
  std::vector<unsigned char> field = {0x55, 0x54, 1, 0, 0};  // another field first: UT with one byte
  const auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) field.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(zip::kSourceFieldId, 2);
  put(zip::kSourceFieldSize, 2);
  put(1, 1);  // version
  put(9, 1);  // level
  put(1, 1);  // AES-256
  put(0x0102030405060708ull, 8);
  put(42, 8);
  put(1ull << 40, 8);
  put(static_cast<std::uint64_t>(-5), 8);
  put(999999999, 4);
  put(1797291000, 8);
  put(1, 4);
  put(0xdeadbeef, 4);
  const auto back = zip::FindSourceRecord(field.data(), field.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->level, 9);
  EXPECT_TRUE(back->encrypted);
  EXPECT_EQ(back->device, 0x0102030405060708ull);
  EXPECT_EQ(back->inode, 42u);
  EXPECT_EQ(back->size, 1ull << 40);
  EXPECT_EQ(back->mtimeSec, -5);
  EXPECT_EQ(back->ctimeNsec, 1u);
  EXPECT_EQ(back->crc, 0xdeadbeefu);
  field[9] = 2;  // another version
  EXPECT_FALSE(zip::FindSourceRecord(field.data(), field.size()).has_value());
  field[9] = 1;
  EXPECT_FALSE(zip::FindSourceRecord(field.data(), field.size() - 1).has_value());  // cut short
}

}  // namespace
}  // namespace zelvane::test
