// zelvane-run's progress: the terminal bar fits any width and, during a real
// run on a terminal, shows the steps (the check its own), the counts and the
// large file in flight; the journal's summary counts what the archive holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "runner/runsummary.h"
#include "runner/terminalbar.h"
#include "runner_util.h"

// Checks the progress output of the runner at two levels. The first tests call the line builder
// and the summary directly with made-up numbers, so the text can be checked without a run. The
// later tests start the real program on files in a temporary folder, once under a pseudo-terminal
// to collect the bar's drawings and once as a child process that is interrupted while it writes.
// Sizes are chosen so that the rounded figures in the French text are known beforehand. The
// environment declared here is handed to that child process.
extern char** environ;

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "é" is 0xC3
// 0xA9 and counts once. The length in bytes would overstate the width of accented names.
std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

// What gives way as the terminal narrows: the bar's drawing, then the name's
// beginning, the name, the rate, the end of the counts.
TEST(TerminalBarTest, TheLineFitsEveryWidth) {
  const runner::TerminalBar::Text text{"Compression ", "1/2 fichiers 81,0/190,7 Mo", "60,0 Mo/s reste 2 s",
                                       "home/anne/Vidéos/Vacances à Étretat/film de famille.mkv"};
  // Each flag says whether that part must still be on the line at that width: at 79 the drawing is
  // gone while rate and name remain, at 60 the rate goes too, at 40 the name.
  const struct {
    int width;
    bool bar, rate, name;
  } cases[] = {{160, true, true, true}, {100, true, true, true}, {80, false, true, true}, {79, false, true, true},
               {60, false, false, true}, {40, false, false, false}, {20, false, false, false}, {8, false, false, false}};
  for (const auto& c : cases) {
    const std::string line = runner::TerminalBar::Line(c.width, 0.42, text);
    // The limit is one less than the width: at 80 columns the line may hold 79 characters.
    EXPECT_LE(Characters(line), static_cast<std::size_t>(c.width - 1)) << c.width << ": " << line;
    if (c.width >= 20) {
      // Just the beginning of the counts is required, because their end is the last thing cut;
      // 0.42 must read as 42 %.
      EXPECT_NE(line.find("Compression 42 % 1/"), std::string::npos) << c.width << ": " << line;
    }
    EXPECT_EQ(line.rfind("[", 0) == 0, c.bar) << c.width << ": " << line;
    EXPECT_EQ(line.find("reste 2 s") != std::string::npos, c.rate) << c.width << ": " << line;
    EXPECT_EQ(line.find("famille.mkv") != std::string::npos, c.name) << c.width << ": " << line;
  }
  // At 160 the name appears from its beginning, while at 80 it starts with an ellipsis and keeps
  // its end, which is where the file's own name stands.
  EXPECT_NE(runner::TerminalBar::Line(160, 0.42, text).find("  home/anne/Vidéos/"), std::string::npos);
  EXPECT_NE(runner::TerminalBar::Line(80, 0.42, text).find("  …"), std::string::npos);
}

// The summary's first line: what the kept archive holds, with French
// plurals; without an archive, how far the run got.
TEST(RunSummaryTest, CountsWhatTheArchiveHolds) {
  const auto at = [](ZipProgress::Phase phase, std::uint64_t files, std::uint64_t bytes, std::uint64_t stored,
                     std::uint64_t storedBytes) {
    ZipProgress p;
    p.phase = phase;
    p.files = files;
    p.bytes = bytes;
    p.storedFiles = stored;
    p.storedBytes = storedBytes;
    return p;
  };
  constexpr auto kWriting = ZipProgress::Phase::kWriting;
  constexpr auto kChecking = ZipProgress::Phase::kChecking;
  // The "Mo" of the messages are units of 1024 * 1024 bytes, so 3 * kMo must print as 3,0.
  constexpr std::uint64_t kMo = 1024 * 1024;
  // Found and stored figures differ on purpose, to show which one is printed. In the case stopped
  // during the check, the check itself has done 0 files and 10 bytes, yet the text must give the 1
  // file and 5200,0 Mo stored before it.
  const struct {
    const char* what;
    std::uint64_t found, foundBytes;
    bool kept;
    ZipProgress last;
    std::string start;
  } cases[] = {
      {"kept, found more than stored", 1010, 60 * kMo, true, at(kChecking, 10, 0, 10, 3 * kMo),
       "Résumé : 10 fichiers, 3,0 Mo en "},
      {"kept, one file", 1, kMo, true, at(kChecking, 1, 0, 1, kMo), "Résumé : 1 fichier, 1,0 Mo en "},
      {"kept, empty folders only", 0, 0, true, at(kChecking, 0, 0, 0, 0), "Résumé : aucun fichier, 0,0 Mo en "},
      {"cancelled while writing", 1010, 5200 * kMo, false, at(kWriting, 3, 120 * kMo, 3, 120 * kMo),
       "Résumé : aucun fichier sauvegardé (3 sur 1010 fichiers et 120,0 sur 5200,0 Mo traités) en "},
      {"stopped during the check", 1, 5200 * kMo, false, at(kChecking, 0, 10, 1, 5200 * kMo),
       "Résumé : aucun fichier sauvegardé (1 sur 1 fichier et 5200,0 sur 5200,0 Mo traités) en "},
      {"nothing to back up", 0, 0, false, ZipProgress{}, "Résumé : aucun fichier sauvegardé en "},
  };
  for (const auto& c : cases) {
    runner::RunSummary summary;
    summary.Totals(c.found, c.foundBytes);
    summary.Advance(c.last);
    // Naming a kept archive is what separates "10 fichiers" from "aucun fichier sauvegardé"; the
    // progress figures alone don't decide it.
    if (c.kept) summary.Kept("/nulle/part/S01.zip");
    const auto lines = summary.Lines(false, "");
    ASSERT_FALSE(lines.empty()) << c.what;
    // Compared as a prefix, since the elapsed time that follows "en " is not fixed.
    EXPECT_EQ(lines[0].rfind(c.start, 0), 0u) << c.what << ": " << lines[0];
  }
}

class RunnerProgressTest : public ::testing::Test {
 protected:
  RunnerProgressTest() {
    src = dir.str() + "/src";
    dest = dir.str() + "/dest";
    fs::create_directories(src);
    fs::create_directories(dest);
  }
  TempDir dir;
  std::string src, dest;
};

// Standard error on a terminal `columns` wide, as the terminal received it.
CommandResult OnTerminal(int columns, const std::string& set) {
  // `script` gives the runner a pseudo-terminal and passes on what it receives, with the command's
  // exit status because of -e. The width is set inside that terminal before `exec` starts the
  // runner there. The set's path is quoted twice: for the shell that `script` starts, then with
  // the whole command for the outer one.
  return RunCommand("script -qec " + Quote("stty cols " + std::to_string(columns) + "; exec " + Quote(Runner()) + " " +
                                           Quote(set)) +
                    " /dev/null </dev/null");
}

// The bar's drawings: what follows each carriage return, up to the erasing
// of the line's end.
std::vector<std::string> Drawings(const std::string& output) {
  std::vector<std::string> drawn;
  std::size_t at = 0;
  while ((at = output.find('\r', at)) != std::string::npos) {
    // The search resumes just after this carriage return, not after the piece, so a return inside
    // a rejected piece still starts a drawing of its own.
    ++at;
    const std::size_t end = output.find("\033[K", at);
    if (end == std::string::npos) break;
    const std::string piece = output.substr(at, end - at);
    // A terminal ends ordinary lines with "\r\n", so a piece may begin at such an ending. In
    // "fin\r\n\rA\033[K" the first piece holds a newline and is dropped, and the second gives "A".
    // Empty pieces are bare erasures.
    if (piece.find('\n') == std::string::npos && !piece.empty()) drawn.push_back(piece);
  }
  return drawn;
}

TEST_F(RunnerProgressTest, ABarOnATerminalShowsBothStepsAndTheFileInFlight) {
  dir.Write("src/a-before.txt", std::string(5000, 'a'));
  // Large enough to be seen in flight, and named to come between the two small files, so that one
  // of three is done meanwhile. The 10000 bytes of the others don't change the rounded total of
  // 128,0 Mo.
  dir.Write("src/b-large.bin", RandomBytes(128u << 20, 21));
  dir.Write("src/c-after.txt", std::string(5000, 'c'));
  const std::string set = dir.Write("Barre.zlv", SetFile(dest, 3, "A" + src + "/*.*\r\n"));
  for (const int columns : {120, 60}) {
    const auto run = OnTerminal(columns, set);
    ASSERT_EQ(run.status, 0) << run.output;
    const auto drawn = Drawings(run.output);
    ASSERT_FALSE(drawn.empty()) << run.output;
    bool inFlight = false;
    const std::regex writing("Compression ([0-9]+) % ");
    for (const std::string& line : drawn) {
      EXPECT_LE(Characters(line), static_cast<std::size_t>(columns - 1)) << line;
      std::smatch m;
      if (std::regex_search(line, m, writing)) {
        EXPECT_LT(std::stoi(m[1]), 100) << line;  // the check is still to come
        if (line.find("1/3 fichiers") != std::string::npos && line.find("b-large.bin") != std::string::npos)
          inFlight = true;
      }
    }
    EXPECT_TRUE(inFlight) << columns << " columns:\n" << run.output;
    // Equal positions mean that the first "V" of the line starts the full text. Both searches
    // would also agree if neither found anything, which the next expectation rules out.
    EXPECT_EQ(drawn.back().find("Vérification 100 % 3/3 fichiers 128,0/128,0 Mo"), drawn.back().find("V"))
        << drawn.back();
    EXPECT_NE(drawn.back().find("Vérification 100 %"), std::string::npos) << drawn.back();
    // The second width starts from an empty destination, as the first did.
    fs::remove_all(dest);
    fs::create_directories(dest);
  }
}

// The summary counts the files the archive holds and their bytes, not the
// files found beside them.
TEST_F(RunnerProgressTest, TheSummaryCountsWhatTheArchiveHolds) {
  for (int i = 0; i < 1000; ++i) dir.Write("src/autres/f" + std::to_string(i) + ".dat", std::string(2000, 'd'));
  // Ten files of 112640 bytes make 1,07 Mo, printed 1,1, and one makes 0,1. Counting the .dat
  // files too would give 1010 files and 3,0 Mo.
  for (int i = 0; i < 10; ++i) dir.Write("src/textes/t" + std::to_string(i) + ".txt", std::string(110 << 10, 't'));
  const struct {
    const char* what;
    std::string sources;
    std::string said;
  } cases[] = {
      {"a mask", "A" + src + "/*.txt\r\n", "Résumé : 10 fichiers, 1,1 Mo en "},
      {"one file", "X" + src + "/textes/t3.txt\r\n", "Résumé : 1 fichier, 0,1 Mo en "},
  };
  for (const auto& c : cases) {
    const std::string set = dir.Write("Masques.zlv", SetFile(dest, 9, c.sources));
    const auto run = ZelvaneRun(Quote(set));
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find("\n" + c.said), std::string::npos) << c.what << "\n" << run.output;
  }
}

// After a cancel nothing is saved: the summary says so, and how far the run got.
TEST_F(RunnerProgressTest, TheSummaryOfACancelledRunSaysNothingWasSaved) {
  dir.Write("src/a.txt", "a");
  dir.Write("src/b.bin", RandomBytes(96u << 20, 22));
  const std::string set = dir.Write("Annule.zlv", SetFile(dest, 3, "A" + src + "/*.*\r\n"));
  const std::string log = dir.str() + "/run.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string runner = Runner();
  char* argv[] = {runner.data(), const_cast<char*>(set.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // A temporary name in the destination shows that writing has begun. The result is kept and
  // asserted after the wait, so that a failure here doesn't leave the child running or unreaped.
  const bool writing = !WaitForName(dest, [](const std::string& n) { return n.find(".zlvtmp-") != std::string::npos; })
                            .empty();
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(writing);
  const std::string output = ReadFile(log);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  ASSERT_EQ(WEXITSTATUS(status), 9) << output;
  // How far the run got depends on when the signal lands, so those two figures are left open; the
  // totals, 2 files and 96,0 Mo, are fixed.
  const std::regex summary("\nRésumé : aucun fichier sauvegardé \\(([0-9]+) sur 2 fichiers et ([0-9]+,[0-9]) sur "
                           "96,0 Mo traités\\) en [0-9]+ s\\.\n");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(output, m, summary)) << output;
}

}  // namespace
}  // namespace zelvane::test
