// Internal: the archive is written to a temporary file beside it, named
// "." + archive name + ".zlvtmp-" + 6 random characters, readable by its owner
// only, locked while in use, and renamed to the archive name only once
// complete and on disk; the rename never replaces an existing file.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/zip/archivewriter.h"

namespace zelvane::zip {

class TempArchive final : public OutputSink {
 public:
  TempArchive() = default;
  ~TempArchive() override;  // removes the temporary file unless committed
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  // Creates the temporary file for `archivePath`. False with errno in LastErrno.
  bool Create(const std::string& archivePath);
  bool Write(const void* data, std::size_t size) override;
  bool Truncate(std::uint64_t size) override;
  // Over bytes still buffered, in the buffer; over bytes handed to the file,
  // by pwrite. Neither the size nor what is flushed or on disk changes.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override;
  // By copy_file_range: a reflink on Btrfs and XFS, a copy in the kernel
  // elsewhere.
  Copied CopyFrom(int fd, std::uint64_t offset, std::uint64_t length) override;
  int LastErrno() const override { return errno_; }
  std::uint64_t BytesWritten() const { return written_; }
  // Bytes the file holds on disk so far (less than BytesWritten while buffered).
  std::uint64_t OnDisk() const { return onDisk_; }
  // Asked when the disk is full; true when it made room and writing may go on.
  void SetOnFull(std::function<bool()> onFull) { onFull_ = std::move(onFull); }
  // Flushes to disk and renames the file to the archive path; fails with
  // EEXIST when that name is taken.
  bool Commit();
  // Closes and removes the temporary file.
  void Discard();
  const std::string& TempPath() const { return tempPath_; }
  // Hands what is buffered to the file, so that it can be read back, and
  // starts writing it to disk without waiting.
  bool Flush();
  // Bytes handed to the file so far, which a reader can see; any thread.
  std::uint64_t Flushed() const { return flushed_.load(); }

 private:
  bool WriteOut(const char* data, std::size_t size);
  bool EmptyBuffer();

  int fd_ = -1;
  int errno_ = 0;
  std::string archivePath_;
  std::string tempPath_;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0;
  std::uint64_t onDisk_ = 0;
  std::atomic<std::uint64_t> flushed_{0};
  std::function<bool()> onFull_;
};

// True when `name` is a temporary file name that a run writing an archive of
// the same set as `archiveName` would use (the set is the archive name
// without its two-character number and ".zip").
bool IsTempOfSet(const std::string& name, const std::string& archiveName);

// Removes the temporary files that earlier runs of the same set left in the
// archive's folder, except those a running engine still holds. Returns how
// many were removed.
int RemoveStaleTemporaries(const std::string& archivePath);

}  // namespace zelvane::zip
