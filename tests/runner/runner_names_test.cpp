// What zelvane-run prints of file names: control characters, escape codes
// and bytes that are not UTF-8 come out escaped, in the plain lines of a log
// as on a terminal's progress bar, and a name cannot forge a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace zelvane::test {
namespace {

std::string Runner() { return ZELVANE_RUNNER; }

struct Name {
  const char* what;
  std::string raw;    // the file's name on disk
  std::string shown;  // as zelvane-run prints it
};

const std::vector<Name>& Names() {
  static const std::vector<Name> names = {
      {"line feeds", "lf\nOpération terminée.\n.txt", "lf\\x0AOpération terminée.\\x0A.txt"},
      {"carriage return", "cr\rOpération terminée..txt", "cr\\x0DOpération terminée..txt"},
      {"escape codes", "esc\x1b[31mrouge\x1b[0m.txt", "esc\\x1B[31mrouge\\x1B[0m.txt"},
      {"tab", "tab\tulation.txt", "tab\\x09ulation.txt"},
      {"delete", "del\x7f.txt", "del\\x7F.txt"},
      {"accents", "été à Noël.txt", "été à Noël.txt"},
      {"Latin-1 bytes", "latin1-r\xe9sum\xe9.txt", "latin1-r\\xE9sum\\xE9.txt"},
      {"C1 control", "c1-\xc2\x9b" "31m.txt", "c1-\\xC2\\x9B31m.txt"},
  };
  return names;
}

class RunnerNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = dir.str() + "/Sauvegardes";
    folder = dir.str() + "/noms";
    dir.Write("Sauvegardes/.keep", "");
    for (const Name& n : Names()) dir.Write("noms/" + n.raw, n.what);
    set = dir.Write("Noms.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n1\r\n0\r\n0\r\nB" + folder +
                                    "/*.*\r\n");
  }
  // The entry name of a file of the folder, as shown.
  std::string Entry(const std::string& shown) const { return folder.substr(1) + "/" + shown; }

  TempDir dir;
  std::string dest, folder, set;
};

// Bytes that drive a terminal or break a line, but line feeds (and, when
// `bar`, the bar's own carriage returns and "erase to the end of the line").
std::string RawControls(std::string text, bool bar) {
  if (bar) {
    for (std::size_t p; (p = text.find("\x1b[K")) != std::string::npos;) text.erase(p, 3);
    for (std::size_t p; (p = text.find('\r')) != std::string::npos;) text.erase(p, 1);
  }
  std::string found;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X ", byte);
    if ((byte < 0x20 && c != '\n') || byte == 0x7f) found += hex;
  }
  return found;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(RunnerNamesTest, ALogGetsEveryNameEscapedOnItsOwnLine) {
  // Standard error alone, to a pipe as in a cron job; -v for a line per file.
  const auto run = RunCommand("sh -c " + Quote(Quote(Runner()) + " -v " + Quote(set) + " 2>&1 >/dev/null"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(RawControls(run.output, false), "") << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  for (const Name& n : Names()) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Traite " + Entry(n.shown)), lines.end())
        << n.what << "\n" << run.output;
    if (n.raw != n.shown) {
      EXPECT_EQ(run.output.find(n.raw), std::string::npos) << n.what;
    }
  }
  // The one line that says how the run ended is the run's own, before its summary.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Opération terminée."), 1) << run.output;
  EXPECT_EQ(lines[lines.size() - 2], "Opération terminée.");
  EXPECT_EQ(lines.back().rfind("Résumé : ", 0), 0u) << run.output;
}

TEST_F(RunnerNamesTest, ATerminalGetsNoEscapeCodeFromAName) {
  // On a terminal (script gives the runner one, wide enough for whole
  // names), the bar names the file in flight, and -v writes each name above it.
  const std::string command = "stty cols 400; " + Quote(Runner()) + " -v " + Quote(set);
  const auto run = RunCommand("script -qefc " + Quote(command) + " /dev/null");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\r\x1b[K"), std::string::npos) << "no progress bar:\n" << run.output;
  EXPECT_EQ(RawControls(run.output, true), "") << run.output;
  for (const Name& n : Names()) {
    EXPECT_NE(run.output.find(Entry(n.shown)), std::string::npos) << n.what << "\n" << run.output;
    if (n.raw != n.shown) {
      EXPECT_EQ(run.output.find(n.raw), std::string::npos) << n.what;
    }
  }
}

}  // namespace
}  // namespace zelvane::test
