// The versions of one file in a set's archives: every archive that holds it,
// its date and size there, and whether that copy differs from the file on
// disk now. Nothing here writes; a version is restored by Restore with that
// one file as the selection.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/restore/archives.h"

namespace zelvane::restore {

enum class OnDisk {
  kSame,       // same size and same CRC-32 as the file on disk
  kDifferent,  // another size, another CRC-32, or no file there but something else
  kMissing,    // nothing on disk under that name
  kUnknown,    // not compared: `FileVersions::unknownWhy` says why
};

struct FileVersion {
  std::size_t rank = 0;  // the archive's, 1 the newest, as ListSetArchives ranks them
  ArchiveFile archive;
  ArchiveEntry entry;    // the file in that archive
  OnDisk onDisk = OnDisk::kUnknown;
  std::string unknownWhy;  // French, for kUnknown
  std::optional<std::uint32_t> crc;  // of its bytes, when the archive's directory keeps it
};

// Whether two versions hold the same bytes: the same size, date and CRC-32.
bool SameBytes(const FileVersion& a, const FileVersion& b);

struct UnreadArchive {
  std::size_t rank = 0;
  ArchiveFile archive;
  std::string message;  // French
};

struct FileVersions {
  std::string entryName;  // the file as the archives name it
  std::string diskPath;   // where it is restored in place
  bool onDisk = false;    // a regular file is there (links followed, as a backup does)
  std::uint64_t diskSize = 0;
  std::time_t diskModified = 0;
  std::vector<FileVersion> versions;  // newest first
  std::vector<UnreadArchive> unread;  // archives that could not be read: the list may lack versions
  bool cancelled = false;
};

// The file named `path` (as an archive lists it, or by its original absolute
// path) in `archives`, a set's archives as ListSetArchives gives them. Each
// archive is read through its central directory, which keeps the CRC-32 of
// the file's bytes; when it does not (under AES, a file that changed just
// before its backup), a version as large as the file on disk is read whole,
// decrypted with `password`. The file on disk is read at most once, when
// some version has its size.
FileVersions ListVersions(const std::vector<ArchiveFile>& archives, const std::string& path,
                          const std::string& password = {}, const std::atomic<bool>* cancel = nullptr);

// The entry name `path` stands for: without its leading "/", "." parts and
// doubled "/".
std::string VersionKey(const std::string& path);

// "identique", "différente", "absente du disque", "non comparée".
std::string ShownState(OnDisk state);

}  // namespace zelvane::restore
