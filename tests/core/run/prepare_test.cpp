/*
 * Checks the two ways a backup run is prepared: PrepareFromSetFile, which parses a .zlv file, and
 * PrepareFromEditor, which takes an EditorSet already in memory. Both write to recording doubles,
 * so a test compares the exact sequence of engine calls, the texts reported and the password
 * handed back. The order differs between them: the set file path gives the compression level
 * before the archive name, the editor path after it. A refusal must show as false, a last text
 * with the reason, and no engine call.
 */
#include "core/run/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/cipher.h"
#include "recording_zip.h"
#include "support/scripted_messages.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// What one call of Prepare left in its doubles, copied out because the doubles are locals of that
// function.
struct Prepared {
  bool ok;
  std::vector<std::string> calls;
  std::vector<std::string> texts;
  std::vector<test::ShownMessage> messages;
  std::string password;
};

// Each call gets fresh doubles and its own BackupRun, so nothing carries over between rows. The
// run has ended by the time the caller looks at the disk. The default CipherKeys must match those
// a test enciphers its password with.
Prepared Prepare(const std::string& setPath) {
  test::RecordingZip zip;
  test::RecordingReporter reporter;
  test::RecordingSink ui;
  test::NoEvents events;
  BackupRun run(events);
  Prepared out;
  out.ok = PrepareFromSetFile({setPath, CipherKeys{}}, run, zip, reporter, ui, out.password);
  out.calls = zip.calls;
  out.texts = reporter.texts;
  out.messages = ui.shown;
  return out;
}

// Sorted because directory_iterator promises no order. It throws when the folder does not exist.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Header(const std::string& version = "2.0.0") { return "Set de sauvegarde Zelvane\r\n" + version + "\r\n"; }

TEST(PrepareTest, CallsTheEngineInOrderAndExpandsOnlyFolderTrees) {
  TempDir dir;
  const std::string docs = dir.str() + "/Docs";
  for (const char* sub : {"b", "a", "a/deep", ".hidden"}) fs::create_directories(docs + "/" + sub);
  // Never created: a missing destination counts as one without earlier archives, hence number 01.
  const std::string dest = dir.str() + "/Sauvegardes";
  // The password "clé" is stored enciphered from its Windows-1252 bytes.
  const std::string cipher = EncryptPwd(std::string("cl\xe9"), CipherKeys{});
  const std::string set =
      dir.Write("Daily.zlv", Header() + dest + "\r\n1\r\n3\r\n1" + cipher + "\r\n1\r\nX" + dir.str() +
                                 "/lettre.doc\r\nA" + docs + "/*.doc\r\nB" + docs + "/*.*\r\nA" + dir.str() +
                                 "/absent/*.*\r\n");
  const auto out = Prepare(set);
  ASSERT_TRUE(out.ok);
  // Subfolders come level by level, sorted within each level, so "a/deep" follows "b". A tree
  // whose folder is absent still hands over its own spec.
  const std::vector<std::string> expected = {
      "CompressionLevel 6",
      "ZipFileName " + dest + "/Daily01.zip",
      "Encrypt 1",
      "IncludeEmptyFolders 1",
      "AddFileSpec " + dir.str() + "/lettre.doc",
      "AddFileSpec " + docs + "/*.doc",
      "AddFileSpec " + docs + "/.hidden/*.doc",  // hidden folders are walked too
      "AddFileSpec " + docs + "/a/*.doc",
      "AddFileSpec " + docs + "/b/*.doc",
      "AddFileSpec " + docs + "/a/deep/*.doc",
      "AddFileSpec " + docs + "/*.*",
      "AddFileSpec " + dir.str() + "/absent/*.*",
  };
  EXPECT_EQ(out.calls, expected);
  // The deciphered byte E9 comes back as UTF-8.
  EXPECT_EQ(out.password, "clé");
  EXPECT_EQ(out.texts, (std::vector<std::string>{"Traite les sauvegardes antérieures.",
                                                 "Etablit la liste des fichiers à sauvegarder."}));
  EXPECT_TRUE(out.messages.empty());
}

// An unset option means no call at all, not a call with 0: " 1" and -1 give no CompressionLevel,
// and "0abc" gives neither Encrypt nor a password. Empty folders differ: 0 is passed on as 0, and
// 2 as 1. The expected number 01 supposes that /d holds no archive of the set S.
TEST(PrepareTest, LinesThatLeaveOptionsUnset) {
  TempDir dir;
  const struct {
    const char* what;
    std::string body;
    std::vector<std::string> calls;
    std::string password;
  } cases[] = {
      {"level ' 1', no encryption behind a 0", "/d\r\n 1\r\n3\r\n0abc\r\n0\r\nB/x/*.*\r\n",
       {"ZipFileName /d/S01.zip", "IncludeEmptyFolders 0", "AddFileSpec /x/*.*"}, ""},
      {"level -1, empty line 6 means an empty password", "/d\r\n-1\r\n3\r\n\r\n2\r\n",
       {"ZipFileName /d/S01.zip", "Encrypt 1", "IncludeEmptyFolders 1"}, ""},
      {"level 3 stores; an empty source line hands an empty file spec", "/d\r\n3\r\n3\r\n0\r\n0\r\n\r\n",
       {"CompressionLevel 0", "ZipFileName /d/S01.zip", "IncludeEmptyFolders 0", "AddFileSpec "}, ""},
  };
  for (const auto& c : cases) {
    const auto out = Prepare(dir.Write("S.zlv", Header() + c.body));
    EXPECT_TRUE(out.ok) << c.what;
    EXPECT_EQ(out.calls, c.calls) << c.what;
    EXPECT_EQ(out.password, c.password) << c.what;
  }
}

TEST(PrepareTest, AnotherVersionWarnsAndTakesLineSevenAsTheFirstSource) {
  TempDir dir;
  const auto out = Prepare(dir.Write("S.zlv", Header("1.5.0") + "/d\r\n2\r\n3\r\n0\r\n1\r\nX/a.txt\r\n"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.calls, (std::vector<std::string>{"CompressionLevel 2", "ZipFileName /d/S01.zip", "AddFileSpec ",
                                                 "AddFileSpec /a.txt"}));
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_NE(out.messages[0].text.find("Version constatée: 1.5.0"), std::string::npos);
}

// The whole set is read and checked before anything in the destination is
// touched: a refused set leaves its archives as they were.
TEST(PrepareTest, ARefusedSetTouchesNothing) {
  TempDir dir;
  const std::string dest = dir.str() + "/dest";
  fs::create_directory(dest);
  for (const char* name : {"S01.zip", "S02.zip", "S03.zip"}) dir.Write(std::string("dest/") + name, name);
  const std::string path = dir.str() + "/S.zlv";
  const std::string access = "Une erreur s'est produite lors de l'accès à " + path + ".";
  const std::string damaged = "Le fichier " + path + " est endommagé";
  const std::string unchanged = " Aucune sauvegarde n'a été modifiée.";
  const struct {
    const char* what;
    // No value means that no set file is written. Contents with a NUL are built with an explicit
    // length, since a plain literal would end at the NUL.
    std::optional<std::string> content;
    std::string text;
    std::string file = "S.zlv";
  } cases[] = {
      {"no file", std::nullopt, access},
      {"header case", std::string("Set de sauvegarde zelvane\r\n2.0.0\r\n") + dest + "\r\n0\r\n3\r\n0\r\n0\r\n",
       "Erreur dans l'en-tête du fichier " + path},
      {"ends after line 5", Header() + dest + "\r\n0\r\n3\r\n", access},
      {"ends before line 7", Header() + dest + "\r\n0\r\n3\r\n0\r\n", access},
      {"level 4", Header() + dest + "\r\n4\r\n3\r\n0\r\n0\r\n",
       damaged + " : la valeur de sa ligne 4 n'est pas admise." + unchanged},
      {"count 0", Header() + dest + "\r\n0\r\n0\r\n0\r\n0\r\n",
       damaged + " : la valeur de sa ligne 5 n'est pas admise." + unchanged},
      {"empty destination", Header() + "\r\n0\r\n3\r\n0\r\n0\r\nX/a\r\n",
       "Le set de sauvegarde n'indique pas de répertoire destination." + unchanged},
      {"relative destination", Header() + "dest\r\n0\r\n3\r\n0\r\n0\r\nX/a\r\n",
       "Le répertoire destination « dest » n'est pas un chemin absolu : il doit commencer par « / »." + unchanged},
      {"NUL in the destination", Header() + dest + std::string("\0x", 2) + "\r\n0\r\n3\r\n0\r\n0\r\n",
       damaged + " : le répertoire destination contient un caractère nul." + unchanged},
      {"NUL in a source", Header() + dest + "\r\n0\r\n3\r\n0\r\n0\r\nX/a\r\nA/b" + std::string("\0", 1) + "/*.*\r\n",
       damaged + " : la source n° 2 contient un caractère nul." + unchanged},
  };
  for (const auto& c : cases) {
    // Removes the set of the previous row, without which the "no file" row would depend on its
    // place in the table.
    fs::remove(path);
    if (c.content) dir.Write(c.file, *c.content);
    const auto out = Prepare(path);
    EXPECT_FALSE(out.ok) << c.what;
    // Stops the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(out.texts.empty()) << c.what;
    EXPECT_EQ(out.texts.back(), c.text) << c.what;
    // The NUL in source 2 comes after a valid source 1, yet not even that one may have reached the
    // engine.
    EXPECT_TRUE(out.calls.empty()) << c.what;
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"S01.zip", "S02.zip", "S03.zip"})) << c.what;
  }
  // A set file named ".zlv" has no set name: it would own every "??.zip".
  const std::string unnamed = dir.Write(".zlv", Header() + dest + "\r\n0\r\n1\r\n0\r\n0\r\nX/a\r\n");
  const auto out = Prepare(unnamed);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.texts.back(), "Le set de sauvegarde « .zlv » n'a pas de nom : renommez le fichier (par exemple "
                              "Quotidien.zlv) avant de l'exécuter." + unchanged);
  EXPECT_EQ(Names(dest), (std::vector<std::string>{"S01.zip", "S02.zip", "S03.zip"}));
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

TEST(PrepareFromEditorTest, RotatesThenSetsOptionsAndExpandsRowsWithTheFolderImage) {
  TempDir dir;
  fs::create_directories(dir.path() / "docs" / "sub");
  EditorSet set;
  // The trailing separator must not be doubled in the archive path.
  set.destination = dir.str() + "/dest/";
  set.setFileName = "Sans Titre.zlv";
  set.kept = 3;
  set.compressionIndex = 2;
  set.encrypt = true;
  set.password = "clé";
  set.includeEmptyFolders = 2;  // undetermined counts as set
  set.rows = {{dir.str() + "/a.txt", false}, {dir.str() + "/docs/*.*", true}, {dir.str() + "/docs/*.txt", false}};
  test::RecordingZip zip;
  test::RecordingReporter reporter;
  test::NoEvents events;
  std::string password;
  {
    BackupRun run(events);
    ASSERT_TRUE(PrepareFromEditor(set, run, zip, reporter, password));
  }
  EXPECT_EQ(zip.calls, (std::vector<std::string>{
                           "ZipFileName " + dir.str() + "/dest/Sans Titre01.zip",
                           "CompressionLevel 2",
                           "Encrypt 1",
                           "IncludeEmptyFolders 1",
                           "AddFileSpec " + dir.str() + "/a.txt",
                           "AddFileSpec " + dir.str() + "/docs/*.*",
                           "AddFileSpec " + dir.str() + "/docs/sub/*.*",
                           "AddFileSpec " + dir.str() + "/docs/*.txt",
                       }));
  EXPECT_EQ(password, "clé");

  // No level chosen, no encryption, include clear; a failing rotation stops before anything else.
  set.compressionIndex = -1;
  set.encrypt = false;
  set.includeEmptyFolders = 0;
  set.rows.resize(1);
  zip.calls.clear();
  // Emptied so that the check below cannot pass or fail on the password of the first run.
  password.clear();
  {
    BackupRun run(events);
    ASSERT_TRUE(PrepareFromEditor(set, run, zip, reporter, password));
  }
  EXPECT_EQ(zip.calls, (std::vector<std::string>{"ZipFileName " + dir.str() + "/dest/Sans Titre01.zip",
                                                 "IncludeEmptyFolders 0", "AddFileSpec " + dir.str() + "/a.txt"}));
  EXPECT_EQ(password, "");
  // The editor path admits 1 to 9, narrower than the 1 to 99 of Rotation itself. The refusal comes
  // before ZipFileName, so no call is recorded. The reporter is shared by all three runs, hence
  // back().
  set.kept = 0;
  zip.calls.clear();
  BackupRun run(events);
  EXPECT_FALSE(PrepareFromEditor(set, run, zip, reporter, password));
  EXPECT_TRUE(zip.calls.empty());
  EXPECT_EQ(reporter.texts.back(), "Le nombre de sauvegardes à conserver (0) n'est pas valide : il doit être compris "
                                   "entre 1 et 9. Aucune sauvegarde n'a été modifiée.");
}

}  // namespace
}  // namespace zelvane
