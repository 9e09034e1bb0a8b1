// Reading a set's archives for a restore: which archives the destination
// holds, what each contains, and whether a password opens it. libarchive
// reads them; nothing here writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/sizes.h"

namespace zelvane::restore {

struct ArchiveFile {
  std::string path;  // full path
  std::string name;  // file name in the destination, as it is now
  std::time_t modified = 0;
  std::uint64_t size = 0;
  dev_t device = 0;  // the file itself: a rotation renames archives
  ino_t inode = 0;
  // French, "" for an archive under its own name: why a run left it under a
  // hidden or half-renamed name ("mise de côté par la sauvegarde en cours").
  std::string note;
};

struct ArchiveListing {
  bool ok = false;
  std::string message;  // French, when !ok
  std::vector<ArchiveFile> archives;  // newest first
};

// The set's archives in `folder`, ranked by age as a rotation ranks them:
// those under their own names, and those a run set aside or left between two
// names (under way, or interrupted), under the name they have now. Nothing is
// renamed and the set's lock is not taken: a run may be under way. A second
// name of an archive listed already is not listed again.
ArchiveListing ListSetArchives(const std::string& folder, const std::string& setName);

enum class EntryKind { kFile, kFolder, kLink, kOther };

struct ArchiveEntry {
  std::string name;  // as stored, without a trailing "/" for folders
  EntryKind kind = EntryKind::kFile;
  std::uint64_t size = 0;
  std::time_t modified = 0;
  mode_t mode = 0;          // permission bits
  std::string linkTarget;   // kLink
  bool encrypted = false;
  std::size_t index = 0;    // position in the archive, as libarchive walks it
};

// An entry of a damaged archive that cannot be read.
struct UnreadableEntry {
  std::string name;  // as stored; "" when no record tells it
  std::uint64_t offset = 0;  // of its local header
  std::string reason;  // French
};

struct ArchiveContent {
  bool ok = false;
  std::string message;  // French, when !ok
  // Damaged (a local header or the central directory, or cut short): the
  // entries are those read from their local headers; `unreadable` the ones
  // found that cannot be read. Entries that left no trace are not known.
  bool damaged = false;
  bool directoryRead = true;  // damaged: whether the central directory reads whole
  std::vector<UnreadableEntry> unreadable;
  // In archive order; entries named as the seal (zip::kSealName) are not
  // listed, neither restored.
  std::vector<ArchiveEntry> entries;
  std::size_t files = 0;              // entries that are not folders
  bool encrypted = false;             // some entry is
  std::optional<ArchiveEntry> seal;   // the last entry named as the seal, encrypted
};

// Falls back on the local headers when the archive cannot be walked through
// its central directory, if any entry can be read so.
ArchiveContent ReadContent(const std::string& archivePath);

// What the restore says of a damaged archive, in French: "Archive
// endommagée : 1 entrée illisible, les 8 autres peuvent être restaurées."
std::string DamageNote(const ArchiveContent& content);
// The name an unreadable entry is shown by: its own, or where it lies.
std::string ShownName(const UnreadableEntry& entry);

enum class PasswordCheck { kRight, kWrong, kNotNeeded, kUnreadable };

// Decrypts the seal of `content` (all or some of an archive's entries), then
// encrypted files, the 16 smallest in archive order, until one is read whole
// (its password verifier and its authentication code both agree): kRight.
// kWrong when none is and a verifier refused the password, kUnreadable when
// every one tried failed after its verifier (damage).
PasswordCheck CheckPassword(const std::string& archivePath, const ArchiveContent& content,
                            const std::string& password);

// "15/12/2026 23:30:12" in local time.
std::string ShownDate(std::time_t when);
using zelvane::ShownSize;  // "12,3 Mo", "840 Ko", "17 octets"

}  // namespace zelvane::restore
