// zelvane-run from end to end: set files with every kind of source entry,
// archives checked with unzip and 7z, the rotation over repeated runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "core/cipher.h"
#include "core/run/lastrun.h"
#include "core/schedule.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Runs the real zelvane-run on set files built for each test and judges it from outside: exit
// status, printed text, archives in the destination and the last-run record. The fixture lays out
// a small source tree and an empty destination, SetFile turns them into a set, and a run's result
// is read back with zipinfo, unzip or 7z rather than with the program's own code. Tests that run a
// set several times age the archives in between, because the rotation depends on which one is
// newest.
std::string Runner() { return ZELVANE_RUNNER; }

// No option is passed, so this gives the short output of an unwatched run; tests that need a line
// per file build their command with -v.
CommandResult RunSet(const std::string& setPath) { return RunCommand(Quote(Runner()) + " " + Quote(setPath)); }

// The order of the lines matters: header, version, destination, a fixed 1, the number of archives
// kept, the encryption line, a fixed 0, then the sources. The encryption line is "0" for none, or
// "1" directly followed by the encrypted password. Each source must bring its own CRLF, as none is
// added after it.
std::string SetFile(const std::string& dest, const std::string& crypt, int kept, const std::string& sources) {
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n" + std::to_string(kept) + "\r\n" + crypt +
         "\r\n0\r\n" + sources;
}

// Names are read one per line and folders keep their final slash. A failed listing is reported but
// does not stop the test, which then compares whatever names were read. Being a set, the result
// would not show an entry stored twice.
std::set<std::string> EntriesOf(const std::string& zip) {
  const auto listing = RunCommand("zipinfo -1 " + Quote(zip));
  EXPECT_EQ(listing.status, 0) << listing.output;
  std::set<std::string> names;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  return names;
}

// Everything but the lock is returned, whatever its extension, so a temporary file left behind by
// a run would make the comparisons fail.
std::set<std::string> Archives(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!entry.path().filename().string().ends_with(".zlvlock")) names.insert(entry.path().filename().string());  // the set's lock
  return names;
}

// Makes every archive of the folder look `seconds` older, so that the next
// run's archive is strictly the newest.
void Age(const std::string& folder, long seconds) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto mtime = fs::last_write_time(entry.path());
    // The shift is relative, so archives keep their order among themselves: after two calls with
    // 100, the first archive is 200 seconds older and the second 100.
    fs::last_write_time(entry.path(), mtime - std::chrono::seconds(seconds));
  }
}

class RunnerTest : public ::testing::Test {
 protected:
  // The tree holds both files to take and neighbours to leave out: a .doc beside the .txt files, a
  // hidden folder, and a subfolder of Photos that an entry without subfolders must not enter. The
  // destination lies outside src, so archives are never among the sources.
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    dir.Write("src/lettre.doc", "Chère Anne,");
    dir.Write("src/Docs/rapport.txt", "rapport");
    dir.Write("src/Docs/notes.doc", "notes");
    dir.Write("src/Docs/2026/bilan.txt", "bilan");
    dir.Write("src/Docs/.git/config", "hidden");
    dir.Write("src/Photos/été.jpg", "jpeg bytes");
    dir.Write("src/Photos/vacances/plage.jpg", "below: not taken by a B entry");
  }
  // Entries in the archive carry the absolute path without its leading slash. The path must not be
  // empty, and should start with that slash, since the first character is dropped unseen.
  std::string Entry(const std::string& path) const { return path.substr(1); }

  TempDir dir;
  std::string src, dest;
};

TEST_F(RunnerTest, RunsEveryKindOfEntryAndRotatesOnLaterRuns) {
  // A with its subfolders, B alone, X one file; Windows-1252 on disk.
  const std::string set = dir.Write(
      "Quotidien.zlv", SetFile(dest, "0", 2,
                               "X" + src + "/lettre.doc\r\nA" + src + "/Docs/*.txt\r\nB" + src + "/Photos/*.*\r\n"));
  // The "Traite" lines checked below appear for each file only with -v.
  auto run = RunCommand(Quote(Runner()) + " -v " + Quote(set));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Traite les sauvegardes antérieures."), std::string::npos);
  EXPECT_NE(run.output.find("Etablit la liste des fichiers à sauvegarder."), std::string::npos);
  EXPECT_NE(run.output.find("Traite " + Entry(src) + "/Docs/rapport.txt"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Opération terminée."), std::string::npos);
  // The folders that hold them have entries too, up to the folder of each line.
  const std::set<std::string> expected = {Entry(src) + "/",           Entry(src) + "/lettre.doc",
                                          Entry(src) + "/Docs/",      Entry(src) + "/Docs/rapport.txt",
                                          Entry(src) + "/Docs/2026/", Entry(src) + "/Docs/2026/bilan.txt",
                                          Entry(src) + "/Photos/",    Entry(src) + "/Photos/été.jpg"};
  EXPECT_EQ(EntriesOf(dest + "/Quotidien01.zip"), expected);
  EXPECT_EQ(RunCommand("unzip -p " + Quote(dest + "/Quotidien01.zip") + " " + Quote(Entry(src) + "/lettre.doc")).output,
            "Chère Anne,");

  // Two kept: the second run adds 02, the third drops the oldest.
  Age(dest, 100);
  // The letter changes before each run, so its text tells which run made an archive whatever
  // number the archive now has.
  dir.Write("src/lettre.doc", "second");
  ASSERT_EQ(RunSet(set).status, 0);
  EXPECT_EQ(Archives(dest), (std::set<std::string>{"Quotidien01.zip", "Quotidien02.zip"}));
  Age(dest, 100);
  dir.Write("src/lettre.doc", "third");
  ASSERT_EQ(RunSet(set).status, 0);
  EXPECT_EQ(Archives(dest), (std::set<std::string>{"Quotidien01.zip", "Quotidien02.zip"}));
  const auto letter = [&](const std::string& zip) {
    return RunCommand("unzip -p " + Quote(dest + "/" + zip) + " " + Quote(Entry(src) + "/lettre.doc")).output;
  };
  // After three runs with two kept, the first text is gone and the second run's archive has moved
  // from 02 to 01: the highest number is the newest.
  EXPECT_EQ(letter("Quotidien01.zip"), "second");
  EXPECT_EQ(letter("Quotidien02.zip"), "third");
}

TEST_F(RunnerTest, AnEncryptedSetOpensOnlyWithItsPassword) {
  // The byte E9 is "é" in Windows-1252, the form in which the password is encrypted into the set,
  // while 7z receives it below as this source file spells it.
  const std::string cipher = EncryptPwd(std::string("s\xe9same"), CipherKeys{});  // "sésame"
  const std::string set = dir.Write("Secret.zlv", SetFile(dest, "1" + cipher, 3, "X" + src + "/lettre.doc\r\n"));
  const auto run = RunSet(set);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("sésame"), std::string::npos);  // the secret is never shown
  const std::string zip = Quote(dest + "/Secret01.zip");
  EXPECT_EQ(RunCommand("7z t -psésame " + zip).status, 0);
  // The wrong password has to fail, because 7z would also pass the test above on an archive that
  // was not encrypted at all.
  EXPECT_NE(RunCommand("7z t -pautre " + zip).status, 0);
}

TEST_F(RunnerTest, ExitCodesOfTheRunner) {
  const std::string fifo = dir.str() + "/tube.zlv";
  // Opening a named pipe for reading waits until something writes to it, so the runner has to look
  // at the kind of file before it opens it, or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Several rows name set files that do not exist and still expect 64 rather than 100: the command
  // line is judged before the set is opened. The last rows have a readable set and fail later,
  // with 12 when no file matches and 15 when the destination is missing.
  const struct {
    const char* what;
    std::string args;
    int status;
    std::string text;
  } cases[] = {
      {"help", "--help", 0, "Codes de sortie"},
      {"version", "--version", 0, "zelvane-run 2.0.0\n"},
      {"unknown option", "-x", 64, "Usage : zelvane-run"},
      {"unknown option before a set", "--vite " + Quote(dir.str() + "/a.zlv"), 64, "Usage : zelvane-run"},
      {"a folder", Quote(dir.str()), 64, "n'est pas un fichier de set (c'est un répertoire)"},
      {"a named pipe", Quote(fifo), 64, "n'est pas un fichier de set (c'est un tube nommé)"},
      {"no argument", "", 64, "Usage : zelvane-run"},
      {"waiting time not a number", "--wait-destination 1h " + Quote(dir.str() + "/absent.zlv"), 64,
       "Usage : zelvane-run"},
      {"two set files", "-v " + Quote(dir.str() + "/a.zlv") + " " + Quote(dir.str() + "/b.zlv"), 64,
       "Usage : zelvane-run"},
      {"wrong header", Quote(dir.Write("Bad.zlv", "Set de sauvegarde\r\n")), 100,
       "Erreur dans l'en-tête du fichier " + dir.str() + "/Bad.zlv"},
      {"missing set file", Quote(dir.str() + "/absent.zlv"), 100,
       "Une erreur s'est produite lors de l'accès à " + dir.str() + "/absent.zlv."},
      {"nothing to back up", Quote(dir.Write("Empty.zlv", SetFile(dest, "0", 3, "B" + src + "/*.none\r\n"))), 12,
       "Aucune donnée à sauvegarder."},
      {"destination missing", Quote(dir.Write("Lost.zlv", SetFile(dir.str() + "/absent", "0", 3, "X" + src + "/lettre.doc\r\n"))),
       15, "Des erreurs ont été rencontrées lors de la compression des fichiers."},
  };
  // Failures are reported without stopping, so one wrong code does not hide the rows after it.
  for (const auto& c : cases) {
    const auto run = RunCommand(Quote(Runner()) + " " + c.args);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << c.what << "\n" << run.output;
  }
  // A wrong command line is no backup: it leaves no last-run record.
  for (const std::string& path : {dir.str(), fifo})
    EXPECT_FALSE(ReadLastRun(path).has_value()) << path;
}

// Each run leaves its end in the set's last-run record, which the editor shows.
TEST_F(RunnerTest, EveryRunLeavesItsEndInTheSetsRecord) {
  // The set files are written while the table is built, before the first run. The unreadable set
  // has the same wrong header that gives exit code 100 above, yet its record must hold
  // kNotStarted.
  const struct {
    const char* what;
    std::string set;
    int result;
    bool archive;
  } cases[] = {
      {"kept", dir.Write("Quotidien.zlv", SetFile(dest, "0", 3, "X" + src + "/lettre.doc\r\n")), 0, true},
      {"nothing to back up", dir.Write("Vide.zlv", SetFile(dest, "0", 3, "B" + src + "/*.none\r\n")), 12, false},
      {"unreadable set", dir.Write("Abime.zlv", "Set de sauvegarde\r\n"), LastRun::kNotStarted, false},
  };
  for (const auto& c : cases) {
    // Taken in whole seconds before the run, so that a record left by something earlier would show
    // as too old.
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    RunSet(c.set);
    // The path becomes the folder, then "/x/..", then the set's name. No folder x exists, so the
    // record is found only if the path is normalised before it is used as a key.
    const auto record = ReadLastRun(dir.str() + "/x/.." + c.set.substr(dir.str().size()));  // any spelling of the path
    ASSERT_TRUE(record.has_value()) << c.what;
    EXPECT_EQ(record->result, c.result) << c.what;
    EXPECT_GE(record->endedAt, before) << c.what;
    // The destination starts empty, so the first archive is number 01. The runs that made no
    // archive must leave the size unset, not zero.
    if (c.archive) EXPECT_EQ(record->archiveBytes, fs::file_size(dest + "/Quotidien01.zip")) << c.what;
    else EXPECT_EQ(record->archiveBytes, std::nullopt) << c.what;
  }
}

// Without a terminal and without -v (a run under systemd), a run says what it
// did in a few lines whatever the number of files: its stages, result, counts,
// duration, archive, and its first warnings with where the others are.
TEST_F(RunnerTest, AnUnwatchedRunWritesASummaryNotALinePerFile) {
  // One line per file would give at least 400 lines, far from the 20 allowed below, so a
  // file-by-file log cannot slip under the limit.
  constexpr int kFiles = 400, kMissing = 25;
  for (int i = 0; i < kFiles; ++i) dir.Write("src/many/f" + std::to_string(i) + ".txt", "x");
  std::string sources = "A" + src + "/many/*.*\r\n";
  // Each missing file is its own X line and gives its own warning; together they bring the exit
  // status to 18 while the 400 others are still archived.
  for (int i = 0; i < kMissing; ++i) sources += "X" + src + "/absent" + std::to_string(i) + ".txt\r\n";
  const std::string set = dir.Write("Journal.zlv", SetFile(dest, "0", 3, sources));

  const auto run = RunSet(set);
  ASSERT_EQ(run.status, 18) << run.output;
  const auto lines = std::count(run.output.begin(), run.output.end(), '\n');
  EXPECT_LE(lines, 20) << run.output;
  EXPECT_EQ(run.output.find("Traite " + Entry(src)), std::string::npos) << run.output;
  // Each missing file, and the engine's last words about them.
  const auto counted = run.output.find("\nAvertissements : ");
  ASSERT_NE(counted, std::string::npos) << run.output;
  // The text searched for is 18 bytes long, its newline included, so the number starts right there
  // and atoi stops at the first character that is not a digit.
  const int warnings = std::atoi(run.output.c_str() + counted + 18);
  // Not an equality: the engine adds warnings of its own to the 25 missing files.
  EXPECT_GE(warnings, kMissing);
  // Ten warnings are printed and the rest are counted, so 27 in all would read "et 17 autres". The
  // 400 bytes of data round to 0,0 Mo. The log is named after the unit base name less its first
  // eight characters, and XDG_STATE_HOME must be set in the test's environment for its path to be
  // built.
  for (const std::string& text :
       {std::string("Des erreurs ont été rencontrées lors de la compression des fichiers.\nRésumé : ") +
            std::to_string(kFiles) + " fichiers, 0,0 Mo en ",
        std::string("; archive ") + dest + "/Journal01.zip (", src + "/absent0.txt (fichier introuvable)\n",
        std::string("  … et ") + std::to_string(warnings - 10) + " autres : voir " + std::getenv("XDG_STATE_HOME") + "/zelvane/" +
            UnitBaseName(set).substr(8) + ".log\n"})
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;

  // -v: a line per file, as before.
  const auto verbose = RunCommand(Quote(Runner()) + " -v " + Quote(set));
  EXPECT_EQ(verbose.status, 18);
  // The same set must now print more lines than it has files, which shows that the short output
  // depends on the option and not on the set.
  EXPECT_GT(std::count(verbose.output.begin(), verbose.output.end(), '\n'), kFiles) << verbose.output;
  EXPECT_NE(verbose.output.find("Traite " + Entry(src) + "/many/f399.txt\n"), std::string::npos);
}

TEST_F(RunnerTest, AnotherVersionIsAWarningAndTheRunGoesOn) {
  // Written by hand because SetFile fixes the version at 2.0.0. It also has one line fewer: the
  // source follows the encryption line directly, without the second 0.
  const std::string set =
      dir.Write("Old.zlv", "Set de sauvegarde Zelvane\r\n1.5.0\r\n" + dest + "\r\n1\r\n3\r\n0\r\nX" + src + "/lettre.doc\r\n");
  const auto run = RunSet(set);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Avertissement : Conflit de VERSION."), std::string::npos) << run.output;
  // The exact entries show that the source was read from the right line despite the shorter
  // layout.
  EXPECT_EQ(EntriesOf(dest + "/Old01.zip"), (std::set<std::string>{Entry(src) + "/", Entry(src) + "/lettre.doc"}));
}

}  // namespace
}  // namespace zelvane::test
