// The off-site calls against a storage that accepts the connection and never
// answers (a server of the test's own on 127.0.0.1, configured as WebDAV or
// SFTP): each call ends after the idle limit with the French message, not
// after rclone's retries, and a cancel ends it within 5 s; one that lets no
// connection through ends after rclone's connection limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/offsite/offsite.h"
#include "core/offsite/setup.h"
#include "support/rclone_servers.h"
#include "support/test_env.h"

namespace zelvane::offsite {
namespace {
using test::RemoteKind;
using Clock = std::chrono::steady_clock;

// 2026-12-15 at 23:30:12 UTC.
constexpr std::time_t kWhen = 1797377412;

// The limits ("CONNECT,IDLE" in seconds) of the calls made meanwhile.
class TestLimits {
 public:
  explicit TestLimits(const char* limits) { ::setenv("ZELVANE_RCLONE_LIMITS", limits, 1); }
  ~TestLimits() { ::unsetenv("ZELVANE_RCLONE_LIMITS"); }
};

struct Call {
  const char* label;
  std::function<Result(const Control&)> run;
};

class OffsiteSilent : public ::testing::TestWithParam<RemoteKind> {
 protected:
  void SetUp() override {
    ASSERT_GT(server->port(), 0);
    test::WriteRcloneConfig(server->Section("muet", GetParam()));
    archive = dir.Write("Daily01.zip", std::string(50000, 'z'));
  }
  void TearDown() override {
    // The clean-ups a stall or a cancel left end once their connections close.
    server.reset();
    AwaitCleanUps(std::chrono::seconds(30));
  }
  // Each call of the remote, as the copy, the restore and "Tester" make them.
  std::vector<Call> Calls() const {
    return {
        {"listing", [](const Control& c) { return ListRemote("muet:", "Daily", "poste_0a1b", c).result; }},
        {"copy", [this](const Control& c) { return CopySet({"muet:", 0, "poste_0a1b", {}}, 2, "Daily", {{archive, kWhen, 50000}}, c); }},
        {"download",
         [this](const Control& c) {
           Downloaded file;
           return Download("muet:", "Daily_2026-12-15_233012.zip", dir.str(), file, c);
         }},
        {"trial", [](const Control& c) { return TryLocation("muet:", "Daily", c); }},
        // Last: the removal of its temporary goes on meanwhile, on a connection of its own.
        {"upload", [this](const Control& c) { return Upload("muet:", archive, "Daily_2026-12-15_233012.zip", c); }},
    };
  }

  std::unique_ptr<test::SilentServer> server = std::make_unique<test::SilentServer>();
  test::TempDir dir;
  std::string archive;
};

TEST_P(OffsiteSilent, EachCallEndsAfterTheIdleLimitAndSaysTheStorageDoesNotAnswer) {
  // rclone by itself would try three times, each for the idle limit: 9 s.
  TestLimits limits("1,3");
  for (const Call& call : Calls()) {
    const auto start = Clock::now();
    const Result r = call.run(Control{});
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.code, Result::Code::kFailed) << call.label << ": " << r.text;
    EXPECT_EQ(r.text, "Le stockage distant « muet: » ne répond pas (aucune réponse en 3 s).") << call.label;
    EXPECT_LT(took, std::chrono::seconds(6)) << call.label;
  }
  // Nothing of the download stays in the restore's target.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "Daily01.zip");
}

TEST_P(OffsiteSilent, ACancelEndsEachCallWithinFiveSeconds) {
  // Long enough that only the cancel can end a call in time.
  TestLimits limits("1,120");
  for (const Call& call : Calls()) {
    std::atomic<bool> cancel{false};
    Control control;
    control.cancelled = [&cancel] { return cancel.load(); };
    const int before = server->accepted();
    auto result = std::async(std::launch::async, [&] { return call.run(control); });
    // rclone waits on the server from here.
    ASSERT_TRUE(server->WaitForMoreThan(before, std::chrono::seconds(30))) << call.label;
    cancel = true;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << call.label;
    EXPECT_EQ(result.get().code, Result::Code::kCancelled) << call.label;
  }
}

// A storage whose connections never get through: rclone's connection limit.
TEST_P(OffsiteSilent, AStorageThatCannotBeJoinedSaysSoAfterTheConnectionLimit) {
  test::SilentServer full(test::SilentServer::Mode::kFull);
  ASSERT_GT(full.port(), 0);
  test::WriteRcloneConfig(full.Section("plein", GetParam()));
  TestLimits limits("1,60");
  const auto start = Clock::now();
  const Result r = ListRemote("plein:", "Daily", "poste_0a1b", Control{}).result;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.code, Result::Code::kFailed);
  EXPECT_EQ(r.text, "Le stockage distant « plein: » ne répond pas (pas de connexion en 1 s).") << r.detail;
  EXPECT_NE(r.detail.find("i/o timeout"), std::string::npos) << r.detail;
}

INSTANTIATE_TEST_SUITE_P(Kinds, OffsiteSilent, ::testing::Values(RemoteKind::kWebdav, RemoteKind::kSftp),
                         [](const auto& info) { return info.param == RemoteKind::kWebdav ? "webdav" : "sftp"; });

}  // namespace
}  // namespace zelvane::offsite
