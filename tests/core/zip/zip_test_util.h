// Helpers for the zip engine tests: running the engine to its end, running
// the peer tools, reading an archive's central directory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/zip/archivewriter.h"
#include "core/zip/mvkzip.h"
#include "support/test_env.h"

namespace zelvane::test {

// `size` bytes from a generator seeded with `seed`: they do not compress.
std::string RandomBytes(std::size_t size, unsigned seed);

// Hands the archive bytes to the real sink, with one byte flipped at `at`
// (also when it is written again).
class FlippingSink final : public zip::OutputSink {
 public:
  FlippingSink(zip::OutputSink& real, std::uint64_t at) : real_(real), at_(at) {}
  bool Write(const void* data, std::size_t size) override {
    const std::string copy = Flipped(offset_, data, size);
    offset_ += size;
    return real_.Write(copy.data(), copy.size());
  }
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
    return real_.WriteAt(offset, Flipped(offset, data, size).data(), size);
  }
  int LastErrno() const override { return real_.LastErrno(); }

 private:
  std::string Flipped(std::uint64_t offset, const void* data, std::size_t size) const {
    std::string copy(static_cast<const char*>(data), size);
    if (at_ >= offset && at_ < offset + size) copy[at_ - offset] ^= 0x20;
    return copy;
  }
  zip::OutputSink& real_;
  std::uint64_t at_;
  std::uint64_t offset_ = 0;
};

struct EngineSetup {
  std::string zipFileName;
  std::vector<std::string> specs;
  int level = -1;  // not set
  bool encrypt = false;
  bool emptyFolders = false;
  std::string password;
  bool cancelPassword = false;
  // Answers Cancel with true once this many bytes are reported done.
  std::uint64_t cancelAfterBytes = UINT64_MAX;
  // The set's files cache (none when empty) and the earlier archive it may
  // describe.
  std::string filesCache;
  std::string previous;
};

struct EngineRun {
  int result = -1000;
  int completes = 0;
  bool completeWasLast = true;
  std::vector<std::string> messages;  // Progress texts in order
  int passwordRequests = 0;
  int cancelQuestions = 0;
  std::uint64_t totalFiles = 0, totalBytes = 0, bytesDone = 0;
  std::vector<ZipProgress> advances;  // Advance events in order
  double cancelLatency = -1;  // seconds from the first true answer to Complete
  std::string All() const;    // every message, joined
  bool Has(const std::string& message) const;
};

// Runs the engine and waits for Complete, then destroys it and checks that no
// event follows.
EngineRun RunEngine(const EngineSetup& setup);


// Every regular file below `root`, by relative path, with its content.
std::map<std::string, std::string> ReadTree(const std::string& root);

// Sizes and offsets with their zip64 values in place.
struct CentralEntry {
  std::string name;
  std::uint16_t needed = 0;  // version needed to extract
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0, size = 0;
  std::uint32_t dosTime = 0;
  std::uint32_t externalAttributes = 0;
  std::uint64_t localOffset = 0;
  std::map<std::uint16_t, std::string> extra;  // by field id
};
struct CentralDirectory {
  bool ok = false;
  bool zip64End = false;
  std::uint64_t entries = 0;
  std::vector<CentralEntry> list;
  const CentralEntry* Find(const std::string& name) const;
};
CentralDirectory ReadCentralDirectory(const std::string& zipPath);
// The central record at `pos` of `data`, `pos` moved past it; false when
// there is none.
bool ParseCentralEntry(const std::string& data, std::size_t& pos, CentralEntry& entry);

// A local header, its zip64 sizes in place.
struct LocalEntry {
  bool ok = false;
  std::string name;
  std::uint16_t needed = 0, flags = 0, method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0, size = 0;
  std::map<std::uint16_t, std::string> extra;  // by field id
};
LocalEntry ParseLocalHeader(const std::string& data, std::size_t at);
// The local header the central record `entry` of the archive leads to.
LocalEntry ReadLocalHeader(const std::string& zipPath, const CentralEntry& entry);

// Commands with which the peers test a whole archive: 7-Zip and bsdtar,
// and without a password unzip and Python's zipfile (they know no AES).
std::vector<std::string> PeerTestCommands(const std::string& zipPath, const std::string& password);
// The entry's data as stored (compressed, encrypted), after its local header.
std::string StoredData(const std::string& zipPath, const CentralEntry& entry);
// Where that data starts in the file.
std::uint64_t StoredDataOffset(const std::string& zipPath, const CentralEntry& entry);

// Gives the central records of the entries named in `contents` the private
// field (0x5A4C, version 1) that archives of earlier versions carried, with
// the CRC-32 of those contents, the entry's size and an identity no file
// has; the central directory stays last. False when the archive is not one
// this can rewrite (no zip64).
bool AddOlderSourceFields(const std::string& zipPath, const std::map<std::string, std::string>& contents);

// Names in a folder, sorted (dot-names too).
std::vector<std::string> ListNames(const std::string& folder);

// The engine's clock runs `seconds` ahead while it lives: files just written
// look settled (their change time cannot be put back), so they get a reuse
// record whatever the time the test takes.
struct ClockAhead {
  explicit ClockAhead(long seconds);
  ~ClockAhead();
  ClockAhead(const ClockAhead&) = delete;
  ClockAhead& operator=(const ClockAhead&) = delete;
};

}  // namespace zelvane::test
