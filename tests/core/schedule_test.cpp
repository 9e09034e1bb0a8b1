// Scheduled runs: unit names and text for awkward set paths, reading a
// schedule back, and what ApplySchedule asks of the user's service manager
// (a recording fake) and leaves in the unit folder. The written units are
// checked by `systemd-analyze verify`.
#include "core/schedule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::Quote;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using Kind = Schedule::Kind;
using Calls = std::vector<std::vector<std::string>>;

// Stands in for the service manager: it runs nothing, keeps the order of the commands it is given,
// and can be told to be absent or to refuse one verb. A test clears the list between steps so that
// an expectation covers one operation.
class FakeManager : public UserManager {
 public:
  // Being asked whether the manager is there is not recorded, so a test that expects an empty call
  // list still allows this question.
  bool Available(std::string& error) override {
    if (!available) error = "pas de bus";
    return available;
  }
  bool Systemctl(const std::vector<std::string>& args, std::string& error) override {
    // Recorded before the refusal is decided, so a command that fails still shows in the list.
    calls.push_back(args);
    // Only the first word is compared, and whole: "enable" refuses "enable --now x.timer" but lets
    // "reenable" and "disable" through.
    if (!args.empty() && args[0] == failOn) {
      error = "Failed to " + failOn;
      return false;
    }
    return true;
  }
  bool available = true;
  std::string failOn;
  Calls calls;
};

// The name goes unquoted into a shell command, so callers pass plain literals. Checks that need a
// systemd tool are skipped where it is not installed.
bool HasTool(const char* tool) { return RunCommand(std::string("command -v ") + tool).status == 0; }

// `systemd-analyze --user verify` on the set's units; "" when it has nothing to say.
std::string Verify(const std::string& folder, const std::string& setPath) {
  TempDir runtime;  // the verifier wants a runtime folder, never the real user's
  const std::string base = folder + "/" + UnitBaseName(setPath);
  // The base name can hold backslashes from the escaping, so both file names are quoted to reach
  // the verifier unchanged.
  const auto result = RunCommand("XDG_RUNTIME_DIR=" + Quote(runtime.str()) + " systemd-analyze --user verify " +
                                 Quote(base + ".timer") + " " + Quote(base + ".service"));
  // A failing status is put into the text, so that a verifier which fails without printing
  // anything cannot be taken for the empty string that means success.
  return result.status == 0 ? result.output : "status " + std::to_string(result.status) + ": " + result.output;
}

// A slash becomes "-", so a real "-" has to become "\x2d" or two paths could share a name. A dot
// is escaped only at the very start: ".zlv" gives "\x2ezlv" while "/home/u/.cache" keeps its dot.
// Slashes that repeat or trail vanish, and the root alone is "-".
TEST(ScheduleNames, EscapeSetPathsAsSystemdEscapeDoes) {
  const struct {
    std::string path, escaped;
  } rows[] = {
      {"/home/u/Sets/Daily.zlv", "home-u-Sets-Daily.zlv"},
      {"/home/u/My Sets/É \"q\" 50%.zlv", "home-u-My\\x20Sets-\\xc3\\x89\\x20\\x22q\\x22\\x2050\\x25.zlv"},
      {"//a//b/", "a-b"},
      {"/home/u/.cache/x-y.zlv", "home-u-.cache-x\\x2dy.zlv"},
      {"/srv/l'été/$HOME;a\\b.zlv", "srv-l\\x27\\xc3\\xa9t\\xc3\\xa9-\\x24HOME\\x3ba\\x5cb.zlv"},
      {".zlv", "\\x2ezlv"},
      {"/", "-"},
  };
  const bool tool = HasTool("systemd-escape");
  for (const auto& row : rows) {
    EXPECT_EQ(SystemdEscapePath(row.path), row.escaped) << row.path;
    if (tool && row.path[0] == '/') {  // the tool warns about a relative path
      // The "--" ends the tool's options. Its output is the reference for the expected column, so
      // the table is checked against systemd itself where the tool exists.
      const auto reference = RunCommand("systemd-escape --path -- " + Quote(row.path));
      EXPECT_EQ(reference.output, row.escaped + "\n") << row.path;
    }
  }
}

TEST(ScheduleNames, SetsOfOneNameInTwoFoldersAndVeryLongPathsGetTheirOwnValidNames) {
  EXPECT_NE(UnitBaseName("/a/Daily.zlv"), UnitBaseName("/b/Daily.zlv"));
  EXPECT_EQ(UnitBaseName("/a/Daily.zlv"), "zelvane-a-Daily.zlv");
  // A folder of 300 bytes cannot fit whole in a file name of at most 255, so the name is cut. The
  // two paths differ only in their last part, which leaves the hash at the end to keep them apart.
  const std::string deep(300, 'd');
  const std::string one = UnitBaseName("/" + deep + "/one.zlv"), two = UnitBaseName("/" + deep + "/two.zlv");
  EXPECT_NE(one, two);
  // Measured with ".service", the longer of the two suffixes: a base that fits with it also fits
  // with ".timer".
  EXPECT_LE((one + ".service").size(), 255u);
  EXPECT_LE((two + ".service").size(), 255u);
  // Escaped accents: the cut before the hash falls between two "\xNN", at any shift.
  std::string accents;
  for (int i = 0; i < 50; ++i) accents += "é";
  // An "é" is two bytes, so eight characters once escaped as "\xc3\xa9". Eight shifts of one
  // character each therefore put the cut at every position within that pattern, and fifty accents
  // make 400 characters, enough to force a cut.
  for (std::size_t shift = 0; shift < 8; ++shift) {
    const std::string name = UnitBaseName("/" + std::string(shift, 'a') + "/" + accents + ".zlv");
    const std::size_t hash = name.rfind('-');
    // The hash part is a hyphen and 16 characters. This has to hold before the next check, which
    // takes the last hyphen as the place of the cut.
    ASSERT_EQ(name.size() - hash, 17u) << name;
    const std::size_t escape = name.rfind('\\', hash);
    // An escape takes four characters, so the last one before the hash must start at least four
    // before the hyphen. With the hyphen at 230, a backslash at 226 is whole and one at 227 has
    // lost its last digit.
    EXPECT_TRUE(escape == std::string::npos || escape + 4 <= hash) << name;
  }
}

// The same set may be given from a terminal, a file dialog or a script. If two spellings gave two
// keys, a set could be scheduled twice or its schedule not found again.
TEST(ScheduleNames, EveryWayOfWritingASetPathGivesOneKey) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  const std::string set = dir.Write("Quotidien.zlv", "set");
  const fs::path before = fs::current_path();
  // The relative row is resolved against the current folder, which belongs to the whole process.
  // It is put back after the loop so that later tests do not start in a temporary folder that is
  // gone.
  fs::current_path(dir.path() / "sub");
  const struct {
    const char* name;
    std::string path;
  } rows[] = {
      {"relative", "../Quotidien.zlv"},
      {"dot", dir.str() + "/./Quotidien.zlv"},
      {"dotdot", dir.str() + "/sub/../Quotidien.zlv"},
      {"repeated slashes", dir.str() + "//sub///..//Quotidien.zlv"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ScheduledSetPath(row.path), set) << row.name;
    EXPECT_EQ(UnitBaseName(row.path), UnitBaseName(set)) << row.name;
    // A ".." is accepted here because "sub" is a real folder: the path means the same as text and
    // on disk.
    EXPECT_EQ(ScheduledSetPathRefusal(row.path), "") << row.name;
  }
  fs::current_path(before);
  // Bytes stay as they are: a name that is not UTF-8 is its own key.
  EXPECT_EQ(ScheduledSetPath("/s/x/../caf\xe9.zlv"), "/s/caf\xe9.zlv");
  // The same visible name in Latin-1 and in UTF-8 is two different files to the system, so the two
  // must not share units.
  EXPECT_NE(UnitBaseName("/s/caf\xe9.zlv"), UnitBaseName("/s/caf\xc3\xa9.zlv"));
}

TEST(ScheduleNames, PathsThatCannotBeKeysAreRefusedInFrench) {
  TempDir dir;
  const std::string set = dir.Write("real/Quotidien.zlv", "set");
  fs::create_directories(dir.path() / "other/deeper");
  // The link sits in "real" but leads to "other/deeper", so its parent on disk is "other". Both
  // folders hold a file of the same name, so checking that the file exists would not reveal the
  // mix-up.
  fs::create_directory_symlink(dir.path() / "other/deeper", dir.path() / "real/link");
  dir.Write("other/Quotidien.zlv", "another set");
  // Parts of 201 bytes are added until the limit is passed, which gives 21 parts and 4221 bytes.
  // Each name stays below 255, so only the rule on the whole length can refuse this path.
  std::string overLong;
  while (overLong.size() < 4096) overLong += "/" + std::string(200, 'p');
  // The NUL row gives its length, 10, because a string built from the bare literal would stop at
  // the NUL and be the valid path "/s/a". In the long name row, 256 letters and ".zlv" make the
  // 260 bytes that the message reports.
  const struct {
    const char* name;
    std::string path, refusal;
  } rows[] = {
      {"empty", "", "Le chemin du set est vide."},
      {"NUL", std::string("/s/a\0b.zlv", 10), "Le chemin du set contient un caractère nul."},
      {"name over 255 bytes", "/s/" + std::string(256, 'n') + ".zlv",
       "Un nom du chemin du set est trop long : 260 octets, au plus 255."},
      {"path over 4095 bytes", overLong,
       "Le chemin du set est trop long : " + std::to_string(overLong.size()) + " octets, au plus 4095."},
      // "link/.." is "other" on disk, "real" as text: another set.
      {"dotdot after a link", dir.str() + "/real/link/../Quotidien.zlv",
       "Le chemin du set passe par « .. » après un lien symbolique ; indiquez-le sans « .. » : " + dir.str() +
           "/real/link/../Quotidien.zlv."},
  };
  for (const auto& row : rows) EXPECT_EQ(ScheduledSetPathRefusal(row.path), row.refusal) << row.name;
  // Up to the limits, a long path is a key.
  std::string longest = "/" + std::string(255, 'n');
  while (longest.size() + 256 < 4096) longest += "/" + std::string(255, 'n');
  // Each name is exactly 255 bytes, the largest accepted. With its slash a part takes 256, and the
  // loop stops at 15 parts, 3840 bytes, since a sixteenth would reach 4096.
  EXPECT_EQ(ScheduledSetPathRefusal(longest), "");
  EXPECT_EQ(ScheduledSetPathRefusal(set), "");
}

// Inside the double quotes systemd still expands "%" and "$", so both are doubled, while a quote
// or a backslash gets a backslash. A single quote and a semicolon need nothing there. Control
// characters and bytes that are not valid UTF-8 are written as escapes, but a proper "é" stays
// readable: the lone "\xc3" before "(" is escaped, the one in "été" is not.
TEST(ScheduleUnits, ExecStartQuotesEveryArgumentSoNothingInAPathIsInterpreted) {
  const struct {
    std::string argument, quoted;
  } rows[] = {
      {"/usr/bin/zelvane-run", "\"/usr/bin/zelvane-run\""},
      {"/home/u/My Sets/Daily.zlv", "\"/home/u/My Sets/Daily.zlv\""},
      {"/s/a\"b'c.zlv", "\"/s/a\\\"b'c.zlv\""},
      {"/s/100%.zlv", "\"/s/100%%.zlv\""},
      {"/s/$HOME/${X}.zlv", "\"/s/$$HOME/$${X}.zlv\""},
      {"/s/a\\b;c.zlv", "\"/s/a\\\\b;c.zlv\""},
      {"/s/été\n\x01.zlv", "\"/s/été\\n\\x01.zlv\""},
      {"/s/caf\xe9/\xc3(.zlv", "\"/s/caf\\xe9/\\xc3(.zlv\""},
  };
  for (const auto& row : rows) EXPECT_EQ(QuoteExecArgument(row.argument), row.quoted) << row.argument;
}

TEST(ScheduleUnits, EachChoiceReadsBackFromItsTimer) {
  // The values are kind, day, hour, minute and whether a missed run is caught up. Days count from
  // Monday as 1, so 7 is written "Sun", and the catch-up flag becomes "Persistent=true". The hours
  // and minutes include single digits, which must come back from their padded form.
  const Schedule choices[] = {
      {Kind::Daily, 1, 23, 30, false},
      {Kind::Daily, 1, 0, 5, true},
      {Kind::Weekly, 1, 8, 0, false},
      {Kind::Weekly, 7, 12, 59, true},
  };
  for (const Schedule& choice : choices) {
    const std::string timer = TimerUnitText("/s/Daily.zlv", choice);
    EXPECT_EQ(ParseTimerUnit(timer), choice) << timer;
  }
  EXPECT_NE(TimerUnitText("/s/a.zlv", choices[3]).find("OnCalendar=Sun *-*-* 12:59:00\nPersistent=true\n"),
            std::string::npos);
  // A timer changed by hand is not one of ours.
  EXPECT_EQ(ParseTimerUnit("[Timer]\nOnCalendar=hourly\nPersistent=true\n"), std::nullopt);
  // The line has the right shape but no such hour exists, so the numbers are checked as well as
  // the pattern.
  EXPECT_EQ(ParseTimerUnit("[Timer]\nOnCalendar=*-*-* 25:00:00\nPersistent=true\n"), std::nullopt);
}

// A day may be a French name, an English short name or a digit from 1 to 7. The hour may have one
// digit, as in "8:05", but the minutes need two, so "1:2" is refused instead of being read as 1:02
// or 1:20.
TEST(ScheduleWords, CommandLineWordsGiveTheSchedule) {
  EXPECT_EQ(ParseScheduleWords("daily", "23:30", false), (Schedule{Kind::Daily, 1, 23, 30, false}));
  EXPECT_EQ(ParseScheduleWords("weekly:mercredi", "8:05", true), (Schedule{Kind::Weekly, 3, 8, 5, true}));
  EXPECT_EQ(ParseScheduleWords("weekly:Sun", "00:00", false), (Schedule{Kind::Weekly, 7, 0, 0, false}));
  EXPECT_EQ(ParseScheduleWords("weekly:5", "12:00", false), (Schedule{Kind::Weekly, 5, 12, 0, false}));
  for (const auto& [when, time] : std::vector<std::pair<std::string, std::string>>{
           {"hourly", "12:00"}, {"weekly:", "12:00"}, {"weekly:8", "12:00"}, {"daily", "24:00"},
           {"daily", "12:60"}, {"daily", "12"}, {"daily", "1:2"}, {"daily", "-1:00"}})
    EXPECT_EQ(ParseScheduleWords(when, time, false), std::nullopt) << when << " " << time;
}

// Each test gets its own temporary home and an empty call list. The unit folder is not created in
// advance, so tests can tell whether applying a schedule created it.
class ApplyScheduleTest : public ::testing::Test {
 protected:
  std::string Folder() const { return (home_.path() / "systemd/user").string(); }
  std::vector<std::string> Units() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of throwing,
    // which is what tests of "nothing written" rely on.
    for (const auto& entry : fs::directory_iterator(Folder(), ec)) names.push_back(entry.path().filename().string());
    // A folder is read in no fixed order. Sorting lets a test compare whole lists, with ".service"
    // before ".timer" for the same base.
    std::sort(names.begin(), names.end());
    return names;
  }
  ScheduleStatus Apply(const std::string& set, const Schedule& schedule) {
    return ApplySchedule(set, schedule, runner_, manager_, Folder());
  }

  TempDir home_;
  // A program that really exists, since the verifier complains about an ExecStart whose file it
  // cannot find.
  std::string runner_ = "/bin/true";
  FakeManager manager_;
};

TEST_F(ApplyScheduleTest, WritesVerifiedUnitsEnablesTheTimerAndReadsThemBack) {
  const std::string set = "/home/u/Mes sets/L'été \"50%\" $HOME.zlv";
  const std::string base = UnitBaseName(set);
  const Schedule weekly{Kind::Weekly, 2, 21, 15, true};
  const ScheduleStatus status = Apply(set, weekly);
  ASSERT_TRUE(status.ok()) << status.error;
  EXPECT_EQ(Units(), (std::vector<std::string>{base + ".service", base + ".timer"}));
  // The reload comes first because the manager must have read the new files before it can enable
  // the timer.
  EXPECT_EQ(manager_.calls, (Calls{{"daemon-reload"}, {"enable", "--now", base + ".timer"}}));
  EXPECT_EQ(ReadSchedule(set, Folder()), weekly);
  const std::string service = ReadFile(Folder() + "/" + base + ".service");
  // The wait of 86400 seconds was not asked for by this schedule: it is the default, written out
  // in the command. In the path, the quotes, the percent sign and the dollar each get their own
  // escape.
  EXPECT_NE(service.find("\nExecStart=\"/bin/true\" \"--wait-destination\" \"86400\" \"/home/u/Mes sets/L'été "
                         "\\\"50%%\\\" $$HOME.zlv\"\n"),
            std::string::npos)
      << service;
  if (HasTool("systemd-analyze")) EXPECT_EQ(Verify(Folder(), set), "");

  // Changing it rewrites the timer and restarts it.
  manager_.calls.clear();
  const Schedule daily{Kind::Daily, 1, 6, 0, false};
  ASSERT_TRUE(Apply(set, daily).ok());
  EXPECT_EQ(ReadSchedule(set, Folder()), daily);
  // Enabling with "--now" does nothing to a timer that is already running, so the restart is what
  // makes the new hour take effect.
  EXPECT_EQ(manager_.calls,
            (Calls{{"daemon-reload"}, {"enable", "--now", base + ".timer"}, {"restart", base + ".timer"}}));
  if (HasTool("systemd-analyze")) EXPECT_EQ(Verify(Folder(), set), "");
}

// A schedule started by the disk is a service alone, wanted by the disk's
// mount unit; moving between it and a timer leaves nothing of the other.
TEST_F(ApplyScheduleTest, ThePluggedInScheduleIsAServiceWantedByTheMountAndReplacesATimer) {
  const std::string set = "/home/u/Mes sets/Sauve 100%.zlv";
  const std::string base = UnitBaseName(set);
  Schedule plugged;
  plugged.kind = Kind::Plugged;
  // The three values are the disk's identity, its mount point and its label. The mount point names
  // the mount unit, the identity goes to the runner, and the label is kept in a line of its own so
  // that it can be read back.
  plugged.disk = {"UUID=0f3c1d2e-5a6b", "/media/u/MON DISQUE", "MON DISQUE"};
  plugged.notBefore = true;
  plugged.hour = 9;
  plugged.minute = 0;
  plugged.skipOnBattery = true;
  plugged.waitSeconds = 0;
  // A timer is put in place first, so that the next call has something of the other kind to clear
  // away.
  ASSERT_TRUE(Apply(set, {Kind::Daily, 1, 6, 0, false}).ok());
  manager_.calls.clear();
  ASSERT_TRUE(Apply(set, plugged).ok());
  // The timer is disabled while its file is still known to the manager. The service is then
  // re-enabled, which rebuilds its link to the mount unit, and without "--now", since it is the
  // mount that should start it.
  EXPECT_EQ(manager_.calls, (Calls{{"disable", "--now", base + ".timer"}, {"daemon-reload"}, {"reenable", base + ".service"}}));
  EXPECT_EQ(Units(), (std::vector<std::string>{base + ".service"}));
  const std::string text = ReadFile(Folder() + "/" + base + ".service");
  EXPECT_NE(text.find("\nAfter=media-u-MON\\x20DISQUE.mount\nX-ZelvaneDisk=MON DISQUE\n"), std::string::npos) << text;
  // The time and the battery choice become options, with the hour padded to "09:00". A wait of 0
  // leaves out "--wait-destination" altogether, and the set's path comes last.
  EXPECT_NE(text.find("\nExecStart=\"/bin/true\" \"--plugged\" \"UUID=0f3c1d2e-5a6b\" \"/media/u/MON DISQUE\" \"daily\" "
                      "\"--not-before\" \"09:00\" \"--ac-only\" \"/home/u/Mes sets/Sauve 100%%.zlv\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n[Install]\nWantedBy=media-u-MON\\x20DISQUE.mount\n"), std::string::npos) << text;
  EXPECT_EQ(ReadSchedule(set, Folder()), plugged);
  ASSERT_EQ(ListSchedules(Folder()).size(), 1u);
  EXPECT_EQ(ListSchedules(Folder())[0].schedule, plugged);
  EXPECT_EQ(ListSchedules(Folder())[0].setPath, set);
  // The helper above asks for a timer as well, and this schedule has none, so the service is
  // verified alone.
  if (HasTool("systemd-analyze")) {
    TempDir runtime;
    const auto verify = RunCommand("XDG_RUNTIME_DIR=" + Quote(runtime.str()) + " systemd-analyze --user verify " +
                                   Quote(Folder() + "/" + base + ".service"));
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
  }
  // The mount unit's name has to match systemd's own spelling exactly: a link to any other name
  // would belong to a unit that is not the disk's, and the run would not start.
  if (HasTool("systemd-escape"))
    EXPECT_EQ(MountUnitName(plugged.disk.mountPoint) + "\n",
              RunCommand("systemd-escape --path --suffix=mount " + Quote(plugged.disk.mountPoint)).output);

  // Moved with its set, whole.
  const std::string moved = "/home/u/Sets/Sauve.zlv";
  manager_.calls.clear();
  ASSERT_TRUE(MoveSchedule(set, moved, manager_, Folder()).ok());
  EXPECT_EQ(ReadSchedule(moved, Folder()), plugged);
  EXPECT_EQ(ReadSchedule(set, Folder()).kind, Kind::None);
  // The new service is enabled before the old one is disabled, and the last reload makes the
  // manager forget the old file.
  EXPECT_EQ(manager_.calls, (Calls{{"daemon-reload"}, {"reenable", UnitBaseName(moved) + ".service"},
                                   {"disable", base + ".service"}, {"daemon-reload"}}));
  // Moved back, so that the steps below find the schedule under the first path again.
  ASSERT_TRUE(MoveSchedule(moved, set, manager_, Folder()).ok());

  // Back to a timer: the mount no longer starts the service.
  manager_.calls.clear();
  ASSERT_TRUE(Apply(set, {Kind::Daily, 1, 6, 0, false}).ok());
  // Disabling the service removes its link from the mount unit. Left there, plugging in the disk
  // would go on starting a set that now runs by the clock.
  EXPECT_EQ(manager_.calls.front(), (std::vector<std::string>{"disable", base + ".service"}));
  EXPECT_EQ(ReadSchedule(set, Folder()).kind, Kind::Daily);
  EXPECT_EQ(ReadFile(Folder() + "/" + base + ".service").find("--plugged"), std::string::npos);

  // A label that ends in "\\" or holds a line end reads back (the line end as a space).
  Schedule odd = plugged;
  // In a unit file a backslash at the end of a line joins it to the next one, so a label written
  // as it is would swallow the following line.
  odd.disk.label = "Disque\\";
  ASSERT_TRUE(Apply("/home/u/odd.zlv", odd).ok());
  EXPECT_EQ(ReadSchedule("/home/u/odd.zlv", Folder()), odd);
  // A raw line end would cut the label in two and leave "lignes" as a stray line in the unit. A
  // space keeps it on one line, and the disk is still matched by its identity, which is unchanged.
  odd.disk.label = "Deux\nlignes";
  ASSERT_TRUE(Apply("/home/u/odd.zlv", odd).ok());
  EXPECT_EQ(ReadSchedule("/home/u/odd.zlv", Folder()).disk.label, "Deux lignes");
  EXPECT_EQ(ReadSchedule("/home/u/odd.zlv", Folder()).disk.identity, odd.disk.identity);

  // A service of ours without a timer that is not a disk's: no schedule.
  for (const std::string& other : {std::string("# Écrit par Zelvane (Fichier > Planifier...).\n[Service]\nExecStart=\"/bin/true\" \"x.zlv\"\n"),
                                   std::string("[Service]\nExecStart=\"/bin/true\" \"--plugged\" \"UUID=1\" \"/m\" \"daily\" \"x\"\n"),
                                   std::string("# Écrit par Zelvane (Fichier > Planifier...).\n[Service]\nExecStart=\"/bin/true\" \"--plugged\" \"UUID=1\" \"/m\" \"hourly\" \"x\"\n")})
    EXPECT_FALSE(ParsePluggedService(other)) << other;
}

// How long a run waits for its destination and whether it runs on battery
// live in the service, beside the low priority every scheduled run gets.
TEST_F(ApplyScheduleTest, RunOptionsAreWrittenInTheServiceAndReadBack) {
  const std::string set = "/home/u/Hebdo.zlv";
  // A wait of 0 is written as no option at all and must read back as 0, not as the default day.
  // When both options are present, the battery one comes first.
  const struct {
    const char* what;
    int waitSeconds;
    bool skipOnBattery;
    const char* execStart;  // after the runner
  } rows[] = {
      {"default: a day, on battery too", 86400, false, "\"--wait-destination\" \"86400\" \"/home/u/Hebdo.zlv\""},
      {"no waiting, mains only", 0, true, "\"--ac-only\" \"/home/u/Hebdo.zlv\""},
      {"90 seconds, mains only", 90, true, "\"--ac-only\" \"--wait-destination\" \"90\" \"/home/u/Hebdo.zlv\""},
  };
  // The same set is scheduled each time, so each row also shows that an option of the previous one
  // does not linger in the rewritten service.
  for (const auto& row : rows) {
    Schedule choice{Kind::Daily, 1, 22, 0, true};
    choice.waitSeconds = row.waitSeconds;
    choice.skipOnBattery = row.skipOnBattery;
    ASSERT_TRUE(Apply(set, choice).ok()) << row.what;
    const std::string service = ReadFile(Folder() + "/" + UnitBaseName(set) + ".service");
    EXPECT_NE(service.find("\nExecStart=\"/bin/true\" " + std::string(row.execStart) + "\n"), std::string::npos)
        << row.what << "\n" << service;
    EXPECT_NE(service.find("\nNice=10\nIOSchedulingClass=idle\n"), std::string::npos) << row.what;
    // On battery the run waits for mains and says so: no condition skips it unseen.
    EXPECT_EQ(service.find("ConditionACPower"), std::string::npos) << row.what;
    EXPECT_EQ(ReadSchedule(set, Folder()), choice) << row.what;
    if (HasTool("systemd-analyze")) {
      EXPECT_EQ(Verify(Folder(), set), "") << row.what;
    }
  }
  // A service written before these options waits for nothing.
  Schedule older{Kind::Daily, 1, 22, 0, true};
  // The reader fills a schedule that already holds the default wait of 86400, so it must set 0
  // itself when the option is missing, not leave the field alone.
  ParseServiceUnit("[Service]\nExecStart=\"/usr/bin/zelvane-run\" \"/home/u/Hebdo.zlv\"\n", older);
  EXPECT_EQ(older.waitSeconds, 0);
  EXPECT_FALSE(older.skipOnBattery);
  // One written with the condition still reads as mains only.
  ParseServiceUnit("[Unit]\nConditionACPower=true\n[Service]\nExecStart=\"/usr/bin/zelvane-run\" \"/h/a.zlv\"\n", older);
  EXPECT_TRUE(older.skipOnBattery);
}

TEST_F(ApplyScheduleTest, NoneRemovesOnlyThatSetsUnits) {
  // The same file name in two folders: removal has to go by the whole path, or it would take the
  // neighbour's units too.
  const std::string a = "/a/Daily.zlv", b = "/b/Daily.zlv";
  ASSERT_TRUE(Apply(a, {Kind::Daily, 1, 1, 0, false}).ok());
  ASSERT_TRUE(Apply(b, {Kind::Weekly, 5, 2, 0, true}).ok());
  EXPECT_EQ(Units().size(), 4u);

  manager_.calls.clear();
  // An empty schedule is of kind None, which is how a removal is asked for.
  ASSERT_TRUE(Apply(a, {}).ok());
  const std::string timer = UnitBaseName(a) + ".timer";
  // "--now" also stops the running timer, which disabling alone would leave to fire until the
  // session ends.
  EXPECT_EQ(manager_.calls, (Calls{{"disable", "--now", timer}, {"daemon-reload"}}));
  EXPECT_EQ(ReadSchedule(a, Folder()).kind, Kind::None);
  EXPECT_EQ(ReadSchedule(b, Folder()), (Schedule{Kind::Weekly, 5, 2, 0, true}));
  EXPECT_EQ(Units(), (std::vector<std::string>{UnitBaseName(b) + ".service", UnitBaseName(b) + ".timer"}));

  // Removing what is not there asks nothing of the manager.
  manager_.calls.clear();
  EXPECT_TRUE(Apply(a, {}).ok());
  EXPECT_TRUE(manager_.calls.empty());
}

TEST_F(ApplyScheduleTest, WithoutAUserManagerItSaysSoAndWritesNothing) {
  manager_.available = false;
  const ScheduleStatus status = Apply("/a/Daily.zlv", {Kind::Daily, 1, 1, 0, false});
  EXPECT_EQ(status.failure, ScheduleStatus::Failure::NoManager);
  EXPECT_NE(status.error.find("gestionnaire de services systemd de l'utilisateur ne répond pas (pas de bus)"),
            std::string::npos)
      << status.error;
  // Even the folder is missing, so the manager is asked before anything is created on disk.
  EXPECT_FALSE(fs::exists(Folder()));
  // Nothing to remove needs no manager.
  EXPECT_TRUE(Apply("/a/Daily.zlv", {}).ok());

  // A schedule in place stays when the manager cannot stop it.
  manager_.available = true;
  ASSERT_TRUE(Apply("/a/Daily.zlv", {Kind::Daily, 1, 1, 0, false}).ok());
  manager_.available = false;
  manager_.calls.clear();
  // Removing the files alone would leave the timer running in the manager, so the removal is
  // refused as a whole and the schedule still reads back.
  EXPECT_EQ(Apply("/a/Daily.zlv", {}).failure, ScheduleStatus::Failure::NoManager);
  EXPECT_EQ(ReadSchedule("/a/Daily.zlv", Folder()), (Schedule{Kind::Daily, 1, 1, 0, false}));
  EXPECT_TRUE(manager_.calls.empty());
}

TEST_F(ApplyScheduleTest, ATimerTheManagerRefusesLeavesNoUnitBehind) {
  // The reload succeeds and the enabling fails, so the units are already written when the refusal
  // comes and have to be taken back.
  manager_.failOn = "enable";
  const ScheduleStatus status = Apply("/a/Daily.zlv", {Kind::Daily, 1, 1, 0, false});
  EXPECT_EQ(status.failure, ScheduleStatus::Failure::Manager);
  EXPECT_NE(status.error.find("Failed to enable"), std::string::npos) << status.error;
  EXPECT_TRUE(Units().empty());
  // The manager had loaded the files before they were deleted, so a second reload is needed for it
  // to forget them.
  EXPECT_EQ(manager_.calls.back(), (std::vector<std::string>{"daemon-reload"}));
}

// Each awkward path gets two units and nothing else (no temporary file left,
// none whose name passed 255 bytes), which systemd accepts, and any other way
// of writing the path finds and removes them.
TEST_F(ApplyScheduleTest, AwkwardPathsGetUnitsThatAnyFormOfThePathFindsAgain) {
  TempDir sets;
  // Padded until the temporary folder and the accents make about 180 bytes, whatever the folder's
  // own length. Each accent grows from two bytes to eight characters when escaped, so the unit
  // name must be cut although the path itself is of ordinary length.
  std::string accents;
  while (accents.size() < 200 - sets.str().size() - 20) accents += "é";
  fs::create_directories(sets.path() / "sub");
  const fs::path before = fs::current_path();
  // Both relative spellings in the table start from this folder.
  fs::current_path(sets.path() / "sub");
  const struct {
    const char* name;
    std::string given, other;  // as scheduled, and as removed
  } rows[] = {
      {"relative", "../Quotidien.zlv", sets.str() + "/Quotidien.zlv"},
      {"dotdot", sets.str() + "/sub/../Hebdo.zlv", "./../Hebdo.zlv"},
      {"not UTF-8", sets.str() + "/caf\xe9/Daily.zlv", sets.str() + "/./caf\xe9/Daily.zlv"},
      {"200 bytes with accents", sets.str() + "/" + accents + "/Quotidien été.zlv",
       sets.str() + "/sub/../" + accents + "/Quotidien été.zlv"},
  };
  const Schedule daily{Kind::Daily, 1, 22, 0, true};
  for (const auto& row : rows) {
    const std::string key = ScheduledSetPath(row.given);
    const std::string base = UnitBaseName(row.given);
    const ScheduleStatus status = Apply(row.given, daily);
    ASSERT_TRUE(status.ok()) << row.name << ": " << status.error;
    // The exact list also proves that the previous row was removed whole, since the rows share one
    // folder.
    EXPECT_EQ(Units(), (std::vector<std::string>{base + ".service", base + ".timer"})) << row.name;
    const std::string service = ReadFile(Folder() + "/" + base + ".service");
    EXPECT_NE(service.find("\nExecStart=\"/bin/true\" \"--wait-destination\" \"86400\" " + QuoteExecArgument(key) + "\n"),
              std::string::npos)
        << row.name << "\n" << service;
    // None of the paths has a question mark, so one in the service would mean that a byte was
    // replaced instead of escaped.
    EXPECT_EQ(service.find('?'), std::string::npos) << row.name;
    if (HasTool("systemd-analyze")) EXPECT_EQ(Verify(Folder(), key), "") << row.name;
    // The schedule is looked up and removed by the other spelling, not the one it was made with.
    EXPECT_EQ(ReadSchedule(row.other, Folder()), daily) << row.name;
    ASSERT_TRUE(Apply(row.other, {}).ok()) << row.name;
    EXPECT_TRUE(Units().empty()) << row.name;
  }
  fs::current_path(before);
}

TEST_F(ApplyScheduleTest, RefusesWhatItCannotNameAndWritesNothing) {
  const ScheduleStatus empty = Apply("", {Kind::Daily, 1, 1, 0, false});
  EXPECT_EQ(empty.failure, ScheduleStatus::Failure::BadPath);
  EXPECT_EQ(empty.error, "Impossible de planifier ce set. Le chemin du set est vide.");
  // A runner without a full path is refused in the same way as a bad set path, before the manager
  // is called.
  runner_ = "zelvane-run";
  EXPECT_EQ(Apply("/a/b.zlv", {Kind::Daily, 1, 1, 0, false}).failure, ScheduleStatus::Failure::BadPath);
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_TRUE(manager_.calls.empty());
}

// A manager that also answers questions, as `systemctl show` does.
class AnsweringManager : public FakeManager {
 public:
  bool Query(const std::vector<std::string>& args, std::string& output, std::string& error) override {
    calls.push_back(args);
    // An empty answer stands for a manager that cannot be reached. The question is recorded all
    // the same.
    if (answer.empty()) {
      error = "Failed to connect to bus";
      return false;
    }
    output = answer;
    return true;
  }
  std::string answer;
};

// What `systemctl --user list-timers --all --output=json` prints on systemd 252
// (Debian 12): one line, times in microseconds since the epoch, null for a
// timer that will not elapse again, and "left" that 252 fills with the
// elapse itself.
std::string JsonEscaped(const std::string& unit) {
  std::string escaped;  // JSON doubles the unit name's backslashes
  for (char c : unit) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}
// The given name must end in ".timer": its six characters are cut to build the service's name. A
// second entry, with no next elapse, checks that the right timer is picked from the list.
std::string Systemd252TimerList(const std::string& ours) {
  const std::string escaped = JsonEscaped(ours);
  return "[{\"next\":1799092800000000,\"left\":1799092800000000,\"last\":0,\"passed\":0,\"unit\":\"" + escaped +
         "\",\"activates\":\"" + escaped.substr(0, escaped.size() - 6) + ".service\"},"
         "{\"next\":null,\"left\":null,\"last\":1767225600123456,\"passed\":1767225600123456,"
         "\"unit\":\"other.timer\",\"activates\":\"other.service\"}]\n";
}

TEST(NextElapseTest, TheManagerSaysWhenTheSetsTimerElapsesNext) {
  TempDir dir;
  const std::string folder = dir.str() + "/units";
  const std::string set = "/home/u/Mes sets/Daily été.zlv";
  const std::string timer = UnitBaseName(set) + ".timer";
  // Makes sure the name has a backslash, without which the rows would not test that the JSON
  // escapes are undone.
  ASSERT_NE(timer.find('\\'), std::string::npos);
  AnsweringManager manager;
  // No timer: no question.
  EXPECT_EQ(NextElapse(set, manager, folder), std::nullopt);
  EXPECT_TRUE(manager.calls.empty());
  // The timer must exist in the folder before the manager is asked about it. Its own calls are
  // cleared next, so that the first one recorded below is the question.
  ASSERT_TRUE(ApplySchedule(set, {Kind::Daily, 1, 20, 0, false}, "/bin/true", manager, folder).ok());
  manager.calls.clear();
  const struct {
    std::string answer;
    // In seconds, while the manager answers in microseconds: 1799092800000000 becomes 1799092800.
    std::optional<std::int64_t> next;
  } rows[] = {
      {Systemd252TimerList(timer), 1799092800},
      // The timer not loaded: not in the list.
      {Systemd252TimerList("zelvane-other.timer"), std::nullopt},
      // A timer that will not elapse again.
      {"[{\"next\":null,\"left\":null,\"last\":0,\"passed\":0,\"unit\":\"" + JsonEscaped(timer) +
           "\",\"activates\":\"x.service\"}]\n",
       std::nullopt},
      {"[]\n", std::nullopt},
      {"Mon 2027-01-04 20:00:00 UTC\n", std::nullopt},
      {"", std::nullopt},
  };
  // A list without the timer, a null time, text that is not JSON and a failed question all give
  // the same result, no known time.
  for (const auto& row : rows) {
    manager.answer = row.answer;
    EXPECT_EQ(NextElapse(set, manager, folder), row.next) << row.answer;
  }
  // Every timer at once: a pattern would read the name's "\x" as a glob escape.
  EXPECT_EQ(manager.calls.front(), (std::vector<std::string>{"list-timers", "--all", "--output=json"}));
  const auto all = ParseTimerList(Systemd252TimerList(timer));
  ASSERT_TRUE(all);
  // A timer with no next elapse stays in the list with an empty time, so here it can be told from
  // one that is absent.
  EXPECT_EQ(*all, (TimerElapses{{timer, 1799092800}, {"other.timer", std::nullopt}}));
}

// The real manager's client, with a stand-in `systemctl` first on PATH that
// records its arguments and answers as systemd 252 does.
TEST(NextElapseTest, SystemctlIsAskedWithoutAShellAndItsAnswerRead) {
  TempDir dir;
  const std::string folder = dir.str() + "/units";
  const std::string set = "/home/u/L'été $HOME.zlv";
  fs::create_directories(folder);
  // The timer is written directly, because applying a schedule would send its commands to the
  // client under test.
  dir.Write("units/" + UnitBaseName(set) + ".timer", TimerUnitText(set, {Kind::Weekly, 3, 8, 5, false}));
  dir.Write("answer", Systemd252TimerList(UnitBaseName(set) + ".timer"));
  // The script ends each argument with a bar, so an argument split or joined on the way would show
  // in the log, and then prints the prepared answer.
  const std::string tool = dir.Write("bin/systemctl", "#!/bin/sh\nprintf '%s|' \"$@\" >\"" + dir.str() +
                                                          "/log\"\ncat \"" + dir.str() + "/answer\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  // Copied into a string before the variable is changed, since the pointer from getenv may not
  // survive that.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.str() + "/bin:" + path).c_str(), 1);
  SystemctlUserManager manager;
  // Kept in a variable so that PATH is restored before anything is checked.
  const auto next = NextElapse(set, manager, folder);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(next, 1799092800);
  // The client adds "--user" and "--quiet" itself, in front of the words that the fake manager
  // receives.
  EXPECT_EQ(ReadFile(dir.str() + "/log"), "--user|--quiet|list-timers|--all|--output=json|");
}

TEST(ScheduleUnits, ExecStartArgumentsReadBackAsTheirBytes) {
  // The last argument is empty: it must come back as one empty argument, not disappear.
  const std::string arguments[] = {"/usr/bin/zelvane-run", "/home/u/My Sets/Daily.zlv", "/s/a\"b'c.zlv",
                                   "/s/100%.zlv",          "/s/$HOME/${X}.zlv",         "/s/a\\b;c.zlv",
                                   "/s/été\n\x01\t.zlv",   "/s/caf\xe9/\xc3(.zlv",      ""};
  std::string line;
  std::vector<std::string> all;
  for (const std::string& argument : arguments) {
    EXPECT_EQ(SplitExecArguments(QuoteExecArgument(argument)), std::vector<std::string>{argument}) << argument;
    line += (line.empty() ? "" : " ") + QuoteExecArgument(argument);
    all.push_back(argument);
  }
  // Joined on one line, the arguments must also split at the right spaces: those between quotes
  // belong to a path.
  EXPECT_EQ(SplitExecArguments(line), all);
  // What our own quoting would not produce is refused as a whole: a bare word, a quote left open,
  // a single "%" or "$", an unknown escape and a hex escape with one digit.
  for (const char* wrong : {"/usr/bin/x \"a\"", "\"a", "\"100%\"", "\"$HOME\"", "\"a\\q\"", "\"\\x4\""})
    EXPECT_EQ(SplitExecArguments(wrong), std::nullopt) << wrong;
}

TEST_F(ApplyScheduleTest, EverySetsScheduleIsListedWithItsProgram) {
  const std::string a = "/home/u/b/Hebdo \"été\" 100%.zlv", b = "/home/u/a/caf\xe9.zlv";
  Schedule weekly{Kind::Weekly, 4, 7, 30, true};
  weekly.waitSeconds = 600;
  weekly.skipOnBattery = true;
  ASSERT_TRUE(Apply(a, weekly).ok());
  ASSERT_TRUE(Apply(b, {Kind::Daily, 1, 20, 0, false}).ok());
  // Not ours: a timer of another program, and one of ours changed by hand.
  home_.Write("systemd/user/backup.timer", "[Timer]\nOnCalendar=daily\n");
  // The name has our prefix but "hourly" is not a choice we write, so the name alone is not enough
  // to be listed.
  home_.Write("systemd/user/zelvane-x.timer", "[Timer]\nOnCalendar=hourly\nPersistent=true\n");
  const auto listed = ListSchedules(Folder());
  ASSERT_EQ(listed.size(), 2u);
  // The set under "/home/u/a" comes first although it was scheduled second. Its name is not UTF-8,
  // and the path read back from the service must have the same bytes.
  EXPECT_EQ(listed[0].setPath, b);
  EXPECT_EQ(listed[0].schedule.kind, Kind::Daily);
  EXPECT_EQ(listed[1].setPath, a);
  EXPECT_EQ(listed[1].runnerPath, runner_);
  EXPECT_EQ(listed[1].unitBase, UnitBaseName(a));
  EXPECT_EQ(listed[1].schedule, weekly);
}

TEST_F(ApplyScheduleTest, AScheduleMovesWithItsSetWhole) {
  const std::string from = "/home/u/Daily.zlv", to = "/home/u/Archives/Quotidien.zlv";
  Schedule weekly{Kind::Weekly, 2, 21, 15, true};
  weekly.waitSeconds = 90;
  // Moving takes no runner, so the program has to be carried over from the existing service. A
  // path other than the fixture's shows that it is not replaced by a default.
  runner_ = "/opt/zelvane/zelvane-run";
  ASSERT_TRUE(Apply(from, weekly).ok());
  manager_.calls.clear();
  ASSERT_TRUE(MoveSchedule(from, to, manager_, Folder()).ok());
  EXPECT_EQ(ReadSchedule(from, Folder()).kind, Kind::None);
  EXPECT_EQ(ReadSchedule(to, Folder()), weekly);
  const auto listed = ListSchedules(Folder());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].setPath, to);
  EXPECT_EQ(listed[0].runnerPath, "/opt/zelvane/zelvane-run");
  // The new timer is enabled before the old one is disabled, so a refusal halfway leaves the set
  // with its first schedule instead of none.
  EXPECT_EQ(manager_.calls, (Calls{{"daemon-reload"},
                                   {"enable", "--now", UnitBaseName(to) + ".timer"},
                                   {"disable", "--now", UnitBaseName(from) + ".timer"},
                                   {"daemon-reload"}}));
  // A manager that refuses the new one leaves the old one as it was.
  manager_.failOn = "enable";
  EXPECT_FALSE(MoveSchedule(to, from, manager_, Folder()).ok());
  EXPECT_EQ(ReadSchedule(to, Folder()), weekly);
  // The units written for the refused move are gone as well: the set does not end up with two
  // schedules.
  EXPECT_EQ(ReadSchedule(from, Folder()).kind, Kind::None);
  // Nothing to move, nothing asked.
  manager_.calls.clear();
  EXPECT_TRUE(MoveSchedule("/home/u/Autre.zlv", from, manager_, Folder()).ok());
  EXPECT_TRUE(manager_.calls.empty());
}

// A timer that catches up leaves its last elapse in a stamp file: removed
// with the timer, so that a later schedule of the set starts afresh.
TEST_F(ApplyScheduleTest, TheTimersStampGoesWithIt) {
  const std::string set = "/home/u/Daily.zlv";
  ASSERT_TRUE(Apply(set, {Kind::Daily, 1, 20, 0, true}).ok());
  const std::string stamp = TimerStampFolder() + "/stamp-" + UnitBaseName(set) + ".timer";
  const std::string other = TimerStampFolder() + "/stamp-backup.timer";
  fs::create_directories(TimerStampFolder());
  // The fake manager runs no timer, so the test makes the stamps itself: one for the set and one
  // for another program's timer, which must survive.
  for (const std::string& file : {stamp, other}) std::ofstream(file) << "";
  ASSERT_TRUE(Apply(set, {}).ok());
  EXPECT_FALSE(fs::exists(stamp));
  EXPECT_TRUE(fs::exists(other));
  // Searching backwards from position 0 can match only at the start, so this checks that the stamp
  // folder lies under the XDG_DATA_HOME in force for the test.
  EXPECT_EQ(TimerStampFolder().rfind(std::getenv("XDG_DATA_HOME"), 0), 0u) << TimerStampFolder();
}

}  // namespace
}  // namespace zelvane
