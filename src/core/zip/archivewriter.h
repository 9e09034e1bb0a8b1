// Internal: the part of the engine that turns entries into ZIP bytes. The
// engine drives the entry loop (messages, progress, cancel points) and hands
// each entry's data in chunks; a writer streams it out through an OutputSink.
// A writer may work ahead of the archive it has written: what the engine
// wants to happen in archive order goes through FinishEntry's callback or
// After, both run on the engine's thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/zip/reusecache.h"
#include "core/zip/winzipaes.h"

namespace zelvane::zip {

// Where the archive bytes go. Write returns false on failure, with errno kept.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual bool Write(const void* data, std::size_t size) = 0;
  virtual int LastErrno() const = 0;
  // Cuts what was written back to `size` bytes; false when the sink cannot.
  virtual bool Truncate(std::uint64_t size) { (void)size; return false; }
  // Writes `size` bytes over some already written from `offset` (a local
  // header completed once its data is out); false when the sink cannot.
  // The parallel writer needs it for entries in pieces.
  virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    (void)offset, (void)data, (void)size;
    return false;
  }
  // Appends `length` bytes of the file `fd` from `offset` without passing
  // them through the program, where the system can. kUnsupported: nothing
  // was written, the caller writes them itself.
  enum class Copied { kDone, kUnsupported, kFailed };
  virtual Copied CopyFrom(int fd, std::uint64_t offset, std::uint64_t length) {
    (void)fd, (void)offset, (void)length;
    return Copied::kUnsupported;
  }
};

// The keys an entry was encrypted with, and the salt and verifier written
// before its data: the read-back decrypts with them instead of deriving the
// keys a second time.
struct EntryKeys {
  AesKeys keys;
  std::array<unsigned char, WinZipAes::kSaltSize + WinZipAes::kVerifierSize> prefix{};
};

// What went into the archive, for reading it back.
struct WrittenEntry {
  std::string name;
  bool directory = false;
  bool encrypted = false;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;     // CRC-32 of the clear data
  // Where its stored bytes lie (AES salt, verifier and code included).
  std::uint64_t dataOffset = 0, dataLength = 0;
  bool deflated = false;
  // Copied from an earlier archive: the read-back compares the SHA-256 of
  // its stored bytes with `digest` instead of inflating them.
  bool copied = false;
  Digest digest{};
  std::shared_ptr<const EntryKeys> keys;  // encrypted by this writer
};

// The entries a writer has finished (their bytes final, local header
// included), for a reader that checks the archive while it grows. The
// writer adds to it on the engine's thread; the reader waits on another.
class EntryLog {
 public:
  struct Record {
    WrittenEntry entry;
    std::vector<unsigned char> central;  // its central directory record as written
    std::vector<unsigned char> local;    // its local header as it ends up, at central's offset
    std::uint64_t start = 0;             // offset of the local header
    std::uint64_t end = 0;               // the archive's size once the entry is in
  };

  // Wakes the reader only for the first record it has not taken: one
  // wake-up per batch rather than per entry.
  void Add(Record record) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = records_.empty();
      records_.push_back(std::move(record));
    }
    if (first) changed_.notify_all();
  }
  // No more entries: the central directory begins at `centralStart`.
  void Close(std::uint64_t centralStart) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      centralStart_ = centralStart;
    }
    changed_.notify_all();
  }
  // Waits up to `wait` for records; moves those added since the last call to
  // the end of `out` (the log keeps no copy).
  void Take(std::vector<Record>& out, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !records_.empty() || closed_; });
    out.insert(out.end(), std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
    records_.clear();
  }
  bool Closed(std::uint64_t* centralStart = nullptr) {
    std::lock_guard lock(mutex_);
    if (centralStart != nullptr) *centralStart = centralStart_;
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;
  bool closed_ = false;
  std::uint64_t centralStart_ = 0;
};

struct WriterOptions {
  int level = 6;             // 0 stores, 1..9 deflates
  std::string password;      // non-empty: AES-256 (WinZip AE-2), UTF-8 bytes
  // Asked, on the engine's thread, while the writer waits for its workers;
  // true makes the waiting call return kCancelled.
  std::function<bool()> stopped;
  // When set, every entry goes into it once it is in the archive, and the
  // log is closed when the central directory starts.
  EntryLog* log = nullptr;
};

struct EntryInfo {
  std::string name;          // "a/b/c.txt" or "a/b/" for a folder
  bool directory = false;
  std::uint64_t size = 0;    // bytes the entry is expected to receive
  std::int64_t mtime = 0;    // seconds since the epoch
  long mtimeNsec = 0;
  std::uint32_t mode = 0644; // permission bits
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// What an entry became once it is in the archive.
struct EntryResult {
  std::uint64_t size = 0;    // bytes of data the entry holds
  std::uint64_t stored = 0;  // its compressed data (headers and encryption overhead left out)
  bool deflated = false;     // false: stored as it is
  // Its stored bytes in the archive (AES salt, verifier and code included),
  // with the CRC-32 of its data, for the files cache.
  CopySource where;
};


enum class WriteStatus {
  kOk,
  kOutput,     // the sink failed; see OutputSink::LastErrno
  kMemory,     // out of memory
  kInternal,   // the writer refused (message in ErrorText)
  kCancelled,  // WriterOptions::stopped answered true
};

class ArchiveWriter {
 public:
  using Done = std::function<void(const EntryResult&)>;

  virtual ~ArchiveWriter() = default;
  virtual WriteStatus Open(OutputSink& sink, const WriterOptions& options) = 0;
  virtual WriteStatus BeginEntry(const EntryInfo& entry) = 0;
  // The entry may receive fewer bytes than EntryInfo::size (a file that
  // shrank), never more.
  virtual WriteStatus WriteData(const void* data, std::size_t size) = 0;
  // Ends the entry. `done` runs once the entry is in the archive, in entry
  // order, on the engine's thread (at the latest in Close).
  virtual WriteStatus FinishEntry(Done done) = 0;
  // Forgets the data given to the entry begun last, so that it can be given
  // again from the start with `entry` (a file that changed while it was
  // read). kInternal, with the entry untouched, when the writer cannot; writers
  // that never can answer false to CanRestart.
  virtual bool CanRestart() const { return false; }
  virtual WriteStatus RestartEntry(const EntryInfo& entry) { (void)entry; return WriteStatus::kInternal; }
  // Writes an entry whose data is copied as it stands from an earlier
  // archive, in entry order like the others: `source.bytes` when they were
  // read, else from `source.fd`. Writers that cannot answer false
  // to CanCopy.
  virtual bool CanCopy() const { return false; }
  virtual WriteStatus CopyEntry(const EntryInfo& entry, CopySource source, Done done) {
    (void)entry, (void)source, (void)done;
    return WriteStatus::kInternal;
  }
  // Runs `then` once every entry begun so far is in the archive.
  virtual void After(std::function<void()> then) = 0;
  // Waits until every entry begun so far is in the archive, its `done` run.
  virtual WriteStatus Settle() { return WriteStatus::kOk; }
  // Writes what is pending and the central directory. The sink is not
  // flushed to disk here.
  virtual WriteStatus Close() = 0;
  virtual std::string ErrorText() const = 0;
  // True when the writer can encrypt with AES-256.
  virtual bool CanEncrypt() const = 0;
  // Every entry written, in archive order (complete after Close); a writer
  // that fills WriterOptions::log may leave this empty.
  virtual const std::vector<WrittenEntry>& Entries() const = 0;
};

// libarchive's streaming writer, one entry at a time on the engine's thread.
std::unique_ptr<ArchiveWriter> MakeLibarchiveZipWriter();

// Our own writer: entries compressed and encrypted by `workers` threads
// (0: one per processor), large entries split into pieces compressed in
// parallel, written in order. Pieces on libdeflate (the default) or on zlib
// primed with the 32 KiB before them.
enum class PieceCodec { kLibdeflate, kZlib };
std::unique_ptr<ArchiveWriter> MakeParallelZipWriter(unsigned workers = 0,
                                                     PieceCodec codec = PieceCodec::kLibdeflate);

// Bounds on what the parallel writer makes of an entry whose name has
// `nameLength` bytes and whose input has `size` bytes. Apart from its central
// directory record: local header and extra fields, data (stored when it does
// not shrink; an entry in pieces at deflate's worst case), AES salt, verifier
// and code.
std::uint64_t MostLocalBytes(std::size_t nameLength, std::uint64_t size, bool encrypted);
// Its central directory record.
std::uint64_t MostCentralBytes(std::size_t nameLength);
// The records that end an archive.
inline constexpr std::uint64_t kMostEndBytes = 56 + 20 + 22;

// The writer a run uses: the parallel writer unless another factory is set
// (the benchmark compares writers, tests wrap them).
using WriterFactory = std::function<std::unique_ptr<ArchiveWriter>()>;
std::unique_ptr<ArchiveWriter> MakeWriter();
void SetWriterFactory(WriterFactory factory);  // empty: back to the default

// For the benchmark only, which measures what the read-back check costs:
// false leaves it out. Runs never turn it off.
void SetReadBackCheckForBenchmark(bool on);

// For tests only: called on the engine's thread after each reading of a file,
// before the engine looks whether it changed meanwhile (attempt 0, 1, 2).
void SetReadObserverForTest(std::function<void(const std::string& path, int attempt)> observer);

// For tests only: the clock that the engine compares files' times with
// before it records them for reuse (empty: the system's).
void SetFileSystemClockForTest(std::function<timespec()> clock);

}  // namespace zelvane::zip
