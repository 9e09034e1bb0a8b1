// Internal: WinZip AES-256 (AE-2) on OpenSSL's libcrypto, with Nettle's
// PBKDF2. Keys come from the password by PBKDF2-HMAC-SHA1 (1000 rounds, 16-byte salt); the data is
// encrypted with AES-256 in counter mode (little-endian counter from 1) and
// authenticated by HMAC-SHA1 over the cipher text, of which 10 bytes are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvane::zip {

// The AES and HMAC keys of one entry, wiped when they go.
struct AesKeys {
  unsigned char bytes[64];
  AesKeys() = default;
  AesKeys(const AesKeys&) = default;
  AesKeys& operator=(const AesKeys&) = default;
  ~AesKeys();
};

class WinZipAes {
 public:
  static constexpr std::size_t kSaltSize = 16;
  static constexpr std::size_t kVerifierSize = 2;
  static constexpr std::size_t kTagSize = 10;
  static constexpr std::size_t kOverhead = kSaltSize + kVerifierSize + kTagSize;

  WinZipAes();
  ~WinZipAes();
  WinZipAes(const WinZipAes&) = delete;
  WinZipAes& operator=(const WinZipAes&) = delete;

  // Draws a random salt and derives the keys. `prefix` receives the salt
  // followed by the password verifier (kSaltSize + kVerifierSize bytes).
  bool Start(const std::string& password, unsigned char* prefix);
  // Derives the keys from the salt of an existing entry's `prefix` (salt and
  // verifier); false when the password's verifier is not the entry's.
  bool Resume(const std::string& password, const unsigned char* prefix);
  // The keys derived by Start or Resume, for a reader of the same entry.
  const AesKeys& Keys() const;
  // Starts from keys derived before, without deriving them again.
  bool Use(const AesKeys& keys);
  // Adds cipher text to the authentication code without decrypting it.
  bool Authenticate(const unsigned char* cipherText, std::size_t size);
  // Encrypts in place and authenticates; call in data order.
  bool Encrypt(unsigned char* data, std::size_t size);
  // Authenticates and decrypts in place; call in data order.
  bool Decrypt(unsigned char* data, std::size_t size);
  // The authentication code (kTagSize bytes) of everything encrypted.
  bool Finish(unsigned char* tag);

 private:
  bool Derive(const std::string& password, const unsigned char* salt, unsigned char* verifier);
  bool Init();
  bool Xor(unsigned char* data, std::size_t size);
  struct State;
  State* s_;
};

}  // namespace zelvane::zip
