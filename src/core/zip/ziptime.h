// Internal: an entry's modification time in a ZIP archive, as our writer
// stores it and as the restore reads it back. Three fields can hold it:
// - the DOS date and time of the headers: local time from 1980 to 2107, to
//   two seconds. A time outside is clamped to the nearest end, never wrapped.
// - the extended timestamp 0x5455 ("UT"): seconds since 1970 in 32 bits,
//   signed by its definition, yet read unsigned by libarchive 3.6 and 7-Zip
//   (1960 would come back as 2096). Written only for times from 1970-01-01
//   to 2038-01-19 03:14:07, where every reader agrees.
// - the NTFS field 0x000A: 100 ns ticks since 1601 in 64 bits, read by
//   7-Zip, Info-ZIP on Windows and recent libarchive. Written for every other
//   time, so that such a time is kept exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/zip/zipformat.h"

namespace zelvane::zip {

// The DOS date and time (date in the high half) of `mtime`, in local time,
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
std::uint32_t DosTime(std::int64_t mtime);

constexpr std::uint16_t kExtendedTimeId = 0x5455, kNtfsTimeId = 0x000a;

// Whether the extended timestamp holds `mtime` for every reader.
constexpr bool FitsExtendedTime(std::int64_t mtime) { return mtime >= 0 && mtime <= INT32_MAX; }

// `mtime` (with `nsec`) as 100 ns ticks since 1601-01-01 UTC, clamped to 0.
std::uint64_t NtfsTicks(std::int64_t mtime, long nsec);

// The time fields of an entry (local header and central record alike).
template <class Buffer>
void AppendTimeFields(Buffer& out, std::int64_t mtime, long nsec) {
  if (FitsExtendedTime(mtime)) {
    Put16(out, kExtendedTimeId);
    Put16(out, 5);
    out.push_back(1);  // modification time only
    Put32(out, static_cast<std::uint32_t>(mtime));
    return;
  }
  // Reserved, then attribute 1: modification, access and creation times;
  // only the first is known, it stands for all three.
  const std::uint64_t ticks = NtfsTicks(mtime, nsec);
  Put16(out, kNtfsTimeId);
  Put16(out, 32);
  Put32(out, 0);
  Put16(out, 1);
  Put16(out, 24);
  for (int i = 0; i < 3; ++i) Put64(out, ticks);
}

struct EntryTime {
  std::int64_t seconds = 0;
  long nsec = 0;
  bool operator==(const EntryTime&) const = default;
};

// The time a central record holds in its extra fields: the NTFS field, else
// the extended timestamp; nothing when neither is there (the DOS time alone,
// which every reader takes right). An extended timestamp with its high bit
// set is negative when the DOS time is before 2038, else a time up to 2106
// stored unsigned (as earlier writers, ours included, did).
std::optional<EntryTime> RecordedTime(std::uint32_t dosTime, const unsigned char* extra, std::size_t size);

struct RecordedEntryTime {
  std::string name;  // as stored
  std::optional<EntryTime> time;
  std::uint64_t offset = 0;  // of its local header
};
// Every central record of the open archive `fd`, in order, with its time;
// empty when the directory cannot be read whole.
std::vector<RecordedEntryTime> ReadRecordedTimes(int fd);

}  // namespace zelvane::zip
