// Internal: reading an archive back before it is kept. libarchive, a reader
// independent of our writer, opens the finished file through its central
// directory, decrypts and inflates every entry, and the CRC-32 and size of
// what it gives are compared with what was written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/zip/archivewriter.h"

namespace zelvane::zip {

struct Verification {
  bool ok = false;
  bool stopped = false;  // `stopped` answered true
  std::string problem;   // the first mismatch, naming the entry
};

// Reads `path` back with `threads` readers (0: one per processor), each
// taking its share of the entries. `stopped` is asked on the calling thread
// now and then.
Verification VerifyArchive(const std::string& path, const std::string& password,
                           const std::vector<WrittenEntry>& expected, const std::function<bool()>& stopped,
                           unsigned threads = 0);

}  // namespace zelvane::zip
