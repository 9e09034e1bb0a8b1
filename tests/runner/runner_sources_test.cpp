// What zelvane-run takes from the sources a set names: a home folder whole,
// hidden files included, and brought back whole by a restore; names read as
// they are written (no other case, no ".." after a link, links to folders
// named); and a run that misses a source keeps every earlier archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "runner_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// The names of a folder, hidden ones included.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Every archive of the folder made `seconds` older, so that the next run's
// archive is strictly the newest.
void Age(const std::string& folder, long seconds) {
  for (const auto& e : fs::directory_iterator(folder))
    fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(seconds));
}

TEST(RunnerSourcesTest, AHomeFolderIsBackedUpAndRestoredWholeHiddenFilesIncluded) {
  TempDir dir;
  const std::string home = dir.str() + "/anne";
  const std::map<std::string, std::string> files = {
      {".bashrc", "alias ll='ls -l'"},
      {".ssh/id_ed25519", "PRIVATE KEY"},
      {".ssh/.hidden-in-hidden", "deep"},
      {".config/app/settings.ini", "[General]"},
      {".thunderbird/x.default/prefs.js", "user_pref()"},
      {"Documents/lettre.txt", "Chère Anne,"},
      {"Documents/.~lock.lettre.txt#", "lock"},
      {"notes", "no extension"},
  };
  for (const auto& [name, bytes] : files) dir.Write("anne/" + name, bytes);
  // The destination lies inside the source: the set's own files stay out.
  const std::string dest = home + "/Sauvegardes";
  fs::create_directories(dest);
  const std::string set = dir.Write("Maison.zlv", SetFile(dest, 2, "A" + home + "/*.*\r\n"));
  for (int run = 0; run < 2; ++run) {
    const auto backup = ZelvaneRun(Quote(set));
    ASSERT_EQ(backup.status, 0) << backup.output;
    EXPECT_NE(backup.output.find("Opération terminée."), std::string::npos) << backup.output;
    Age(dest, 100);
  }
  // The second run walked the first archive, the lock and its own temporary.
  // Every folder that holds a file has its entry, the home folder too.
  const std::string p = home.substr(1) + "/";
  std::set<std::string> expected{p};
  for (const auto& [name, bytes] : files) {
    expected.insert(p + name);
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      expected.insert(p + name.substr(0, slash + 1));
  }
  EXPECT_EQ(EntriesOf(dest + "/Maison02.zip"), expected);

  const std::string to = dir.str() + "/Restauré";
  const auto restored = ZelvaneRun("--restore " + Quote(set) + " 1 --to " + Quote(to));
  ASSERT_EQ(restored.status, 0) << restored.output;
  std::map<std::string, std::string> back;
  for (const auto& [name, bytes] : ReadTree(to)) back[name.substr(p.size())] = bytes;
  EXPECT_EQ(back, files);
}

TEST(RunnerSourcesTest, NamesAreReadAsWritten) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> prepare;  // makes the tree, returns the source lines
    int status;
    std::vector<std::string> says;     // "$" stands for the folder
    std::set<std::string> entries;     // below the folder
  };
  const Case cases[] = {
      {"an X line takes no other case of a missing file",
       [](const TempDir& d) {
         d.Write("src/RAPPORT.txt", "upper");
         d.Write("src/rapport.txt", "lower");
         d.Write("src/ok.txt", "ok");
         return "X" + d.str() + "/src/Rapport.txt\r\nX" + d.str() + "/src/ok.txt\r\n";
       },
       18, {"could not open for reading: $/src/Rapport.txt (fichier introuvable)"}, {"src/", "src/ok.txt"}},
      {"'..' after a link is refused, not read elsewhere",
       [](const TempDir& d) {
         d.Write("elsewhere/secret.txt", "elsewhere");
         d.Write("src/secret.txt", "what the text names");
         fs::create_directories(d.path() / "elsewhere/inner");
         fs::create_symlink(d.str() + "/elsewhere/inner", d.path() / "src/lien");
         d.Write("src/ok.txt", "ok");
         return "X" + d.str() + "/src/lien/../secret.txt\r\nA" + d.str() + "/src/./*.txt\r\nX" + d.str() +
                "/src/ok.txt\r\n";
       },
       18,
       {"$/src/lien/../secret.txt (chemin refusé : il contient « . » ou « .. »",
        "$/src/./*.txt (chemin refusé : il contient « . » ou « .. »"},
       {"src/", "src/ok.txt"}},
      {"a link to a folder in a walk is named, not followed",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         d.Write("outside/big.txt", "not taken");
         fs::create_symlink(d.str() + "/outside", d.path() / "src/vers-ailleurs");
         fs::create_symlink(d.str() + "/src", d.path() / "src/boucle.txt");
         return "A" + d.str() + "/src/*.txt\r\n";
       },
       0,
       {"skipped: $/src/boucle.txt (lien symbolique vers un répertoire : non suivi",
        "skipped: $/src/vers-ailleurs (lien symbolique vers un répertoire : non suivi",
        "Opération terminée avec des avertissements."},
       {"src/", "src/ok.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string dest = dir.str() + "/dest";
    fs::create_directories(dest);
    const std::string set = dir.Write("Set.zlv", SetFile(dest, 1, c.prepare(dir)));
    const auto run = ZelvaneRun(Quote(set));
    EXPECT_EQ(run.status, c.status) << run.output;
    for (std::string part : c.says) {
      for (auto at = part.find('$'); at != std::string::npos; at = part.find('$', at + dir.str().size()))
        part.replace(at, 1, dir.str());
      EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    }
    std::set<std::string> entries;
    for (const std::string& e : c.entries) entries.insert(dir.str().substr(1) + "/" + e);
    EXPECT_EQ(EntriesOf(dest + "/Set01.zip"), entries);
  }
}

// An unplugged disk: a run that misses one of two sources ends with 18 and
// keeps every earlier archive, numbered by age; the next run that ends well
// brings the count back to what the set keeps.
TEST(RunnerSourcesTest, ARunMissingASourceKeepsEveryEarlierArchive) {
  for (int kept : {1, 2}) {
    SCOPED_TRACE(kept);
    TempDir dir;
    const std::string dest = dir.str() + "/dest";
    fs::create_directories(dest);
    dir.Write("interne/a.txt", "a");
    dir.Write("usb/photo.jpg", "only copy");
    const std::string set = dir.Write(
        "Set.zlv", SetFile(dest, kept, "A" + dir.str() + "/interne/*.*\r\nA" + dir.str() + "/usb/*.*\r\n"));
    std::vector<std::string> archives;  // Set01.zip, Set02.zip… after each good run
    for (int run = 0; run < kept; ++run) ASSERT_EQ(ZelvaneRun(Quote(set)).status, 0);
    const std::set<std::string> before = Names(dest);

    fs::rename(dir.path() / "usb", dir.path() / "usb-debranche");
    const auto missing = ZelvaneRun(Quote(set));
    EXPECT_EQ(missing.status, 18) << missing.output;
    // With one archive kept, the only earlier one was set aside: it is the
    // last good one. With two, the last good one kept its place and the one
    // set aside stays too: nothing is pruned.
    const std::string said = kept == 1 ? "La dernière sauvegarde réussie a été conservée : " + dest + "/Set01.zip"
                                       : "Une sauvegarde antérieure de plus a été conservée : " + dest + "/Set01.zip";
    EXPECT_NE(missing.output.find(said), std::string::npos) << missing.output;
    // One archive more than kept: the earlier ones, then the new one, by age.
    std::set<std::string> after = before;
    after.insert("Set0" + std::to_string(kept + 1) + ".zip");
    EXPECT_EQ(Names(dest), after);
    const std::string photo = dir.str().substr(1) + "/usb/photo.jpg";
    EXPECT_EQ(EntriesOf(dest + "/Set01.zip").count(photo), 1u);
    EXPECT_EQ(EntriesOf(dest + "/Set0" + std::to_string(kept + 1) + ".zip").count(photo), 0u);

    fs::rename(dir.path() / "usb-debranche", dir.path() / "usb");
    ASSERT_EQ(ZelvaneRun(Quote(set)).status, 0);
    EXPECT_EQ(Names(dest), before);  // the surplus went once a run ended well
    EXPECT_EQ(EntriesOf(dest + "/Set0" + std::to_string(kept) + ".zip").count(photo), 1u);
  }
}

}  // namespace
}  // namespace zelvane::test
