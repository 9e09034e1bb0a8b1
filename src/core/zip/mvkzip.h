// The zip engine. StartZip returns at once; the archive is written on a worker
// thread and the events reach the owner's thread one at a time through the
// dispatcher that the owner gives. Complete comes exactly once and last.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/zip/zipsetup.h"

namespace zelvane {

// Where a run stands, for a progress display: posted with BytesDone, at most
// every 50 ms. Writing: files done with (in the archive, or named as not
// saved) and bytes read, of what the sources expand to. Checking (the
// read-back, after the last entry is written): files and stored bytes read
// back, of what the archive holds.
struct ZipProgress {
  enum class Phase { kWriting, kChecking };
  Phase phase = Phase::kWriting;
  std::uint64_t files = 0, filesTotal = 0;
  std::uint64_t bytes = 0, bytesTotal = 0;
  std::string current;  // entry name of the largest file in flight, "" for none
  // The files whose entries are in the archive, and their sizes.
  std::uint64_t storedFiles = 0, storedBytes = 0;
};

class ZipEvents {
 public:
  virtual ~ZipEvents() = default;
  // "  adding: NAME", then " (deflated N%)" or " (stored 0%)"; warnings and
  // errors as "zip warning: …" / "zip error: …" ending with a line feed.
  virtual void Progress(const std::string& sMsg) = 0;
  // Asked while the engine works; setting bCancel stops the run with 9.
  virtual void Cancel(const std::string& sMsg, bool& bCancel) = 0;
  // Asked once before writing when Encrypt is on.
  virtual void PasswordRequest(std::string& sPassword, bool& bCancel) = 0;
  virtual void Complete(std::int32_t lResult) = 0;
  // For a progress bar: what the file specs expand to, then bytes read so far.
  virtual void Totals(std::uint64_t files, std::uint64_t bytes) { (void)files, (void)bytes; }
  virtual void BytesDone(std::uint64_t bytes) { (void)bytes; }
  virtual void Advance(const ZipProgress& progress) { (void)progress; }
  // How long reading the finished archive back took, before it was kept.
  virtual void ReadBackTime(double seconds) { (void)seconds; }
  // The archive passed its check and took its name (before Complete).
  virtual void ArchiveKept(const std::string& path) { (void)path; }
};

// Runs a task on the owner's thread, later and in posting order.
using Dispatcher = std::function<void(std::function<void()>)>;

class mvkZip final : public ZipEngine {
 public:
  mvkZip(ZipEvents& events, Dispatcher dispatcher);
  ~mvkZip() override;  // a run still going is cancelled and waited for
  mvkZip(const mvkZip&) = delete;
  mvkZip& operator=(const mvkZip&) = delete;

  void ZipFileName(const std::string& path) override;
  void Encrypt(bool on) override;
  void IncludeEmptyFolders(bool on) override;
  void RunFlag(bool on) override;
  void CompressionLevel(int level) override;
  int AddFileSpec(const std::string& spec) override;
  void BeginSource(char kind, const std::string& text) override;
  void SourceProblem(const std::string& path, int error) override;
  void SetDestination(Destination destination) override;
  void StartZip() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvane
