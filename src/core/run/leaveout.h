// What a run leaves out of its sources besides the destination and the
// program's own folders: caches and trash, unless the set takes them, and the
// set's own exclusions; and what each of them left out, for the messages.
//
// Caches and trash are the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), the trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash, and
// ".Trash-UID" and ".Trash" at the root of every mounted file system), all
// left out whole, and every folder holding a cache tag (a file CACHEDIR.TAG
// beginning with the standard signature), whose content is left out but
// whose tag is kept.
//
// What a source row names is the user's explicit choice and wins: a row
// whose folder is, or lies in, a cache or a trash takes it whole; the rules
// apply to what the walk meets below a row's folder, never to the folder
// itself; a file whose path a row gives in full is never left out.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/run/exclusionrules.h"
#include "core/sizes.h"

namespace zelvane {

inline constexpr char kCacheTagName[] = "CACHEDIR.TAG";

// Whether `folder` holds a cache tag: a regular file CACHEDIR.TAG whose first
// bytes are the signature line's "Signature: 8a477f597d28d172789f06886806bc55".
bool HasCacheTag(const std::string& folder);

struct LeftOutCount {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

class LeaveOut {
 public:
  // `mountPoints`: where file systems are mounted (their trash folders);
  // `home`: what "~" stands for.
  LeaveOut(const ExclusionSettings& settings, const std::vector<std::string>& mountPoints, const std::string& home);

  // Asked while a folder left out is measured: true cuts the count short.
  void SetStop(std::function<bool()> stop) { stop_ = std::move(stop); }
  // Before the folders or files of each source row ('A', 'B' or 'X').
  void BeginRow(char kind, const std::string& text);
  // For each folder the walk of an 'A' row meets (its top included): true
  // leaves it out with everything below it.
  bool SkipFolder(const std::string& path, const struct stat& folder);
  // For each file the engine is about to take; safe from another thread.
  bool SkipFile(const std::string& path);

  // The messages of a run: one for caches and trash, one for the set's own
  // exclusions, each only when it left out files the rows would have taken.
  std::vector<std::string> Notes() const;
  // Everything left out so far.
  LeftOutCount Total() const;

 private:
  enum class Kind { kCache, kTrash };
  struct Known {  // a default folder: the cache folder or a trash
    std::string path;
    Kind kind;
    dev_t device;
    ino_t inode;
  };
  struct Folder {  // a folder left out, or the content of a tagged one
    std::string path;
    Kind kind;
    LeftOutCount count;
    dev_t device;
    ino_t inode;
  };
  const Known* KnownFolder(const struct stat& st) const;
  bool InCacheOrTrash(const std::string& folder) const;
  // Counts what is below `path` that the row's mask takes and no mask it was
  // counted with before took; false when it was counted with this mask already.
  bool Count(const std::string& path, const struct stat& st, bool keepTag, LeftOutCount& count);
  // Adds what Count found in a cache or a trash to the folder's line.
  void AddFolder(const std::string& path, Kind kind, const struct stat& st, const LeftOutCount& count);

  bool takeCachesAndTrash_;
  std::function<bool()> stop_;
  ExclusionRules rules_;
  std::vector<Known> known_;
  // The current row.
  std::string rowFolder_;
  std::string rowMask_;  // files below a folder left out count when the row's mask takes them
  bool rowTakesCaches_ = false;

  mutable std::mutex mutex_;  // what follows is also used from the engine's thread
  std::unordered_set<std::string> explicitFiles_;    // entry names of files rows give in full
  std::unordered_set<std::string> explicitFolders_;  // rows' folders, without trailing "/"
  std::unordered_set<std::string> tagged_;           // tagged folders met, as the walk spells them
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> counted_;  // the masks each folder was counted with
  std::vector<Folder> folders_;
  std::vector<LeftOutCount> byPattern_;
  std::unordered_set<std::string> filesLeftOut_;  // entry names, each counted once
};

// Walks `rows` ((kind, text) as in a set) as a run does, asking `leaveOut`
// about every folder and file; `stop` is asked now and then.
void WalkRows(const std::vector<std::pair<char, std::string>>& rows, LeaveOut& leaveOut,
              const std::function<bool()>& stop);
// What `rows` would leave out under `settings`.
LeftOutCount PreviewLeftOut(const std::vector<std::pair<char, std::string>>& rows, const ExclusionSettings& settings,
                            const std::vector<std::string>& mountPoints, const std::string& home,
                            const std::function<bool()>& stop);
// "Aucun fichier ne serait laissé de côté", "1 fichier, 12,0 Ko serait
// laissé de côté", "3 fichiers, 4,5 Mo seraient laissés de côté".
std::string PreviewText(const LeftOutCount& count);


}  // namespace zelvane
