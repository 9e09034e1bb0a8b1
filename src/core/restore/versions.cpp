/*
 * Lists the copies of one file across a set's archives and compares each with the file on disk.
 * ListVersions reduces the path to an entry name, looks at the disk once, then opens the archives
 * in the order given, recording either a version or the reason an archive could not be read. Sizes
 * are compared first; CRC-32s are needed only when they agree, taken from the archive's directory
 * or, failing that, computed by reading the entry. One DiskFile serves the whole loop, so its
 * result is shared by all versions.
 */
#include "core/restore/versions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/restore/libarchivereader.h"
#include "core/restore/restore.h"
#include "core/zip/reasons.h"
#include "core/zip/reuse.h"

namespace zelvane::restore {
namespace {

// Owns the descriptor and closes it on leaving scope; copying is forbidden because two owners
// would close the same number twice. A failed open leaves -1, which callers test before reading
// errno.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file on disk, its CRC-32 read once and only when asked.
class DiskFile {
 public:
  DiskFile(const std::string& path, const std::atomic<bool>* cancel) : path_(path), cancel_(cancel) {}

  // The CRC-32 of its bytes, or nothing with `why` said (or a cancel).
  std::optional<std::uint32_t> Crc(std::string& why) {
    if (!read_) Read();
    why = why_;
    return crc_;
  }

 private:
  void Read() {
    // Set before the attempt, so a failure or a cancel is remembered as well and later versions
    // get the same answer without a new read.
    read_ = true;
    const OpenFile file(path_);
    if (file.get() < 0) {
      why_ = "fichier illisible sur le disque (" + zip::FrenchReason(errno) + ")";
      return;
    }
    std::vector<unsigned char> buffer(1u << 20);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (;;) {
      // Leaves both the CRC and the reason empty; callers tell this from a failure by testing the
      // cancel flag themselves.
      if (cancel_ != nullptr && cancel_->load()) return;
      const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why_ = "fichier illisible sur le disque (" + zip::FrenchReason(errno) + ")";
        return;
      }
      if (n == 0) break;
      crc = ::crc32(crc, buffer.data(), static_cast<uInt>(n));
    }
    // Reached only at end of file, so a partial CRC is not kept.
    crc_ = static_cast<std::uint32_t>(crc);
  }

  const std::string path_;
  const std::atomic<bool>* cancel_;
  bool read_ = false;
  std::optional<std::uint32_t> crc_;
  std::string why_;
};

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// The CRC-32 of the bytes of `entry` in the archive open as `fd`, inflated
// (and decrypted with `password`) by libarchive, which checks them on the
// way: for an entry whose CRC-32 its central directory does not keep in the
// clear (under AES, a file that changed just before its backup).
std::optional<std::uint32_t> ReadCrc(int fd, const ArchiveEntry& entry, bool damaged, const std::string& password,
                                     const std::atomic<bool>* cancel, std::string& why) {
  if (entry.encrypted && password.empty()) {
    why = "archive chiffrée, sans somme de contrôle lisible sans son mot de passe";
    return std::nullopt;
  }
  // An entry in the clear is read without the password, even if the set has one.
  Reader reader(fd, entry.encrypted ? password : std::string(), damaged);
  archive_entry* header = nullptr;
  // Runs index + 1 times, since the first Next gives entry 0: for index 2, the third call leaves
  // the reader on the wanted entry, ready for its data.
  for (std::size_t i = 0; reader.ok() && i <= entry.index; ++i) {
    const int r = reader.Next(header);
    if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) {
      why = r == ARCHIVE_EOF ? "l'archive a changé pendant la lecture" : reader.Reason();
      return std::nullopt;
    }
  }
  if (!reader.ok()) {
    why = reader.Reason();
    return std::nullopt;
  }
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (;;) {
    if (Cancelled(cancel)) return std::nullopt;
    const void* data = nullptr;
    std::size_t n = 0;
    la_int64_t at = 0;
    const int got = archive_read_data_block(reader.get(), &data, &n, &at);
    // The CRC is given out only once libarchive reports the end of the entry, after its own
    // checks; an error in the last block still yields nothing.
    if (got == ARCHIVE_EOF) return static_cast<std::uint32_t>(crc);
    if (got != ARCHIVE_OK) {
      why = reader.Reason();
      // Compares with the exact text Reason gives, so rewording that message elsewhere would
      // silently disable this more precise one.
      if (entry.encrypted && why == "mot de passe incorrect")
        why = "archive chiffrée avec un autre mot de passe que celui du set";
      return std::nullopt;
    }
    // zlib starts again from 0 when handed no buffer, which libarchive may give.
    if (n > 0) crc = ::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n));
  }
}

}  // namespace

// Splits at each "/" and joins again the parts that count: "/home//a/./b.txt" becomes
// "home/a/b.txt". A ".." part is kept as it is. Both the requested path and the archived names go
// through here, so that they compare equal.
std::string VersionKey(const std::string& path) {
  std::string key;
  std::size_t i = 0;
  while (i <= path.size()) {
    // The clamp turns "not found" into the end of the path; without it, next + 1 would wrap to 0
    // and the loop would start over.
    const std::size_t next = std::min(path.find('/', i), path.size());
    const std::string part = path.substr(i, next - i);
    if (!part.empty() && part != ".") key += (key.empty() ? "" : "/") + part;
    i = next + 1;
  }
  return key;
}

std::string ShownState(OnDisk state) {
  switch (state) {
    case OnDisk::kSame: return "identique";
    case OnDisk::kDifferent: return "différente";
    case OnDisk::kMissing: return "absente du disque";
    case OnDisk::kUnknown: break;
  }
  return "non comparée";
}

FileVersions ListVersions(const std::vector<ArchiveFile>& archives, const std::string& path,
                          const std::string& password, const std::atomic<bool>* cancel) {
  FileVersions out;
  out.entryName = VersionKey(path);
  out.diskPath = OriginalPath(out.entryName);
  struct stat disk {};
  // As a backup does, a link is taken for the file it leads to.
  const bool found = ::stat(out.diskPath.c_str(), &disk) == 0;
  const int diskError = found ? 0 : errno;
  // Only these two errors prove that nothing is there. Another one, such as a refused permission,
  // leaves the state unknown.
  const bool absent = !found && (diskError == ENOENT || diskError == ENOTDIR);
  out.onDisk = found && S_ISREG(disk.st_mode);
  if (out.onDisk) {
    out.diskSize = static_cast<std::uint64_t>(disk.st_size);
    out.diskModified = disk.st_mtim.tv_sec;
  }
  // Declared outside the loop so that its CRC is computed once for all archives; nothing is read
  // yet.
  DiskFile diskFile(out.diskPath, cancel);

  for (std::size_t i = 0; i < archives.size(); ++i) {
    if (Cancelled(cancel)) {
      out.cancelled = true;
      return out;
    }
    const ArchiveFile& archive = archives[i];
    // Counted from the position in the list, so archives that are skipped still use up their rank.
    const std::size_t rank = i + 1;
    // One open file for the entries and their CRCs: a run may renumber the archives meanwhile.
    const OpenFile file(archive.path);
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
      out.unread.push_back({rank, archive,
                            "L'archive « " + zip::Shown(archive.path) + " » ne peut pas être lue (" +
                                zip::FrenchReason(errno) + ")."});
      continue;
    }
    // Compares the descriptor already open, not the path, so a renaming after this point changes
    // nothing. An inode of 0 means none was recorded, and the test is skipped.
    if (archive.inode != 0 && (st.st_dev != archive.device || st.st_ino != archive.inode)) {
      out.unread.push_back({rank, archive,
                            "« " + zip::Shown(archive.path) +
                                " » n'est plus l'archive listée : une sauvegarde du set a renuméroté ses archives "
                                "entre-temps."});
      continue;
    }
    const ArchiveContent content = ReadContentOf(file.get(), archive.path);
    if (!content.ok) {
      out.unread.push_back({rank, archive, content.message});
      continue;
    }
    const ArchiveEntry* entry = nullptr;
    // The first matching entry wins if several names reduce to the same key.
    for (const ArchiveEntry& e : content.entries)
      if (e.kind == EntryKind::kFile && VersionKey(e.name) == out.entryName) {
        entry = &e;
        break;
      }
    if (entry == nullptr) {
      // A damaged archive may hold it among what cannot be read.
      const bool maybe = content.damaged && (!content.directoryRead ||
                                             std::any_of(content.unreadable.begin(), content.unreadable.end(),
                                                         [&](const UnreadableEntry& u) {
                                                           return u.name.empty() || VersionKey(u.name) == out.entryName;
                                                         }));
      // An archive read in full that lacks the file is passed over without a word; only a doubt is
      // reported.
      if (maybe) out.unread.push_back({rank, archive, DamageNote(content)});
      continue;
    }

    FileVersion version{rank, archive, *entry, OnDisk::kUnknown, {}, {}};
    const auto crcs = zip::StoredCrcs(file.get());
    // Looked up by the name as stored, not by its key. When absent, the CRC stays empty and may be
    // computed below.
    if (const auto stored = crcs.find(entry->name); stored != crcs.end()) version.crc = stored->second;
    // Cheapest answers first: with 1200 bytes on disk and 1500 in the archive, the copy is
    // different and no data is read. A folder or device at that path also counts as different.
    if (absent) {
      version.onDisk = OnDisk::kMissing;
    } else if (!found) {
      version.unknownWhy = "fichier inaccessible sur le disque (" + zip::FrenchReason(diskError) + ")";
    } else if (!out.onDisk || out.diskSize != entry->size) {
      version.onDisk = OnDisk::kDifferent;
    } else {
      std::string why;
      std::optional<std::uint32_t> archived = version.crc;
      // The computed CRC is kept in the version too, so that SameBytes can use it later.
      if (!archived) archived = version.crc = ReadCrc(file.get(), *entry, content.damaged, password, cancel, why);
      // Without an archived CRC the disk is not read, and the reason from ReadCrc stays in place.
      const auto onDisk = archived ? diskFile.Crc(why) : std::nullopt;
      // Tested before the results are used, because a cancel leaves them empty with no reason. The
      // version in progress is dropped; those already listed stay.
      if (Cancelled(cancel)) {
        out.cancelled = true;
        return out;
      }
      if (archived && onDisk)
        version.onDisk = *onDisk == *archived ? OnDisk::kSame : OnDisk::kDifferent;
      else
        version.unknownWhy = why;
    }
    out.versions.push_back(std::move(version));
  }
  return out;
}

bool SameBytes(const FileVersion& a, const FileVersion& b) {
  // A CRC missing on either side gives false, so versions whose CRC was not obtained are not taken
  // for equal, even with the same size and date.
  return a.entry.size == b.entry.size && a.entry.modified == b.entry.modified && a.crc && b.crc && *a.crc == *b.crc;
}

}  // namespace zelvane::restore
