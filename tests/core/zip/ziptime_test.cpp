// The time fields of an entry: the DOS time clamped to its range, the field
// that holds the exact time, and the time read back from them, including the
// extended timestamps that earlier archives hold.
#include "core/zip/ziptime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace zelvane::zip {
namespace {

// Local time is UTC while a test of this file runs.
class ZipTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) before_ = tz;
    had_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_) ::setenv("TZ", before_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string before_;
  bool had_ = false;
};

std::uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(month) << 21) |
         (static_cast<std::uint32_t>(day) << 16) | (static_cast<std::uint32_t>(hour) << 11) |
         (static_cast<std::uint32_t>(minute) << 5) | static_cast<std::uint32_t>(second / 2);
}

constexpr std::int64_t k1960 = -315619200, k2100 = 4115491200, k2108 = 4354819200;

TEST_F(ZipTimeTest, TheDosTimeIsClampedToItsRange) {
  const struct {
    const char* what;
    std::int64_t mtime;
    std::uint32_t dos;
  } cases[] = {
      {"1960", k1960, Dos(1980, 1, 1, 0, 0, 0)},
      {"1979-12-31 23:59:59", 315532799, Dos(1980, 1, 1, 0, 0, 0)},
      {"1980-01-01", 315532800, Dos(1980, 1, 1, 0, 0, 0)},
      {"2038-01-19 03:14:09, to two seconds", 2147483649, Dos(2038, 1, 19, 3, 14, 8)},
      {"2100-06-01", k2100, Dos(2100, 6, 1, 0, 0, 0)},
      {"2107-12-31 23:59:59", 4354819199, Dos(2107, 12, 31, 23, 59, 58)},
      {"2108-01-01", k2108, Dos(2107, 12, 31, 23, 59, 58)},
      {"past any calendar", INT64_MAX / 2, Dos(2107, 12, 31, 23, 59, 58)},
      {"before any calendar", INT64_MIN / 2, Dos(1980, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(DosTime(c.mtime), c.dos) << c.what;
}

TEST_F(ZipTimeTest, EachTimeIsReadBackFromTheFieldWritten) {
  const struct {
    const char* what;
    std::int64_t mtime;
    long nsec;
    std::uint16_t field;
    EntryTime back;  // to 100 ns in the NTFS field, to the second in the other
  } cases[] = {
      {"1960", k1960, 500000000, kNtfsTimeId, {k1960, 500000000}},
      {"1901-12-13, past 32 bits", -2147483649LL, 0, kNtfsTimeId, {-2147483649LL, 0}},
      {"1970", 0, 0, kExtendedTimeId, {0, 0}},
      {"2001", 1000000000, 123456789, kExtendedTimeId, {1000000000, 0}},
      {"2038-01-19 03:14:07", INT32_MAX, 0, kExtendedTimeId, {INT32_MAX, 0}},
      {"2038-01-19 03:14:08", 2147483648LL, 0, kNtfsTimeId, {2147483648LL, 0}},
      {"2100", k2100, 123456789, kNtfsTimeId, {k2100, 123456700}},
      {"2108", k2108, 0, kNtfsTimeId, {k2108, 0}},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> extra;
    AppendTimeFields(extra, c.mtime, c.nsec);
    ASSERT_GE(extra.size(), 4u) << c.what;
    EXPECT_EQ(extra[0] | (extra[1] << 8), c.field) << c.what;
    EXPECT_EQ(extra.size(), c.field == kNtfsTimeId ? 36u : 9u) << c.what;
    EXPECT_EQ(RecordedTime(DosTime(c.mtime), extra.data(), extra.size()), c.back) << c.what;
  }
}

TEST_F(ZipTimeTest, AnExtendedTimestampWithItsHighBitSetIsReadByItsDosTime) {
  // Earlier archives, ours included, stored the low 32 bits of any time.
  const struct {
    const char* what;
    std::uint32_t stored;
    std::uint32_t dos;
    std::int64_t back;
  } cases[] = {
      {"1960 beside a DOS time clamped to 1980", static_cast<std::uint32_t>(k1960), Dos(1980, 1, 1, 0, 0, 0), k1960},
      {"2100 beside its DOS time", static_cast<std::uint32_t>(k2100), Dos(2100, 6, 1, 0, 0, 0), k2100},
      {"2001", 1000000000, Dos(2001, 9, 9, 1, 46, 40), 1000000000},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> extra = {0x55, 0x54, 5, 0, 1};
    Put32(extra, c.stored);
    EXPECT_EQ(RecordedTime(c.dos, extra.data(), extra.size()), (EntryTime{c.back, 0})) << c.what;
  }
  // No time field, or a damaged one: the DOS time stands.
  const std::vector<unsigned char> none = {0x75, 0x78, 0, 0};
  EXPECT_FALSE(RecordedTime(Dos(2001, 1, 1, 0, 0, 0), none.data(), none.size()).has_value());
  const std::vector<unsigned char> cut = {0x55, 0x54, 5, 0, 1, 0};
  EXPECT_FALSE(RecordedTime(Dos(2001, 1, 1, 0, 0, 0), cut.data(), cut.size()).has_value());
}

}  // namespace
}  // namespace zelvane::zip
