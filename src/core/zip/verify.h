// Internal: reading an archive back before it is kept. libarchive, a reader
// independent of our writer, lists every entry and inflates those written
// in clear by this run; the CRC-32 and size of what it gives are compared
// with what was written. An entry encrypted by this run is decrypted (its
// code authenticated), inflated and checked the same way by our own reader,
// with the keys the writer derived: no second key derivation per entry. An
// entry copied from an earlier archive is checked by the SHA-256 of its
// stored bytes, which must be those recorded when it was first written.
#pragma once

#include <atomic>
#include <functional>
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
// thread has libarchive read them through a central directory of just
// those entries, made of their records as the writer keeps them and placed
// after them; their local headers and data descriptors must then be in the
// file byte for byte. Finish, once the writer has closed the log and the
// file is flushed, checks the entries left on every processor, then that
// the central directory and end records in the file are those written,
// and has libarchive list the whole file.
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

 private:
  void Background();
  Verification CheckBatch(std::size_t from, std::size_t to, const std::function<bool()>& stopped, unsigned threads);
  Verification CheckWhole(std::uint64_t centralStart, const std::function<bool()>& stopped);

  const std::string path_, password_;
  EntryLog& log_;
  const std::function<std::uint64_t()> flushed_;
  std::vector<EntryLog::Record> records_;  // the thread's until Finish joins it
  std::size_t checked_ = 0;                // records_[0, checked_) read back
  Verification failed_;                    // a problem the thread found
  std::atomic<bool> abort_{false}, finishing_{false}, done_{false}, failedNow_{false};
  std::atomic<unsigned> batches_{0};
  std::thread thread_;
};

}  // namespace zelvane::zip
