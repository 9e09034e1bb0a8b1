/*
 * Builds an archive under a temporary name and gives it its real name at the very end. Create
 * opens and locks the temporary; Write gathers small pieces in a buffer and CopyFrom appends
 * ranges of another file behind it, while Truncate and WriteAt change what was already accepted.
 * They share one rule: written_ minus the buffer's size is where the buffer's first byte belongs
 * in the file. Commit syncs and renames, and Discard, also run by the destructor, removes what was
 * not committed. RemoveStaleTemporaries clears leftovers, recognised by name and told from files
 * in use by their lock.
 */
#include "core/zip/outputfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "core/paths.h"

namespace zelvane::zip {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr const char kTag[] = ".zlvtmp-";
// Create and IsTempOfSet both build on this length and kTag; if they disagreed, leftovers would no
// longer be recognised.
constexpr std::size_t kRandomLength = 6;

std::string FolderOf(const std::string& path) {
  const std::string folder = GetFolderPart(path);
  return folder.empty() ? std::string(".") : StripTrailingBackslash(folder);
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fa = (a[i] >= 'A' && a[i] <= 'Z') ? a[i] + 32 : a[i];
    const auto fb = (b[i] >= 'A' && b[i] <= 'Z') ? b[i] + 32 : b[i];
    if (fa != fb) return false;
  }
  return true;
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 gen{std::random_device{}()};
  // The array holds 62 characters and a terminating zero, so its size is 63 and the last index
  // picked is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
  std::string s;
  for (std::size_t i = 0; i < kRandomLength; ++i) s += kChars[pick(gen)];
  return s;
}

}  // namespace

TempArchive::~TempArchive() { Discard(); }

// A write may take only part of the data, so the pointer and the rest advance by what was taken,
// and a retry after a signal or after onFull_ made room goes on from there.
bool TempArchive::WriteOut(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      if (errno_ == ENOSPC && onFull_ && onFull_()) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    onDisk_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool TempArchive::Create(const std::string& archivePath) {
  archivePath_ = archivePath;
  // Refused here, as the rename would otherwise fail only after the whole archive was written.
  struct stat st {};
  if (::stat(archivePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno_ = EISDIR;
    return false;
  }
  const std::string folder = FolderOf(archivePath);
  const std::string base = "." + GetNamePart(archivePath) + kTag;
  // Only a name already taken is worth another suffix; any other error ends the attempt at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath_ = JoinPath(folder, base + RandomSuffix());
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) break;
    if (errno != EEXIST) {
      errno_ = errno;
      tempPath_.clear();
      return false;
    }
  }
  if (fd_ < 0) {
    errno_ = EEXIST;
    tempPath_.clear();
    return false;
  }
  // Held until the file is renamed or removed: another run of the set sees
  // that it is not a leftover.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  buffer_.reserve(kBufferSize);
  return true;
}

bool TempArchive::Write(const void* data, std::size_t size) {
  if (fd_ < 0) {
    errno_ = EBADF;
    return false;
  }
  const auto* p = static_cast<const char*>(data);
  // Earlier bytes go out first to keep the order: with 600 KiB buffered, 500 KiB more would pass
  // 1024 KiB, so the 600 are flushed and the 500 start a new buffer. A piece of 1 MiB or more thus
  // always finds the buffer empty and can skip it.
  if (buffer_.size() + size > kBufferSize && !Flush()) return false;
  if (size >= kBufferSize) {
    if (!WriteOut(p, size)) return false;
    written_ += size;
    flushed_ = written_;
  } else {
    buffer_.insert(buffer_.end(), p, p + size);
    written_ += size;
  }
  return true;
}

bool TempArchive::Truncate(std::uint64_t size) {
  if (fd_ < 0 || size > written_) {
    errno_ = fd_ < 0 ? EBADF : EINVAL;
    return false;
  }
  // With 1000 bytes written and 300 of them buffered, 700 are in the file: cutting to 800 keeps
  // 100 in the buffer, cutting to 500 drops the buffer and shortens the file.
  const std::uint64_t onFile = written_ - buffer_.size();
  if (size >= onFile) {  // only buffered bytes go
    buffer_.resize(static_cast<std::size_t>(size - onFile));
  } else {
    buffer_.clear();
    // ftruncate leaves the file position where it was; without the seek the next write would leave
    // a gap of zeros.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
      errno_ = errno;
      return false;
    }
    onDisk_ = size;
    if (flushed_ > size) flushed_ = size;
  }
  written_ = size;
  return true;
}

bool TempArchive::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  // Comparing with written_ - offset, after offset is known to be in range, avoids a sum that
  // could overflow.
  if (fd_ < 0 || offset > written_ || size > written_ - offset) {
    errno_ = fd_ < 0 ? EBADF : EINVAL;
    return false;
  }
  const auto* p = static_cast<const char*>(data);
  const std::uint64_t onFile = written_ - buffer_.size();
  // The part before the buffer is in the file (a copy-on-write file system
  // may still want room for it).
  const std::size_t head = offset < onFile ? static_cast<std::size_t>(std::min<std::uint64_t>(size, onFile - offset)) : 0;
  for (std::size_t done = 0; done < head;) {
    // pwrite leaves the file position alone, so later appends still land at the end.
    const ssize_t n = ::pwrite(fd_, p + done, head - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      if (errno_ == ENOSPC && onFull_ && onFull_()) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // With 700 bytes in the file, 100 bytes at offset 650 split into 50 by pwrite and 50 to the
  // buffer's start (650 + 50 - 700 = 0).
  if (head < size) std::memcpy(buffer_.data() + (offset + head - onFile), p + head, size - head);
  return true;
}

bool TempArchive::EmptyBuffer() {
  const bool ok = buffer_.empty() || WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
  if (ok) flushed_ = written_;
  return ok;
}

// kUnsupported is returned only before the first byte is copied, so the caller can copy the whole
// range itself without repeating any.
TempArchive::Copied TempArchive::CopyFrom(int fd, std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) {
    errno_ = EBADF;
    return Copied::kFailed;
  }
  // The copy lands at the file's current position, so buffered bytes must be there before it.
  if (!EmptyBuffer()) return Copied::kFailed;
  loff_t from = static_cast<loff_t>(offset);
  bool started = false;
  while (length > 0) {
    // The call advances both `from` and the position of fd_, so a retry continues where the last
    // one stopped.
    const ssize_t n = ::copy_file_range(fd, &from, fd_, nullptr, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Not between these files (another file system before Linux 5.19,
      // a file system without it): the caller copies through its buffer.
      if (!started && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        return Copied::kUnsupported;
      }
      errno_ = errno;
      if (errno_ == ENOSPC && onFull_ && onFull_()) continue;
      return Copied::kFailed;
    }
    if (n == 0) {  // the earlier archive is shorter than its cache says
      errno_ = EIO;
      return Copied::kFailed;
    }
    started = true;
    length -= static_cast<std::uint64_t>(n);
    written_ += static_cast<std::uint64_t>(n);
    onDisk_ += static_cast<std::uint64_t>(n);
  }
  flushed_ = written_;
  return Copied::kDone;
}

bool TempArchive::Flush() {
  if (fd_ < 0) {
    errno_ = EBADF;
    return false;
  }
  const bool ok = EmptyBuffer();
  // Start writing to disk now; Commit's fsync then has less to wait for.
  if (ok) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return ok;
}

// The data is synced before the rename, so the archive name never stands for contents still to be
// written. On failure the temporary and its lock stay until Discard.
bool TempArchive::Commit() {
  if (fd_ < 0) {
    errno_ = EBADF;
    return false;
  }
  if (!Flush()) return false;
  if (::fsync(fd_) != 0) {
    errno_ = errno;
    return false;
  }
  if (!RenameNoReplace(tempPath_, archivePath_)) {
    errno_ = errno;
    return false;
  }
  // From here Discard has no name left to unlink.
  tempPath_.clear();
  const int fd = fd_;
  fd_ = -1;
  ::close(fd);  // data already on disk; closing releases the lock
  const int dir = ::open(FolderOf(archivePath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // makes the new name durable
    ::close(dir);
  }
  return true;
}

// May be called repeatedly, and after Commit finds nothing to do. The name goes before the lock is
// released.
void TempArchive::Discard() {
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

// For "Set01.zip" the set is "Set", and ".Set02.zip.zlvtmp-aB3xY9" matches: 1 + 9 + 8 + 6 = 24
// characters. The two number characters may be anything.
bool IsTempOfSet(const std::string& name, const std::string& archiveName) {
  constexpr std::size_t kTagLength = sizeof(kTag) - 1;
  std::string_view set;
  std::size_t numberLength = 0;
  if (archiveName.size() >= 6 && EqualIgnoringAsciiCase(std::string_view(archiveName).substr(archiveName.size() - 4), ".zip")) {
    set = std::string_view(archiveName).substr(0, archiveName.size() - 6);
    numberLength = 2;
  } else {
    set = archiveName;  // not a numbered archive: only its own temporaries
  }
  const std::size_t expected = 1 + archiveName.size() + kTagLength + kRandomLength;
  // The exact length, checked first, keeps every later substr within the name.
  if (name.size() != expected || name[0] != '.') return false;
  const std::string_view n(name);
  if (n.substr(1, set.size()) != set) return false;  // set names compare exactly
  std::size_t pos = 1 + set.size() + numberLength;
  const std::string_view rest = std::string_view(archiveName).substr(set.size() + numberLength);  // ".zip" or ""
  if (!EqualIgnoringAsciiCase(n.substr(pos, rest.size()), rest)) return false;
  pos += rest.size();
  if (n.substr(pos, kTagLength) != kTag) return false;
  for (char c : n.substr(pos + kTagLength)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int RemoveStaleTemporaries(const std::string& archivePath) {
  const std::string folder = FolderOf(archivePath);
  const std::string archiveName = GetNamePart(archivePath);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (!IsTempOfSet(name, archiveName)) continue;
    const std::string path = JoinPath(folder, name);
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from blocking
    // the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The lock attempt fails at once while a running engine holds the file, and unlink is then not
    // reached.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlink(path.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace zelvane::zip
