#include "core/zip/reuse.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>

#include "core/zip/winzipaes.h"
#include "core/zip/zipformat.h"

namespace zelvane::zip {
namespace {

constexpr std::uint64_t kCentralMax = 1ull << 30;  // a larger directory is not read

std::uint64_t Get(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(int fd, void* out, std::size_t size, std::uint64_t at) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Where the central directory lies, from the end records.
struct Directory {
  std::uint64_t count = 0, size = 0, start = 0;
};

std::optional<Directory> FindDirectory(int fd, std::uint64_t fileSize) {
  const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 22 + 0xffff);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
  if (tailSize < 22 || !ReadAt(fd, tail.data(), tail.size(), fileSize - tailSize)) return std::nullopt;
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    const unsigned char* e = tail.data() + i;
    if (Get(e, 4) != 0x06054b50 || i + 22 + Get(e + 20, 2) != tail.size()) continue;
    Directory d{Get(e + 10, 2), Get(e + 12, 4), Get(e + 16, 4)};
    const std::uint64_t endAt = fileSize - tailSize + i;
    if (d.count == 0xffff || d.size == 0xffffffffu || d.start == 0xffffffffu) {
      unsigned char locator[20], record[56];
      if (endAt < 20 || !ReadAt(fd, locator, 20, endAt - 20) || Get(locator, 4) != 0x07064b50) return std::nullopt;
      const std::uint64_t at = Get(locator + 8, 8);
      if (at + 56 > endAt || !ReadAt(fd, record, 56, at) || Get(record, 4) != 0x06064b50) return std::nullopt;
      d = {Get(record + 32, 8), Get(record + 40, 8), Get(record + 48, 8)};
    }
    if (d.start > endAt || d.size > endAt - d.start || d.size > kCentralMax) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

// The extra field `id` in an extra area: its data, or null.
const unsigned char* FindField(const unsigned char* extra, std::size_t size, std::uint16_t id, std::size_t& length) {
  for (std::size_t i = 0; i + 4 <= size;) {
    const std::size_t n = static_cast<std::size_t>(Get(extra + i + 2, 2));
    if (i + 4 + n > size) return nullptr;
    if (Get(extra + i, 2) == id) {
      length = n;
      return extra + i + 4;
    }
    i += 4 + n;
  }
  return nullptr;
}

}  // namespace

SourceRecord SourceRecord::Of(const struct stat& st, int level, bool encrypted) {
  SourceRecord r;
  r.level = static_cast<std::uint8_t>(level);
  r.encrypted = encrypted;
  r.device = st.st_dev;
  r.inode = st.st_ino;
  r.size = static_cast<std::uint64_t>(st.st_size);
  r.mtimeSec = st.st_mtim.tv_sec;
  r.mtimeNsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  r.ctimeSec = st.st_ctim.tv_sec;
  r.ctimeNsec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  return r;
}

bool SourceRecord::SameSource(const SourceRecord& o) const {
  return level == o.level && encrypted == o.encrypted && device == o.device && inode == o.inode && size == o.size &&
         mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

std::optional<SourceRecord> FindSourceRecord(const unsigned char* extra, std::size_t size) {
  std::size_t n = 0;
  const unsigned char* p = FindField(extra, size, kSourceFieldId, n);
  if (p == nullptr || n != kSourceFieldSize || p[0] != 1 || p[2] > 1) return std::nullopt;
  SourceRecord r;
  r.level = p[1];
  r.encrypted = p[2] == 1;
  r.device = Get(p + 3, 8);
  r.inode = Get(p + 11, 8);
  r.size = Get(p + 19, 8);
  r.mtimeSec = static_cast<std::int64_t>(Get(p + 27, 8));
  r.mtimeNsec = static_cast<std::uint32_t>(Get(p + 35, 4));
  r.ctimeSec = static_cast<std::int64_t>(Get(p + 39, 8));
  r.ctimeNsec = static_cast<std::uint32_t>(Get(p + 47, 4));
  r.crc = static_cast<std::uint32_t>(Get(p + 51, 4));
  return r;
}

std::unordered_map<std::string, std::uint32_t> StoredCrcs(int fd) {
  std::unordered_map<std::string, std::uint32_t> crcs;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return crcs;
  const auto dir = FindDirectory(fd, static_cast<std::uint64_t>(st.st_size));
  if (!dir) return crcs;
  std::vector<unsigned char> central(static_cast<std::size_t>(dir->size));
  if (!ReadAt(fd, central.data(), central.size(), dir->start)) return crcs;
  std::unordered_map<std::string, bool> untrusted;  // stored twice, or without a CRC
  const unsigned char* p = central.data();
  const unsigned char* end = p + central.size();
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    if (end - p < 46 || Get(p, 4) != 0x02014b50) return {};
    const std::size_t nameLen = Get(p + 28, 2), extraLen = Get(p + 30, 2), commentLen = Get(p + 32, 2);
    if (static_cast<std::size_t>(end - p) < 46 + nameLen + extraLen + commentLen) return {};
    const std::string name(reinterpret_cast<const char*>(p + 46), nameLen);
    const unsigned char* extra = p + 46 + nameLen;
    std::optional<std::uint32_t> crc = static_cast<std::uint32_t>(Get(p + 16, 4));
    std::size_t n = 0;
    if (const unsigned char* aes = FindField(extra, extraLen, 0x9901, n); aes != nullptr && n >= 2 && Get(aes, 2) == 2) {
      const auto record = FindSourceRecord(extra, extraLen);
      crc = record ? std::optional<std::uint32_t>(record->crc) : std::nullopt;
    }
    p += 46 + nameLen + extraLen + commentLen;
    if (untrusted.count(name) != 0) continue;
    if (crcs.count(name) != 0 || !crc) {
      crcs.erase(name);
      untrusted[name] = true;
      continue;
    }
    crcs[name] = *crc;
  }
  return crcs;
}

bool StableIdentity(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
    case 0x3153464A:  // JFS
    case 0xCA451A4E:  // bcachefs
      return true;
    default:  // FAT, exFAT, FUSE, network and overlay file systems among others
      return false;
  }
}

std::unique_ptr<PreviousArchive> PreviousArchive::Open(const std::string& path, int level, bool encrypted) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) return nullptr;
  auto fd = std::shared_ptr<const int>(new int(raw), [](const int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  if (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const auto dir = FindDirectory(raw, static_cast<std::uint64_t>(st.st_size));
  if (!dir) return nullptr;
  std::vector<unsigned char> central(static_cast<std::size_t>(dir->size));
  if (!ReadAt(raw, central.data(), central.size(), dir->start)) return nullptr;

  auto archive = std::unique_ptr<PreviousArchive>(new PreviousArchive);
  archive->path_ = path;
  archive->fd_ = fd;
  archive->fileSize_ = dir->start;  // entries' data ends where the directory starts
  std::unordered_map<std::string, bool> seen;
  const unsigned char* p = central.data();
  const unsigned char* end = p + central.size();
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    if (end - p < 46 || Get(p, 4) != 0x02014b50) return nullptr;  // damaged: reuse nothing
    const std::uint16_t flags = static_cast<std::uint16_t>(Get(p + 8, 2));
    std::uint16_t method = static_cast<std::uint16_t>(Get(p + 10, 2));
    std::uint64_t csize = Get(p + 20, 4), usize = Get(p + 24, 4), offset = Get(p + 42, 4);
    const std::size_t nameLen = Get(p + 28, 2), extraLen = Get(p + 30, 2), commentLen = Get(p + 32, 2);
    if (static_cast<std::size_t>(end - p) < 46 + nameLen + extraLen + commentLen) return nullptr;
    const std::string name(reinterpret_cast<const char*>(p + 46), nameLen);
    const unsigned char* extra = p + 46 + nameLen;
    p += 46 + nameLen + extraLen + commentLen;
    if (seen.count(name) != 0) {  // twice the same name: neither is trusted
      archive->entries_.erase(name);
      continue;
    }
    seen[name] = true;
    std::size_t z64Len = 0;
    if (const unsigned char* z = FindField(extra, extraLen, 0x0001, z64Len)) {
      std::size_t at = 0;
      for (std::uint64_t* v : {&usize, &csize, &offset}) {
        if (*v != 0xffffffffu) continue;
        if (at + 8 > z64Len) return nullptr;
        *v = Get(z + at, 8);
        at += 8;
      }
    }
    const auto record = FindSourceRecord(extra, extraLen);
    if (!record || record->level != level || record->encrypted != encrypted || name.empty() || name.back() == '/')
      continue;
    const bool aes = (flags & 1) != 0;
    if (aes != encrypted) continue;
    if (aes) {
      std::size_t n = 0;
      const unsigned char* f = FindField(extra, extraLen, 0x9901, n);
      // AE-2, AES-256, as the writer makes them.
      if (method != 99 || f == nullptr || n != 7 || Get(f, 2) != 2 || f[2] != 'A' || f[3] != 'E' || f[4] != 3) continue;
      method = static_cast<std::uint16_t>(Get(f + 5, 2));
      if (csize < WinZipAes::kOverhead) continue;
    }
    if ((method != 0 && method != 8) || (flags & ~(1u | 8u | 2048u | 2u | 4u)) != 0 || record->size != usize) continue;
    if (offset >= archive->fileSize_ || csize > archive->fileSize_ - offset) continue;
    archive->entries_[name] = Entry{*record, offset, csize, usize, method, aes};
  }
  return archive;
}

std::optional<CopySource> PreviousArchive::Match(const std::string& name, const SourceRecord& record) const {
  const auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.record.SameSource(record)) return std::nullopt;
  const Entry& e = it->second;
  unsigned char local[30];
  if (!ReadAt(*fd_, local, sizeof local, e.localOffset) || Get(local, 4) != 0x04034b50) return std::nullopt;
  const std::uint64_t nameLen = Get(local + 26, 2), extraLen = Get(local + 28, 2);
  std::string localName(nameLen, '\0');
  if (nameLen != name.size() || !ReadAt(*fd_, localName.data(), nameLen, e.localOffset + 30) || localName != name)
    return std::nullopt;
  const std::uint64_t data = e.localOffset + 30 + nameLen + extraLen;
  if (data > fileSize_ || e.length > fileSize_ - data) return std::nullopt;
  return CopySource{fd_, data, e.length, e.size, e.method == 0, e.encrypted, e.record.crc};
}

bool PreviousArchive::SamePassword(const CopySource& entry, const std::string& password) const {
  if (!entry.encrypted || entry.length < WinZipAes::kOverhead) return false;
  unsigned char prefix[WinZipAes::kSaltSize + WinZipAes::kVerifierSize];
  unsigned char tag[WinZipAes::kTagSize], computed[WinZipAes::kTagSize];
  WinZipAes aes;
  if (!ReadAt(*fd_, prefix, sizeof prefix, entry.offset) || !aes.Resume(password, prefix)) return false;
  std::vector<unsigned char> buffer(256u << 10);
  std::uint64_t at = entry.offset + sizeof prefix;
  std::uint64_t left = entry.length - WinZipAes::kOverhead;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (!ReadAt(*fd_, buffer.data(), n, at) || !aes.Authenticate(buffer.data(), n)) return false;
    at += n;
    left -= n;
  }
  return ReadAt(*fd_, tag, sizeof tag, at) && aes.Finish(computed) &&
         std::memcmp(tag, computed, sizeof tag) == 0;
}

}  // namespace zelvane::zip
