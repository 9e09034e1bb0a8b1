// The earlier archive's reader: what it offers to copy, and that damaged or
// foreign archives offer nothing and never crash it.
#include "core/zip/reuse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

struct Made {
  std::string zip;
  std::string file;       // a source file
  zip::SourceRecord now;  // its description as a run at level 6 sees it
};

Made Archive(const TempDir& dir, bool encrypt) {
  dir.Write("src/a.txt", std::string(5000, 'a'));
  dir.Write("src/b.bin", RandomBytes(3000, 1));
  EngineSetup setup;
  setup.zipFileName = dir.str() + (encrypt ? "/Crypt01.zip" : "/Set01.zip");
  setup.specs = {dir.str() + "/src/*.*"};
  setup.level = 6;
  setup.encrypt = encrypt;
  setup.password = "secret";
  ClockAhead later(10);
  EXPECT_EQ(RunEngine(setup).result, 0);
  Made m{setup.zipFileName, dir.str() + "/src/a.txt", {}};
  struct stat st {};
  EXPECT_EQ(::stat(m.file.c_str(), &st), 0);
  m.now = zip::SourceRecord::Of(st, 6, encrypt);
  return m;
}

std::string Entry(const std::string& path) { return path.substr(1); }

TEST(PreviousArchive, OffersAnEntryOnlyForTheSameFileLevelAndEncryption) {
  TempDir dir;
  const Made m = Archive(dir, false);
  const auto previous = zip::PreviousArchive::Open(m.zip, 6, false);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(previous->Candidates(), 2u);
  const auto copy = previous->Match(Entry(m.file), m.now);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->size, 5000u);
  EXPECT_FALSE(copy->stored);
  // The bytes offered are the entry's stored bytes.
  const CentralDirectory cd = ReadCentralDirectory(m.zip);
  const CentralEntry* e = cd.Find(Entry(m.file));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(copy->offset, StoredDataOffset(m.zip, *e));
  EXPECT_EQ(copy->length, e->compressedSize);
  EXPECT_EQ(copy->crc, e->crc);

  zip::SourceRecord other = m.now;
  for (auto change : std::initializer_list<void (*)(zip::SourceRecord&)>{
           [](zip::SourceRecord& r) { ++r.inode; }, [](zip::SourceRecord& r) { ++r.size; },
           [](zip::SourceRecord& r) { ++r.mtimeNsec; }, [](zip::SourceRecord& r) { ++r.ctimeSec; },
           [](zip::SourceRecord& r) { ++r.device; }}) {
    other = m.now;
    change(other);
    EXPECT_FALSE(previous->Match(Entry(m.file), other).has_value());
  }
  EXPECT_FALSE(previous->Match("autre/a.txt", m.now).has_value());
  EXPECT_EQ(zip::PreviousArchive::Open(m.zip, 9, false)->Candidates(), 0u);  // another level
  EXPECT_EQ(zip::PreviousArchive::Open(m.zip, 6, true)->Candidates(), 0u);   // now encrypted
}

TEST(PreviousArchive, AnEncryptedEntryConfirmsItsPasswordOnly) {
  TempDir dir;
  const Made m = Archive(dir, true);
  const auto previous = zip::PreviousArchive::Open(m.zip, 6, true);
  ASSERT_NE(previous, nullptr);
  const auto copy = previous->Match(Entry(m.file), m.now);
  ASSERT_TRUE(copy.has_value());
  EXPECT_TRUE(copy->encrypted);
  EXPECT_TRUE(previous->SamePassword(*copy, "secret"));
  EXPECT_FALSE(previous->SamePassword(*copy, "Secret"));
  // A flipped byte of cipher text: the verifier agrees, the code does not.
  std::string bytes = ReadFile(m.zip);
  bytes[copy->offset + 20] ^= 1;
  { std::ofstream(m.zip, std::ios::binary | std::ios::trunc) << bytes; }
  const auto damaged = zip::PreviousArchive::Open(m.zip, 6, true);
  ASSERT_NE(damaged, nullptr);
  EXPECT_FALSE(damaged->SamePassword(*damaged->Match(Entry(m.file), m.now), "secret"));
}

// Cut or scrambled anywhere: nothing is offered that is not whole, and
// nothing is read out of bounds (the sanitizer build runs this too).
TEST(PreviousArchive, DamagedArchivesOfferNothingUnsound) {
  TempDir dir;
  const Made m = Archive(dir, false);
  const std::string good = ReadFile(m.zip);
  const std::string damaged = dir.str() + "/Damaged.zip";
  for (std::size_t cut = 0; cut < good.size(); cut += 7) {
    { std::ofstream(damaged, std::ios::binary | std::ios::trunc) << good.substr(0, cut); }
    const auto previous = zip::PreviousArchive::Open(damaged, 6, false);
    if (previous) {
      EXPECT_FALSE(previous->Match(Entry(m.file), m.now).has_value()) << cut;
    }
  }
  for (std::size_t at = good.find(std::string("PK\x01\x02", 4)); at < good.size(); ++at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0xff);
    { std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes; }
    const auto previous = zip::PreviousArchive::Open(damaged, 6, false);
    if (!previous) continue;
    if (const auto copy = previous->Match(Entry(m.file), m.now)) {
      EXPECT_LE(copy->offset + copy->length, bytes.size()) << at;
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

// Through the engine: a file written just before the run has no record in
// the archive; the same file, settled, has one.
TEST(SourceRecord, AFileStampedJustBeforeItIsReadGetsNoRecord) {
  TempDir dir;
  dir.Write("src/a.txt", std::string(5000, 'a'));
  for (const long ahead : {0L, 10L}) {
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/Set0" + std::to_string(ahead == 0 ? 1 : 2) + ".zip";
    setup.specs = {dir.str() + "/src/*.*"};
    setup.level = 6;
    std::optional<ClockAhead> clock;
    if (ahead > 0) clock.emplace(ahead);
    ASSERT_EQ(RunEngine(setup).result, 0);
    const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);
    const CentralEntry* e = cd.Find(Entry(dir.str() + "/src/a.txt"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->extra.count(zip::kSourceFieldId), ahead == 0 ? 0u : 1u) << "clock ahead by " << ahead << " s";
  }
}

TEST(SourceRecord, RoundTripsThroughItsField) {
  zip::SourceRecord r;
  r.level = 9;
  r.encrypted = true;
  r.device = 0x0102030405060708ull;
  r.inode = 42;
  r.size = 1ull << 40;
  r.mtimeSec = -5;
  r.mtimeNsec = 999999999;
  r.ctimeSec = 1797291000;
  r.ctimeNsec = 1;
  r.crc = 0xdeadbeef;
  std::vector<unsigned char> field;
  field.push_back(0x55);  // another field first: UT with one byte
  field.push_back(0x54);
  field.push_back(1);
  field.push_back(0);
  field.push_back(0);
  zip::AppendSourceField(field, r);
  ASSERT_EQ(field.size(), 5 + 4 + zip::kSourceFieldSize);
  const auto back = zip::FindSourceRecord(field.data(), field.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->SameSource(r));
  EXPECT_EQ(back->crc, r.crc);
  field[9] = 2;  // another version
  EXPECT_FALSE(zip::FindSourceRecord(field.data(), field.size()).has_value());
  EXPECT_FALSE(zip::FindSourceRecord(field.data(), field.size() - 1).has_value());  // cut short
}

}  // namespace
}  // namespace zelvane::test
