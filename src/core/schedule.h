// Scheduled runs of a set as a systemd user timer and service: the units'
// names and text, reading a schedule back from the timer, and putting a
// schedule in place or removing it through the user's service manager.
// Plain C++; the manager is reached through the UserManager seam only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvane {

// The disk a backup starts on when it is mounted: its file system's UUID
// ("UUID=…") or a network mount's type and source, where it was mounted
// when the schedule was made, and the name the user knows it by.
struct PluggedDisk {
  std::string identity;
  std::string mountPoint;
  std::string label;
  bool operator==(const PluggedDisk&) const = default;
};

struct Schedule {
  // Plugged: when `disk` is mounted again at its mount point, at most once a
  // day (or a week), not before hour:minute when `notBefore`.
  enum class Kind { None, Daily, Weekly, Plugged };
  Kind kind = Kind::None;
  int weekday = 1;  // 1 Monday … 7 Sunday, for Weekly
  int hour = 0;
  int minute = 0;
  bool catchUp = false;  // Persistent=true: a run missed while off is made up at the next start
  // How long a run waits for a destination folder that is missing (a backup
  // disk not plugged in); 0 fails at once. zelvane-run --wait-destination.
  int waitSeconds = 24 * 3600;
  bool skipOnBattery = false;  // on battery the run waits for mains (zelvane-run --ac-only)
  PluggedDisk disk;            // for Plugged
  bool plugWeekly = false;     // for Plugged: at most once a week, else once a day
  bool notBefore = false;      // for Plugged: not before hour:minute
  bool operator==(const Schedule&) const = default;
};

// French day names, index 0 = "lundi".
extern const char* const kFrenchWeekdays[7];

// Parses "daily" or "weekly:DAY" (DAY a French day name, an English three-letter
// name or 1–7 from Monday) and "HH:MM"; nullopt when either is wrong.
std::optional<Schedule> ParseScheduleWords(const std::string& when, const std::string& time, bool catchUp);
// "chaque jour à 23:30", "chaque lundi à 08:05", with ", rattrapage des
// sauvegardes manquées" when catchUp; "au branchement de « SAUVE », au plus
// une fois par jour, au plus tôt à 09:00"; "aucune planification" for None.
std::string DescribeSchedule(const Schedule& schedule);
// The mount unit systemd makes for a mount point: "media-anne-SAUVE.mount".
std::string MountUnitName(const std::string& mountPoint);

// systemd-escape --path: "/" between components becomes "-", every byte other
// than [A-Za-z0-9:_.] (and a leading ".") becomes \xNN.
std::string SystemdEscapePath(const std::string& path);
// The path a set's schedule is kept under, whichever way it was written:
// absolute, cleaned of ".", ".." and repeated "/" as text, its bytes as they
// are (a name need not be UTF-8).
std::string ScheduledSetPath(const std::string& setPath);
// Why a set cannot be scheduled under that path (French), "" when it can:
// empty, a NUL, longer than the file system allows, or a ".." after a link,
// where the cleaned path would name another file.
std::string ScheduledSetPathRefusal(const std::string& setPath);
// "zelvane-<escaped ScheduledSetPath>" (a hash replaces the end of a name that
// would be longer than systemd allows); add ".timer" or ".service".
std::string UnitBaseName(const std::string& setPath);
// One argument of ExecStart= in double quotes, so that no space, quote,
// backslash, "%" specifier or "$" variable changes what is run; bytes that
// are not UTF-8 are written "\xNN", which systemd turns back into the byte.
std::string QuoteExecArgument(const std::string& argument);

// The service runs at low CPU and disk priority, waits for a missing
// destination as `schedule` says and, if asked, only on mains power.
std::string ServiceUnitText(const std::string& setPath, const std::string& runnerPath,
                            const Schedule& schedule = {});
std::string TimerUnitText(const std::string& setPath, const Schedule& schedule);
// The schedule of a service written by ServiceUnitText for a Plugged
// schedule; nullopt for any other text.
std::optional<Schedule> ParsePluggedService(const std::string& text);
// The schedule a timer written by TimerUnitText holds; nullopt for any other text.
std::optional<Schedule> ParseTimerUnit(const std::string& text);
// The arguments of an ExecStart= value written by ServiceUnitText, as bytes;
// nullopt for a value that is not a row of such quoted arguments.
std::optional<std::vector<std::string>> SplitExecArguments(const std::string& value);
// The run's options of a service written by ServiceUnitText, into `schedule`;
// a service without a waiting time (an older one) waits for nothing.
void ParseServiceUnit(const std::string& text, Schedule& schedule);

// $XDG_CONFIG_HOME/systemd/user, else $HOME/.config/systemd/user.
std::string UserUnitFolder();
// Where the user's manager keeps the last elapse of a Persistent= timer
// ("stamp-UNIT"): $XDG_DATA_HOME/systemd/timers, else ~/.local/share/systemd/timers.
std::string TimerStampFolder();

// The user's service manager, as `systemctl --user` reaches it.
class UserManager {
 public:
  virtual ~UserManager() = default;
  // True when a user manager answers; otherwise `error` says why (French).
  virtual bool Available(std::string& error) = 0;
  // Runs `systemctl --user ARGS…`; false with the tool's message in `error`.
  virtual bool Systemctl(const std::vector<std::string>& args, std::string& error) = 0;
  // Runs `systemctl --user ARGS…` for what it prints; false when it cannot
  // say (by default: a manager that answers no question).
  virtual bool Query(const std::vector<std::string>& args, std::string& output, std::string& error) {
    (void)args, (void)output;
    error = "le gestionnaire de services ne répond pas aux questions";
    return false;
  }
};

// The real one: runs systemctl with an argument vector (no shell).
class SystemctlUserManager : public UserManager {
 public:
  bool Available(std::string& error) override;
  bool Systemctl(const std::vector<std::string>& args, std::string& error) override;
  bool Query(const std::vector<std::string>& args, std::string& output, std::string& error) override;
};

struct ScheduleStatus {
  enum class Failure { None, BadPath, NoManager, Write, Manager };
  Failure failure = Failure::None;
  std::string error;  // French, for the user
  bool ok() const { return failure == Failure::None; }
};

// The schedule of the set as its timer file (or, for Plugged, its service)
// says; None when there is none.
Schedule ReadSchedule(const std::string& setPath, const std::string& unitFolder = UserUnitFolder());
// Writes the units and enables their timer (for Plugged, the service alone,
// wanted by the disk's mount unit; None removes them). Without a
// user manager nothing is written. Both are keyed by ScheduledSetPath, and the
// service runs the set under that path.
ScheduleStatus ApplySchedule(const std::string& setPath, const Schedule& schedule, const std::string& runnerPath,
                             UserManager& manager, const std::string& unitFolder = UserUnitFolder());
// When the set's timer elapses next (seconds since the epoch), as the manager
// says; nothing when the set has no timer or the manager cannot tell.
std::optional<std::int64_t> NextElapse(const std::string& setPath, UserManager& manager,
                                       const std::string& unitFolder = UserUnitFolder());
// The next elapse of every timer the manager knows, by unit name (nothing
// for a timer that will not elapse again), from `list-timers --all
// --output=json`; nullopt when the manager cannot tell.
using TimerElapses = std::map<std::string, std::optional<std::int64_t>>;
std::optional<TimerElapses> ReadTimerElapses(UserManager& manager);
// The same from the text list-timers prints (microseconds since the epoch).
std::optional<TimerElapses> ParseTimerList(const std::string& json);

// One schedule of the user, as its units hold it.
struct ScheduledSet {
  std::string setPath;     // what the service runs, as bytes
  std::string runnerPath;  // the zelvane-run it starts
  std::string unitBase;    // "zelvane-…", without ".timer" or ".service" (Plugged: no timer)
  Schedule schedule;
};
// Every schedule this program wrote in the unit folder, by set path.
std::vector<ScheduledSet> ListSchedules(const std::string& unitFolder = UserUnitFolder());
// The schedule of `from` (calendar, options and program alike) put on `to`,
// then removed from `from`; nothing to do when `from` has none. Where the
// new one cannot be put in place, the old one stays as it was.
ScheduleStatus MoveSchedule(const std::string& from, const std::string& to, UserManager& manager,
                            const std::string& unitFolder = UserUnitFolder());

}  // namespace zelvane
