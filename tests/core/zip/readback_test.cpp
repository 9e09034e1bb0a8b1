// Reading an archive back while the parallel writer is still adding to it:
// batches are read before the writer is done, a damaged entry is found then,
// and the owner can stop the check while a batch is being read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "core/zip/archivewriter.h"
#include "core/zip/outputfile.h"
#include "core/zip/verify.h"
#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {

using Clock = std::chrono::steady_clock;
using zip::WriteStatus;

// A parallel writer into a temporary archive whose log is read back as it grows.
struct Growing {
  TempDir dest;
  zip::TempArchive out;
  std::unique_ptr<FlippingSink> sink;
  zip::EntryLog log;
  std::unique_ptr<zip::ArchiveWriter> writer = zip::MakeParallelZipWriter();
  std::optional<zip::ReadBack> readBack;

  Growing(std::uint64_t flipAt, const std::string& password) {
    EXPECT_TRUE(out.Create(dest.str() + "/Set01.zip"));
    sink = std::make_unique<FlippingSink>(out, flipAt);
    zip::WriterOptions options;
    options.password = password;
    options.log = &log;
    EXPECT_EQ(writer->Open(*sink, options), WriteStatus::kOk);
    readBack.emplace(out.TempPath(), password, log, [this] { return out.Flushed(); });
  }

  void Add(const std::string& name, const std::string& data) {
    zip::EntryInfo entry;
    entry.name = name;
    entry.size = data.size();
    entry.mtime = 1700000000;
    ASSERT_EQ(writer->BeginEntry(entry), WriteStatus::kOk);
    ASSERT_EQ(writer->WriteData(data.data(), data.size()), WriteStatus::kOk);
    ASSERT_EQ(writer->FinishEntry(nullptr), WriteStatus::kOk);
  }

  void AddMany(int count) {
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d", i);
      Add(name, RandomBytes(1000, static_cast<unsigned>(i)));
    }
  }

  // Goes on adding small entries, each handed to the file, until `ready`
  // holds: every call lets the writer put out what its workers finished. The
  // log stays open.
  bool AddUntil(const std::function<bool()>& ready) {
    for (int i = 0; i < 100000 && !ready(); ++i) {
      Add("g" + std::to_string(i), RandomBytes(1000, 100000u + static_cast<unsigned>(i)));
      if (::testing::Test::HasFatalFailure() || !out.Flush()) return false;
    }
    return ready();
  }
};

TEST(ReadBack, ReadsBatchesBeforeTheWriterIsDone) {
  Growing g(UINT64_MAX, "");
  g.AddMany(2000);
  ASSERT_TRUE(g.AddUntil([&] { return g.readBack->Batches() >= 1; }));
  EXPECT_FALSE(g.log.Closed());
  ASSERT_EQ(g.writer->Close(), WriteStatus::kOk);
  ASSERT_TRUE(g.out.Flush());
  const zip::Verification v = g.readBack->Finish(nullptr);
  EXPECT_TRUE(v.ok) << v.problem;
  EXPECT_FALSE(g.readBack->Failed());
}

TEST(ReadBack, FindsADamagedEntryBeforeTheWriterIsDone) {
  const std::uint64_t firstData = 30 + 5 + 9 + 15;  // local header of "f0000": timestamp and owner fields
  Growing g(firstData + 10, "");
  g.AddMany(2000);
  ASSERT_TRUE(g.AddUntil([&] { return g.readBack->Failed(); }));
  EXPECT_FALSE(g.log.Closed());
  const zip::Verification v = g.readBack->Finish(nullptr);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.problem.rfind("f0000: ", 0), 0u) << v.problem;
}

TEST(ReadBack, TheOwnerCanStopWhileABatchIsRead) {
  Growing g(UINT64_MAX, "secret");
  g.Add("grand", RandomBytes(48u << 20, 1));  // encrypted: decrypting it back takes a while
  g.Add("petit", "x");
  ASSERT_TRUE(g.AddUntil([&] { return g.readBack->Batches() >= 1; }));
  const auto start = Clock::now();
  const zip::Verification v = g.readBack->Finish([] { return true; });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(v.stopped);
  EXPECT_FALSE(v.ok);
  EXPECT_LT(seconds, 1.0);
}

// The headers must describe the data that is read back, as other readers
// find them, streaming ones included: a central record or a local header
// that says another size, CRC-32, name, method or version needed, or that
// leaves CRC and sizes to a data descriptor, fails, even when its bytes are
// in the file as the writer logged them.
TEST(ReadBack, HeadersThatDoNotDescribeTheDataFail) {
  Growing g(UINT64_MAX, "");
  g.readBack.reset();  // the log is read back below, changed
  g.Add("texte.txt", std::string(3u << 20, 'z'));  // in pieces, deflated: its header completed after its data
  g.Add("petit.txt", "court");
  g.Add("bruit.bin", RandomBytes(3u << 20, 1));  // in pieces, stored
  ASSERT_EQ(g.writer->Close(), WriteStatus::kOk);
  ASSERT_TRUE(g.out.Flush());
  std::uint64_t centralStart = 0;
  ASSERT_TRUE(g.log.Closed(&centralStart));
  std::vector<zip::EntryLog::Record> records;
  g.log.Take(records, std::chrono::milliseconds(0));
  ASSERT_EQ(records.size(), 3u);
  ASSERT_TRUE(records[0].entry.deflated);
  ASSERT_FALSE(records[2].entry.deflated);
  const auto check = [&](const std::function<void(std::vector<zip::EntryLog::Record>&)>& change) {
    std::vector<zip::EntryLog::Record> changed = records;
    change(changed);
    zip::EntryLog log;
    for (auto& r : changed) log.Add(std::move(r));
    log.Close(centralStart);
    zip::ReadBack readBack(g.out.TempPath(), "", log, [&] { return g.out.Flushed(); });
    return readBack.Finish(nullptr);
  };
  EXPECT_TRUE(check([](auto&) {}).ok);
  const struct {
    const char* what;
    std::size_t entry;
    std::function<void(zip::EntryLog::Record&)> change;
    std::string problem;
  } cases[] = {
      {"size in the central record", 1, [](auto& r) { r.central[24] ^= 1; }, "central record does not describe"},
      {"CRC-32 in the central record", 1, [](auto& r) { r.central[16] ^= 1; }, "central record does not describe"},
      {"method in the central record", 0, [](auto& r) { r.central[10] = 0; }, "central record does not describe"},
      {"name in the local header", 1, [](auto& r) { r.local[30] ^= 0x20; }, "local header does not describe"},
      {"CRC-32 in the local header of a deflated entry in pieces", 0, [](auto& r) { r.local[14] ^= 1; },
       "local header does not describe"},
      {"CRC-32 in the local header of a stored entry in pieces", 2, [](auto& r) { r.local[14] ^= 1; },
       "local header does not describe"},
      {"stored size in the local header of a stored entry in pieces", 2, [](auto& r) { r.local[18] ^= 1; },
       "local header does not describe"},
      {"size in the local header of a stored entry in pieces", 2, [](auto& r) { r.local[22] ^= 1; },
       "local header does not describe"},
      {"a data descriptor announced by both records", 2,
       [](auto& r) {
         r.local[6] |= 8;
         r.central[8] |= 8;
       },
       "leaves its CRC and sizes to a data descriptor"},
      {"version needed in the local header", 1, [](auto& r) { r.local[4] = 45; }, "ask for different versions"},
      {"version needed in the central record", 0, [](auto& r) { r.central[6] = 45; }, "ask for different versions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const zip::Verification v = check([&](auto& all) { c.change(all[c.entry]); });
    EXPECT_FALSE(v.ok);
    EXPECT_NE(v.problem.find(c.problem), std::string::npos) << v.problem;
  }
}

}  // namespace
}  // namespace zelvane::test
