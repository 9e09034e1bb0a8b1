// ArchiveWriter of our own: the engine's thread hands the data over, worker
// threads compress (and encrypt) it, and the engine's thread writes finished
// work out in entry order whenever it calls in.
//
// An entry up to kWholeMax bytes is one job: libdeflate on the whole buffer,
// stored when that does not make it smaller, encrypted by the same worker
// (the key derivation, the costly part of AES, runs in parallel too). Its
// sizes and CRC are known before its local header is written.
//
// A larger entry is cut into kBlock pieces compressed in parallel, so that
// their concatenation is one deflate stream; the CRC-32s of the pieces are
// combined. Two ways to make a piece:
// - libdeflate (the default, about twice as fast as zlib at a better ratio):
//   the piece is compressed on its own, then zlib's inflate walks its blocks
//   (Z_BLOCK) to find the final one, whose "last block" bit is cleared, and
//   an empty stored block ends it on a byte boundary, as a sync flush would.
//   The walk also inflates the piece, which is compared with its input.
// - zlib, primed with the 32 KiB before the piece and ended by a sync flush.
// The final piece keeps its final block. The local header goes out when the
// first piece is done: when that piece does not shrink the entry is stored.
// Encryption of such an entry runs on the engine's thread, in order, as it is
// written. Once its data is out, its local header is written again over the
// first, with CRC and sizes (the archive is a file, see OutputSink::WriteAt):
// no entry has a data descriptor. Streaming readers (java.util.zip among
// them) cannot find where a stored entry ends without its sizes before its
// data; deflated entries get the same layout, so that every local header
// describes its data, for every reader, and the read-back checks one layout.
//
// Each entry's stored bytes get their SHA-256 (by the worker for a whole
// entry, as they go out for one in pieces, from the files cache for a copy):
// the files cache records it and the read-back checks copies by it. An entry
// encrypted here hands its keys to the read-back, which so derives none.
//
// An entry copied from an earlier archive gets a local header of its own, its
// stored bytes as they stand. Copies that lie one after the other there, each
// behind the very header given here, go out as one range of that file (see
// Span); the data of files of 1 MiB and more starts on a 4 KiB boundary, so
// that file systems with reflinks share the blocks copied.
//
// Memory: the input and output bytes held at once stay under the budget; the
// engine's thread waits (asking WriterOptions::stopped) when it is reached.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zip/archivewriter.h"
#include "core/zip/filespec.h"
#include "core/zip/bufferpool.h"
#include "core/zip/centraldir.h"
#include "core/zip/zipformat.h"
#include "core/zip/winzipaes.h"
#include "core/zip/usablecpus.h"
#include "core/zip/ziptime.h"

namespace zelvane::zip {
namespace {

constexpr std::size_t kWholeMax = 2u << 20;
constexpr std::size_t kBlock = 2u << 20;
constexpr std::size_t kDict = 32u << 10;
constexpr std::size_t kFeed = 64u << 10;  // zlib input per call; abort checked between calls
// Work in flight: 8 MiB a worker, from 16 to 128 MiB.
std::int64_t BudgetFor(unsigned workers) {
  return std::clamp<std::int64_t>(std::int64_t{workers} * (8 << 20), 16 << 20, 128 << 20);
}
constexpr auto kWaitStep = std::chrono::milliseconds(20);
// Our levels on libdeflate's scale. Maximale takes its 8: on the bench's
// mixed corpus 1.7 % smaller than zip -9 in a quarter of its time on two
// cores; its 10 (a near-optimal parser) saves 1.6 % more but takes 2.3
// times as long, more than zip -9 on small text files.
int LibdeflateLevel(int level) { return level >= 9 ? 8 : level; }

// Entries expected at or above this size get zip64 sizes in their local header.
constexpr std::uint64_t kZip64Threshold = 0xff000000u;

// The data of a file of kAlignFrom bytes or more starts on a kAlign boundary
// of the archive, padded by a field of the local header's extra (as Android's
// zipalign does: ID 0xD935, the alignment as u16, then zeros). A copy of it
// into the next archive then starts on a block boundary of both files, and
// copy_file_range shares its blocks where the file system can (Btrfs, XFS
// with reflink) instead of writing them again. The central directory holds
// no such field.
constexpr std::uint64_t kAlignFrom = 1u << 20;
constexpr std::uint64_t kAlign = 4096;
constexpr std::uint16_t kAlignFieldId = 0xd935;
constexpr std::size_t kAlignFieldLeast = 6;  // its header and the alignment

constexpr std::uint16_t kMethodStore = 0, kMethodDeflate = 8, kMethodAes = 99;
constexpr std::uint16_t kFlagEncrypted = 1, kFlagUtf8 = 1 << 11;


bool NeedsUtf8Flag(const std::string& s) {
  bool ascii = true;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size() || (len == 2 && c < 0xc2)) return false;
    for (int k = 1; k < len; ++k)
      if ((p[i + k] & 0xc0) != 0x80) return false;
    ascii = ascii && len == 1;
    i += static_cast<std::size_t>(len);
  }
  return !ascii;
}

// One piece of a large entry.
struct Block {
  Bytes input;
  Bytes dict;    // the 32 KiB of input before this piece
  Bytes output;  // deflate data ending on a byte boundary
  bool first = false;
  bool last = false;
  bool done = false;
  std::uint32_t crc = 0;
};

struct Item {
  // A note: `then` runs when the item reaches the head.
  std::function<void()> then;
  bool note = false;

  EntryInfo info;
  ArchiveWriter::Done done;
  bool whole = true;
  bool finished = false;  // FinishEntry was called
  bool encrypt = false;
  bool failed = false;
  std::string error;

  // whole entries
  Bytes input;
  Bytes output;  // the entry's data as it goes into the archive
  std::int64_t reserved = 0;  // budget taken for the input
  bool ready = false;
  bool stored = false;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  Digest digest{};                          // of the stored bytes
  std::shared_ptr<const EntryKeys> keys;    // encrypted here

  // large entries
  std::deque<std::unique_ptr<Block>> blocks;  // not yet written, in order
  std::atomic<int> decision{-1};              // -1 open, 0 deflate, 1 store
  bool headerWritten = false;
  bool zip64 = false;
  std::uint64_t written = 0;    // data bytes written so far
  std::unique_ptr<WinZipAes> aes;

  // an entry copied from an earlier archive
  std::optional<CopySource> copy;
};

struct Task {
  Item* item;
  Block* block;  // null: the whole item
};

class ParallelZipWriter final : public ArchiveWriter {
 public:
  ParallelZipWriter(unsigned workers, PieceCodec codec) : workerCount_(workers), codec_(codec) {
    if (workerCount_ == 0) workerCount_ = UsableCpus();
  }

  ~ParallelZipWriter() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      abort_ = true;
    }
    workCv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  bool CanEncrypt() const override {
    WinZipAes probe;
    unsigned char prefix[WinZipAes::kSaltSize + WinZipAes::kVerifierSize];
    return probe.Start("probe", prefix);
  }

  WriteStatus Open(OutputSink& sink, const WriterOptions& options) override {
    sink_ = &sink;
    options_ = options;
    level_ = options.level < 0 ? 6 : options.level > 9 ? 9 : options.level;
    try {
      for (unsigned i = 0; i < workerCount_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      error_ = e.what();
      return WriteStatus::kInternal;
    }
    return WriteStatus::kOk;
  }

  WriteStatus BeginEntry(const EntryInfo& info) override {
    // A name that is absolute or climbs with ".." would extract outside the
    // folder the user chose: refused, whoever built it.
    if (!IsSafeEntryName(std::string_view(info.name).substr(0, info.name.size() - (info.directory ? 1 : 0)))) {
      error_ = "unsafe entry name refused: " + info.name;
      return WriteStatus::kInternal;
    }
    const bool whole = info.directory || info.size <= kWholeMax;
    const std::size_t capacity = BufferPool::CapacityFor(static_cast<std::size_t>(info.size));
    if (whole) {
      if (const WriteStatus s = Reserve(static_cast<std::int64_t>(capacity)); s != WriteStatus::kOk) return s;
    }
    auto item = std::make_unique<Item>();
    item->info = info;
    item->whole = whole;
    item->encrypt = !options_.password.empty() && !info.directory;
    if (whole) {
      item->input = pool_.Take(static_cast<std::size_t>(info.size));
      item->reserved = static_cast<std::int64_t>(item->input.capacity());
    } else {
      item->zip64 = info.size >= kZip64Threshold;
      if (level_ == 0) item->decision = 1;
    }
    current_ = item.get();
    std::lock_guard lock(mutex_);
    inflight_ += item->reserved;
    items_.push_back(std::move(item));
    return WriteStatus::kOk;
  }

  WriteStatus WriteData(const void* data, std::size_t size) override {
    Item& item = *current_;
    const auto* p = static_cast<const unsigned char*>(data);
    if (item.whole) {
      const std::size_t room = static_cast<std::size_t>(item.info.size) - item.input.size();
      Append(item.input, p, std::min(size, room));
      return WriteStatus::kOk;
    }
    while (size > 0) {
      if (open_ == nullptr) {
        if (const WriteStatus s = Reserve(kBlock); s != WriteStatus::kOk) return s;
        auto block = std::make_unique<Block>();
        block->input = pool_.Take(kBlock);
        block->dict = std::move(nextDict_);
        block->first = item.blocks.empty() && !item.headerWritten;
        nextDict_.clear();
        open_ = block.get();
        std::lock_guard lock(mutex_);
        inflight_ += static_cast<std::int64_t>(block->input.capacity());
        item.blocks.push_back(std::move(block));
      }
      const std::size_t n = std::min(size, kBlock - open_->input.size());
      Append(open_->input, p, n);
      p += n;
      size -= n;
      if (open_->input.size() == kBlock) SubmitBlock(false);
    }
    return Drain();
  }

  WriteStatus FinishEntry(Done done) override {
    Item& item = *current_;
    item.done = std::move(done);
    if (!item.whole) {
      if (open_ == nullptr) {  // the final piece, empty when the data ended on a block
        auto block = std::make_unique<Block>();
        block->dict = std::move(nextDict_);
        block->first = item.blocks.empty() && !item.headerWritten;
        open_ = block.get();
        std::lock_guard lock(mutex_);
        item.blocks.push_back(std::move(block));
      }
      SubmitBlock(true);
    }
    {
      std::lock_guard lock(mutex_);
      item.finished = true;
    }
    if (item.whole) {
      batch_.push_back({&item, nullptr});
      batchBytes_ += item.input.size();
      if (batch_.size() >= kBatchEntries || batchBytes_ >= kBatchBytes) SubmitBatch();
    }
    current_ = nullptr;
    nextDict_.clear();
    return Drain();
  }

  bool CanCopy() const override { return true; }

  WriteStatus CopyEntry(const EntryInfo& info, CopySource source, Done done) override {
    if (!IsSafeEntryName(info.name) || info.directory) {
      error_ = "unsafe entry name refused: " + info.name;
      return WriteStatus::kInternal;
    }
    SubmitBatch();  // the copy waits for the entries before it
    // Bytes read for the copy count in the budget until they are written.
    const auto held = static_cast<std::int64_t>(source.bytes.capacity());
    if (held > 0) {
      if (const WriteStatus s = Reserve(held); s != WriteStatus::kOk) return s;
    }
    auto item = std::make_unique<Item>();
    item->info = info;
    item->done = std::move(done);
    item->reserved = held;
    item->encrypt = source.encrypted;
    item->stored = source.stored;
    item->crc = source.crc;
    item->size = source.size;
    item->digest = source.digest;
    item->copy = std::move(source);
    item->finished = item->ready = true;
    {
      std::lock_guard lock(mutex_);
      inflight_ += held;
      items_.push_back(std::move(item));
    }
    return Drain();
  }

  bool CanRestart() const override { return true; }

  WriteStatus RestartEntry(const EntryInfo& info) override {
    Item& item = *current_;
    // A whole entry (nothing handed to the workers yet) must stay within
    // its limit; an entry in pieces takes any size.
    if ((item.whole && info.size > kWholeMax) || info.directory) {
      error_ = "a whole entry cannot grow past its limit";
      return WriteStatus::kInternal;
    }
    if (item.whole) {
      {
        std::lock_guard lock(mutex_);
        inflight_ -= item.reserved;
        pool_.Give(std::move(item.input));
        item.reserved = 0;
      }
      const std::size_t capacity = BufferPool::CapacityFor(static_cast<std::size_t>(info.size));
      if (const WriteStatus s = Reserve(static_cast<std::int64_t>(capacity)); s != WriteStatus::kOk) return s;
      item.info = info;
      item.input = pool_.Take(static_cast<std::size_t>(info.size));
      std::lock_guard lock(mutex_);
      item.reserved = static_cast<std::int64_t>(item.input.capacity());
      inflight_ += item.reserved;
      return WriteStatus::kOk;
    }
    if (open_ != nullptr) {  // the piece being filled was never submitted
      std::lock_guard lock(mutex_);
      inflight_ -= static_cast<std::int64_t>(open_->input.capacity());
      pool_.Give(std::move(open_->input));
      item.blocks.pop_back();
      open_ = nullptr;
    }
    nextDict_.clear();
    // Everything before the entry, and the pieces of it already submitted,
    // go out first: the entry's bytes are then the archive's tail.
    for (;;) {
      if (const WriteStatus s = Drain(); s != WriteStatus::kOk) return s;
      {
        std::lock_guard lock(mutex_);
        if (item.blocks.empty() && items_.front().get() == &item) break;
      }
      if (const WriteStatus s = WaitForWork(); s != WriteStatus::kOk) return s;
    }
    if (item.headerWritten) {
      if (!sink_->Truncate(large_.offset)) {
        error_ = std::strerror(sink_->LastErrno());
        return WriteStatus::kOutput;
      }
      offset_ = large_.offset;
    }
    item.info = info;
    item.zip64 = info.size >= kZip64Threshold;
    item.headerWritten = false;
    item.written = 0;
    item.aes.reset();
    item.keys.reset();
    item.decision = level_ == 0 ? 1 : -1;
    largeCrc_ = 0;
    largeSize_ = 0;
    return WriteStatus::kOk;
  }

  void After(std::function<void()> then) override {
    SubmitBatch();
    auto item = std::make_unique<Item>();
    item->note = true;
    item->then = std::move(then);
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    Drain();  // runs it at once when nothing is pending
  }

  WriteStatus Settle() override {
    SubmitBatch();
    for (;;) {
      if (const WriteStatus s = Drain(); s != WriteStatus::kOk) return s;
      {
        std::lock_guard lock(mutex_);
        if (items_.empty()) break;
      }
      if (const WriteStatus s = WaitForWork(); s != WriteStatus::kOk) return s;
    }
    return FlushSpan();
  }

  WriteStatus Close() override {
    if (const WriteStatus s = Settle(); s != WriteStatus::kOk) return s;
    return WriteCentral();
  }

  std::string ErrorText() const override { return error_; }
  const std::vector<WrittenEntry>& Entries() const override { return written_; }

 private:
  // --- workers ------------------------------------------------------------

  void Work() {
    libdeflate_compressor* whole = nullptr;
    z_stream z{};
    bool zReady = false;
    z_stream walker{};
    bool walkerReady = false;
    Bytes scratch, pack;
    for (;;) {
      Task task{};
      {
        std::unique_lock lock(mutex_);
        workCv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) break;
        task = tasks_.front();
        tasks_.pop_front();
      }
      std::string error;
      bool memory = false;
      try {
        if (abort_) {
          error = "stopped";
        } else if (task.block == nullptr) {
          if (whole == nullptr && level_ > 0) whole = libdeflate_alloc_compressor(LibdeflateLevel(level_));
          if (level_ > 0 && whole == nullptr) throw std::bad_alloc();
          CompressWhole(*task.item, whole, pack, error);
        } else if (codec_ == PieceCodec::kLibdeflate) {
          if (whole == nullptr && level_ > 0) whole = libdeflate_alloc_compressor(LibdeflateLevel(level_));
          if (level_ > 0 && whole == nullptr) throw std::bad_alloc();
          if (!walkerReady && level_ > 0) {
            if (inflateInit2(&walker, -15) != Z_OK) throw std::bad_alloc();
            walkerReady = true;
          }
          CompressPiece(*task.item, *task.block, whole, walker, scratch, pack, error);
        } else {
          if (!zReady && level_ > 0) {
            if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
            zReady = true;
          }
          CompressBlock(*task.item, *task.block, z, error);
        }
      } catch (const std::bad_alloc&) {
        memory = true;
        error = "out of memory";
      }
      {
        std::lock_guard lock(mutex_);
        if (!error.empty() && !task.item->failed) {
          task.item->failed = true;
          task.item->error = error;
          memoryFailure_ = memoryFailure_ || memory;
        }
        if (task.block != nullptr) {
          task.block->done = true;
          inflight_ += static_cast<std::int64_t>(task.block->output.capacity());
        } else {
          task.item->ready = true;
          inflight_ += static_cast<std::int64_t>(task.item->output.capacity()) - task.item->reserved;
        }
      }
      doneCv_.notify_all();
    }
    if (whole != nullptr) libdeflate_free_compressor(whole);
    if (zReady) deflateEnd(&z);
    if (walkerReady) inflateEnd(&walker);
  }

  // A piece on libdeflate, made part of one stream (see the top of the file).
  void CompressPiece(Item& item, Block& block, libdeflate_compressor* compressor, z_stream& walker, Bytes& scratch,
                     Bytes& pack, std::string& error) {
    const std::size_t n = block.input.size();
    block.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, block.input.data(), n));
    if (item.decision.load() == 1 || abort_) return;
    pack.resize(std::max(pack.size(), libdeflate_deflate_compress_bound(compressor, n)));
    const std::size_t m = libdeflate_deflate_compress(compressor, block.input.data(), n, pack.data(), pack.size());
    if (m == 0) {
      error = "deflate failed";
      return;
    }
    Bytes& out = block.output;
    out = pool_.Take(m + 8);  // room for the sync marker
    Append(out, pack.data(), m);
    if (!block.last) {
      // Walk the blocks: inflate stops after each one with Z_BLOCK.
      if (inflateReset(&walker) != Z_OK) {
        error = "inflate could not start";
        return;
      }
      scratch.resize(n + 1);
      walker.next_in = out.data();
      walker.avail_in = static_cast<uInt>(m);
      walker.next_out = scratch.data();
      walker.avail_out = static_cast<uInt>(scratch.size());
      std::uint64_t finalStart = 0;  // bit where the final block begins
      std::uint64_t end = 0;         // bit after it
      int r = Z_OK;
      while ((r = inflate(&walker, Z_BLOCK)) == Z_OK) {
        // Stopped after a block (128); 64: it was the final one.
        if ((walker.data_type & 128) == 0) continue;
        const std::uint64_t at = std::uint64_t{walker.total_in} * 8 - (walker.data_type & 7);
        ((walker.data_type & 64) != 0 ? end : finalStart) = at;
      }
      if (r != Z_STREAM_END || end == 0 || walker.total_out != n || (end + 7) / 8 != m ||
          std::memcmp(scratch.data(), block.input.data(), n) != 0) {
        error = "a compressed piece does not inflate back to its input";
        return;
      }
      // Not the last block any more; an empty stored block (header bits 000,
      // padding, then 00 00 ff ff) brings the stream to a byte boundary.
      out[finalStart / 8] &= static_cast<unsigned char>(~(1u << (finalStart % 8)));
      const std::size_t aligned = static_cast<std::size_t>((end + 3 + 7) / 8);
      out.resize(aligned, 0);
      out[end / 8] &= static_cast<unsigned char>((1u << (end % 8)) - 1);
      for (std::size_t i = end / 8 + 1; i < aligned; ++i) out[i] = 0;
      out.insert(out.end(), {0x00, 0x00, 0xff, 0xff});
    }
    if (block.first) {
      int open = -1;
      item.decision.compare_exchange_strong(open, out.size() >= n && n > 0);
    }
  }

  // `pack` is the worker's own buffer, reused from entry to entry: a fresh
  // one for every file would cost its zeroing and page faults.
  void CompressWhole(Item& item, libdeflate_compressor* compressor, Bytes& pack, std::string& error) {
    constexpr std::size_t head = WinZipAes::kSaltSize + WinZipAes::kVerifierSize;
    const std::size_t n = item.input.size();
    item.size = n;
    item.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, item.input.data(), n));
    // An empty entry is encrypted too: salt, verifier and code alone, so
    // that nothing of an archive with a password is in the clear.
    const bool encrypt = item.encrypt;
    std::size_t packed = 0;
    if (level_ > 0 && n > 1 && !item.info.directory) {
      if (pack.size() < n - 1) pack.resize(std::max(n - 1, std::min(pack.size() * 2, kWholeMax)));
      packed = libdeflate_deflate_compress(compressor, item.input.data(), n, pack.data(), n - 1);  // not smaller: stored
    }
    item.stored = packed == 0;
    const unsigned char* data = item.stored ? item.input.data() : pack.data();
    const std::size_t size = item.stored ? n : packed;
    if (!encrypt) {
      if (item.stored) {
        item.output.swap(item.input);
      } else {
        item.output = pool_.Take(size);
        Append(item.output, data, size);
      }
      pool_.Give(std::move(item.input));
      item.digest = DigestOf(item.output.data(), item.output.size());
      return;
    }
    // Salt and verifier, the cipher text, then the authentication code.
    Bytes sealed = pool_.Take(head + size + WinZipAes::kTagSize);
    sealed.resize(head + size + WinZipAes::kTagSize);
    if (size > 0) std::memcpy(sealed.data() + head, data, size);  // an empty file has no buffer
    pool_.Give(std::move(item.input));
    WinZipAes aes;
    if (!aes.Start(options_.password, sealed.data()) || !aes.Encrypt(sealed.data() + head, size) ||
        !aes.Finish(sealed.data() + head + size)) {
      error = "AES-256 encryption failed";
      return;
    }
    item.keys = KeysOf(aes, sealed.data());
    item.output.swap(sealed);
    item.digest = DigestOf(item.output.data(), item.output.size());
  }

  void CompressBlock(Item& item, Block& block, z_stream& z, std::string& error) {
    block.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, block.input.data(), block.input.size()));
    if (item.decision.load() == 1) return;  // the entry is stored: the input goes out as it is
    if (deflateReset(&z) != Z_OK ||
        (!block.dict.empty() &&
         deflateSetDictionary(&z, block.dict.data(), static_cast<uInt>(block.dict.size())) != Z_OK)) {
      error = "deflate could not start";
      return;
    }
    block.output.resize(deflateBound(&z, block.input.size()) + 64);
    z.next_out = block.output.data();
    z.avail_out = static_cast<uInt>(block.output.size());
    std::size_t pos = 0;
    for (;;) {
      if (abort_) {
        error = "stopped";
        return;
      }
      const std::size_t n = std::min(kFeed, block.input.size() - pos);
      const bool end = pos + n == block.input.size();
      z.next_in = block.input.data() + pos;
      z.avail_in = static_cast<uInt>(n);
      const int flush = !end ? Z_NO_FLUSH : block.last ? Z_FINISH : Z_SYNC_FLUSH;
      int r = Z_OK;
      do {
        if (z.avail_out == 0) {
          const std::size_t used = block.output.size();
          block.output.resize(used * 2);
          z.next_out = block.output.data() + used;
          z.avail_out = static_cast<uInt>(block.output.size() - used);
        }
        r = deflate(&z, flush);
        if (r == Z_STREAM_ERROR) {
          error = "deflate failed";
          return;
        }
      } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
      pos += n;
      if (end) break;
    }
    block.output.resize(block.output.size() - z.avail_out);
    // The first piece decides: an entry whose start does not shrink is stored.
    if (block.first) {
      int open = -1;
      item.decision.compare_exchange_strong(open, block.output.size() >= block.input.size() && !block.input.empty());
    }
  }

  static std::shared_ptr<const EntryKeys> KeysOf(const WinZipAes& aes, const unsigned char* prefix) {
    auto keys = std::make_shared<EntryKeys>();
    keys->keys = aes.Keys();
    std::memcpy(keys->prefix.data(), prefix, keys->prefix.size());
    return keys;
  }

  // --- the engine's thread -------------------------------------------------

  // Whole entries go to the workers in batches: a wake-up per small file
  // would cost more than its compression.
  void SubmitBatch() {
    if (batch_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      tasks_.insert(tasks_.end(), batch_.begin(), batch_.end());
    }
    batch_.clear();
    batchBytes_ = 0;
    workCv_.notify_all();
  }

  void SubmitBlock(bool last) {
    SubmitBatch();  // the entries before it first
    Block* block = open_;
    open_ = nullptr;
    block->last = last;
    if (!last && codec_ == PieceCodec::kZlib) {  // the next piece is primed with the end of this one
      const std::size_t n = std::min(kDict, block->input.size());
      nextDict_.assign(block->input.end() - static_cast<std::ptrdiff_t>(n), block->input.end());
    }
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back({current_, block});
    }
    workCv_.notify_one();
  }

  // Waits until `need` more bytes fit in the budget, writing what is done.
  WriteStatus Reserve(std::int64_t need) {
    for (;;) {
      if (const WriteStatus s = Drain(); s != WriteStatus::kOk) return s;
      {
        std::lock_guard lock(mutex_);
        if (inflight_ + need <= BudgetFor(workerCount_) || !Pending()) return WriteStatus::kOk;
      }
      if (const WriteStatus s = WaitForWork(); s != WriteStatus::kOk) return s;
    }
  }

  // True while some item other than the one being filled may still free memory.
  bool Pending() const {
    for (const auto& item : items_)
      if (item.get() != current_ || !item->blocks.empty()) return true;
    return false;
  }

  WriteStatus WaitForWork() {
    SubmitBatch();  // what is waited for may be in it
    {
      std::unique_lock lock(mutex_);
      doneCv_.wait_for(lock, kWaitStep);
    }
    if (options_.stopped && options_.stopped()) {
      abort_ = true;
      error_ = "stopped";
      return WriteStatus::kCancelled;
    }
    return WriteStatus::kOk;
  }

  // Writes finished work from the head of the queue, in order.
  WriteStatus Drain() {
    for (;;) {
      Item* item = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return WriteStatus::kOk;
        item = items_.front().get();
        if (item->failed) {
          error_ = item->error;
          return memoryFailure_ ? WriteStatus::kMemory : WriteStatus::kInternal;
        }
      }
      if (item->note) {
        if (const WriteStatus s = FlushSpan(); s != WriteStatus::kOk) return s;
        item->then();
        Pop();
        continue;
      }
      if (item->whole) {
        {
          std::lock_guard lock(mutex_);
          if (!item->ready) return WriteStatus::kOk;
        }
        const WriteStatus s = item->copy ? WriteCopy(*item) : WriteWhole(*item);
        if (s != WriteStatus::kOk) return s;
        Pop();
        continue;
      }
      // A large entry: its header, then its pieces as they are done.
      for (;;) {
        Block* block = nullptr;
        {
          std::lock_guard lock(mutex_);
          if (item->blocks.empty() || !item->blocks.front()->done) break;
          block = item->blocks.front().get();
        }
        if (!item->headerWritten) {
          if (const WriteStatus s = WriteLargeHeader(*item); s != WriteStatus::kOk) return s;
        }
        if (const WriteStatus s = WriteBlock(*item, *block); s != WriteStatus::kOk) return s;
        std::lock_guard lock(mutex_);
        inflight_ -= static_cast<std::int64_t>(block->input.capacity() + block->output.capacity());
        pool_.Give(std::move(block->input));
        pool_.Give(std::move(block->output));
        item->blocks.pop_front();
      }
      {
        std::lock_guard lock(mutex_);
        if (!item->finished || !item->blocks.empty()) return WriteStatus::kOk;
      }
      if (const WriteStatus s = EndLarge(*item); s != WriteStatus::kOk) return s;
      Pop();
    }
  }

  void Pop() {
    std::unique_ptr<Item> head;
    std::lock_guard lock(mutex_);
    head = std::move(items_.front());
    items_.pop_front();
    if (head->copy) {
      inflight_ -= head->reserved;
    } else if (head->whole && !head->note) {
      inflight_ -= static_cast<std::int64_t>(head->output.capacity());
      pool_.Give(std::move(head->output));
    }
  }

  struct Central {
    std::string name;
    std::uint16_t flags, method, needed;
    std::uint32_t dos, crc, external;
    std::uint64_t csize, usize, offset;
    std::int64_t mtime;
    long mtimeNsec;
    std::uint32_t uid, gid;
    std::uint16_t aesMethod;  // 0xffff: not encrypted
    bool zip64Local;          // the local header holds its sizes in a zip64 field
    bool aligned;             // its data starts on a kAlign boundary
  };

  static bool BigSize(std::uint64_t v) { return v >= 0xffffffffu; }

  // The version needed to extract, the same in the local header and the
  // central record: 4.5 when either holds a zip64 field.
  static std::uint16_t Needed(const Central& c) {
    const bool zip64 = c.zip64Local || BigSize(c.usize) || BigSize(c.csize) || BigSize(c.offset);
    return zip64 ? std::max<std::uint16_t>(c.needed, 45) : c.needed;
  }

  static Bytes LocalHeader(const Central& c) {
    Bytes h;
    Put32(h, 0x04034b50);
    Put16(h, Needed(c));
    Put16(h, c.flags);
    Put16(h, c.method);
    Put32(h, c.dos);
    Put32(h, c.crc);
    Put32(h, c.zip64Local ? 0xffffffffu : static_cast<std::uint32_t>(c.csize));
    Put32(h, c.zip64Local ? 0xffffffffu : static_cast<std::uint32_t>(c.usize));
    Put16(h, static_cast<std::uint32_t>(c.name.size()));
    const std::size_t extraAt = h.size();
    Put16(h, 0);
    h.insert(h.end(), c.name.begin(), c.name.end());
    const std::size_t start = h.size();
    if (c.zip64Local) {
      Put16(h, 0x0001);
      Put16(h, 16);
      Put64(h, c.usize);
      Put64(h, c.csize);
    }
    AddCommonExtra(h, c);
    if (c.aligned) {
      const std::uint64_t least = c.offset + h.size() + kAlignFieldLeast;
      const std::size_t zeros = static_cast<std::size_t>((kAlign - least % kAlign) % kAlign);
      Put16(h, kAlignFieldId);
      Put16(h, static_cast<std::uint32_t>(2 + zeros));
      Put16(h, static_cast<std::uint32_t>(kAlign));
      h.insert(h.end(), zeros, 0);
    }
    const std::size_t extra = h.size() - start;
    h[extraAt] = static_cast<unsigned char>(extra);
    h[extraAt + 1] = static_cast<unsigned char>(extra >> 8);
    return h;
  }

  static void AddCommonExtra(Bytes& h, const Central& c) {
    AppendTimeFields(h, c.mtime, c.mtimeNsec);
    Put16(h, 0x7875);  // Unix owner
    Put16(h, 11);
    h.push_back(1);
    h.push_back(4);
    Put32(h, c.uid);
    h.push_back(4);
    Put32(h, c.gid);
    if (c.aesMethod != 0xffff) {
      Put16(h, 0x9901);  // WinZip AES: AE-2, AES-256, the real method
      Put16(h, 7);
      Put16(h, 2);
      h.push_back('A');
      h.push_back('E');
      h.push_back(3);
      Put16(h, c.aesMethod);
    }
  }

  Central MakeCentral(const Item& item, bool stored, bool encrypted) const {
    const EntryInfo& info = item.info;
    Central c{};
    c.name = info.name;
    c.flags = NeedsUtf8Flag(info.name) ? kFlagUtf8 : 0;
    const std::uint16_t real = stored ? kMethodStore : kMethodDeflate;
    c.method = real;
    c.needed = info.directory || stored ? 10 : 20;
    c.aesMethod = 0xffff;
    if (encrypted) {
      c.flags |= kFlagEncrypted;
      c.method = kMethodAes;
      c.aesMethod = real;
      c.needed = 51;
    }
    c.dos = DosTime(info.mtime);
    c.mtime = info.mtime;
    c.mtimeNsec = info.mtimeNsec;
    c.uid = info.uid;
    c.gid = info.gid;
    c.external = info.directory ? ((0040000u | (info.mode & 07777)) << 16) | 0x10
                                : (0100000u | (info.mode & 07777)) << 16;
    c.offset = Tail();
    c.aligned = !info.directory && info.size >= kAlignFrom;
    return c;
  }

  // The data of an entry of an earlier archive, as it stands, behind a local
  // header of its own (sizes known: no data descriptor).
  WriteStatus WriteCopy(Item& item) {
    const CopySource& from = *item.copy;
    Central c = MakeCentral(item, from.stored, from.encrypted);
    c.crc = from.encrypted ? 0 : from.crc;
    c.csize = from.length;
    c.usize = from.size;
    c.zip64Local = BigSize(c.csize) || BigSize(c.usize);
    const Bytes header = LocalHeader(c);
    const WrittenEntry written{item.info.name, false, from.encrypted, from.size, from.crc, c.offset + header.size(),
                               from.length, !from.stored, true, from.digest, nullptr};
    const std::uint64_t compressed = from.length - (from.encrypted ? WinZipAes::kOverhead : 0);
    // Where the earlier archive holds the same header before the entry's
    // data, both go out with the copies next to them as one range.
    if (from.offset >= header.size() && Holds(from.fd, from.offset - header.size(), header)) {
      const std::uint64_t start = from.offset - header.size();
      if (span_.length > 0 && (span_.fd != from.fd || span_.from + span_.length != start || SpanFull())) {
        if (const WriteStatus s = FlushSpan(); s != WriteStatus::kOk) return s;
      }
      if (span_.length == 0) {
        span_.fd = from.fd;
        span_.from = start;
      }
      span_.length += header.size() + from.length;
      span_.entries.push_back({c, written, header, std::move(item.done), compressed});
      return WriteStatus::kOk;
    }
    if (const WriteStatus s = FlushSpan(); s != WriteStatus::kOk) return s;
    if (!Send(header.data(), header.size())) return WriteStatus::kOutput;
    if (from.bytes.size() == from.length) {
      if (!Send(from.bytes.data(), from.bytes.size())) return WriteStatus::kOutput;
    } else if (const WriteStatus s = CopyRange(*from.fd, from.offset, from.length); s != WriteStatus::kOk) {
      return s;
    }
    Record(c, written, header);
    Finished(item.done, written, compressed);
    return WriteStatus::kOk;
  }

  // Copies from the earlier archive that lie there one after the other, each
  // behind the very local header this writer gives it (an unchanged run
  // writes them in the same order, so at the same offsets too), go out as
  // one range: far fewer calls, and on Btrfs and XFS one clone of all their
  // whole blocks, small entries included. Their records wait for the range.
  struct HeldEntry {
    Central c;
    WrittenEntry written;
    Bytes header;
    Done done;
    std::uint64_t compressed = 0;
  };
  struct Span {
    std::shared_ptr<const int> fd;
    std::uint64_t from = 0, length = 0;
    std::vector<HeldEntry> entries;
  };
  static constexpr std::size_t kSpanEntries = 4096;
  static constexpr std::uint64_t kSpanBytes = 16u << 20;

  bool SpanFull() const { return span_.entries.size() >= kSpanEntries || span_.length >= kSpanBytes; }
  // Where the next entry starts: after what is written and the range held.
  std::uint64_t Tail() const { return offset_ + span_.length; }

  // Whether the earlier archive open as `fd` holds `bytes` at `at`.
  bool Holds(const std::shared_ptr<const int>& fd, std::uint64_t at, const Bytes& bytes) {
    if (fd != windowFd_) {
      window_ = ReadAhead();
      windowFd_ = fd;
      struct stat st {};
      windowSize_ = ::fstat(*fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    const unsigned char* there = window_.Get(*fd, at, bytes.size(), windowSize_);
    return there != nullptr && std::memcmp(there, bytes.data(), bytes.size()) == 0;
  }

  // The range held goes out, then its entries' records.
  WriteStatus FlushSpan() {
    if (span_.length == 0) return WriteStatus::kOk;
    Span span = std::move(span_);
    span_ = Span{};
    if (const WriteStatus s = CopyRange(*span.fd, span.from, span.length); s != WriteStatus::kOk) return s;
    for (HeldEntry& p : span.entries) {
      Record(p.c, p.written, p.header);
      Finished(p.done, p.written, p.compressed);
    }
    return WriteStatus::kOk;
  }

  // `length` bytes of `fd` from `offset`, into the archive: by the sink
  // when it can, else through a buffer.
  WriteStatus CopyRange(int fd, std::uint64_t offset, std::uint64_t length) {
    // The system shares blocks only from a block boundary of both files on:
    // when the range lies as far from one in both, the bytes before it go first.
    const std::uint64_t head = (kAlign - offset % kAlign) % kAlign;
    if (head > 0 && length > head + kAlign && offset % kAlign == offset_ % kAlign) {
      if (const WriteStatus s = CopyPiece(fd, offset, head); s != WriteStatus::kOk) return s;
      offset += head;
      length -= head;
    }
    return CopyPiece(fd, offset, length);
  }

  WriteStatus CopyPiece(int fd, std::uint64_t offset, std::uint64_t length) {
    switch (sink_->CopyFrom(fd, offset, length)) {
      case OutputSink::Copied::kDone:
        offset_ += length;
        return WriteStatus::kOk;
      case OutputSink::Copied::kFailed:
        error_ = std::strerror(sink_->LastErrno());
        return WriteStatus::kOutput;
      case OutputSink::Copied::kUnsupported:
        break;
    }
    Bytes buffer = pool_.Take(kBlock);
    buffer.resize(kBlock);
    WriteStatus status = WriteStatus::kOk;
    for (std::uint64_t at = 0; at < length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length - at));
      const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error_ = std::string("earlier archive unreadable: ") + (got < 0 ? std::strerror(errno) : "too short");
        status = WriteStatus::kInternal;
        break;
      }
      if (!Send(buffer.data(), static_cast<std::size_t>(got))) {
        status = WriteStatus::kOutput;
        break;
      }
      at += static_cast<std::uint64_t>(got);
    }
    pool_.Give(std::move(buffer));
    return status;
  }

  // Tells the engine what the entry became.
  static void Finished(const Done& done, const WrittenEntry& written, std::uint64_t compressed) {
    if (!done) return;
    EntryResult r;
    r.size = written.size;
    r.stored = compressed;
    r.deflated = written.deflated;
    r.where.offset = written.dataOffset;
    r.where.length = written.dataLength;
    r.where.size = written.size;
    r.where.stored = !written.deflated;
    r.where.encrypted = written.encrypted;
    r.where.crc = written.crc;
    r.where.digest = written.digest;
    done(r);
  }

  WriteStatus WriteWhole(Item& item) {
    Central c = MakeCentral(item, item.stored, item.encrypt);
    c.crc = item.encrypt ? 0 : item.crc;  // AE-2 leaves the CRC to the authentication code
    c.csize = item.output.size();
    c.usize = item.size;
    const Bytes header = LocalHeader(c);
    const WrittenEntry written{item.info.name, item.info.directory, item.encrypt, item.size, item.crc,
                               c.offset + header.size(), item.output.size(), !item.stored, false,
                               item.digest, item.keys};
    const std::uint64_t compressed = item.output.size() - (item.encrypt ? WinZipAes::kOverhead : 0);
    // A folder the earlier archive holds, the same, right after the copies held.
    if (item.info.directory && span_.length > 0 && !SpanFull() &&
        Holds(span_.fd, span_.from + span_.length, header)) {
      span_.length += header.size();
      span_.entries.push_back({c, written, header, std::move(item.done), compressed});
      return WriteStatus::kOk;
    }
    if (const WriteStatus s = FlushSpan(); s != WriteStatus::kOk) return s;
    if (!Send(header.data(), header.size())) return WriteStatus::kOutput;
    if (!Send(item.output.data(), item.output.size())) return WriteStatus::kOutput;
    Record(c, written, header);
    Finished(item.done, written, compressed);
    return WriteStatus::kOk;
  }

  WriteStatus WriteLargeHeader(Item& item) {
    if (const WriteStatus s = FlushSpan(); s != WriteStatus::kOk) return s;
    int decision = item.decision.load();
    if (decision == -1) decision = 0;  // the first piece was empty
    item.decision = decision;
    item.headerWritten = true;
    Central c = MakeCentral(item, decision == 1, item.encrypt);
    c.zip64Local = item.zip64;  // CRC and sizes stay 0 until the header is written again
    large_ = c;
    largeCrc_ = 0;
    largeSize_ = 0;
    largeHeader_ = LocalHeader(c);
    if (!Send(largeHeader_.data(), largeHeader_.size())) return WriteStatus::kOutput;
    largeData_ = offset_;
    largeDigest_.Final();  // starts over
    if (item.encrypt) {
      item.aes = std::make_unique<WinZipAes>();
      unsigned char prefix[WinZipAes::kSaltSize + WinZipAes::kVerifierSize];
      if (!item.aes->Start(options_.password, prefix)) {
        error_ = "AES-256 key derivation failed";
        return WriteStatus::kInternal;
      }
      item.keys = KeysOf(*item.aes, prefix);
      largeDigest_.Update(prefix, sizeof prefix);
      if (!Send(prefix, sizeof prefix)) return WriteStatus::kOutput;
    }
    return WriteStatus::kOk;
  }

  WriteStatus WriteBlock(Item& item, Block& block) {
    Bytes& data = item.decision.load() == 1 ? block.input : block.output;
    if (item.aes && !item.aes->Encrypt(data.data(), data.size())) {
      error_ = "AES-256 encryption failed";
      return WriteStatus::kInternal;
    }
    largeDigest_.Update(data.data(), data.size());
    if (!Send(data.data(), data.size())) return WriteStatus::kOutput;
    item.written += data.size();
    largeCrc_ = static_cast<std::uint32_t>(
        crc32_combine(largeCrc_, block.crc, static_cast<z_off_t>(block.input.size())));
    largeSize_ += block.input.size();
    return WriteStatus::kOk;
  }

  WriteStatus EndLarge(Item& item) {
    Central& c = large_;
    if (item.aes) {
      unsigned char tag[WinZipAes::kTagSize];
      if (!item.aes->Finish(tag)) {
        error_ = "AES-256 authentication failed";
        return WriteStatus::kInternal;
      }
      largeDigest_.Update(tag, sizeof tag);
      if (!Send(tag, sizeof tag)) return WriteStatus::kOutput;
    }
    c.crc = item.encrypt ? 0 : largeCrc_;
    c.usize = largeSize_;
    c.csize = item.written + (item.encrypt ? WinZipAes::kOverhead : 0);
    // The header again, now complete, over the first: the same length, as
    // the zip64 field is there or not from the start. The entry goes into
    // the log only after, so the read-back never reads the first one.
    Bytes header = LocalHeader(c);
    if (header.size() != largeHeader_.size()) {
      error_ = "the completed local header does not fit over the first";
      return WriteStatus::kInternal;
    }
    if (!sink_->WriteAt(c.offset, header.data(), header.size())) {
      error_ = std::strerror(sink_->LastErrno());
      return WriteStatus::kOutput;
    }
    largeHeader_ = std::move(header);
    const WrittenEntry written{item.info.name, false, item.encrypt, largeSize_, largeCrc_, largeData_, c.csize,
                               item.decision.load() == 0, false, largeDigest_.Final(), item.keys};
    Record(c, written, largeHeader_);
    Finished(item.done, written, item.written);
    return WriteStatus::kOk;
  }

  // The entry's central directory record, kept once it is in the archive.
  void Record(const Central& c, const WrittenEntry& entry, const Bytes& local) {
    const std::size_t at = centralBytes_.size();
    const bool bigU = BigSize(c.usize), bigC = BigSize(c.csize), bigO = BigSize(c.offset);
    Bytes z64;
    if (bigU) Put64(z64, c.usize);
    if (bigC) Put64(z64, c.csize);
    if (bigO) Put64(z64, c.offset);
    Bytes& out = centralBytes_;
    Put32(out, 0x02014b50);
    Put16(out, (3u << 8) | 63);  // made on Unix
    Put16(out, Needed(c));
    Put16(out, c.flags);
    Put16(out, c.method);
    Put32(out, c.dos);
    Put32(out, c.crc);
    Put32(out, bigC ? 0xffffffffu : static_cast<std::uint32_t>(c.csize));
    Put32(out, bigU ? 0xffffffffu : static_cast<std::uint32_t>(c.usize));
    Put16(out, static_cast<std::uint32_t>(c.name.size()));
    const std::size_t extraAt = out.size();
    Put16(out, 0);
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, c.external);
    Put32(out, bigO ? 0xffffffffu : static_cast<std::uint32_t>(c.offset));
    out.insert(out.end(), c.name.begin(), c.name.end());
    const std::size_t extraStart = out.size();
    if (!z64.empty()) {
      Put16(out, 0x0001);
      Put16(out, static_cast<std::uint32_t>(z64.size()));
      out.insert(out.end(), z64.begin(), z64.end());
    }
    AddCommonExtra(out, c);
    const std::size_t extra = out.size() - extraStart;
    out[extraAt] = static_cast<unsigned char>(extra);
    out[extraAt + 1] = static_cast<unsigned char>(extra >> 8);
    ++centralCount_;
    if (options_.log == nullptr) {
      written_.push_back(entry);
      return;
    }
    options_.log->Add({entry, std::vector<unsigned char>(out.begin() + static_cast<std::ptrdiff_t>(at), out.end()),
                       std::vector<unsigned char>(local.begin(), local.end()), c.offset,
                       entry.dataOffset + entry.dataLength});
  }

  WriteStatus WriteCentral() {
    if (const WriteStatus s = FlushSpan(); s != WriteStatus::kOk) return s;
    const std::uint64_t start = offset_;
    if (options_.log != nullptr) options_.log->Close(start);
    if (!Send(centralBytes_.data(), centralBytes_.size())) return WriteStatus::kOutput;
    Bytes end;
    PutEndRecords(end, centralCount_, centralBytes_.size(), start);
    return Send(end.data(), end.size()) ? WriteStatus::kOk : WriteStatus::kOutput;
  }

  bool Send(const void* data, std::size_t size) {
    if (size == 0) return true;
    if (span_.length > 0) {  // every caller writes the range held first
      error_ = "bytes written before the copies held";
      return false;
    }
    if (!sink_->Write(data, size)) {
      error_ = std::strerror(sink_->LastErrno());
      return false;
    }
    offset_ += size;
    return true;
  }

  unsigned workerCount_;
  PieceCodec codec_;
  BufferPool pool_;
  std::vector<std::thread> threads_;
  OutputSink* sink_ = nullptr;
  WriterOptions options_;
  int level_ = 6;

  std::mutex mutex_;
  std::condition_variable workCv_, doneCv_;
  std::deque<Task> tasks_;                   // guarded by mutex_
  std::deque<std::unique_ptr<Item>> items_;  // guarded by mutex_; popped by the engine's thread only
  std::int64_t inflight_ = 0;                // guarded by mutex_ outside the engine's thread
  bool stop_ = false;
  bool memoryFailure_ = false;
  std::atomic<bool> abort_{false};

  // The engine's thread only.
  static constexpr std::size_t kBatchEntries = 64, kBatchBytes = 1u << 20;
  std::vector<Task> batch_;  // whole entries not yet handed to the workers
  std::size_t batchBytes_ = 0;
  Item* current_ = nullptr;
  Block* open_ = nullptr;
  Bytes nextDict_;
  std::uint32_t largeCrc_ = 0;
  std::uint64_t largeSize_ = 0;
  std::uint64_t offset_ = 0;
  Central large_{};              // the large entry being written
  Bytes largeHeader_;            // and its local header
  std::uint64_t largeData_ = 0;  // where its data starts
  DigestStream largeDigest_;     // of its stored bytes so far
  Bytes centralBytes_;           // the central directory so far
  std::uint64_t centralCount_ = 0;
  std::vector<WrittenEntry> written_;
  Span span_;                             // copies held, to go out as one range
  std::shared_ptr<const int> windowFd_;   // the earlier archive whose bytes window_ holds
  ReadAhead window_;
  std::uint64_t windowSize_ = 0;
  std::string error_;
};

std::mutex factoryMutex;
WriterFactory& Factory() {
  static WriterFactory factory;
  return factory;
}

}  // namespace

std::uint64_t MostLocalBytes(std::size_t nameLength, std::uint64_t size, bool encrypted) {
  // Extra fields: zip64 sizes (4 + 16), time (4 + 5), owner (4 + 11), AES (4 + 7),
  // and for a large file the alignment's.
  constexpr std::uint64_t kHeader = 30 + 20 + 9 + 15 + 11;
  std::uint64_t data = size >= kAlignFrom ? size + kAlignFieldLeast + kAlign - 1 : size;
  if (size > kWholeMax) {  // pieces that may each grow, plus the marker that ends them
    static const std::uint64_t growth =
        std::max<std::uint64_t>(libdeflate_deflate_compress_bound(nullptr, kBlock), compressBound(kBlock)) - kBlock + 16;
    data += (size + kBlock - 1) / kBlock * growth;
  }
  return kHeader + nameLength + data + (encrypted ? WinZipAes::kOverhead : 0);
}

std::uint64_t MostCentralBytes(std::size_t nameLength) {
  // Extra fields: zip64 sizes and offset (4 + 24), time, owner, AES.
  return 46 + nameLength + 28 + 9 + 15 + 11;
}

std::unique_ptr<ArchiveWriter> MakeParallelZipWriter(unsigned workers, PieceCodec codec) {
  return std::make_unique<ParallelZipWriter>(workers, codec);
}

std::unique_ptr<ArchiveWriter> MakeWriter() {
  std::lock_guard lock(factoryMutex);
  return Factory() ? Factory()() : MakeParallelZipWriter();
}

void SetWriterFactory(WriterFactory factory) {
  std::lock_guard lock(factoryMutex);
  Factory() = std::move(factory);
}

}  // namespace zelvane::zip
