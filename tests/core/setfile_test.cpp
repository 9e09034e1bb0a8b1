/*
 * Checks reading and writing of the line-based backup set format, from raw bytes up to files on
 * disk. The parsing tests feed bytes, often built with File, to Parse and compare the status, the
 * last line accepted and the fields; the writing tests encode a set and compare exact bytes or
 * load the result back. Text is UTF-8 in a BackupSet and Windows-1252 in the file, so expected
 * bytes use hex escapes where expected fields use plain accents. The disk tests each work in a
 * TempDir of their own.
 */
#include "core/setfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "core/cp1252.h"
#include "core/version.h"
#include "support/scripted_messages.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using Status = SetFileLoad::Status;
using test::TempDir;

const CipherKeys kKeys;
const std::string kEndsAfterLine5 = "Set de sauvegarde Zelvane\r\n2.0.0\r\n/dest\r\n2\r\n4\r\n";

bool SameVersion(std::string_view v) { return v == kProgramVersion; }

SetFileLoad Parse(const std::string& bytes) { return ParseSetFile(bytes, kKeys, SameVersion); }

// A set file of the current layout; `tail` holds line 7 and the sources.
std::string File(const std::string& destination, const std::string& level, const std::string& kept,
                 const std::string& crypt, const std::string& tail, const std::string& version = "2.0.0") {
  return "Set de sauvegarde Zelvane\r\n" + version + "\r\n" + destination + "\r\n" + level + "\r\n" + kept +
         "\r\n" + crypt + "\r\n" + tail;
}

TEST(SetFileTest, SplitsLinesOnCrLfAndCrAloneButNotOnLf) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitSetFileLines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(SplitSetFileLines("a\rb\rc"), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitSetFileLines("a\nb\r\nc"), (V{"a\nb", "c"}));
  EXPECT_EQ(SplitSetFileLines("a\r\n\r\n"), (V{"a", ""}));
  // The first CR ends "a" and the CR LF after it ends an empty line. A final line end opens no
  // further line, so the result has two lines, not three.
  EXPECT_EQ(SplitSetFileLines("a\r\r\n"), (V{"a", ""}));
  EXPECT_EQ(SplitSetFileLines(""), V{});
}

TEST(SetFileTest, NumericValueTakesTheLeadingNumberRoundedHalfToEven) {
  const struct {
    const char* text;
    long long value;
  } cases[] = {{"3", 3},     {"4abc", 4}, {"abc", 0},  {"", 0},       {" 7", 7},   {"-1", -1},
               {"2.5", 2},   {"3.5", 4},  {"0.5", 0},  {"-2.5", -2},  {"12", 12}, {"+5", 5},
               {"1.49", 1},  {"9.", 9},   {".6", 1},   {"99999999999999999999", 2147483648LL}};
  // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4. Text without a leading number counts
  // as 0, and the twenty-digit value stops at 2147483648, one above the largest signed 32-bit
  // integer, so check the range before narrowing a result to int.
  for (const auto& c : cases) EXPECT_EQ(NumericValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(SetFileTest, ReadsEveryFieldOfACurrentFile) {
  const std::string pwd = EncryptPwd("s\xe9same", kKeys);  // "sésame" in Windows-1252
  const auto load = Parse(File("/home/anne/Sauvegardes d\xe9t\xe9", "1", "5", "1" + pwd,
                               "1\r\nX/home/anne/lettre.doc\r\nA/home/anne/Docs/*.*\r\nB/tmp/*.txt\r\n"));
  ASSERT_EQ(load.status, Status::Ok);
  EXPECT_TRUE(load.sameVersion);
  const BackupSet& set = load.set;
  EXPECT_EQ(set.destination, "/home/anne/Sauvegardes dété");
  EXPECT_EQ(set.compression, 1);
  EXPECT_EQ(set.kept, 5);
  EXPECT_TRUE(set.encrypt);
  EXPECT_EQ(set.password, "sésame");
  EXPECT_EQ(set.includeEmptyFolders, 1);
  const std::vector<SourceEntry> expected = {
      {'X', "/home/anne/lettre.doc"}, {'A', "/home/anne/Docs/*.*"}, {'B', "/tmp/*.txt"}};
  EXPECT_EQ(set.sources, expected);
}

TEST(SetFileTest, ReadsCrOnlyLfInsideAndAMissingLastLineEnd) {
  const std::string bytes =
      "Set de sauvegarde Zelvane\r2.0.0\r/dest\r0\r3\r0\r0\rX/home/a\nb.txt\rB/tmp/*.*";
  const auto load = Parse(bytes);
  ASSERT_EQ(load.status, Status::Ok);
  const std::vector<SourceEntry> expected = {{'X', "/home/a\nb.txt"}, {'B', "/tmp/*.*"}};
  EXPECT_EQ(load.set.sources, expected);
}

TEST(SetFileTest, OlderVersionWithoutLineSevenLoadsEveryEntry) {
  test::RecordingSink ui;
  const std::string bytes = "Set de sauvegarde Zelvane\r\n1.5.0\r\n/dest\r\n0\r\n3\r\n0\r\nX/a.doc\r\nA/docs/*.*\r\n";
  const auto load = ParseSetFile(bytes, kKeys, [&](std::string_view v) { return TestVersion(v, ui); });
  ASSERT_EQ(load.status, Status::Ok);
  EXPECT_FALSE(load.sameVersion);
  EXPECT_EQ(load.set.includeEmptyFolders, 0);
  EXPECT_EQ(load.set.sources, (std::vector<SourceEntry>{{'X', "/a.doc"}, {'A', "/docs/*.*"}}));
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text,
            "Conflit de VERSION.\r\nVersion attendue: 2.0.0\r\nVersion constatée: 1.5.0\r\n"
            "Le chargement va se poursuivre, mais des erreurs sont possibles.\r\n\r\n"
            "Enregistrer le fichier dans le nouveau format.");
  EXPECT_EQ(ui.shown[0].icon, MsgIcon::Information);
  EXPECT_EQ(ui.shown[0].buttons, MsgButtons::Ok);

  // Saved again, it gains line 7 and the program's version.
  const auto saved = EncodeSetFile(load.set, kKeys);
  ASSERT_TRUE(saved.bytes);
  EXPECT_EQ(*saved.bytes, File("/dest", "0", "3", "0", "0\r\nX/a.doc\r\nA/docs/*.*\r\n"));
}

TEST(SetFileTest, OtherVersionWithLineSevenTakesItAsAFirstEntry) {
  const auto load = Parse(File("/dest", "0", "3", "0", "1\r\nX/a.doc\r\n", "2.1.0"));
  ASSERT_EQ(load.status, Status::Ok);
  EXPECT_EQ(load.set.sources, (std::vector<SourceEntry>{{'B', ""}, {'X', "/a.doc"}}));
  const auto saved = EncodeSetFile(load.set, kKeys);
  ASSERT_TRUE(saved.bytes);
  EXPECT_EQ(*saved.bytes, File("/dest", "0", "3", "0", "0\r\nB\r\nX/a.doc\r\n"));
}

TEST(SetFileTest, TestVersionIsSilentOnTheProgramsVersion) {
  test::RecordingSink ui;
  EXPECT_TRUE(TestVersion("2.0.0", ui));
  EXPECT_FALSE(TestVersion("2.0.0 ", ui));
  EXPECT_EQ(ui.shown.size(), 1u);
}

TEST(SetFileTest, DamagedFilesStopWhereTheyFailAndKeepWhatWasRead) {
  const struct {
    const char* name;
    std::string bytes;
    Status status;
    int lastLine;
  } cases[] = {
      {"wrong header case", "Set de Sauvegarde Zelvane\r\n2.0.0\r\n", Status::BadHeader, 0},
      {"empty file", "", Status::BadHeader, 0},
      {"ends after line 5", kEndsAfterLine5, Status::Incomplete, 5},
      {"line 5 is 12", File("/dest", "2", "12", "0", "0\r\n"), Status::Incomplete, 4},
      {"line 5 is 0", File("/dest", "2", "0", "0", "0\r\n"), Status::Incomplete, 4},
      {"line 4 is 4", File("/dest", "4", "3", "0", "0\r\n"), Status::Incomplete, 3},
      {"line 4 is -2", File("/dest", "-2", "3", "0", "0\r\n"), Status::Incomplete, 3},
      {"line 7 is 3", File("/dest", "0", "3", "0", "3\r\n"), Status::Incomplete, 6},
      {"no line 7", File("/dest", "0", "3", "0", ""), Status::Incomplete, 6},
  };
  for (const auto& c : cases) {
    const auto load = Parse(c.bytes);
    EXPECT_EQ(load.status, c.status) << c.name;
    EXPECT_EQ(load.lastLine, c.lastLine) << c.name;
  }
  // Values read before the failure stay; the others are a new set's.
  const auto load = Parse(kEndsAfterLine5);
  EXPECT_EQ(load.set.destination, "/dest");
  EXPECT_EQ(load.set.compression, 2);
  EXPECT_EQ(load.set.kept, 4);
  EXPECT_FALSE(load.set.encrypt);
}

TEST(SetFileTest, ValueRulesOfTheFixedLines) {
  // "4abc" loads as 4, "-1" as no level, "2" as the undetermined include state.
  auto load = Parse(File("/d", "-1", "4abc", "0xyz", "2\r\n"));
  ASSERT_EQ(load.status, Status::Ok);
  EXPECT_EQ(load.set.compression, -1);
  EXPECT_EQ(load.set.kept, 4);
  // The leading 0 of "0xyz" turns encryption off, and the rest of the line is ignored.
  EXPECT_FALSE(load.set.encrypt);
  EXPECT_EQ(load.set.includeEmptyFolders, 2);
  // An empty line 6 means encryption with an empty password.
  load = Parse(File("/d", "0", "3", "", "0\r\n"));
  ASSERT_EQ(load.status, Status::Ok);
  EXPECT_TRUE(load.set.encrypt);
  EXPECT_EQ(load.set.password, "");
}

TEST(SetFileTest, OtherKindLettersBecomeFolderEntries) {
  // The first character of a line is its kind and the remainder its path. No line is dropped: the
  // blank one becomes a 'B' entry with an empty path, and lower-case x does not count as 'X'.
  const auto load = Parse(File("/d", "0", "3", "0", "0\r\nZ:\\x\r\n\r\nA/a/*.*\r\nx/lower\r\n"));
  ASSERT_EQ(load.status, Status::Ok);
  const std::vector<SourceEntry> expected = {{'B', ":\\x"}, {'B', ""}, {'A', "/a/*.*"}, {'B', "/lower"}};
  EXPECT_EQ(load.set.sources, expected);
}

BackupSet SampleSet() {
  BackupSet set;
  set.destination = "/media/clé USB/Sauvegardes";
  set.compression = 3;
  set.kept = 9;
  set.encrypt = true;
  set.password = "Mot€passe";
  set.includeEmptyFolders = 1;
  set.sources = {{'X', "/home/anne/Lettre à Noël.odt"}, {'A', "/home/anne/Docs/*.*"}, {'B', "/etc/*.conf"}};
  return set;
}

TEST(SetFileTest, WritesTheLineTableInWindows1252WithCrLf) {
  BackupSet set = SampleSet();
  set.password = "ab";
  const auto encoded = EncodeSetFile(set, kKeys);
  ASSERT_TRUE(encoded.bytes);
  // EncryptPwd supplies the expected cipher bytes, so this pins the order and encoding of the
  // lines, not the cipher itself.
  EXPECT_EQ(*encoded.bytes,
            "Set de sauvegarde Zelvane\r\n2.0.0\r\n/media/cl\xe9 USB/Sauvegardes\r\n3\r\n9\r\n1" +
                EncryptPwd("ab", kKeys) +
                "\r\n1\r\nX/home/anne/Lettre \xe0 No\xebl.odt\r\nA/home/anne/Docs/*.*\r\nB/etc/*.conf\r\n");
  set.encrypt = false;
  set.password.clear();
  EXPECT_NE(EncodeSetFile(set, kKeys).bytes->find("\r\n9\r\n0\r\n1\r\n"), std::string::npos);
}

TEST(SetFileTest, SaveLoadSaveGivesTheSameSetAndTheSameBytes) {
  TempDir dir;
  const std::string path = dir.str() + "/Daily.zlv";
  const BackupSet set = SampleSet();
  ASSERT_TRUE(SaveSetFile(path, set, kKeys).ok);
  const std::string first = test::ReadFile(path);
  const auto load = LoadSetFile(path, kKeys, SameVersion);
  ASSERT_EQ(load.status, Status::Ok);
  EXPECT_EQ(load.set, set);
  ASSERT_TRUE(SaveSetFile(path, load.set, kKeys).ok);
  EXPECT_EQ(test::ReadFile(path), first);
}

TEST(SetFileTest, EveryByteOfAStoredPasswordSurvivesExceptLineEnds) {
  // Cipher bytes from every clear byte value, in both parities.
  for (int length : {1, 2}) {
    for (int b = 1; b < 256; ++b) {
      BackupSet set = SampleSet();
      set.password = Cp1252ToUtf8(std::string(static_cast<std::size_t>(length), static_cast<char>(b)));
      const auto encoded = EncodeSetFile(set, kKeys);
      if (!encoded.bytes) {
        // Encoding may fail here just for a password that PasswordStorable also refuses, so the
        // two have to agree. Length 1 with byte 210 is such a case: its cipher byte is a LF.
        EXPECT_FALSE(PasswordStorable(set.password, kKeys));
        continue;
      }
      const auto load = Parse(*encoded.bytes);
      ASSERT_EQ(load.status, Status::Ok);
      EXPECT_EQ(load.set.password, set.password) << "byte " << b;
    }
  }
}

TEST(SetFileTest, PasswordsWhoseCipherHoldsALineEndAreRefused) {
  // 'Q' + 188 = 269 = 13 (mod 256): a CR in line 6 would split it.
  const std::string clear = Cp1252ToUtf8(std::string(1, static_cast<char>(256 + 13 - 'Q'))) + "a";
  EXPECT_FALSE(PasswordStorable(clear, kKeys));
  // A one-character password is shifted by '8' (56), where the longer one above starts with 'Q'
  // (81). 10 - 56 + 256 = 210, and 210 + 56 = 266 = 10 (mod 256), a LF. That is refused too,
  // although a LF alone does not split lines.
  EXPECT_FALSE(PasswordStorable(Cp1252ToUtf8(std::string(1, static_cast<char>(10 - '8' + 256))), kKeys));
  EXPECT_FALSE(PasswordStorable("日本", kKeys));
  EXPECT_TRUE(PasswordStorable("secret", kKeys));
  BackupSet set = SampleSet();
  set.password = clear;
  const auto encoded = EncodeSetFile(set, kKeys);
  EXPECT_FALSE(encoded.bytes);
  EXPECT_EQ(encoded.message,
            "Le mot de passe ne peut pas être enregistré dans un set de sauvegarde. Choisissez-en un autre.");
}

TEST(SetFileTest, APathWindows1252CannotHoldIsRefusedAndTheOldFileStays) {
  TempDir dir;
  const std::string path = dir.Write("Daily.zlv", "old content");
  for (const bool inDestination : {true, false}) {
    BackupSet set = SampleSet();
    const std::string bad = "/home/anne/写真";
    (inDestination ? set.destination : set.sources[1].path) = bad;
    const auto saved = SaveSetFile(path, set, kKeys);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.message,
              "Le chemin suivant contient des caractères qu'un set de sauvegarde ne peut pas enregistrer :\r\n" +
                  bad + "\r\nRenommez-le ou choisissez-en un autre.");
    // The refusal must come before the target is touched; truncating it first would lose the old
    // content.
    EXPECT_EQ(test::ReadFile(path), "old content");
  }
  BackupSet set = SampleSet();
  set.sources[0].path = "/tmp/a\rb";  // a CR would split the line
  EXPECT_FALSE(SaveSetFile(path, set, kKeys).ok);
  EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "Daily.zlv");
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SetFileTest, AFileHoldingAPasswordIsReadableByItsOwnerOnly) {
  TempDir dir;
  const std::string path = dir.Write("Daily.zlv", "old");
  fs::permissions(path, fs::perms(0644));
  BackupSet set = SampleSet();
  ASSERT_TRUE(SaveSetFile(path, set, kKeys).ok);
  EXPECT_EQ(ModeOf(path), 0600u);
  // Without a password the file keeps its mode; a new file follows the umask.
  set.encrypt = false;
  set.password.clear();
  fs::permissions(path, fs::perms(0640));
  ASSERT_TRUE(SaveSetFile(path, set, kKeys).ok);
  EXPECT_EQ(ModeOf(path), 0640u);
  // A fixed umask makes the result predictable: 0666 without the bits of 022 is 0644. It applies
  // to the whole process, so the old one is put back after the save.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(SaveSetFile(dir.str() + "/New.zlv", set, kKeys).ok);
  ::umask(old);
  EXPECT_EQ(ModeOf(dir.str() + "/New.zlv"), 0644u);
  // Encryption with an empty password stores no secret ("1" alone).
  set.encrypt = true;
  // The file still has 0640 from the step above. A stored password is what tightens the mode, not
  // the encrypt flag alone.
  ASSERT_TRUE(SaveSetFile(path, set, kKeys).ok);
  EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(SetFileTest, SavingThroughASymbolicLinkUpdatesTheLinkedFile) {
  TempDir dir;
  const std::string real = dir.Write("real/Daily.zlv", "old");
  fs::create_symlink(real, dir.path() / "link.zlv");
  ASSERT_TRUE(SaveSetFile(dir.str() + "/link.zlv", SampleSet(), kKeys).ok);
  // Renaming a new file onto the given path would replace the link by a regular file, so a save
  // has to reach the link's target and leave the link in place.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.zlv"));
  EXPECT_EQ(LoadSetFile(real, kKeys, SameVersion).set, SampleSet());
}

TEST(SetFileTest, AFailedWriteLeavesTheOldFileIntactAndNoTemporaryFile) {
  TempDir dir;
  const std::string old = File("/old", "0", "3", "0", "0\r\nX/old.txt\r\n");
  const std::string path = dir.Write("Daily.zlv", old);
  BackupSet big = SampleSet();
  // Each entry takes 50 bytes (kind letter, 47 of path, CR LF), so 200 of them make 10000 bytes,
  // far beyond the 512-byte limit below.
  big.sources.assign(200, SourceEntry{'X', "/a/rather/long/path/to/make/the/file/larger.txt"});
  // A file size limit makes the write fail half-way, as a full disk would.
  const int status = test::RunInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{512, 512};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const auto saved = SaveSetFile(path, big, kKeys);
    return !saved.ok && saved.message == "Une erreur s'est produite pendant l'enregistrement du fichier." ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::ReadFile(path), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A folder that does not exist fails the same way.
  EXPECT_FALSE(SaveSetFile(dir.str() + "/missing/Daily.zlv", big, kKeys).ok);
}

TEST(SetFileTest, AFileThatCannotBeOpenedLoadsNothing) {
  TempDir dir;
  const auto load = LoadSetFile(dir.str() + "/absent.zlv", kKeys, SameVersion);
  EXPECT_EQ(load.status, Status::CannotOpen);
  EXPECT_EQ(load.lastLine, 0);
}

}  // namespace
}  // namespace zelvane
