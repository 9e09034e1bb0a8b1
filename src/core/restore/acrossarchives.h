// Looking through every archive of a set at once: the files whose name holds
// a search, with each archive that holds them; and the files that some
// archive holds under a folder and that the disk no longer has ("missing"),
// each with the newest archive that holds it, to restore them in one go.
// Archives are read as a restore reads them (a damaged one from its local
// headers); nothing here writes, and an archive's seal is checked by the
// restore itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/restore/archives.h"
#include "core/restore/versions.h"

namespace zelvane::restore {

// One archive that holds a file.
struct Holder {
  std::size_t rank = 0;  // the archive's, 1 the newest, as ListSetArchives ranks them
  ArchiveFile archive;
  ArchiveEntry entry;
};

// Copies of a file with the same size and the same CRC-32 (a copy whose
// CRC-32 cannot be known is a version of its own).
struct SameCopies {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::vector<Holder> holders;  // newest first
};

struct FoundFile {
  std::string entryName;  // as VersionKey gives it
  std::string diskPath;   // where it is restored in place
  std::vector<SameCopies> versions;  // the one of the newest archive first
};

struct FoundFiles {
  std::vector<FoundFile> files;  // by disk path
  // Archives that could not be read, or read damaged with entries lost: the
  // list may lack files.
  std::vector<UnreadArchive> unread;
  bool cancelled = false;
};

// The files of `archives` (a set's, newest first) whose name, without its
// folders, holds `text` without regard to case or accents (SearchKey).
// Copies are grouped by the CRC-32 the central directory keeps, else, for an
// encrypted entry and a `password` given, by the CRC-32 of its decrypted
// bytes (read once per archive, libarchive checking them).
FoundFiles SearchAllArchives(const std::vector<ArchiveFile>& archives, const std::string& text,
                             const std::string& password = {}, const std::atomic<bool>* cancel = nullptr);

struct MissingFile {
  std::string entryName;  // as VersionKey gives it
  std::string diskPath;
  Holder newest;             // the newest archive that holds it
  std::size_t holders = 0;   // how many archives hold it
};

struct MissingFiles {
  std::string folder;  // absolute, as asked
  std::vector<MissingFile> files;  // by disk path
  std::vector<UnreadArchive> unread;  // as in FoundFiles
  bool cancelled = false;
};

// Every file that an archive of `archives` holds below `folder` (an absolute
// path; "/" for all) and whose name the disk no longer has (nothing there,
// not even a link; a file there with other bytes is not missing).
MissingFiles ListMissingFiles(const std::vector<ArchiveFile>& archives, const std::string& folder,
                              const std::atomic<bool>* cancel = nullptr);

// What restores missing files in one go: from each archive, its entries.
struct RestoreStep {
  std::size_t rank = 0;
  ArchiveFile archive;
  std::vector<std::string> entries;  // names as stored, in disk path order
};
// The newest archive first.
std::vector<RestoreStep> PlanRestore(const std::vector<MissingFile>& files);

}  // namespace zelvane::restore
