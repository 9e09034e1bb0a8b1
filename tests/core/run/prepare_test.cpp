#include "core/run/prepare.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/cipher.h"
#include "recording_zip.h"
#include "support/scripted_messages.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

struct Prepared {
  bool ok;
  std::vector<std::string> calls;
  std::vector<std::string> texts;
  std::vector<test::ShownMessage> messages;
  std::string password;
};

Prepared Prepare(const std::string& setPath) {
  test::RecordingZip zip;
  test::RecordingReporter reporter;
  test::RecordingSink ui;
  Prepared out;
  out.ok = PrepareFromSetFile({setPath, CipherKeys{}}, zip, reporter, ui, out.password);
  out.calls = zip.calls;
  out.texts = reporter.texts;
  out.messages = ui.shown;
  return out;
}

std::string Header(const std::string& version = "2.0.0") { return "Set de sauvegarde Zelvane\r\n" + version + "\r\n"; }

TEST(PrepareTest, CallsTheEngineInOrderAndExpandsOnlyFolderTrees) {
  TempDir dir;
  const std::string docs = dir.str() + "/Docs";
  for (const char* sub : {"b", "a", "a/deep", ".hidden"}) fs::create_directories(docs + "/" + sub);
  const std::string dest = dir.str() + "/Sauvegardes";
  // The password "clé" is stored enciphered from its Windows-1252 bytes.
  const std::string cipher = EncryptPwd(std::string("cl\xe9"), CipherKeys{});
  const std::string set =
      dir.Write("Daily.zlv", Header() + dest + "\r\n1\r\n3\r\n1" + cipher + "\r\n1\r\nX" + dir.str() +
                                 "/lettre.doc\r\nA" + docs + "/*.doc\r\nB" + docs + "/*.*\r\nA" + dir.str() +
                                 "/absent/*.*\r\n");
  const auto out = Prepare(set);
  ASSERT_TRUE(out.ok);
  const std::vector<std::string> expected = {
      "CompressionLevel 6",
      "ZipFileName " + dest + "/Daily01.zip",
      "Encrypt 1",
      "IncludeEmptyFolders 1",
      "AddFileSpec " + dir.str() + "/lettre.doc",
      "AddFileSpec " + docs + "/*.doc",
      "AddFileSpec " + docs + "/a/*.doc",
      "AddFileSpec " + docs + "/b/*.doc",
      "AddFileSpec " + docs + "/a/deep/*.doc",
      "AddFileSpec " + docs + "/*.*",
      "AddFileSpec " + dir.str() + "/absent/*.*",
  };
  EXPECT_EQ(out.calls, expected);
  EXPECT_EQ(out.password, "clé");
  EXPECT_EQ(out.texts, (std::vector<std::string>{"Traite les sauvegardes antérieures.",
                                                 "Etablit la liste des fichiers à sauvegarder."}));
  EXPECT_TRUE(out.messages.empty());
}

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
      {"level 4, empty line 6 means an empty password", "/d\r\n4\r\n3\r\n\r\n2\r\n",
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

TEST(PrepareTest, FailuresStopWithTheirTexts) {
  TempDir dir;
  const std::string path = dir.str() + "/S.zlv";
  const std::string access = "Une erreur s'est produite lors de l'accès à " + path + ".";
  const struct {
    const char* what;
    std::optional<std::string> content;
    std::string text;
    std::vector<std::string> calls;
  } cases[] = {
      {"no file", std::nullopt, access, {}},
      {"header case", std::string("Set de sauvegarde zelvane\r\n2.0.0\r\n/d\r\n0\r\n3\r\n0\r\n0\r\n"),
       "Erreur dans l'en-tête du fichier " + path, {}},
      {"ends after line 5, after the rotation", Header() + "/d\r\n0\r\n3\r\n", access,
       {"CompressionLevel 9", "ZipFileName /d/S01.zip"}},
      {"ends before line 7", Header() + "/d\r\n0\r\n3\r\n0\r\n", access,
       {"CompressionLevel 9", "ZipFileName /d/S01.zip"}},
      {"count 0", Header() + "/d\r\n0\r\n0\r\n0\r\n0\r\n",
       "Le nombre de sauvegardes à conserver (0) n'est pas valide : il doit être compris entre 1 et 99. "
       "Aucune sauvegarde n'a été modifiée.",
       {"CompressionLevel 9"}},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.content) dir.Write("S.zlv", *c.content);
    const auto out = Prepare(path);
    EXPECT_FALSE(out.ok) << c.what;
    ASSERT_FALSE(out.texts.empty()) << c.what;
    EXPECT_EQ(out.texts.back(), c.text) << c.what;
    EXPECT_EQ(out.calls, c.calls) << c.what;
  }
}

TEST(PrepareTest, ASetEndingAfterLineFiveHasAlreadyRotated) {
  TempDir dir;
  const std::string dest = dir.str() + "/dest";
  fs::create_directory(dest);
  for (const char* name : {"S01.zip", "S02.zip", "S03.zip"}) dir.Write(std::string("dest/") + name, name);
  const auto out = Prepare(dir.Write("S.zlv", Header() + dest + "\r\n0\r\n3\r\n"));
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(fs::exists(dest + "/S03.zip"));  // the oldest went, the others moved down
  EXPECT_TRUE(fs::exists(dest + "/S01.zip"));
  EXPECT_TRUE(fs::exists(dest + "/S02.zip"));
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

TEST(PrepareFromEditorTest, RotatesFirstThenSetsOptionsAndExpandsRowsWithTheFolderImage) {
  TempDir dir;
  fs::create_directories(dir.path() / "docs" / "sub");
  EditorSet set;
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
  std::string password;
  ASSERT_TRUE(PrepareFromEditor(set, zip, reporter, password));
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
  password.clear();
  ASSERT_TRUE(PrepareFromEditor(set, zip, reporter, password));
  EXPECT_EQ(zip.calls, (std::vector<std::string>{"ZipFileName " + dir.str() + "/dest/Sans Titre01.zip",
                                                 "IncludeEmptyFolders 0", "AddFileSpec " + dir.str() + "/a.txt"}));
  EXPECT_EQ(password, "");
  set.kept = 0;
  zip.calls.clear();
  EXPECT_FALSE(PrepareFromEditor(set, zip, reporter, password));
  EXPECT_TRUE(zip.calls.empty());
}

}  // namespace
}  // namespace zelvane
