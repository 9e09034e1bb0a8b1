// zelvane-run --list and --restore from end to end: an encrypted set backed
// up, listed, restored elsewhere; the exit codes of what goes wrong.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/cipher.h"
#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Runs the real program through a shell to back up small trees, then lists and restores the
// archives and compares exit codes, French messages and the files on disk. The shared fixture
// makes one encrypted backup before each of its tests, which then name, damage, alter or copy that
// archive; the standalone tests build their own trees and sets. Restores go to separate folders
// where earlier results would disturb the comparison. Archive entries carry the original absolute
// path without its first slash, which is why expected paths are built by joining the target folder
// and the source path.
std::string Runner() { return ZELVANE_RUNNER; }

// zelvane-run with `args`, without a terminal on its input.
CommandResult ZelvaneRun(const std::string& args) { return RunCommand(Quote(Runner()) + " " + args + " </dev/null"); }

// Builds the text of a set, its lines ended by CRLF. `crypt` is "0" for no password, or "1"
// followed directly by the encrypted password. `sources` is appended as it is, so each of its
// lines must bring its own CRLF.
std::string SetFile(const std::string& dest, const std::string& crypt, const std::string& sources,
                    int emptyFolders = 1) {
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n3\r\n" + crypt + "\r\n" +
         std::to_string(emptyFolders) + "\r\n" + sources;
}

// Each test starts with a fresh folder and a finished backup, Secret01.zip, holding two files and
// one empty folder. A failed backup in SetUp ends the test before its body runs.
class RunnerRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    fs::create_directories(src + "/vide");
    dir.Write("src/lettre.txt", "Chère Anne,");
    dir.Write("src/Photos/été.jpg", "jpeg bytes");
    // The password is stored with é as the single byte 0xE9, not as UTF-8. The test without the
    // set file types the same word in UTF-8, so both forms have to open the archive.
    const std::string cipher = EncryptPwd(std::string("s\xe9same"), CipherKeys{});  // "sésame"
    set = dir.Write("Secret.zlv", SetFile(dest, "1" + cipher, "A" + src + "/*.*\r\n"));
    WaitUntilSettled(src);  // settled files get source records, which hold the CRC that AE-2 leaves out
    const auto backup = ZelvaneRun(Quote(set));
    ASSERT_EQ(backup.status, 0) << backup.output;
  }
  // Turns an absolute path into its entry name: "/tmp/x/src" becomes "tmp/x/src". The path must
  // not be empty, or `substr` throws.
  std::string Entry(const std::string& path) const { return path.substr(1); }

  TempDir dir;
  std::string src, dest, set;
};

TEST_F(RunnerRestoreTest, ListsAndRestoresAnEncryptedSetWithItsOwnPassword) {
  const auto archives = ZelvaneRun("--list " + Quote(set));
  ASSERT_EQ(archives.status, 0) << archives.output;
  EXPECT_NE(archives.output.find("  1  Secret01.zip  "), std::string::npos) << archives.output;
  // The empty folder has an entry but isn't counted as a file.
  EXPECT_NE(archives.output.find("2 fichiers, chiffrée"), std::string::npos) << archives.output;

  const auto content = ZelvaneRun("--list " + Quote(set) + " Secret01.zip");
  ASSERT_EQ(content.status, 0) << content.output;
  EXPECT_NE(content.output.find(Entry(src) + "/Photos/été.jpg"), std::string::npos) << content.output;
  EXPECT_NE(content.output.find(Entry(src) + "/vide/"), std::string::npos) << content.output;

  const std::string to = dir.str() + "/Restauré";
  const auto restored = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to));
  ASSERT_EQ(restored.status, 0) << restored.output;
  EXPECT_NE(restored.output.find("2 fichiers restaurés, 0 laissé tel quel, 0 non restauré."), std::string::npos)
      << restored.output;
  // With no path named, the whole archive arrives under its full original paths, even without
  // --full-path.
  EXPECT_EQ(ReadFile(to + "/" + Entry(src) + "/Photos/été.jpg"), "jpeg bytes");
  EXPECT_TRUE(fs::is_directory(to + "/" + Entry(src) + "/vide"));
  // The password stored in the set must not show up in what the command prints.
  EXPECT_EQ(restored.output.find("sésame"), std::string::npos);

  // Again, one file by its original path and its whole path: it is there
  // now, the same, and left alone without a word.
  const auto again = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to) + " --full-path " +
                                Quote(src + "/lettre.txt"));
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("0 fichier restauré, 1 déjà présent (identique), 0 laissé tel quel, 0 non restauré."),
            std::string::npos)
      << again.output;
  EXPECT_EQ(again.output.find("Existe déjà"), std::string::npos) << again.output;
}

// Without --full-path, what is named arrives in the folder under its own
// name, a folder with what it holds; a copy kept beside a file says its name.
TEST_F(RunnerRestoreTest, NamedPathsArriveUnderTheirOwnNames) {
  const std::string to = dir.str() + "/Ici";
  // One path is given as it was on disk and the other as the archive spells it, without the first
  // slash; both must be found.
  const auto restored =
      ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to) + " " + Quote(src + "/Photos") + " " +
                 Quote(Entry(src) + "/lettre.txt"));
  ASSERT_EQ(restored.status, 0) << restored.output;
  EXPECT_EQ(ReadTree(to), (std::map<std::string, std::string>{{"Photos/été.jpg", "jpeg bytes"},
                                                               {"lettre.txt", "Chère Anne,"}}));
  // The contents must differ for a second copy to be needed: an identical file is counted as
  // already present and left alone, as the test above shows.
  dir.Write("Ici/lettre.txt", "modifiée");
  const auto kept = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to) + " --existing=keep-both " +
                               Quote(src + "/lettre.txt"));
  ASSERT_EQ(kept.status, 0) << kept.output;
  EXPECT_NE(kept.output.find("Gardé à côté de " + to + "/lettre.txt : lettre (restauré).txt"), std::string::npos)
      << kept.output;
  EXPECT_EQ(ReadFile(to + "/lettre (restauré).txt"), "Chère Anne,");
}

TEST_F(RunnerRestoreTest, ExitCodesOfListAndRestore) {
  const std::string other = EncryptPwd(std::string("autre"), CipherKeys{});
  // The same file name in another folder, with the same destination, makes this set point at the
  // same Secret01.zip, but with a password that doesn't open it.
  const std::string changed = dir.Write("Secret2/Secret.zlv", SetFile(dest, "1" + other, "A" + src + "/*.*\r\n"));
  // Already quoted, unlike the other paths here. The wrong-password case uses a folder of its own,
  // pas-ici, so that its absence afterwards can't be blurred by another case that creates this
  // one.
  const std::string to = Quote(dir.str() + "/ici");
  const struct {
    const char* what;
    std::string args;
    int status;
    std::string text;
  } cases[] = {
      {"help", "--help", 0, "zelvane-run --restore FICHIER.zlv N"},
      {"no archive number", "--restore " + Quote(set), 64, "Usage"},
      {"unknown option", "--restore " + Quote(set) + " 1 --force", 64, "Usage"},
      {"no such archive", "--restore " + Quote(set) + " 2 --to " + to, 64,
       "Le set n'a pas d'archive « 2 » (zelvane-run --list donne les archives)."},
      {"unreadable set", "--list " + Quote(dir.Write("Bad.zlv", "rien")), 100, ""},
      {"--full-path without --to", "--restore " + Quote(set) + " 1 --full-path", 64, "Usage"},
      {"password changed since", "--restore " + Quote(changed) + " 1 --to " + Quote(dir.str() + "/pas-ici"), 77,
       "Mot de passe incorrect : rien n'a été restauré."},
      {"absent path", "--restore " + Quote(set) + " 1 --to " + to + " /nulle/part", 18,
       "Non restauré : /nulle/part (absent de l'archive)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = ZelvaneRun(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
  EXPECT_FALSE(fs::exists(dir.str() + "/pas-ici"));  // the wrong password made nothing, not even the folder
}

// Someone who can write the destination but has not the password adds a
// plaintext key to the archive: it is named and not restored, the rest is,
// and the code says so. An archive whose seal was taken out is restored
// after a warning.
TEST_F(RunnerRestoreTest, WhatWasAddedWithoutThePasswordIsNotRestored) {
  const std::string archive = dest + "/Secret01.zip";
  const std::string intact = ReadFile(archive);
  const std::string added = Entry(src) + "/.ssh/authorized_keys";
  // Python's append mode adds an entry and writes a new central directory without needing the
  // password, leaving the encrypted entries as they were.
  const auto python = RunCommand("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], \"a\").writestr("
                                 "sys.argv[2], \"ssh-ed25519 AAAA intrus\")' " +
                                 Quote(archive) + " " + Quote(added));
  ASSERT_EQ(python.status, 0) << python.output;
  const std::string to = dir.str() + "/ici";
  const auto r = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to) + " --full-path");
  // The refused entry changes the code from 0 to 65 even though the files of the backup are
  // restored.
  EXPECT_EQ(r.status, 65) << r.output;
  EXPECT_NE(r.output.find("Entrée ajoutée ou modifiée sans le mot de passe : " + added +
                          " non restaurée (absente du sceau de l'archive)"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(to + "/" + added));
  EXPECT_EQ(ReadFile(to + src + "/lettre.txt"), "Chère Anne,");

  // Starts again from the bytes read before the addition, so the missing seal is the one
  // difference from the original archive.
  std::string unsealed = intact;
  // The new name has the same 14 bytes as the old one, so no offset or length recorded in the
  // archive moves. Each occurrence is replaced, as a ZIP stores a name both in the local header
  // and in the central directory; the loop ends because the new name doesn't contain the old.
  for (auto at = unsealed.find(".zelvane-sceau"); at != std::string::npos; at = unsealed.find(".zelvane-sceau", at))
    unsealed.replace(at, 14, ".zelvane-autre");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the runner opens the archive.
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << unsealed;
  const auto warned = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(dir.str() + "/la") + " --full-path");
  EXPECT_EQ(warned.status, 0) << warned.output;
  EXPECT_NE(warned.output.find("Attention : Cette archive chiffrée n'a pas de sceau valide"), std::string::npos)
      << warned.output;
  EXPECT_EQ(ReadFile(dir.str() + "/la" + src + "/lettre.txt"), "Chère Anne,");
}

// The set file lost: --list of the destination finds the set's archives by
// their names (and another set's, and a ZIP of no set), --list and --restore
// of the archive by its path work, its password read from standard input.
TEST_F(RunnerRestoreTest, WithoutTheSetFileTheFolderAndTheArchiveAreEnough) {
  fs::remove(set);
  // The grouping goes by file name: "Maison03" reads as set Maison with a number, while "copie"
  // has no number and falls under the other archives. The contents are identical, so they can't be
  // what decides.
  fs::copy_file(dest + "/Secret01.zip", dest + "/Maison03.zip");
  fs::copy_file(dest + "/Secret01.zip", dest + "/copie.zip");
  dir.Write("Sauvegardes/notes.txt", "pas une archive");
  const auto listed = ZelvaneRun("--list " + Quote(dest));
  ASSERT_EQ(listed.status, 0) << listed.output;
  const std::size_t maison = listed.output.find("Set « Maison » :\n  Maison03.zip  ");
  const std::size_t secret = listed.output.find("Set « Secret » :\n  Secret01.zip  ");
  const std::size_t others = listed.output.find("Autres archives ZIP :\n  copie.zip  ");
  EXPECT_NE(maison, std::string::npos) << listed.output;
  EXPECT_NE(secret, std::string::npos) << listed.output;
  EXPECT_NE(others, std::string::npos) << listed.output;
  // A heading that was not found has the largest possible position and could pass this comparison
  // as the last one, hence the three separate checks before it.
  EXPECT_TRUE(maison < secret && secret < others) << listed.output;
  EXPECT_NE(listed.output.find("2 fichiers, chiffrée"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("notes.txt"), std::string::npos) << listed.output;

  const std::string archive = dest + "/Secret01.zip";
  // The names can be listed without the password: standard input is empty here and no set file is
  // left to supply it.
  const auto content = ZelvaneRun("--list " + Quote(archive));
  ASSERT_EQ(content.status, 0) << content.output;
  EXPECT_NE(content.output.find(Entry(src) + "/Photos/été.jpg"), std::string::npos) << content.output;

  const std::string to = dir.str() + "/Retrouvé";
  // The wrong password comes through the pipe. It must end with 77 before the target folder is
  // even created.
  const auto wrong = RunCommand("echo autre | " + Quote(Runner()) + " --restore " + Quote(archive) + " --to " + Quote(to));
  EXPECT_EQ(wrong.status, 77) << wrong.output;
  EXPECT_FALSE(fs::exists(to));
  // The octal escapes 303 251 are the UTF-8 bytes of é, written by the shell's printf.
  const auto restored = RunCommand("printf 's\\303\\251same\\n' | " + Quote(Runner()) + " --restore " +
                                   Quote(archive) + " --to " + Quote(to) + " " + Quote(src + "/Photos"));
  ASSERT_EQ(restored.status, 0) << restored.output;
  EXPECT_EQ(ReadTree(to), (std::map<std::string, std::string>{{"Photos/été.jpg", "jpeg bytes"}}));
  // Restored below the earlier target, so this has to come after that folder's exact contents were
  // compared.
  const auto all = RunCommand("printf 's\\303\\251same\\n' | " + Quote(Runner()) + " --restore " + Quote(archive) +
                              " --to " + Quote(to + "/tout") + " --full-path");
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_EQ(ReadFile(to + "/tout/" + Entry(src) + "/lettre.txt"), "Chère Anne,");
  EXPECT_EQ(ZelvaneRun("--restore " + Quote(dest)).status, 64);  // a folder is listed, an archive restored
}

// A damaged archive of the encrypted set: --list says so and lists what can
// be read, --restore gives back every intact file, names the other, and both
// end with 18.
TEST_F(RunnerRestoreTest, ADamagedArchiveGivesBackWhatCanBeRead) {
  const std::string archive = dest + "/Secret01.zip";
  const std::string intact = ReadFile(archive);
  const std::string lettre = Entry(src) + "/lettre.txt", photo = Entry(src) + "/Photos/été.jpg";
  // Read while the archive is still intact, since the offset of the letter's local header is
  // needed to aim the damage.
  const auto directory = ReadCentralDirectory(archive);
  const CentralEntry* record = directory.Find(lettre);
  ASSERT_NE(record, nullptr);
  const std::uint64_t local = record->localOffset;
  // Both cases break a four-byte ZIP signature. The first hits the "K" of the letter's local
  // header and costs that one entry, 1 + 4 = 5. The second hits the first central record, and all
  // 5 entries are found again through their local headers.
  const struct {
    const char* what;
    std::size_t at;     // the byte flipped
    bool lettreLost;
    const char* note;
  } cases[] = {
      {"local header", local + 1, true, "Archive endommagée : 1 entrée illisible, les 4 autres peuvent être restaurées."},
      {"central directory", intact.find("PK\x01\x02") + 2, false,
       "Archive endommagée (répertoire central illisible ou archive tronquée) : 5 entrées lisibles d'après les "
       "en-têtes locaux ; d'autres fichiers peuvent manquer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the intact bytes, so damage doesn't add up. Flipping the lowest bit
    // turns "K" (0x4B) into "J" (0x4A), and 0x01 into 0x00.
    std::string bytes = intact;
    bytes[c.at] ^= 0x01;
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    const auto archives = ZelvaneRun("--list " + Quote(set));
    // Listing the set's archives succeeds even when one is damaged; opening that archive, to list
    // its content or to restore it, is what returns 18.
    EXPECT_EQ(archives.status, 0) << archives.output;
    EXPECT_NE(archives.output.find(c.lettreLost ? "endommagée, 1 fichier lisible, chiffrée"
                                                : "endommagée, 2 fichiers lisibles, chiffrée"),
              std::string::npos)
        << archives.output;
    const auto content = ZelvaneRun("--list " + Quote(set) + " 1");
    EXPECT_EQ(content.status, 18) << content.output;
    EXPECT_NE(content.output.find(c.note), std::string::npos) << content.output;
    EXPECT_NE(content.output.find(photo), std::string::npos) << content.output;
    // Compares two truth values, so the message must be present when the letter is lost and absent
    // when it isn't.
    EXPECT_EQ(content.output.find("Illisible : " + lettre + " (en-tête local endommagé)") != std::string::npos,
              c.lettreLost)
        << content.output;

    // The case's index, 0 or 1, gives each restore a folder of its own. This needs `c` to be a
    // reference into the array, not a copy.
    const std::string to = dir.str() + "/ici-" + std::to_string(&c - cases);
    const auto restored = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to) + " --full-path");
    EXPECT_EQ(restored.status, 18) << restored.output;
    EXPECT_NE(restored.output.find(c.note), std::string::npos) << restored.output;
    EXPECT_EQ(ReadFile(to + "/" + photo), "jpeg bytes");
    EXPECT_TRUE(fs::is_directory(to + "/" + Entry(src) + "/vide"));
    if (c.lettreLost) {
      EXPECT_NE(restored.output.find("Non restauré : " + lettre + " (illisible : en-tête local endommagé)"),
                std::string::npos)
          << restored.output;
      EXPECT_FALSE(fs::exists(to + "/" + lettre));
    } else {
      EXPECT_EQ(ReadFile(to + "/" + lettre), "Chère Anne,");
    }
    // Damage must not be reported as an entry added or changed without the password.
    EXPECT_EQ(restored.output.find("sans le mot de passe"), std::string::npos) << restored.output;
  }
}

struct Tree {
  std::string path;  // below the sources, "/" first; "" for the source folder itself
  mode_t mode;
  bool folder;
};

// Modes of `tree` below `root`, as found there.
std::vector<std::pair<std::string, mode_t>> ModesBelow(const std::string& root, const std::vector<Tree>& tree) {
  std::vector<std::pair<std::string, mode_t>> modes;
  for (const Tree& t : tree) {
    struct stat st {};
    // Keeps the permission bits and drops the file type. A path that can't be read gets 07777, a
    // mode no entry of the tree has, so a missing file shows up as a difference.
    modes.emplace_back(t.path, ::lstat((root + t.path).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777);
  }
  return modes;
}

// A private folder backed up by a walk comes back private, with its files'
// modes (000 included) and its time, through zelvane-run and through the
// common tools; an empty folder gets no entry without the set's option.
TEST(RunnerRestoreModes, APrivateFolderRoundTripsWithItsModes) {
  TempDir dir;
  const std::string src = dir.str() + "/src", dest = dir.str() + "/Sauvegardes";
  fs::create_directories(dest);
  fs::create_directories(src + "/vide");
  // Parents come before what they hold: the creation loop runs forwards and relies on it, and the
  // modes are then set backwards.
  std::vector<Tree> tree = {{"", 0755, true},
                            {"/prive", 0700, true},
                            {"/prive/lettre.txt", 0644, false},
                            {"/prive/cles", 0700, true},
                            {"/prive/cles/id", 0600, false},
                            {"/ouvert", 0750, true},
                            {"/ouvert/f.txt", 0644, false}};
  if (::geteuid() == 0) tree.push_back({"/zero.bin", 0, false});  // only root can read it to back it up
  for (const Tree& t : tree) {
    if (t.folder) fs::create_directories(src + t.path);
    else dir.Write("src" + t.path, t.path);
  }
  // Children first, so that a folder's final mode can't get in the way of reaching what is inside
  // it.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::chmod((src + it->path).c_str(), it->mode);
  const timespec when[2] = {{1500000000, 0}, {1500000000, 0}};
  // Set after the folder has been filled, because creating entries in it would change its time
  // again.
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/prive").c_str(), when, 0), 0);
  const std::string set = dir.Write("Modes.zlv", SetFile(dest, "0", "A" + src + "/*.*\r\n", 0));
  const auto backup = ZelvaneRun(Quote(set));
  ASSERT_EQ(backup.status, 0) << backup.output;

  const auto content = ZelvaneRun("--list " + Quote(set) + " 1");
  ASSERT_EQ(content.status, 0) << content.output;
  const std::string base = src.substr(1);
  EXPECT_NE(content.output.find(base + "/prive/cles/"), std::string::npos) << content.output;
  EXPECT_EQ(content.output.find(base + "/vide/"), std::string::npos) << content.output;

  const std::string archive = dest + "/Modes01.zip";
  const std::string to = dir.str() + "/Restauré";
  // Each command must extract into a folder named exactly like its `tool`, since the loop builds
  // the path to check from that name. bsdtar needs the folder to exist before -C, and its -p asks
  // for the stored modes in full rather than cut by the umask.
  const struct {
    const char* tool;
    std::string command;
  } ways[] = {
      {"zelvane-run", Quote(Runner()) + " --restore " + Quote(set) + " 1 --to " + Quote(to + "/zelvane-run")},
      {"unzip", "unzip -q " + Quote(archive) + " -d " + Quote(to + "/unzip")},
      {"7z", "7z x -y -o" + Quote(to + "/7z") + " " + Quote(archive)},
      {"bsdtar",
       "mkdir -p " + Quote(to + "/bsdtar") + " && bsdtar -xpf " + Quote(archive) + " -C " + Quote(to + "/bsdtar")},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.tool);
    const auto r = RunCommand(way.command + " </dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string root = to + "/" + way.tool + "/" + base;
    // Both lists follow the order of `tree`, so they are compared position by position, with the
    // source's modes read from disk rather than taken from the table.
    EXPECT_EQ(ModesBelow(root, tree), ModesBelow(src, tree));
    EXPECT_FALSE(fs::exists(root + "/vide"));
    struct stat st {};
    ASSERT_EQ(::stat((root + "/prive").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  }
}

// A set whose file name is not UTF-8 names its archives with the same bytes:
// they are listed and restored.
TEST(RunnerRestoreNames, ASetWhoseNameIsNotUtf8ListsItsArchives) {
  TempDir dir;
  const std::string dest = dir.str() + "/Sauvegardes";
  fs::create_directories(dest);
  dir.Write("src/lettre.txt", "Chère Anne,");
  const std::string set = dir.Write("Caf\xe9.zlv", SetFile(dest, "0", "A" + dir.str() + "/src/*.*\r\n"));
  const auto backup = ZelvaneRun(Quote(set));
  ASSERT_EQ(backup.status, 0) << backup.output;
  // The literal is split because "0" and "1" are hexadecimal digits: written in one piece, they
  // would be read as part of the \xe9 escape.
  ASSERT_TRUE(fs::exists(dest + "/Caf\xe9" "01.zip"));
  const auto archives = ZelvaneRun("--list " + Quote(set));
  ASSERT_EQ(archives.status, 0) << archives.output;
  EXPECT_NE(archives.output.find("  1  Caf\xe9" "01.zip  "), std::string::npos) << archives.output;
  const auto restored = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(dir.str() + "/ici"));
  EXPECT_EQ(restored.status, 0) << restored.output;
  EXPECT_EQ(ReadFile(dir.str() + "/ici" + dir.str() + "/src/lettre.txt"), "Chère Anne,");
}

// A name in decomposed Unicode beside its composed twin: each restored in
// place over itself, and found by its own bytes with --restore and --versions.
TEST(RunnerRestoreNames, DecomposedAndComposedNamesAreTheirOwnBytes) {
  TempDir dir;
  const std::string dest = dir.str() + "/Sauvegardes";
  fs::create_directories(dest);
  // The first name is "e" followed by the combining accent U+0301, bytes CC 81; the second is the
  // single character é, bytes C3 A9. They look the same but are two files.
  const std::string nfd = dir.str() + "/src/Cafe\xcc\x81.txt", nfc = dir.str() + "/src/Caf\xc3\xa9.txt";
  dir.Write("src/Cafe\xcc\x81.txt", "du Mac");
  dir.Write("src/Caf\xc3\xa9.txt", "d'ici");
  const std::string set = dir.Write("Noms.zlv", SetFile(dest, "0", "A" + dir.str() + "/src/*.*\r\n"));
  const auto backup = ZelvaneRun(Quote(set));
  ASSERT_EQ(backup.status, 0) << backup.output;

  dir.Write("src/Cafe\xcc\x81.txt", "changé");
  // Without --to the files go back to where they came from. Only the decomposed one was changed,
  // so a mix-up of the names would show in the contents.
  const auto inPlace = ZelvaneRun("--restore " + Quote(set) + " 1 --existing=replace");
  EXPECT_EQ(inPlace.status, 0) << inPlace.output;
  EXPECT_EQ(ReadFile(nfd), "du Mac");
  EXPECT_EQ(ReadFile(nfc), "d'ici");
  // Still two files: neither name was rewritten into a third spelling or merged with the other.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.str() + "/src"), fs::directory_iterator()), 2);

  for (const std::string& path : {nfd, nfc}) {
    SCOPED_TRACE(path);
    // The decomposed path is one byte longer than the composed one, so its size is enough to give
    // each a separate folder.
    const std::string to = dir.str() + "/ici" + std::to_string(path.size());
    const auto one = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to) + " --full-path " + Quote(path));
    EXPECT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(ReadFile(to + path), ReadFile(path));
    const auto versions = ZelvaneRun("--versions " + Quote(set) + " " + Quote(path));
    EXPECT_EQ(versions.status, 0) << versions.output;
    EXPECT_NE(versions.output.find("Noms01.zip"), std::string::npos) << versions.output;
  }
}

// What `root` holds, entry by entry: type, size, mode, time and a hash of
// the bytes (a link's target).
std::map<std::string, std::string> TreeBelow(const std::string& root) {
  std::map<std::string, std::string> tree;
  // Visits what lies below the root but not the root itself, and doesn't follow links to folders.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    std::string bytes;
    if (S_ISLNK(st.st_mode)) bytes = fs::read_symlink(it->path()).string();
    else if (S_ISREG(st.st_mode)) bytes = ReadFile(path);
    const char type = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISREG(st.st_mode) ? 'f' : '?';
    // A link's own mode and times are the system's, whatever restores it.
    const bool link = type == 'l';
    // Keys are paths relative to the root, so trees in different places can be compared. A
    // folder's size is written as 0 because it depends on the file system. The hash is for
    // comparing trees within one run of the program. The dot between seconds and nanoseconds is
    // where the later comparison cuts.
    tree[path.substr(root.size())] =
        std::string(1, type) + " size " + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size) + " mode " +
        std::to_string(link ? 0 : st.st_mode & 07777) + " time " +
        std::to_string(link ? 0 : st.st_mtim.tv_sec) + "." + std::to_string(link ? 0 : st.st_mtim.tv_nsec) +
        " bytes " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return tree;
}

// 10,000 entries (files of all sizes, modes and times, empty ones, empty
// folders), with and without a password: zelvane-run restores, on every
// core and on one, the tree that was backed up and the one bsdtar -xpf gives
// of the archive.
TEST(RunnerRestoreTree, TenThousandEntriesComeBackAsBackedUpAndAsBsdtarGivesThem) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "with a password" : "without a password");
    TempDir dir;
    const std::string src = dir.str() + "/src", dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    const mode_t modes[] = {0644, 0600, 0640, 0755, 0444, 0700};
    // Counts as TreeBelow does, without the source folder itself. Each inner folder gives 1 + 98
    // files + 1 empty folder = 100, five of them and their parent give 501, and twenty of those
    // 10020.
    std::size_t entries = 0;
    for (int a = 0; a < 20; ++a) {
      for (int b = 0; b < 5; ++b, ++entries) {
        const std::string folder = "src/d" + std::to_string(a) + "/e" + std::to_string(b);
        fs::create_directories(dir.str() + "/" + folder);
        for (int f = 0; f < 98; ++f, ++entries) {
          // Distinct for each file, as f stays below 100 and b below 10; contents, mode and time
          // are all derived from it.
          const unsigned n = static_cast<unsigned>(a * 1000 + b * 100 + f);
          // Ten files of each folder are empty, one has 300000 bytes, and the rest vary below
          // 20000: for n = 2, 15838. Odd files get random bytes and even ones a single repeated
          // letter, so data that compresses badly and data that compresses well are both covered.
          const std::size_t size = f % 10 == 0 ? 0 : f == 1 ? 300000 : (n * 7919u) % 20000;
          const std::string path = dir.Write(folder + "/f" + std::to_string(f) + (f % 3 ? ".txt" : ".bin"),
                                             f % 2 ? RandomBytes(size, n) : std::string(size, static_cast<char>('a' + f % 26)));
          ::chmod(path.c_str(), modes[n % 6]);
          // Adds a fraction of n % 1000 milliseconds, so that times are not all whole seconds.
          const timespec when[2] = {{1600000000 + n, 0}, {1600000000 + n, static_cast<long>(n % 1000) * 1000000}};
          ::utimensat(AT_FDCWD, path.c_str(), when, 0);
        }
        fs::create_directories(dir.str() + "/" + folder + "/vide");
        ++entries;
      }
      ++entries;
    }
    // Folders' own times last: what was written in them changed theirs.
    for (int a = 0; a < 20; ++a) {
      // From the inside out: the empty folder, the one around it, then the outer one.
      for (int b = 0; b < 5; ++b) {
        const std::string folder = src + "/d" + std::to_string(a) + "/e" + std::to_string(b);
        const timespec when[2] = {{1500000000 + a * 10 + b, 0}, {1500000000 + a * 10 + b, 0}};
        ::utimensat(AT_FDCWD, (folder + "/vide").c_str(), when, 0);
        ::utimensat(AT_FDCWD, folder.c_str(), when, 0);
      }
      const timespec when[2] = {{1400000000 + a, 0}, {1400000000 + a, 0}};
      ::utimensat(AT_FDCWD, (src + "/d" + std::to_string(a)).c_str(), when, 0);
    }
    ASSERT_GE(entries, 10000u);
    const std::string password = "motdepasse";
    const std::string set = dir.Write(
        "Arbre.zlv", SetFile(dest, encrypted ? "1" + EncryptPwd(password, CipherKeys{}) : "0", "A" + src + "/*.*\r\n"));
    const auto backup = ZelvaneRun(Quote(set));
    ASSERT_EQ(backup.status, 0) << backup.output;
    const std::string archive = dest + "/Arbre01.zip";

    const std::string mine = dir.str() + "/zelvane-run", theirs = dir.str() + "/bsdtar";
    const auto restored = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(mine));
    ASSERT_EQ(restored.status, 0) << restored.output;
    EXPECT_NE(restored.output.find("0 laissé tel quel, 0 non restauré."), std::string::npos) << restored.output;
    // An independent reader of the same archive, given the password on its command line when there
    // is one.
    const auto peer = RunCommand("mkdir -p " + Quote(theirs) + " && bsdtar -xpf " + Quote(archive) + " -C " +
                                 Quote(theirs) + (encrypted ? " --passphrase " + password : "") + " </dev/null");
    ASSERT_EQ(peer.status, 0) << peer.output;

    // On one core: the keys of encrypted entries derived one by one as they come.
    const std::string alone = dir.str() + "/un-coeur";
    // `taskset` pins the runner to a single core, so that the result can be compared with the
    // unrestricted run.
    const auto oneCore = RunCommand("taskset -c 0 " + Quote(Runner()) + " --restore " + Quote(set) + " 1 --to " +
                                    Quote(alone) + " </dev/null");
    ASSERT_EQ(oneCore.status, 0) << oneCore.output;

    const auto backedUp = TreeBelow(src);
    const auto ours = TreeBelow(mine + src);
    EXPECT_EQ(backedUp.size(), entries);
    // These two comparisons are exact, fractions of a second included, since all three trees come
    // from the same archive.
    EXPECT_EQ(ours, TreeBelow(theirs + src));
    EXPECT_EQ(ours, TreeBelow(alone + src));
    // Against the source: all but the nanoseconds, which the archive does not keep.
    std::size_t compared = 0;
    for (const auto& [path, what] : backedUp) {
      const auto found = ours.find(path);
      ASSERT_NE(found, ours.end()) << path;
      // Removes the part from the dot after " time " up to " bytes ": "time 1600000002.2000000
      // bytes 9" becomes "time 1600000002 bytes 9". The search starts at " time " so that it finds
      // that dot.
      const auto seconds = [](const std::string& text) {
        const auto dot = text.find('.', text.find(" time "));
        return text.substr(0, dot) + text.substr(text.find(" bytes "));
      };
      EXPECT_EQ(seconds(found->second), seconds(what)) << path;
      ++compared;
    }
    // The loop proves that nothing of the source is missing; equal counts prove that the restore
    // added nothing.
    EXPECT_EQ(compared, ours.size());
  }
}

}  // namespace
}  // namespace zelvane::test
