// Internal: the files cache of a set, which lets a run copy entries of the
// set's newest archive instead of compressing their files again. It lives in
// the user's cache folder ($XDG_CACHE_HOME/zelvane/files/, one file per set
// and destination, 0600, replaced atomically), never in the archive: an
// archive holds nothing about the files' identities, and whoever can write to
// the destination cannot forge what the next run copies.
//
// For each entry of the archive it describes: the source file as it was read
// (device, inode, size, modification and change times, CRC-32), where the
// entry's stored bytes lie, their sizes, and the SHA-256 of those stored bytes
// (compressed, and encrypted with a password). The cache is tied to the
// archive: device, inode, size and modification time of the archive file and
// the SHA-256 of its central directory. Anything that does not match, a
// damaged cache or one of another version gives nothing to copy.
//
// File format, little-endian:
//   header: "ZLVFILES", u32 version (1), SHA-256 of everything after it (32),
//     u8 level, u8 encrypted, archive: u64 device, u64 inode, u64 size,
//     i64 mtime seconds, u32 mtime nanoseconds, SHA-256 of its central
//     directory (32), u64 entry count;
//   each entry: u16 name length, name, u64 device, u64 inode, u64 size,
//     i64 mtime s, u32 mtime ns, i64 ctime s, u32 ctime ns, u32 CRC-32,
//     u64 offset of the stored bytes, u64 their length, u64 size once
//     inflated, u8 flags (1 stored, 2 AES-256), SHA-256 of the stored bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/zip/bufferpool.h"
#include "core/zip/centraldir.h"
#include "core/zip/reuse.h"

namespace zelvane::zip {

using Digest = std::array<unsigned char, 32>;

// SHA-256 of bytes handed in pieces.
class DigestStream {
 public:
  DigestStream();
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;
  void Update(const void* data, std::size_t size);
  Digest Final();  // starts over afterwards

 private:
  void* ctx_;
};
Digest DigestOf(const void* data, std::size_t size);

// The data of an entry of the previous archive, to copy as it stands.
struct CopySource {
  std::shared_ptr<const int> fd;  // the previous archive, open while any copy needs it
  std::uint64_t offset = 0;       // of the entry's data (after its local header)
  std::uint64_t length = 0;       // its stored bytes, AES salt, verifier and code included
  std::uint64_t size = 0;         // its bytes once inflated
  bool stored = false;            // method 0, else deflate
  bool encrypted = false;         // WinZip AES-256
  std::uint32_t crc = 0;          // CRC-32 of the file's bytes
  Digest digest{};                // SHA-256 of the stored bytes
  Bytes bytes;                    // the stored bytes once read and checked (small entries)
};

// What a cache is tied to: the archive file and its central directory.
struct ArchiveIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtimeSec = 0;
  std::uint32_t mtimeNsec = 0;
  Digest central{};
  bool operator==(const ArchiveIdentity&) const = default;
};
// Nothing when `fd` is not a regular file with a readable central directory.
std::optional<ArchiveIdentity> IdentifyArchive(int fd);

class ReuseCache {
 public:
  // The cache file of the set `setName` in the destination folder `folder`,
  // under $XDG_CACHE_HOME (else ~/.cache); empty when neither is known.
  static std::string PathFor(const std::string& folder, const std::string& setName);

  // A cache to record the entries of a new archive in.
  ReuseCache(int level, bool encrypted) : level_(level), encrypted_(encrypted) {}

  // The cache at `cachePath` when it describes the archive at `archivePath`
  // as it is now, written at `level` with or without encryption; null when
  // it is missing, damaged, of another version or of another archive. A
  // record it cannot use (stored otherwise than the set asks, said to lie
  // beyond the archive, a name given twice) is left out alone.
  static std::unique_ptr<ReuseCache> Load(const std::string& cachePath, const std::string& archivePath, int level,
                                          bool encrypted);

  const std::string& ArchivePath() const { return archivePath_; }
  std::size_t Entries() const { return entries_.size(); }

  // The entry named `name` when it was made from the file `source` describes
  // (every field but the CRC).
  std::optional<CopySource> Find(const std::string& name, const SourceRecord& source) const;

  // Reads the stored bytes of `entry`, found by Find; true when they are
  // those recorded (their SHA-256). An entry of at most kKeepMax bytes keeps
  // them in `entry.bytes`, for the copy to write without reading them again;
  // such entries are read ahead a window at a time, as copies mostly follow
  // the earlier archive's order.
  static constexpr std::uint64_t kKeepMax = 1u << 20;
  bool Intact(CopySource& entry);

  // With a password: true when it derives the keys of `entry` (its verifier
  // matches) and the entry's authentication code checks out.
  static bool SamePassword(const CopySource& entry, const std::string& password);
  // Whether `password` is the one of the entries, every one written by the
  // same run: tried on the smallest, whose code is the quickest to check.
  bool SamePassword(const std::string& password) const;

  // Room for `entries` records whose names take `nameBytes` in all.
  void Reserve(std::size_t entries, std::size_t nameBytes);
  // Records an entry of the new archive (`source.crc` set).
  void Record(const std::string& name, const SourceRecord& source, const CopySource& where);

  // Writes the cache for the archive now at `archivePath` to `cachePath`,
  // atomically (a temporary file, synced, then renamed). False with errno
  // kept when it cannot.
  bool Commit(const std::string& cachePath, const std::string& archivePath) const;

 private:
  struct Entry {
    SourceRecord source;
    std::uint64_t offset = 0, length = 0, size = 0;
    bool stored = false, encrypted = false;
    Digest digest{};
  };
  bool Parse(const std::vector<unsigned char>& bytes, ArchiveIdentity& identity);
  // The recorded entries whose name was recorded more than once: where they
  // lie in body_ and their length, in order.
  std::vector<std::pair<std::size_t, std::size_t>> Twice() const;
  std::string_view NameAt(std::size_t at) const;  // of the record at `at` in body_

  int level_ = 0;
  bool encrypted_ = false;
  std::string archivePath_;
  std::shared_ptr<const int> fd_;
  std::vector<unsigned char> body_;  // recorded, in archive order, as the file holds them
  std::size_t recorded_ = 0;
  std::unordered_map<std::string, Entry> entries_;         // loaded
  ReadAhead window_;                                       // of the archive
  std::uint64_t fileSize_ = 0;  // of the archive
};

}  // namespace zelvane::zip
