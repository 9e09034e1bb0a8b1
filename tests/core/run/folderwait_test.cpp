// Waiting for a missing destination folder: it returns as soon as the folder
// exists (made several levels below the nearest existing parent while the
// wait runs), at its limit, or when cancelled; and it sleeps meanwhile.
#include "core/run/folderwait.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <future>

#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// CPU time of the calling thread.
std::chrono::microseconds ThreadCpu() {
  rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

TEST(FolderWaitTest, EndsWhenTheFolderIsThereAtTheLimitOrWhenCancelled) {
  test::TempDir dir;
  const std::string disk = dir.str() + "/media/disque/Sauvegardes";
  struct Case {
    const char* what;
    std::function<void(std::atomic<bool>& cancel)> meanwhile;  // done by the test while the wait runs
    std::chrono::seconds limit;
    FolderWait expected;
  };
  const Case cases[] = {
      {"made three levels down", [&](std::atomic<bool>&) { fs::create_directories(disk); }, 60s, FolderWait::Present},
      {"a file of that name is no folder", [&](std::atomic<bool>&) {
         fs::create_directories(fs::path(disk).parent_path());
         dir.Write("media/disque/Sauvegardes", "x");
       }, 1s, FolderWait::TimedOut},
      {"cancelled", [](std::atomic<bool>& cancel) { cancel = true; }, 60s, FolderWait::Cancelled},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path() / "media");
    std::atomic<bool> cancel{false};
    auto waited = std::async(std::launch::async, [&] { return WaitForFolder(disk, c.limit, cancel); });
    c.meanwhile(cancel);
    // The cancel flag is read when the wait wakes: the limit or a change wakes it.
    if (c.expected == FolderWait::Cancelled) fs::create_directories(dir.path() / "media");
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready) << c.what;
    EXPECT_EQ(waited.get(), c.expected) << c.what;
  }
  fs::create_directories(disk);
  std::atomic<bool> cancel{false};
  EXPECT_EQ(WaitForFolder(disk, 0s, cancel), FolderWait::Present);
}

TEST(FolderWaitTest, SleepsUntilItsLimit) {
  test::TempDir dir;
  std::atomic<bool> cancel{false};
  const auto cpu = ThreadCpu();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForFolder(dir.str() + "/absent", 2s, cancel), FolderWait::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_LT(ThreadCpu() - cpu, 200ms) << "the wait polls";
}

TEST(FolderWaitTest, DescribesWaitingTimesForTheUser) {
  const struct {
    std::chrono::seconds time;
    const char* text;
  } rows[] = {{0s, "0 s"}, {30s, "30 s"}, {90s, "1 min 30 s"}, {3600s, "1 h"}, {5400s, "1 h 30 min"}, {86400s, "24 h"}};
  for (const auto& row : rows) EXPECT_EQ(DescribeWait(row.time), row.text) << row.time.count();
}

}  // namespace
}  // namespace zelvane
