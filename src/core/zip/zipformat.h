// Internal: little-endian fields and the records that end a ZIP archive,
// shared by the writer and by the read-back check, which places a central
// directory of its own after the entries it checks while the archive grows.
#pragma once

#include <cstdint>

namespace zelvane::zip {

template <class Buffer>
void Put16(Buffer& b, std::uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
template <class Buffer>
void Put32(Buffer& b, std::uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}
template <class Buffer>
void Put64(Buffer& b, std::uint64_t v) {
  Put32(b, static_cast<std::uint32_t>(v));
  Put32(b, static_cast<std::uint32_t>(v >> 32));
}

// The end of central directory record, preceded by the zip64 record and its
// locator when a count, size or offset does not fit: `count` entries whose
// central directory takes `size` bytes from offset `start`, the records
// following right after it.
template <class Buffer>
void PutEndRecords(Buffer& out, std::uint64_t count, std::uint64_t size, std::uint64_t start) {
  if (count >= 0xffff || size >= 0xffffffffu || start >= 0xffffffffu) {
    const std::uint64_t at = start + size;
    Put32(out, 0x06064b50);
    Put64(out, 44);
    Put16(out, (3u << 8) | 63);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, size);
    Put64(out, start);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, at);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count >= 0xffff ? 0xffff : static_cast<std::uint32_t>(count));
  Put16(out, count >= 0xffff ? 0xffff : static_cast<std::uint32_t>(count));
  Put32(out, size >= 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(size));
  Put32(out, start >= 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(start));
  Put16(out, 0);
}

}  // namespace zelvane::zip
