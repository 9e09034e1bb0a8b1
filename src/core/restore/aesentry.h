// The data of WinZip AES entries read straight from the archive with the
// engine's own AES (zip/winzipaes.h): the keys are derived and expanded once
// per entry, where libarchive expands the AES key again for every block.
// The authentication code covers every stored byte and is checked before the
// end is announced: a failure means none of the bytes read may be used.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "core/zip/winzipaes.h"

namespace zelvane::restore {

// What the central directory says of an AES-256 entry (AE-1 or AE-2, stored
// or deflated) whose local header is at `offset`.
struct AesPlace {
  std::uint64_t offset = 0, stored = 0, size = 0;
  std::uint32_t crc = 0;
  bool checkCrc = false;  // AE-1 keeps the CRC-32 of the plain bytes
  bool deflated = false;
  unsigned char field[7] = {};  // its AES extra field, which the local header repeats
};

class AesPlaces {
 public:
  // Read from the central directory of the open archive `fd`; none when it
  // cannot be read whole.
  explicit AesPlaces(int fd);
  const AesPlace* Find(std::uint64_t offset) const;
  std::size_t size() const { return places_.size(); }
  const AesPlace& operator[](std::size_t i) const { return places_[i]; }
  std::size_t IndexOf(const AesPlace& place) const { return static_cast<std::size_t>(&place - places_.data()); }

 private:
  std::vector<AesPlace> places_;  // by offset
};

// The keys of an entry, derived from its salt and verifier (`prefix`).
struct AesDerived {
  bool read = false;      // its prefix could be read
  bool verified = false;  // the password's verifier is the entry's
  unsigned char prefix[zip::WinZipAes::kSaltSize + zip::WinZipAes::kVerifierSize] = {};
  zip::AesKeys keys;
};

// Key derivation (PBKDF2, most of the time of a small entry) done ahead on
// other cores, in the order of the entries' offsets, a bounded window past
// the entry last asked for; everything before it is dropped.
class AesKeysAhead {
 public:
  AesKeysAhead(int fd, const AesPlaces& places, const std::string& password, unsigned threads);
  ~AesKeysAhead();
  AesKeysAhead(const AesKeysAhead&) = delete;
  AesKeysAhead& operator=(const AesKeysAhead&) = delete;
  // The keys of `place`, once derived; false when it was asked for out of
  // order (the caller derives them itself).
  bool Take(const AesPlace& place, AesDerived& out);

 private:
  void Work();

  const int fd_;
  const AesPlaces& places_;
  std::string password_;
  std::size_t window_;
  std::mutex mutex_;
  std::condition_variable work_;   // for the workers: an entry may be derived
  std::condition_variable ready_;  // for Take: an entry was derived
  bool stop_ = false;
  std::size_t base_ = 0, next_ = 0;  // first index still wanted, next to derive
  std::map<std::size_t, AesDerived> done_;
  std::vector<std::thread> threads_;
};

class AesEntryReader {
 public:
  enum class Opened { kNotOurs, kOpened, kFailed };
  enum class Got { kData, kEnd, kFailed };

  AesEntryReader() = default;
  ~AesEntryReader();
  AesEntryReader(const AesEntryReader&) = delete;
  AesEntryReader& operator=(const AesEntryReader&) = delete;

  // The entry `name` at `place` of the open archive `fd`. kNotOurs: its local
  // header is not the one the directory describes (another reader must read
  // it); kFailed: Reason() says why it cannot be read. `passwordConfirmed`:
  // the password opened another entry, so a wrong verifier is damage.
  // `ahead`: its keys when derived already.
  Opened Open(int fd, const AesPlace& place, const std::string& name, const std::string& password,
              bool passwordConfirmed, const AesDerived* ahead = nullptr);
  // The next plain bytes, in order; kEnd once all are read and checked.
  Got Next(const unsigned char*& data, std::size_t& size);
  // Why Open or Next failed, in French.
  const std::string& Reason() const { return reason_; }

 private:
  Got Fail(std::string reason);

  int fd_ = -1;
  AesPlace place_;
  zip::WinZipAes aes_;
  z_stream z_{};
  bool inflating_ = false, ended_ = false, checked_ = false;
  std::uint64_t start_ = 0, length_ = 0, at_ = 0, produced_ = 0;
  std::uint32_t crc_ = 0;
  std::vector<unsigned char> in_, out_;
  std::string reason_;
};

}  // namespace zelvane::restore
