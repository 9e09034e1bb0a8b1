// The cipher that keeps a set's password from standing readable in its set
// file: a byte-wise addition of a repeating key, modulo 256. It hides, it does
// not protect; the key depends on the parity of the text's length.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

struct CipherKeys {
  static constexpr std::string_view kDefaultEven = "QuorTinb7305";
  static constexpr std::string_view kDefaultOdd = "8097 HuskWelo";
  std::string even{kDefaultEven};  // for texts of even length (0 included)
  std::string odd{kDefaultOdd};    // for texts of odd length
};

// Both work on Windows-1252 bytes and return as many bytes as they are given.
std::string EncryptPwd(std::string_view text, const CipherKeys& keys);
std::string DecryptPwd(std::string_view text, const CipherKeys& keys);

}  // namespace zelvane
