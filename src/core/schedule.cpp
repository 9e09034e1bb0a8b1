/*
 * Turns a set's schedule into systemd user units and reads it back from them, so that the unit
 * files themselves hold the schedule. ApplySchedule checks the set's path, writes a service and,
 * for clock schedules, a timer, then has systemctl take them in through a UserManager;
 * ReadSchedule and ListSchedules parse the same text back. UnitBaseName joins both directions: the
 * cleaned set path gives the file names, so a lookup by path and a listing of the folder meet on
 * the same units. The text writers and the parsers mirror each other and have to change together.
 */
#include "core/schedule.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/offsite/json.h"
#include "core/paths.h"

// POSIX leaves this declaration to the program. RunSystemctl passes it on, so that systemctl sees
// the same XDG_RUNTIME_DIR that Available() checks.
extern char** environ;

namespace zelvane {

// Index 0 is Monday, whereas Schedule::weekday counts from 1: every lookup subtracts 1 and every
// match adds 1.
const char* const kFrenchWeekdays[7] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};

namespace {
namespace fs = std::filesystem;

// The day names that OnCalendar= takes, in the same order as the French ones, as
// ParseScheduleWords compares both tables at one index.
constexpr const char* kEnglishDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// systemd refuses unit names of more than 255 bytes; ".service" is the longer suffix.
constexpr std::size_t kMaxBaseName = 255 - 8;
// Also the mark by which ParsePluggedService and ListSchedules know a unit as ours: they want it
// at the very start of the text. Changing one character would make them pass over the units
// already on disk.
constexpr const char* kHeader = "# Écrit par Zelvane (Fichier > Planifier...).\n";
constexpr const char* kWaitOption = "--wait-destination";
constexpr const char* kMainsOption = "--ac-only";
constexpr const char* kPluggedOption = "--plugged";
constexpr const char* kNotBeforeOption = "--not-before";
// systemd ignores keys that begin with "X-", so the unit can carry the disk's label for
// ParsePluggedService to read back. The run finds the disk by identity and mount point, not by
// this.
constexpr const char* kDiskKey = "X-ZelvaneDisk=";

// ParseTimerUnit counts on this fixed width: 7 gives "07", which keeps the calendar's time at five
// characters.
std::string Two(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// Length of the valid UTF-8 sequence that starts at `i`; 0 when the byte
// there starts none (overlong forms and surrogates are not valid).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  // Read as unsigned: where char is signed, a byte such as 0xC3 would be negative and pass for
  // ASCII in the comparisons below.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = at(i);
  // 0xC0 and 0xC1 could start only overlong forms and 0xF5 upwards only code points beyond
  // U+10FFFF, so both ranges count as no start at all. `i` must lie inside the text.
  const std::size_t n = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
  // A sequence cut short by the end of the text is invalid as a whole; this test also keeps the
  // reads below within bounds.
  if (n <= 1 || i + n > text.size()) return n == 1 ? 1 : 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  // Four lead bytes allow fewer second bytes than 0x80 to 0xBF: after E0 and F0 the low ones would
  // be overlong, after ED the high ones are surrogates, after F4 the high ones pass U+10FFFF.
  const unsigned char second = at(i + 1);
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
      (c == 0xF4 && second > 0x8F))
    return 0;
  return n;
}

// `bytes` for a message or a description: each byte that is not UTF-8 shown as U+FFFD.
std::string Shown(const std::string& bytes) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8Length(bytes, i);
    shown += n == 0 ? std::string("\xEF\xBF\xBD") : bytes.substr(i, n);
    // A bad byte moves the loop on by one only, so valid text right after it is kept: "a", 0xFF,
    // "b" shows as "a", U+FFFD, "b".
    i += n == 0 ? 1 : n;
  }
  return shown;
}

// The set's file name for Description=: specifiers doubled, control
// characters as spaces, in quotes so that a final "\" continues no line.
std::string DescriptionName(const std::string& setPath) {
  std::string name;
  // Going byte by byte is fine here: in the UTF-8 that Shown returns, the bytes of a longer
  // character are all 0x80 or more, so none is mistaken for "%" or a control character.
  for (char c : Shown(GetNamePart(setPath))) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) name += ' ';
    else if (c == '%') name += "%%";
    else name += c;
  }
  return "« " + name + " »";
}

// Digits only, with no sign or space. The caller's `maxDigits` is what keeps `value` from
// overflowing, since `max` is compared after the loop: nine digits, the most asked for here, still
// fit an int.
std::optional<int> Number(const std::string& text, std::size_t minDigits, std::size_t maxDigits, int max) {
  if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// "HH:MM" (or "H:MM"), into the schedule.
bool ParseTime(const std::string& text, Schedule& schedule) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  const auto hour = Number(text.substr(0, colon), 1, 2, 23);
  const auto minute = Number(text.substr(colon + 1), 2, 2, 59);
  // The schedule is written only once both parts are valid, so a refused text leaves it untouched.
  // "7:05" gives 7 and 5; "7:5" and "24:00" are refused.
  if (!hour || !minute) return false;
  schedule.hour = *hour;
  schedule.minute = *minute;
  return true;
}

// A file that cannot be opened reads as "", the same as an empty one; the unit parsers then find
// none of their keys in it.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file as a whole, or leaves it as it was. The temporary file
// has a short name of its own: a unit's name may already use all 255 bytes.
bool WriteText(const std::string& path, const std::string& text, std::string& error) {
  // In the target's own folder, so that rename() stays within one file system. The name ends in
  // neither ".timer" nor ".service", so ListSchedules passes over a leftover.
  std::string temporary = JoinPath(GetFolderPart(path), ".zelvane-XXXXXX");
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "impossible de créer un fichier dans " + Shown(GetFolderPart(path)) + " (" + std::strerror(errno) + ")";
    return false;
  }
  // mkostemp creates the file with mode 0600; units get the usual 0644, whatever the umask.
  bool written = fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; written && done < text.size();) {
    // write() may take only part of the text, so `done` advances by what it took. A return of 0
    // counts as a failure, which keeps the loop from spinning.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // Saved at once, since close() may change errno. A close that fails after good writes is a
  // failed write too, as some file systems report their errors only then.
  int writeErrno = errno;
  if (close(fd) != 0 && written) {
    written = false;
    writeErrno = errno;
  }
  if (!written) {
    error = "impossible d'écrire " + Shown(temporary) + " (" + std::strerror(writeErrno) + ")";
    unlink(temporary.c_str());
    return false;
  }
  // Up to this point the old file is untouched; rename() swaps in the finished one in a single
  // step, so systemd cannot read half a unit.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = "impossible d'écrire " + Shown(path) + " (" + std::strerror(errno) + ")";
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// 64-bit FNV-1a. Its result is part of the unit names on disk, so it must stay the same from one
// build to the next; std::hash promises no such thing. Hashing unsigned bytes makes it independent
// of char's sign.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

// Takes "daily" or "weekly:DAY", where the day is a French name, a three-letter English one in any
// case, or a digit from 1 (Monday) to 7: "weekly:mercredi", "weekly:WED" and "weekly:3" all give
// 3. Any other word, or a bad time, gives nothing.
std::optional<Schedule> ParseScheduleWords(const std::string& when, const std::string& time, bool catchUp) {
  Schedule schedule;
  schedule.catchUp = catchUp;
  if (when == "daily") {
    schedule.kind = Schedule::Kind::Daily;
  } else if (when.rfind("weekly:", 0) == 0) {
    const std::string day = when.substr(7);
    schedule.kind = Schedule::Kind::Weekly;
    // 0 stands for "no day matched" until the loop sets 1 to 7, and is refused after it.
    schedule.weekday = 0;
    for (int i = 0; i < 7; ++i) {
      std::string english = kEnglishDays[i];
      std::string lower;
      for (char c : day) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      english[0] = static_cast<char>(english[0] - 'A' + 'a');
      if (lower == kFrenchWeekdays[i] || lower == english || day == std::to_string(i + 1)) schedule.weekday = i + 1;
    }
    if (schedule.weekday == 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!ParseTime(time, schedule)) return std::nullopt;
  return schedule;
}

// A weekly schedule must have its weekday in 1 to 7, as the day's name is looked up without a
// check. For a plugged one the time appears only with `notBefore`, as it has no meaning otherwise.
std::string DescribeSchedule(const Schedule& schedule) {
  if (schedule.kind == Schedule::Kind::None) return "aucune planification";
  if (schedule.kind == Schedule::Kind::Plugged)
    return "au branchement de « " + Shown(schedule.disk.label) + " », au plus une fois par " +
           (schedule.plugWeekly ? "semaine" : "jour") +
           (schedule.notBefore ? ", au plus tôt à " + Two(schedule.hour) + ":" + Two(schedule.minute) : "");
  std::string text = schedule.kind == Schedule::Kind::Daily ? std::string("chaque jour")
                                                              : std::string("chaque ") + kFrenchWeekdays[schedule.weekday - 1];
  text += " à " + Two(schedule.hour) + ":" + Two(schedule.minute);
  if (schedule.catchUp) text += ", avec rattrapage des sauvegardes manquées";
  return text;
}

// Follows systemd's own path escaping, because MountUnitName must produce the very name systemd
// gives a mount. "/" becomes "-" and a real "-" becomes "\x2d", so "/a/b" gives "a-b" while "/a-b"
// gives "a\x2db", and the two never meet. The root alone gives "-".
std::string SystemdEscapePath(const std::string& path) {
  // Components without the empty ones that repeated, leading or trailing "/" make.
  std::string simple;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && (simple.empty() || simple.back() == '/')) continue;
    simple += path[i];
  }
  if (!simple.empty() && simple.back() == '/') simple.pop_back();
  if (simple.empty()) return "-";
  std::string escaped;
  for (std::size_t i = 0; i < simple.size(); ++i) {
    const auto c = static_cast<unsigned char>(simple[i]);
    // A dot is escaped only as the first character of the whole path: "/.config/x.y" gives
    // "\x2econfig-x.y".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                       c == '_' || (c == '.' && i > 0);
    if (c == '/') escaped += '-';
    else if (plain) escaped += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      escaped += hex;
    }
  }
  return escaped;
}

// Names the units after the cleaned path, so the same set always finds its own files again.
// Changing how this name is built would cut existing schedules off from their sets, and
// ListSchedules would no longer list them.
std::string UnitBaseName(const std::string& setPath) {
  const std::string key = ScheduledSetPath(setPath);
  const std::string name = "zelvane-" + SystemdEscapePath(key);
  if (name.size() <= kMaxBaseName) return name;
  // Long paths keep their start and a hash of the whole path, so that two long
  // paths sharing a start still get two names. The cut never splits a "\xNN".
  std::size_t keep = kMaxBaseName - 17;
  // With 247 bytes allowed and 17 for the hash, 230 are kept. The last "\" among them starts a
  // four-byte escape: at 228 it would end at 232, so the cut moves back to 228; at 226 it ends at
  // 230 and stays whole.
  const std::size_t escape = name.rfind('\\', keep - 1);
  if (escape != std::string::npos && escape + 4 > keep) keep = escape;
  char hash[24];
  // A dash and 16 hexadecimal digits, padded with zeros: the 17 bytes set aside above.
  std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a(key)));
  return name.substr(0, keep) + hash;
}

// The one form of a set's path that unit names, checks and ExecStart= share. Without it, two
// spellings of one path could get two schedules.
std::string ScheduledSetPath(const std::string& setPath) { return CleanPath(setPath); }

// Gives "" for a path that can be scheduled, else a French sentence for the user. Cheap checks on
// the text come first, the one that asks the file system last.
std::string ScheduledSetPathRefusal(const std::string& setPath) {
  if (setPath.empty()) return "Le chemin du set est vide.";
  // A std::string can hold a null character, but stat() and a program's arguments end at it and
  // would name another file.
  if (setPath.find('\0') != std::string::npos) return "Le chemin du set contient un caractère nul.";
  const std::string key = ScheduledSetPath(setPath);
  if (key.empty() || key[0] != '/')
    return "Le dossier courant est introuvable : le chemin du set ne peut pas être complété.";
  // PATH_MAX counts the terminating null, hence ">=" here and one less in the message.
  if (key.size() >= PATH_MAX)
    return "Le chemin du set est trop long : " + std::to_string(key.size()) + " octets, au plus " +
           std::to_string(PATH_MAX - 1) + ".";
  // Walks the names between slashes, starting past the leading "/". std::min turns the npos of the
  // last name into the end of the path.
  for (std::size_t i = 1; i < key.size();) {
    const std::size_t next = std::min(key.find('/', i), key.size());
    if (next - i > NAME_MAX)
      return "Un nom du chemin du set est trop long : " + std::to_string(next - i) + " octets, au plus " +
             std::to_string(NAME_MAX) + ".";
    i = next + 1;
  }
  // "link/.." is cleaned as text: the cleaned path must still be the set.
  struct stat given {}, cleaned {};
  // Device and inode tell whether both spellings reach one file. If "/home/a/lien" links to
  // "/data/x", the kernel takes "/home/a/lien/../s.zlv" to "/data/s.zlv", while the cleaned text
  // says "/home/a/s.zlv". A set that cannot be reached now skips this test, so the schedule of a
  // deleted set can still be removed.
  if (stat(setPath.c_str(), &given) == 0 &&
      (stat(key.c_str(), &cleaned) != 0 || given.st_dev != cleaned.st_dev || given.st_ino != cleaned.st_ino))
    return "Le chemin du set passe par « .. » après un lien symbolique ; indiquez-le sans « .. » : " + Shown(setPath) +
           ".";
  return "";
}

// Writes one argument so that systemd hands the program exactly these bytes: "%" and "$" are
// doubled since systemd would expand them, and a newline is escaped because it would end the line.
// For example, 50% "a" becomes "50%% \"a\"". SplitExecArguments undoes each of these forms, so a
// new escape here needs its counterpart there.
std::string QuoteExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < argument.size();) {
    const char ch = argument[i];
    const auto c = static_cast<unsigned char>(ch);
    // 0 marks a byte that is not UTF-8; it matches none of the cases below and reaches the default
    // one, which writes it as "\xNN".
    const std::size_t length = Utf8Length(argument, i);
    if (length > 1) {  // a character beyond ASCII, kept as written
      quoted += argument.substr(i, length);
      i += length;
      continue;
    }
    ++i;
    switch (ch) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '%': quoted += "%%"; break;
      case '$': quoted += "$$"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      default:
        // Control characters, and bytes that are not UTF-8, which a unit file
        // cannot hold as they are: systemd turns "\xNN" back into the byte.
        if (c < 0x20 || c == 0x7f || length == 0) {
          char hex[8];
          // `c` is the unsigned value: a negative char would be widened and print as eight digits
          // instead of two.
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          quoted += hex;
        } else {
          quoted += ch;
        }
    }
  }
  return quoted + "\"";
}

// "/media/anne/DISQUE" gives "media-anne-DISQUE.mount", the unit that systemd makes for that mount
// point, even when no file defines it.
std::string MountUnitName(const std::string& mountPoint) { return SystemdEscapePath(mountPoint) + ".mount"; }

// Writes one of two forms. A plugged schedule carries its own [Install] section and is started by
// the mount; a clock schedule has none, as the timer of the same name starts it. In both, the
// program comes first on ExecStart= and the set's path last, with the options between: the parsers
// rely on those places.
std::string ServiceUnitText(const std::string& setPath, const std::string& runnerPath, const Schedule& schedule) {
  if (schedule.kind == Schedule::Kind::Plugged) {
    // Started each time the disk's mount point is mounted; the run itself
    // checks that the disk mounted there is this one.
    const std::string mount = MountUnitName(schedule.disk.mountPoint);
    std::string label;
    // A newline in a disk's label would otherwise start a line of its own in the unit, so control
    // characters become spaces.
    for (char c : Shown(schedule.disk.label)) label += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    if (!label.empty() && label.back() == '\\') label += ' ';  // a final "\" would continue the line
    // Option, identity, mount point and period are read back by position, as arguments 1 to 4, in
    // ParsePluggedService: their order is fixed. The options after them are told apart by name.
    std::string options = QuoteExecArgument(kPluggedOption) + " " + QuoteExecArgument(schedule.disk.identity) + " " +
                          QuoteExecArgument(schedule.disk.mountPoint) + " " +
                          QuoteExecArgument(schedule.plugWeekly ? "weekly" : "daily") + " ";
    if (schedule.notBefore)
      options += QuoteExecArgument(kNotBeforeOption) + " " +
                 QuoteExecArgument(Two(schedule.hour) + ":" + Two(schedule.minute)) + " ";
    if (schedule.skipOnBattery) options += QuoteExecArgument(kMainsOption) + " ";
    // WantedBy= makes the mount pull the service in once it is enabled, and After= holds the run
    // back until the mount is done.
    return std::string(kHeader) + "[Unit]\nDescription=Sauvegarde Zelvane au branchement " + DescriptionName(setPath) +
           "\nAfter=" + mount + "\n" + kDiskKey + label +
           "\n\n[Service]\nType=oneshot\n"
           "ExecCondition=\"/usr/bin/test\" \"-x\" " + QuoteExecArgument(runnerPath) +
           "\nExecStart=" + QuoteExecArgument(runnerPath) + " " + options + QuoteExecArgument(setPath) +
           "\nNice=10\nIOSchedulingClass=idle\nKillMode=process\n\n[Install]\nWantedBy=" + mount + "\n";
  }
  // Stays empty when there is nothing to wait for; ParseServiceUnit reads a missing option back as
  // 0 seconds.
  std::string wait;
  if (schedule.waitSeconds > 0)
    wait = QuoteExecArgument(kWaitOption) + " " + QuoteExecArgument(std::to_string(schedule.waitSeconds)) + " ";
  // On battery the run waits for mains and says so, where ConditionACPower=
  // would skip it without a trace.
  if (schedule.skipOnBattery) wait = QuoteExecArgument(kMainsOption) + " " + wait;
  return std::string(kHeader) + "[Unit]\nDescription=Sauvegarde Zelvane " + DescriptionName(setPath) +
         "\n\n[Service]\nType=oneshot\n"
         // Once the program is removed, the timer's runs end quietly instead of failing.
         "ExecCondition=\"/usr/bin/test\" \"-x\" " + QuoteExecArgument(runnerPath) +
         "\nExecStart=" + QuoteExecArgument(runnerPath) + " " + wait +
         QuoteExecArgument(setPath) +
         // A backup gives way to whatever the user is doing.
         "\nNice=10\nIOSchedulingClass=idle" +
         // The notifications' service, where the run starts it, outlives the run.
         "\nKillMode=process\n";
}

// Gives "*-*-* 07:05:00" for each day, or "Wed *-*-* 07:05:00" for weekday 3. Persistent= is
// written even when false, because ParseTimerUnit refuses a timer without it.
std::string TimerUnitText(const std::string& setPath, const Schedule& schedule) {
  std::string calendar = "*-*-* " + Two(schedule.hour) + ":" + Two(schedule.minute) + ":00";
  if (schedule.kind == Schedule::Kind::Weekly) calendar = std::string(kEnglishDays[schedule.weekday - 1]) + " " + calendar;
  return std::string(kHeader) + "[Unit]\nDescription=Sauvegarde Zelvane planifiée " + DescriptionName(setPath) +
         "\n\n[Timer]\nOnCalendar=" + calendar + "\nPersistent=" + (schedule.catchUp ? "true" : "false") +
         "\n\n[Install]\nWantedBy=timers.target\n";
}

// Accepts only the calendar shapes that TimerUnitText writes. A timer edited by hand into
// something else gives nothing rather than a schedule that misstates it.
std::optional<Schedule> ParseTimerUnit(const std::string& text) {
  std::optional<std::string> calendar, persistent;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("OnCalendar=", 0) == 0) {
      if (calendar) return std::nullopt;  // several: not one of ours
      calendar = line.substr(11);
    } else if (line.rfind("Persistent=", 0) == 0) {
      persistent = line.substr(11);
    }
  }
  if (!calendar || !persistent || (*persistent != "true" && *persistent != "false")) return std::nullopt;
  Schedule schedule;
  schedule.catchUp = *persistent == "true";
  std::string rest = *calendar;
  schedule.kind = Schedule::Kind::Daily;
  for (int i = 0; i < 7; ++i) {
    // For "Wed *-*-* 07:05:00" the four characters "Wed " are cut and weekday becomes 3; a
    // calendar without a day matches no turn of the loop and stays daily.
    if (rest.rfind(std::string(kEnglishDays[i]) + " ", 0) == 0) {
      schedule.kind = Schedule::Kind::Weekly;
      schedule.weekday = i + 1;
      rest = rest.substr(4);
    }
  }
  // Six characters of date, five of time and ":00" make 14. The length is tested before
  // substr(11), which would throw on a text shorter than that.
  if (rest.rfind("*-*-* ", 0) != 0 || rest.size() != 14 || rest.substr(11) != ":00") return std::nullopt;
  if (!ParseTime(rest.substr(6, 5), schedule)) return std::nullopt;
  return schedule;
}

// Undoes QuoteExecArgument over a whole ExecStart= value. It is stricter than systemd: a word
// without quotes, an escape that QuoteExecArgument does not write or a missing closing quote
// refuses the whole value, so callers never act on half-read arguments. An empty value gives an
// empty list.
std::optional<std::vector<std::string>> SplitExecArguments(const std::string& value) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (i < value.size()) {
    if (value[i] == ' ') {
      ++i;
      continue;
    }
    if (value[i] != '"') return std::nullopt;
    std::string argument;
    for (++i;; ++i) {
      if (i >= value.size()) return std::nullopt;  // no closing quote
      const char c = value[i];
      if (c == '"') break;
      // A single "%" or "$" would be expanded by systemd, so the text here would not be what the
      // program receives; only the doubled form is taken, and gives one character.
      if (c == '%' || c == '$') {
        if (i + 1 >= value.size() || value[i + 1] != c) return std::nullopt;
        argument += c;
        ++i;
      } else if (c == '\\') {
        if (i + 1 >= value.size()) return std::nullopt;
        const char next = value[++i];
        if (next == '\\' || next == '"') argument += next;
        else if (next == 'n') argument += '\n';
        else if (next == 't') argument += '\t';
        else if (next == 'x' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
          // "\x41" gives 4 * 16 + 1 = 65, the letter "A". `i` stands on the "x", so two more steps
          // reach the last digit.
          argument += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
          i += 2;
        } else {
          return std::nullopt;
        }
      } else {
        argument += c;
      }
    }
    // The inner loop stops on the closing quote; this steps over it.
    ++i;
    arguments.push_back(argument);
  }
  return arguments;
}

// Reads a service that a disk starts. It also tells the two kinds of service apart: a clock
// schedule's ExecStart= lacks the "--plugged" argument right after the program and gives nothing
// here.
std::optional<Schedule> ParsePluggedService(const std::string& text) {
  if (text.rfind(kHeader, 0) != 0) return std::nullopt;
  Schedule schedule;
  schedule.kind = Schedule::Kind::Plugged;
  // This form has no wait option, so the value is set here rather than left to the type's default.
  schedule.waitSeconds = 0;
  bool found = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kDiskKey, 0) == 0) {
      schedule.disk.label = line.substr(std::strlen(kDiskKey));
      // Takes off the space that ServiceUnitText adds after a final "\", so the label reads back
      // as it was.
      if (schedule.disk.label.size() >= 2 && schedule.disk.label.compare(schedule.disk.label.size() - 2, 2, "\\ ") == 0)
        schedule.disk.label.pop_back();
    }
    if (line.rfind("ExecStart=", 0) != 0) continue;
    const auto arguments = SplitExecArguments(line.substr(10));
    // Six is the shortest form: program, option, identity, mount point, period and set.
    if (!arguments || arguments->size() < 6 || (*arguments)[1] != kPluggedOption) return std::nullopt;
    const std::vector<std::string>& a = *arguments;
    schedule.disk.identity = a[2];
    schedule.disk.mountPoint = a[3];
    if (a[4] != "daily" && a[4] != "weekly") return std::nullopt;
    schedule.plugWeekly = a[4] == "weekly";
    // Stops before the last argument, which is the set's path. With "--not-before" "07:00"
    // "--ac-only" at 5 to 7 and the set at 8, the turn at 5 also consumes 6, the next one reads 7,
    // and the loop ends.
    for (std::size_t i = 5; i + 1 < a.size(); ++i) {
      if (a[i] == kMainsOption) {
        schedule.skipOnBattery = true;
      } else if (a[i] == kNotBeforeOption && i + 2 < a.size() && ParseTime(a[i + 1], schedule)) {
        schedule.notBefore = true;
        ++i;
      } else {
        return std::nullopt;
      }
    }
    found = true;
  }
  // A plugged schedule without its disk cannot be applied again: ApplySchedule refuses it for the
  // same reason.
  if (!found || schedule.disk.identity.empty() || schedule.disk.mountPoint.empty()) return std::nullopt;
  return schedule;
}

// Fills in only the two settings that the timer does not hold and leaves the rest of `schedule`
// alone. Both are reset first, so an empty text, as from a missing service, means no wait and no
// battery rule.
void ParseServiceUnit(const std::string& text, Schedule& schedule) {
  schedule.waitSeconds = 0;
  schedule.skipOnBattery = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == "ConditionACPower=true") schedule.skipOnBattery = true;  // written so before
    if (line.rfind("ExecStart=", 0) != 0) continue;
    if (const auto arguments = SplitExecArguments(line.substr(10)); arguments && arguments->size() > 2)
      for (std::size_t i = 1; i + 1 < arguments->size(); ++i)
        if ((*arguments)[i] == kMainsOption) schedule.skipOnBattery = true;
    // Looks for the option with its quotes and the opening quote of its value. A set's path cannot
    // imitate it, since quotes inside an argument are written with a "\" before them.
    const std::string option = QuoteExecArgument(kWaitOption) + " \"";
    const auto at = line.find(option);
    if (at == std::string::npos) continue;
    const auto end = line.find('"', at + option.size());
    if (end == std::string::npos) continue;
    // `end` is the value's closing quote. Anything but one to nine digits counts as no wait.
    schedule.waitSeconds = Number(line.substr(at + option.size(), end - at - option.size()), 1, 9, 999999999).value_or(0);
  }
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and the folder under HOME is used.
std::string UserUnitFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return JoinPath(config, "systemd/user");
  const char* home = std::getenv("HOME");
  return JoinPath(home != nullptr ? home : "", ".config/systemd/user");
}

// Where the user's systemd keeps the stamp files of timers with Persistent=true; ApplySchedule
// deletes a timer's stamp here when its schedule goes.
std::string TimerStampFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return JoinPath(data, "systemd/timers");
  const char* home = std::getenv("HOME");
  return JoinPath(home != nullptr ? home : "", ".local/share/systemd/timers");
}

namespace {

// Runs `systemctl --user --quiet ARGS…` (no shell); `output` receives its
// standard output when `wantOutput`, else its standard error. True when it
// exits with 0.
bool RunSystemctl(const std::vector<std::string>& args, bool wantOutput, std::string& output) {
  std::vector<std::string> words{"systemctl", "--user", "--quiet"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into `words`, which must neither grow nor change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // With O_CLOEXEC the child keeps only the copy that dup2 puts on its standard stream. A write
  // end left open elsewhere would keep the read loop below from seeing the end.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    output = "impossible de lancer systemctl";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, wantOutput ? STDERR_FILENO : STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], wantOutput ? STDOUT_FILENO : STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end has to go before the loop, or read() would wait for ever for an end
  // that cannot come.
  close(pipeFds[1]);
  output.clear();
  if (spawned == 0) {
    char buffer[512];
    // The output is drained before waitpid(): a child that fills the pipe blocks until someone
    // reads, and waiting for it first would block both.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(pipeFds[0]);
  if (spawned != 0) {
    output = "systemctl introuvable";
    return false;
  }
  int status = 0;
  // Also reaps the child, which would otherwise stay as a zombie; a signal only restarts the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The variable is tested first so that the message names the cause. "show-environment" changes
// nothing, and its success shows that the user's manager answers.
bool SystemctlUserManager::Available(std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') {
    error = "XDG_RUNTIME_DIR n'est pas défini : aucune session systemd de l'utilisateur";
    return false;
  }
  return Systemctl({"show-environment"}, error);
}

// `error` is set only on failure, from what systemctl wrote on standard error with the final
// newlines cut off, so it fits inside a sentence.
bool SystemctlUserManager::Systemctl(const std::vector<std::string>& args, std::string& error) {
  std::string output;
  if (RunSystemctl(args, false, output)) return true;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  error = output.empty() ? "systemctl a échoué" : output;
  return false;
}

// Standard output is what the caller wants here and standard error is dropped, so a failure can
// only get a general message.
bool SystemctlUserManager::Query(const std::vector<std::string>& args, std::string& output, std::string& error) {
  if (RunSystemctl(args, true, output)) return true;
  error = "systemctl a échoué";
  return false;
}


// The timer decides: when there is one, the service only adds its options; without one, the
// service counts only if a disk starts it. Missing or unreadable units give an empty Schedule, the
// same as a set with no schedule.
Schedule ReadSchedule(const std::string& setPath, const std::string& unitFolder) {
  const std::string timer = JoinPath(unitFolder, UnitBaseName(setPath) + ".timer");
  std::error_code ec;
  if (!fs::is_regular_file(timer, ec)) {
    const std::string service = JoinPath(unitFolder, UnitBaseName(setPath) + ".service");
    if (!fs::is_regular_file(service, ec)) return {};
    return ParsePluggedService(ReadText(service)).value_or(Schedule{});
  }
  const auto schedule = ParseTimerUnit(ReadText(timer));
  if (!schedule) return {};
  Schedule read = *schedule;
  ParseServiceUnit(ReadText(JoinPath(unitFolder, UnitBaseName(setPath) + ".service")), read);
  return read;
}

// Sets, changes or, with Kind::None, removes a set's schedule. All refusals come before the first
// change, and a failure later on deletes the units only if none existed before this call. The
// order is fixed: old links are disabled while their files are still there, then files are
// written, then the manager reloads, and only then are units enabled.
ScheduleStatus ApplySchedule(const std::string& givenPath, const Schedule& schedule, const std::string& runnerPath,
                             UserManager& manager, const std::string& unitFolder) {
  using Failure = ScheduleStatus::Failure;
  const auto failed = [](Failure failure, const std::string& text) { return ScheduleStatus{failure, text}; };
  if (const std::string refusal = ScheduledSetPathRefusal(givenPath); !refusal.empty())
    return failed(Failure::BadPath, "Impossible de planifier ce set. " + refusal);
  if (schedule.kind != Schedule::Kind::None && (runnerPath.empty() || runnerPath[0] != '/'))
    return failed(Failure::BadPath, "Le programme zelvane-run est introuvable.");
  if (schedule.kind == Schedule::Kind::Plugged &&
      (schedule.disk.identity.empty() || schedule.disk.mountPoint.size() < 2 || schedule.disk.mountPoint[0] != '/'))
    return failed(Failure::BadPath, "Impossible de planifier ce set : le disque de destination n'est pas connu.");
  const std::string setPath = ScheduledSetPath(givenPath);
  const std::string base = UnitBaseName(setPath);
  const std::string timerUnit = base + ".timer";
  const std::string timerFile = JoinPath(unitFolder, timerUnit);
  const std::string serviceUnit = base + ".service";
  const std::string serviceFile = JoinPath(unitFolder, serviceUnit);
  std::error_code ec;
  // Read before anything is written, as are the old kind below: both would be lost once the files
  // are replaced.
  const bool existed = fs::exists(timerFile, ec) || fs::exists(serviceFile, ec);
  const bool wasPlugged = ReadSchedule(setPath, unitFolder).kind == Schedule::Kind::Plugged;
  const bool plugged = schedule.kind == Schedule::Kind::Plugged;
  const auto removeUnits = [&] {
    fs::remove(timerFile, ec);
    fs::remove(serviceFile, ec);
  };
  // Removing a schedule that is not there needs no manager.
  if (schedule.kind == Schedule::Kind::None && !existed) return {};
  std::string why;
  if (!manager.Available(why))
    return failed(Failure::NoManager,
                  "Impossible de modifier la planification : le gestionnaire de services systemd de l'utilisateur "
                  "ne répond pas (" + why + ").\r\nRien n'a été modifié.");

  if (schedule.kind == Schedule::Kind::None) {
    // A timer the manager no longer knows cannot be disabled: removing its files is enough.
    std::string ignored;
    // Disabling comes before the files go, while systemctl can still find the unit. The timer is
    // stopped as well with "--now"; the plugged service is not, so a backup in progress runs on.
    if (wasPlugged) manager.Systemctl({"disable", serviceUnit}, ignored);  // its link in the mount's wants
    else manager.Systemctl({"disable", "--now", timerUnit}, ignored);
    removeUnits();
    // The last elapse of a timer that catches up: a later timer of the same
    // name would take it for its own.
    fs::remove(JoinPath(TimerStampFolder(), "stamp-" + timerUnit), ec);
    // Until it reloads, the manager keeps the deleted units in memory. The files are already gone
    // by then, so the message says that the removal itself took place.
    if (!manager.Systemctl({"daemon-reload"}, why))
      return failed(Failure::Manager, "La planification a été supprimée, mais systemd n'a pas pu relire ses unités : " + why);
    return {};
  }

  // An error here needs no check of its own: WriteText then fails to create its file and reports
  // it.
  fs::create_directories(unitFolder, ec);
  // A change between a timer and the disk: the other one's links go first.
  const bool hadTimer = fs::exists(timerFile, ec);
  if (plugged && hadTimer) {
    std::string ignored;
    manager.Systemctl({"disable", "--now", timerUnit}, ignored);
  }
  // Must come before the service is rewritten: the clock form has no [Install] section, while the
  // file still there holds the one that made the link.
  if (!plugged && wasPlugged) {
    std::string ignored;
    manager.Systemctl({"disable", serviceUnit}, ignored);
  }
  // The service goes first, so that a timer newly written has a service to start.
  if (!WriteText(serviceFile, ServiceUnitText(setPath, runnerPath, schedule), why) ||
      (!plugged && !WriteText(timerFile, TimerUnitText(setPath, schedule), why))) {
    if (!existed) removeUnits();
    return failed(Failure::Write, "Impossible d'écrire la planification : " + why + ".");
  }
  if (plugged) {
    if (hadTimer) {
      // A timer left behind would win over the service in ReadSchedule, and ListSchedules would
      // skip the plugged one.
      fs::remove(timerFile, ec);
      fs::remove(JoinPath(TimerStampFolder(), "stamp-" + timerUnit), ec);
    }
    // reenable: the links of an earlier mount point go, those of this one come.
    // Not started now: the disk's next mount starts it.
    if (manager.Systemctl({"daemon-reload"}, why) && manager.Systemctl({"reenable", serviceUnit}, why)) return {};
    // Units new with this call are taken back, and the reload makes the manager forget them; it is
    // only an attempt, so the first error stays in `why`.
    if (!existed) {
      removeUnits();
      std::string ignored;
      manager.Systemctl({"daemon-reload"}, ignored);
    }
    return failed(Failure::Manager, "systemd n'a pas pu activer la planification : " + why + ".");
  }
  // The reload comes first, as the manager would otherwise work from the old text. "&&" stops at
  // the first failure, whose message is the one in `why`.
  bool done = manager.Systemctl({"daemon-reload"}, why) && manager.Systemctl({"enable", "--now", timerUnit}, why);
  // A timer already running takes its new calendar when restarted.
  if (done && existed) done = manager.Systemctl({"restart", timerUnit}, why);
  if (!done) {
    if (!existed) {
      removeUnits();
      std::string ignored;
      manager.Systemctl({"daemon-reload"}, ignored);
    }
    return failed(Failure::Manager, "systemd n'a pas pu activer la planification : " + why + ".");
  }
  return {};
}

// Gives nothing when the text is not a JSON array, which differs from an empty map: the latter
// means that the manager has no timers.
std::optional<TimerElapses> ParseTimerList(const std::string& json) {
  const auto parsed = offsite::ParseJson(json);
  if (!parsed || parsed->kind != offsite::Json::Kind::kArray) return std::nullopt;
  TimerElapses elapses;
  for (const offsite::Json& timer : parsed->array) {
    const std::string unit = timer.String("unit");
    if (unit.empty()) continue;
    // A number of microseconds, or null for a timer that will not elapse.
    std::optional<std::int64_t> next;
    if (const offsite::Json* value = timer.Find("next");
        value != nullptr && value->kind == offsite::Json::Kind::kNumber && value->number > 0 && value->number < 9e18)
      next = static_cast<std::int64_t>(value->number) / 1000000;
    // A timer that will not elapse is kept with an empty value, so a caller can tell it from one
    // that the manager does not list.
    elapses[unit] = next;
  }
  return elapses;
}

std::optional<TimerElapses> ReadTimerElapses(UserManager& manager) {
  // All of them: a pattern would read the "\x" of an escaped name as a glob.
  std::string output, error;
  if (!manager.Query({"list-timers", "--all", "--output=json"}, output, error)) return std::nullopt;
  return ParseTimerList(output);
}

// Plugged schedules have no timer, so they return before systemctl is run at all. Nothing also
// stands for a manager that does not answer, a timer it does not know and one that will not
// elapse.
std::optional<std::int64_t> NextElapse(const std::string& setPath, UserManager& manager,
                                       const std::string& unitFolder) {
  if (const auto kind = ReadSchedule(setPath, unitFolder).kind;
      kind == Schedule::Kind::None || kind == Schedule::Kind::Plugged)
    return std::nullopt;
  const auto elapses = ReadTimerElapses(manager);
  if (!elapses) return std::nullopt;
  const auto timer = elapses->find(UnitBaseName(setPath) + ".timer");
  return timer == elapses->end() ? std::nullopt : timer->second;
}

// Goes through the folder and not through known sets, so it also finds schedules whose set has
// since gone. A folder that is missing or cannot be read gives an empty list.
std::vector<ScheduledSet> ListSchedules(const std::string& unitFolder) {
  std::vector<ScheduledSet> found;
  std::error_code ec;
  for (fs::directory_iterator it(unitFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The least lengths are those of "zelvane-" plus the suffix, 8 + 6 and 8 + 8; they also keep
    // the subtraction from going below zero.
    const bool timer = name.size() >= 14 && name.substr(name.size() - 6) == ".timer";
    const bool service = name.size() >= 16 && name.substr(name.size() - 8) == ".service";
    if (name.rfind("zelvane-", 0) != 0 || (!timer && !service)) continue;
    if (!it->is_regular_file(ec)) continue;
    ScheduledSet scheduled;
    scheduled.unitBase = name.substr(0, name.size() - (timer ? 6 : 8));
    std::string serviceText;
    if (timer) {
      const std::string timerText = ReadText(it->path().string());
      const auto schedule = ParseTimerUnit(timerText);
      // ReadSchedule does not ask for the header on a timer, this listing does: a timer that
      // merely has the right name and keys is left out.
      if (!schedule || timerText.rfind(kHeader, 0) != 0) continue;
      scheduled.schedule = *schedule;
      serviceText = ReadText(JoinPath(unitFolder, scheduled.unitBase + ".service"));
      ParseServiceUnit(serviceText, scheduled.schedule);
    } else {
      // A service without its timer is a schedule only when the disk starts it.
      if (fs::exists(JoinPath(unitFolder, scheduled.unitBase + ".timer"), ec)) continue;
      serviceText = ReadText(it->path().string());
      const auto schedule = ParsePluggedService(serviceText);
      if (!schedule) continue;
      scheduled.schedule = *schedule;
    }
    std::istringstream lines(serviceText);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("ExecStart=", 0) != 0) continue;
      const auto arguments = SplitExecArguments(line.substr(10));
      // The program is first and the set last whatever options stand between, so this holds for
      // both forms of service.
      if (arguments && arguments->size() >= 2) {
        scheduled.runnerPath = arguments->front();
        scheduled.setPath = arguments->back();
      }
    }
    // Only a pair whose names are those of the set it runs: removing it by
    // the set's path reaches these very files.
    if (scheduled.setPath.empty() || UnitBaseName(scheduled.setPath) != scheduled.unitBase) continue;
    found.push_back(std::move(scheduled));
  }
  // A directory gives its entries in no set order; sorting by path keeps the list the same from
  // one call to the next.
  std::sort(found.begin(), found.end(),
            [](const ScheduledSet& a, const ScheduledSet& b) { return a.setPath < b.setPath; });
  return found;
}

// Follows a set that was renamed or moved. `from` need not exist any more, as the unit names come
// from the path's text. When both paths give the same unit name, or nothing is scheduled, there is
// nothing to do and the result is a success.
ScheduleStatus MoveSchedule(const std::string& from, const std::string& to, UserManager& manager,
                            const std::string& unitFolder) {
  const Schedule schedule = ReadSchedule(from, unitFolder);
  if (schedule.kind == Schedule::Kind::None || UnitBaseName(from) == UnitBaseName(to)) return {};
  std::string runner;
  for (const ScheduledSet& scheduled : ListSchedules(unitFolder))
    if (scheduled.unitBase == UnitBaseName(from)) runner = scheduled.runnerPath;
  // Stays empty when ListSchedules does not recognise the old units, for example when a timer
  // lacks the header.
  if (runner.empty())
    return {ScheduleStatus::Failure::BadPath, "La planification de " + Shown(from) + " ne nomme pas son programme."};
  // The new schedule is set before the old one goes: if it fails, the old units are still in place
  // and the set keeps a schedule.
  ScheduleStatus status = ApplySchedule(to, schedule, runner, manager, unitFolder);
  if (!status.ok()) return status;
  return ApplySchedule(from, Schedule{}, runner, manager, unitFolder);
}

}  // namespace zelvane
