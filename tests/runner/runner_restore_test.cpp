// zelvane-run --list and --restore from end to end: an encrypted set backed
// up, listed, restored elsewhere; the exit codes of what goes wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/cipher.h"
#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

std::string Runner() { return ZELVANE_RUNNER; }

// zelvane-run with `args`, without a terminal on its input.
CommandResult ZelvaneRun(const std::string& args) { return RunCommand(Quote(Runner()) + " " + args + " </dev/null"); }

std::string SetFile(const std::string& dest, const std::string& crypt, const std::string& sources) {
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n3\r\n" + crypt + "\r\n1\r\n" + sources;
}

class RunnerRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    fs::create_directories(src + "/vide");
    dir.Write("src/lettre.txt", "Chère Anne,");
    dir.Write("src/Photos/été.jpg", "jpeg bytes");
    const std::string cipher = EncryptPwd(std::string("s\xe9same"), CipherKeys{});  // "sésame"
    set = dir.Write("Secret.zlv", SetFile(dest, "1" + cipher, "A" + src + "/*.*\r\n"));
    const auto backup = ZelvaneRun(Quote(set));
    ASSERT_EQ(backup.status, 0) << backup.output;
  }
  std::string Entry(const std::string& path) const { return path.substr(1); }

  TempDir dir;
  std::string src, dest, set;
};

TEST_F(RunnerRestoreTest, ListsAndRestoresAnEncryptedSetWithItsOwnPassword) {
  const auto archives = ZelvaneRun("--list " + Quote(set));
  ASSERT_EQ(archives.status, 0) << archives.output;
  EXPECT_NE(archives.output.find("  1  Secret01.zip  "), std::string::npos) << archives.output;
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
  EXPECT_EQ(ReadFile(to + "/" + Entry(src) + "/Photos/été.jpg"), "jpeg bytes");
  EXPECT_TRUE(fs::is_directory(to + "/" + Entry(src) + "/vide"));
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
  const auto restored =
      ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to) + " " + Quote(src + "/Photos") + " " +
                 Quote(Entry(src) + "/lettre.txt"));
  ASSERT_EQ(restored.status, 0) << restored.output;
  EXPECT_EQ(ReadTree(to), (std::map<std::string, std::string>{{"Photos/été.jpg", "jpeg bytes"},
                                                               {"lettre.txt", "Chère Anne,"}}));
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
  const std::string changed = dir.Write("Secret2/Secret.zlv", SetFile(dest, "1" + other, "A" + src + "/*.*\r\n"));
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

}  // namespace
}  // namespace zelvane::test
