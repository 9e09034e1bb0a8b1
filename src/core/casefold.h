// Letters compared without regard to case, the same whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// UTF-8 to code points; a byte that starts no valid sequence is taken alone,
// above the Unicode range, so that it only equals itself.
std::u32string DecodeUtf8(std::string_view text);
// The lower-case form of a code point.
char32_t FoldCase(char32_t c);
// Whether two UTF-8 texts are equal without regard to case.
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace zelvane
