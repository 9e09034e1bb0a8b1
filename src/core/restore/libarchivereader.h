// Internal: one libarchive reader of a ZIP file, freed with the object.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/restore/archives.h"
#include "core/restore/localheaders.h"
#include "core/zip/storednames.h"
#include "core/zip/ziptime.h"

namespace zelvane::restore {

class Reader {
 public:
  // Reads the open archive `fd` from its start, through its central
  // directory, with `password` when not empty. The caller keeps `fd` open
  // while the reader lives. `recover`: a damaged archive, read entry by
  // entry from its local headers (localheaders.h), each by libarchive's
  // streaming reader; entries it cannot read are skipped and listed in
  // Unreadable().
  Reader(int fd, const std::string& password, bool recover = false);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return ok_; }
  archive* get() const { return a_; }
  // The next entry's header (archive_read_next_header), with the name its
  // central record holds, byte for byte (libarchive gives UTF-8 names in
  // NFC), and the exact modification time that record holds when libarchive
  // reads another (zip::RecordedTime: times before 1970 or after 2038).
  int Next(archive_entry*& entry);
  // libarchive's last error, in English: for "Précisions" only.
  std::string Error() const;
  // The same in our own French words ("données endommagées dans l'archive :
  // somme de contrôle fausse", "mot de passe incorrect", …).
  std::string Reason() const;
  // The password opened another entry of the archive: an entry it does not
  // open is damaged.
  void PasswordConfirmed() { passwordConfirmed_ = true; }
  bool PasswordIsConfirmed() const { return passwordConfirmed_; }
  // Where the local header of the last entry is, from the central record
  // Next took its name from; none without one (or when recovering).
  std::optional<std::uint64_t> Offset() const { return offset_; }
  // Whether the mode of the last entry is the one stored: false for one read
  // from its local header alone, which keeps none (libarchive gives 0664).
  bool ModeRecorded() const { return modeRecorded_; }
  // Recovering: the entries met so far that cannot be read.
  const std::vector<UnreadableEntry>& Unreadable() const { return unreadable_; }
  // Recovering: whether the central directory was read whole.
  bool DirectoryRead() const { return headers_ != nullptr && headers_->Directory(); }

 private:
  // The bytes of one entry, from its local header to the end of its data.
  struct Window {
    int fd = -1;
    std::uint64_t at = 0, end = 0;
    std::size_t first = 0;  // the size of the first read: the header only, for a listing
    std::vector<unsigned char> buffer;
  };
  static la_ssize_t ReadWindow(archive*, void* window, const void** buffer);
  static la_int64_t SkipWindow(archive*, void* window, la_int64_t request);
  int NextRecovered(archive_entry*& entry);

  zip::StoredNames names_;
  archive* a_ = nullptr;
  bool ok_ = false;
  bool passwordConfirmed_ = false;
  int fd_;
  // The central records in the order of their local headers, read at the first entry.
  std::optional<std::vector<zip::RecordedEntryTime>> records_;
  std::size_t next_ = 0;
  std::optional<std::uint64_t> offset_;
  bool modeRecorded_ = true;
  // Recovering.
  std::string password_;
  std::unique_ptr<LocalHeaders> headers_;
  std::uint64_t size_ = 0;
  Window window_;
  std::vector<UnreadableEntry> unreadable_;
};

// The archive open as `fd` (shown as `path`): what ReadContent and
// CheckPassword do, on a file already open, so that a restore reads one
// archive from start to end even if a run renames or deletes it meanwhile.
ArchiveContent ReadContentOf(int fd, const std::string& path);
PasswordCheck CheckPasswordOf(int fd, const ArchiveContent& content, const std::string& password);

}  // namespace zelvane::restore
