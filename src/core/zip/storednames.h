// libarchive gives entry names in the calling thread's character set. In
// C.UTF-8, names flagged as UTF-8 come unchanged and others byte for byte,
// which is how they are stored. Holds that locale for its lifetime.
#pragma once

#include <locale.h>

namespace zelvane::zip {

class StoredNames {
 public:
  StoredNames() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_ != static_cast<locale_t>(nullptr)) before_ = ::uselocale(utf8_);
  }
  ~StoredNames() {
    if (utf8_ == static_cast<locale_t>(nullptr)) return;
    ::uselocale(before_);
    ::freelocale(utf8_);
  }
  StoredNames(const StoredNames&) = delete;
  StoredNames& operator=(const StoredNames&) = delete;

 private:
  locale_t utf8_;
  locale_t before_ = static_cast<locale_t>(nullptr);
};

}  // namespace zelvane::zip
