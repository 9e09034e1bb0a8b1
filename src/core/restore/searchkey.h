// The form of a name that a search compares: compatibility-decomposed, its
// accents (combining marks) dropped, case folded; "Été" and "ete" match.
// The restore window and the search across archives both use it.
#pragma once

#include <string>
#include <string_view>

namespace zelvane::restore {

// UTF-8 in, UTF-8 out; a byte that is not UTF-8 becomes U+FFFD.
std::string SearchKey(std::string_view text);

// Whether the name `name` holds the search `key` (a SearchKey).
bool Matches(std::string_view name, std::string_view key);

}  // namespace zelvane::restore
