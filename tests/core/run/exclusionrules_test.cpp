// A set's own patterns against full paths, the cache tag, and what the walk
// of source rows leaves out, with the messages' French.
#include "core/run/exclusionrules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/paths.h"
#include "core/run/leaveout.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

constexpr char kTag[] = "Signature: 8a477f597d28d172789f06886806bc55\n# This file is a cache directory tag.\n";

TEST(ExclusionRulesTest, PatternsMatchFullPathsAsTheShellWouldWithDoubleStars) {
  const ExclusionRules rules({"*.iso", "node_modules/", "~/Téléchargements", "**/.git/objects", "/srv/tmp*/",
                              "build/out", "photos/**/*.raw", "[ab]?.log"},
                             "/home/anne");
  struct Case {
    const char* path;
    bool folder;
    int pattern;
  } cases[] = {
      {"/home/anne/debian.iso", false, 0},
      {"/home/anne/.cache/x.iso", false, 0},  // "*" takes names beginning with "." too
      {"/home/anne/iso", false, -1},
      {"/home/anne/a.iso/b", false, -1},  // a pattern is for the whole path, not a part of it
      {"/home/anne/proj/node_modules", true, 1},
      {"/home/anne/proj/node_modules", false, -1},  // folders only
      {"/home/anne/Téléchargements", true, 2},
      {"/home/anne/Téléchargements", false, 2},
      {"/home/bob/Téléchargements", true, -1},  // "~" is this home
      {"/home/anne/x/Téléchargements", true, -1},
      {"/home/anne/src/.git/objects", true, 3},
      {"/.git/objects", true, 3},
      {"/home/anne/src/.git/objects/ab", true, -1},  // below a folder left out: never walked
      {"/srv/tmp1", true, 4},
      {"/srv/tmp1", false, -1},
      {"/data/srv/tmp1", true, -1},  // anchored at the root
      {"/home/anne/build/out", false, 5},  // relative: at any depth
      {"/home/anne/xbuild/out", false, -1},
      {"/home/anne/photos/a.raw", false, 6},  // "**" takes no folder too
      {"/home/anne/photos/2024/mai/a.raw", false, 6},
      {"/home/anne/photos/2024/a.jpg", false, -1},
      {"/var/log/a1.log", false, 7},
      {"/var/log/c1.log", false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.folder ? rules.MatchFolder(c.path) : rules.MatchFile(c.path), c.pattern)
        << c.path << (c.folder ? " (folder)" : " (file)");
}

TEST(ExclusionRulesTest, PatternsThatWouldLeaveEverythingOutOrClimbAreRefused) {
  for (const char* good : {"*.iso", "node_modules/", "~/Téléchargements", "**/.git/objects", "/srv/x", "a b"})
    EXPECT_EQ(CheckPattern(good), "") << good;
  EXPECT_EQ(CheckPattern(""), "Le motif est vide.");
  EXPECT_EQ(CheckPattern("~/a/../b"), "Le motif « ~/a/../b » contient « . » ou « .. » : écrivez le chemin sans eux.");
  for (const char* all : {"/", "~", "~/", "*", "**", "**/*", "*/"})
    EXPECT_EQ(CheckPattern(all), "Le motif « " + std::string(all) + " » laisserait tout de côté.") << all;
  EXPECT_NE(CheckPattern("a\nb"), "");
  // A refused pattern in stored settings matches nothing.
  EXPECT_EQ(ExclusionRules({"**", "*.iso"}, "/home/anne").MatchFile("/a/b.iso"), 0);
}

TEST(ExclusionRulesTest, OnlyATagFileBeginningWithTheSignatureMarksACache) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    bool tagged;
  } cases[] = {
      {"good", kTag, true},
      {"bare", "Signature: 8a477f597d28d172789f06886806bc55", true},
      {"wrong", "Signature: 8a477f597d28d172789f06886806bc56\n", false},
      {"short", "Signature: 8a477f597d28d172789f0688680", false},
      {"lower", "signature: 8a477f597d28d172789f06886806bc55\n", false},
      {"later", "\nSignature: 8a477f597d28d172789f06886806bc55\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    dir.Write(std::string(c.name) + "/" + kCacheTagName, c.content);
    EXPECT_EQ(HasCacheTag(dir.str() + "/" + c.name), c.tagged) << c.name;
  }
  // A link to a good tag, and a folder by that name, are no tags.
  fs::create_directories(dir.str() + "/link");
  fs::create_symlink(dir.str() + "/good/CACHEDIR.TAG", dir.str() + "/link/CACHEDIR.TAG");
  EXPECT_FALSE(HasCacheTag(dir.str() + "/link"));
  fs::create_directories(dir.str() + "/folder/CACHEDIR.TAG");
  EXPECT_FALSE(HasCacheTag(dir.str() + "/folder"));
  EXPECT_FALSE(HasCacheTag(dir.str() + "/none"));
}

// A home-like tree walked as a run walks it.
class LeaveOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir.str() + "/anne";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    dir.Write("anne/notes.txt", "12345");
    dir.Write("anne/.cache/thumbnails/a.png", std::string(1024, 'x'));
    dir.Write("anne/.local/share/Trash/files/old.txt", std::string(2048, 'x'));
    dir.Write("anne/projet/cible/CACHEDIR.TAG", kTag);
    dir.Write("anne/projet/cible/obj/a.o", std::string(3072, 'x'));
    dir.Write("anne/projet/node_modules/m/index.js", "abc");
    dir.Write("anne/film.iso", std::string(4096, 'x'));
  }
  std::vector<std::string> Walk(const ExclusionSettings& settings, const std::vector<std::pair<char, std::string>>& rows,
                                const std::vector<std::string>& mounts = {}) {
    LeaveOut leaveOut(settings, mounts, home);
    WalkRows(rows, leaveOut, [] { return false; });
    total = leaveOut.Total();
    return leaveOut.Notes();
  }
  TempDir dir;
  std::string home;
  LeftOutCount total;
};

TEST_F(LeaveOutTest, ARunSaysOnceWhatCachesTrashAndPatternsLeftOutWithSizes) {
  const auto notes = Walk({{"*.iso", "node_modules/", "~/absent"}, false}, {{'A', home + "/*.*"}});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "2 dossiers de cache et la corbeille n'ont pas été sauvegardés : " + home + "/.cache (1,0 Ko), " +
                          home + "/projet/cible (3,0 Ko), " + home +
                          "/.local/share/Trash (2,0 Ko). Pour les sauvegarder quand même : « Exclusions... » dans le "
                          "menu « Fichier » de l'éditeur, ou zelvane-run --exclude FICHIER.zlv --take-caches.");
  EXPECT_EQ(notes[1], "Les exclusions du set ont laissé de côté : « *.iso » (1 fichier, 4,0 Ko), « node_modules/ » "
                      "(1 fichier, 3 octets).");
  EXPECT_EQ(total.files, 5u);
  EXPECT_EQ(total.bytes, 1024u + 2048u + 3072u + 4096u + 3u);
}

TEST_F(LeaveOutTest, TheSwitchTakesCachesAndTrashAndNothingMeansNoMessage) {
  EXPECT_EQ(Walk({{"*.iso"}, true}, {{'A', home + "/*.*"}}),
            std::vector<std::string>{"Les exclusions du set ont laissé de côté : « *.iso » (1 fichier, 4,0 Ko)."});
  EXPECT_TRUE(Walk({{}, true}, {{'A', home + "/*.*"}}).empty());
  EXPECT_EQ(total.files, 0u);
}

// The subject and its verb agree with what was left out.
TEST_F(LeaveOutTest, TheMessageSpeaksFrenchForEveryCount) {
  const auto pronoun = [this](const std::vector<std::pair<char, std::string>>& rows) {
    const auto notes = Walk({}, rows);
    const std::size_t at = notes.empty() ? std::string::npos : notes[0].find(". Pour ");
    return at == std::string::npos ? std::string() : notes[0].substr(at + 7, 3);
  };
  EXPECT_EQ(pronoun({{'A', home + "/projet/*.*"}}), "le ");
  EXPECT_EQ(pronoun({{'A', home + "/.local/*.*"}}), "la ");
  const auto first = [this](const std::vector<std::pair<char, std::string>>& rows,
                            const std::vector<std::string>& mounts = {}) {
    const auto notes = Walk({}, rows, mounts);
    return notes.empty() ? std::string() : notes[0].substr(0, notes[0].find(" : "));
  };
  EXPECT_EQ(first({{'A', home + "/projet/*.*"}}), "1 dossier de cache n'a pas été sauvegardé");
  EXPECT_EQ(first({{'A', home + "/.local/*.*"}}), "La corbeille n'a pas été sauvegardée");
  dir.Write("disque/.Trash-" + std::to_string(::geteuid()) + "/files/x", "x");
  dir.Write("disque/.Trash/1000/files/y", "y");
  EXPECT_EQ(first({{'A', home + "/.local/*.*"}, {'A', dir.str() + "/disque/*.*"}}, {dir.str() + "/disque"}),
            "3 corbeilles n'ont pas été sauvegardées");
  EXPECT_EQ(first({{'A', home + "/*.*"}, {'A', dir.str() + "/disque/*.*"}}, {dir.str() + "/disque"}),
            "2 dossiers de cache et 3 corbeilles n'ont pas été sauvegardés");
  // Only what the row's mask would have taken counts.
  EXPECT_EQ(first({{'A', home + "/notes.txt"}}), "");
  EXPECT_EQ(first({{'A', home + "/*.o"}}), "1 dossier de cache n'a pas été sauvegardé");
}

// Rows of one folder with other masks: what each mask takes of a folder left
// out is said, each file once, each folder on one line.
TEST_F(LeaveOutTest, RowsOfOneFolderWithOtherMasksSayWhatEachLeftOut) {
  dir.Write("anne/projet/node_modules/m/b.o", std::string(10, 'x'));
  const auto notes =
      Walk({{"node_modules/"}, false}, {{'A', home + "/*.txt"}, {'A', home + "/*.o"}, {'A', home + "/*.*"}});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].substr(0, notes[0].find(". Pour")),
            "2 dossiers de cache et la corbeille n'ont pas été sauvegardés : " + home + "/.local/share/Trash (2,0 Ko), " +
                home + "/projet/cible (3,0 Ko), " + home + "/.cache (1,0 Ko)");
  EXPECT_EQ(notes[1], "Les exclusions du set ont laissé de côté : « node_modules/ » (2 fichiers, 13 octets).");
  EXPECT_EQ(total.files, 5u);
  EXPECT_EQ(total.bytes, 3072u + 1024u + 2048u + 10u + 3u);
}

// Rows are the user's explicit choice: a row in a cache or a trash takes it,
// a file named in full is never left out by a pattern, a row's own folder
// never by a folder pattern; what lies below them follows the rules.
TEST_F(LeaveOutTest, WhatARowNamesIsNeverLeftOut) {
  dir.Write("anne/Images/disque.iso", "iso");
  dir.Write("anne/projet/plan.txt", "plan");
  const ExclusionSettings settings{{"*.iso", "projet/", "cible/"}, false};
  LeaveOut leaveOut(settings, {}, home);
  WalkRows({{'A', home + "/.cache/*.*"}, {'X', home + "/Images/disque.iso"}, {'B', home + "/film.iso"},
            {'B', home + "/projet/*.*"}, {'A', home + "/projet/cible/*.*"},
            {'B', home + "/.local/share/Trash/files/*.*"}},
           leaveOut, [] { return false; });
  EXPECT_TRUE(leaveOut.Notes().empty()) << leaveOut.Notes()[0];
  for (const std::string file : {"/.cache/thumbnails/a.png", "/Images/disque.iso", "/film.iso", "/projet/plan.txt",
                                 "/projet/cible/obj/a.o", "/.local/share/Trash/files/old.txt"})
    EXPECT_FALSE(leaveOut.SkipFile(home + file)) << file;
  // But a mask is no name: "*.iso" files of a "B" row are left out.
  LeaveOut masked(settings, {}, home);
  WalkRows({{'B', home + "/*.iso"}}, masked, [] { return false; });
  EXPECT_EQ(masked.Notes(),
            std::vector<std::string>{"Les exclusions du set ont laissé de côté : « *.iso » (1 fichier, 4,0 Ko)."});
}

TEST_F(LeaveOutTest, TheTagFileItselfIsKeptAndAWrongSignatureIsNotHonoured) {
  dir.Write("anne/faux/CACHEDIR.TAG", "Signature: 0000000000000000000000000000000\n");
  dir.Write("anne/faux/garde.txt", "kept");
  LeaveOut leaveOut({}, {}, home);
  WalkRows({{'A', home + "/*.*"}}, leaveOut, [] { return false; });
  EXPECT_FALSE(leaveOut.SkipFile(home + "/projet/cible/CACHEDIR.TAG"));
  EXPECT_TRUE(leaveOut.SkipFile(home + "/projet/cible/autre.bin"));
  EXPECT_FALSE(leaveOut.SkipFile(home + "/faux/garde.txt"));
  EXPECT_FALSE(leaveOut.SkipFile(home + "/faux/CACHEDIR.TAG"));
}

TEST(PreviewTextTest, SaysCountAndSizeInFrench) {
  EXPECT_EQ(PreviewText({0, 0}), "Aucun fichier ne serait laissé de côté");
  EXPECT_EQ(PreviewText({1, 12 * 1024}), "1 fichier, 12,0 Ko serait laissé de côté");
  EXPECT_EQ(PreviewText({100000, 5u * 1024 * 1024 + 512 * 1024}), "100\u00a0000 fichiers, 5,5 Mo seraient laissés de côté");
  EXPECT_EQ(FilesText(1234567), "1\u00a0234\u00a0567 fichiers");
}

}  // namespace
}  // namespace zelvane
