/*
 * Stores the last run of a set as a small text record, a magic line followed by key=value lines,
 * and turns records and schedules into French sentences. WriteLastRun and ReadLastRun must agree
 * on the keys, the hexadecimal form of paths and the cleaned set path, which gives both the file's
 * name and the "path" line that proves whose record it is. Reading is strict: a malformed line
 * makes the whole record count as absent, so callers get a full record or none.
 */
#include "core/run/lastrun.h"

#include "core/sizes.h"

#include "core/run/backuprun.h"  // kOffsiteFailed

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "core/paths.h"
#include "core/setfile.h"
#include "core/zip/zipsetup.h"

namespace zelvane {
namespace {

// The first line of a record; a later format changes the number.
constexpr const char* kMagic = "Zelvane derniere sauvegarde 1";

// Indexed by tm_wday, where 0 is Sunday, and tm_mon, where 0 is January.
constexpr const char* kDays[7] = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
constexpr const char* kMonths[12] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                     "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

// The 64-bit FNV-1a hash. It names files that outlive the process, so its result must stay the
// same from one build to the next: another hash would no longer find the existing records.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The path as hexadecimal digits: any byte, newlines included, fits on a line.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The inverse of Hex: "4a" gives 4 * 16 + 10 = 74, the letter J. An odd length or any character
// Hex does not write, capitals included, is refused.
std::optional<std::string> Unhex(const std::string& digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = value(digits[i]), low = value(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// The whole text must be a decimal number; an empty text, a lone "-" or trailing characters give
// nothing. The sign is needed for kNotStarted, written as -1.
std::optional<long long> Integer(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -value : value;
}

}  // namespace

std::string LastRunFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as the records would otherwise move with the working
  // directory.
  if (state != nullptr && state[0] == '/') return JoinPath(state, "zelvane/lastrun");
  const char* home = std::getenv("HOME");
  return JoinPath(home != nullptr ? home : "", ".local/state/zelvane/lastrun");
}

std::string LastRunFile(const std::string& setPath, const std::string& folder) {
  char name[32];
  // Sixteen digits with leading zeros and ".run" make 20 characters, well within the buffer.
  std::snprintf(name, sizeof name, "%016llx.run", static_cast<unsigned long long>(Fnv1a(CleanPath(setPath))));
  return JoinPath(folder, name);
}

bool WriteLastRun(const std::string& setPath, const LastRun& run, const std::string& folder) {
  std::ostringstream text;
  text << kMagic << "\npath=" << Hex(CleanPath(setPath)) << "\nended=" << run.endedAt << "\nresult=" << run.result
       << "\nwarnings=" << (run.warnings ? 1 : 0) << "\n";
  // Optional values are left out rather than written as zero, so that reading tells "no archive
  // kept" from an archive of 0 bytes.
  if (run.archiveBytes) text << "archive=" << *run.archiveBytes << "\n";
  if (run.goodArchive)
    text << "good=" << run.goodArchive->seconds << " " << run.goodArchive->nanoseconds << " "
         << run.goodArchive->bytes << "\n";
  for (const RememberedVolume& v : run.volumes)
    text << "volume=" << Hex(v.path) << " " << Hex(v.identity) << " " << Hex(v.mountPoint) << "\n";
  const std::string bytes = text.str();

  std::error_code ec;
  // The error is not looked at here: if the folder is missing, mkostemp fails and the function
  // returns false.
  std::filesystem::create_directories(folder, ec);
  const std::string target = LastRunFile(setPath, folder);
  // Made beside the target because rename replaces a file atomically only within one file system.
  // mkostemp fills in the six X, so two writers never share a temporary.
  std::string temporary = target + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A write may be interrupted or take only part of the bytes; the loop goes on from where it
    // stopped. Any other failure leaves `written` short, which `ok` notices below.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The record is replaced whole once its bytes are on disk, or not at all.
  const bool ok = written == bytes.size() && ::fsync(fd) == 0 && ::close(fd) == 0 &&
                  ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

std::optional<LastRun> ReadLastRun(const std::string& setPath, const std::string& folder) {
  const auto bytes = ReadWholeFile(LastRunFile(setPath, folder));
  if (!bytes) return std::nullopt;
  std::istringstream lines(*bytes);
  std::string line;
  // A record in another format is treated as no record, not as an error.
  if (!std::getline(lines, line) || line != kMagic) return std::nullopt;
  LastRun run;
  // The three lines a record cannot do without. They may come in any order, so they are checked
  // only once everything is read.
  bool samePath = false, ended = false, result = false;
  while (std::getline(lines, line)) {
    const auto equal = line.find('=');
    if (equal == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, equal), value = line.substr(equal + 1);
    // Two paths may share a file name: the record names its own.
    if (key == "path") {
      samePath = value == Hex(CleanPath(setPath));
      continue;
    }
    if (key == "good") {
      std::istringstream words(value);
      LastRun::Archive archive;
      if (!(words >> archive.seconds >> archive.nanoseconds >> archive.bytes)) return std::nullopt;
      run.goodArchive = archive;
      continue;
    }
    if (key == "volume") {
      std::istringstream words(value);
      std::string path, identity, mountPoint;
      if (!(words >> path >> identity >> mountPoint)) return std::nullopt;
      const auto a = Unhex(path), b = Unhex(identity), c = Unhex(mountPoint);
      if (!a || !b || !c) return std::nullopt;
      run.volumes.push_back({*a, *b, *c});
      continue;
    }
    // The remaining keys all hold numbers. An unknown key with a number is passed over, so a
    // numeric line can be added without making the record unreadable here; one with other text
    // refuses the record.
    const auto number = Integer(value);
    if (!number) return std::nullopt;
    if (key == "ended") run.endedAt = *number, ended = true;
    else if (key == "result") run.result = static_cast<int>(*number), result = true;
    else if (key == "warnings") run.warnings = *number != 0;
    else if (key == "archive" && *number >= 0) run.archiveBytes = static_cast<std::uint64_t>(*number);
  }
  if (!samePath || !ended || !result) return std::nullopt;
  return run;
}

std::string FrenchDateTime(std::int64_t secondsSinceEpoch) {
  const std::time_t when = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
  // A time that cannot be broken down gives "?", which also keeps unset fields from indexing the
  // name tables.
  if (::localtime_r(&when, &local) == nullptr) return "?";
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
  // tm_year counts from 1900: 126 gives 2026. The day of the month has no leading zero, unlike the
  // hour and minutes.
  return std::string(kDays[local.tm_wday]) + " " + std::to_string(local.tm_mday) + " " + kMonths[local.tm_mon] + " " +
         std::to_string(local.tm_year + 1900) + " à " + time;
}

std::string LastRunWords(const LastRun& run) {
  switch (run.result) {
    case LastRun::kNotStarted: return "non commencée (set illisible ou répertoire destination inaccessible)";
    case zipresult::kOk: return run.warnings ? "réussie, avec des avertissements" : "réussie";
    case zipresult::kAborted: return "annulée";
    case zipresult::kNothing: return "aucun fichier à sauvegarder";
    // Not an engine result but the exit code of a run whose archive was kept; without this case it
    // would read as ended with errors.
    case kOffsiteFailed: return "réussie, mais la copie hors site a échoué";
    // For any other code the archive decides: with a size recorded the run kept something despite
    // its errors, without one it failed.
    default: return run.archiveBytes ? "terminée avec des erreurs" : "échouée";
  }
}

std::string DescribeLastRun(const std::optional<LastRun>& run) {
  if (!run) return "Dernière sauvegarde : aucune";
  std::string text = "Dernière sauvegarde : " + FrenchDateTime(run->endedAt) + ", " + LastRunWords(*run);
  if (run->archiveBytes) text += ", " + ShownSize(*run->archiveBytes);
  return text;
}

std::string DescribeNextRun(const Schedule& schedule, std::optional<std::int64_t> nextElapse) {
  if (schedule.kind == Schedule::Kind::None) return "Prochaine sauvegarde : aucune planification";
  if (schedule.kind == Schedule::Kind::Plugged) {
    const std::string when = DescribeSchedule(schedule);
    // Keeps DescribeSchedule's words from the opening quote on, the disk's name and what follows,
    // behind a beginning of its own. This relies on the quote being in the words for a Plugged
    // schedule.
    return "Prochaine sauvegarde : au prochain branchement de " + when.substr(when.find("« "));
  }
  if (!nextElapse) return "Prochaine sauvegarde : " + DescribeSchedule(schedule);
  Schedule calendar = schedule;  // the date says enough: the line stays short
  // Changed on a copy, so the caller's schedule keeps its catch-up setting.
  calendar.catchUp = false;
  return "Prochaine sauvegarde : " + FrenchDateTime(*nextElapse) + " (" + DescribeSchedule(calendar) + ")";
}

}  // namespace zelvane
