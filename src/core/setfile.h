// The backup set and its set file (".zlv"): a short line-oriented file in
// Windows-1252, lines ended by CR LF.
//   1 header  2 version  3 destination  4 compression index  5 archives kept
//   6 "0", or "1" and the enciphered password  7 include empty folders
//   8… one source entry a line: kind letter, then the path
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cipher.h"
#include "core/messages.h"

namespace zelvane {

inline constexpr std::string_view kSetFileHeader = "Set de sauvegarde Zelvane";

struct SourceEntry {
  static constexpr char kFile = 'X';        // one file
  static constexpr char kFolderTree = 'A';  // folder/mask, with every folder below
  static constexpr char kFolder = 'B';      // folder/mask, that folder alone
  char kind = kFolder;
  std::string path;  // UTF-8
  bool operator==(const SourceEntry&) const = default;
};

struct BackupSet {
  std::string destination;  // a new set's is the user's home folder
  int compression = 0;      // 0 "Maximale" … 3 "Aucune"; -1 none chosen
  int kept = 3;             // archives kept, 1..9
  bool encrypt = false;
  std::string password;     // clear, UTF-8; "" when not encrypted
  int includeEmptyFolders = 0;  // 0 no, 1 yes, 2 undetermined (counts as yes)
  std::vector<SourceEntry> sources;

  static BackupSet New();
  bool operator==(const BackupSet&) const = default;
};

// The user's home folder, the default destination.
std::string HomeFolder();

// The leading decimal number of a text (after blanks, with sign and fraction),
// rounded half to even; 0 when there is none.
long long NumericValue(std::string_view text);

// The lines of a set file, raw bytes without their line ends. CR LF or a CR
// alone ends a line; a lone LF belongs to the line; a last line without line
// end is a line.
std::vector<std::string> SplitSetFileLines(std::string_view bytes);

// The whole content of a regular file of at most 16 MiB; nothing otherwise or
// when it cannot be read. Never blocks on a pipe or a device.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The message shown when a set file's version differs from the program's.
std::string VersionMessage(std::string_view found);
// True when `version` is the program's; otherwise tells the user and answers false.
bool TestVersion(std::string_view version, MessageSink& ui);

struct SetFileLoad {
  enum class Status {
    Ok,
    CannotOpen,  // the file could not be read
    BadHeader,   // line 1 is not the header: nothing was taken
    Incomplete,  // ended before its fixed lines, or a value out of range
  };
  Status status = Status::CannotOpen;
  bool sameVersion = false;
  // The last line whose value was taken into `set` (2 when none, 7 when all
  // fixed lines were); later fields keep a new set's values.
  int lastLine = 0;
  // Incomplete: the line whose value was out of range; 0 when the file ended early.
  int refusedLine = 0;
  // Line 4 is exactly "0", "1", "2" or "3" (a run takes no level from other texts).
  bool levelAsWritten = false;
  BackupSet set;
};

// Reads a set file. `testVersion` receives line 2 and answers whether it is
// the program's version (and may tell the user). Source entries are kept only
// when the status is Ok.
SetFileLoad LoadSetFile(const std::string& path, const CipherKeys& keys,
                        const std::function<bool(std::string_view)>& testVersion);
SetFileLoad ParseSetFile(std::string_view bytes, const CipherKeys& keys,
                         const std::function<bool(std::string_view)>& testVersion);

struct SetFileSave {
  bool ok = false;
  std::string message;  // French, for the user, when not ok
};

// The bytes of a set file, or the French message that says why the set cannot
// be written (a path or a password that the file cannot hold).
struct SetFileBytes {
  std::optional<std::string> bytes;
  std::string message;
};
SetFileBytes EncodeSetFile(const BackupSet& set, const CipherKeys& keys);

// Whether a password can be kept in a set file: its enciphered form must be
// Windows-1252 without CR or LF.
bool PasswordStorable(std::string_view password, const CipherKeys& keys);

// Writes the set to `path` through a temporary file beside it that replaces the
// target only once complete; the old file is intact after any failure. A file
// holding a password is readable by its owner only.
SetFileSave SaveSetFile(const std::string& path, const BackupSet& set, const CipherKeys& keys);

}  // namespace zelvane
