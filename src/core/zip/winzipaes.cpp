/*
 * Encrypts or decrypts one entry at a time with AES-256 in counter mode and authenticates its
 * cipher text with HMAC-SHA1. Start, Resume or Use must succeed first: the first two derive the
 * keys from a password, Use takes keys already derived, and all end in Init, which rewinds the key
 * stream. Encrypt, Decrypt or Authenticate then take the data in order, in pieces of any size, and
 * Finish gives the tag.
 */
#include "core/zip/winzipaes.h"

#include <nettle/pbkdf2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

namespace zelvane::zip {
namespace {

constexpr int kRounds = 1000;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kStream = 4096;  // key stream made at once

// Fetched once: implicit fetches take a global lock on every use.
struct Algorithms {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
};
// Built on first use, which C++ makes thread-safe, and kept until the process ends. A failed fetch
// leaves a null that Init checks.
const Algorithms& Algo() {
  static const Algorithms a;
  return a;
}

}  // namespace

AesKeys::~AesKeys() { OPENSSL_cleanse(bytes, sizeof bytes); }

struct WinZipAes::State {
  AesKeys keys;
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  std::uint64_t counter = 1;
  unsigned char stream[kStream];
  // Bytes streamPos to streamLen of `stream` are made but unused; when the two are equal, Xor
  // makes more.
  std::size_t streamPos = 0, streamLen = 0;
};

WinZipAes::WinZipAes() : s_(new State) {}

WinZipAes::~WinZipAes() {
  EVP_CIPHER_CTX_free(s_->cipher);
  EVP_MAC_CTX_free(s_->mac);
  OPENSSL_cleanse(s_->stream, sizeof s_->stream);
  // Deleting the state also wipes the keys, through ~AesKeys.
  delete s_;
}

// `prefix` needs room for kSaltSize + kVerifierSize bytes: the fresh salt, then the verifier.
bool WinZipAes::Start(const std::string& password, unsigned char* prefix) {
  if (RAND_bytes(prefix, kSaltSize) != 1) return false;
  return Derive(password, prefix, prefix + kSaltSize);
}

// A matching verifier does not prove the password right; only the tag at the end covers the data.
bool WinZipAes::Resume(const std::string& password, const unsigned char* prefix) {
  unsigned char verifier[kVerifierSize];
  return Derive(password, prefix, verifier) && std::memcmp(verifier, prefix + kSaltSize, kVerifierSize) == 0;
}

// Feeds the MAC without decrypting. Bytes given here must not also go through Decrypt, or they
// count twice.
bool WinZipAes::Authenticate(const unsigned char* cipherText, std::size_t size) {
  return EVP_MAC_update(s_->mac, cipherText, size) == 1;
}

bool WinZipAes::Derive(const std::string& password, const unsigned char* salt, unsigned char* verifier) {
  // Nettle's PBKDF2 keeps the HMAC states between rounds: per entry it takes
  // about 60 % of the time of libcrypto's, which sets up every round anew.
  unsigned char keys[2 * kKeySize + kVerifierSize];
  pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), kRounds, kSaltSize,
                   salt, sizeof keys, keys);
  // Output order: 32 bytes of AES key, 32 of HMAC key, then the verifier.
  std::memcpy(verifier, keys + 2 * kKeySize, kVerifierSize);
  std::memcpy(s_->keys.bytes, keys, 2 * kKeySize);
  OPENSSL_cleanse(keys, sizeof keys);
  return Init();
}

const AesKeys& WinZipAes::Keys() const { return s_->keys; }

bool WinZipAes::Use(const AesKeys& keys) {
  s_->keys = keys;
  return Init();
}

bool WinZipAes::Init() {
  const Algorithms& a = Algo();
  if (a.cipher == nullptr || a.mac == nullptr) return false;
  EVP_CIPHER_CTX_free(s_->cipher);
  EVP_MAC_CTX_free(s_->mac);
  s_->cipher = EVP_CIPHER_CTX_new();
  s_->mac = EVP_MAC_CTX_new(a.mac);
  s_->counter = 1;
  s_->streamPos = s_->streamLen = 0;
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  return s_->cipher != nullptr && s_->mac != nullptr &&
         EVP_EncryptInit_ex2(s_->cipher, a.cipher, s_->keys.bytes, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(s_->cipher, 0) == 1 &&
         EVP_MAC_init(s_->mac, s_->keys.bytes + kKeySize, kKeySize, params) == 1;
}

bool WinZipAes::Encrypt(unsigned char* data, std::size_t size) {
  // The MAC covers cipher text, so it runs after Xor here but before it in Decrypt.
  return Xor(data, size) && EVP_MAC_update(s_->mac, data, size) == 1;
}

bool WinZipAes::Decrypt(unsigned char* data, std::size_t size) {
  return EVP_MAC_update(s_->mac, data, size) == 1 && Xor(data, size);
}

// AES-256 in counter mode: the same for both ways.
bool WinZipAes::Xor(unsigned char* data, std::size_t size) {
  State& s = *s_;
  while (size > 0) {
    if (s.streamPos == s.streamLen) {
      // Counter blocks for the next stretch, encrypted in one call.
      const std::size_t blocks = std::min<std::size_t>(kStream / 16, (size + 15) / 16);
      for (std::size_t b = 0; b < blocks; ++b) {
        std::uint64_t c = s.counter++;
        unsigned char* block = s.stream + 16 * b;
        // The counter is stored low byte first, so block 1 begins 01 00.
        for (int i = 0; i < 8; ++i, c >>= 8) block[i] = static_cast<unsigned char>(c);
        std::memset(block + 8, 0, 8);
      }
      int len = 0;
      if (EVP_EncryptUpdate(s.cipher, s.stream, &len, s.stream, static_cast<int>(16 * blocks)) != 1) return false;
      s.streamPos = 0;
      s.streamLen = static_cast<std::size_t>(len);
    }
    const std::size_t n = std::min(size, s.streamLen - s.streamPos);
    for (std::size_t i = 0; i < n; ++i) data[i] ^= s.stream[s.streamPos + i];
    s.streamPos += n;
    data += n;
    size -= n;
  }
  return true;
}

bool WinZipAes::Finish(unsigned char* tag) {
  unsigned char full[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  // The tag is the first kTagSize bytes of the 20-byte HMAC.
  if (EVP_MAC_final(s_->mac, full, &len, sizeof full) != 1 || len < kTagSize) return false;
  std::memcpy(tag, full, kTagSize);
  return true;
}

}  // namespace zelvane::zip
