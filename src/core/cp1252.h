// Windows-1252, the encoding of set files on disk. The five bytes that the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control
// characters of the same value, so every byte round-trips.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// Bytes in Windows-1252 to UTF-8. Never fails.
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1252 bytes; nothing when a character has no byte (or the
// text is not valid UTF-8).
std::optional<std::string> Utf8ToCp1252(std::string_view text);

}  // namespace zelvane
