/*
 * Keeps a file, apart from the archive, that says where each entry's data lies in that archive and
 * what its SHA-256 is, so a later run can copy the data instead of compressing again. One side
 * reads: Load accepts the file only if its checksum, settings and archive identity agree, Find
 * looks an entry up, and Intact and SamePassword check its bytes. The other side writes: Record
 * appends entries to body_, and Commit stores them. Commit takes the identity of the archive as it
 * finds it, so the archive must be finished by then.
 */
#include "core/zip/reusecache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/zip/centraldir.h"
#include "core/zip/winzipaes.h"
#include "core/zip/zipformat.h"

namespace zelvane::zip {
namespace {

constexpr char kMagic[8] = {'Z', 'L', 'V', 'F', 'I', 'L', 'E', 'S'};
// Parse refuses any other number, so a change in the layout that Record and Commit write needs a
// new one.
constexpr std::uint32_t kVersion = 1;
// 44 bytes in all: the checksum sits at offset 12 and covers everything from offset 44 on. Magic
// and version lie outside it and are compared directly.
constexpr std::size_t kHeadFixed = 8 + 4 + 32;  // magic, version, checksum of the rest
// Load holds the whole file in memory, so a larger one (over 1 GiB) is refused before anything is
// allocated.
constexpr std::uint64_t kCacheMax = 1ull << 30;
constexpr std::size_t kRead = 256u << 10;
// An entry's bytes after its name.
constexpr std::size_t kEntryFixed = 8 + 8 + 8 + 8 + 4 + 8 + 4 + 4 + 8 + 8 + 8 + 1 + 32;

// Reads little-endian fields from a byte range; `ok` turns false past its end.
struct Reader {
  const unsigned char* p;
  const unsigned char* end;
  bool ok = true;
  // A failed read returns 0 and leaves p in place, but ok stays false from then on. Callers can
  // therefore read a run of fields and test ok once, before using them.
  std::uint64_t Le(int n) {
    if (end - p < n) {
      ok = false;
      return 0;
    }
    const std::uint64_t v = GetLe(p, n);
    p += n;
    return v;
  }
  void Take(void* out, std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) {
      ok = false;
      return;
    }
    std::memcpy(out, p, n);
    p += n;
  }
};

void PutDigest(std::vector<unsigned char>& out, const Digest& d) { out.insert(out.end(), d.begin(), d.end()); }

// `bytes` must not exceed the digest's size; each byte gives two digits.
std::string Hex(const Digest& d, std::size_t bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < bytes; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// Creates each parent in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
// slash, and a folder that already exists is no failure.
bool MakeFolders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// write may take fewer bytes than asked or be interrupted by a signal, so it is repeated until
// nothing is left.
bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

DigestStream::DigestStream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
// EVP_MD_CTX_free accepts null, so a context that could not be allocated needs no test here.
DigestStream::~DigestStream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void DigestStream::Update(const void* data, std::size_t size) {
  if (ctx_ != nullptr && size > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}
Digest DigestStream::Final() {
  Digest d{};
  if (ctx_ == nullptr) return d;
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, d.data(), &n);
  // Finalizing ends the context's use; starting it again lets the same stream hash another
  // sequence.
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  return d;
}

Digest DigestOf(const void* data, std::size_t size) {
  Digest d{};
  unsigned int n = 0;
  EVP_Digest(data, size, d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

// Hashes only the central directory, not the entries' data, so the cost follows the number of
// entries and not the archive's size. Changed data under an unchanged directory is left for Intact
// to find, entry by entry.
std::optional<ArchiveIdentity> IdentifyArchive(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto dir = FindDirectory(fd, static_cast<std::uint64_t>(st.st_size));
  if (!dir) return std::nullopt;
  DigestStream digest;
  // Never larger than the directory itself, so a small archive does not cost a full 256 KiB
  // buffer.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(dir->size, kRead)));
  for (std::uint64_t at = 0; at < dir->size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), dir->size - at));
    if (!ReadAt(fd, buffer.data(), n, dir->start + at)) return std::nullopt;
    digest.Update(buffer.data(), n);
    at += n;
  }
  ArchiveIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtimeSec = st.st_mtim.tv_sec;
  id.mtimeNsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  id.central = digest.Final();
  return id;
}

std::string ReuseCache::PathFor(const std::string& folder, const std::string& setName) {
  std::string base;
  // A relative path in the variable is ignored, as the XDG rules ask, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    // With no usable base the path is empty: Load cannot open it and Commit refuses it, so the run
    // simply goes without a cache.
    return {};
  }
  // Named by a hash of the folder and the set: any bytes make a plain name.
  const std::string key = folder + '\0' + setName;
  // Sixteen bytes of the digest give a name of 32 hex digits.
  return base + "/zelvane/files/" + Hex(DigestOf(key.data(), key.size()), 16);
}

std::unique_ptr<ReuseCache> ReuseCache::Load(const std::string& cachePath, const std::string& archivePath, int level,
                                             bool encrypted) {
  std::vector<unsigned char> bytes;
  {
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO; the fstat below then turns
    // away whatever is not a regular file.
    const int fd = ::open(cachePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         static_cast<std::uint64_t>(st.st_size) <= kCacheMax;
    if (regular) bytes.resize(static_cast<std::size_t>(st.st_size));
    const bool read = regular && ReadAt(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    if (!read) return nullptr;
  }
  // Built with the level and encryption wanted now, which Parse compares with those in the file.
  auto cache = std::make_unique<ReuseCache>(level, encrypted);
  ArchiveIdentity recorded;
  if (!cache->Parse(bytes, recorded)) return nullptr;
  const int raw = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) return nullptr;
  // The shared pointer owns the descriptor from here on: the early return below closes it, and
  // each CopySource from Find keeps it open even after the cache is gone.
  cache->fd_ = std::shared_ptr<const int>(new int(raw), [](const int* p) {
    ::close(*p);
    delete p;
  });
  // Identified through the same descriptor that copies will read, so replacing the file at
  // archivePath later does not change what they get.
  const auto now = IdentifyArchive(raw);
  if (!now || !(*now == recorded)) return nullptr;
  // An entry said to lie beyond the archive is left out alone.
  const std::uint64_t size = now->size;
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. In an archive of 1000 bytes, offset 900 with length 200 is dropped, since 200 > 100.
  std::erase_if(cache->entries_,
                [size](const auto& named) { return named.second.offset > size || named.second.length > size - named.second.offset; });
  cache->archivePath_ = archivePath;
  cache->fileSize_ = size;
  return cache;
}

bool ReuseCache::Parse(const std::vector<unsigned char>& bytes, ArchiveIdentity& identity) {
  if (bytes.size() < kHeadFixed || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
      GetLe(bytes.data() + 8, 4) != kVersion)
    return false;
  // Checked before any field is read, so a truncated or damaged file is refused as a whole.
  const Digest sum = DigestOf(bytes.data() + kHeadFixed, bytes.size() - kHeadFixed);
  if (std::memcmp(sum.data(), bytes.data() + 12, sum.size()) != 0) return false;
  Reader r{bytes.data() + kHeadFixed, bytes.data() + bytes.size()};
  const int level = static_cast<int>(r.Le(1));
  const bool encrypted = r.Le(1) == 1;
  identity.device = r.Le(8);
  identity.inode = r.Le(8);
  identity.size = r.Le(8);
  identity.mtimeSec = static_cast<std::int64_t>(r.Le(8));
  identity.mtimeNsec = static_cast<std::uint32_t>(r.Le(4));
  r.Take(identity.central.data(), identity.central.size());
  // The count is not used to allocate: one that is too high ends at the first read past the end,
  // one that is too low at the final test for leftover bytes.
  const std::uint64_t count = r.Le(8);
  if (!r.ok || level != level_ || encrypted != encrypted_) return false;
  std::vector<std::string> twice;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t nameLen = static_cast<std::size_t>(r.Le(2));
    // The name's length is compared with what remains before the string is built from it.
    if (!r.ok || static_cast<std::size_t>(r.end - r.p) < nameLen) return false;
    std::string name(reinterpret_cast<const char*>(r.p), nameLen);
    r.p += nameLen;
    Entry e;
    SourceRecord& s = e.source;
    // Level and encryption are stored once for the file, not per entry; they are filled in here so
    // that SameSource has complete records to compare.
    s.level = static_cast<std::uint8_t>(level);
    s.encrypted = encrypted;
    s.device = r.Le(8);
    s.inode = r.Le(8);
    s.size = r.Le(8);
    s.mtimeSec = static_cast<std::int64_t>(r.Le(8));
    s.mtimeNsec = static_cast<std::uint32_t>(r.Le(4));
    s.ctimeSec = static_cast<std::int64_t>(r.Le(8));
    s.ctimeNsec = static_cast<std::uint32_t>(r.Le(4));
    s.crc = static_cast<std::uint32_t>(r.Le(4));
    e.offset = r.Le(8);
    e.length = r.Le(8);
    e.size = r.Le(8);
    const std::uint64_t flags = r.Le(1);
    r.Take(e.digest.data(), e.digest.size());
    if (!r.ok) return false;
    // A record this run cannot use (stored otherwise than the set now asks,
    // as empty files of encrypted sets once were, or of flags unknown here)
    // is left out alone: the others still describe their entries.
    if (flags > 3 || e.size != s.size || ((flags & 2) != 0) != encrypted ||
        (encrypted && e.length < WinZipAes::kOverhead))
      continue;
    // The same bits that Record packs: 2 is deflated and encrypted, 3 is stored and encrypted.
    e.stored = (flags & 1) != 0;
    e.encrypted = (flags & 2) != 0;
    // A name twice: which entry it means is unknown, so neither is used.
    if (!entries_.emplace(name, e).second) twice.push_back(std::move(name));
  }
  // Erased only after the loop: removed at once, a name found three times would be inserted again
  // by its third record.
  for (const std::string& name : twice) entries_.erase(name);
  return r.ok && r.p == r.end;
}

// Decides from the description alone and reads nothing from the archive, so the caller still needs
// Intact to know that the data is unchanged. The CRC comes from the cache, as SameSource does not
// compare it.
std::optional<CopySource> ReuseCache::Find(const std::string& name, const SourceRecord& source) const {
  const auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.source.SameSource(source)) return std::nullopt;
  const Entry& e = it->second;
  CopySource c;
  c.fd = fd_;
  c.offset = e.offset;
  c.length = e.length;
  c.size = e.size;
  c.stored = e.stored;
  c.encrypted = e.encrypted;
  c.crc = e.source.crc;
  c.digest = e.digest;
  return c;
}

// Intact asks window_ for up to kKeepMax bytes in one piece.
static_assert(ReuseCache::kKeepMax <= ReadAhead::kSize);

// Compares the entry's data with the digest recorded for it. Up to kKeepMax the checked bytes stay
// in entry.bytes, ready to be written without a second read; a longer entry is hashed in pieces
// and leaves entry.bytes empty. Short entries are read through fd_ and not entry.fd, so the entry
// must come from this cache's own Find.
bool ReuseCache::Intact(CopySource& entry) {
  if (entry.length <= kKeepMax) {
    const unsigned char* at = window_.Get(*fd_, entry.offset, entry.length, fileSize_);
    if (at == nullptr) return false;
    entry.bytes.assign(at, at + entry.length);
    if (DigestOf(entry.bytes.data(), entry.bytes.size()) != entry.digest) {
      entry.bytes.clear();
      return false;
    }
    return true;
  }
  entry.bytes.clear();
  DigestStream digest;
  std::vector<unsigned char> buffer(kRead);
  for (std::uint64_t at = 0; at < entry.length;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, entry.length - at));
    if (!ReadAt(*entry.fd, buffer.data(), n, entry.offset + at)) return false;
    digest.Update(buffer.data(), n);
    at += n;
  }
  return digest.Final() == entry.digest;
}

// Tests the password against the entry's data: first the verifier, through Resume, then the
// authentication code over all the encrypted bytes. The WinZip verifier has only two bytes, so
// about one wrong password in 65536 passes it, and the code has to settle the matter.
bool ReuseCache::SamePassword(const CopySource& entry, const std::string& password) {
  // The length test also keeps the subtraction of kOverhead below from wrapping.
  if (!entry.encrypted || entry.length < WinZipAes::kOverhead) return false;
  unsigned char prefix[WinZipAes::kSaltSize + WinZipAes::kVerifierSize];
  unsigned char tag[WinZipAes::kTagSize], computed[WinZipAes::kTagSize];
  WinZipAes aes;
  if (!ReadAt(*entry.fd, prefix, sizeof prefix, entry.offset) || !aes.Resume(password, prefix)) return false;
  std::vector<unsigned char> buffer(kRead);
  std::uint64_t at = entry.offset + sizeof prefix;
  // What lies between prefix and code. With AES-256 the overhead is 16 + 2 + 10 = 28 bytes, so an
  // entry of 128 has 100 to authenticate, and its code starts 118 bytes in.
  std::uint64_t left = entry.length - WinZipAes::kOverhead;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (!ReadAt(*entry.fd, buffer.data(), n, at) || !aes.Authenticate(buffer.data(), n)) return false;
    at += n;
    left -= n;
  }
  return ReadAt(*entry.fd, tag, sizeof tag, at) && aes.Finish(computed) && std::memcmp(tag, computed, sizeof tag) == 0;
}

// Tries the shortest encrypted entry, because the check reads an entry's data to the end. Without
// an encrypted entry there is nothing to test against and the answer is false.
bool ReuseCache::SamePassword(const std::string& password) const {
  const Entry* smallest = nullptr;
  for (const auto& [name, e] : entries_)
    if (e.encrypted && (smallest == nullptr || e.length < smallest->length)) smallest = &e;
  if (smallest == nullptr) return false;
  CopySource c;
  c.fd = fd_;
  c.offset = smallest->offset;
  c.length = smallest->length;
  c.encrypted = true;
  return SamePassword(c, password);
}

// Two bytes of name length and the fixed part for each entry, plus the names: 1000 entries with
// 20000 bytes of names reserve 131000. A low estimate only costs reallocations.
void ReuseCache::Reserve(std::size_t entries, std::size_t nameBytes) {
  body_.reserve(entries * (2 + kEntryFixed) + nameBytes);
}

void ReuseCache::Record(const std::string& name, const SourceRecord& source, const CopySource& where) {
  // An entry stored otherwise than the set asks (an empty file of an
  // encrypted set is stored in clear) is left out: a cache holding it would be
  // refused whole, and such an entry costs nothing to write again.
  if (name.size() > 0xffff || where.encrypted != encrypted_) return;
  // From here the fields must follow the order in which Parse reads them, and those after the name
  // must add up to kEntryFixed, by which Twice steps through body_. Two bytes hold the name's
  // length, hence the limit above.
  Put16(body_, static_cast<std::uint32_t>(name.size()));
  body_.insert(body_.end(), name.begin(), name.end());
  Put64(body_, source.device);
  Put64(body_, source.inode);
  Put64(body_, source.size);
  Put64(body_, static_cast<std::uint64_t>(source.mtimeSec));
  Put32(body_, source.mtimeNsec);
  Put64(body_, static_cast<std::uint64_t>(source.ctimeSec));
  Put32(body_, source.ctimeNsec);
  // Taken from `source`, not from `where`, so the caller must have set the CRC there before
  // recording.
  Put32(body_, source.crc);
  Put64(body_, where.offset);
  Put64(body_, where.length);
  Put64(body_, where.size);
  body_.push_back(static_cast<unsigned char>((where.stored ? 1 : 0) | (where.encrypted ? 2 : 0)));
  PutDigest(body_, where.digest);
  ++recorded_;
}

// Finds the entries whose name occurs more than once, keeping only a hash and a position for each
// instead of a copy of its name.
std::vector<std::pair<std::size_t, std::size_t>> ReuseCache::Twice() const {
  // Each recorded entry by the hash of its name; names of equal hash compared.
  std::vector<std::pair<std::size_t, std::size_t>> at;  // (hash, where in body_)
  at.reserve(recorded_);
  for (std::size_t p = 0; p < body_.size();) {
    const std::size_t length = static_cast<std::size_t>(GetLe(body_.data() + p, 2));
    at.emplace_back(std::hash<std::string_view>()(NameAt(p)), p);
    // For a name of 5 bytes the step is 2 + 5 + 109 = 116.
    p += 2 + length + kEntryFixed;
  }
  // Brings equal hashes side by side, so only names within such a run need comparing.
  std::sort(at.begin(), at.end());
  std::vector<std::pair<std::size_t, std::size_t>> twice;  // (where, length) of entries to leave out
  for (std::size_t i = 0; i < at.size();) {
    std::size_t j = i + 1;
    while (j < at.size() && at[j].first == at[i].first) ++j;
    for (std::size_t a = i; a < j; ++a)
      for (std::size_t b = i; b < j; ++b)
        if (a != b && NameAt(at[a].second) == NameAt(at[b].second)) {
          twice.emplace_back(at[a].second, 2 + NameAt(at[a].second).size() + kEntryFixed);
          // One match is enough, so each entry is listed once; the first of several equal names is
          // listed like the others.
          break;
        }
    i = j;
  }
  // The list was in hash order; Commit needs rising positions to cut body_ into pieces.
  std::sort(twice.begin(), twice.end());
  return twice;
}

// `p` must be the start of an entry. The view points into body_ and is no longer valid once Record
// makes it grow.
std::string_view ReuseCache::NameAt(std::size_t p) const {
  return {reinterpret_cast<const char*>(body_.data() + p + 2), static_cast<std::size_t>(GetLe(body_.data() + p, 2))};
}

bool ReuseCache::Commit(const std::string& cachePath, const std::string& archivePath) const {
  ArchiveIdentity id;
  {
    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const auto found = IdentifyArchive(fd);
    ::close(fd);
    if (!found) {
      // The archive may be refused without any system call failing, so errno is given a definite
      // value.
      errno = EINVAL;
      return false;
    }
    id = *found;
  }
  // A name recorded twice is left out: which entry it means is unknown.
  const std::vector<std::pair<std::size_t, std::size_t>> twice = Twice();
  // The stretches between left-out entries. With five entries of 116 bytes, the second and fourth
  // sharing a name, they are (0, 116), (232, 116) and (464, 116), and the count written is 5 - 2 =
  // 3.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // of body_ to write
  std::size_t from = 0;
  for (const auto& [where, length] : twice) {
    if (where > from) pieces.emplace_back(from, where - from);
    from = where + length;
  }
  if (from < body_.size()) pieces.emplace_back(from, body_.size() - from);

  std::vector<unsigned char> head(kHeadFixed, 0);
  std::memcpy(head.data(), kMagic, sizeof kMagic);
  // The low byte of a little-endian field of four; the other three stay zero from the fill above.
  head[8] = static_cast<unsigned char>(kVersion);
  head.push_back(static_cast<unsigned char>(level_));
  head.push_back(encrypted_ ? 1 : 0);
  Put64(head, id.device);
  Put64(head, id.inode);
  Put64(head, id.size);
  Put64(head, static_cast<std::uint64_t>(id.mtimeSec));
  Put32(head, id.mtimeNsec);
  PutDigest(head, id.central);
  Put64(head, recorded_ - twice.size());
  // Fed in the order the parts are written, so it equals the digest Parse takes over the file in
  // one go.
  DigestStream sum;
  sum.Update(head.data() + kHeadFixed, head.size() - kHeadFixed);
  for (const auto& [at, length] : pieces) sum.Update(body_.data() + at, length);
  const Digest digest = sum.Final();
  std::memcpy(head.data() + 12, digest.data(), digest.size());

  const std::size_t slash = cachePath.rfind('/');
  if (slash == std::string::npos || slash == 0 || !MakeFolders(cachePath.substr(0, slash))) return false;
  // Created in the cache's own folder, so the rename stays within one file system and replaces the
  // old cache in a single step.
  std::string temp = cachePath + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return false;
  bool written = WriteAll(fd, head.data(), head.size());
  for (const auto& [at, length] : pieces) written = written && WriteAll(fd, body_.data() + at, length);
  // Flushed before the rename, so that a crash does not leave the final name on content that never
  // reached the disk.
  written = written && ::fsync(fd) == 0;
  // Saved because the close below may overwrite it.
  const int writeErrno = errno;
  // close comes first so that the descriptor is released in every case; the rename is tried only
  // when everything was written.
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), cachePath.c_str()) != 0) {
    const int err = written ? errno : writeErrno;
    ::unlink(temp.c_str());
    errno = err;
    return false;
  }
  return true;
}

}  // namespace zelvane::zip
