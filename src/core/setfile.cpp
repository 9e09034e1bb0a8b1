/*
 * Converts a backup set to the bytes of its set file and back, and carries those bytes from and to
 * disk. Loading reads the whole file, cuts it into raw lines, then takes the fixed lines in order
 * and treats the rest as source entries; text becomes UTF-8 only at that last stage. Saving
 * encodes the complete set in memory before the disk is touched, then swaps a finished temporary
 * file into place. The version answer obtained while loading decides how many fixed lines are
 * expected. Failures come back in the result structs, with a French message when saving.
 */
#include "core/setfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/cp1252.h"
#include "core/paths.h"
#include "core/version.h"

namespace zelvane {

std::string HomeFolder() {
  // A HOME that is unset, empty or relative is passed over for the account's entry in the user
  // database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return StripTrailingBackslash(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return StripTrailingBackslash(pw->pw_dir);
  return "/";
}

BackupSet BackupSet::New() {
  BackupSet set;
  set.destination = HomeFolder();
  return set;
}

// Text after the number is ignored and a text without digits gives 0, so callers must check the
// range themselves. "2.5" gives 2 and "3.5" gives 4.
long long NumericValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) value += (text[i] - '0') * scale;
  }
  value = std::nearbyint(negative ? -value : value);  // default rounding: half to even
  constexpr auto kMax = static_cast<double>(std::numeric_limits<int>::max());
  // Anything beyond the int range becomes 2147483648 or -2147483648. This keeps the cast defined
  // even when a long row of digits has made the double infinite, and such a value still fails the
  // callers' range checks.
  if (value > kMax) return static_cast<long long>(kMax) + 1;
  if (value < -kMax) return -static_cast<long long>(kMax) - 1;
  return static_cast<long long>(value);
}

std::vector<std::string> SplitSetFileLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') continue;
    lines.emplace_back(bytes.substr(start, i - start));
    // The LF of a CR LF pair is skipped here, otherwise it would open the next line. "a\r\nb\rc"
    // gives "a", "b" and "c".
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Bytes after the last line end form a line, but a file that ends with CR LF gets no extra empty
  // one.
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Non-blocking, regular files only and bounded: a folder, a pipe or a device
  // named as a set file is refused instead of blocking or filling memory.
  constexpr off_t kLargest = 16 << 20;
  // Without O_NONBLOCK, opening a pipe would wait for a writer before fstat could refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargest) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
    // The size is checked again while reading because the file can grow after fstat.
    if (bytes.size() > static_cast<std::size_t>(kLargest)) return std::nullopt;
  }
}

// The version found comes straight from the file as Windows-1252 bytes, so it is converted before
// joining the UTF-8 text.
std::string VersionMessage(std::string_view found) {
  std::string text = "Conflit de VERSION.\r\nVersion attendue: ";
  text += kProgramVersion;
  text += "\r\nVersion constatée: ";
  text += Cp1252ToUtf8(found);
  text += "\r\nLe chargement va se poursuivre, mais des erreurs sont possibles.\r\n\r\n"
          "Enregistrer le fichier dans le nouveau format.";
  return text;
}

// The comparison is byte for byte. A false answer doesn't stop ParseSetFile: it goes on with the
// shorter fixed part.
bool TestVersion(std::string_view version, MessageSink& ui) {
  if (version == kProgramVersion) return true;
  ui.Show(VersionMessage(version), MsgIcon::Information, MsgButtons::Ok);
  return false;
}

SetFileLoad ParseSetFile(std::string_view bytes, const CipherKeys& keys,
                         const std::function<bool(std::string_view)>& testVersion) {
  SetFileLoad load;
  load.set = BackupSet::New();
  const auto lines = SplitSetFileLines(bytes);
  // If a line exists after the last one taken, its value was refused; otherwise the file ended
  // early. A fourth line "7" fails with lastLine 3, so refusedLine is 4; a file of three lines
  // leaves it 0.
  auto fail = [&](SetFileLoad::Status status) {
    load.status = status;
    if (status == SetFileLoad::Status::Incomplete && lines.size() > static_cast<std::size_t>(load.lastLine))
      load.refusedLine = load.lastLine + 1;
    return load;
  };
  if (lines.empty() || lines[0] != kSetFileHeader) return fail(SetFileLoad::Status::BadHeader);
  load.lastLine = 1;
  if (lines.size() < 2) return fail(SetFileLoad::Status::Incomplete);
  load.sameVersion = testVersion(lines[1]);
  load.lastLine = 2;
  const std::size_t fixedLines = load.sameVersion ? 7 : 6;

  BackupSet& set = load.set;
  for (std::size_t n = 3; n <= fixedLines; ++n) {
    if (lines.size() < n) return fail(SetFileLoad::Status::Incomplete);
    const std::string& line = lines[n - 1];
    switch (n) {
      case 3:
        set.destination = Cp1252ToUtf8(line);
        break;
      case 4: {
        const long long level = NumericValue(line);
        if (level < -1 || level > 3) return fail(SetFileLoad::Status::Incomplete);
        set.compression = static_cast<int>(level);
        // NumericValue also accepts texts such as "02" or "2 "; they set the level but leave this
        // false.
        load.levelAsWritten = line.size() == 1 && line[0] >= '0' && line[0] <= '3';
        break;
      }
      case 5: {
        const long long kept = NumericValue(line);
        if (kept < 1 || kept > 9) return fail(SetFileLoad::Status::Incomplete);
        set.kept = static_cast<int>(kept);
        break;
      }
      case 6:
        // Only a leading "0" means no encryption; an empty line or any other first character turns
        // it on. The substr start is 0 for an empty line because 1 would be past its end and
        // throw.
        set.encrypt = line.empty() || line[0] != '0';
        set.password = set.encrypt ? Cp1252ToUtf8(DecryptPwd(std::string_view(line).substr(line.empty() ? 0 : 1), keys)) : "";
        break;
      case 7: {
        const long long include = NumericValue(line);
        if (include < 0 || include > 2) return fail(SetFileLoad::Status::Incomplete);
        set.includeEmptyFolders = static_cast<int>(include);
        break;
      }
    }
    load.lastLine = static_cast<int>(n);
  }
  if (!load.sameVersion) set.includeEmptyFolders = 0;
  // Set to 7 even when six lines were fixed, so a full load reports the same value for each
  // version.
  load.lastLine = 7;

  // n is now a zero-based index, so it starts on the line just after the fixed ones.
  for (std::size_t n = fixedLines; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    SourceEntry entry;
    const char kind = line.empty() ? '\0' : line[0];
    // An unknown letter is read as a single folder rather than refused: "Z/home" becomes kFolder
    // with path "/home", and an empty line becomes a kFolder entry with an empty path.
    entry.kind = (kind == SourceEntry::kFile || kind == SourceEntry::kFolderTree) ? kind : SourceEntry::kFolder;
    entry.path = Cp1252ToUtf8(std::string_view(line).substr(line.empty() ? 0 : 1));
    set.sources.push_back(std::move(entry));
  }
  load.status = SetFileLoad::Status::Ok;
  return load;
}

SetFileLoad LoadSetFile(const std::string& path, const CipherKeys& keys,
                        const std::function<bool(std::string_view)>& testVersion) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes) {
    // The default status, CannotOpen, is what the caller gets; testVersion isn't called.
    SetFileLoad load;
    load.set = BackupSet::New();
    return load;
  }
  return ParseSetFile(*bytes, keys, testVersion);
}

// ---- writing ----

namespace {

std::string PathRefused(const std::string& path) {
  return "Le chemin suivant contient des caractères qu'un set de sauvegarde ne peut pas "
         "enregistrer :\r\n" + path + "\r\nRenommez-le ou choisissez-en un autre.";
}

// A path as Windows-1252 bytes; nothing when the file cannot hold it.
std::optional<std::string> PathBytes(const std::string& path) {
  auto bytes = Utf8ToCp1252(path);
  // A CR would end the line early when read back. A lone LF is accepted because SplitSetFileLines
  // keeps it inside the line.
  if (!bytes || bytes->find('\r') != std::string::npos) return std::nullopt;
  return bytes;
}

std::optional<std::string> PasswordBytes(std::string_view password, const CipherKeys& keys) {
  const auto clear = Utf8ToCp1252(password);
  if (!clear) return std::nullopt;
  std::string cipher = EncryptPwd(*clear, keys);
  if (cipher.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return cipher;
}

}  // namespace

// Uses the same conversion as EncodeSetFile, so a password accepted here is not refused when
// saving with the same keys.
bool PasswordStorable(std::string_view password, const CipherKeys& keys) {
  return PasswordBytes(password, keys).has_value();
}

SetFileBytes EncodeSetFile(const BackupSet& set, const CipherKeys& keys) {
  SetFileBytes result;
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  line(kSetFileHeader);
  line(kProgramVersion);
  const auto destination = PathBytes(set.destination);
  if (!destination) {
    result.message = PathRefused(set.destination);
    return result;
  }
  line(*destination);
  line(std::to_string(set.compression));
  line(std::to_string(set.kept));
  if (set.encrypt) {
    const auto cipher = PasswordBytes(set.password, keys);
    if (!cipher) {
      result.message = "Le mot de passe ne peut pas être enregistré dans un set de sauvegarde. "
                       "Choisissez-en un autre.";
      return result;
    }
    line("1" + *cipher);
  } else {
    line("0");
  }
  line(std::to_string(set.includeEmptyFolders));
  for (const auto& entry : set.sources) {
    const auto path = PathBytes(entry.path);
    if (!path) {
      result.message = PathRefused(entry.path);
      return result;
    }
    line(std::string(1, entry.kind) + *path);
  }
  // Bytes are set only here, so a refusal on the way never hands out a partial file.
  result.bytes = std::move(out);
  return result;
}

namespace {

constexpr const char* kWriteFailed = "Une erreur s'est produite pendant l'enregistrement du fichier.";

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as a failure, otherwise the loop might never end.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file that a save replaces: the target of a symbolic link, so that
// saving through a link updates the linked file instead of replacing the link.
std::string ResolvedTarget(const std::string& path) {
  std::string target = path;
  // The limit ends a circle of links. A dangling link yields its missing target, which the save
  // then creates.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // Some file systems report size 0 for a link, hence the 4096 fallback.
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n <= 0) break;
    link.resize(static_cast<std::size_t>(n));
    // A relative link starts from the folder holding it: "/a/s.zlv" pointing to "t.zlv" gives
    // "/a/t.zlv".
    target = link.front() == '/' ? link : GetFolderPart(target) + link;
  }
  return target;
}

mode_t CreationMode(const std::string& target, bool holdsPassword) {
  if (holdsPassword) return 0600;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

SetFileSave SaveSetFile(const std::string& path, const BackupSet& set, const CipherKeys& keys) {
  SetFileSave result;
  const auto encoded = EncodeSetFile(set, keys);
  if (!encoded.bytes) {
    result.message = encoded.message;
    return result;
  }
  const std::string target = ResolvedTarget(path);
  const std::string folder = GetFolderPart(target);
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  std::string temp = folder + "." + GetNamePart(target) + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    result.message = kWriteFailed;
    return result;
  }
  const bool holdsPassword = set.encrypt && !set.password.empty();
  // mkstemp creates the file as 0600, so the wanted mode must be set explicitly. The data is
  // synced before the rename, so that a crash can't leave the target's name on unwritten content.
  bool ok = ::fchmod(fd, CreationMode(target, holdsPassword)) == 0 && WriteAll(fd, *encoded.bytes) &&
            ::fsync(fd) == 0;
  // close stands on the left so that it runs even after a failure, and its own error counts.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    result.message = kWriteFailed;
    return result;
  }
  // Syncing the folder makes the rename itself durable. Failure here is ignored since the new file
  // is already in place.
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  result.ok = true;
  return result;
}

}  // namespace zelvane
