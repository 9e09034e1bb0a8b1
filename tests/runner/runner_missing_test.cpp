// zelvane-run --missing and --search from end to end, over the three archives
// of an encrypted set: the files of a folder gone from the disk, listed and
// restored each from its newest archive without touching what is there; the
// files a search finds with the archives that hold them; exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/cipher.h"
#include "runner_util.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Gives the first line that contains the text, so a test can check that a path, its size and its
// archive stand on the same line and not merely somewhere in the output.
std::string LineWith(const std::string& output, const std::string& text) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) return line;
  // An empty result means that no line matched, which the listing test uses to prove a file is
  // absent.
  return {};
}

// Builds a whole set file with CRLF line ends. The password goes in encrypted under
// default-constructed CipherKeys. With the same dest and src, two calls differ only by the
// password, which is how the wrong-password test swaps it under existing archives.
std::string SecretSet(const std::string& dest, const std::string& src, const std::string& password) {
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n3\r\n1" + EncryptPwd(password, CipherKeys{}) +
         "\r\n1\r\nA" + src + "/*.*\r\n";
}

// Between three backups "perdu.txt" changes each time and is deleted after
// the last; "sous/profond.txt" is deleted, "ancien.txt" renamed "nouveau.txt"
// before the last; "garde.txt" never changes; "change.txt" holds other bytes now.
class RunnerMissingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/Documents";
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    // The password holds a byte outside ASCII. The hex escape stops at the "s" after it only
    // because that is not a hex digit; a letter from a to f there would be swallowed into the
    // escape.
    set = dir.Write("Secret.zlv", SecretSet(dest, src, "s\xe9same"));
    // The three versions of this file have different sizes, 9, 22 and 12 bytes in order, so a size
    // in the output tells which version was picked.
    dir.Write("Documents/perdu.txt", "perdu, un");
    dir.Write("Documents/sous/profond.txt", "profond");
    dir.Write("Documents/ancien.txt", "le nom d'avant");
    dir.Write("Documents/garde.txt", "toujours là");
    dir.Write("Documents/change.txt", "archivé");
    // The backups produce Secret01.zip to Secret03.zip, while the runner counts from the newest:
    // archive 1 is Secret03.zip, archive 2 is Secret02.zip and archive 3 is the oldest.
    Backup();
    dir.Write("Documents/perdu.txt", "perdu, deux, plus long");
    Backup();
    dir.Write("Documents/perdu.txt", "perdu, trois");
    // Only the file goes; the folder "sous" stays, empty, and the wrong-password test needs it to
    // exist for its is_empty check.
    fs::remove(src + "/sous/profond.txt");
    fs::rename(src + "/ancien.txt", src + "/nouveau.txt");
    Backup();
    // Must follow the last backup, so that the newest archive still holds the 12-byte version.
    fs::remove(src + "/perdu.txt");
    dir.Write("Documents/change.txt", "d'autres octets");
  }
  void Backup() {
    const auto run = ZelvaneRun(Quote(set));
    // A fatal assertion returns from Backup alone, so SetUp carries on with its next step;
    // GoogleTest then skips the test body because SetUp recorded a fatal failure.
    ASSERT_EQ(run.status, 0) << run.output;
  }

  TempDir dir;
  std::string src, dest, set;
};

TEST_F(RunnerMissingTest, ListsTheMissingFilesEachWithItsNewestArchive) {
  const auto listed = ZelvaneRun("--missing " + Quote(set) + " " + Quote(src));
  ASSERT_EQ(listed.status, 0) << listed.output;
  // The three are perdu.txt, ancien.txt and sous/profond.txt. A renamed file counts as missing
  // under its old path.
  EXPECT_NE(listed.output.find("Fichiers manquants dans " + src + " d'après les archives du set « Secret » : 3"),
            std::string::npos)
      << listed.output;
  const std::string lost = LineWith(listed.output, src + "/perdu.txt");
  EXPECT_NE(lost.find("12 octets  " + src + "/perdu.txt  (archive 1, Secret03.zip)"), std::string::npos) << lost;
  EXPECT_NE(LineWith(listed.output, src + "/ancien.txt").find("(archive 2, Secret02.zip)"), std::string::npos)
      << listed.output;
  EXPECT_NE(LineWith(listed.output, src + "/sous/profond.txt").find("(archive 2, Secret02.zip)"), std::string::npos)
      << listed.output;
  // Being present is enough to stay off the list: change.txt is left out although its bytes differ
  // from the archived ones.
  for (const char* there : {"garde.txt", "change.txt", "nouveau.txt"})
    EXPECT_EQ(LineWith(listed.output, there), "") << listed.output;
  EXPECT_NE(listed.output.find("zelvane-run --missing " + set + " " + src + " --restore [--to DOSSIER]"),
            std::string::npos)
      << listed.output;
  EXPECT_FALSE(fs::exists(src + "/perdu.txt"));  // listing writes nothing
}

TEST_F(RunnerMissingTest, RestoresThemInOneGoAndTouchesNothingPresent) {
  // The time is taken before the restore because it also reveals a rewrite that would leave the
  // same bytes.
  const auto before = fs::last_write_time(src + "/change.txt");
  const auto restored = ZelvaneRun("--missing " + Quote(set) + " " + Quote(src) + " --restore");
  ASSERT_EQ(restored.status, 0) << restored.output;
  EXPECT_NE(restored.output.find("3 fichiers restaurés"), std::string::npos) << restored.output;
  EXPECT_EQ(ReadFile(src + "/perdu.txt"), "perdu, trois");
  EXPECT_EQ(ReadFile(src + "/ancien.txt"), "le nom d'avant");
  EXPECT_EQ(ReadFile(src + "/sous/profond.txt"), "profond");
  EXPECT_EQ(ReadFile(src + "/change.txt"), "d'autres octets");
  EXPECT_EQ(fs::last_write_time(src + "/change.txt"), before);
  // A second listing compares with the disk again, so it finds nothing left to restore and still
  // exits with 0.
  const auto again = ZelvaneRun("--missing " + Quote(set) + " " + Quote(src));
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("Aucun fichier manquant dans " + src), std::string::npos) << again.output;
}

TEST_F(RunnerMissingTest, RestoresThemBelowAnotherFolderUnderTheirWholePath) {
  const std::string to = dir.str() + "/Retrouvés";
  const auto restored =
      ZelvaneRun("--missing " + Quote(set) + " " + Quote(src + "/sous") + " --restore --to " + Quote(to));
  ASSERT_EQ(restored.status, 0) << restored.output;
  // The absolute source path is appended whole to the target folder, so the file lands in
  // Retrouvés under the full path of Documents/sous, not directly in Retrouvés.
  EXPECT_EQ(ReadFile(to + src + "/sous/profond.txt"), "profond");
  EXPECT_FALSE(fs::exists(src + "/sous/profond.txt"));
  EXPECT_FALSE(fs::exists(to + src + "/perdu.txt"));  // not below the folder asked
}

// A set whose password no longer opens its archives: nothing is written.
TEST_F(RunnerMissingTest, AWrongPasswordRestoresNothing) {
  // The temporary stream closes at the end of this statement, so the new set is fully on disk
  // before the runner reads it. The archives keep the password they were made with.
  std::ofstream(set, std::ios::binary | std::ios::trunc) << SecretSet(dest, src, "autre");
  const auto restored = ZelvaneRun("--missing " + Quote(set) + " " + Quote(src) + " --restore");
  EXPECT_EQ(restored.status, 77) << restored.output;
  EXPECT_NE(restored.output.find("0 fichier restauré"), std::string::npos) << restored.output;
  EXPECT_FALSE(fs::exists(src + "/perdu.txt"));
  EXPECT_FALSE(fs::exists(src + "/ancien.txt"));
  EXPECT_TRUE(fs::is_empty(src + "/sous"));
}

// A damaged newest archive: its intact entries still count, the others come
// from an older archive, and the damage is said (code 18).
TEST_F(RunnerMissingTest, ADamagedArchiveGivesWhatItCan) {
  const std::string newest = dest + "/Secret03.zip";
  std::string bytes = ReadFile(newest);
  // ZIP entry names carry no leading slash, so the first character of the absolute path is dropped
  // before searching the archive.
  const std::string name = (src + "/perdu.txt").substr(1);
  // A ZIP local header has 30 fixed bytes before the name, and local headers come before the
  // central directory, so the first match minus 30 is the signature's first byte: "P" (0x50)
  // becomes 0x51. The name in the central directory stays intact.
  bytes[bytes.find(name) - 30] ^= 0x01;  // its local header's signature
  std::ofstream(newest, std::ios::binary | std::ios::trunc) << bytes;
  const auto listed = ZelvaneRun("--missing " + Quote(set) + " " + Quote(src));
  EXPECT_EQ(listed.status, 18) << listed.output;
  EXPECT_NE(listed.output.find("Archive 1 (Secret03.zip) lue en partie ou pas du tout"), std::string::npos)
      << listed.output;
  EXPECT_NE(LineWith(listed.output, src + "/perdu.txt").find("(archive 2, Secret02.zip)"), std::string::npos)
      << listed.output;
  const auto restored = ZelvaneRun("--missing " + Quote(set) + " " + Quote(src) + " --restore");
  EXPECT_EQ(restored.status, 18) << restored.output;
  // The 22-byte version from the second backup comes back, since the newest copy cannot be read.
  EXPECT_EQ(ReadFile(src + "/perdu.txt"), "perdu, deux, plus long");
  EXPECT_EQ(ReadFile(src + "/ancien.txt"), "le nom d'avant");
}

TEST_F(RunnerMissingTest, SearchesEveryArchiveAndGroupsIdenticalCopies) {
  // The capitals check that the search ignores case. The count is 1 because it counts files, not
  // their three archived copies.
  const auto found = ZelvaneRun("--search " + Quote(set) + " GARDE");
  ASSERT_EQ(found.status, 0) << found.output;
  EXPECT_NE(found.output.find("Fichiers dont le nom contient « GARDE » dans les archives du set « Secret » : 1"),
            std::string::npos)
      << found.output;
  // The plural "archives" marks a grouped line: garde.txt never changed, so its three copies share
  // one line and one size. It is 12 bytes for 11 characters, as "à" takes two in UTF-8.
  const std::string copies = LineWith(found.output, "archives 1 (");
  EXPECT_NE(copies.find("12 octets  archives 1 ("), std::string::npos) << found.output;
  EXPECT_NE(copies.find("), 2 ("), std::string::npos) << copies;
  EXPECT_NE(copies.find("), 3 ("), std::string::npos) << copies;

  const auto versions = ZelvaneRun("--search " + Quote(set) + " perdu");
  ASSERT_EQ(versions.status, 0) << versions.output;
  // Versions that differ get a line each, with the singular "archive", newest first in number: 12,
  // 22, then 9 bytes.
  EXPECT_NE(LineWith(versions.output, "  archive 1 (").find("12 octets"), std::string::npos) << versions.output;
  EXPECT_NE(LineWith(versions.output, "  archive 2 (").find("22 octets"), std::string::npos) << versions.output;
  EXPECT_NE(LineWith(versions.output, "  archive 3 (").find("9 octets"), std::string::npos) << versions.output;
  EXPECT_NE(versions.output.find("zelvane-run --restore " + set + " N CHEMIN"), std::string::npos) << versions.output;
}

TEST_F(RunnerMissingTest, ExitCodes) {
  const struct {
    std::string args;
    // 64 covers both bad usage and a search without a match; 100 covers a set file that does not
    // exist.
    int status;
    const char* says;
  } cases[] = {
      {"--search " + Quote(set) + " introuvable", 64,
       "Aucun fichier des archives du set « Secret » n'a « introuvable »"},
      {"--search " + Quote(set), 64, "Usage :"},
      {"--missing " + Quote(set), 64, "Usage :"},
      {"--missing " + Quote(set) + " " + Quote(src) + " --to /tmp", 64, "Usage :"},
      {"--missing " + Quote(set) + " " + Quote(src) + " --remplacer", 64, "Usage :"},
      {"--missing " + Quote(dir.str() + "/absent.zlv") + " " + Quote(src), 100, ""},
      {"--search " + Quote(dir.str() + "/absent.zlv") + " perdu", 100, ""},
  };
  for (const auto& c : cases) {
    // Adds the arguments to any failure message, since all the cases share the same assertions.
    SCOPED_TRACE(c.args);
    const auto run = ZelvaneRun(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  // Comes after the loop because the search without a match needs readable archives. The set file
  // still exists here, so this 100 comes from the lost destination folder.
  fs::remove_all(dest);
  const auto gone = ZelvaneRun("--missing " + Quote(set) + " " + Quote(src));
  EXPECT_EQ(gone.status, 100) << gone.output;
}

}  // namespace
}  // namespace zelvane::test
