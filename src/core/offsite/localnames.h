// The names a set's local archives take on the remote. An archive is named
// by its modification time; one whose time changed since it was uploaded (a
// destination folder copied elsewhere, times not kept) is known again by its
// fingerprint and keeps the name it was uploaded under, so that it is not
// sent twice nor counted twice. Two archives are never given one name: of
// two made within the same second, the older is named a second earlier; and
// an archive is never named later than a newer one of the set.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/offsite/offsite.h"

namespace zelvane::offsite {

// What stands for an archive's bytes without reading them all: a SHA-256 of
// its size and of its last 64 KiB (the central directory, the seal of an
// encrypted set), in hexadecimal. "" when the file cannot be read.
std::string ArchiveFingerprint(const std::string& path);

// A copy of this set file held on the remote, and the fingerprint recorded
// when it was uploaded ("" when none was).
struct HeldCopy {
  std::string name;
  std::time_t when = 0;
  std::string fingerprint;
};

struct LocalName {
  std::string name;
  std::time_t when = 0;  // the time the name gives
  bool held = false;     // the remote holds it already
};

// One name for each of `local` (same order; `fingerprints` theirs), given
// what the remote holds of this set file (`held`, newest first).
std::vector<LocalName> NameLocalArchives(const std::vector<LocalArchive>& local,
                                         const std::vector<std::string>& fingerprints, std::string_view setName,
                                         std::string_view identity, const std::vector<HeldCopy>& held);

}  // namespace zelvane::offsite
