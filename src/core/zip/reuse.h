// Internal: what a run needs to know about source files to reuse an earlier
// archive's entries (their identity, whether they are settled, whether their
// file system keeps identities), and what older archives tell of their
// entries: the sizes and CRC-32s of their central directory, and the private
// extra field that archives of earlier versions carried in every central
// record. That field is read, never written, and never makes an entry
// reusable: the files cache (reusecache.h) alone does.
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
#include <optional>
#include <string>
#include <unordered_map>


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

// The record in an extra field area, if one of version 1 is there.
std::optional<SourceRecord> FindSourceRecord(const unsigned char* extra, std::size_t size);

// Whether the file system holding `path` keeps inode numbers and change times
// that can be trusted from one run to the next (local Linux file systems).
bool StableIdentity(const std::string& path);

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
// from its central directory: the record of an older archive's private
// field, else (not under AES) the CRC field's; a name found twice is left out. Empty when the directory
// cannot be read whole.
std::unordered_map<std::string, std::uint32_t> StoredCrcs(int fd);

}  // namespace zelvane::zip
