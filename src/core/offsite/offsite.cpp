// The off-site calls of offsite.h over the rclone driver: names, listing,
// the checked upload, the copy that follows a run, and the download.
#include "core/offsite/offsite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/offsite/filehashes.h"
#include "core/offsite/localnames.h"
#include "core/offsite/rclone.h"
#include "core/paths.h"

namespace zelvane::offsite {
namespace {

// The hashes compared after an upload, when the storage keeps them (S3,
// Drive, B2, SFTP, OneDrive, Dropbox); storages with none are checked by size.
const std::vector<std::string> kHashes = {"md5", "sha1", "quickxor", "dropbox"};

// "_2026-12-15_233012.zip"
constexpr std::size_t kStampLength = 22;

// An upload's temporary name: "." + final name + ".zlvpart-" + a tag of
// kTagLength letters or digits.
constexpr std::string_view kTemporaryMark = ".zlvpart-";
constexpr std::size_t kTagLength = 6;
// No upload of ours lasts longer: a temporary of the set older than that was
// left by a run that could not remove it (killed, or cut short).
constexpr std::time_t kLongestUpload = 24 * 3600;

// A download's private folder, in the restore's target or the cache folder;
// in the cache, also a link to each one made elsewhere.
constexpr std::string_view kDownloadPrefix = ".zelvane-distant-";

Result NoRclone() {
  Result r;
  r.code = Result::Code::kNoRclone;
  r.text = "rclone n'est pas installé : la copie hors site en a besoin (paquet Debian « rclone »).";
  return r;
}

// `text` for a call on `location` that failed, unless the storage did not
// answer or rclone's message tells why (see Classify).
Result Failed(const std::string& location, std::string text, const RcloneRun& run) {
  if (!run.started) return NoRclone();
  Result r;
  r.code = run.cancelled ? Result::Code::kCancelled : Result::Code::kFailed;
  std::string trouble = TroubleText(location, run);
  r.text = run.cancelled      ? "La copie hors site a été annulée."
           : run.NoAnswer()   ? NoAnswerText(location, run)
           : !trouble.empty() ? std::move(trouble)
                              : std::move(text);
  r.detail = run.error;
  r.configPassword = !run.cancelled && Classify(run) == Trouble::kConfigPassword;
  return r;
}

bool Cancelled(const Control& control) { return control.cancelled && control.cancelled(); }

Result CancelledResult() {
  Result r;
  r.code = Result::Code::kCancelled;
  r.text = "La copie hors site a été annulée.";
  return r;
}

std::string TemporaryName(const std::string& finalName) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string tag;
  for (std::size_t i = 0; i < kTagLength; ++i) tag += kLetters[random() % (sizeof kLetters - 1)];
  return "." + finalName + std::string(kTemporaryMark) + tag;
}

// Whether `name` is the temporary of an upload of one of `setName`'s archives.
bool IsTemporaryOf(std::string_view name, std::string_view setName, std::string_view identity) {
  const std::size_t suffix = kTemporaryMark.size() + kTagLength;
  if (name.size() <= 1 + suffix || name.front() != '.' ||
      name.substr(name.size() - suffix, kTemporaryMark.size()) != kTemporaryMark)
    return false;
  const std::string_view tag = name.substr(name.size() - kTagLength);
  if (!std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return false;
  return OwnArchiveTime(name.substr(1, name.size() - 1 - suffix), setName, identity).has_value();
}

// Returns -1 at the first character that is not a digit; the caller makes sure that at + count
// lies within the text.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A listing's "ModTime" ("2026-12-15T23:30:12.5+01:00", "…Z") as a time.
std::optional<std::time_t> ParseModTime(std::string_view text) {
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  std::tm t{};
  t.tm_year = Digits(text, 0, 4) - 1900;
  t.tm_mon = Digits(text, 5, 2) - 1;
  t.tm_mday = Digits(text, 8, 2);
  t.tm_hour = Digits(text, 11, 2);
  t.tm_min = Digits(text, 14, 2);
  t.tm_sec = Digits(text, 17, 2);
  if (t.tm_year < 0 || t.tm_mon < 0 || t.tm_mday < 0 || t.tm_hour < 0 || t.tm_min < 0 || t.tm_sec < 0)
    return std::nullopt;
  std::size_t at = 19;
  if (text[at] == '.')
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;) ++at;
  long offset = 0;
  if (at + 1 == text.size() && text[at] == 'Z') {
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const int hours = Digits(text, at + 1, 2), minutes = Digits(text, at + 4, 2);
    if (hours < 0 || minutes < 0) return std::nullopt;
    offset = (text[at] == '-' ? -1L : 1L) * (hours * 3600L + minutes * 60L);
  } else {
    return std::nullopt;
  }
  return ::timegm(&t) - offset;
}

// Removes the temporaries `names` that earlier runs left at `location`
// (StaleTemporaries); what cannot be removed now waits for a later copy.
void RemoveStaleTemporaries(const std::string& location, const std::vector<std::string>& names,
                            const Control& control) {
  for (const std::string& name : names)
    if (!RunRclone(control, {"deletefile", RemotePath(location, name)}).Ok()) return;
}

// Size and hashes of one file, from `lsjson --stat`.
struct Stat {
  bool ok = false;
  std::uint64_t size = 0;
  std::map<std::string, std::string, std::less<>> hashes;
};

Stat ParseStat(const RcloneRun& run) {
  Stat st;
  const auto json = ParseJson(run.output);
  if (!run.Ok() || !json || json->kind != Json::Kind::kObject) return st;
  st.ok = true;
  st.size = static_cast<std::uint64_t>(std::max(0.0, json->Number("Size", 0)));  // -1: unknown
  if (const Json* h = json->Find("Hashes"); h != nullptr && h->kind == Json::Kind::kObject)
    for (const auto& [type, value] : h->object)
      if (value.kind == Json::Kind::kString && !value.string.empty()) st.hashes[type] = value.string;
  return st;
}

Result UploadPart(const std::string& location, const std::string& localPath, const std::string& finalName,
                  const Control& control, std::uint64_t before, std::uint64_t total, UploadedCopy* copied = nullptr) {
  struct stat local {};
  if (::stat(localPath.c_str(), &local) != 0 || !S_ISREG(local.st_mode)) {
    Result r;
    r.code = Result::Code::kFailed;
    r.text = "L'archive " + localPath + " n'a pas pu être lue pour la copie hors site.";
    return r;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(local.st_size);
  const std::string temporary = RemotePath(location, TemporaryName(finalName));
  const std::string finalPath = RemotePath(location, finalName);
  // After a cancel or a stall, on a thread that nobody waits for.
  const auto removeTemporary = [&](const RcloneRun& after) { CleanUp(control, after, {{"deletefile", temporary}}); };

  const auto stats = [&](const Json& s) {
    if (!control.progress) return;
    Progress p;
    p.done = before + std::min<std::uint64_t>(static_cast<std::uint64_t>(s.Number("bytes")), size);
    p.total = total;
    p.speed = s.Number("speed");
    p.current = finalName;
    control.progress(p);
  };
  // The archive's MD5 and SHA-1, each read on a thread of its own while the
  // archive is sent (it is in the page cache, or read for rclone anyway);
  // stopped when the storage keeps neither.
  std::atomic<bool> stopHashing = false;
  std::map<std::string, std::future<std::string>, std::less<>> hashing;
  for (const char* type : {"md5", "sha1"})
    hashing[type] = std::async(std::launch::async, [&localPath, &stopHashing, &control, type] {
      return FileHash(localPath, type, [&] { return stopHashing.load() || Cancelled(control); });
    });
  // Those of `wanted` taken here.
  const auto localHashes = [&](const std::map<std::string, std::string, std::less<>>& wanted) {
    std::map<std::string, std::string, std::less<>> mine;
    for (const auto& [type, value] : wanted)
      if (auto it = hashing.find(type); it != hashing.end())
        if (std::string hash = it->second.get(); !hash.empty()) mine[type] = std::move(hash);
    stopHashing = true;
    return mine;
  };
  // --no-check-dest: the temporary name is new, there is nothing to compare with.
  // --ignore-checksum: the copy the storage holds is checked below, once,
  // against the archive; rclone's own check would read both a second time.
  RcloneRun copy = RunRclone(control, {"copyto", "--no-check-dest", "--ignore-checksum", localPath, temporary}, stats);
  if (!copy.Ok()) {
    stopHashing = true;
    if (copy.started) removeTemporary(copy);
    return Failed(location, "L'envoi de " + finalName + " vers « " + location + " » a échoué.", copy);
  }
  // rclone's own check after the transfer, once more on what the storage now
  // holds: the size, and each hash it keeps against the same of the archive.
  std::vector<std::string> statArgs = {"lsjson", "--stat", "--no-mimetype"};
  for (const auto& h : kHashes) statArgs.insert(statArgs.end(), {"--hash-type", h});
  std::vector<std::string> remoteArgs = statArgs;
  remoteArgs.push_back(temporary);
  const RcloneRun remoteStat = RunRclone(control, remoteArgs);
  const Stat remote = ParseStat(remoteStat);
  bool same = remote.ok && remote.size == size;
  const auto mine = localHashes(same ? remote.hashes : decltype(remote.hashes){});
  if (same && !remote.hashes.empty()) {
    // Hashes this process did not take (QuickXOR, Dropbox's) come from rclone.
    std::vector<std::string> localArgs = {"lsjson", "--stat", "--no-mimetype"};
    for (const auto& [type, value] : remote.hashes)
      if (mine.count(type) == 0) localArgs.insert(localArgs.end(), {"--hash-type", type});
    Stat theirs;
    theirs.ok = true;
    if (localArgs.size() > 3) {
      localArgs.push_back(localPath);
      theirs = ParseStat(RunRclone(control, localArgs, {}, false));
    }
    same = theirs.ok;
    for (const auto& [type, value] : remote.hashes) {
      const auto own = mine.find(type);
      const auto it = own != mine.end() ? own : theirs.hashes.find(type);
      if ((own != mine.end() || it != theirs.hashes.end()) && it->second != value) same = false;
    }
  }
  if (!same) {
    removeTemporary(remoteStat);
    if (Cancelled(control)) return CancelledResult();
    if (!remote.ok)
      return Failed(location, "La copie de " + finalName + " sur « " + location + " » n'a pas pu être vérifiée.",
                    remoteStat);
    Result r;
    r.code = Result::Code::kFailed;
    r.text = "La copie de " + finalName + " sur « " + location +
             " » ne correspond pas à l'archive (taille ou somme de contrôle) : elle a été supprimée.";
    return r;
  }
  const RcloneRun move = RunRclone(control, {"moveto", temporary, finalPath});
  if (!move.Ok()) {
    removeTemporary(move);
    return Failed(location, "La copie de " + finalName + " sur « " + location + " » n'a pas pu prendre son nom.", move);
  }
  if (copied != nullptr) {
    *copied = {finalName, size, {}, {}, {}};
    if (!remote.hashes.empty()) std::tie(copied->hashType, copied->hash) = *remote.hashes.begin();
  }
  Result r;
  r.uploaded.push_back(finalName);
  return r;
}

// Whether rclone's words say that the storage has no room left: a full
// disk (or too little of it to preallocate), a quota, WebDAV's 507, a
// request too large (413), FTP's 452 and 552.
bool NoRoom(const Result& r) {
  std::string words = r.detail;
  std::transform(words.begin(), words.end(), words.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* sign : {"no space left", "remaining disk space", "quota", "insufficient storage", "507", "413 ",
                           "request entity too large", "disk full", "storage full", "not enough space", "452 ", "552 "})
    if (words.find(sign) != std::string::npos) return true;
  return false;
}

// Deletes the files `names` of `location` (one name a line, none with a line
// break) with one rclone: only those, nothing below the folder.
Result RemoveAll(const std::string& location, const std::vector<std::string>& names, const Control& control) {
  const char* base = std::getenv("TMPDIR");
  std::string list = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zelvane-suppr-XXXXXX";
  const int fd = ::mkstemp(list.data());
  if (fd < 0) {
    Result r;
    r.code = Result::Code::kFailed;
    r.text = "Les archives en trop n'ont pas pu être supprimées de « " + location + " » (aucun fichier temporaire).";
    return r;
  }
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) {
    ::unlink(list.c_str());
    Result r;
    r.code = Result::Code::kFailed;
    r.text = "Les archives en trop n'ont pas pu être supprimées de « " + location + " » (fichier temporaire).";
    return r;
  }
  const RcloneRun del = RunRclone(control, {"delete", "--files-from-raw", list, "--max-depth", "1", location});
  ::unlink(list.c_str());
  if (!del.Ok())
    return Failed(location, "Les archives en trop n'ont pas pu être supprimées de « " + location + " ».", del);
  return {};
}

// The length of the UTF-8 sequence at `at`, 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  const std::size_t n = c < 0x80                          ? 1
                        : (c & 0xe0) == 0xc0 && c >= 0xc2 ? 2
                        : (c & 0xf0) == 0xe0              ? 3
                        : (c & 0xf8) == 0xf0 && c <= 0xf4 ? 4
                                                          : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[at + i]) & 0xc0) != 0x80) return 0;
  const auto d = static_cast<unsigned char>(s[at + 1 < s.size() ? at + 1 : at]);
  if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0) || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90))
    return 0;  // overlong, a surrogate, beyond U+10FFFF
  return n;
}

// A set name as remote names hold it: as it is when it is UTF-8 (storages
// keep UTF-8 names only); otherwise each byte that is not, and each "%", as
// "%XX", so that it comes back the same from every listing.
std::string RemoteSetName(std::string_view setName) {
  bool utf8 = true;
  for (std::size_t at = 0; at < setName.size() && utf8;) {
    const std::size_t n = Utf8Length(setName, at);
    utf8 = n > 0;
    at += n;
  }
  if (utf8) return std::string(setName);
  std::string out;
  for (std::size_t at = 0; at < setName.size();) {
    const std::size_t n = setName[at] == '%' ? 0 : Utf8Length(setName, at);
    if (n > 0) {
      out.append(setName.substr(at, n));
      at += n;
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(setName[at++]));
    out += hex;
  }
  return out;
}

std::string Hex4(std::uint64_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value & 0xffff));
  return text;
}

bool IsIdentity(std::string_view text) {
  // "HOST_hhhh": the host's letters, digits and "-", then four hexadecimal digits.
  if (text.size() < 6 || text[text.size() - 5] != '_') return false;
  const std::string_view host = text.substr(0, text.size() - 5), hash = text.substr(text.size() - 4);
  return host.size() <= 24 &&
         std::all_of(host.begin(), host.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }) &&
         std::all_of(hash.begin(), hash.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string MakeIdentity(std::string_view hostName, std::string_view machineId, std::string_view setPath) {
  std::string host;
  for (const char c : hostName) {
    if (c == '.') break;  // the name, without its domain
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') host += c;
    if (host.size() == 24) break;
  }
  if (host.empty()) host = "pc";
  // FNV-1a over the machine id, a separator and the path: stable everywhere.
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  };
  mix(machineId);
  mix(std::string_view("\0", 1));
  mix(setPath);
  return host + "_" + Hex4(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

std::string CheckLocation(std::string_view location) {
  const std::string shown(location);
  if (location.empty())
    return "Indiquez le stockage distant sous la forme nom:dossier (un stockage ajouté avec « rclone config »).";
  if (location.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return "Le stockage distant contient un caractère de contrôle.";
  if (location.front() == '-') return "Le stockage distant « " + shown + " » ne peut pas commencer par « - ».";
  std::size_t colon = location.find(':');
  std::string_view name = location.substr(0, colon);
  if (colon != std::string_view::npos && colon == 0) {
    // ":backend:folder", a storage described on the spot
    colon = location.find(':', 1);
    name = colon == std::string_view::npos ? std::string_view() : location.substr(1, colon - 1);
  }
  const bool named =
      colon != std::string_view::npos && !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '+' ||
               c == '@' || c == ' ';
      });
  if (!named || name.front() == ' ' || name.back() == ' ')
    return "« " + shown + " » ne désigne pas un stockage rclone : écrivez nom:dossier (par exemple nas:Sauvegardes).";
  return {};
}

std::string CheckKeep(int keep) {
  // 0 passes, because KeptOnRemote then follows the count of the set.
  if (keep < 0 || keep > kMaxKeep)
    return "Le nombre d'archives à conserver sur le stockage distant (" + std::to_string(keep) +
           ") doit être compris entre 1 et " + std::to_string(kMaxKeep) + ".";
  return {};
}

// A positive count of the remote wins, up to kMaxKeep; otherwise the count of the set applies,
// brought into 1..kMaxKeep, so the result is at least 1.
int KeptOnRemote(const Remote& remote, int setKept) {
  return remote.keep > 0 ? std::min(remote.keep, kMaxKeep) : std::clamp(setKept, 1, kMaxKeep);
}

std::string RemoteName(std::string_view setName, std::string_view identity, std::time_t when) {
  std::tm t{};
  ::gmtime_r(&when, &t);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "_%04d-%02d-%02d_%02d%02d%02d.zip", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return RemoteSetName(setName) + (identity.empty() ? std::string() : "_" + std::string(identity)) + stamp;
}

std::optional<NameParts> ParseRemoteName(std::string_view name) {
  if (name.size() <= kStampLength) return std::nullopt;
  const std::string_view stamp = name.substr(name.size() - kStampLength);
  if (stamp[0] != '_' || stamp[5] != '-' || stamp[8] != '-' || stamp[11] != '_' || stamp.substr(18) != ".zip")
    return std::nullopt;
  std::tm t{};
  const int year = Digits(stamp, 1, 4), month = Digits(stamp, 6, 2), day = Digits(stamp, 9, 2);
  const int hour = Digits(stamp, 12, 2), minute = Digits(stamp, 14, 2), second = Digits(stamp, 16, 2);
  if (year < 1970 || month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  std::tm normalised = t;  // timegm carries 31 June over to 1 July
  const std::time_t when = ::timegm(&normalised);
  // A date that does not exist (31 June, 25 h) is not one of ours.
  std::tm back{};
  ::gmtime_r(&when, &back);
  if (back.tm_year != t.tm_year || back.tm_mon != t.tm_mon || back.tm_mday != t.tm_mday || back.tm_hour != t.tm_hour ||
      back.tm_min != t.tm_min || back.tm_sec != t.tm_sec)
    return std::nullopt;
  const std::string_view rest = name.substr(0, name.size() - kStampLength);
  // "SET_HOST_hhhh": the identity is the last two parts, when they are one.
  const std::size_t last = rest.rfind('_');
  const std::size_t first =
      last == std::string_view::npos || last == 0 ? std::string_view::npos : rest.rfind('_', last - 1);
  if (first != std::string_view::npos && first > 0 && IsIdentity(rest.substr(first + 1)))
    return NameParts{std::string(rest.substr(0, first)), std::string(rest.substr(first + 1)), when};
  return NameParts{std::string(rest), {}, when};
}

std::optional<std::time_t> OwnArchiveTime(std::string_view name, std::string_view setName, std::string_view identity,
                                          bool earlier) {
  const std::string prefix = RemoteSetName(setName) + (earlier ? std::string() : "_" + std::string(identity));
  if (setName.empty() || (!earlier && identity.empty()) || name.size() != prefix.size() + kStampLength ||
      name.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  const auto parts = ParseRemoteName("x" + std::string(name.substr(prefix.size())));
  if (!parts) return std::nullopt;
  return parts->when;
}

// "nas:" gives "nas:a.zip" and "nas:Sauvegardes" gives "nas:Sauvegardes/a.zip"; no slash is added
// after a colon, where it could name another folder.
std::string RemotePath(std::string_view location, std::string_view name) {
  std::string path(location);
  if (!path.empty() && path.back() != ':' && path.back() != '/') path += '/';
  return path + std::string(name);
}

namespace {

// ListRemote; with `stale`, also the temporaries of the uploads of `setName`
// for `identity` that earlier runs left there, older than any upload lasts,
// so that none under way (from another computer) is touched.
Listing ListFolder(const std::string& location, const std::string& setName, const std::string& identity,
                   const Control& control, std::vector<std::string>* stale) {
  Listing listing;
  const std::time_t now = std::time(nullptr);
  const RcloneRun run = RunRclone(control, {"lsjson", "--files-only", "--no-mimetype", location});
  // 3: the folder does not exist yet.
  if (run.started && !run.cancelled && run.exitCode == 3) return listing;
  const auto json = run.Ok() ? ParseJson(run.output) : std::nullopt;
  if (!json || json->kind != Json::Kind::kArray) {
    listing.result = Failed(location, "Le stockage distant « " + location + " » n'a pas pu être lu.", run);
    if (run.Ok()) listing.result.detail = "lsjson: unexpected output";
    return listing;
  }
  for (const Json& item : json->array) {
    const Json* isDir = item.Find("IsDir");
    if (isDir != nullptr && isDir->boolean) continue;
    const std::string name = item.String("Name");
    const auto size = static_cast<std::uint64_t>(item.Number("Size"));
    if (stale != nullptr && IsTemporaryOf(name, setName, identity)) {
      if (const auto modified = ParseModTime(item.String("ModTime")); modified && now - *modified > kLongestUpload)
        stale->push_back(name);
      continue;
    }
    if (setName.empty()) {
      if (const auto parts = ParseRemoteName(name))
        listing.archives.push_back({name, parts->setName, parts->identity, parts->when, size});
    } else if (const auto when = OwnArchiveTime(name, setName, identity)) {
      listing.archives.push_back({name, setName, identity, *when, size});
    } else if (const auto before = OwnArchiveTime(name, setName, {}, true)) {
      listing.archives.push_back({name, setName, {}, *before, size});
    }
  }
  std::sort(listing.archives.begin(), listing.archives.end(), [](const RemoteArchive& a, const RemoteArchive& b) {
    return a.when != b.when ? a.when > b.when : a.setName < b.setName;
  });
  return listing;
}

}  // namespace

Listing ListRemote(const std::string& location, const std::string& setName, const std::string& identity,
                   const Control& control) {
  return ListFolder(location, setName, identity, control, nullptr);
}

Result Upload(const std::string& location, const std::string& localPath, const std::string& finalName,
              const Control& control) {
  struct stat st {};
  const std::uint64_t size = ::stat(localPath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return UploadPart(location, localPath, finalName, control, 0, size);
}

Result CopySet(const Remote& remote, int keep, const std::string& setName, const std::vector<LocalArchive>& local,
               const Control& control) {
  const std::string& location = remote.location;
  // Without a set name or an identity, others' archives would count as ours.
  if (setName.empty() || remote.identity.empty() || keep < 1) {
    Result r;
    r.code = Result::Code::kFailed;
    r.text = "La copie hors site a été refusée : set sans nom ou sans identité, ou nombre d'archives nul.";
    return r;
  }
  std::vector<std::string> stale;
  const Listing before = ListFolder(location, setName, remote.identity, control, &stale);
  if (!before.result.Ok()) return before.result;
  RemoveStaleTemporaries(location, stale, control);

  // This set file's archives, as its runs uploaded them. A file under one of
  // its names that is not what was uploaded, or dated more than a day ahead,
  // is not ours to count nor to delete.
  Result result;
  const std::time_t now = std::time(nullptr);
  // Records of names the remote holds no more go.
  std::map<std::string, UploadedCopy> records;
  for (const UploadedCopy& c : remote.uploaded)
    if (std::any_of(before.archives.begin(), before.archives.end(),
                    [&](const RemoteArchive& a) { return a.name == c.name; }))
      records[c.name] = c;
  struct Held {
    std::string name;
    std::time_t when;
  };
  std::vector<Held> ours;
  std::set<std::string> strangers;
  for (const RemoteArchive& a : before.archives) {
    if (a.identity.empty()) continue;  // the earlier names: listed and restored, never counted
    const auto record = records.find(a.name);
    std::string why;
    if (a.when > now + 24 * 3600)
      why = "elle est datée du futur";
    else if (record != records.end() && record->second.size != a.size)
      why = "sa taille n'est pas celle de la copie envoyée";
    if (!why.empty()) {
      strangers.insert(a.name);
      result.notes.push_back("« " + a.name + " » sur « " + location +
                             " » n'est pas comptée parmi les copies de ce set (" + why +
                             ") : elle a été laissée telle quelle.");
      continue;
    }
    ours.push_back({a.name, a.when});
  }

  // Which archives the remote should hold: the `keep` newest of its own and
  // the local ones together.
  struct Candidate {
    std::string name;
    std::time_t when;
    const LocalArchive* local;
    std::string fingerprint;
  };
  std::vector<std::string> prints;
  for (const auto& l : local) prints.push_back(ArchiveFingerprint(l.path));
  std::vector<HeldCopy> heldCopies;
  for (const Held& h : ours) {
    const auto record = records.find(h.name);
    heldCopies.push_back({h.name, h.when, record != records.end() ? record->second.fingerprint : std::string()});
  }
  std::stable_sort(heldCopies.begin(), heldCopies.end(),
                   [](const HeldCopy& a, const HeldCopy& b) { return a.when > b.when; });
  const std::vector<LocalName> named = NameLocalArchives(local, prints, setName, remote.identity, heldCopies);
  std::vector<Candidate> all;
  for (const Held& h : ours) all.push_back({h.name, h.when, nullptr, {}});
  for (std::size_t i = 0; i < local.size(); ++i) {
    if (!named[i].held) {
      all.push_back({named[i].name, named[i].when, &local[i], prints[i]});
      continue;
    }
    // Records uploaded before fingerprints were kept get the archive's.
    const auto record = records.find(named[i].name);
    if (record != records.end() && record->second.fingerprint.empty()) record->second.fingerprint = prints[i];
  }
  std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.when > b.when; });
  if (all.size() > static_cast<std::size_t>(keep)) all.resize(static_cast<std::size_t>(keep));

  std::vector<const Candidate*> uploads;
  std::uint64_t total = 0;
  for (const auto& c : all)
    if (c.local != nullptr) {
      uploads.push_back(&c);
      total += c.local->size;
    }

  // Held now, oldest last; what room-making and pruning delete from.
  std::vector<Held> held = ours;
  const auto byAge = [](const Held& a, const Held& b) { return a.when > b.when; };
  std::stable_sort(held.begin(), held.end(), byAge);
  const auto remove = [&](const std::string& name) {
    const RcloneRun del = RunRclone(control, {"deletefile", RemotePath(location, name)});
    if (!del.Ok())
      return Failed(location, "L'archive " + name + " n'a pas pu être supprimée de « " + location + " ».", del);
    result.deleted.push_back(name);
    records.erase(name);
    held.erase(std::remove_if(held.begin(), held.end(), [&](const Held& h) { return h.name == name; }), held.end());
    return Result{};
  };
  const auto ending = [&](Result r) {
    r.uploaded = result.uploaded;
    r.deleted = result.deleted;
    r.notes.insert(r.notes.begin(), result.notes.begin(), result.notes.end());
    r.copies.emplace();
    for (const auto& [name, copy] : records) r.copies->push_back(copy);
    return r;
  };

  std::uint64_t done = 0;
  for (const Candidate* c : uploads) {
    if (strangers.count(c->name) != 0)
      result.notes.push_back("« " + c->name + " » sur « " + location + " » est remplacée par l'archive de ce set.");
    for (;;) {
      UploadedCopy copy;
      Result one = UploadPart(location, c->local->path, c->name, control, done, total, &copy);
      if (one.Ok()) {
        copy.fingerprint = c->fingerprint;
        records[c->name] = copy;
        held.push_back({c->name, c->when});
        std::stable_sort(held.begin(), held.end(), byAge);
        break;
      }
      // A full storage makes room from this set file's oldest copy, never
      // its newest one.
      if (one.code != Result::Code::kFailed || !NoRoom(one) || held.size() < 2 || held.back().when >= c->when)
        return ending(one);
      const std::string oldest = held.back().name;
      if (Result gone = remove(oldest); !gone.Ok()) return ending(gone);
      result.notes.push_back("Le stockage distant « " + location + " » était plein : la copie la plus ancienne de ce set, " +
                             oldest + ", a été supprimée pour faire de la place.");
    }
    result.uploaded.push_back(c->name);
    done += c->local->size;
  }
  if (Cancelled(control)) return ending(CancelledResult());

  // Beyond the count, the oldest go, by one rclone for them all.
  std::vector<std::string> beyond;
  for (std::size_t i = static_cast<std::size_t>(keep); i < held.size(); ++i) beyond.push_back(held[i].name);
  const bool oneLineEach = std::none_of(
      beyond.begin(), beyond.end(), [](const std::string& n) { return n.find_first_of("\r\n") != std::string::npos; });
  if (beyond.size() > 1 && oneLineEach) {
    if (Result gone = RemoveAll(location, beyond, control); !gone.Ok()) return ending(gone);
    for (const std::string& name : beyond) {
      result.deleted.push_back(name);
      records.erase(name);
    }
    held.resize(static_cast<std::size_t>(keep));
  }
  while (held.size() > static_cast<std::size_t>(keep))
    if (Result gone = remove(held.back().name); !gone.Ok()) return ending(gone);
  return ending({});
}

namespace {

// "12 Mo", rounded up.
std::string Megabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMo = 1u << 20;
  return std::to_string(std::max<std::uint64_t>(1, (bytes + kMo - 1) / kMo)) + " Mo";
}

// $XDG_CACHE_HOME/zelvane, made when missing; "" when it cannot be written to.
std::string CacheFolder() {
  const std::string folder = JoinPath(UserFolder("XDG_CACHE_HOME", ".cache"), "zelvane");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? folder : std::string();
}

// Removes the download folder `folder` unless a restore holds it (its lock)
// or it is not ours. True once it is gone.
bool RemoveUnheld(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool gone = false;
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    gone = !error;
  }
  ::close(fd);
  return gone;
}

// Removes what earlier restores downloaded and nobody holds any more: the
// download folders of the cache folder, and those its links point to.
void RemoveUnheldDownloads(const std::string& cache) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(cache, error))
    if (entry.path().filename().string().starts_with(kDownloadPrefix)) entries.push_back(entry.path());
  for (const auto& entry : entries) {
    if (!std::filesystem::is_symlink(entry, error)) {
      RemoveUnheld(entry.string());
      continue;
    }
    // Only a link that a download made: to a download folder.
    const std::filesystem::path folder = std::filesystem::read_symlink(entry, error);
    if (!error && folder.is_absolute() && folder.filename().string().starts_with(kDownloadPrefix) &&
        RemoveUnheld(folder.string()))
      ::unlink(entry.c_str());
  }
}

// The folder that takes a download for a restore into `target`: the target
// itself when it is a folder other than the root that we may write to, else
// `cache`.
std::string DownloadPlace(const std::string& target, const std::string& cache) {
  const std::string folder = CleanPath(target);
  struct stat st {};
  if (!folder.empty() && folder != "/" && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      ::access(folder.c_str(), W_OK | X_OK) == 0)
    return folder;
  return cache;
}

Result Refused(std::string text) {
  Result r;
  r.code = Result::Code::kFailed;
  r.text = std::move(text);
  return r;
}

}  // namespace

Downloaded::Downloaded(Downloaded&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      entry_(std::move(other.entry_)),
      lock_(std::exchange(other.lock_, -1)) {
  other.folder_.clear();
  other.path_.clear();
  other.entry_.clear();
}

Downloaded& Downloaded::operator=(Downloaded&& other) noexcept {
  if (this != &other) {
    Remove();
    folder_ = std::move(other.folder_);
    path_ = std::move(other.path_);
    entry_ = std::move(other.entry_);
    lock_ = std::exchange(other.lock_, -1);
    other.folder_.clear();
    other.path_.clear();
    other.entry_.clear();
  }
  return *this;
}

Downloaded::~Downloaded() { Remove(); }

void Downloaded::Remove() {
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  if (!entry_.empty()) ::unlink(entry_.c_str());
  if (lock_ >= 0) ::close(lock_);
  folder_.clear();
  path_.clear();
  entry_.clear();
  lock_ = -1;
}

Result Download(const std::string& location, const std::string& name, const std::string& target, Downloaded& into,
                const Control& control) {
  const std::string cache = CacheFolder();
  if (!cache.empty()) RemoveUnheldDownloads(cache);
  const std::string remotePath = RemotePath(location, name);
  const RcloneRun statRun = RunRclone(control, {"lsjson", "--stat", "--no-mimetype", remotePath});
  const Stat remote = ParseStat(statRun);
  if (!remote.ok) {
    if (statRun.started && !statRun.cancelled && (statRun.exitCode == 3 || statRun.exitCode == 4)) {
      Result r = Refused("Le stockage distant « " + location + " » n'a pas d'archive « " + name + " ».");
      r.detail = statRun.error;
      return r;
    }
    return Failed(location, "Le stockage distant « " + location + " » n'a pas pu être lu.", statRun);
  }
  const std::string place = DownloadPlace(target, cache);
  if (place.empty())
    return Refused("Aucun dossier ne peut recevoir l'archive " + name +
                   " : ni le dossier de restauration ni le dossier cache de l'utilisateur ne sont accessibles en "
                   "écriture.");
  // Room for the archive, and for what the file system spends on it.
  const std::uint64_t need = remote.size + remote.size / 256 + (256u << 10);
  if (struct statvfs vfs{}; ::statvfs(place.c_str(), &vfs) == 0) {
    const std::uint64_t room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (room < need)
      return Refused("L'archive " + name + " (" + Megabytes(remote.size) + ") ne tient pas dans " + place +
                     " : il manque " + Megabytes(need - room) + " sur ce disque pour la télécharger.");
  }
  // A folder of our own (0700) that nobody else can enter, the file 0600,
  // locked before anything goes there: one that a restore starting
  // meanwhile took for an earlier one's is gone (no link left), and made again.
  Downloaded file;
  for (int attempt = 0; attempt < 3 && file.folder_.empty(); ++attempt) {
    std::string folder = JoinPath(place, std::string(kDownloadPrefix) + "XXXXXX");
    if (::mkdtemp(folder.data()) == nullptr) break;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    ::flock(fd, LOCK_EX);  // a file system without locks leaves it unlocked, and never removed by another
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      file.folder_ = folder;
      file.lock_ = fd;
    } else {
      ::close(fd);
    }
  }
  if (file.folder_.empty())
    return Refused("Aucun dossier temporaire n'a pu être créé dans " + place + " pour recevoir l'archive " + name +
                   ".");
  // The cache folder names every download made elsewhere, for a later
  // restore to remove should this one never do it.
  if (place != cache && !cache.empty()) {
    const std::string entry = JoinPath(cache, GetNamePart(file.folder_));
    if (::symlink(file.folder_.c_str(), entry.c_str()) == 0) file.entry_ = entry;
  }
  file.path_ = JoinPath(file.folder_, name);
  const auto stats = [&](const Json& s) {
    if (!control.progress) return;
    control.progress({static_cast<std::uint64_t>(s.Number("bytes")), remote.size, s.Number("speed"), name});
  };
  const RcloneRun copy = RunRclone(control, {"copyto", remotePath, file.Path()}, stats);
  struct stat st {};
  if (!copy.Ok() || ::stat(file.Path().c_str(), &st) != 0)
    return Failed(location, "L'archive " + name + " n'a pas pu être téléchargée de « " + location + " ».", copy);
  ::chmod(file.Path().c_str(), 0600);
  if (static_cast<std::uint64_t>(st.st_size) != remote.size)
    return Refused("L'archive " + name + " téléchargée de « " + location + " » n'a pas la taille attendue.");
  into = std::move(file);
  return {};
}

}  // namespace zelvane::offsite
