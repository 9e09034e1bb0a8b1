/*
 * Finds entries of an earlier zip archive whose data can be copied instead of being made again.
 * Each candidate carries a source record in an extra field, which is compared with a record built
 * from a fresh stat. Opening indexes the eligible entries from the central directory; matching
 * then checks the local header and returns the byte range, and a separate pass tests the password
 * of an encrypted entry. The totals and the CRC table come from walks of their own and do not use
 * that index.
 */
#include "core/zip/reuse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string_view>

#include "core/zip/centraldir.h"
#include "core/zip/winzipaes.h"
#include "core/zip/zipformat.h"

namespace zelvane::zip {

// Leaves crc alone, because stat cannot supply it.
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

// crc is not compared, as a record fresh from Of has none. ctime is, because it also moves when a
// program edits a file and then sets mtime back.
bool SourceRecord::SameSource(const SourceRecord& o) const {
  return level == o.level && encrypted == o.encrypted && device == o.device && inode == o.inode && size == o.size &&
         mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

std::optional<SourceRecord> FindSourceRecord(const unsigned char* extra, std::size_t size) {
  std::size_t n = 0;
  const unsigned char* p = FindField(extra, size, kSourceFieldId, n);
  // The exact size check keeps the fixed offsets below in bounds: the last read, 4 bytes at 51,
  // ends at 55.
  if (p == nullptr || n != kSourceFieldSize || p[0] != 1 || p[2] > 1) return std::nullopt;
  SourceRecord r;
  r.level = p[1];
  r.encrypted = p[2] == 1;
  r.device = GetLe(p + 3, 8);
  r.inode = GetLe(p + 11, 8);
  r.size = GetLe(p + 19, 8);
  r.mtimeSec = static_cast<std::int64_t>(GetLe(p + 27, 8));
  r.mtimeNsec = static_cast<std::uint32_t>(GetLe(p + 35, 4));
  r.ctimeSec = static_cast<std::int64_t>(GetLe(p + 39, 8));
  r.ctimeNsec = static_cast<std::uint32_t>(GetLe(p + 47, 4));
  r.crc = static_cast<std::uint32_t>(GetLe(p + 51, 4));
  return r;
}

// An allow list: an unknown file system, or a failed fstatfs, counts as not stable.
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

// Time stamps can be coarse, so a change close to the read might leave them as they were. With
// readStart at 100.5 s, 98.4 passes (2 s apart, smaller fraction), while 98.5 and 99.0 do not.
// Both times must pass.
bool SettledBefore(const struct stat& st, const timespec& readStart) {
  constexpr std::uint64_t kMargin = 2;  // seconds, strictly more
  const auto older = [&](const timespec& t) {
    if (t.tv_sec >= readStart.tv_sec) return false;
    // The test above makes the difference positive; unsigned arithmetic keeps extreme time stamps
    // from overflowing.
    const std::uint64_t seconds = static_cast<std::uint64_t>(readStart.tv_sec) - static_cast<std::uint64_t>(t.tv_sec);
    return seconds > kMargin || (seconds == kMargin && t.tv_nsec < readStart.tv_nsec);
  };
  return older(st.st_mtim) && older(st.st_ctim);
}

std::unique_ptr<PreviousArchive> PreviousArchive::Open(const std::string& path, int level, bool encrypted) {
  auto archive = std::unique_ptr<PreviousArchive>(new PreviousArchive);
  archive->path_ = path;
  // Holds every name met, including those of entries refused further down, so a later duplicate is
  // refused even when the first never got into entries_.
  std::unordered_map<std::string, bool> seen;
  const auto take = [&](const CentralRecord& r) {
    const std::string name(r.name);
    if (seen.count(name) != 0) {  // twice the same name: neither is trusted
      archive->entries_.erase(name);
      return;
    }
    seen[name] = true;
    const auto record = FindSourceRecord(r.extra, r.extraSize);
    if (!record || record->level != level || record->encrypted != encrypted || name.empty() || name.back() == '/')
      return;
    const bool aes = (r.flags & 1) != 0;
    if (aes != encrypted) return;
    std::uint16_t method = r.method;
    if (aes) {
      std::size_t n = 0;
      const unsigned char* f = FindField(r.extra, r.extraSize, 0x9901, n);
      // AE-2, AES-256, as the writer makes them.
      if (method != 99 || f == nullptr || n != 7 || GetLe(f, 2) != 2 || f[2] != 'A' || f[3] != 'E' || f[4] != 3) return;
      // Method 99 only marks AES; the real compression method sits in the last two bytes of the
      // field.
      method = static_cast<std::uint16_t>(GetLe(f + 5, 2));
      if (r.stored < WinZipAes::kOverhead) return;
    }
    // Accepted flag bits: 1 encrypted, 2 and 4 deflate options, 8 data descriptor, 2048 UTF-8
    // name. Any other bit rules the entry out.
    if ((method != 0 && method != 8) || (r.flags & ~(1u | 8u | 2048u | 2u | 4u)) != 0 || record->size != r.size) return;
    // Written as a subtraction because offset + stored could wrap around; the first test keeps the
    // difference from going below zero.
    if (r.offset >= archive->fileSize_ || r.stored > archive->fileSize_ - r.offset) return;
    archive->entries_[name] = Entry{*record, r.offset, r.stored, r.size, method, aes};
  };
  // `take` reads fileSize_ during the walk, so it has to be set before the first record is
  // delivered.
  archive->fd_ = WalkCentralDirectory(path, archive->fileSize_, take);
  if (!archive->fd_) return nullptr;  // damaged: reuse nothing
  return archive;
}

// Directories and unnamed entries are not counted, and a failed walk gives nullopt rather than
// partial sums.
std::optional<ArchiveSizes> ReadArchiveSizes(const std::string& path) {
  ArchiveSizes sizes;
  std::uint64_t dataEnd = 0;
  const bool read = WalkCentralDirectory(path, dataEnd, [&](const CentralRecord& r) {
    if (r.name.empty() || r.name.back() == '/') return;
    sizes.input += r.size;
    sizes.stored += r.stored;
  }) != nullptr;
  if (!read) return std::nullopt;
  return sizes;
}

// An encrypted entry without a usable source record is left out, so a caller must expect names to
// be missing.
std::unordered_map<std::string, std::uint32_t> StoredCrcs(int fd) {
  std::unordered_map<std::string, std::uint32_t> crcs;
  std::unordered_map<std::string, bool> seen;
  std::uint64_t start = 0;
  const bool read = ForEachCentralRecord(fd, start, [&](const CentralRecord& r) {
    const std::string name(r.name);
    if (name.empty() || name.back() == '/') return;
    // `seen` outlives the erase: a third copy of a name is still recognised and cannot put it
    // back.
    if (!seen.emplace(name, true).second) {  // twice the same name: which one is meant is unknown
      crcs.erase(name);
      return;
    }
    // Under AE-2 the CRC field is 0: only the source record knows the CRC.
    if (const auto record = FindSourceRecord(r.extra, r.extraSize); record && record->size == r.size)
      crcs[name] = record->crc;
    else if ((r.flags & 1) == 0)
      crcs[name] = r.crc;
  });
  // Records met before the failure may already be in the map, so an unreadable directory yields an
  // empty one.
  if (!read) crcs.clear();
  return crcs;
}

// The source record alone is not enough: the local header at the stored offset must also have the
// right signature and the same name, otherwise the entry is not reused.
std::optional<CopySource> PreviousArchive::Match(const std::string& name, const SourceRecord& record) const {
  const auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.record.SameSource(record)) return std::nullopt;
  const Entry& e = it->second;
  unsigned char local[30];
  if (!ReadAt(*fd_, local, sizeof local, e.localOffset) || GetLe(local, 4) != 0x04034b50) return std::nullopt;
  const std::uint64_t nameLen = GetLe(local + 26, 2), extraLen = GetLe(local + 28, 2);
  std::string localName(nameLen, '\0');
  if (nameLen != name.size() || !ReadAt(*fd_, localName.data(), nameLen, e.localOffset + 30) || localName != name)
    return std::nullopt;
  // The lengths come from the local header, as its extra field may differ from the central one.
  // With the header at 1000, a name of 5 and an extra field of 20, data starts at 1055.
  const std::uint64_t data = e.localOffset + 30 + nameLen + extraLen;
  // Open checked the range from the header's offset; the data starts later, so its end is checked
  // again.
  if (data > fileSize_ || e.length > fileSize_ - data) return std::nullopt;
  return CopySource{fd_, data, e.length, e.size, e.method == 0, e.encrypted, e.record.crc};
}

// Reads the whole entry, since a wrong password can pass the short verifier by chance but not the
// authentication tag. `entry` must come from this archive, because the reads go through fd_.
bool PreviousArchive::SamePassword(const CopySource& entry, const std::string& password) const {
  if (!entry.encrypted || entry.length < WinZipAes::kOverhead) return false;
  unsigned char prefix[WinZipAes::kSaltSize + WinZipAes::kVerifierSize];
  unsigned char tag[WinZipAes::kTagSize], computed[WinZipAes::kTagSize];
  WinZipAes aes;
  if (!ReadAt(*fd_, prefix, sizeof prefix, entry.offset) || !aes.Resume(password, prefix)) return false;
  std::vector<unsigned char> buffer(256u << 10);
  std::uint64_t at = entry.offset + sizeof prefix;
  // What remains once salt, verifier and tag are taken off; the length test at the top keeps this
  // from wrapping.
  std::uint64_t left = entry.length - WinZipAes::kOverhead;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (!ReadAt(*fd_, buffer.data(), n, at) || !aes.Authenticate(buffer.data(), n)) return false;
    at += n;
    left -= n;
  }
  // After the loop `at` stands just past the encrypted data, where the stored tag begins.
  return ReadAt(*fd_, tag, sizeof tag, at) && aes.Finish(computed) &&
         std::memcmp(tag, computed, sizeof tag) == 0;
}

}  // namespace zelvane::zip
