/*
 * Turns names into a form that ignores accents and case, then looks for one such form inside
 * another. Matches converts only the name, so its caller must pass a key that already went through
 * SearchKey.
 */
#include "core/restore/searchkey.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zelvane::restore {

std::string SearchKey(std::string_view text) {
  const icu::UnicodeString given =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(error);
  icu::UnicodeString decomposed = U_SUCCESS(error) ? nfkd->normalize(given, error) : given;
  // When ICU fails, the text goes on undecomposed: precomposed accents then stay, but case is
  // still folded.
  if (U_FAILURE(error)) decomposed = given;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // Decomposition has split "É" into "E" and a combining accent; dropping the accent leaves "E",
    // folded to "e" below.
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) kept.append(c);
    i += U16_LENGTH(c);
  }
  kept.foldCase();
  std::string key;
  kept.toUTF8String(key);
  return key;
}

bool Matches(std::string_view name, std::string_view key) {
  // An empty key is found in every name.
  return SearchKey(name).find(key) != std::string::npos;
}

}  // namespace zelvane::restore
