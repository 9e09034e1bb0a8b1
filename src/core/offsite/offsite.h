// The off-site copy: a set's archives mirrored to a remote that rclone knows
// ("name:folder", accounts and keys in rclone's own configuration), listed
// and brought back from there. rclone runs as a child process with its
// arguments as a list (no shell); nothing of the set's password ever reaches
// it. Every call blocks the calling thread until rclone is done; it ends
// within seconds when `Control::cancelled` says so (rclone stopped, its
// temporary removed on a thread of its own), and when the storage stops
// answering (see rclone.h for the limits).
//
// Names on the remote, for the set "Daily":
//   Daily_2026-12-15_233012.zip        an archive of the set, by its date and time (UTC)
//   .Daily_2026-12-15_233012.zip.zlvpart-K3f9Qa   an upload under way
// An archive takes its final name only once rclone's check of the uploaded
// copy (size, and every hash the storage keeps) has passed, through a move on
// the server. Nothing else in the folder is ever touched: other sets, foreign
// files and names that only look like ours stay as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::offsite {

inline constexpr int kMaxKeep = 99;

// A set's remote: where, and how many archives of the set it keeps (0: as
// many as the set keeps locally).
struct Remote {
  std::string location;  // "name:folder", as rclone writes it
  int keep = 0;
};

// "" when `location` can name an rclone remote and folder ("name:folder",
// "name:", ":backend:folder"); otherwise the French reason.
std::string CheckLocation(std::string_view location);
// "" when 0 ≤ keep ≤ kMaxKeep; otherwise the French reason.
std::string CheckKeep(int keep);
// How many archives the remote keeps for a set that keeps `setKept` locally.
int KeptOnRemote(const Remote& remote, int setKept);

// The final name of an archive of `setName` made at `when`.
std::string RemoteName(std::string_view setName, std::time_t when);
// The set and time of one of our final names; nothing for any other name.
struct NameParts {
  std::string setName;
  std::time_t when = 0;
};
std::optional<NameParts> ParseRemoteName(std::string_view name);
// `location` and `name` joined with one "/" ("name:" + name at a remote's root).
std::string RemotePath(std::string_view location, std::string_view name);

// How a call went. `text` is French; `detail` is rclone's own last words, in
// English, for the messages ("Précisions").
struct Result {
  enum class Code { kOk, kFailed, kCancelled, kNoRclone };
  Code code = Code::kOk;
  std::string text;
  std::string detail;
  std::vector<std::string> uploaded;  // final names, in upload order
  std::vector<std::string> deleted;   // final names pruned, oldest first
  bool Ok() const { return code == Code::kOk; }
};

// A running transfer, from rclone's statistics: bytes of this whole call.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double speed = 0;      // bytes per second
  std::string current;   // final name of the archive under way
};

struct Control {
  // Asked about ten times a second while rclone works; true stops the call.
  std::function<bool()> cancelled;
  // Called on the calling thread, about once a second during a transfer.
  std::function<void(const Progress&)> progress;
  // The program to run; "rclone" is looked for in PATH.
  std::string program = "rclone";
};

struct RemoteArchive {
  std::string name;  // final name on the remote
  std::string setName;
  std::time_t when = 0;
  std::uint64_t size = 0;
};

struct Listing {
  Result result;
  std::vector<RemoteArchive> archives;  // newest first (then by set name)
};

// Our archives at `location`: those of `setName`, or of every set when
// `setName` is empty. A folder that does not exist yet holds none.
Listing ListRemote(const std::string& location, const std::string& setName, const Control& control);

// A local archive of the set.
struct LocalArchive {
  std::string path;
  std::time_t modified = 0;
  std::uint64_t size = 0;
};

// The copy that follows a run. `local`: the set's archives, newest (the new
// one) first. Uploads those that the remote lacks and that are among the
// `keep` newest of the remote's and the local ones together, newest first,
// then deletes the set's remote archives beyond `keep`, oldest first. A
// failed or cancelled upload stops the copy before anything is deleted.
// Temporaries of the set's uploads that earlier copies left (older than any
// upload lasts) are removed first.
Result CopySet(const std::string& location, int keep, const std::string& setName,
               const std::vector<LocalArchive>& local, const Control& control);

// Uploads `localPath` as `finalName` at `location`: under a temporary name,
// checked, then moved. The temporary is removed on every way out; one that
// a killed program leaves is removed by a later copy of the set.
Result Upload(const std::string& location, const std::string& localPath, const std::string& finalName,
              const Control& control);

// A remote archive brought to a private temporary file (0600 in a 0700
// folder locked while this object holds it), removed with this object.
class Downloaded {
 public:
  Downloaded() = default;
  Downloaded(Downloaded&& other) noexcept;
  Downloaded& operator=(Downloaded&& other) noexcept;
  ~Downloaded();
  const std::string& Path() const { return path_; }

 private:
  friend Result Download(const std::string& location, const std::string& name, const std::string& target,
                         Downloaded& into, const Control& control);
  void Remove();
  std::string folder_;
  std::string path_;
  std::string entry_;  // its entry in the cache folder, when it is elsewhere
  int lock_ = -1;
};

// Brings `name` from `location` for a restore into `target` ("/": the
// original places), onto the target's file system: into a hidden private
// folder of the target, or of the user's cache folder ($XDG_CACHE_HOME/zelvane)
// when the target is "/", missing or not writable; refused when the remote
// size does not fit there. Downloads of earlier restores that nobody holds
// any more are removed first. `into` receives the file. The size is checked
// against the remote's listing (rclone checks hashes itself).
Result Download(const std::string& location, const std::string& name, const std::string& target,
                Downloaded& into, const Control& control);

// A program about to end waits, at most `limit`, for the clean-ups that
// cancels left to threads of their own; what they have not removed by then
// keeps its name for a later copy.
void AwaitCleanUps(std::chrono::milliseconds limit);

}  // namespace zelvane::offsite
