// The engine's Advance events: counts and bytes of the writing, then of the
// read-back check, and the file in flight (the largest, not the last one
// finished) while a large file is written in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "core/zip/filespec.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {

TEST(ZipEngineAdvance, CountsBytesAndTheLargeFileInFlight) {
  TempDir dir;
  constexpr std::size_t kLarge = 96u << 20, kSmall = 3000;
  dir.Write("src/a-before.txt", std::string(kSmall, 'a'));
  dir.Write("src/b-large.bin", RandomBytes(kLarge, 11));
  dir.Write("src/c-after.txt", std::string(kSmall, 'c'));
  TempDir dest;
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/Set01.zip";
  setup.specs = {dir.str() + "/src/*.*"};
  setup.level = 9;
  const EngineRun run = RunEngine(setup);
  EXPECT_EQ(run.completes, 1);
  EXPECT_TRUE(run.completeWasLast);
  ASSERT_EQ(run.result, zipresult::kOk) << run.All();
  ASSERT_FALSE(run.advances.empty());

  const std::string large = zip::EntryNameOf(dir.str() + "/src/b-large.bin");
  const std::uint64_t total = kLarge + 2 * kSmall;
  bool largeInFlight = false, checked = false;
  ZipProgress before;
  for (const ZipProgress& p : run.advances) {
    if (p.phase == ZipProgress::Phase::kWriting) {
      EXPECT_EQ(before.phase, ZipProgress::Phase::kWriting) << "the check comes last";
      EXPECT_EQ(p.filesTotal, 3u);
      EXPECT_EQ(p.bytesTotal, total);
      EXPECT_GE(p.bytes, before.bytes);
      EXPECT_GE(p.files, before.files);
      // Halfway through the large file, the first one is done with and the
      // large one is named, whatever finished last.
      if (p.bytes > kSmall + (8u << 20) && p.bytes < kSmall + kLarge - (8u << 20)) {
        EXPECT_EQ(p.current, large) << p.bytes;
        EXPECT_EQ(p.files, 1u) << p.bytes;
        EXPECT_EQ(p.storedFiles, 1u) << p.bytes;
        EXPECT_EQ(p.storedBytes, kSmall) << p.bytes;
        largeInFlight = true;
      }
    } else {
      if (before.phase == ZipProgress::Phase::kChecking) {
        EXPECT_GE(p.bytes, before.bytes);
      }
      EXPECT_EQ(p.filesTotal, 3u);
      EXPECT_LE(p.bytes, p.bytesTotal);
      checked = true;
    }
    before = p;
  }
  EXPECT_TRUE(largeInFlight) << run.advances.size() << " events";
  EXPECT_TRUE(checked);
  // The last one: the archive is checked and holds everything.
  const ZipProgress& last = run.advances.back();
  EXPECT_EQ(last.phase, ZipProgress::Phase::kChecking);
  EXPECT_EQ(last.files, 3u);
  EXPECT_EQ(last.bytes, last.bytesTotal);
  EXPECT_GE(last.bytesTotal, kLarge);  // stored bytes: random data does not shrink
  EXPECT_EQ(last.storedFiles, 3u);
  EXPECT_EQ(last.storedBytes, total);
  EXPECT_EQ(last.current, "");
  // Batched as the engine's questions are: far fewer events than pieces read.
  EXPECT_LT(run.advances.size(), kLarge / (256u << 10));
}

// A file found but not stored (it vanished before it was read): the check
// and the stored counts are those of the archive.
TEST(ZipEngineAdvance, AFileNotStoredIsDoneButNotStored) {
  TempDir dir;
  dir.Write("src/a.txt", "aaaa");
  const std::string gone = dir.Write("src/b.txt", "bbbbbb");
  zip::SetReadObserverForTest([&gone](const std::string&, int) { std::remove(gone.c_str()); });
  TempDir dest;
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/Set01.zip";
  setup.specs = {dir.str() + "/src/*.*"};
  const EngineRun run = RunEngine(setup);
  zip::SetReadObserverForTest({});
  EXPECT_EQ(run.completes, 1);
  ASSERT_EQ(run.result, zipresult::kOk) << run.All();
  ASSERT_FALSE(run.advances.empty());
  const ZipProgress& last = run.advances.back();
  EXPECT_EQ(last.filesTotal, 1u);  // the check: what the archive holds
  EXPECT_EQ(last.files, 1u);
  EXPECT_EQ(last.storedFiles, 1u);
  EXPECT_EQ(last.storedBytes, 4u);
  const auto writing = std::find_if(run.advances.rbegin(), run.advances.rend(),
                                    [](const ZipProgress& p) { return p.phase == ZipProgress::Phase::kWriting; });
  ASSERT_NE(writing, run.advances.rend());
  EXPECT_EQ(writing->filesTotal, 2u);  // what the sources expand to
  EXPECT_TRUE(run.All().find("file vanished before it was read") != std::string::npos) << run.All();
}

}  // namespace
}  // namespace zelvane::test
