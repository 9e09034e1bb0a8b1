// Internal: where the entries of a damaged archive start, found from their
// local headers, for the restore to read what it still can when libarchive
// cannot walk the archive through its central directory (a local header or
// the directory damaged, the file cut short).
//
// With a central directory that reads whole, its records say where each
// entry starts, and nothing else is taken for an entry. Without one, the
// file is walked from its start: after an entry whose sizes lead to the next
// header (or to the end), or whose name holds together, the walk looks for
// the next local header signature from the end of its data; after any other
// (a damaged name length), from just past the damaged header, as unzip and
// 7-Zip do when they recover. A file stored in such a damaged entry that is
// itself a ZIP archive may then show its own entries: those are given as
// they are found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvane::restore {

// What a central record tells of an entry that its local header does not.
struct RecordedEntry {
  std::string name;  // as stored
  std::uint32_t mode = 0;  // type and permissions, 0 when not made on Unix
};

struct LocalHeader {
  std::uint64_t offset = 0;
  std::uint64_t headerEnd = 0;  // where its data starts
  std::uint64_t end = 0;        // where its data ends, 0 when its sizes follow the data
  std::string name;             // as stored
  std::uint32_t dosTime = 0;
  std::vector<unsigned char> extra;
};

// A place where an entry may start.
struct Candidate {
  std::uint64_t offset = 0;
  std::optional<LocalHeader> header;    // none: no local header there that holds together
  const RecordedEntry* record = nullptr;  // the central record of the entry starting there, if read
};

class LocalHeaders {
 public:
  // The open archive `fd`, `size` bytes long.
  LocalHeaders(int fd, std::uint64_t size);
  // The next place, in the order of the file; none at the end.
  std::optional<Candidate> Next();
  // Whether the central directory was read whole.
  bool Directory() const { return whole_; }

 private:
  std::optional<LocalHeader> Read(std::uint64_t at) const;
  // The offset of the next local header that holds together, from `from`.
  std::optional<std::uint64_t> Find(std::uint64_t from) const;
  bool EntryStartsAt(std::uint64_t at) const;

  int fd_;
  std::uint64_t size_;
  bool whole_ = false;
  std::map<std::uint64_t, RecordedEntry> records_;  // by offset of their local header
  std::map<std::uint64_t, RecordedEntry>::const_iterator nextRecord_;
  std::uint64_t from_ = 0;  // walking without a directory
};

}  // namespace zelvane::restore
