// zelvane-run --schedule and --unschedule from a terminal, with a recording
// `systemctl` first on PATH in place of the user's service manager.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/run/lastrun.h"
#include "core/run/power.h"
#include "core/schedule.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Checks the scheduling commands of zelvane-run by running the real program through a shell, then
// looking at its exit status, its French messages, the unit files it wrote and the systemctl calls
// it made. SetUp builds a temporary tree with a recording systemctl in it, Run points the program
// there through environment variables, and Log and Unit name the places where the effects show.
// The first recorded call creates the log, so a missing log means that the recorder never ran.
// Tests of refused commands rely on that, and on SetUp leaving the config folder uncreated.
class RunnerScheduleTest : public ::testing::Test {
 protected:
  // The recorder ends each argument with '|' and each call with a newline, so an argument that
  // holds spaces still reads as one. The calls checked here begin with --user and --quiet, which
  // is why the script looks for list-timers in its third argument.
  void SetUp() override {
    fs::create_directories(root_.path() / "bin");
    fs::create_directories(root_.path() / "runtime");
    // It answers list-timers with what is in timers.json.
    const std::string tool = root_.Write("bin/systemctl",
                                         "#!/bin/sh\n"
                                         "printf '%s|' \"$@\" >>\"$ZELVANE_SYSTEMCTL_LOG\"\n"
                                         "echo >>\"$ZELVANE_SYSTEMCTL_LOG\"\n"
                                         "if [ \"$3\" = list-timers ]; then cat \"$(dirname \"$0\")/timers.json\"; fi\n");
    // Without the execute bit the PATH search would pass over this file and go on to the machine's
    // real systemctl.
    fs::permissions(tool, fs::perms::owner_all);
    // The space, apostrophe, accent, percent sign and dollar sign make every test that uses this
    // path a test of quoting too, both in the shell and in the unit file. The content is just
    // "set", which does not parse as a set file.
    set_ = root_.Write("Mes sets/L'été 100% $HOME.zlv", "set");
  }
  // The variables are written as assignments before the command, so they hold for that one run and
  // leave the test process alone. The recorder's folder goes before the inherited PATH, which the
  // shell expands, because the script itself needs cat and dirname.
  CommandResult Run(const std::string& args, bool withRuntime = true) {
    std::string env = "ZELVANE_SYSTEMCTL_LOG=" + Quote(Log()) + " PATH=" + Quote((root_.path() / "bin").string()) +
                      ":\"$PATH\" XDG_CONFIG_HOME=" + Quote((root_.path() / "config").string());
    // Without a runtime the variable is set to empty rather than left out, otherwise the run would
    // inherit the one of the session that runs the tests.
    env += withRuntime ? " XDG_RUNTIME_DIR=" + Quote((root_.path() / "runtime").string()) : " XDG_RUNTIME_DIR=";
    return RunCommand(env + " " + Quote(ZELVANE_RUNNER) + " " + args);
  }
  std::string Log() const { return (root_.path() / "systemctl.log").string(); }
  // The base name is computed by the same UnitBaseName the tests link with, so these paths follow
  // any change in how a set's path is turned into a unit name.
  std::string Unit(const char* suffix) const {
    return (root_.path() / "config/systemd/user" / (UnitBaseName(set_) + suffix)).string();
  }

  TempDir root_;
  std::string set_;
};

TEST_F(RunnerScheduleTest, SchedulesAndUnschedulesASet) {
  const auto scheduled = Run("--schedule " + Quote(set_) + " weekly:mardi 21:05 --catch-up");
  ASSERT_EQ(scheduled.status, 0) << scheduled.output;
  EXPECT_NE(scheduled.output.find("chaque mardi à 21:05, avec rattrapage"), std::string::npos) << scheduled.output;
  const std::string timer = UnitBaseName(set_) + ".timer";
  // The whole log is compared, so the order counts: the manager is first asked whether it answers,
  // then reloads its units, and only then is the timer enabled. An extra call would fail here too.
  EXPECT_EQ(ReadFile(Log()), "--user|--quiet|show-environment|\n--user|--quiet|daemon-reload|\n"
                             "--user|--quiet|enable|--now|" + timer + "|\n");
  // The timer is read back through ReadSchedule rather than compared as text: "weekly:mardi 21:05
  // --catch-up" must return as day 2, hour 21, minute 5, with catch-up true.
  EXPECT_EQ(ReadSchedule(set_, (root_.path() / "config/systemd/user").string()),
            (Schedule{Schedule::Kind::Weekly, 2, 21, 5, true}));
  // The text searched for starts and ends with a newline, so it must be the complete ExecStart
  // line, with nothing after the set's path. 86400 seconds is 24 × 3600, the day that applies when
  // no waiting time is given.
  const std::string service = ReadFile(Unit(".service"));
  // A scheduled run waits a day for a missing destination unless told otherwise.
  EXPECT_NE(service.find("\nExecStart=" + QuoteExecArgument(fs::canonical(ZELVANE_RUNNER).string()) +
                         " \"--wait-destination\" \"86400\" " + QuoteExecArgument(set_) + "\n"),
            std::string::npos)
      << service;

  const auto removed = Run("--unschedule " + Quote(set_));
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(fs::exists(Unit(".timer")));
  EXPECT_FALSE(fs::exists(Unit(".service")));
  // A search is enough here, since the log still holds the calls made by the scheduling above.
  EXPECT_NE(ReadFile(Log()).find("--user|--quiet|disable|--now|" + timer + "|\n"), std::string::npos);
}

TEST_F(RunnerScheduleTest, TheWaitingTimeAndMainsPowerAreChosenOnTheCommandLine) {
  // The options follow the time and are given in the order --ac-only, --wait-destination; the 600
  // seconds must come out as 10 minutes in the message.
  const auto scheduled = Run("--schedule " + Quote(set_) + " daily 08:00 --ac-only --wait-destination 600");
  ASSERT_EQ(scheduled.status, 0) << scheduled.output;
  EXPECT_NE(scheduled.output.find("Répertoire destination absent : attente au plus 10 min ; seulement sur secteur."),
            std::string::npos)
      << scheduled.output;
  // The fields not set here keep their defaults, so the comparison below also fails if the command
  // line changed something it did not name.
  Schedule expected{Schedule::Kind::Daily, 1, 8, 0, false};
  expected.waitSeconds = 600;
  expected.skipOnBattery = true;
  EXPECT_EQ(ReadSchedule(set_, (root_.path() / "config/systemd/user").string()), expected);
}

TEST_F(RunnerScheduleTest, WithoutAUserManagerItSaysSoAndWritesNothing) {
  // The empty runtime variable stands for a session with no user manager. The command must give up
  // before its first systemctl call and before creating the config folder, hence the two absences
  // checked at the end.
  const auto result = Run("--schedule " + Quote(set_) + " daily 23:30", false);
  EXPECT_EQ(result.status, 69) << result.output;
  EXPECT_NE(result.output.find("gestionnaire de services systemd de l'utilisateur ne répond pas"), std::string::npos)
      << result.output;
  EXPECT_FALSE(fs::exists(root_.path() / "config"));
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(RunnerScheduleTest, WrongCommandLinesAndMissingSetsChangeNothing) {
  // Status 64 goes with a command line that is refused, 100 with a set that cannot be used. The
  // plain "plugged" row gets 100 because that form reads the set, whose content is only "set"; the
  // daily and weekly forms accept the same file in other tests.
  const struct {
    std::string args;
    int status;
  } rows[] = {
      {"--schedule " + Quote(set_) + " hourly 23:30", 64},
      {"--schedule " + Quote(set_) + " daily 24:00", 64},
      {"--schedule " + Quote(set_) + " weekly:jeudy 08:00", 64},
      {"--schedule " + Quote(set_) + " daily", 64},
      {"--schedule " + Quote(set_) + " daily 08:00 --now", 64},
      {"--schedule " + Quote(set_) + " daily 08:00 --wait-destination", 64},
      {"--schedule " + Quote(set_) + " daily 08:00 --wait-destination 1h", 64},
      {"--schedule " + Quote(set_) + " daily 08:00 --ac-only --battery", 64},
      {"--unschedule", 64},
      {"--schedule " + Quote(set_) + " plugged hourly", 64},
      {"--schedule " + Quote(set_) + " plugged daily --not-before 25:00", 64},
      {"--schedule " + Quote(set_) + " plugged weekly --wait-destination 60", 64},
      {"--schedule " + Quote(set_) + " plugged daily 08:00", 64},
      {"--schedule " + Quote(set_) + " plugged", 100},  // not a set that reads
      {"--schedule " + Quote(root_.str() + "/absent.zlv") + " daily 08:00", 100},
      // A name longer than any file system holds cannot name a timer.
      {"--unschedule " + Quote("/s/" + std::string(256, 'n') + ".zlv"), 64},
  };
  // All rows share one tree and nothing cleans it between them, so the two checks after the loop
  // catch a trace left by any row.
  for (const auto& row : rows) {
    const auto result = Run(row.args);
    EXPECT_EQ(result.status, row.status) << row.args << "\n" << result.output;
  }
  EXPECT_FALSE(fs::exists(root_.path() / "config"));
  EXPECT_FALSE(fs::exists(Log()));
}

// A destination on the system's own disk cannot start a backup when it is
// plugged in: said in French, nothing written.
TEST_F(RunnerScheduleTest, APluggedInScheduleNeedsADestinationOnARemovableDisk) {
  // Here the set must parse, since a plugged schedule looks at its destination. That destination
  // is the temporary folder itself.
  const std::string set = root_.Write("Local.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + root_.str() +
                                                       "\r\n1\r\n3\r\n0\r\n0\r\nB" + root_.str() + "/*.*\r\n");
  const auto result = Run("--schedule " + Quote(set) + " plugged daily");
  EXPECT_EQ(result.status, 65) << result.output;
  // Searching backwards from position 0 can match only at the start, so the message must open with
  // these words.
  EXPECT_EQ(result.output.rfind("La destination est sur ", 0), 0u) << result.output;
  EXPECT_NE(result.output.find(" : cette planification demande une destination sur un disque amovible ou un partage "
                               "réseau.\n"),
            std::string::npos)
      << result.output;
  EXPECT_FALSE(fs::exists(root_.path() / "config"));
  EXPECT_FALSE(fs::exists(Log()));
}

// The run a disk's mount starts does nothing, and leaves no trace, when
// another file system is mounted there; its options go only together.
TEST_F(RunnerScheduleTest, APluggedInRunForAnotherDiskDoesNothing) {
  const std::string set = root_.Write("Sauve.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + root_.str() +
                                                       "/dest\r\n1\r\n3\r\n0\r\n0\r\nB" + root_.str() + "/*.*\r\n");
  fs::create_directories(root_.path() / "dest");
  // /proc is a mounted file system on Linux but has no disk UUID, so the one given here cannot
  // match whatever machine runs the test.
  const auto other = Run("--plugged UUID=0f3c1d2e-5a6b /proc daily --not-before 23:59 " + Quote(set));
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_EQ(other.output, "Le disque monté sur /proc n'est pas celui de la sauvegarde : rien à faire.\n");
  EXPECT_FALSE(ReadLastRun(set));
  EXPECT_TRUE(fs::is_empty(root_.path() / "dest"));
  // In turn: --not-before without --plugged, a frequency that is not accepted, and a mount point
  // that is not an absolute path.
  for (const std::string& args : {"--not-before 09:00 " + Quote(set), "--plugged UUID=1 /proc hourly " + Quote(set),
                                  "--plugged UUID=1 proc daily " + Quote(set)}) {
    const auto wrong = Run(args);
    EXPECT_EQ(wrong.status, 64) << args << "\n" << wrong.output;
  }
  EXPECT_FALSE(ReadLastRun(set));
}

// Every schedule of the user, with its last and next run; a set moved
// away is said to be gone.
TEST_F(RunnerScheduleTest, SchedulesListsEveryScheduleWithItsLastAndNextRun) {
  const auto none = Run("--schedules");
  EXPECT_EQ(none.status, 0) << none.output;
  EXPECT_EQ(none.output, "Aucune planification.\n");

  const std::string gone = root_.Write("Mes sets/Ancien.zlv", "set");
  // The two schedules give the listing one set that still exists and one whose file is removed
  // afterwards while its units stay.
  ASSERT_EQ(Run("--schedule " + Quote(set_) + " daily 20:00 --catch-up").status, 0);
  ASSERT_EQ(Run("--schedule " + Quote(gone) + " weekly:lundi 07:30").status, 0);
  fs::remove(gone);
  // The values reappear in the listing: result 18 as "terminée avec des erreurs" and 4096 bytes as
  // 4,0 Ko. The put-off time is 43200 seconds, or 12 hours, later and must be shown beside this
  // run, not in its place.
  ASSERT_TRUE(WriteLastRun(set_, {1799006400, 18, true, 4096}));
  RecordPutOff(set_, 1799049600);  // a later run, on battery, waits for mains
  std::string unit;  // as JSON writes it
  // The unit name can hold backslashes, and JSON needs each one doubled for the name to read back
  // unchanged.
  for (char c : UnitBaseName(set_) + ".timer") unit += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // The file goes beside the script, which looks for it in its own folder. Times are in
  // microseconds, so 1799092800000000 is 1799092800 in seconds. Only the existing set has an
  // entry, which is why the other one's next run is listed as unknown.
  root_.Write("bin/timers.json", "[{\"next\":1799092800000000,\"left\":1799092800000000,\"last\":0,\"passed\":0,"
                                 "\"unit\":\"" + unit + "\",\"activates\":\"x.service\"}]\n");
  const auto listed = Run("--schedules");
  EXPECT_EQ(listed.status, 0) << listed.output;
  // The comparison is exact, order included: the removed set comes first although it was scheduled
  // second.
  EXPECT_EQ(listed.output, gone + "  (le set n'existe plus)\n"
                           "    Quand : chaque lundi à 07:30\n"
                           "    Dernière sauvegarde : aucune\n"
                           "    Prochaine sauvegarde : inconnue (minuterie inactive)\n" +
                           set_ + "\n"
                           "    Quand : chaque jour à 20:00, avec rattrapage des sauvegardes manquées\n"
                           "    Dernière sauvegarde : " + FrenchDateTime(1799006400) + ", terminée avec des erreurs, 4,0 Ko ; reportée "
                           "depuis le " + FrenchDateTime(1799049600) + " (sur batterie)\n"
                           "    Prochaine sauvegarde : " + FrenchDateTime(1799092800) + "\n");
  EXPECT_NE(ReadFile(Log()).find("--user|--quiet|list-timers|--all|--output=json|"), std::string::npos);
  EXPECT_EQ(Run("--schedules extra").status, 64);
}

// The help needs neither a set nor a service manager, so this test does without the fixture. The
// newline after "zelvane-run --schedules" ties that text to the usage line, and the leading spaces
// tie the codes to their table.
TEST(RunnerScheduleHelp, ListsTheScheduleFormsAndTheirCodes) {
  const auto help = RunCommand(Quote(ZELVANE_RUNNER) + " --help");
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"--schedule FICHIER.zlv daily|weekly:JOUR HH:MM [--catch-up]", "--unschedule FICHIER.zlv",
                           "zelvane-run --schedules\n", "--schedules liste toutes les planifications",
                           "   69  le gestionnaire systemd", "   73  impossible d'écrire"})
    EXPECT_NE(help.output.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace zelvane::test
