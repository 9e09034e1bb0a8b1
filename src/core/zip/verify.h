// Internal: reading an archive back before it is kept. Every byte of the
// file is read again: headers and the central directory must be those
// written; an entry written by this run is inflated (by
// libdeflate when small, else zlib) and its CRC-32 and size compared with
// what was written; one encrypted by this run is first decrypted, its code
// authenticated, with the keys the writer derived (no second key
// derivation per entry). An entry copied from an earlier archive is checked
// by the SHA-256 of its stored bytes, which must be those recorded when it
// was first written. An archive written without a log (VerifyArchive) is
// read by libarchive, a reader independent of our writer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "core/zip/archivewriter.h"

namespace zelvane::zip {

struct Verification {
  bool ok = false;
  bool stopped = false;  // `stopped` answered true
  bool memory = false;   // the check ran out of memory
  std::string problem;   // the first mismatch, naming the entry
};

// Reads the finished file `path` back through its central directory with
// `threads` readers (0: one per processor), each taking entries as it
// passes them. `stopped` is asked on the calling thread now and then.
Verification VerifyArchive(const std::string& path, const std::string& password,
                           const std::vector<WrittenEntry>& expected, const std::function<bool()>& stopped,
                           unsigned threads = 0);

// Reads the archive back while it is being written. Whenever enough entries
// of `log` are in the file (`flushed` bytes of it handed to the system), a
// thread reads them: local headers byte for byte as logged, and with the
// central records describing the data they lead to (in the local header
// too: no data descriptor); data as above. Of an entry read back only the digest of its central
// record is kept. Finish, once the writer has closed the log and the file is
// flushed, checks the entries left on every processor, then that the
// entries fill the file up to the central directory and that the central
// directory and end records in the file are those written.
class ReadBack {
 public:
  ReadBack(std::string path, std::string password, EntryLog& log, std::function<std::uint64_t()> flushed);
  ~ReadBack();  // stops the thread
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  Verification Finish(const std::function<bool()>& stopped, unsigned threads = 0);
  // True once a batch failed: the run may stop there (Finish says why).
  bool Failed() const { return failedNow_; }
  // Batches begun while the archive grew.
  unsigned Batches() const { return batches_; }
  // Files read back so far and the stored bytes of the entries read back,
  // from any thread.
  struct Checked {
    std::uint64_t files = 0, bytes = 0;
  };
  Checked Done() const { return {checkedFiles_.load(), checkedBytes_.load()}; }
  // The largest entry of at least 1 MiB being read back, from any thread;
  // "" for none.
  std::string Current() const;
  // Large entries being read back, by any reader.
  struct Flight {
    mutable std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::string>> entries;  // size, name
  };

 private:
  void Background();
  // Checks the first `count` records taken; Fold then keeps of them only
  // what the end needs: their offsets and the digest of their central records.
  Verification CheckBatch(std::size_t count, const std::function<bool()>& stopped, unsigned threads);
  void Fold(std::size_t count);
  Verification CheckWhole(std::uint64_t centralStart, const std::function<bool()>& stopped);

  const std::string path_, password_;
  EntryLog& log_;
  const std::function<std::uint64_t()> flushed_;
  std::vector<EntryLog::Record> records_;  // taken, not yet read back; the thread's until Finish joins it
  std::uint64_t entries_ = 0;              // read back
  DigestStream central_;                   // their central records, in order
  std::uint64_t centralSize_ = 0;
  std::uint64_t lastEnd_ = 0;              // where the last entry read back ends
  bool contiguous_ = true;                 // each entry began where the one before ended
  Verification failed_;                    // a problem the thread found
  std::atomic<bool> abort_{false}, finishing_{false}, done_{false}, failedNow_{false};
  std::atomic<unsigned> batches_{0};
  std::atomic<std::uint64_t> checkedFiles_{0}, checkedBytes_{0};
  Flight flight_;
  std::thread thread_;
};

}  // namespace zelvane::zip
