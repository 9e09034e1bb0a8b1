// The last-run record: one per set, keyed by the set's cleaned path as bytes,
// replaced whole; what a BackupRun leaves in it for each way a run ends; and
// the French words the editor shows for the last and the next run.
#include "core/run/lastrun.h"
#include "core/sizes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/run/backuprun.h"
#include "recording_zip.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Dates in UTC for the length of a test.
class UtcDates {
 public:
  UtcDates() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcDates() {
    if (old_.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", old_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string old_;
};

constexpr std::int64_t kTuesdayEvening = 1765927800;  // 2025-12-16 23:30:00 UTC

TEST(LastRunRecord, EachRecordReadsBackForItsOwnSetOnly) {
  TempDir dir;
  const std::string folder = dir.str() + "/state";
  const struct {
    const char* what;
    std::string path;
    LastRun run;
  } rows[] = {
      {"kept", "/home/anne/Sets/Daily.zlv", {kTuesdayEvening, 0, false, 12'345'678}},
      {"warnings", "/home/anne/Sets/Weekly.zlv", {kTuesdayEvening + 60, 0, true, 0}},
      {"not started", "/srv/Mes sets/L'été 100%.zlv", {kTuesdayEvening, LastRun::kNotStarted, false, std::nullopt}},
      {"not UTF-8, newline", "/srv/caf\xe9/a\nb.zlv", {1, 14, true, std::nullopt}},
  };
  for (const auto& row : rows) ASSERT_TRUE(WriteLastRun(row.path, row.run, folder)) << row.what;
  for (const auto& row : rows) EXPECT_EQ(ReadLastRun(row.path, folder), row.run) << row.what;
  EXPECT_EQ(ReadLastRun("/home/anne/Sets/Other.zlv", folder), std::nullopt);

  // The same set named another way: ".", ".." and doubled "/" are cleaned.
  EXPECT_EQ(ReadLastRun("/home/anne/./x/../Sets//Daily.zlv", folder), rows[0].run);
  EXPECT_EQ(LastRunFile("/home/anne/./x/../Sets//Daily.zlv", folder), LastRunFile(rows[0].path, folder));

  // A file that names another set (two paths sharing a name) or that is not
  // a record is no record.
  fs::copy_file(LastRunFile(rows[1].path, folder), LastRunFile(rows[0].path, folder),
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(ReadLastRun(rows[0].path, folder), std::nullopt);
  std::ofstream(LastRunFile(rows[1].path, folder), std::ios::trunc) << "Zelvane derniere sauvegarde 1\nended=abc\n";
  EXPECT_EQ(ReadLastRun(rows[1].path, folder), std::nullopt);
}

TEST(LastRunRecord, AWriteThatFailsLeavesTheOldRecordAndNoTemporaryFile) {
  TempDir dir;
  const std::string folder = dir.str() + "/state";
  const std::string set = "/s/Daily.zlv";
  const LastRun old{kTuesdayEvening, 0, false, 100};
  ASSERT_TRUE(WriteLastRun(set, old, folder));
  // A limit on the size of written files makes the write fail, as a full disk does.
  const int status = test::RunInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10, 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    return WriteLastRun(set, {kTuesdayEvening + 1, 9, false, std::nullopt}, folder) ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadLastRun(set, folder), old);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{fs::path(LastRunFile(set, folder)).filename().string()});
}

// What a run leaves in its set's record, for each way it ends.
TEST(LastRunRecord, EveryRunOfANamedSetLeavesItsEnd) {
  const struct {
    const char* what;
    bool refused;  // the set was refused before the run began, as a damaged set file is
    const char* warning;  // a message of the engine, or nullptr
    bool kept;
    int result;
    LastRun expected;  // endedAt aside
  } rows[] = {
      {"kept", false, nullptr, true, 0, {0, 0, false, 3}},
      {"kept with a warning", false, "Avertissement : fichier modifié pendant sa lecture\n", true, 0, {0, 0, true, 3}},
      // The earlier archives are all kept then: the run says so.
      {"kept with unreadable files", false, nullptr, true, 18, {0, 18, true, 3}},
      {"cancelled", false, nullptr, false, 9, {0, 9, false, std::nullopt}},
      {"set refused", true, nullptr, false, 0, {0, LastRun::kNotStarted, false, std::nullopt}},
  };
  for (const auto& row : rows) {
    TempDir dir;
    dir.Write("dest/Daily01.zip", "one");
    const std::string dest = dir.str() + "/dest";
    const std::string setPath = dir.str() + "/Daily.zlv";
    RunSet set;
    set.destination = dest;
    set.setName = "Daily";
    set.kept = 1;  // the earlier archive is set aside while the run goes on
    test::NoEvents owner;
    test::RecordingZip zip;
    test::RecordingReporter reporter;
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    {
      BackupRun run(owner);
      run.RecordFor(setPath);
      if (row.refused) {
        run.Abandon(BackupRun::Refusal::Set);
      } else if (run.Begin(set, zip, reporter)) {
        if (row.warning != nullptr) run.Progress(row.warning);
        if (row.kept) {
          const std::string archive = zip.calls.at(0).substr(std::string("ZipFileName ").size());
          std::ofstream(archive) << "new";
          run.ArchiveKept(archive);
        }
        run.Complete(row.result);
      }
    }
    const auto record = ReadLastRun(setPath);
    ASSERT_TRUE(record.has_value()) << row.what;
    EXPECT_GE(record->endedAt, before) << row.what;
    EXPECT_LE(record->endedAt, static_cast<std::int64_t>(std::time(nullptr))) << row.what;
    LastRun shown = *record;
    shown.endedAt = 0;
    // Only a run that ended well names its archive as the newest good one.
    EXPECT_EQ(shown.goodArchive.has_value(), row.kept && row.result == 0) << row.what;
    if (shown.goodArchive) {
      struct stat st {};
      ASSERT_EQ(::stat((dest + "/Daily01.zip").c_str(), &st), 0) << row.what;
      EXPECT_EQ(shown.goodArchive->seconds, st.st_mtim.tv_sec) << row.what;
      EXPECT_EQ(shown.goodArchive->nanoseconds, st.st_mtim.tv_nsec) << row.what;
      EXPECT_EQ(shown.goodArchive->bytes, 3u) << row.what;
    }
    shown.goodArchive.reset();
    // A run that began remembers where its destination was.
    EXPECT_EQ(shown.volumes.size(), row.refused ? 0u : 1u) << row.what;
    if (!shown.volumes.empty()) EXPECT_EQ(shown.volumes[0].path, dest) << row.what;
    shown.volumes.clear();
    EXPECT_EQ(shown, row.expected) << row.what;
  }
}

TEST(LastRunRecord, ARunRefusedForAnotherUnderWayOrOfAnUnnamedSetLeavesNone) {
  TempDir dir;
  dir.Write("dest/keep", "");
  RunSet set;
  set.destination = dir.str() + "/dest";
  set.setName = "Daily";
  const std::string setPath = dir.str() + "/Daily.zlv";
  test::NoEvents owner;
  test::RecordingZip zip;
  test::RecordingReporter reporter;
  BackupRun first(owner);
  ASSERT_TRUE(first.Begin(set, zip, reporter));  // no set file: nothing to record
  const int status = test::RunInChild([&] {
    test::NoEvents events;
    test::RecordingZip other;
    test::RecordingReporter texts;
    BackupRun second(events);
    second.RecordFor(setPath);
    return !second.Begin(set, other, texts) && second.Refused() == BackupRun::Refusal::Busy ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  first.Complete(0);
  EXPECT_EQ(ReadLastRun(setPath), std::nullopt);
  EXPECT_FALSE(fs::exists(LastRunFile(setPath)));
}

TEST(LastRunWords, DatesSizesAndResultsInFrench) {
  UtcDates utc;
  EXPECT_EQ(FrenchDateTime(kTuesdayEvening), "mardi 16 décembre 2025 à 23:30");
  EXPECT_EQ(FrenchDateTime(kTuesdayEvening - 23 * 3600 - 30 * 60 - 15 * 86400 + 5 * 60), "lundi 1 décembre 2025 à 00:05");
  const struct {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 octet"}, {1023, "1023 octets"}, {1024, "1,0 Ko"}, {12'345'678, "11,8 Mo"},
               {5'000'000'000ull, "4,7 Go"}};
  for (const auto& size : sizes) EXPECT_EQ(ShownSize(size.bytes), size.text) << size.bytes;

  const struct {
    LastRun run;
    const char* line;
  } lines[] = {
      {{kTuesdayEvening, 0, false, 12'345'678}, "Dernière sauvegarde : mardi 16 décembre 2025 à 23:30, réussie, 11,8 Mo"},
      {{kTuesdayEvening, 0, true, 2048}, "Dernière sauvegarde : mardi 16 décembre 2025 à 23:30, réussie, avec des "
                                         "avertissements, 2,0 Ko"},
      {{kTuesdayEvening, 18, true, 2048}, "Dernière sauvegarde : mardi 16 décembre 2025 à 23:30, terminée avec des "
                                          "erreurs, 2,0 Ko"},
      {{kTuesdayEvening, 14, false, std::nullopt}, "Dernière sauvegarde : mardi 16 décembre 2025 à 23:30, échouée"},
      {{kTuesdayEvening, 9, false, std::nullopt}, "Dernière sauvegarde : mardi 16 décembre 2025 à 23:30, annulée"},
      {{kTuesdayEvening, 12, false, std::nullopt},
       "Dernière sauvegarde : mardi 16 décembre 2025 à 23:30, aucun fichier à sauvegarder"},
      {{kTuesdayEvening, LastRun::kNotStarted, false, std::nullopt},
       "Dernière sauvegarde : mardi 16 décembre 2025 à 23:30, non commencée (set illisible ou répertoire "
       "destination inaccessible)"},
  };
  for (const auto& line : lines) EXPECT_EQ(DescribeLastRun(line.run), line.line);
  EXPECT_EQ(DescribeLastRun(std::nullopt), "Dernière sauvegarde : aucune");

  const Schedule daily{Schedule::Kind::Daily, 1, 23, 30, true};
  EXPECT_EQ(DescribeNextRun(daily, kTuesdayEvening), "Prochaine sauvegarde : mardi 16 décembre 2025 à 23:30 (chaque "
                                                     "jour à 23:30)");
  EXPECT_EQ(DescribeNextRun(daily, std::nullopt),
            "Prochaine sauvegarde : chaque jour à 23:30, avec rattrapage des sauvegardes manquées");
  EXPECT_EQ(DescribeNextRun(Schedule{}, kTuesdayEvening), "Prochaine sauvegarde : aucune planification");
}

}  // namespace
}  // namespace zelvane
