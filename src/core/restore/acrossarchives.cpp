/*
 * Opens the archives of a set one by one in the order given, newest first, and merges what they
 * hold into one record per file name. The search and the listing of missing files share a path:
 * ReadListed checks and lists an archive or notes it as unread, then its entries go into a map
 * keyed by VersionKey. The search also groups equal copies by size and CRC-32, reading the data
 * where no CRC-32 is stored. The plan turns missing files into one batch per archive. A cancelled
 * run returns with its flag set and no files.
 */
#include "core/restore/acrossarchives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/restore/libarchivereader.h"
#include "core/restore/restore.h"
#include "core/restore/searchkey.h"
#include "core/zip/reasons.h"
#include "core/zip/reuse.h"

namespace zelvane::restore {
namespace {

// Owns the descriptor for one pass of the loop, so that the identity check, the listing and the
// CRC-32 reads all see the same open file even if the path is renamed meanwhile. It cannot be
// copied, since two owners would close the same descriptor.
class OpenArchive {
 public:
  explicit OpenArchive(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
  ~OpenArchive() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenArchive(const OpenArchive&) = delete;
  OpenArchive& operator=(const OpenArchive&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Reads the archive listed as `archive`, open as `file`; false, with the
// archive added to `unread`, when nothing of it can be read. A damaged one
// is read as far as it can and added to `unread` too: it may lack entries.
bool ReadListed(const OpenArchive& file, const ArchiveFile& archive, std::size_t rank, ArchiveContent& content,
                std::vector<UnreadArchive>& unread) {
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
    unread.push_back({rank, archive,
                      "L'archive « " + zip::Shown(archive.path) + " » ne peut pas être lue (" +
                          zip::FrenchReason(errno) + ")."});
    return false;
  }
  // The identity is taken from the open descriptor, not from the path, so the file compared is the
  // one read next. An inode of 0 in the listing skips the comparison.
  if (archive.inode != 0 && (st.st_dev != archive.device || st.st_ino != archive.inode)) {
    unread.push_back({rank, archive,
                      "« " + zip::Shown(archive.path) +
                          " » n'est plus l'archive listée : une sauvegarde du set a renuméroté ses archives "
                          "entre-temps."});
    return false;
  }
  content = ReadContentOf(file.get(), archive.path);
  if (!content.ok) {
    unread.push_back({rank, archive, content.message});
    return false;
  }
  // Damage alone is not reported: with the directory read and no unreadable entry, the list is
  // complete. Either way the entries found are used, so an archive can be in `unread` and still
  // give results.
  if (content.damaged && (!content.directoryRead || !content.unreadable.empty()))
    unread.push_back({rank, archive, DamageNote(content)});
  return true;
}

// "a/b/c.txt" gives "c.txt", and a name without "/" is returned whole. The result is a view into
// `name`, which must outlive it.
std::string_view Leaf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The CRC-32 of the bytes of the entries of `wanted` (by index), read in one
// walk through the archive; those that cannot be read are left out.
std::unordered_map<std::size_t, std::uint32_t> ReadCrcs(int fd, const ArchiveContent& content,
                                                        const std::set<std::size_t>& wanted,
                                                        const std::string& password,
                                                        const std::atomic<bool>* cancel) {
  std::unordered_map<std::size_t, std::uint32_t> crcs;
  // The loop below takes the last element of `wanted`, which an empty set does not have.
  if (wanted.empty()) return crcs;
  Reader reader(fd, password, content.damaged);
  archive_entry* header = nullptr;
  // The walk counts headers to match them with entry indexes and stops after the highest one
  // wanted: {2, 5} reads headers 0 to 5, and the data of 2 and 5 only.
  for (std::size_t i = 0; reader.ok() && i <= *wanted.rbegin(); ++i) {
    const int r = reader.Next(header);
    if (r == ARCHIVE_EOF || r < ARCHIVE_WARN || Cancelled(cancel)) break;
    if (wanted.count(i) == 0) continue;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (;;) {
      const void* data = nullptr;
      std::size_t n = 0;
      la_int64_t at = 0;
      const int got = archive_read_data_block(reader.get(), &data, &n, &at);
      // The sum is kept only once the end of the data is reached, so a read error or a
      // cancellation midway never leaves the CRC-32 of a partial file.
      if (got == ARCHIVE_EOF) {
        crcs[i] = static_cast<std::uint32_t>(crc);
        break;
      }
      if (got != ARCHIVE_OK || Cancelled(cancel)) break;
      // zlib starts again from 0 when handed no buffer, which libarchive may give.
      if (n > 0) crc = ::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n));
    }
  }
  return crcs;
}

}  // namespace

FoundFiles SearchAllArchives(const std::vector<ArchiveFile>& archives, const std::string& text,
                             const std::string& password, const std::atomic<bool>* cancel) {
  FoundFiles out;
  const std::string key = SearchKey(text);
  std::map<std::string, FoundFile> files;  // by entry name: in disk path order
  for (std::size_t i = 0; i < archives.size(); ++i) {
    if (Cancelled(cancel)) {
      out.cancelled = true;
      return out;
    }
    const ArchiveFile& archive = archives[i];
    const OpenArchive file(archive.path);
    ArchiveContent content;
    if (!ReadListed(file, archive, i + 1, content, out.unread)) continue;
    // Points into `content.entries`, which must stay unchanged until the archive is done.
    std::vector<const ArchiveEntry*> matched;
    for (const ArchiveEntry& e : content.entries)
      if (e.kind == EntryKind::kFile && Matches(Leaf(e.name), key)) matched.push_back(&e);
    if (matched.empty()) continue;
    const auto stored = zip::StoredCrcs(file.get());
    std::set<std::size_t> unknown;
    // Only entries without a stored CRC-32 are read. An encrypted one without a password is not
    // tried: it stays without a CRC-32 and becomes a version of its own.
    for (const ArchiveEntry* e : matched)
      if (stored.count(e->name) == 0 && (!e->encrypted || !password.empty())) unknown.insert(e->index);
    const auto read = ReadCrcs(file.get(), content, unknown, password, cancel);
    // ReadCrcs may have stopped early; going on would list equal copies as separate versions for
    // want of their CRC-32.
    if (Cancelled(cancel)) {
      out.cancelled = true;
      return out;
    }
    std::unordered_set<std::string> seen;  // a name found twice in one archive counts once
    for (const ArchiveEntry* e : matched) {
      const std::string name = VersionKey(e->name);
      if (!seen.insert(name).second) continue;
      std::optional<std::uint32_t> crc;
      if (const auto s = stored.find(e->name); s != stored.end()) crc = s->second;
      else if (const auto r = read.find(e->index); r != read.end()) crc = r->second;
      FoundFile& found = files[name];
      if (found.entryName.empty()) {
        found.entryName = name;
        found.diskPath = OriginalPath(name);
      }
      Holder holder{i + 1, archive, *e};
      // Two unknown CRC-32 values do not match, even at equal sizes. If archives 1 and 3 hold the
      // same 10 bytes and archive 2 holds 12, the versions are 10 bytes (holders 1, 3), then 12
      // bytes (holder 2).
      const auto same = std::find_if(found.versions.begin(), found.versions.end(), [&](const SameCopies& v) {
        return v.size == e->size && v.crc && crc && *v.crc == *crc;
      });
      if (same != found.versions.end()) same->holders.push_back(std::move(holder));
      else found.versions.push_back({e->size, crc, {std::move(holder)}});
    }
  }
  for (auto& [name, found] : files) out.files.push_back(std::move(found));
  return out;
}

MissingFiles ListMissingFiles(const std::vector<ArchiveFile>& archives, const std::string& folder,
                              const std::atomic<bool>* cancel) {
  MissingFiles out;
  out.folder = folder;
  const std::string under = VersionKey(folder);
  // The added "/" keeps "a/b" from matching "a/bc/d". An empty prefix lets every name through.
  const std::string prefix = under.empty() ? std::string() : under + "/";
  std::map<std::string, MissingFile> missing;  // by entry name: in disk path order
  std::unordered_set<std::string> present;     // or not known to be absent
  for (std::size_t i = 0; i < archives.size(); ++i) {
    if (Cancelled(cancel)) {
      out.cancelled = true;
      return out;
    }
    const ArchiveFile& archive = archives[i];
    const OpenArchive file(archive.path);
    ArchiveContent content;
    if (!ReadListed(file, archive, i + 1, content, out.unread)) continue;
    std::unordered_set<std::string> seen;
    for (const ArchiveEntry& e : content.entries) {
      if (e.kind != EntryKind::kFile) continue;
      const std::string name = VersionKey(e.name);
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      // A name repeated in one archive must not raise `holders` twice, and one already found on
      // the disk needs no second lstat.
      if (!seen.insert(name).second || present.count(name) != 0) continue;
      // Archives come newest first, so `newest` stays as first set and older ones only add to the
      // count: a file in archives 1, 3 and 4 keeps rank 1 with 3 holders.
      if (const auto m = missing.find(name); m != missing.end()) {
        ++m->second.holders;
        continue;
      }
      const std::string diskPath = OriginalPath(name);
      // ENOTDIR counts as absent, because a parent of the path is no longer a folder. Another
      // error, such as EACCES, proves nothing, so the file is not offered as missing.
      struct stat st {};
      // Only a name the disk does not have: a link there (even broken) is there.
      if (::lstat(diskPath.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
        present.insert(name);
        continue;
      }
      missing[name] = {name, diskPath, {i + 1, archive, e}, 1};
    }
  }
  for (auto& [name, m] : missing) out.files.push_back(std::move(m));
  return out;
}

// Groups by path and rank together, keeping the order of `files` within each step.
std::vector<RestoreStep> PlanRestore(const std::vector<MissingFile>& files) {
  std::vector<RestoreStep> steps;
  for (const MissingFile& f : files) {
    auto step = std::find_if(steps.begin(), steps.end(), [&](const RestoreStep& s) {
      return s.archive.path == f.newest.archive.path && s.rank == f.newest.rank;
    });
    if (step == steps.end()) {
      steps.push_back({f.newest.rank, f.newest.archive, {}});
      // Adding a step may move the vector's storage, so the iterator is taken anew.
      step = steps.end() - 1;
    }
    // The name as this archive stores it, not the VersionKey form used for merging.
    step->entries.push_back(f.newest.entry.name);
  }
  // Steps were made in the order of the files: newest ranks 3, 1, 3 give steps 3 (two entries) and
  // 1, sorted here to 1, 3.
  std::sort(steps.begin(), steps.end(), [](const RestoreStep& a, const RestoreStep& b) { return a.rank < b.rank; });
  return steps;
}

}  // namespace zelvane::restore
