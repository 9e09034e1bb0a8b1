/*
 * Reads the entry list at the end of a ZIP file through a plain descriptor. WalkCentralDirectory
 * opens the path and hands the descriptor to ForEachCentralRecord, which asks FindDirectory where
 * the list lies, loads it whole into memory and lets ParseCentralRecord step through it. Reads go
 * through pread, so the descriptor's own position never moves. A record's name and extra area
 * point into the loaded list, so a callback must copy what it wants to keep.
 */
#include "core/zip/centraldir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zelvane::zip {
namespace {

constexpr std::uint64_t kCentralMax = 1ull << 30;  // a larger directory is not read

}  // namespace

// Goes from the highest byte down, so the bytes 34 12 (hex) give 0x1234.
std::uint64_t GetLe(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(int fd, void* out, std::size_t size, std::uint64_t at) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // May return fewer bytes than asked, so the loop goes on from where it stopped; 0 means the
    // file ended too early and counts as failure.
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The pointer leads into bytes_, so a later call that refills the buffer overwrites what it shows.
const unsigned char* ReadAhead::Get(int fd, std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  if (offset >= at_ && offset + size <= at_ + bytes_.size()) return bytes_.data() + (offset - at_);
  // The order matters: limit - offset is taken only once offset is known not to exceed limit, or
  // it would wrap.
  if (size > kSize || offset > limit || size > limit - offset) return nullptr;
  bytes_.resize(static_cast<std::size_t>(std::min(kSize, limit - offset)));
  at_ = offset;
  if (!ReadAt(fd, bytes_.data(), bytes_.size(), at_)) {
    // Without this, the next call could take a half-read buffer for a hit.
    bytes_.clear();
    return nullptr;
  }
  return bytes_.data();
}

std::optional<Directory> FindDirectory(int fd, std::uint64_t fileSize) {
  // The end record has 22 fixed bytes and a comment of at most 0xffff, so it must start within
  // this tail.
  const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 22 + 0xffff);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
  if (tailSize < 22 || !ReadAt(fd, tail.data(), tail.size(), fileSize - tailSize)) return std::nullopt;
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    const unsigned char* e = tail.data() + i;
    // The signature may also occur inside the comment; a match counts only if its comment length
    // reaches exactly to the end of the file.
    if (GetLe(e, 4) != 0x06054b50 || i + 22 + GetLe(e + 20, 2) != tail.size()) continue;
    Directory d{GetLe(e + 10, 2), GetLe(e + 12, 4), GetLe(e + 16, 4)};
    const std::uint64_t endAt = fileSize - tailSize + i;
    // A value at its maximum means the real one is in the zip64 record, found through the 20-byte
    // locator just before the end record.
    if (d.count == 0xffff || d.size == 0xffffffffu || d.start == 0xffffffffu) {
      unsigned char locator[20], record[56];
      if (endAt < 20 || !ReadAt(fd, locator, 20, endAt - 20) || GetLe(locator, 4) != 0x07064b50) return std::nullopt;
      const std::uint64_t at = GetLe(locator + 8, 8);
      if (at + 56 > endAt || !ReadAt(fd, record, 56, at) || GetLe(record, 4) != 0x06064b50) return std::nullopt;
      d = {GetLe(record + 32, 8), GetLe(record + 40, 8), GetLe(record + 48, 8)};
    }
    // The directory must end at or before the end record, and the cap holds before the caller
    // allocates d.size bytes.
    if (d.start > endAt || d.size > endAt - d.start || d.size > kCentralMax) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

const unsigned char* FindField(const unsigned char* extra, std::size_t size, std::uint16_t id, std::size_t& length) {
  for (std::size_t i = 0; i + 4 <= size;) {
    const std::size_t n = static_cast<std::size_t>(GetLe(extra + i + 2, 2));
    // A field that claims more than is left ends the search, so a returned pointer has all its
    // `length` bytes inside the area.
    if (i + 4 + n > size) return nullptr;
    if (GetLe(extra + i, 2) == id) {
      length = n;
      return extra + i + 4;
    }
    i += 4 + n;
  }
  return nullptr;
}

bool ForEachCentralRecord(int fd, std::uint64_t& dataEnd, const std::function<void(const CentralRecord&)>& each) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto dir = FindDirectory(fd, static_cast<std::uint64_t>(st.st_size));
  if (!dir) return false;
  std::vector<unsigned char> central(static_cast<std::size_t>(dir->size));
  if (!ReadAt(fd, central.data(), central.size(), dir->start)) return false;
  dataEnd = dir->start;  // entries' data ends where the directory starts
  const unsigned char* p = central.data();
  const unsigned char* end = p + central.size();
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    CentralRecord r;
    if (!ParseCentralRecord(p, end, r)) return false;
    each(r);
  }
  return true;
}

bool ParseCentralRecord(const unsigned char*& p, const unsigned char* end, CentralRecord& r) {
  if (end - p < 46 || GetLe(p, 4) != 0x02014b50) return false;
  r.madeBy = static_cast<std::uint16_t>(GetLe(p + 4, 2));
  r.flags = static_cast<std::uint16_t>(GetLe(p + 8, 2));
  r.method = static_cast<std::uint16_t>(GetLe(p + 10, 2));
  r.dosTime = static_cast<std::uint32_t>(GetLe(p + 12, 4));
  r.crc = static_cast<std::uint32_t>(GetLe(p + 16, 4));
  r.stored = GetLe(p + 20, 4);
  r.size = GetLe(p + 24, 4);
  r.external = static_cast<std::uint32_t>(GetLe(p + 38, 4));
  r.offset = GetLe(p + 42, 4);
  const std::size_t nameLen = GetLe(p + 28, 2), extraLen = GetLe(p + 30, 2), commentLen = GetLe(p + 32, 2);
  // Checked before name and extra are set, so neither can reach past `end`.
  if (static_cast<std::size_t>(end - p) < 46 + nameLen + extraLen + commentLen) return false;
  r.name = std::string_view(reinterpret_cast<const char*>(p + 46), nameLen);
  r.extra = p + 46 + nameLen;
  r.extraSize = extraLen;
  p += 46 + nameLen + extraLen + commentLen;
  std::size_t z64Len = 0;
  if (const unsigned char* z = FindField(r.extra, r.extraSize, 0x0001, z64Len)) {
    std::size_t at = 0;
    // The zip64 field holds only the values that are saturated in the record, in this order. If
    // just the offset is 0xffffffff, it is the first 8 bytes, not the third group.
    for (std::uint64_t* v : {&r.size, &r.stored, &r.offset}) {
      if (*v != 0xffffffffu) continue;
      if (at + 8 > z64Len) return false;
      *v = GetLe(z + at, 8);
      at += 8;
    }
  }
  return true;
}

std::shared_ptr<const int> WalkCentralDirectory(const std::string& path, std::uint64_t& dataEnd,
                                                const std::function<void(const CentralRecord&)>& each) {
  // O_NONBLOCK keeps the open from waiting on a named pipe; ForEachCentralRecord then turns away
  // whatever is not a regular file.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) return nullptr;
  // The deleter closes the descriptor with the last copy, which also covers the failed walk below.
  auto fd = std::shared_ptr<const int>(new int(raw), [](const int* p) {
    ::close(*p);
    delete p;
  });
  if (!ForEachCentralRecord(raw, dataEnd, each)) return nullptr;
  return fd;
}

}  // namespace zelvane::zip
