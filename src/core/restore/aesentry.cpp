/*
 * Reads WinZip AES entries in three stages. The central directory is first reduced to a list of
 * usable entries sorted by offset; worker threads can then derive keys along that list, ahead of
 * the caller; finally a reader checks an entry's local header, takes the derived keys or derives
 * its own, and hands out decrypted, inflated pieces. The workers and the caller share two indexes
 * and a map of finished keys under one mutex. The list and the descriptor must outlive the
 * workers. Pieces are given out before the authentication code is checked, so they count only once
 * Next returns kEnd.
 */
#include "core/restore/aesentry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/zip/centraldir.h"
#include "core/zip/reasons.h"

namespace zelvane::restore {
namespace {

constexpr std::size_t kChunk = 256u << 10;
// In a ZIP header this method only marks the entry as AES; the real compression method is in the
// extra field 0x9901.
constexpr std::uint16_t kAesMethod = 99;
constexpr std::uint16_t kAesField = 0x9901;
constexpr char kLocalDiffers[] =
    "données endommagées ou modifiées dans l'archive : en-tête local différent du répertoire central";
constexpr char kDamaged[] = "données endommagées dans l'archive : décompression impossible";

}  // namespace

AesPlaces::AesPlaces(int fd) {
  std::uint64_t end = 0;
  const bool whole = zip::ForEachCentralRecord(fd, end, [&](const zip::CentralRecord& r) {
    std::size_t n = 0;
    const unsigned char* f = zip::FindField(r.extra, r.extraSize, kAesField, n);
    // An entry that fails one of these tests is left out of the list, so Find returns null for it.
    // The 7 bytes of the field are the version (2), "AE", the strength (1, where 3 is AES-256) and
    // the real method (2): 0 stored, 8 deflated.
    if (r.method != kAesMethod || (r.flags & 1) == 0 || f == nullptr || n != 7) return;
    const auto version = zip::GetLe(f, 2), method = zip::GetLe(f + 5, 2);
    if ((version != 1 && version != 2) || f[2] != 'A' || f[3] != 'E' || f[4] != 3 || (method != 0 && method != 8))
      return;
    // Open subtracts this overhead from the stored size, which would wrap around for a smaller
    // entry.
    if (r.stored < zip::WinZipAes::kOverhead) return;
    AesPlace p;
    p.offset = r.offset;
    p.stored = r.stored;
    p.size = r.size;
    p.crc = r.crc;
    p.checkCrc = version == 1;
    p.deflated = method == 8;
    std::memcpy(p.field, f, sizeof p.field);
    places_.push_back(p);
  });
  if (!whole) places_.clear();
  // Find searches by halves, and workers go through the entries in this order. The list must not
  // change afterwards, as IndexOf works from the address of an element.
  std::sort(places_.begin(), places_.end(), [](const AesPlace& a, const AesPlace& b) { return a.offset < b.offset; });
  // Two records for one local header: neither is trusted here.
  for (std::size_t i = 1; i < places_.size(); ++i)
    if (places_[i].offset == places_[i - 1].offset) places_[i].stored = places_[i - 1].stored = 0;
}

const AesPlace* AesPlaces::Find(std::uint64_t offset) const {
  const auto it = std::lower_bound(places_.begin(), places_.end(), offset,
                                   [](const AesPlace& p, std::uint64_t at) { return p.offset < at; });
  // A stored size of 0 marks an offset claimed by two records, which is answered as not found.
  return it != places_.end() && it->offset == offset && it->stored != 0 ? &*it : nullptr;
}

namespace {

// Where the data of `place` starts (past its local header); 0 when unreadable.
std::uint64_t DataStart(int fd, const AesPlace& place, std::size_t& nameSize) {
  unsigned char local[30];
  // Zero can stand for failure, because real data starts at least 30 bytes into the file.
  if (!zip::ReadAt(fd, local, sizeof local, place.offset) || zip::GetLe(local, 4) != 0x04034b50) return 0;
  nameSize = zip::GetLe(local + 26, 2);
  // The lengths come from the local header, whose extra field may differ in size from the
  // directory's. At offset 1000 with a 9-byte name and 11 extra bytes, the data starts at 1050.
  return place.offset + 30 + nameSize + zip::GetLe(local + 28, 2);
}

}  // namespace

AesKeysAhead::AesKeysAhead(int fd, const AesPlaces& places, const std::string& password, unsigned threads)
    : fd_(fd), places_(places), password_(password), window_(8 * std::max(1u, threads)) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // The threads started do the work; without any, Take says so.
  }
}

AesKeysAhead::~AesKeysAhead() {
  {
    // Set under the mutex, so that a worker about to sleep cannot miss it. The password is blanked
    // only after the joins, since workers read it until they end.
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  std::fill(password_.begin(), password_.end(), '\0');
}

void AesKeysAhead::Work() {
  // Each worker has its own cipher object, so derivation runs outside the lock; the mutex covers
  // only picking an index and storing the result.
  zip::WinZipAes aes;
  for (;;) {
    std::size_t i = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With 4 threads the window is 32: indexes 0 to 31 may be derived at first, and index 32
      // once Take has moved `base_` to 1. This bounds the keys held in `done_`.
      work_.wait(lock, [&] { return stop_ || (next_ < places_.size() && next_ < base_ + window_); });
      if (stop_) return;
      i = next_++;
    }
    AesDerived d;
    std::size_t nameSize = 0;
    const std::uint64_t start = DataStart(fd_, places_[i], nameSize);
    d.read = start != 0 && zip::ReadAt(fd_, d.prefix, sizeof d.prefix, start);
    if (d.read) {
      d.verified = aes.Resume(password_, d.prefix);
      if (d.verified) d.keys = aes.Keys();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Take may have jumped past this entry during the derivation; its keys are then dropped, as
      // nothing would remove them later.
      if (i >= base_) done_.emplace(i, d);
    }
    ready_.notify_one();
  }
}

// `place` must be an element of the list given to the constructor, not a copy. Asking for an index
// already passed returns false; asking further on discards the keys in between.
bool AesKeysAhead::Take(const AesPlace& place, AesDerived& out) {
  const std::size_t i = places_.IndexOf(place);
  std::unique_lock<std::mutex> lock(mutex_);
  if (i < base_ || threads_.empty()) return false;
  const bool jumped = i > base_;
  // Kept at `i`, not `i + 1`, until the keys arrive: a worker still deriving this entry would
  // otherwise throw its result away and the wait would not end.
  base_ = i;
  done_.erase(done_.begin(), done_.lower_bound(i));
  // After a jump the workers restart at the entry wanted. If they are already past it, its keys
  // are finished or under way, and `next_` does not go back.
  next_ = std::max(next_, i);
  if (jumped) work_.notify_all();
  ready_.wait(lock, [&] { return done_.count(i) != 0; });
  out = done_[i];
  done_.erase(i);
  base_ = i + 1;
  lock.unlock();
  work_.notify_one();  // one more entry fits in the window
  return true;
}

AesEntryReader::~AesEntryReader() {
  if (inflating_) inflateEnd(&z_);
}

AesEntryReader::Opened AesEntryReader::Open(int fd, const AesPlace& place, const std::string& name,
                                           const std::string& password, bool passwordConfirmed,
                                           const AesDerived* ahead) {
  reason_.clear();
  unsigned char local[30];
  if (!zip::ReadAt(fd, local, sizeof local, place.offset) || zip::GetLe(local, 4) != 0x04034b50 ||
      (zip::GetLe(local + 6, 2) & 1) == 0 || zip::GetLe(local + 8, 2) != kAesMethod)
    return Opened::kNotOurs;
  const std::size_t nameSize = zip::GetLe(local + 26, 2), extraSize = zip::GetLe(local + 28, 2);
  std::string stored(nameSize, '\0');
  if (nameSize != name.size() || !zip::ReadAt(fd, stored.data(), nameSize, place.offset + 30) || stored != name)
    return Opened::kNotOurs;
  // The local header must say what the directory says: another strength,
  // version or method there would have the bytes read otherwise.
  std::vector<unsigned char> extra(extraSize);
  std::size_t n = 0;
  const unsigned char* field =
      zip::ReadAt(fd, extra.data(), extraSize, place.offset + 30 + nameSize)
          ? zip::FindField(extra.data(), extraSize, kAesField, n)
          : nullptr;
  // 0xffffffff in a 32-bit size means that the real one is in a ZIP64 field, so it is not a
  // difference.
  const auto differs = [&](int at, std::uint64_t value) {
    const std::uint64_t got = zip::GetLe(local + at, 4);
    return got != 0xffffffffu && got != value;
  };
  // Flag bit 3 says that the sizes follow the data, so those in the local header are compared only
  // when it is clear.
  if (field == nullptr || n != sizeof place.field || std::memcmp(field, place.field, n) != 0 ||
      ((zip::GetLe(local + 6, 2) & 8) == 0 && (differs(18, place.stored) || differs(22, place.size)))) {
    reason_ = kLocalDiffers;
    return Opened::kFailed;
  }
  fd_ = fd;
  place_ = place;
  const std::uint64_t data = place.offset + 30 + nameSize + extraSize;
  unsigned char prefix[zip::WinZipAes::kSaltSize + zip::WinZipAes::kVerifierSize];
  if (!zip::ReadAt(fd, prefix, sizeof prefix, data)) {
    reason_ = "archive tronquée : des données manquent";
    return Opened::kFailed;
  }
  // Keys made ahead are used only if they came from the very salt and verifier read here;
  // otherwise they are derived now.
  const bool derived = ahead != nullptr && ahead->read && std::memcmp(ahead->prefix, prefix, sizeof prefix) == 0;
  if (derived ? !ahead->verified || !aes_.Use(ahead->keys) : !aes_.Resume(password, prefix)) {
    reason_ = passwordConfirmed ? "données endommagées ou modifiées dans l'archive : vérificateur du mot de passe faux"
                                : "mot de passe incorrect";
    return Opened::kFailed;
  }
  start_ = data + sizeof prefix;
  // What remains is the encrypted data alone: 128 stored bytes less a 16-byte salt, a 2-byte
  // verifier and a 10-byte code leave 100.
  length_ = place.stored - zip::WinZipAes::kOverhead;
  at_ = produced_ = 0;
  crc_ = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
  // A stored entry has no end-of-stream mark to wait for, so it counts as ended from the start.
  ended_ = !place.deflated;
  checked_ = false;
  if (in_.empty()) in_.resize(kChunk);
  if (place.deflated) {
    if (out_.empty()) out_.resize(kChunk);
    // One zlib state and its buffers serve successive entries: set up once, then reset. The window
    // value -15 means raw deflate, without a zlib header, as ZIP stores it.
    if (!inflating_) {
      if (inflateInit2(&z_, -15) != Z_OK) {
        reason_ = "mémoire insuffisante";
        return Opened::kFailed;
      }
      inflating_ = true;
    } else if (inflateReset(&z_) != Z_OK) {
      reason_ = kDamaged;
      return Opened::kFailed;
    }
    z_.avail_in = 0;
    z_.avail_out = 1;  // not full: input is needed first
  }
  return Opened::kOpened;
}

AesEntryReader::Got AesEntryReader::Fail(std::string reason) {
  reason_ = std::move(reason);
  return Got::kFailed;
}

// Alternates between inflating what is at hand and decrypting the next piece. `data` points into
// an internal buffer that the next call overwrites.
AesEntryReader::Got AesEntryReader::Next(const unsigned char*& data, std::size_t& size) {
  if (checked_) return Got::kEnd;
  for (;;) {
    // A full output buffer may mean that zlib holds more, so inflate runs again even with no input
    // left.
    if (place_.deflated && !ended_ && (z_.avail_in > 0 || z_.avail_out == 0)) {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int r = inflate(&z_, Z_NO_FLUSH);
      const std::size_t got = out_.size() - z_.avail_out;
      if (r == Z_BUF_ERROR && z_.avail_in == 0) {
        z_.avail_out = 1;  // it needs the next piece
      } else if (r != Z_OK && r != Z_STREAM_END) {
        return Fail(kDamaged);
      }
      ended_ = r == Z_STREAM_END;
      if (ended_ && (z_.avail_in > 0 || at_ < length_)) return Fail(kDamaged);  // bytes after its end
      if (got > 0) {
        produced_ += got;
        // Stops as soon as the output exceeds the announced size, so a small stream cannot expand
        // without limit.
        if (produced_ > place_.size) return Fail(kDamaged);
        if (place_.checkCrc) crc_ = static_cast<std::uint32_t>(::crc32(crc_, out_.data(), static_cast<uInt>(got)));
        data = out_.data();
        size = got;
        return Got::kData;
      }
      continue;
    }
    if (at_ == length_) break;
    if (ended_ && place_.deflated) return Fail(kDamaged);
    // 600000 bytes are read as 262144, 262144 and 75712.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), length_ - at_));
    // Cleared so that a failed read with errno still 0 is reported as a truncated archive, not
    // with an old error.
    errno = 0;
    if (!zip::ReadAt(fd_, in_.data(), n, start_ + at_))
      return Fail(errno != 0 ? zip::FrenchReason(errno) : "archive tronquée : des données manquent");
    if (!aes_.Decrypt(in_.data(), n)) return Fail("mémoire insuffisante");
    at_ += n;
    if (place_.deflated) {
      z_.next_in = in_.data();
      z_.avail_in = static_cast<uInt>(n);
      continue;
    }
    produced_ += n;
    if (produced_ > place_.size) return Fail(kDamaged);
    if (place_.checkCrc) crc_ = static_cast<std::uint32_t>(::crc32(crc_, in_.data(), static_cast<uInt>(n)));
    data = in_.data();
    size = n;
    return Got::kData;
  }
  // Every stored byte read: the authentication code, then the size and CRC-32.
  unsigned char tag[zip::WinZipAes::kTagSize], computed[zip::WinZipAes::kTagSize];
  errno = 0;
  if (!zip::ReadAt(fd_, tag, sizeof tag, start_ + length_))
    return Fail(errno != 0 ? zip::FrenchReason(errno) : "archive tronquée : des données manquent");
  unsigned char differ = 0;
  if (!aes_.Finish(computed)) return Fail("mémoire insuffisante");
  // Gathers the differences of all bytes without stopping at the first, so the time taken does not
  // tell where they differ.
  for (std::size_t i = 0; i < sizeof tag; ++i) differ |= static_cast<unsigned char>(tag[i] ^ computed[i]);
  if (differ != 0) return Fail("données endommagées ou modifiées dans l'archive : code d'authentification faux");
  // Catches a deflate stream that never reached its end, and output shorter than announced.
  if (!ended_ || produced_ != place_.size) return Fail(kDamaged);
  if (place_.checkCrc && crc_ != place_.crc) return Fail("données endommagées dans l'archive : somme de contrôle fausse");
  checked_ = true;
  return Got::kEnd;
}

}  // namespace zelvane::restore
