// The CPUs a run keeps busy are those the process may use: its affinity and
// its cgroup's CPU quota, not the CPUs online.
#include "core/zip/usablecpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "core/zip/archivewriter.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

TEST(UsableCpus, AQuotaAllowsItsCpusRoundedUp) {
  const struct {
    const char* line;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt},  {"200000 100000\n", 2u}, {"150000 100000", 2u},
      {"50000 100000\n", 1u},          {"1000 100000", 1u},     {"1600000 100000", 16u},
      {"", std::nullopt},              {"200000", std::nullopt}, {"-1 100000", std::nullopt},
      {"x 100000", std::nullopt},      {"100000 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zip::CpusOfQuota(c.line), c.cpus) << '"' << c.line << '"';
}

TEST(UsableCpus, TheLeastQuotaOfTheCgroupAndThoseAboveIt) {
  TempDir dir;
  const std::string root = dir.str();
  fs::create_directories(root + "/user.slice/app/run");
  dir.Write("cpu.stat", "");  // the root has no cpu.max
  dir.Write("user.slice/cpu.max", "400000 100000\n");
  dir.Write("user.slice/app/cpu.max", "max 100000\n");
  dir.Write("user.slice/app/run/cpu.max", "max 100000\n");
  EXPECT_EQ(zip::CgroupCpus(root, "/user.slice/app/run"), 4u);
  dir.Write("user.slice/app/cpu.max", "250000 100000\n");
  EXPECT_EQ(zip::CgroupCpus(root, "/user.slice/app/run"), 3u);
  EXPECT_EQ(zip::CgroupCpus(root, "/user.slice/app/run/"), 3u);
  EXPECT_EQ(zip::CgroupCpus(root, "/user.slice"), 4u);
  EXPECT_EQ(zip::CgroupCpus(root, "/"), std::nullopt);
  EXPECT_EQ(zip::CgroupCpus(root, "/ailleurs"), std::nullopt);
}

// Threads of this process.
int Threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct NullSink final : zip::OutputSink {
  bool Write(const void*, std::size_t) override { return true; }
  int LastErrno() const override { return 0; }
};

// As under `taskset -c 0`: one CPU allowed, one worker; two, two.
TEST(UsableCpus, TheWriterStartsAWorkerForEachCpuTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  ASSERT_FALSE(allowed.empty());
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (count > allowed.size()) continue;  // a one-CPU machine tries the one case it can
    SCOPED_TRACE(std::to_string(count) + " CPU(s) allowed");
    const int status = RunInChild([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) return 10;
      if (zip::UsableCpus() > count) return 11;
      const int before = Threads();
      NullSink sink;
      auto writer = zip::MakeParallelZipWriter();
      zip::WriterOptions options;
      if (writer->Open(sink, options) != zip::WriteStatus::kOk) return 12;
      return Threads() - before;  // the workers started
    });
    // Fewer only under a cgroup quota below the CPUs allowed.
    EXPECT_EQ(status, static_cast<int>(std::min<unsigned>(count, zip::UsableCpus())));
  }
}

}  // namespace
}  // namespace zelvane::test
