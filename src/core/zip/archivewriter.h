// Internal: the part of the engine that turns entries into ZIP bytes. The
// engine drives the entry loop (messages, progress, cancel points) and hands
// each entry's data in chunks; a writer streams it out through an OutputSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelvane::zip {

// Where the archive bytes go. Write returns false on failure, with errno kept.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual bool Write(const void* data, std::size_t size) = 0;
  virtual int LastErrno() const = 0;
};

struct WriterOptions {
  int level = 6;             // 0 stores, 1..9 deflates
  std::string password;      // non-empty: AES-256 (WinZip AE-2), UTF-8 bytes
};

struct EntryInfo {
  std::string name;          // "a/b/c.txt" or "a/b/" for a folder
  bool directory = false;
  std::uint64_t size = 0;    // bytes the entry will receive
  std::int64_t mtime = 0;    // seconds since the epoch
  long mtimeNsec = 0;
  std::uint32_t mode = 0644; // permission bits
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

enum class WriteStatus {
  kOk,
  kOutput,    // the sink failed; see OutputSink::LastErrno
  kMemory,    // out of memory
  kInternal,  // the writer refused (message in ErrorText)
};

class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  virtual WriteStatus Open(OutputSink& sink, const WriterOptions& options) = 0;
  virtual WriteStatus BeginEntry(const EntryInfo& entry) = 0;
  virtual WriteStatus WriteData(const void* data, std::size_t size) = 0;
  // Ends the entry; `stored` receives the size of its compressed data
  // (headers and encryption overhead left out).
  virtual WriteStatus FinishEntry(std::uint64_t& stored) = 0;
  // Writes the central directory. The sink is not flushed to disk here.
  virtual WriteStatus Close() = 0;
  virtual std::string ErrorText() const = 0;
  // True when the writer can encrypt with AES-256.
  virtual bool CanEncrypt() const = 0;
};

std::unique_ptr<ArchiveWriter> MakeLibarchiveZipWriter();

}  // namespace zelvane::zip
