// Reading an archive back while the parallel writer is still adding to it:
// batches are read before the writer is done, a damaged entry is found then,
// and the owner can stop the check while a batch is being read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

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

}  // namespace
}  // namespace zelvane::test
