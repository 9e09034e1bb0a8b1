// Mains or battery from the power supplies a folder lists (as sysfs does),
// the wait for mains, and the record of a run put off meanwhile.
#include "core/run/power.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <tuple>
#include <vector>

#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

// A null `online` leaves that file out, as the battery rows need; a supply can thus be present
// without saying whether it is online.
void Supply(const fs::path& folder, const std::string& name, const std::string& type, const char* online) {
  fs::create_directories(folder / name);
  std::ofstream(folder / name / "type") << type << "\n";
  if (online != nullptr) std::ofstream(folder / name / "online") << online << "\n";
}

TEST(PowerTest, OnBatteryOnlyWhenAMainsSupplyIsThereAndNoneIsOnline) {
  // Battery is reported only on proof: a mains supply reading 0 and no mains supply reading 1. A
  // lone battery therefore gives false, and so does a second adapter that is online, while the USB
  // supply's 1 is ignored.
  const struct {
    const char* what;
    std::vector<std::tuple<std::string, std::string, const char*>> supplies;
    bool battery;
  } rows[] = {
      {"no supply at all (a desktop, a container)", {}, false},
      {"a battery alone", {{"BAT0", "Battery", nullptr}}, false},
      {"mains unplugged", {{"AC", "Mains", "0"}, {"BAT0", "Battery", nullptr}}, true},
      {"mains plugged", {{"AC", "Mains", "1"}, {"BAT0", "Battery", nullptr}}, false},
      {"two mains, one plugged", {{"AC", "Mains", "0"}, {"ADP1", "Mains", "1"}}, false},
      {"a USB supply does not count", {{"AC", "Mains", "0"}, {"ucsi", "USB", "1"}}, true},
  };
  for (const auto& row : rows) {
    // A new folder for each row, or the supplies of one row would count in the next.
    test::TempDir dir;
    for (const auto& [name, type, online] : row.supplies) Supply(dir.path(), name, type, online);
    EXPECT_EQ(OnBattery(dir.str()), row.battery) << row.what;
  }
  // A folder that does not exist counts as having no supply, so a run is not held back.
  EXPECT_FALSE(OnBattery("/nonexistent/power_supply"));
}

TEST(PowerTest, TheWaitEndsWithMainsAtItsLimitOrWhenCancelled) {
  test::TempDir dir;
  Supply(dir.path(), "AC", "Mains", "0");
  std::atomic<bool> cancel{false};
  // A limit of zero with mains off ends as TimedOut instead of waiting.
  EXPECT_EQ(WaitForMains(std::chrono::seconds(0), cancel, nullptr, std::chrono::seconds(1), dir.str()),
            PowerWait::TimedOut);
  cancel = true;
  EXPECT_EQ(WaitForMains(std::chrono::seconds(60), cancel, nullptr, std::chrono::seconds(1), dir.str()),
            PowerWait::Cancelled);
  // The flag must be lowered again, or the last wait could end as Cancelled. The temporary stream
  // below closes at the end of its statement, so the 1 is on disk before the wait reads it.
  cancel = false;
  std::ofstream(dir.path() / "AC/online") << "1\n";  // plugged in
  EXPECT_EQ(WaitForMains(std::chrono::seconds(60), cancel, nullptr, std::chrono::seconds(1), dir.str()),
            PowerWait::Mains);
}

TEST(PowerTest, ThePutOffRunIsRecordedOnceUntilCleared) {
  const std::string set = "/home/u/Mes sets/Quotidien.zlv";
  EXPECT_EQ(PutOffSince(set), std::nullopt);
  // The two times are 86400 seconds apart, one day. Records are kept by set path, so the other set
  // still has none.
  RecordPutOff(set, 1799006400);
  RecordPutOff(set, 1799092800);  // a later one keeps the first date
  EXPECT_EQ(PutOffSince(set), 1799006400);
  EXPECT_EQ(PutOffSince("/home/u/Autre.zlv"), std::nullopt);
  ClearPutOff(set);
  EXPECT_EQ(PutOffSince(set), std::nullopt);
}

}  // namespace
}  // namespace zelvane
