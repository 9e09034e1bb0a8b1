// Internal: one libarchive reader of a ZIP file, freed with the object.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "core/restore/archives.h"
#include "core/zip/storednames.h"

namespace zelvane::restore {

class Reader {
 public:
  // Reads the open archive `fd` from its start, through its central
  // directory, with `password` when not empty. The caller keeps `fd` open
  // while the reader lives.
  Reader(int fd, const std::string& password);
  ~Reader() {
    if (a_ != nullptr) archive_read_free(a_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return ok_; }
  archive* get() const { return a_; }
  // libarchive's last error, in English: for "Précisions" only.
  std::string Error() const;
  // The same in our own French words ("données endommagées dans l'archive :
  // somme de contrôle fausse", "mot de passe incorrect", …).
  std::string Reason() const;

 private:
  zip::StoredNames names_;
  archive* a_ = nullptr;
  bool ok_ = false;
};

// The archive open as `fd` (shown as `path`): what ReadContent and
// CheckPassword do, on a file already open, so that a restore reads one
// archive from start to end even if a run renames or deletes it meanwhile.
ArchiveContent ReadContentOf(int fd, const std::string& path);
PasswordCheck CheckPasswordOf(int fd, const ArchiveContent& content, const std::string& password);

}  // namespace zelvane::restore
