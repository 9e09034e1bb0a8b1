/*
 * Fetches the seal stored in an encrypted archive and holds single entries against it. ReadSeal
 * walks the archive with a Reader up to the entry that the content listing marks as the seal,
 * gathers its data in memory and has it parsed. SealRefusal then takes that parsed seal and what
 * was found of one entry, and gives the first difference as French text.
 */
#include "core/restore/sealcheck.h"

#include "core/restore/libarchivereader.h"

namespace zelvane::restore {

const char* const kUncheckedArchive =
    "Cette archive chiffrée n'a pas de sceau valide (archive d'une version antérieure, sceau retiré ou "
    "endommagé) : rien ne permet de vérifier que ses entrées n'ont pas été ajoutées ou modifiées sans le mot "
    "de passe.";

namespace {
// 1 GiB, applied twice: to the size the listing gives before anything is opened, then to the bytes
// really delivered, since the two may disagree.
constexpr std::uint64_t kSealMax = 1ull << 30;
}  // namespace

std::optional<zip::Seal> ReadSeal(int fd, const ArchiveContent& content, const std::string& password) {
  if (!content.seal || password.empty() || content.seal->size > kSealMax) return std::nullopt;
  Reader reader(fd, password, content.damaged);
  if (!reader.ok()) return std::nullopt;
  for (std::size_t i = 0;; ++i) {
    archive_entry* entry = nullptr;
    const int r = reader.Next(entry);
    if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) return std::nullopt;
    // Entries can only be passed in order: with a seal index of 2, entries 0 and 1 are skipped and
    // the third header is examined.
    if (i < content.seal->index) continue;
    // A seal stored in the clear proves nothing about who knew the password, so it counts as none.
    if (archive_entry_is_encrypted(entry) == 0) return std::nullopt;
    std::string bytes;
    for (;;) {
      const void* data = nullptr;
      std::size_t n = 0;
      la_int64_t at = 0;
      const int got = archive_read_data_block(reader.get(), &data, &n, &at);
      if (got == ARCHIVE_EOF) return zip::Seal::Parse(bytes);
      // Blocks must follow on without a gap: with 4000 bytes gathered, a block at offset 4096 ends
      // the read. A mere warning is refused here too, though it is tolerated on headers.
      if (got != ARCHIVE_OK || static_cast<std::uint64_t>(at) != bytes.size() || bytes.size() + n > kSealMax)
        return std::nullopt;
      bytes.append(static_cast<const char*>(data), n);
    }
  }
}

std::string SealRefusal(const zip::Seal& seal, const std::string& name, const FoundEntry& found) {
  const zip::SealedEntry* sealed = seal.Find(name);
  if (sealed == nullptr) return "absente du sceau de l'archive";
  const bool folder = found.kind == EntryKind::kFolder;
  // Anything neither folder nor file is refused here, whatever the seal says of it.
  if (folder != sealed->folder || (!folder && found.kind != EntryKind::kFile))
    return "d'un autre type que dans le sceau";
  // Folders skip the encryption and size tests but not those of mode, date and owner.
  if (!folder && !found.encrypted) return "en clair";
  if (!folder && found.size != sealed->size) return "taille changée";
  // The archive keeps the time to the second (before 1970 and after 2106,
  // to the 100 ns).
  if ((found.mode & 07777) != (sealed->mode & 07777) || found.mtime != sealed->mtime)
    return "droits ou date changés";
  if (found.uid != sealed->uid || found.gid != sealed->gid) return "propriétaire changé";
  return {};
}

}  // namespace zelvane::restore
