// Internal: reusing the data of the previous archive of a set. Every file
// entry the engine writes carries, in its central directory record, a private
// extra field describing the source file as it was read; a later run copies
// an entry's compressed (and encrypted) bytes as they stand when the file
// still has exactly that description, at the same level and encryption.
// The same reader tells what an archive's entries take, against their input.
//
// Field 0x5A4C ("LZ"), version 1, 55 bytes, little-endian:
//   u8 version (1), u8 level (0..9), u8 flags (1: AES-256),
//   u64 device, u64 inode, u64 size,
//   i64 mtime seconds, u32 mtime nanoseconds,
//   i64 ctime seconds, u32 ctime nanoseconds,
//   u32 CRC-32 of the file's bytes (the archive's CRC field is 0 under AE-2).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/zip/zipformat.h"

namespace zelvane::zip {

constexpr std::uint16_t kSourceFieldId = 0x5a4c;
constexpr std::size_t kSourceFieldSize = 55;

struct SourceRecord {
  std::uint8_t level = 0;
  bool encrypted = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtimeSec = 0, ctimeSec = 0;
  std::uint32_t mtimeNsec = 0, ctimeNsec = 0;
  std::uint32_t crc = 0;

  // The description of `st` (a regular file as opened).
  static SourceRecord Of(const struct stat& st, int level, bool encrypted);
  // Same file, same bytes as far as the system tells: every field but the CRC.
  bool SameSource(const SourceRecord& other) const;
};

// The whole extra field (id, length, data).
template <class Buffer>
void AppendSourceField(Buffer& out, const SourceRecord& r) {
  Put16(out, kSourceFieldId);
  Put16(out, kSourceFieldSize);
  out.push_back(1);
  out.push_back(r.level);
  out.push_back(r.encrypted ? 1 : 0);
  Put64(out, r.device);
  Put64(out, r.inode);
  Put64(out, r.size);
  Put64(out, static_cast<std::uint64_t>(r.mtimeSec));
  Put32(out, r.mtimeNsec);
  Put64(out, static_cast<std::uint64_t>(r.ctimeSec));
  Put32(out, r.ctimeNsec);
  Put32(out, r.crc);
}
// The record in an extra field area, if one of version 1 is there.
std::optional<SourceRecord> FindSourceRecord(const unsigned char* extra, std::size_t size);

// Whether the file system holding `fd` keeps inode numbers and change times
// that can be trusted from one run to the next (local Linux file systems).
bool StableIdentity(int fd);

// Whether a file whose reading began at `readStart` (the file system's clock,
// read before the file was opened) may be described by a record: its
// modification and change times are both more than two seconds older. A file
// stamped later, or within the same tick, can be saved again, same size, and
// keep those times (one-second times of ext4 with 128-byte inodes, timer-tick
// times of every file system before Linux 6.13), so the next run would copy
// its old content: it gets no record, and the next run reads it again.
bool SettledBefore(const struct stat& st, const timespec& readStart);

// The file entries of an archive: their input and their stored data
// (encryption overhead included), from its central directory.
struct ArchiveSizes {
  std::uint64_t input = 0, stored = 0;
};
std::optional<ArchiveSizes> ReadArchiveSizes(const std::string& path);

// The CRC-32 of each file's bytes in the archive open as `fd`, by entry name,
// from its central directory: its source record's, else (not under AES) the
// CRC field's; a name found twice is left out. Empty when the directory
// cannot be read whole.
std::unordered_map<std::string, std::uint32_t> StoredCrcs(int fd);

// The data of an entry of the previous archive, to copy as it stands.
struct CopySource {
  std::shared_ptr<const int> fd;  // the previous archive, open while any copy needs it
  std::uint64_t offset = 0;       // of the entry's data (after its local header)
  std::uint64_t length = 0;       // its compressed bytes, AES salt, verifier and code included
  std::uint64_t size = 0;         // its bytes once inflated
  bool stored = false;            // method 0, else deflate
  bool encrypted = false;         // WinZip AES-256
  std::uint32_t crc = 0;          // CRC-32 of the file's bytes
};

// The previous archive of a set, read through its central directory. Anything
// unsure (no records, another version, a damaged directory) leaves it empty.
class PreviousArchive {
 public:
  // Entries of `path` written at `level` with or without encryption; empty
  // when the archive cannot be read.
  static std::unique_ptr<PreviousArchive> Open(const std::string& path, int level, bool encrypted);

  const std::string& Path() const { return path_; }
  std::size_t Candidates() const { return entries_.size(); }
  // The entry named `name` when it was made from the file described by
  // `record` (every field but the CRC), its local header checked.
  std::optional<CopySource> Match(const std::string& name, const SourceRecord& record) const;
  // With a password: true when it derives the keys of `entry` (its verifier
  // matches) and the entry's authentication code checks out.
  bool SamePassword(const CopySource& entry, const std::string& password) const;

 private:
  struct Entry {
    SourceRecord record;
    std::uint64_t localOffset = 0, length = 0, size = 0;
    std::uint16_t method = 0;  // the real one (under AES, from its field)
    bool encrypted = false;
  };
  std::string path_;
  std::shared_ptr<const int> fd_;
  std::uint64_t fileSize_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zelvane::zip
