// ArchiveWriter on libarchive's streaming ZIP writer.
//
// libarchive gives AES entries of 20 bytes or more the AE-1 form, which keeps
// the CRC of the clear data beside the cipher text. We want AE-2 for every
// encrypted entry, so the bytes are patched on their way to the sink: the
// vendor version in the AES extra field (local and central headers) becomes 2
// and the CRC (data descriptor and central header) becomes 0. Readers then rely
// on the HMAC alone, as AE-2 intends.
#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/zip/archivewriter.h"
#include "core/zip/filespec.h"

namespace zelvane::zip {
namespace {

constexpr std::uint16_t kAesMethod = 99;
constexpr std::uint16_t kAesExtraId = 0x9901;
constexpr std::uint64_t kAes256Overhead = 16 + 2 + 10;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Sets the vendor version of an AES extra field found in [extra, extra+size) to AE-2.
void MakeAe2(unsigned char* extra, std::size_t size) {
  std::size_t pos = 0;
  while (pos + 4 <= size) {
    const std::uint16_t id = Le16(extra + pos);
    const std::uint16_t len = Le16(extra + pos + 2);
    if (pos + 4 + len > size) return;
    if (id == kAesExtraId && len >= 7) {
      extra[pos + 4] = 2;
      extra[pos + 5] = 0;
    }
    pos += 4 + len;
  }
}

class LibarchiveZipWriter final : public ArchiveWriter {
 public:
  ~LibarchiveZipWriter() override {
    // Freeing an unfinished archive makes libarchive close it: drop those bytes.
    phase_ = Phase::kDiscard;
    if (archive_ != nullptr) archive_write_free(archive_);
    if (entry_ != nullptr) archive_entry_free(entry_);
  }

  bool CanEncrypt() const override {
    archive* probe = archive_write_new();
    if (probe == nullptr) return false;
    const bool ok = archive_write_set_format_zip(probe) == ARCHIVE_OK &&
                    archive_write_set_format_option(probe, "zip", "encryption", "aes256") == ARCHIVE_OK;
    archive_write_free(probe);
    return ok;
  }

  WriteStatus Open(OutputSink& sink, const WriterOptions& options) override {
    sink_ = &sink;
    encrypted_ = !options.password.empty();
    archive_ = archive_write_new();
    entry_ = archive_entry_new();
    if (archive_ == nullptr || entry_ == nullptr) return WriteStatus::kMemory;
    if (archive_write_set_format_zip(archive_) != ARCHIVE_OK) return Fail();
    const std::string level = std::to_string(options.level < 0 ? 6 : options.level > 9 ? 9 : options.level);
    if (options.level == 0) {
      if (archive_write_zip_set_compression_store(archive_) != ARCHIVE_OK) return Fail();
    } else if (archive_write_zip_set_compression_deflate(archive_) != ARCHIVE_OK ||
               archive_write_set_format_option(archive_, "zip", "compression-level", level.c_str()) !=
                   ARCHIVE_OK) {
      return Fail();
    }
    store_ = options.level == 0;
    entryStore_ = store_;
    if (encrypted_ && (archive_write_set_format_option(archive_, "zip", "encryption", "aes256") != ARCHIVE_OK ||
                       archive_write_set_passphrase(archive_, options.password.c_str()) != ARCHIVE_OK)) {
      return Fail();
    }
    // No blocking: every piece reaches the callback at once, so the engine
    // knows where each entry ends; the sink does its own buffering.
    archive_write_set_bytes_per_block(archive_, 0);
    archive_write_set_bytes_in_last_block(archive_, 1);
    if (archive_write_open(archive_, this, nullptr, &LibarchiveZipWriter::WriteCallback, nullptr) != ARCHIVE_OK)
      return Fail();
    return WriteStatus::kOk;
  }

  WriteStatus BeginEntry(const EntryInfo& info) override {
    // A name that is absolute or climbs with ".." would extract outside the
    // folder the user chose: refused, whoever built it.
    if (!IsSafeEntryName(std::string_view(info.name).substr(0, info.name.size() - (info.directory ? 1 : 0)))) {
      error_ = "unsafe entry name refused: " + info.name;
      return WriteStatus::kInternal;
    }
    archive_entry_clear(entry_);
    archive_entry_copy_pathname(entry_, info.name.c_str());
    archive_entry_set_filetype(entry_, info.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry_, info.mode & 07777);
    archive_entry_set_size(entry_, info.directory ? 0 : static_cast<la_int64_t>(info.size));
    archive_entry_set_mtime(entry_, info.mtime, info.mtimeNsec);
    archive_entry_set_uid(entry_, info.uid);
    archive_entry_set_gid(entry_, info.gid);
    // An empty file is stored: deflating nothing only adds bytes.
    const bool storeThis = store_ || info.size == 0;
    if (storeThis != entryStore_) {
      const int r = storeThis ? archive_write_zip_set_compression_store(archive_)
                              : archive_write_zip_set_compression_deflate(archive_);
      if (r != ARCHIVE_OK) return Fail();
      entryStore_ = storeThis;
    }
    entryInfo_ = info;
    entryData_ = 0;
    entryCrc_ = 0;
    phase_ = Phase::kHeader;
    held_.clear();
    const int r = archive_write_header(archive_, entry_);
    if (r < ARCHIVE_WARN) return Fail();
    phase_ = Phase::kData;
    // The local header is complete: patch it, note its form, send it.
    if (held_.size() >= 30) {
      unsigned char* h = held_.data();
      const std::size_t nameLen = Le16(h + 26);
      const std::size_t extraLen = Le16(h + 28);
      entryAes_ = Le16(h + 8) == kAesMethod;
      entryZip64_ = Le32(h + 18) == 0xffffffffu;
      if (entryAes_ && 30 + nameLen + extraLen <= held_.size()) MakeAe2(h + 30 + nameLen, extraLen);
    }
    if (!Send(held_.data(), held_.size())) return WriteStatus::kOutput;
    held_.clear();
    entryStart_ = written_;
    return WriteStatus::kOk;
  }

  WriteStatus WriteData(const void* data, std::size_t size) override {
    entryCrc_ = static_cast<std::uint32_t>(libdeflate_crc32(entryCrc_, data, size));
    entryData_ += size;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const la_ssize_t n = archive_write_data(archive_, p, size);
      if (n < 0) return Fail();
      if (n == 0) break;  // the entry is full; the engine never gives more than its size
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return WriteStatus::kOk;
  }

  WriteStatus FinishEntry(Done done) override {
    // libarchive wants the size it was told: a file that shrank ends in zeros.
    if (!entryInfo_.directory && entryData_ < entryInfo_.size) {
      const std::vector<char> zeros(64 << 10, 0);
      while (entryData_ < entryInfo_.size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), entryInfo_.size - entryData_));
        if (const WriteStatus s = WriteData(zeros.data(), n); s != WriteStatus::kOk) return s;
      }
    }
    phase_ = Phase::kFinish;
    held_.clear();
    const int r = archive_write_finish_entry(archive_);
    phase_ = Phase::kIdle;
    if (r < ARCHIVE_WARN) return Fail();
    // What finishing wrote ends with the data descriptor.
    const std::size_t descriptor = entryZip64_ ? 24 : 16;
    if (held_.size() >= descriptor) {
      unsigned char* d = held_.data() + held_.size() - descriptor;
      if (entryAes_ && std::memcmp(d, "PK\x07\x08", 4) == 0) std::memset(d + 4, 0, 4);
    }
    if (!Send(held_.data(), held_.size())) return WriteStatus::kOutput;
    // AES adds a salt, a password check and an authentication code to the data.
    const std::uint64_t overhead = descriptor + (entryAes_ ? kAes256Overhead : 0);
    const std::uint64_t total = written_ - entryStart_;
    const std::uint64_t stored = total >= overhead ? total - overhead : 0;
    held_.clear();
    entries_.push_back({entryInfo_.name, entryInfo_.directory, entryAes_, entryData_, entryCrc_});
    if (done) {
      EntryResult r{entryData_, stored, !entryStore_, {}};
      r.where.size = entryData_;
      r.where.crc = entryCrc_;
      done(r);
    }
    return WriteStatus::kOk;
  }

  void After(std::function<void()> then) override { then(); }
  const std::vector<WrittenEntry>& Entries() const override { return entries_; }

  WriteStatus Close() override {
    phase_ = Phase::kClose;
    held_.clear();
    const int r = archive_write_close(archive_);
    if (r < ARCHIVE_WARN) return Fail();
    if (!FlushCentral(true)) return WriteStatus::kOutput;
    phase_ = Phase::kIdle;
    return WriteStatus::kOk;
  }

  std::string ErrorText() const override { return error_; }

 private:
  enum class Phase { kIdle, kHeader, kData, kFinish, kClose, kDiscard };

  static la_ssize_t WriteCallback(archive*, void* self, const void* data, size_t size) {
    return static_cast<LibarchiveZipWriter*>(self)->OnWrite(data, size);
  }

  la_ssize_t OnWrite(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    switch (phase_) {
      case Phase::kDiscard:
        break;
      case Phase::kHeader:
      case Phase::kFinish:
        held_.insert(held_.end(), p, p + size);
        break;
      case Phase::kClose:
        held_.insert(held_.end(), p, p + size);
        if (held_.size() >= (1u << 20) && !FlushCentral(false)) return -1;
        break;
      default:
        if (!Send(p, size)) return -1;
    }
    return static_cast<la_ssize_t>(size);
  }

  // Sends the complete central headers held so far, patched for AE-2; with
  // `all`, also what follows them (the end records).
  bool FlushCentral(bool all) {
    std::size_t pos = 0;
    while (pos + 46 <= held_.size() && std::memcmp(held_.data() + pos, "PK\x01\x02", 4) == 0) {
      unsigned char* h = held_.data() + pos;
      const std::size_t len = 46 + Le16(h + 28) + Le16(h + 30) + Le16(h + 32);
      if (pos + len > held_.size()) break;
      if (Le16(h + 10) == kAesMethod) {
        std::memset(h + 16, 0, 4);
        MakeAe2(h + 46 + Le16(h + 28), Le16(h + 30));
      }
      pos += len;
    }
    if (all) pos = held_.size();
    if (!Send(held_.data(), pos)) return false;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
  }

  bool Send(const void* data, std::size_t size) {
    if (size == 0) return true;
    if (!sink_->Write(data, size)) {
      error_ = std::strerror(sink_->LastErrno());
      outputFailed_ = true;
      return false;
    }
    written_ += size;
    return true;
  }

  WriteStatus Fail() {
    if (outputFailed_) return WriteStatus::kOutput;
    const int err = archive_ != nullptr ? archive_errno(archive_) : ENOMEM;
    const char* text = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
    error_ = text != nullptr ? text : "unknown error";
    return err == ENOMEM ? WriteStatus::kMemory : WriteStatus::kInternal;
  }

  archive* archive_ = nullptr;
  archive_entry* entry_ = nullptr;
  OutputSink* sink_ = nullptr;
  Phase phase_ = Phase::kIdle;
  std::vector<unsigned char> held_;
  std::uint64_t written_ = 0;
  std::uint64_t entryStart_ = 0;
  bool encrypted_ = false;
  bool store_ = false;
  bool entryStore_ = false;
  bool entryAes_ = false;
  bool entryZip64_ = false;
  bool outputFailed_ = false;
  std::string error_;
  EntryInfo entryInfo_;
  std::uint64_t entryData_ = 0;
  std::uint32_t entryCrc_ = 0;
  std::vector<WrittenEntry> entries_;
};

}  // namespace

std::unique_ptr<ArchiveWriter> MakeLibarchiveZipWriter() { return std::make_unique<LibarchiveZipWriter>(); }

}  // namespace zelvane::zip
