/*
 * Hashes through OpenSSL's EVP interface, a file in pieces of at most 1 MiB or a byte string in
 * one call, and spells both digests through Hex; a failed open, read or digest call gives an empty
 * string.
 */
#include "core/offsite/filehashes.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace zelvane::offsite {
namespace {

std::string Hex(const unsigned char* data, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, and a zero half still gets its digit: 0xA7 gives "a7", 0x05 gives "05".
    hex += kHex[data[i] >> 4];
    hex += kHex[data[i] & 15];
  }
  return hex;
}

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::string FileHash(const std::string& path, std::string_view type, const std::function<bool()>& cancelled) {
  const EVP_MD* md = type == "md5" ? EVP_md5() : type == "sha1" ? EVP_sha1() : nullptr;
  if (md == nullptr) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Context ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 20);
  while (ok) {
    if (cancelled && cancelled()) ok = false;
    // A cancel skips the read and ends the loop through -1, like a read error; only 0, the end of
    // the file, leaves it with ok still true.
    const ssize_t n = ok ? ::read(fd, buffer.data(), buffer.size()) : -1;
    if (n <= 0) {
      ok = ok && n == 0;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // After a cut-short loop the context holds a partial digest, so ok is tested before finalizing.
  return ok && EVP_DigestFinal_ex(ctx.get(), digest, &size) == 1 ? Hex(digest, size) : std::string();
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return Hex(digest, size);
}

}  // namespace zelvane::offsite
