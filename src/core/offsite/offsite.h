// The off-site copy: a set's archives mirrored to a remote that rclone knows
// ("name:folder", accounts and keys in rclone's own configuration), listed
// and brought back from there. rclone runs as a child process with its
// arguments as a list (no shell); nothing of the set's password ever reaches
// it. Every call blocks the calling thread until rclone is done, and ends at
// once (rclone killed, its temporary removed) when `Control::cancelled` says so.
//
// Names on the remote, for the set "Daily":
//   Daily_2026-12-15_233012.zip        an archive of the set, by its date and time (UTC)
//   .Daily_2026-12-15_233012.zip.zlvpart-K3f9Qa   an upload under way
// An archive takes its final name only once rclone's check of the uploaded
// copy (size, and every hash the storage keeps) has passed, through a move on
// the server. Nothing else in the folder is ever touched: other sets, foreign
// files and names that only look like ours stay as they are.
#pragma once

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
Result CopySet(const std::string& location, int keep, const std::string& setName,
               const std::vector<LocalArchive>& local, const Control& control);

// Uploads `localPath` as `finalName` at `location`: under a temporary name,
// checked, then moved. The temporary is removed on every way out.
Result Upload(const std::string& location, const std::string& localPath, const std::string& finalName,
              const Control& control);

// A remote archive brought to a private temporary file (0600 in a 0700
// folder), removed with this object.
class Downloaded {
 public:
  Downloaded() = default;
  explicit Downloaded(std::string folder, std::string path) : folder_(std::move(folder)), path_(std::move(path)) {}
  Downloaded(Downloaded&& other) noexcept;
  Downloaded& operator=(Downloaded&& other) noexcept;
  ~Downloaded();
  const std::string& Path() const { return path_; }

 private:
  void Remove();
  std::string folder_;
  std::string path_;
};

// Brings `name` from `location`; `into` receives the temporary file. The size
// is checked against the remote's listing (rclone checks hashes itself).
Result Download(const std::string& location, const std::string& name, Downloaded& into, const Control& control);

}  // namespace zelvane::offsite
