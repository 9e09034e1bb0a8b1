// Scheduled runs: unit names and text for awkward set paths, reading a
// schedule back, and what ApplySchedule asks of the user's service manager
// (a recording fake) and leaves in the unit folder. The written units are
// checked by `systemd-analyze verify`.
#include "core/schedule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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

class FakeManager : public UserManager {
 public:
  bool Available(std::string& error) override {
    if (!available) error = "pas de bus";
    return available;
  }
  bool Systemctl(const std::vector<std::string>& args, std::string& error) override {
    calls.push_back(args);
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

bool HasTool(const char* tool) { return RunCommand(std::string("command -v ") + tool).status == 0; }

// `systemd-analyze --user verify` on the set's units; "" when it has nothing to say.
std::string Verify(const std::string& folder, const std::string& setPath) {
  TempDir runtime;  // the verifier wants a runtime folder, never the real user's
  const std::string base = folder + "/" + UnitBaseName(setPath);
  const auto result = RunCommand("XDG_RUNTIME_DIR=" + Quote(runtime.str()) + " systemd-analyze --user verify " +
                                 Quote(base + ".timer") + " " + Quote(base + ".service"));
  return result.status == 0 ? result.output : "status " + std::to_string(result.status) + ": " + result.output;
}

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
      const auto reference = RunCommand("systemd-escape --path -- " + Quote(row.path));
      EXPECT_EQ(reference.output, row.escaped + "\n") << row.path;
    }
  }
}

TEST(ScheduleNames, SetsOfOneNameInTwoFoldersAndVeryLongPathsGetTheirOwnValidNames) {
  EXPECT_NE(UnitBaseName("/a/Daily.zlv"), UnitBaseName("/b/Daily.zlv"));
  EXPECT_EQ(UnitBaseName("/a/Daily.zlv"), "zelvane-a-Daily.zlv");
  const std::string deep(300, 'd');
  const std::string one = UnitBaseName("/" + deep + "/one.zlv"), two = UnitBaseName("/" + deep + "/two.zlv");
  EXPECT_NE(one, two);
  EXPECT_LE((one + ".service").size(), 255u);
  EXPECT_LE((two + ".service").size(), 255u);
}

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
  };
  for (const auto& row : rows) EXPECT_EQ(QuoteExecArgument(row.argument), row.quoted) << row.argument;
}

TEST(ScheduleUnits, EachChoiceReadsBackFromItsTimer) {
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
  EXPECT_EQ(ParseTimerUnit("[Timer]\nOnCalendar=*-*-* 25:00:00\nPersistent=true\n"), std::nullopt);
}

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

class ApplyScheduleTest : public ::testing::Test {
 protected:
  std::string Folder() const { return (home_.path() / "systemd/user").string(); }
  std::vector<std::string> Units() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Folder(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  ScheduleStatus Apply(const std::string& set, const Schedule& schedule) {
    return ApplySchedule(set, schedule, runner_, manager_, Folder());
  }

  TempDir home_;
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
  EXPECT_EQ(manager_.calls, (Calls{{"daemon-reload"}, {"enable", "--now", base + ".timer"}}));
  EXPECT_EQ(ReadSchedule(set, Folder()), weekly);
  const std::string service = ReadFile(Folder() + "/" + base + ".service");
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
  EXPECT_EQ(manager_.calls,
            (Calls{{"daemon-reload"}, {"enable", "--now", base + ".timer"}, {"restart", base + ".timer"}}));
  if (HasTool("systemd-analyze")) EXPECT_EQ(Verify(Folder(), set), "");
}

// How long a run waits for its destination and whether it runs on battery
// live in the service, beside the low priority every scheduled run gets.
TEST_F(ApplyScheduleTest, RunOptionsAreWrittenInTheServiceAndReadBack) {
  const std::string set = "/home/u/Hebdo.zlv";
  const struct {
    const char* what;
    int waitSeconds;
    bool skipOnBattery;
    const char* execStart;  // after the runner
  } rows[] = {
      {"default: a day, on battery too", 86400, false, "\"--wait-destination\" \"86400\" \"/home/u/Hebdo.zlv\""},
      {"no waiting, mains only", 0, true, "\"/home/u/Hebdo.zlv\""},
      {"90 seconds, mains only", 90, true, "\"--wait-destination\" \"90\" \"/home/u/Hebdo.zlv\""},
  };
  for (const auto& row : rows) {
    Schedule choice{Kind::Daily, 1, 22, 0, true};
    choice.waitSeconds = row.waitSeconds;
    choice.skipOnBattery = row.skipOnBattery;
    ASSERT_TRUE(Apply(set, choice).ok()) << row.what;
    const std::string service = ReadFile(Folder() + "/" + UnitBaseName(set) + ".service");
    EXPECT_NE(service.find("\nExecStart=\"/bin/true\" " + std::string(row.execStart) + "\n"), std::string::npos)
        << row.what << "\n" << service;
    EXPECT_NE(service.find("\nNice=10\nIOSchedulingClass=idle\n"), std::string::npos) << row.what;
    EXPECT_EQ(service.find("ConditionACPower=true\n") != std::string::npos, row.skipOnBattery) << row.what;
    EXPECT_EQ(ReadSchedule(set, Folder()), choice) << row.what;
    if (HasTool("systemd-analyze")) {
      EXPECT_EQ(Verify(Folder(), set), "") << row.what;
    }
  }
  // A service written before these options waits for nothing.
  Schedule older{Kind::Daily, 1, 22, 0, true};
  ParseServiceUnit("[Service]\nExecStart=\"/usr/bin/zelvane-run\" \"/home/u/Hebdo.zlv\"\n", older);
  EXPECT_EQ(older.waitSeconds, 0);
  EXPECT_FALSE(older.skipOnBattery);
}

TEST_F(ApplyScheduleTest, NoneRemovesOnlyThatSetsUnits) {
  const std::string a = "/a/Daily.zlv", b = "/b/Daily.zlv";
  ASSERT_TRUE(Apply(a, {Kind::Daily, 1, 1, 0, false}).ok());
  ASSERT_TRUE(Apply(b, {Kind::Weekly, 5, 2, 0, true}).ok());
  EXPECT_EQ(Units().size(), 4u);

  manager_.calls.clear();
  ASSERT_TRUE(Apply(a, {}).ok());
  const std::string timer = UnitBaseName(a) + ".timer";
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
  EXPECT_FALSE(fs::exists(Folder()));
  // Nothing to remove needs no manager.
  EXPECT_TRUE(Apply("/a/Daily.zlv", {}).ok());

  // A schedule in place stays when the manager cannot stop it.
  manager_.available = true;
  ASSERT_TRUE(Apply("/a/Daily.zlv", {Kind::Daily, 1, 1, 0, false}).ok());
  manager_.available = false;
  manager_.calls.clear();
  EXPECT_EQ(Apply("/a/Daily.zlv", {}).failure, ScheduleStatus::Failure::NoManager);
  EXPECT_EQ(ReadSchedule("/a/Daily.zlv", Folder()), (Schedule{Kind::Daily, 1, 1, 0, false}));
  EXPECT_TRUE(manager_.calls.empty());
}

TEST_F(ApplyScheduleTest, ATimerTheManagerRefusesLeavesNoUnitBehind) {
  manager_.failOn = "enable";
  const ScheduleStatus status = Apply("/a/Daily.zlv", {Kind::Daily, 1, 1, 0, false});
  EXPECT_EQ(status.failure, ScheduleStatus::Failure::Manager);
  EXPECT_NE(status.error.find("Failed to enable"), std::string::npos) << status.error;
  EXPECT_TRUE(Units().empty());
  EXPECT_EQ(manager_.calls.back(), (std::vector<std::string>{"daemon-reload"}));
}

TEST_F(ApplyScheduleTest, RefusesPathsItCannotNameSafely) {
  EXPECT_EQ(Apply("Daily.zlv", {Kind::Daily, 1, 1, 0, false}).failure, ScheduleStatus::Failure::BadPath);
  EXPECT_EQ(Apply("/a/\xff.zlv", {Kind::Daily, 1, 1, 0, false}).failure, ScheduleStatus::Failure::BadPath);
  runner_ = "zelvane-run";
  EXPECT_EQ(Apply("/a/b.zlv", {Kind::Daily, 1, 1, 0, false}).failure, ScheduleStatus::Failure::BadPath);
  EXPECT_FALSE(fs::exists(Folder()));
}

}  // namespace
}  // namespace zelvane
