/*
 * Adds a repeating key to the bytes of a text, or subtracts it again with the opposite sign; both
 * directions pick the same key because the length does not change.
 */
#include "core/cipher.h"

namespace zelvane {
namespace {

std::string Walk(std::string_view text, const CipherKeys& keys, int sign) {
  const std::string& key = text.size() % 2 == 0 ? keys.even : keys.odd;
  std::string out(text);
  if (key.empty()) return out;  // keys are checked where they are loaded
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int c = static_cast<unsigned char>(text[i]);
    const int k = static_cast<unsigned char>(key[i % key.size()]);
    // Adding 256 keeps the subtraction from going negative: 10 - 81 + 256 = 185.
    out[i] = static_cast<char>((c + sign * k + 256) % 256);
  }
  return out;
}

}  // namespace

std::string EncryptPwd(std::string_view text, const CipherKeys& keys) { return Walk(text, keys, +1); }
std::string DecryptPwd(std::string_view text, const CipherKeys& keys) { return Walk(text, keys, -1); }

}  // namespace zelvane
