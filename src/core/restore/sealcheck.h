// Checking an archive written with a password against its seal (see
// core/zip/seal.h) before any of it is restored: an entry that the seal does
// not list as it is, or that is in the clear, was put there without the
// password and is not restored.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "core/restore/archives.h"
#include "core/zip/seal.h"

namespace zelvane::restore {

// The seal of the open archive `fd`, whose entries `content` lists, read
// with `password` (already found right); nothing when the archive has none
// or it is damaged or was not written with this password.
std::optional<zip::Seal> ReadSeal(int fd, const ArchiveContent& content, const std::string& password);

// What the restore finds of an entry, to be held against the seal.
struct FoundEntry {
  EntryKind kind = EntryKind::kFile;
  bool encrypted = false;
  std::uint64_t size = 0;
  mode_t mode = 0;
  std::uint32_t uid = 0, gid = 0;
  std::time_t mtime = 0;
};
// Why the entry `name` (as stored, without a folder's final "/") is not the
// one `seal` lists ("en clair", "taille changée"…); "" when it is. Its
// CRC-32 is checked once its data is read.
std::string SealRefusal(const zip::Seal& seal, const std::string& name, const FoundEntry& found);

// The warning given before an archive of a set with a password that holds
// no valid seal is restored.
extern const char* const kUncheckedArchive;

}  // namespace zelvane::restore
