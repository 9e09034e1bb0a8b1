/*
 * Converts a modification time in Unix seconds to a packed DOS date or to NTFS ticks, and reads it
 * back from an entry's extra fields. DosTime and NtfsTicks clamp what their format cannot hold.
 * ReadRecordedTimes runs RecordedTime on the central records, where the DOS year serves only to
 * settle the sign of a 32-bit timestamp.
 */
#include "core/zip/ziptime.h"

#include <ctime>

#include "core/zip/centraldir.h"

namespace zelvane::zip {
namespace {

constexpr std::uint32_t kDosMin = (0u << 25) | (1u << 21) | (1u << 16);                                // 1980-01-01 00:00:00
constexpr std::uint32_t kDosMax = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;  // 2107-12-31 23:59:58
constexpr std::int64_t kTicksFrom1601 = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
constexpr std::int64_t kTicksPerSecond = 10000000;

}  // namespace

std::uint32_t DosTime(std::int64_t mtime) {
  struct tm t {};
  const time_t when = static_cast<time_t>(mtime);
  // localtime_r fails when the year overflows tm_year, so the sign of mtime tells which end to
  // clamp to.
  if (::localtime_r(&when, &t) == nullptr) return mtime < 0 ? kDosMin : kDosMax;
  if (t.tm_year < 80) return kDosMin;
  if (t.tm_year > 207) return kDosMax;
  return (static_cast<std::uint32_t>(t.tm_year - 80) << 25) | (static_cast<std::uint32_t>(t.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(t.tm_mday) << 16) | (static_cast<std::uint32_t>(t.tm_hour) << 11) |
         (static_cast<std::uint32_t>(t.tm_min) << 5) | static_cast<std::uint32_t>(t.tm_sec / 2);
}

std::uint64_t NtfsTicks(std::int64_t mtime, long nsec) {
  if (mtime < -kTicksFrom1601) return 0;
  // The 1 taken off leaves a whole second of room, so adding nsec / 100 cannot overflow the signed
  // sum.
  if (mtime > (INT64_MAX / kTicksPerSecond) - kTicksFrom1601 - 1) return INT64_MAX;
  return static_cast<std::uint64_t>((mtime + kTicksFrom1601) * kTicksPerSecond + nsec / 100);
}

std::optional<EntryTime> RecordedTime(std::uint32_t dosTime, const unsigned char* extra, std::size_t size) {
  std::size_t length = 0;
  if (const unsigned char* f = FindField(extra, size, kNtfsTimeId, length)) {
    // Attributes after 4 reserved bytes; attribute 1 holds the times.
    for (std::size_t at = 4; at + 4 <= length;) {
      const std::size_t tag = GetLe(f + at, 2), n = GetLe(f + at + 2, 2);
      if (at + 4 + n > length) break;
      if (tag == 1 && n >= 8) {
        const std::uint64_t ticks = GetLe(f + at + 4, 8);
        if (ticks > INT64_MAX) break;
        const auto t = static_cast<std::int64_t>(ticks);
        // Ticks count up from 1601, so nsec stays positive before 1970 too: half a second before
        // 1970 gives -1 and 500000000.
        return EntryTime{t / kTicksPerSecond - kTicksFrom1601, static_cast<long>(t % kTicksPerSecond) * 100};
      }
      at += 4 + n;
    }
  }
  if (const unsigned char* f = FindField(extra, size, kExtendedTimeId, length); f != nullptr && length >= 5 && (f[0] & 1)) {
    const std::uint32_t value = static_cast<std::uint32_t>(GetLe(f + 1, 4));
    const bool dosFrom2038 = (dosTime >> 25) + 1980 >= 2038;
    if (value <= INT32_MAX || dosFrom2038) return EntryTime{value, 0};
    // 0xFFFFFFFF with a DOS year of 1980 becomes -1, one second before 1970; with 2106 it stays
    // 4294967295.
    return EntryTime{static_cast<std::int64_t>(value) - (std::int64_t{1} << 32), 0};
  }
  return std::nullopt;
}

std::vector<RecordedEntryTime> ReadRecordedTimes(int fd) {
  std::vector<RecordedEntryTime> times;
  std::uint64_t dataEnd = 0;
  const bool whole = ForEachCentralRecord(fd, dataEnd, [&](const CentralRecord& r) {
    times.push_back({std::string(r.name), RecordedTime(r.dosTime, r.extra, r.extraSize), r.offset});
  });
  // A partial list is dropped, so that a caller cannot take it for the full directory.
  if (!whole) times.clear();
  return times;
}

}  // namespace zelvane::zip
