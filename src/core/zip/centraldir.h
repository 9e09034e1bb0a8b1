// Internal: reading a ZIP archive's central directory with our own code, for
// the reuse of an earlier archive and for the times the restore gives back:
// little-endian fields, where the directory lies, the extra fields of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::zip {

// `bytes` (at most 8) little-endian bytes at `p`.
std::uint64_t GetLe(const unsigned char* p, int bytes);

// pread until `size` bytes are in; false on an error or the end of the file.
bool ReadAt(int fd, void* out, std::size_t size, std::uint64_t at);

// Bytes of a file read ahead, for many small reads that mostly follow each
// other (the entries of an archive, in order).
class ReadAhead {
 public:
  static constexpr std::uint64_t kSize = 2u << 20;
  // The `size` bytes (at most kSize) at `offset` of the first `limit` bytes
  // of `fd`; null when they cannot be read.
  const unsigned char* Get(int fd, std::uint64_t offset, std::uint64_t size, std::uint64_t limit);

 private:
  std::vector<unsigned char> bytes_;
  std::uint64_t at_ = 0;
};

// Where the central directory lies, from the end records (zip64 included).
struct Directory {
  std::uint64_t count = 0, size = 0, start = 0;
};
// Nothing when the end records are missing or do not hold together, or when
// the directory is larger than 1 GiB.
std::optional<Directory> FindDirectory(int fd, std::uint64_t fileSize);

// The data of the extra field `id` in an extra area, its length in `length`;
// null when it is not there or the area is damaged before it.
const unsigned char* FindField(const unsigned char* extra, std::size_t size, std::uint16_t id, std::size_t& length);

// A record of a central directory, its zip64 values in place.
struct CentralRecord {
  std::string_view name;
  const unsigned char* extra = nullptr;
  std::size_t extraSize = 0;
  std::uint16_t madeBy = 0, flags = 0, method = 0;
  std::uint32_t dosTime = 0;
  std::uint32_t external = 0;  // attributes: the Unix mode in the high half when made on Unix
  std::uint32_t crc = 0;  // 0 under AE-2
  std::uint64_t stored = 0, size = 0, offset = 0;
};

// The record at `p` (at most up to `end`), `p` moved past it; false when
// it is damaged or cut short.
bool ParseCentralRecord(const unsigned char*& p, const unsigned char* end, CentralRecord& r);

// The same walk over the archive open as `fd`: sets `dataEnd` before the
// first record; false when the directory cannot be read whole.
bool ForEachCentralRecord(int fd, std::uint64_t& dataEnd, const std::function<void(const CentralRecord&)>& each);

// Hands every record of the central directory of `path` to `each`, in order,
// and sets `dataEnd` (where the directory starts) before the first. Returns
// the archive, still open, or null when it cannot be read or its directory
// is damaged (some records may have been handed before the damage).
std::shared_ptr<const int> WalkCentralDirectory(const std::string& path, std::uint64_t& dataEnd,
                                                const std::function<void(const CentralRecord&)>& each);

}  // namespace zelvane::zip
