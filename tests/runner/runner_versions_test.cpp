// zelvane-run --versions from end to end: an encrypted set backed up three
// times while a letter changes and then goes; its versions listed, an older
// one brought back with --restore at the rank --versions gives; exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/cipher.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Backs up a small tree three times, then asks the runner for the versions of one letter and
// compares its answer with what is on disk. SetUp leaves Secret01 with the first text, Secret02
// with the second and Secret03 without the letter, so its three backups must run in that order.
// LineWith picks an archive's line out of the output, where the tests read its rank, size and
// comparison. Input comes from /dev/null, so a question from the runner would meet end of file
// instead of holding up the test.
CommandResult ZelvaneRun(const std::string& args) {
  return RunCommand(Quote(ZELVANE_RUNNER) + " " + args + " </dev/null");
}

// The line of `output` that contains `text`, "" when none does.
std::string LineWith(const std::string& output, const std::string& text) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) return line;
  return {};
}

// The lengths of the two texts, 11 and 28 bytes, are the sizes expected in the "octets" checks, so
// a change here needs a change there.
const std::string kOne = "version une";
const std::string kTwo = "la version deux, plus longue";

class RunnerVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    letter = dir.Write("src/lettre.txt", kOne);
    // Stays in place when the letter goes, so that the third run still has something to back up.
    dir.Write("src/autre.txt", "autre");
    const std::string cipher = EncryptPwd(std::string("s\xe9same"), CipherKeys{});  // "sésame"
    // Three archives are kept, just enough for the first version to be still in Secret01 after the
    // third run.
    set = dir.Write("Secret.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n3\r\n1" + cipher +
                                      "\r\n1\r\nA" + src + "/*.*\r\n");
    Backup();
    dir.Write("src/lettre.txt", kTwo);
    Backup();
    fs::remove(letter);
    Backup();
  }
  void Backup() {
    WaitUntilSettled(src);  // settled files get source records, which hold the CRC that AE-2 leaves out
    const auto run = ZelvaneRun(Quote(set));
    // ASSERT leaves only Backup, so SetUp goes on after a failed run; googletest then skips the
    // test body because a fatal failure was recorded.
    ASSERT_EQ(run.status, 0) << run.output;
  }

  TempDir dir;
  std::string src, dest, letter, set;
};

TEST_F(RunnerVersionsTest, ListsTheVersionsAndRestoresTheOneAtTheRankGiven) {
  // SetUp ended with the letter removed. Putting the second text back makes Secret02 identical to
  // the disk and Secret01 different from it.
  dir.Write("src/lettre.txt", kTwo);
  const auto versions = ZelvaneRun("--versions " + Quote(set) + " " + Quote(letter));
  ASSERT_EQ(versions.status, 0) << versions.output;
  EXPECT_NE(versions.output.find("Versions de « " + letter + " » dans les archives du set « Secret » :"),
            std::string::npos)
      << versions.output;
  EXPECT_NE(LineWith(versions.output, "  N  Archive  "), "") << versions.output;
  EXPECT_EQ(LineWith(versions.output, "Secret03.zip"), "") << versions.output;  // the newest does not hold it
  const std::string second = LineWith(versions.output, "Secret02.zip");
  const std::string first = LineWith(versions.output, "Secret01.zip");
  // rfind from position 0 can match only at the start of the line. Ranks count from the newest
  // archive, and Secret03 keeps rank 1 although it has no line here, so Secret02 is 2 and Secret01
  // is 3.
  EXPECT_EQ(second.rfind("  2  Secret02.zip  ", 0), 0u) << versions.output;
  EXPECT_NE(second.find("28 octets  identique"), std::string::npos) << second;
  EXPECT_EQ(first.rfind("  3  Secret01.zip  ", 0), 0u) << versions.output;
  EXPECT_NE(first.find("11 octets  différente"), std::string::npos) << first;
  EXPECT_NE(versions.output.find("zelvane-run --restore " + set + " N " + letter), std::string::npos)
      << versions.output;

  // The rank --versions gives is the one --restore takes.
  const auto restored =
      ZelvaneRun("--restore " + Quote(set) + " 3 --existing=replace " + Quote(letter));
  ASSERT_EQ(restored.status, 0) << restored.output;
  // Rank 3 was Secret01, so the first text is back on disk, which swaps "identique" and
  // "différente" in the next listing.
  EXPECT_EQ(ReadFile(letter), kOne);
  const auto after = ZelvaneRun("--versions " + Quote(set) + " " + Quote(letter.substr(1)));  // as archives name it
  ASSERT_EQ(after.status, 0) << after.output;
  EXPECT_NE(LineWith(after.output, "Secret01.zip").find("identique"), std::string::npos) << after.output;
  EXPECT_NE(LineWith(after.output, "Secret02.zip").find("différente"), std::string::npos) << after.output;

  fs::remove(letter);
  const auto gone = ZelvaneRun("--versions " + Quote(set) + " " + Quote(letter));
  // A letter gone from the disk is no error: its versions are still listed, with status 0.
  ASSERT_EQ(gone.status, 0) << gone.output;
  EXPECT_NE(gone.output.find("Sur le disque : absent"), std::string::npos) << gone.output;
  EXPECT_NE(LineWith(gone.output, "Secret02.zip").find("absente du disque"), std::string::npos) << gone.output;
}

TEST_F(RunnerVersionsTest, ExitCodes) {
  // A path that no archive holds gives 64, the same status as a wrong command line; only the
  // message tells them apart.
  const struct {
    const char* what;
    std::string args;
    int status;
    std::string text;
  } cases[] = {
      {"help", "--help", 0, "zelvane-run --versions FICHIER.zlv CHEMIN"},
      {"no path", "--versions " + Quote(set), 64, "Usage"},
      {"an option", "--versions " + Quote(set) + " " + Quote(letter) + " --to ici", 64, "Usage"},
      {"in no archive", "--versions " + Quote(set) + " /nulle/part", 64,
       "Aucune archive du set « Secret » ne contient « /nulle/part »."},
      {"unreadable set", "--versions " + Quote(dir.Write("Bad.zlv", "rien")) + " " + Quote(letter), 100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = ZelvaneRun(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    // An empty text is found in any output, so the unreadable set is judged by its status alone.
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }

  // An archive that cannot be read is listed: it may hold a version.
  dir.Write("Sauvegardes/Secret04.zip", "pas une archive");
  // The new file takes rank 1, which pushes Secret02 from 2 to 3. The versions found are still
  // listed, and status 18 tells that one archive went unread.
  const auto r = ZelvaneRun("--versions " + Quote(set) + " " + Quote(letter));
  EXPECT_EQ(r.status, 18) << r.output;
  EXPECT_NE(r.output.find("Archive 1 non lue, elle contient peut-être une version : L'archive « " + dest +
                          "/Secret04.zip » ne peut pas être lue"),
            std::string::npos)
      << r.output;
  EXPECT_NE(LineWith(r.output, "Secret02.zip").find("  3  Secret02.zip  "), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zelvane::test
