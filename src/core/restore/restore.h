// Bringing files back from an archive. Every file is written under a
// temporary name in its target folder and takes its name only once whole and
// checked (libarchive checks each entry's CRC-32, or its authentication code
// when encrypted), so a failure, a wrong password or a cancel never leaves a
// partial file under a real name. Nothing is written outside the target:
// entries with absolute names or ".." are refused, no path goes through a
// link that the restore itself made (nor, in a chosen folder, through any
// link), and in a chosen folder a link is made only when its target,
// resolved name by name through the links on the disk, stays inside it.
// Folders the restore creates are 0700 while it writes in them, and get the
// mode, times (and, as root, owner) of their entry at the end. Temporaries
// that a killed restore left in a folder written to are removed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvane::restore {

enum class Answer { kReplace, kKeepBoth, kSkip };

class RestoreEvents {
 public:
  virtual ~RestoreEvents() = default;
  // `path` exists already in the target. `forAll`: the answer holds for every
  // later conflict.
  virtual Answer Exists(const std::string& path, bool& forAll) = 0;
  virtual void Progress(std::uint64_t /*done*/, std::uint64_t /*total*/, const std::string& /*current*/) {}
};

struct RestoreRequest {
  std::string archive;   // the archive's path
  std::string password;  // for an encrypted archive
  std::string target;    // "/" restores at the original place
  // Entry names (a folder stands for what it holds); empty: everything.
  std::vector<std::string> selection;
  const std::atomic<bool>* cancel = nullptr;
  // When set: the file the user chose. A run of the set may have renamed the
  // archives since; another file under that name restores nothing.
  dev_t device = 0;
  ino_t inode = 0;
};

struct Problem {
  std::string path;    // the entry's name
  std::string reason;  // French
  std::string detail;  // libarchive's own words, in English, for "Précisions"; often empty
};

struct RestoreResult {
  bool started = false;     // false: nothing was written, `message` says why
  std::string message;      // French
  std::string detail;       // libarchive's words behind `message`, for "Précisions"
  bool wrongPassword = false;
  bool archiveChanged = false;  // the name no longer names the chosen file
  bool cancelled = false;
  std::size_t restored = 0;  // files, links and folders made or replaced
  std::size_t skipped = 0;   // left as they were after a conflict
  std::vector<Problem> failed;   // could not be restored
  std::vector<Problem> refused;  // would lead outside the target, or of a kind not restored
};

RestoreResult Restore(const RestoreRequest& request, RestoreEvents& events);

// The name an entry takes when restored in place: "/" and the entry's name.
std::string OriginalPath(const std::string& entryName);

}  // namespace zelvane::restore
