#include "core/restore/archives.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "core/paths.h"
#include "core/restore/libarchivereader.h"
#include "core/run/rotation.h"
#include "core/zip/centraldir.h"
#include "core/zip/reasons.h"
#include "core/zip/seal.h"

namespace zelvane::restore {

Reader::Reader(int fd, const std::string& password, bool recover) : fd_(fd) {
  if (recover) {
    struct stat st {};
    ok_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok_) return;
    size_ = static_cast<std::uint64_t>(st.st_size);
    password_ = password;
    headers_ = std::make_unique<LocalHeaders>(fd, size_);
    return;
  }
  a_ = archive_read_new();
  if (a_ == nullptr || ::lseek(fd, 0, SEEK_SET) != 0) return;
  archive_read_support_format_zip_seekable(a_);
  if (!password.empty()) archive_read_add_passphrase(a_, password.c_str());
  ok_ = archive_read_open_fd(a_, fd, 256u << 10) == ARCHIVE_OK;
}

Reader::~Reader() {
  if (a_ != nullptr) archive_read_free(a_);
  std::fill(password_.begin(), password_.end(), '\0');
}

namespace {

// libarchive hands UTF-8 names over in NFC: a stored name is the one it
// gives when equal to it or to its NFC form.
bool NamedAs(const std::string& stored, const char* given) {
  if (stored == given) return true;
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(error);
  if (U_FAILURE(error)) return false;
  std::string composed;
  icu::StringByteSink<std::string> sink(&composed);
  nfc->normalizeUTF8(0, icu::StringPiece(stored.data(), static_cast<int32_t>(stored.size())), sink, nullptr, error);
  return U_SUCCESS(error) && composed == given;
}

}  // namespace

la_ssize_t Reader::ReadWindow(archive*, void* data, const void** buffer) {
  auto& w = *static_cast<Window*>(data);
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(w.end - w.at, w.first > 0 ? w.first : w.buffer.size()));
  w.first = 0;
  if (n > 0 && !zip::ReadAt(w.fd, w.buffer.data(), n, w.at)) return -1;
  w.at += n;
  *buffer = w.buffer.data();
  return static_cast<la_ssize_t>(n);
}

la_int64_t Reader::SkipWindow(archive*, void* data, la_int64_t request) {
  auto& w = *static_cast<Window*>(data);
  const std::uint64_t n = std::min<std::uint64_t>(w.end - w.at, static_cast<std::uint64_t>(std::max<la_int64_t>(0, request)));
  w.at += n;
  return static_cast<la_int64_t>(n);
}

int Reader::NextRecovered(archive_entry*& entry) {
  for (;;) {
    const std::optional<Candidate> c = headers_->Next();
    if (!c) return ARCHIVE_EOF;
    // Without a record, the local header's name, when it looks like one.
    std::string name = c->record != nullptr ? c->record->name : std::string();
    if (name.empty() && c->header &&
        std::none_of(c->header->name.begin(), c->header->name.end(), [](char ch) { return ch >= 0 && ch < 0x20; }))
      name = c->header->name;
    const auto unreadable = [&](std::string reason) { unreadable_.push_back({name, c->offset, std::move(reason)}); };
    if (!c->header) {
      unreadable("en-tête local endommagé");
      continue;
    }
    const LocalHeader& h = *c->header;
    if (h.end > size_) {
      unreadable("archive tronquée : des données manquent");
      continue;
    }
    if (c->record != nullptr && h.name != c->record->name) {
      unreadable("en-tête local endommagé : son nom n'est pas celui du répertoire central");
      continue;
    }
    if (a_ != nullptr) archive_read_free(a_);
    a_ = archive_read_new();
    if (a_ == nullptr) return ARCHIVE_FATAL;
    archive_read_support_format_zip_streamable(a_);
    if (!password_.empty()) archive_read_add_passphrase(a_, password_.c_str());
    window_.fd = fd_;
    window_.at = h.offset;
    window_.end = h.end != 0 ? h.end : size_;
    window_.first = static_cast<std::size_t>(h.headerEnd - h.offset) + 64;
    window_.buffer.resize(256u << 10);
    archive_read_set_read_callback(a_, &Reader::ReadWindow);
    archive_read_set_skip_callback(a_, &Reader::SkipWindow);
    archive_read_set_callback_data(a_, &window_);
    if (archive_read_open1(a_) != ARCHIVE_OK) {
      unreadable(Reason());
      continue;
    }
    const int r = archive_read_next_header(a_, &entry);
    if (r < ARCHIVE_WARN || r == ARCHIVE_EOF) {
      unreadable(r == ARCHIVE_EOF ? "en-tête local endommagé" : Reason());
      continue;
    }
    const char* given = archive_entry_pathname(entry);
    if (given != nullptr && h.name != given && NamedAs(h.name, given) && h.name.find('\0') == std::string::npos)
      archive_entry_copy_pathname(entry, h.name.c_str());
    if (const auto time = zip::RecordedTime(h.dosTime, h.extra.data(), h.extra.size()))
      archive_entry_set_mtime(entry, static_cast<time_t>(time->seconds), time->nsec);
    modeRecorded_ = c->record != nullptr && c->record->mode != 0;
    if (!modeRecorded_) {
      // Local headers keep no mode: the owner's alone until a seal tells it.
      archive_entry_set_perm(entry, archive_entry_filetype(entry) == AE_IFDIR ? 0700 : 0600);
      return r;
    }
    const std::uint32_t mode = c->record->mode;
    archive_entry_set_perm(entry, static_cast<mode_t>(mode & 07777));
    if ((mode & AE_IFMT) == AE_IFDIR && archive_entry_filetype(entry) != AE_IFDIR) {
      unreadable("en-tête local endommagé : dossier dans le répertoire central, fichier ici");
      continue;
    }
    if ((mode & AE_IFMT) != AE_IFLNK || archive_entry_filetype(entry) != AE_IFREG) return r;
    // A link keeps its target as its data.
    std::string target;
    int got = ARCHIVE_OK;
    while (got == ARCHIVE_OK && target.size() <= 4096) {
      const void* data = nullptr;
      std::size_t n = 0;
      la_int64_t at = 0;
      got = archive_read_data_block(a_, &data, &n, &at);
      if (got == ARCHIVE_OK) target.append(static_cast<const char*>(data), n);
    }
    if (got != ARCHIVE_EOF || target.size() > 4096 || target.find('\0') != std::string::npos) {
      unreadable(got != ARCHIVE_EOF && got != ARCHIVE_OK ? Reason() : "lien symbolique endommagé");
      continue;
    }
    archive_entry_set_filetype(entry, AE_IFLNK);
    archive_entry_set_size(entry, 0);
    archive_entry_copy_symlink(entry, target.c_str());
    return r;
  }
}

int Reader::Next(archive_entry*& entry) {
  offset_.reset();
  if (headers_ != nullptr) return NextRecovered(entry);
  const int r = archive_read_next_header(a_, &entry);
  if (r < ARCHIVE_WARN || r == ARCHIVE_EOF) return r;
  if (!records_) {
    // libarchive walks the entries in the order of their local headers.
    records_ = zip::ReadRecordedTimes(fd_);
    std::stable_sort(records_->begin(), records_->end(),
                     [](const zip::RecordedEntryTime& a, const zip::RecordedEntryTime& b) { return a.offset < b.offset; });
  }
  // The entry's own record: the next one of its name, a few ahead at most
  // (an archive of another writer may hold records libarchive skips).
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return r;
  constexpr std::size_t kAhead = 16;
  for (std::size_t at = next_; at < records_->size() && at < next_ + kAhead; ++at) {
    const zip::RecordedEntryTime& record = (*records_)[at];
    if (!NamedAs(record.name, name)) continue;
    next_ = at + 1;
    offset_ = record.offset;
    // The name as stored, byte for byte, and the exact time where
    // libarchive reads another (times before 1970 or after 2038).
    if (record.name != name && record.name.find('\0') == std::string::npos)
      archive_entry_copy_pathname(entry, record.name.c_str());
    if (record.time)
      archive_entry_set_mtime(entry, static_cast<time_t>(record.time->seconds), record.time->nsec);
    break;
  }
  return r;
}

std::string Reader::Error() const {
  if (a_ == nullptr) return headers_ != nullptr ? std::string() : "out of memory";
  const char* text = archive_error_string(a_);
  return text != nullptr ? text : "unknown error";
}

std::string Reader::Reason() const {
  const int error = a_ != nullptr ? archive_errno(a_) : ENOMEM;
  const std::string text = Error();
  const auto says = [&](const char* words) { return text.find(words) != std::string::npos; };
  if (error == ENOMEM || says("memory") || says("No memory") || says("allocate")) return "mémoire insuffisante";
  if (says("assphrase"))
    return passwordConfirmed_ ? "données endommagées ou modifiées dans l'archive : vérificateur du mot de passe faux"
                              : "mot de passe incorrect";
  // Errors of the system while reading the file; libarchive's own are not errno values.
  if (error == EIO || error == EACCES || error == EPERM || error == ENOENT || error == ESTALE || error == ENXIO)
    return zip::FrenchReason(error);
  if (says("Authentication code"))
    return "données endommagées ou modifiées dans l'archive : code d'authentification faux";
  if (says("CRC")) return "données endommagées dans l'archive : somme de contrôle fausse";
  if (says("Truncated") || says("truncated")) return "archive tronquée : des données manquent";
  if (says("Unsupported") || says("Unknown encryption") || says("not supported"))
    return "méthode de compression ou de chiffrement non prise en charge";
  if (says("decompression") || says("wrong size"))
    return "données endommagées dans l'archive : décompression impossible";
  return "données endommagées dans l'archive";
}

namespace {

std::string CannotRead(const std::string& path, const Reader& reader) {
  // Without a libarchive object there is no error to ask for: its allocation failed, hence ENOMEM.
  // EISDIR belongs in the list below because a folder can be opened read-only and fails only when
  // it is read.
  const int error = reader.get() != nullptr ? archive_errno(reader.get()) : ENOMEM;
  // libarchive's own errors are not errno values: the file is not a ZIP it reads.
  const bool system = error == ENOENT || error == EACCES || error == EPERM || error == EIO || error == ENOMEM ||
                      error == EISDIR || error == ELOOP || error == ENOTDIR;
  return "L'archive « " + zip::Shown(path) + " » ne peut pas être lue (" +
         (system ? zip::FrenchReason(error) : "archive ZIP endommagée ou d'un autre format") + ").";
}

// The hard link test comes first, since such an entry can also carry the type of a regular file.
// As kOther it is not chosen for the password check.
EntryKind KindOf(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return EntryKind::kOther;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return EntryKind::kFile;
    case AE_IFDIR: return EntryKind::kFolder;
    case AE_IFLNK: return EntryKind::kLink;
    default: return EntryKind::kOther;
  }
}

// Whether a process holds the set's lock: a run of the set is under way. Read
// from /proc/locks, so that looking never takes the lock (a run starting
// meanwhile would take that for another run and not start). Only the inode
// number is compared: a btrfs subvolume shows stat another device number than
// /proc/locks does.
bool RunUnderWay(const std::string& folder, const std::string& setName) {
  struct stat lock {};
  // No lock file, no run.
  if (::stat(JoinPath(folder, LockName(setName)).c_str(), &lock) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "3: FLOCK  ADVISORY  WRITE 4711 08:01:1234567 0 EOF"; a waiter has "->" before its type.
    std::istringstream fields(line);
    std::string number, type, mode, access, pid, where;
    if (!(fields >> number >> type >> mode >> access >> pid >> where) || type != "FLOCK") continue;
    // The inode is the part after the last colon: "08:01:1234567" gives 1234567.
    const auto colon = where.rfind(':');
    if (colon != std::string::npos && std::strtoull(where.c_str() + colon + 1, nullptr, 10) == lock.st_ino)
      return true;
  }
  return false;
}

// The same leftover reads differently by the lock: held, the run is still at work on it; free,
// that run was cut short. An archive under its own name gets "".
std::string NoteFor(SetFileKind kind, bool runUnderWay) {
  if (kind == SetFileKind::kSetAside)
    return runUnderWay ? "mise de côté par la sauvegarde en cours" : "mise de côté par une sauvegarde interrompue";
  if (kind == SetFileKind::kHalfRenamed) return runUnderWay ? "en cours de renommage" : "renommage interrompu";
  return {};
}

}  // namespace

ArchiveListing ListSetArchives(const std::string& folder, const std::string& setName) {
  ArchiveListing listing;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    listing.message = "Le répertoire destination « " + zip::Shown(folder) + " » n'est pas accessible (" +
                      zip::FrenchReason(errno) + ").";
    return listing;
  }
  struct Found {
    ArchiveFile file;
    SetFileKind kind;
    timespec modified;
  };
  std::vector<Found> found;  // in the order the folder is read, as the rotation meets them
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      // A listing cut short is a failure, with no archives given: a partial list could pass for
      // the whole set.
      if (errno != 0) {
        listing.message = "Le répertoire destination « " + zip::Shown(folder) + " » n'a pas pu être lu en entier (" +
                          zip::FrenchReason(errno) + ").";
        return listing;
      }
      break;
    }
    const SetFileKind kind = KindOfName(e->d_name, setName);
    if (kind == SetFileKind::kOther) continue;
    ArchiveFile file;
    file.name = e->d_name;
    file.path = JoinPath(folder, file.name);
    struct stat st {};
    // A file renamed or deleted since readdir fails here and is passed over; a run may be doing
    // just that. Links are not followed and so are left out.
    if (::lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // as the rotation: files only
    file.modified = st.st_mtim.tv_sec;
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.device = st.st_dev;
    file.inode = st.st_ino;
    found.push_back({std::move(file), kind, st.st_mtim});
  }

  // A leftover that is another name of a file listed already (a rename done as
  // link then unlink, cut between the two) is only a second name.
  std::vector<std::pair<dev_t, ino_t>> listed;
  // Archives under their own names are noted before the ranking is walked: a second name shares
  // the file's time and could otherwise come first and hide the proper name.
  for (const Found& f : found)
    if (f.kind == SetFileKind::kArchive) listed.emplace_back(f.file.device, f.file.inode);
  const bool leftovers =
      std::any_of(found.begin(), found.end(), [](const Found& f) { return f.kind != SetFileKind::kArchive; });
  // The lock matters only for the notes, so /proc/locks is not read when there is no leftover.
  const bool runUnderWay = leftovers && RunUnderWay(folder, setName);
  std::vector<timespec> modified;
  for (const Found& f : found) modified.push_back(f.modified);
  // Gives positions in `found`, which `modified` follows one for one; nothing may be added or
  // removed between the two.
  for (const std::size_t index : RankByAge(modified)) {
    Found& f = found[index];
    if (f.kind != SetFileKind::kArchive) {
      const auto identity = std::make_pair(f.file.device, f.file.inode);
      if (std::find(listed.begin(), listed.end(), identity) != listed.end()) continue;
      // Two leftovers can also be names of one file; the first in rank is kept.
      listed.push_back(identity);
      f.file.note = NoteFor(f.kind, runUnderWay);
    }
    listing.archives.push_back(std::move(f.file));
  }
  listing.ok = true;
  return listing;
}

namespace {

// An archive opened for reading, closed with the object.
struct OpenArchive {
  // `fd` must stay declared before `error`: members are initialised in that order, and errno has
  // to be read after open. Its value means something only when `fd` is negative.
  explicit OpenArchive(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), error(errno) {}
  ~OpenArchive() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  int error;
};

}  // namespace

ArchiveContent ReadContent(const std::string& archivePath) {
  const OpenArchive file(archivePath);
  if (file.fd < 0) {
    ArchiveContent content;
    content.message = "L'archive « " + zip::Shown(archivePath) + " » ne peut pas être lue (" +
                      zip::FrenchReason(file.error) + ").";
    return content;
  }
  return ReadContentOf(file.fd, archivePath);
}

// Opens the path anew, so `content` must come from the same file; its indexes are positions in
// that archive.
PasswordCheck CheckPassword(const std::string& archivePath, const ArchiveContent& content,
                            const std::string& password) {
  const OpenArchive file(archivePath);
  return file.fd < 0 ? PasswordCheck::kUnreadable : CheckPasswordOf(file.fd, content, password);
}

namespace {

// Whether the reader stopped on an error of the system rather than on the archive's bytes.
bool SystemError(const Reader& reader) {
  const int error = reader.get() != nullptr ? archive_errno(reader.get()) : ENOMEM;
  return error == ENOENT || error == EACCES || error == EPERM || error == EIO || error == ENOMEM ||
         error == EISDIR || error == ELOOP || error == ENOTDIR || error == ESTALE || error == ENXIO;
}

ArchiveContent Walk(int fd, const std::string& archivePath, bool recover, bool& systemError) {
  ArchiveContent content;
  Reader reader(fd, {}, recover);
  if (!reader.ok()) {
    systemError = SystemError(reader);
    content.message = CannotRead(archivePath, reader);
    return content;
  }
  int seals = 0;
  for (std::size_t position = 0;; ++position) {
    archive_entry* entry = nullptr;
    const int r = reader.Next(entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      systemError = SystemError(reader);
      content.message = CannotRead(archivePath, reader);
      return content;
    }
    ArchiveEntry e;
    const char* name = archive_entry_pathname(entry);
    e.name = name != nullptr ? name : "";
    while (e.name.size() > 1 && e.name.back() == '/') e.name.pop_back();
    e.kind = KindOf(entry);
    e.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    e.modified = archive_entry_mtime(entry);
    e.mode = archive_entry_perm(entry);
    if (e.kind == EntryKind::kLink) {
      const char* target = archive_entry_symlink(entry);
      e.linkTarget = target != nullptr ? target : "";
    }
    e.encrypted = archive_entry_is_encrypted(entry) != 0;
    e.index = position;
    if (e.name == zip::kSealName) {
      // One seal, encrypted; a second one makes neither valid.
      if (e.kind == EntryKind::kFile && e.encrypted && ++seals == 1) content.seal = e;
      else content.seal.reset();
      continue;
    }
    content.encrypted = content.encrypted || e.encrypted;
    if (e.kind != EntryKind::kFolder) ++content.files;
    content.entries.push_back(std::move(e));
  }
  content.ok = true;
  if (recover) {
    content.damaged = true;
    content.directoryRead = reader.DirectoryRead();
    content.unreadable = reader.Unreadable();
  }
  return content;
}

}  // namespace

ArchiveContent ReadContentOf(int fd, const std::string& archivePath) {
  bool systemError = false;
  ArchiveContent content = Walk(fd, archivePath, false, systemError);
  if (content.ok || systemError) return content;
  // A damaged header or directory, or the file cut short: what its local headers still give.
  bool unused = false;
  ArchiveContent recovered = Walk(fd, archivePath, true, unused);
  if (!recovered.ok || (recovered.entries.empty() && !recovered.seal)) return content;
  return recovered;
}

std::string DamageNote(const ArchiveContent& content) {
  if (!content.damaged) return {};
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n > 1 ? many : one);
  };
  const std::size_t readable = content.entries.size();
  if (content.directoryRead)
    return "Archive endommagée : " + count(content.unreadable.size(), "entrée illisible", "entrées illisibles") +
           ", " + (readable > 1 ? "les " + std::to_string(readable) + " autres peuvent" : std::string("l'autre peut")) +
           " être restaurée" + (readable > 1 ? "s." : ".");
  return "Archive endommagée (répertoire central illisible ou archive tronquée) : " +
         count(readable, "entrée lisible", "entrées lisibles") + " d'après les en-têtes locaux" +
         (content.unreadable.empty() ? std::string()
                                     : ", " + count(content.unreadable.size(), "illisible", "illisibles")) +
         " ; d'autres fichiers peuvent manquer.";
}

std::string ShownName(const UnreadableEntry& entry) {
  return !entry.name.empty() ? entry.name : "entrée sans nom lisible, à l'octet " + std::to_string(entry.offset);
}

namespace {

// Decrypts `entries` (in archive order) until one is read whole, as large as
// it says: its verifier and its authentication code agree with `password`.
struct Tried {
  bool right = false;
  bool refused = false;  // a verifier said no
};
Tried TryPassword(int fd, std::vector<const ArchiveEntry*> entries, const std::string& password, bool damaged) {
  Tried tried;
  std::sort(entries.begin(), entries.end(), [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->index < b->index; });
  Reader reader(fd, password, damaged);
  if (!reader.ok()) return tried;
  auto wanted = entries.begin();
  for (std::size_t i = 0; wanted != entries.end(); ++i) {
    archive_entry* entry = nullptr;
    const int r = reader.Next(entry);
    if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) break;  // the archive changed since it was read, or is cut short
    if (i != (*wanted)->index) continue;
    const std::uint64_t size = (*wanted)->size;
    ++wanted;
    // The verifier is checked before the first block, the authentication
    // code after the last: a failure there is damage rather than the password.
    std::uint64_t read = 0;
    for (bool first = true;; first = false) {
      const void* data = nullptr;
      std::size_t n = 0;
      la_int64_t at = 0;
      const int got = archive_read_data_block(reader.get(), &data, &n, &at);
      if (got == ARCHIVE_EOF && read == size) {
        tried.right = true;
        return tried;
      }
      if (got != ARCHIVE_OK) {
        tried.refused = tried.refused || (first && got != ARCHIVE_EOF);
        break;
      }
      read += n;
    }
  }
  return tried;
}

}  // namespace

PasswordCheck CheckPasswordOf(int fd, const ArchiveContent& content, const std::string& password) {
  // The seal first, then the smallest encrypted files, in archive order,
  // until one is read whole: damage in one of them is not taken for a wrong
  // password, nor entries added to fill the tries. Empty ones tell nothing.
  constexpr std::size_t kTries = 16;
  bool encrypted = content.seal.has_value();
  std::vector<const ArchiveEntry*> candidates;
  for (const ArchiveEntry& e : content.entries) {
    encrypted = encrypted || e.encrypted;
    if (e.encrypted && e.kind == EntryKind::kFile && e.size > 0) candidates.push_back(&e);
  }
  if (!encrypted) return PasswordCheck::kNotNeeded;
  if (password.empty()) return PasswordCheck::kWrong;
  bool refused = false;
  if (content.seal) {
    const Tried seal = TryPassword(fd, {&*content.seal}, password, content.damaged);
    if (seal.right) return PasswordCheck::kRight;
    refused = seal.refused;
  }
  if (candidates.size() > kTries) {
    std::nth_element(candidates.begin(), candidates.begin() + kTries, candidates.end(),
                     [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->size < b->size; });
    candidates.resize(kTries);
  }
  const Tried files = candidates.empty() ? Tried{} : TryPassword(fd, candidates, password, content.damaged);
  if (files.right) return PasswordCheck::kRight;
  return refused || files.refused ? PasswordCheck::kWrong : PasswordCheck::kUnreadable;
}

std::string ShownDate(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

}  // namespace zelvane::restore
