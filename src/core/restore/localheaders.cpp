#include "core/restore/localheaders.h"

#include <algorithm>
#include <cstring>

#include "core/zip/centraldir.h"

namespace zelvane::restore {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kScanBlock = 1u << 20;

bool KnownMethod(std::uint64_t method) {
  // Stored, deflate, deflate64, bzip2, LZMA, zstd, xz, PPMd, AES.
  for (const std::uint64_t known : {0, 8, 9, 12, 14, 93, 95, 98, 99})
    if (method == known) return true;
  return false;
}

// A name without control characters.
bool PlainName(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

LocalHeaders::LocalHeaders(int fd, std::uint64_t size) : fd_(fd), size_(size) {
  std::uint64_t dataEnd = 0;
  // Records read before damage in the directory still tell their entries' names and modes.
  whole_ = zip::ForEachCentralRecord(fd, dataEnd, [this](const zip::CentralRecord& r) {
    const bool unix = (r.madeBy >> 8) == 3;
    records_.emplace(r.offset, RecordedEntry{std::string(r.name), unix ? r.external >> 16 : 0});
  });
  nextRecord_ = records_.begin();
}

std::optional<LocalHeader> LocalHeaders::Read(std::uint64_t at) const {
  unsigned char fixed[kLocalSize];
  if (at > size_ || size_ - at < kLocalSize || !zip::ReadAt(fd_, fixed, sizeof fixed, at) ||
      zip::GetLe(fixed, 4) != kLocalSignature || !KnownMethod(zip::GetLe(fixed + 8, 2)))
    return std::nullopt;
  const std::size_t nameLength = zip::GetLe(fixed + 26, 2), extraLength = zip::GetLe(fixed + 28, 2);
  if (nameLength == 0 || size_ - at - kLocalSize < nameLength + extraLength) return std::nullopt;
  LocalHeader h;
  h.offset = at;
  h.headerEnd = at + kLocalSize + nameLength + extraLength;
  h.dosTime = static_cast<std::uint32_t>(zip::GetLe(fixed + 10, 4));
  h.name.resize(nameLength);
  h.extra.resize(extraLength);
  if (!zip::ReadAt(fd_, h.name.data(), nameLength, at + kLocalSize) ||
      (extraLength > 0 && !zip::ReadAt(fd_, h.extra.data(), extraLength, at + kLocalSize + nameLength)))
    return std::nullopt;
  if ((zip::GetLe(fixed + 6, 2) & 8) == 0) {  // sizes before the data
    std::uint64_t stored = zip::GetLe(fixed + 18, 4);
    std::size_t length = 0;
    if (const unsigned char* z64 = zip::FindField(h.extra.data(), h.extra.size(), 0x0001, length);
        z64 != nullptr && stored == 0xffffffffu) {
      // The size, when its field says so, then the stored size.
      const std::size_t at = zip::GetLe(fixed + 22, 4) == 0xffffffffu ? 8 : 0;
      if (length < at + 8) return std::nullopt;
      stored = zip::GetLe(z64 + at, 8);
    }
    h.end = h.headerEnd + stored;
  }
  return h;
}

bool LocalHeaders::EntryStartsAt(std::uint64_t at) const {
  if (at == size_) return true;
  unsigned char signature[4];
  if (!zip::ReadAt(fd_, signature, sizeof signature, at) || signature[0] != 'P' || signature[1] != 'K') return false;
  // A local header, the central directory, the end records.
  return (signature[2] == 3 && signature[3] == 4) || (signature[2] == 1 && signature[3] == 2) ||
         (signature[2] == 5 && signature[3] == 6) || (signature[2] == 6 && signature[3] == 6);
}

std::optional<std::uint64_t> LocalHeaders::Find(std::uint64_t from) const {
  std::vector<unsigned char> block;
  for (std::uint64_t at = from; at + kLocalSize <= size_;) {
    block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, size_ - at)));
    if (!zip::ReadAt(fd_, block.data(), block.size(), at)) return std::nullopt;
    for (std::size_t i = 0; i + 4 <= block.size(); ++i)
      if (block[i] == 'P' && block[i + 1] == 'K' && block[i + 2] == 3 && block[i + 3] == 4 && Read(at + i))
        return at + i;
    at += block.size() - 3;  // a signature across two blocks
    if (block.size() <= 3) break;
  }
  return std::nullopt;
}

std::optional<Candidate> LocalHeaders::Next() {
  Candidate c;
  if (whole_) {
    if (nextRecord_ == records_.end()) return std::nullopt;
    c.offset = nextRecord_->first;
    c.record = &nextRecord_->second;
    ++nextRecord_;
    c.header = Read(c.offset);
    return c;
  }
  const std::optional<std::uint64_t> at = Find(from_);
  if (!at) return std::nullopt;
  c.offset = *at;
  c.header = Read(c.offset);
  if (const auto r = records_.find(c.offset); r != records_.end()) c.record = &r->second;
  // Its sizes are taken when they lead to the next header, or when its name
  // holds together (a damaged name length takes in bytes of the extra field):
  // what follows is what is damaged, and a ZIP file stored in this entry is
  // not walked into.
  const bool leadsOn = c.header && c.header->end > c.offset && c.header->end <= size_ &&
                       (EntryStartsAt(c.header->end) || PlainName(c.header->name));
  from_ = leadsOn ? c.header->end : c.offset + 4;
  return c;
}

}  // namespace zelvane::restore
