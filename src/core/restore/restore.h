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
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace zelvane::restore {

enum class Answer { kReplace, kKeepBoth, kSkip };

// A name taken in the target: the copy in the archive and what the disk holds.
struct Conflict {
  std::string path;  // where the copy would go
  std::uint64_t size = 0;
  std::time_t modified = 0;
  std::uint64_t diskSize = 0;
  std::time_t diskModified = 0;
  bool diskFolder = false;  // a folder is in the way (never replaced)
};

class RestoreEvents {
 public:
  virtual ~RestoreEvents() = default;
  // `conflict.path` exists already in the target and is not the same file as
  // the archive's. `forAll`: the answer holds for every later conflict.
  virtual Answer Exists(const Conflict& conflict, bool& forAll) = 0;
  virtual void Progress(std::uint64_t /*done*/, std::uint64_t /*total*/, const std::string& /*current*/) {}
  // Asked before anything is written when the archive is of a set with a
  // password but holds no valid seal: its entries cannot be checked
  // (`warning`, French). false: nothing is restored.
  virtual bool Unchecked(const std::string& /*warning*/) { return true; }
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
  // In a chosen folder: each selected item directly in it under its own name
  // (a folder with the tree it holds); else its whole stored path below it.
  bool ownNames = false;
  // The target is made, with its parents, once the password is known good.
  bool createTarget = false;
  // When not empty: of what `selection` holds, only these entries (a folder
  // with what it holds) and the folders above them; `selection` still says
  // where they go. What a search shows of a selected folder.
  std::vector<std::string> only;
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
  // Files the disk holds already, the same (size, time, CRC-32): left alone.
  std::size_t alreadyThere = 0;
  // Copies kept beside a file that existed: that file's path, the copy's name.
  std::vector<std::pair<std::string, std::string>> keptBoth;
  std::vector<Problem> failed;   // could not be restored
  std::vector<Problem> refused;  // would lead outside the target, or of a kind not restored
  // Not what the archive's seal lists: added or changed without the password.
  std::vector<Problem> tampered;
  bool unchecked = false;  // of a set with a password, without a valid seal
  // DamageNote of a damaged archive, read from its local headers: what it
  // held may not all be there.
  std::string damage;
};

RestoreResult Restore(const RestoreRequest& request, RestoreEvents& events);

// The name an entry takes when restored in place: "/" and the entry's name.
std::string OriginalPath(const std::string& entryName);

// The name an entry takes below a chosen folder when selected items keep
// their own names: the part of its name from the outermost of `selection`
// (names as stored or original paths) that holds it, "home/anne/Documents/a/b"
// selected as "home/anne/Documents" giving "Documents/a/b". Unchanged when
// nothing of `selection` holds it.
std::string PlacedName(const std::string& entryName, const std::vector<std::string>& selection);

// What a restore did, counted: "2 fichiers restaurés, 1 déjà présent
// (identique), 0 laissé tel quel, 0 non restauré" (those already there only
// when there are some).
std::string ShownCounts(const RestoreResult& result);

}  // namespace zelvane::restore
