// The off-site copy: a set's archives mirrored to a remote that rclone knows
// ("name:folder", accounts and keys in rclone's own configuration), listed
// and brought back from there. rclone runs as a child process with its
// arguments as a list (no shell); nothing of the set's password ever reaches
// it. Every call blocks the calling thread until rclone is done; it ends
// within seconds when `Control::cancelled` says so (rclone stopped, its
// temporary removed on a thread of its own), and when the storage stops
// answering (see rclone.h for the limits).
//
// Names on the remote, for the set "Daily" of the set file whose identity is
// "pc-salon_3f9a" (the machine's name, and a hash of its machine id and of the
// set file's path):
//   Daily_pc-salon_3f9a_2026-12-15_233012.zip   an archive, by its date and time (UTC)
//   .Daily_pc-salon_3f9a_2026-12-15_233012.zip.zlvpart-K3f9Qa   an upload under way
//   Daily_2026-12-15_233012.zip                 an archive uploaded under the earlier
//                                               names: listed and restored, never deleted
// Two machines, or two set files of one name, copying to one folder so never
// count or delete each other's archives. An archive takes its final name only
// once rclone's check of the uploaded copy (size, and every hash the storage
// keeps) has passed, through a move on the server. Nothing else in the folder
// is ever touched: other sets and machines, foreign files and names that only
// look like ours stay as they are, and a file under one of our names that is
// not what was uploaded (another size or hash, a date to come) is neither
// counted nor deleted without a word.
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

// An archive a run uploaded, as the storage holds it.
struct UploadedCopy {
  std::string name;
  std::uint64_t size = 0;
  std::string hashType, hash;  // empty when the storage keeps none
  std::string fingerprint;     // the local archive's (see ArchiveFingerprint); "" if unknown
  bool operator==(const UploadedCopy&) const = default;
};

// A set's remote: where, and how many archives of the set it keeps (0: as
// many as the set keeps locally); this set file's identity there and what
// its runs uploaded, kept in the user's settings.
struct Remote {
  std::string location;  // "name:folder", as rclone writes it
  int keep = 0;
  std::string identity;  // "pc-salon_3f9a"; see MakeIdentity
  std::vector<UploadedCopy> uploaded;
};

// The identity of the set file `setPath` on the machine `hostName` whose
// machine id is `machineId`: the host name (letters, digits and "-" only,
// at most 24) and 4 hexadecimal digits of a hash of the id and the path.
std::string MakeIdentity(std::string_view hostName, std::string_view machineId, std::string_view setPath);

// "" when `location` can name an rclone remote and folder ("name:folder",
// "name:", ":backend:folder"); otherwise the French reason.
std::string CheckLocation(std::string_view location);
// "" when 0 ≤ keep ≤ kMaxKeep; otherwise the French reason.
std::string CheckKeep(int keep);
// How many archives the remote keeps for a set that keeps `setKept` locally.
int KeptOnRemote(const Remote& remote, int setKept);

// The final name of an archive of `setName` made at `when`, for the set file
// of `identity` (empty: the earlier names, without one). A set name that is
// not UTF-8 has its other bytes, and its "%", as "%XX".
std::string RemoteName(std::string_view setName, std::string_view identity, std::time_t when);
// The set, identity and time of one of our final names; nothing for any
// other name. An identity is taken from a name that ends, before its date,
// in "_HOST_hhhh"; else the name is an earlier one, without identity.
struct NameParts {
  std::string setName;
  std::string identity;  // "" for the earlier names
  std::time_t when = 0;
};
std::optional<NameParts> ParseRemoteName(std::string_view name);
// Whether `name` is an archive of `setName` for `identity` (or, when
// `earlier` is set, one of that set under the earlier names); its time.
std::optional<std::time_t> OwnArchiveTime(std::string_view name, std::string_view setName,
                                          std::string_view identity, bool earlier = false);
// `location` and `name` joined with one "/" ("name:" + name at a remote's root).
std::string RemotePath(std::string_view location, std::string_view name);

// How a call went. `text` is French; `detail` is rclone's own last words, in
// English, for the messages ("Précisions").
struct Result {
  enum class Code { kOk, kFailed, kCancelled, kNoRclone };
  Code code = Code::kOk;
  std::string text;
  std::string detail;
  // The configuration is encrypted and its password missing or wrong.
  bool configPassword = false;
  std::vector<std::string> uploaded;  // final names, in upload order
  std::vector<std::string> deleted;   // final names pruned, oldest first
  // French, one line each: what the copy left alone and why, what it deleted
  // to make room on a full storage.
  std::vector<std::string> notes;
  // CopySet, once the remote was listed: this set file's archives there as
  // its runs uploaded them, after this copy (what Remote::uploaded becomes).
  std::optional<std::vector<UploadedCopy>> copies;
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
  std::string identity;  // "" for an archive uploaded under the earlier names
  std::time_t when = 0;
  std::uint64_t size = 0;
};

struct Listing {
  Result result;
  std::vector<RemoteArchive> archives;  // newest first (then by set name)
};

// Our archives at `location`: those of `setName` for `identity` and those
// of `setName` under the earlier names, or of every set and machine when
// `setName` is empty. A folder that does not exist yet holds none.
Listing ListRemote(const std::string& location, const std::string& setName, const std::string& identity,
                   const Control& control);

// A local archive of the set.
struct LocalArchive {
  std::string path;
  std::time_t modified = 0;
  std::uint64_t size = 0;
};

// The copy that follows a run. `local`: the set's archives, newest (the new
// one) first. Of the remote, only this set file's own archives count (those
// of `remote.identity`, as uploaded: a size or hash other than recorded, or a
// date to come, and the file is left alone, in `notes`). Uploads the local
// archives that the remote lacks and that are among the `keep` newest of the
// remote's and the local ones together, newest first, then deletes this set
// file's remote archives beyond `keep`, oldest first. When the storage is
// full, this set file's oldest remote archive is deleted (never the newest,
// one at least kept) and the upload tried again. Any other failed or
// cancelled upload stops the copy before anything is deleted. Temporaries of
// this set file's uploads that earlier copies left (older than any upload
// lasts) are removed first.
Result CopySet(const Remote& remote, int keep, const std::string& setName, const std::vector<LocalArchive>& local,
               const Control& control);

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
