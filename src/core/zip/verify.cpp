#include "core/zip/verify.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/zip/centraldir.h"
#include "core/zip/storednames.h"
#include "core/zip/usablecpus.h"
#include "core/zip/winzipaes.h"
#include "core/zip/zipformat.h"

namespace zelvane::zip {
namespace {

constexpr std::size_t kRead = 256u << 10;
// Entries written in clear of at most this size once inflated are inflated
// in one go; larger ones (a long run of zeros takes little room) in pieces.
constexpr std::uint64_t kInflateWhole = 4u << 20;
// While the archive grows, entries are read back in batches of this much
// data or this many entries.
constexpr std::uint64_t kBatchBytes = 16u << 20;
constexpr std::size_t kBatchEntries = 1024;
constexpr auto kPoll = std::chrono::milliseconds(20);

std::string ErrorOf(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable";
}

// What libarchive reads: the first `size` bytes of the file, followed by
// `tail` (a central directory and its end records) when there is one.
struct Source {
  std::string path;
  std::uint64_t size = 0;
  std::vector<unsigned char> tail;
};

// One reader's position in a Source.
struct View {
  const Source* source = nullptr;
  int fd = -1;
  std::uint64_t pos = 0;
  std::vector<unsigned char> buffer;

  std::uint64_t Total() const { return source->size + source->tail.size(); }

  static la_ssize_t Read(archive* a, void* self, const void** out) {
    View& v = *static_cast<View*>(self);
    if (v.pos >= v.source->size) {
      const std::uint64_t at = v.pos - v.source->size;
      if (at >= v.source->tail.size()) return 0;
      *out = v.source->tail.data() + at;
      const std::size_t n = v.source->tail.size() - static_cast<std::size_t>(at);
      v.pos += n;
      return static_cast<la_ssize_t>(n);
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, v.source->size - v.pos));
    ssize_t n = -1;
    do {
      n = ::pread(v.fd, v.buffer.data(), want, static_cast<off_t>(v.pos));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {  // the file cannot be shorter than what was written to it
      archive_set_error(a, n < 0 ? errno : EIO, "%s", n < 0 ? std::strerror(errno) : "the file is shorter than written");
      return ARCHIVE_FATAL;
    }
    *out = v.buffer.data();
    v.pos += static_cast<std::uint64_t>(n);
    return n;
  }

  static la_int64_t Seek(archive*, void* self, la_int64_t offset, int whence) {
    View& v = *static_cast<View*>(self);
    const la_int64_t base = whence == SEEK_SET ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(v.pos)
                                                 : static_cast<la_int64_t>(v.Total());
    const la_int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    v.pos = std::min<std::uint64_t>(static_cast<std::uint64_t>(to), v.Total());
    return static_cast<la_int64_t>(v.pos);
  }
};

struct Shared {
  Shared(const Source& src, const std::string& pw, const std::vector<WrittenEntry>& e)
      : source(src), password(pw), expected(e) {}
  const Source& source;
  const std::string& password;
  const std::vector<WrittenEntry>& expected;
  bool headersOnly = false;  // names and count only
  // The entries as the writer logged them: their headers, data descriptors
  // and data are read by our own code, without libarchive.
  const EntryLog::Record* records = nullptr;
  std::size_t recordCount = 0;
  std::atomic<std::size_t> next{0};  // the first entry no reader has taken
  const std::atomic<bool>* abort = nullptr;
  std::unique_ptr<std::atomic<bool>[]> claimed;  // an entry's data is read by the reader that claims it first
  std::atomic<bool> stop{false};
  std::atomic<bool> memory{false};  // a reader ran out of memory
  // Progress of logged entries: files and stored bytes read back, and the
  // large entries under way.
  std::atomic<std::uint64_t>* checkedFiles = nullptr;
  std::atomic<std::uint64_t>* checkedBytes = nullptr;
  ReadBack::Flight* flight = nullptr;
  std::mutex mutex;
  std::size_t problemAt = SIZE_MAX;  // the first problem in archive order wins
  std::string problem;

  bool Stopping() const { return stop || (abort != nullptr && *abort); }

  void Report(std::size_t index, std::string text) {
    std::lock_guard lock(mutex);
    if (index < problemAt) {
      problemAt = index;
      problem = std::move(text);
    }
    stop = true;  // one problem is enough
  }
};

// Entries of at most this many stored bytes are read through the read-ahead.
constexpr std::uint64_t kEntryMax = 1u << 20;
static_assert(kEntryMax <= ReadAhead::kSize);

// A copied entry: its stored bytes must be those of the earlier archive's
// entry, as the files cache recorded them. Empty when they are.
// `halt` is asked between reads; when it answers true the check ends, with
// "stopped".
std::string CheckCopied(int fd, const WrittenEntry& want, std::uint64_t limit, ReadAhead& window,
                        std::vector<unsigned char>& buffer, const std::function<bool()>& halt) {
  if (want.dataLength <= kEntryMax) {
    const unsigned char* bytes = window.Get(fd, want.dataOffset, want.dataLength, limit);
    if (bytes == nullptr) return "its stored bytes cannot be read";
    return DigestOf(bytes, want.dataLength) == want.digest ? std::string()
                                                           : "its copied bytes are not those of the earlier archive";
  }
  DigestStream digest;
  for (std::uint64_t at = 0; at < want.dataLength;) {
    if (halt()) return "stopped";
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), want.dataLength - at));
    if (!ReadAt(fd, buffer.data(), n, want.dataOffset + at)) return "its stored bytes cannot be read";
    digest.Update(buffer.data(), n);
    at += n;
  }
  return digest.Final() == want.digest ? std::string() : "its copied bytes are not those of the earlier archive";
}

// Inflates what an entry written here holds, on a reader of our own; an
// encrypted one is decrypted with the keys of the writing (see
// WrittenEntry::keys) and its code authenticated.
struct OwnReader {
  // Stored bytes of large entries counted as they are read, before the entry
  // is settled (Settle counts the rest).
  std::atomic<std::uint64_t>* progress = nullptr;
  std::uint64_t counted = 0;
  void Count(std::uint64_t n) {
    if (progress == nullptr) return;
    *progress += n;
    counted += n;
  }
  void Settle(const WrittenEntry& want, std::atomic<std::uint64_t>* files) {
    if (progress != nullptr && want.dataLength > counted) *progress += want.dataLength - counted;
    if (files != nullptr && !want.directory) ++*files;
    counted = 0;
  }
  z_stream z{};
  bool ready = false;
  std::vector<unsigned char> out = std::vector<unsigned char>(kRead);
  libdeflate_decompressor* whole = nullptr;
  ~OwnReader() {
    if (ready) inflateEnd(&z);
    if (whole != nullptr) libdeflate_free_decompressor(whole);
  }

  // An entry in clear whose stored bytes are in `bytes`: inflated in one go.
  std::string CheckWhole(const unsigned char* bytes, const WrittenEntry& want) {
    const unsigned char* data = bytes;
    if (want.deflated) {
      if (whole == nullptr && (whole = libdeflate_alloc_decompressor()) == nullptr) throw std::bad_alloc();
      if (out.size() < want.size) out.resize(static_cast<std::size_t>(want.size));
      std::size_t in = 0, got = 0;
      const libdeflate_result r = libdeflate_deflate_decompress_ex(
          whole, bytes, static_cast<std::size_t>(want.dataLength), out.data(), static_cast<std::size_t>(want.size),
          &in, &got);
      if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return "it inflates to more than the " + std::to_string(want.size) + " bytes written";
      if (r != LIBDEFLATE_SUCCESS) return "its deflate data is damaged";
      if (in != want.dataLength) return "bytes follow the end of its deflate data";
      if (got != want.size) return "read back " + std::to_string(got) + " bytes; written " + std::to_string(want.size);
      data = out.data();
    } else if (want.dataLength != want.size) {
      return "its stored length is not its size";
    }
    const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data, static_cast<std::size_t>(want.size)));
    if (crc != want.crc)
      return "read back CRC " + std::to_string(crc) + "; written CRC " + std::to_string(want.crc);
    return {};
  }

  // Empty when the entry (decrypts, authenticates and) inflates to its size and CRC.
  std::string Check(int fd, const WrittenEntry& want, std::vector<unsigned char>& buffer,
                    const std::function<bool()>& halt) {
    const bool encrypted = want.keys != nullptr;
    const std::size_t overhead = encrypted ? WinZipAes::kOverhead : 0;
    WinZipAes aes;
    unsigned char prefix[WinZipAes::kSaltSize + WinZipAes::kVerifierSize];
    if (encrypted) {
      const EntryKeys& keys = *want.keys;
      if (want.dataLength < WinZipAes::kOverhead) return "its encrypted data is too short";
      if (!ReadAt(fd, prefix, sizeof prefix, want.dataOffset) ||
          std::memcmp(prefix, keys.prefix.data(), sizeof prefix) != 0)
        return "its salt or password verifier is not the one written";
      if (!aes.Use(keys.keys)) return "AES-256 could not start";
    }
    if (want.deflated) {
      if (!ready && inflateInit2(&z, -15) != Z_OK) throw std::bad_alloc();
      ready = true;
      if (inflateReset(&z) != Z_OK) return "inflate could not start";
    }
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    bool ended = !want.deflated;
    const std::uint64_t length = want.dataLength - overhead;
    const std::uint64_t start = want.dataOffset + (encrypted ? sizeof prefix : 0);
    for (std::uint64_t at = 0; at < length;) {
      if (halt()) return "stopped";
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
      if (!ReadAt(fd, buffer.data(), n, start + at)) return "its stored bytes cannot be read";
      if (encrypted && !aes.Decrypt(buffer.data(), n)) return "its encrypted data cannot be read";
      at += n;
      Count(n);
      if (!want.deflated) {
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buffer.data(), n));
        size += n;
        continue;
      }
      z.next_in = buffer.data();
      z.avail_in = static_cast<uInt>(n);
      bool full = false;  // the output filled up: inflate may hold more of it without input
      while (!ended && (z.avail_in > 0 || full)) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;  // it needs the next piece
        if (r != Z_OK && r != Z_STREAM_END) return "its deflate data is damaged";
        const std::size_t got = out.size() - z.avail_out;
        if (got > 0) crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, out.data(), got));
        size += got;
        full = z.avail_out == 0;
        ended = r == Z_STREAM_END;
      }
      if (z.avail_in > 0) return "bytes follow the end of its deflate data";
    }
    unsigned char tag[WinZipAes::kTagSize], computed[WinZipAes::kTagSize];
    if (encrypted && (!ReadAt(fd, tag, sizeof tag, start + length) || !aes.Finish(computed) ||
                      std::memcmp(tag, computed, sizeof tag) != 0))
      return "its authentication code does not match";
    if (!ended) return "its deflate data ends too early";
    if (size != want.size || crc != want.crc)
      return "read back " + std::to_string(size) + " bytes, CRC " + std::to_string(crc) + "; written " +
             std::to_string(want.size) + " bytes, CRC " + std::to_string(want.crc);
    return {};
  }
};

// What readers find in an entry's headers: its central record and local
// header must describe the data that is checked, the same version needed
// in both. Empty when they do.
std::string CheckFields(const EntryLog::Record& r) {
  const WrittenEntry& want = r.entry;
  const unsigned char* p = r.central.data();
  const unsigned char* const end = p + r.central.size();
  CentralRecord c;
  if (!ParseCentralRecord(p, end, c) || p != end) return "its central record cannot be read";
  const std::uint16_t method = want.deflated ? 8 : 0;
  std::uint16_t inner = c.method;
  if (want.encrypted) {
    std::size_t n = 0;
    const unsigned char* aes = FindField(c.extra, c.extraSize, 0x9901, n);
    if (c.method != 99 || aes == nullptr || n < 7) return "its central record does not say AES-256";
    inner = static_cast<std::uint16_t>(GetLe(aes + 5, 2));
  }
  const bool crc = c.crc == want.crc || (want.encrypted && c.crc == 0);  // AE-2 keeps none
  if (c.name != want.name || c.offset != r.start || ((c.flags & 1) != 0) != want.encrypted || inner != method ||
      !crc || c.stored != want.dataLength || c.size != want.size)
    return "its central record does not describe the data written";

  const std::vector<unsigned char>& l = r.local;
  if (l.size() < 30 || GetLe(l.data(), 4) != 0x04034b50 ||
      30 + GetLe(l.data() + 26, 2) + GetLe(l.data() + 28, 2) != l.size())
    return "its local header cannot be read";
  const auto flags = static_cast<std::uint16_t>(GetLe(l.data() + 6, 2));
  const std::string_view name(reinterpret_cast<const char*>(l.data() + 30), GetLe(l.data() + 26, 2));
  if (name != c.name || flags != c.flags || GetLe(l.data() + 8, 2) != c.method)
    return "its local header does not describe the data written";
  // A streaming reader knows where a stored entry ends only from its local header.
  if ((flags & 8) != 0) return "its local header leaves its CRC and sizes to a data descriptor";
  std::uint64_t sums[3] = {GetLe(l.data() + 14, 4), GetLe(l.data() + 18, 4), GetLe(l.data() + 22, 4)};
  std::size_t n = 0;  // zip64: size, then stored size
  const unsigned char* extra = l.data() + 30 + name.size();
  const unsigned char* z = FindField(extra, l.size() - 30 - name.size(), 0x0001, n);
  if (z != nullptr) {
    std::size_t at = 0;
    for (std::uint64_t* v : {&sums[2], &sums[1]}) {
      if (*v != 0xffffffffu) continue;
      if (at + 8 > n) return "its local header cannot be read";
      *v = GetLe(z + at, 8);
      at += 8;
    }
  }
  if (sums[0] != c.crc || sums[1] != c.stored || sums[2] != c.size)
    return "its local header does not describe the data written";
  // Both records ask for the same version, 4.5 at least where either holds zip64 fields.
  const std::uint64_t needed = GetLe(l.data() + 4, 2);
  std::size_t m = 0;
  const bool zip64 = z != nullptr || FindField(c.extra, c.extraSize, 0x0001, m) != nullptr;
  if (needed != GetLe(r.central.data() + 6, 2)) return "its local header and central record ask for different versions";
  if (zip64 && needed < 45) return "it has zip64 fields but asks for a version below 4.5";
  return {};
}

// The data of an entry our own code reads: a copy by its stored bytes, an
// entry written here by inflating it. Empty when it is right.
std::string CheckData(int fd, const WrittenEntry& want, std::uint64_t limit, ReadAhead& window,
                      std::vector<unsigned char>& buffer, OwnReader& own, const std::function<bool()>& halt) {
  if (want.copied) return CheckCopied(fd, want, limit, window, buffer, halt);
  if (want.keys == nullptr && want.dataLength <= kEntryMax && want.size <= kInflateWhole) {
    const unsigned char* bytes = window.Get(fd, want.dataOffset, want.dataLength, limit);
    return bytes == nullptr ? "its stored bytes cannot be read" : own.CheckWhole(bytes, want);
  }
  return own.Check(fd, want, buffer, halt);
}

// What a reader does with the verdict on entry `index`: false when it must
// stop (asked to, or a problem reported).
bool Settled(Shared& s, std::size_t index, const WrittenEntry& want, const std::string& problem) {
  if (problem == "stopped") {
    s.stop = true;
    return false;
  }
  if (problem.empty()) return true;
  s.Report(index, want.name + ": " + problem);
  return false;
}

// True when the first `limit` bytes of the file hold `want` at `offset`.
bool Holds(int fd, ReadAhead& window, const std::vector<unsigned char>& want, std::uint64_t offset,
           std::uint64_t limit) {
  if (want.empty()) return true;
  const unsigned char* got = window.Get(fd, offset, want.size(), limit);
  return got != nullptr && std::memcmp(got, want.data(), want.size()) == 0;
}

// One reader of logged entries: takes a few at a time and checks each one's
// local header and data, in the file as written.
// A large entry read back, named while it is (ReadBack::Current).
class InFlight {
 public:
  InFlight(ReadBack::Flight* flight, const WrittenEntry& e) {
    if (flight == nullptr || e.directory || e.size < kEntryMax) return;
    std::lock_guard lock(flight->mutex);
    flight->entries.emplace_back(e.size, e.name);
    flight_ = flight;
    entry_ = &e;
  }
  ~InFlight() {
    if (flight_ == nullptr) return;
    std::lock_guard lock(flight_->mutex);
    auto& entries = flight_->entries;
    const auto it = std::find(entries.begin(), entries.end(), std::make_pair(entry_->size, entry_->name));
    if (it != entries.end()) entries.erase(it);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  ReadBack::Flight* flight_ = nullptr;
  const WrittenEntry* entry_ = nullptr;
};

void ReadLogged(Shared& s, const std::function<bool()>& stopped) {
  constexpr std::size_t kTake = 64;
  const int fd = ::open(s.source.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct Close {
    int fd;
    ~Close() {
      if (fd >= 0) ::close(fd);
    }
  } closeLater{fd};
  if (fd < 0) {
    s.Report(0, std::string("cannot open: ") + std::strerror(errno));
    return;
  }
  const auto halt = [&] { return s.Stopping() || (stopped && stopped()); };
  const std::uint64_t limit = s.source.size;
  std::vector<unsigned char> buffer(kRead);
  OwnReader own;
  own.progress = s.checkedBytes;
  ReadAhead window;
  for (;;) {
    const std::size_t from = s.next.fetch_add(kTake);
    if (from >= s.recordCount) return;
    const std::size_t to = std::min(s.recordCount, from + kTake);
    for (std::size_t index = from; index < to; ++index) {
      if (halt()) {
        s.stop = true;
        return;
      }
      const EntryLog::Record& r = s.records[index];
      const WrittenEntry& want = r.entry;
      const InFlight named(s.flight, want);
      // Its data follows its header, as a reader finds it.
      const bool laidOut = want.dataOffset == r.start + r.local.size() &&
                           r.end == want.dataOffset + want.dataLength && r.end <= limit;
      std::string fields = laidOut ? CheckFields(r) : std::string();
      if (laidOut && want.directory && want.dataLength != 0) fields = "a folder with data";
      const std::string problem =
          !laidOut ? "its header and data do not follow each other"
          : !fields.empty() ? fields
          : !Holds(fd, window, r.local, r.start, limit) ? "its local header is not the one written"
          : want.directory ? std::string()
                           : CheckData(fd, want, limit, window, buffer, own, halt);
      if (!Settled(s, index, want, problem)) return;
      own.Settle(want, s.checkedFiles);
    }
  }
}

// One reader: walks the whole central directory and reads the data of the
// entries it claims.
void Read(Shared& s, const std::function<bool()>& stopped) {
  if (s.records != nullptr) return ReadLogged(s, stopped);
  const StoredNames storedNames;
  archive* a = archive_read_new();
  if (a == nullptr) {
    s.Report(0, "out of memory");
    return;
  }
  struct Free {
    archive* a;
    ~Free() { archive_read_free(a); }
  } freeLater{a};
  View view;
  view.source = &s.source;
  view.fd = ::open(s.source.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct Close {
    int fd;
    ~Close() {
      if (fd >= 0) ::close(fd);
    }
  } closeLater{view.fd};
  if (view.fd < 0) {
    s.Report(0, std::string("cannot open: ") + std::strerror(errno));
    return;
  }
  view.buffer.resize(kRead);
  std::vector<unsigned char> own(kRead);
  OwnReader ownReader;
  ReadAhead window;
  archive_read_support_format_zip_seekable(a);
  if (!s.password.empty()) archive_read_add_passphrase(a, s.password.c_str());
  archive_read_set_callback_data(a, &view);
  archive_read_set_read_callback(a, &View::Read);
  archive_read_set_seek_callback(a, &View::Seek);
  if (archive_read_open1(a) != ARCHIVE_OK) {
    s.Report(0, "cannot open: " + ErrorOf(a));
    return;
  }
  std::size_t index = 0;
  for (;; ++index) {
    if (s.Stopping() || (stopped && stopped())) {
      s.stop = true;
      return;
    }
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (index >= s.expected.size()) {
      s.Report(index, "unexpected entry");
      return;
    }
    const WrittenEntry& want = s.expected[index];
    if (r < ARCHIVE_WARN) {
      s.Report(index, want.name + ": " + ErrorOf(a));
      return;
    }
    const char* name = archive_entry_pathname(entry);
    std::string got = name != nullptr ? name : "";
    if (want.directory && !got.empty() && got.back() != '/') got += '/';
    if (got != want.name) {
      s.Report(index, want.name + ": found as \"" + got + "\"");
      return;
    }
    // A reader busy with a large entry is overtaken by the other, which
    // claims the entries after it as it passes; skipped data costs a seek.
    if (s.headersOnly || s.claimed[index].exchange(true)) continue;
    if (want.encrypted != (archive_entry_is_data_encrypted(entry) != 0)) {
      s.Report(index, want.name + ": " + (want.encrypted ? "not encrypted" : "encrypted"));
      return;
    }
    // Copies and entries encrypted here are read by our own code; libarchive
    // then passes over their data.
    if (want.copied || want.keys) {
      const auto halt = [&] { return s.Stopping() || (stopped && stopped()); };
      if (!Settled(s, index, want, CheckData(view.fd, want, s.source.size, window, own, ownReader, halt))) return;
      continue;
    }
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
      // libarchive's own buffer, without a copy.
      const void* data = nullptr;
      std::size_t n = 0;
      la_int64_t at = 0;
      const int got = archive_read_data_block(a, &data, &n, &at);
      if (got == ARCHIVE_EOF) break;
      if (got != ARCHIVE_OK || at != static_cast<la_int64_t>(size)) {  // a bad CRC comes as a warning
        s.Report(index, want.name + ": " + (got != ARCHIVE_OK ? ErrorOf(a) : "data out of order"));
        return;
      }
      if (n == 0) continue;  // libarchive ends with an empty block (and libdeflate_crc32 takes NULL as "start over")
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, data, n));
      size += n;
      if (s.Stopping() || (stopped && (size & ((8u << 20) - 1)) < n && stopped())) {
        s.stop = true;
        return;
      }
    }
    if (size != want.size || crc != want.crc) {
      s.Report(index, want.name + ": read back " + std::to_string(size) + " bytes, CRC " + std::to_string(crc) +
                          "; written " + std::to_string(want.size) + " bytes, CRC " + std::to_string(want.crc));
      return;
    }
  }
  if (index != s.expected.size())
    s.Report(index, "the archive lists " + std::to_string(index) + " entries instead of " +
                        std::to_string(s.expected.size()));
}

// A reader that runs out of memory ends the check, and says so.
void Guarded(Shared& s, const std::function<bool()>& stopped) noexcept {
  try {
    Read(s, stopped);
  } catch (const std::bad_alloc&) {
    s.memory = true;
    s.stop = true;
  }
}

// Reads `source` with `threads` readers and compares with `expected`.
Verification Check(Shared& s, const std::function<bool()>& stopped, unsigned threads) {
  if (threads == 0) threads = UsableCpus();
  s.claimed = std::make_unique<std::atomic<bool>[]>(s.expected.size() + 1);
  std::vector<std::thread> helpers;
  std::atomic<unsigned> running{0};
  try {
    for (unsigned t = 1; t < threads; ++t) {
      ++running;
      helpers.emplace_back([&s, &running] {
        Guarded(s, nullptr);
        --running;
      });
    }
  } catch (const std::system_error&) {  // fewer readers, as many entries each takes
    --running;
  }
  Guarded(s, stopped);
  while (running > 0) {  // still answering the owner while the others finish
    std::this_thread::sleep_for(kPoll);
    if (!s.stop && stopped && stopped()) s.stop = true;
  }
  for (auto& h : helpers) h.join();
  Verification v;
  std::lock_guard lock(s.mutex);
  if (s.memory) {
    v.memory = true;
    v.problem = "out of memory";
    return v;
  }
  v.stopped = s.Stopping() && s.problem.empty();
  v.ok = !v.stopped && s.problem.empty();
  v.problem = s.problem;
  return v;
}

// True when the file holds `want` at `offset`.
bool Holds(int fd, const std::vector<unsigned char>& want, std::uint64_t offset) {
  std::vector<unsigned char> got(want.size());
  return ReadAt(fd, got.data(), got.size(), offset) && got == want;
}

struct Fd {
  int fd;
  explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

Verification VerifyArchive(const std::string& path, const std::string& password,
                           const std::vector<WrittenEntry>& expected, const std::function<bool()>& stopped,
                           unsigned threads) {
  Source source{path, FileSize(path), {}};
  Shared s(source, password, expected);
  return Check(s, stopped, threads);
}

ReadBack::ReadBack(std::string path, std::string password, EntryLog& log, std::function<std::uint64_t()> flushed)
    : path_(std::move(path)), password_(std::move(password)), log_(log), flushed_(std::move(flushed)) {
  thread_ = std::thread([this] { Background(); });
}

ReadBack::~ReadBack() {
  abort_ = true;
  if (thread_.joinable()) thread_.join();
}

void ReadBack::Background() {
  struct Done {
    std::atomic<bool>& done;
    ~Done() { done = true; }
  } signal{done_};
  try {
    while (!abort_ && !finishing_) {
      log_.Take(records_, kPoll);
      if (log_.Closed()) return;  // the rest is Finish's, on every processor
      const std::uint64_t onDisk = flushed_();
      std::size_t to = 0;
      std::uint64_t bytes = 0;
      for (; to < records_.size() && records_[to].end <= onDisk; ++to) bytes += records_[to].entry.size;
      if (to == 0 || (bytes < kBatchBytes && to < kBatchEntries)) continue;
      ++batches_;
      const Verification v = CheckBatch(to, nullptr, 1);
      if (!v.ok) {
        if (!v.stopped) {
          failed_ = v;
          failedNow_ = true;
        }
        return;
      }
      Fold(to);
    }
  } catch (const std::bad_alloc&) {
    failed_ = {};
    failed_.memory = true;
    failedNow_ = true;
  }
}

Verification ReadBack::CheckBatch(std::size_t count, const std::function<bool()>& stopped, unsigned threads) {
  const Source source{path_, records_[count - 1].end, {}};
  const std::vector<WrittenEntry> none;
  Shared s(source, password_, none);
  s.abort = &abort_;
  s.records = records_.data();
  s.recordCount = count;
  s.checkedFiles = &checkedFiles_;
  s.checkedBytes = &checkedBytes_;
  s.flight = &flight_;
  return Check(s, stopped, threads);
}

std::string ReadBack::Current() const {
  std::lock_guard lock(flight_.mutex);
  const auto largest = std::max_element(flight_.entries.begin(), flight_.entries.end(),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
  return largest == flight_.entries.end() ? std::string() : largest->second;
}

void ReadBack::Fold(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const EntryLog::Record& r = records_[i];
    central_.Update(r.central.data(), r.central.size());
    centralSize_ += r.central.size();
    ++entries_;
    contiguous_ = contiguous_ && r.start == lastEnd_;
    lastEnd_ = r.end;
  }
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(count));
}

Verification ReadBack::CheckWhole(std::uint64_t centralStart, const std::function<bool()>& stopped) {
  Verification v;
  if (stopped && stopped()) {
    v.stopped = true;
    return v;
  }
  // The central directory and end records in the file, as written: the
  // records read back, and the end records made for them.
  const Fd file(path_);
  DigestStream inFile;
  std::vector<unsigned char> buffer(kRead);
  for (std::uint64_t at = 0; at < centralSize_;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), centralSize_ - at));
    if (!ReadAt(file.fd, buffer.data(), n, centralStart + at)) break;
    inFile.Update(buffer.data(), n);
    at += n;
  }
  if (inFile.Final() != central_.Final()) {
    v.problem = "the central directory in the file is not the one written";
    return v;
  }
  const std::uint64_t at = centralStart + centralSize_;
  std::vector<unsigned char> end;
  PutEndRecords(end, entries_, centralSize_, centralStart);
  if (!Holds(file.fd, end, at) || FileSize(path_) != at + end.size()) {
    v.problem = "the end of the central directory is not the one written";
    return v;
  }
  // Each central record led to its entry (the entries' checks); the entries
  // fill the file up to the central directory.
  if (!contiguous_ || lastEnd_ != centralStart) {
    v.problem = "the entries do not follow each other up to the central directory";
    return v;
  }
  v.ok = true;
  return v;
}

Verification ReadBack::Finish(const std::function<bool()>& stopped, unsigned threads) {
  finishing_ = true;
  // The batch under way (a large entry can take a while) ends first; the
  // owner is still asked whether to stop meanwhile.
  while (!done_) {
    std::this_thread::sleep_for(kPoll);
    if (stopped && stopped()) {
      abort_ = true;
      thread_.join();
      Verification v;
      v.stopped = true;
      return v;
    }
  }
  thread_.join();
  if (failedNow_) return failed_;
  std::uint64_t centralStart = 0;
  if (!log_.Closed(&centralStart)) {
    Verification v;
    v.problem = "the writer did not finish its central directory";
    return v;
  }
  log_.Take(records_, std::chrono::milliseconds(0));
  if (!records_.empty()) {
    const Verification v = CheckBatch(records_.size(), stopped, threads);
    if (!v.ok) return v;
    Fold(records_.size());
  }
  return CheckWhole(centralStart, stopped);
}

}  // namespace zelvane::zip
