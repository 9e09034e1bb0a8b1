// zelvane-run on a home folder as people have one: caches, trash (on the home
// disk and at the root of a second one) and the set's own exclusions stay
// out, are named once in the messages, and come back when the set asks;
// --exclude keeps a set's exclusions in the user's settings. The second disk
// is a tmpfs mounted in a private mount namespace (unshare -m), as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "runner_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

constexpr char kTag[] = "Signature: 8a477f597d28d172789f06886806bc55\n# This file is a cache directory tag.\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text between two markers the script echoes.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(to, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class RunnerExclusionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir.str() + "/anne";
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    dir.Write("anne/notes.txt", "notes");
    dir.Write("anne/.cache/thumbnails/t.png", std::string(1024, 't'));
    dir.Write("anne/.local/share/Trash/files/vieux.txt", std::string(4096, 'v'));
    dir.Write("anne/.local/share/appli/donnees.txt", "données");
    dir.Write("anne/projet/main.c", "int main;");
    dir.Write("anne/projet/node_modules/m/index.js", "abc");
    dir.Write("anne/projet/cible/CACHEDIR.TAG", kTag);
    dir.Write("anne/projet/cible/obj/a.o", std::string(3072, 'o'));
    dir.Write("anne/projet/cible/index.bin", std::string(1024, 'b'));
    dir.Write("anne/faux/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc56\n");
    dir.Write("anne/faux/garde.bin", "garde");
    dir.Write("anne/film.iso", std::string(5000, 'i'));
    dir.Write("anne/Images/disque.iso", "named in full");
    fs::create_directories(home + "/disque");
    set = dir.Write("Maison.zlv", SetFile(dest, 3, "A" + home + "/*.*\r\nX" + home + "/Images/disque.iso\r\n"));
    env = "HOME=" + Quote(home) + " XDG_CACHE_HOME=" + Quote(home + "/.cache") + " XDG_DATA_HOME=" +
          Quote(home + "/.local/share") + " XDG_STATE_HOME=" + Quote(dir.str() + "/etat") + " ";
  }
  std::string Run(const std::string& args) const { return env + Quote(Runner()) + " " + args + " </dev/null 2>&1"; }
  std::set<std::string> Entries(int n) const {
    std::set<std::string> names;
    const std::string p = home.substr(1) + "/";
    for (const std::string& e : EntriesOf(dest + "/Maison0" + std::to_string(n) + ".zip"))
      names.insert(e.compare(0, p.size(), p) == 0 ? e.substr(p.size()) : "?" + e);
    return names;
  }

  TempDir dir;
  std::string home, dest, set, env;
};

TEST_F(RunnerExclusionsTest, CachesTrashAndPatternsStayOutAreNamedAndComeBackWhenAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount the second disk";
  if (RunCommand("unshare -m true").status != 0) GTEST_SKIP() << "unshare -m is not permitted here";
  const std::string disk = home + "/disque";
  const std::string uid = std::to_string(::geteuid());
  const std::string script =
      "mount -t tmpfs tmpfs " + Quote(disk) + " || exit 1\n" +  //
      "mkdir -p " + Quote(disk + "/.Trash-" + uid + "/files") + " " + Quote(disk + "/photos") + "\n" +
      "head -c 2048 /dev/zero > " + Quote(disk + "/.Trash-" + uid + "/files/jete.txt") + "\n" +
      "echo photo > " + Quote(disk + "/photos/p.jpg") + "\n" +  //
      Run("--exclude " + Quote(set) + " '*.iso' 'node_modules/'") + "\n" +  //
      "echo '=== run1'\n" + Run(Quote(set)) + "; echo \"rc=$?\"\n" +
      Run("--exclude " + Quote(set) + " --take-caches") + "\n" +  //
      "echo '=== run2'\n" + Run(Quote(set)) + "; echo \"rc=$?\"\n" +
      Run("--exclude " + Quote(set) + " --none") + "\n" +  //
      "echo '=== run3'\n" + Run(Quote(set)) + "; echo \"rc=$?\"\n" + "echo '=== end'\n";
  const auto r = RunCommand("unshare -m sh -c " + Quote(script));
  ASSERT_TRUE(Has(r.output, "=== end")) << r.output;
  const std::string run1 = Between(r.output, "=== run1", "=== run2");
  const std::string run2 = Between(r.output, "=== run2", "=== run3");
  const std::string run3 = Between(r.output, "=== run3", "=== end");
  for (const std::string* run : {&run1, &run2, &run3}) EXPECT_TRUE(Has(*run, "rc=0")) << *run;

  const std::set<std::string> kept = {"",
                                      "notes.txt",
                                      ".local/",
                                      ".local/share/",
                                      ".local/share/appli/",
                                      ".local/share/appli/donnees.txt",
                                      "Images/",
                                      "Images/disque.iso",  // named in full by a row: never left out
                                      "disque/",
                                      "disque/photos/",
                                      "disque/photos/p.jpg",
                                      "faux/",
                                      "faux/CACHEDIR.TAG",  // a wrong signature is no tag
                                      "faux/garde.bin",
                                      "projet/",
                                      "projet/main.c",
                                      "projet/cible/",
                                      "projet/cible/CACHEDIR.TAG"};  // the tag itself is kept
  EXPECT_EQ(Entries(1), kept);
  EXPECT_TRUE(Has(run1, "2 dossiers de cache et 2 corbeilles n'ont pas été sauvegardés : " + home +
                            "/.cache (1,0 Ko), " + disk + "/.Trash-" + uid + " (2,0 Ko), " + home +
                            "/projet/cible (4,0 Ko), " + home +
                            "/.local/share/Trash (4,0 Ko). Pour les sauvegarder quand même : « Exclusions... » dans "
                            "le menu « Fichier » de l'éditeur, ou zelvane-run --exclude FICHIER.zlv --take-caches.\n"))
      << run1;
  EXPECT_TRUE(Has(run1, "Les exclusions du set ont laissé de côté : « *.iso » (1 fichier, 4,9 Ko), « node_modules/ » "
                        "(1 fichier, 3 octets).\n"))
      << run1;
  // Notes, not warnings: the run ends as a clean one.
  EXPECT_TRUE(Has(run1, "Opération terminée.")) << run1;
  EXPECT_FALSE(Has(run1, "avertissement")) << run1;

  std::set<std::string> withCaches = kept;
  for (const char* e : {".cache/", ".cache/thumbnails/", ".cache/thumbnails/t.png", ".local/share/Trash/",
                        ".local/share/Trash/files/", ".local/share/Trash/files/vieux.txt", "disque/.Trash-0/",
                        "disque/.Trash-0/files/", "disque/.Trash-0/files/jete.txt", "projet/cible/index.bin",
                        "projet/cible/obj/", "projet/cible/obj/a.o"})
    withCaches.insert(e);
  EXPECT_EQ(Entries(2), withCaches);  // the program's own files cache in ~/.cache still stays out
  EXPECT_FALSE(Has(run2, "dossiers de cache")) << run2;
  EXPECT_TRUE(Has(run2, "Les exclusions du set ont laissé de côté : « *.iso »")) << run2;

  std::set<std::string> everything = withCaches;
  for (const char* e : {"film.iso", "projet/node_modules/", "projet/node_modules/m/", "projet/node_modules/m/index.js"})
    everything.insert(e);
  EXPECT_EQ(Entries(3), everything);
  EXPECT_FALSE(Has(run3, "laissé de côté")) << run3;
}

// What --exclude stores is what the next --exclude and the runs find; bad
// patterns and unreadable sets change nothing.
TEST_F(RunnerExclusionsTest, ExcludeKeepsTheSetsExclusionsInTheSettings) {
  auto r = RunCommand(Run("--exclude " + Quote(set)));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "Le set « Maison.zlv » n'a pas d'exclusion.\nLes caches et la corbeille sont laissés de côté.\n");
  r = RunCommand(Run("--exclude " + Quote(set) + " '*.iso' 'node_modules/' '~/Téléchargements' '*.iso'"));
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string three = "Exclusions du set « Maison.zlv » :\n  *.iso\n  node_modules/\n  ~/Téléchargements\n";
  EXPECT_EQ(r.output, three + "Les caches et la corbeille sont laissés de côté.\n");
  r = RunCommand(Run("--exclude " + Quote(set) + " --take-caches --list"));
  EXPECT_EQ(r.status, 64) << r.output;
  r = RunCommand(Run("--exclude " + Quote(set) + " --take-caches"));
  EXPECT_EQ(r.output, three + "Les caches et la corbeille sont sauvegardés avec le reste.\n");
  r = RunCommand(Run("--exclude " + Quote(set) + " --list"));
  EXPECT_EQ(r.output, three + "Les caches et la corbeille sont sauvegardés avec le reste.\n");

  r = RunCommand(Run("--exclude " + Quote(set) + " 'a/../b'"));
  EXPECT_EQ(r.status, 64);
  EXPECT_TRUE(Has(r.output, "Le motif « a/../b » contient « . » ou « .. »")) << r.output;
  r = RunCommand(Run("--exclude " + Quote(dir.str() + "/absent.zlv") + " '*.iso'"));
  EXPECT_EQ(r.status, 100) << r.output;
  r = RunCommand(Run("--exclude " + Quote(set) + " --remove 'node_modules/' --leave-caches"));
  EXPECT_EQ(r.output, "Exclusions du set « Maison.zlv » :\n  *.iso\n  ~/Téléchargements\n"
                      "Les caches et la corbeille sont laissés de côté.\n");

  // A run finds them: "*.iso" leaves the film out, the row naming a file keeps it.
  r = RunCommand(Run(Quote(set)));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(Entries(1).count("film.iso"));
  EXPECT_TRUE(Entries(1).count("Images/disque.iso"));
  EXPECT_TRUE(Entries(1).count("projet/node_modules/m/index.js"));

  r = RunCommand(Run("--exclude " + Quote(set) + " --none"));
  EXPECT_EQ(r.output, "Le set « Maison.zlv » n'a pas d'exclusion.\nLes caches et la corbeille sont laissés de côté.\n");
  r = RunCommand(Run("--help"));
  EXPECT_TRUE(Has(r.output, "zelvane-run --exclude FICHIER.zlv [MOTIF... | --list | --none | --remove MOTIF...]"))
      << r.output;
}

}  // namespace
}  // namespace zelvane::test
