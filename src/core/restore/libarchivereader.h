// Internal: one libarchive reader of a ZIP file, freed with the object.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "core/zip/storednames.h"

namespace zelvane::restore {

class Reader {
 public:
  // Opens `path` through its central directory, with `password` when not empty.
  Reader(const std::string& path, const std::string& password);
  ~Reader() {
    if (a_ != nullptr) archive_read_free(a_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return ok_; }
  archive* get() const { return a_; }
  // libarchive's last error, in English.
  std::string Error() const;

 private:
  zip::StoredNames names_;
  archive* a_ = nullptr;
  bool ok_ = false;
};

}  // namespace zelvane::restore
