// The remote chooser's calls: locations split and joined, the remotes of the
// configuration, and the trial of a location against the real rclone (the
// local backend; an unwritable folder seen by an unprivileged child).
#include "core/offsite/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "support/rclone_servers.h"
#include "support/test_env.h"

namespace zelvane::offsite {
namespace {
namespace fs = std::filesystem;

// Names that begin with a dot are included, so a hidden temporary would show. A missing folder
// throws.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

struct LocationCase {
  const char* name;
  const char* location;
  const char* remote;
  const char* folder;
};

// The remote ends at the first colon, or at the second when the location starts with one:
// "nas:a:b" gives "nas:" and "a:b", ":webdav:copies" gives ":webdav:" and "copies".
TEST(OffsiteSetup, LocationsSplitIntoRemoteAndFolderAndJoinBack) {
  const LocationCase cases[] = {
      {"remote and folder", "nas:Sauvegardes/Zelvane", "nas:", "Sauvegardes/Zelvane"},
      {"remote root", "nas:", "nas:", ""},
      {"absolute folder", "loc:/srv/copies", "loc:", "/srv/copies"},
      {"backend on the spot", ":webdav:copies", ":webdav:", "copies"},
      {"colon inside the folder", "nas:a:b", "nas:", "a:b"},
  };
  for (const auto& c : cases) {
    const LocationParts parts = SplitLocation(c.location);
    EXPECT_EQ(parts.remote, c.remote) << c.name;
    EXPECT_EQ(parts.folder, c.folder) << c.name;
    EXPECT_EQ(JoinLocation(parts.remote, parts.folder), c.location) << c.name;
  }
  // What a person types in the remote box.
  EXPECT_EQ(JoinLocation("nas", "Sauvegardes"), "nas:Sauvegardes");
  // The missing colon is added even without a folder, since a bare "nas" would be a local path to
  // rclone.
  EXPECT_EQ(JoinLocation("nas", ""), "nas:");
  // A remote box that already holds a folder is continued with a slash, not with a second colon.
  EXPECT_EQ(JoinLocation("nas:Sauvegardes", "Zelvane"), "nas:Sauvegardes/Zelvane");
  // Nothing typed stays empty and does not become a lone colon.
  EXPECT_EQ(JoinLocation("", ""), "");
}

class OffsiteTrial : public ::testing::Test {
 protected:
  void SetUp() override {
    remote = dir.str() + "/distant";
    fs::create_directories(remote);
    // The second remote is there for the listing. It is written after "loc" but expected before
    // it, and with the colon that a location needs.
    test::WriteRcloneConfig("[loc]\ntype = local\n\n[autre]\ntype = local\n\n");
  }
  test::TempDir dir;
  std::string remote;
  Control control;
};

TEST_F(OffsiteTrial, TheConfigurationsRemotesAreListed) {
  const Remotes remotes = ListRemotes(control);
  ASSERT_TRUE(remotes.result.Ok()) << remotes.result.text;
  EXPECT_EQ(remotes.names, (std::vector<std::string>{"autre:", "loc:"}));
}

TEST_F(OffsiteTrial, WithoutRcloneEveryCallSaysSo) {
  // No program has this name, so starting it fails. That must give kNoRclone and not the general
  // kFailed.
  control.program = "rclone-absent-de-cette-machine";
  EXPECT_EQ(ListRemotes(control).result.code, Result::Code::kNoRclone);
  const Result r = TryLocation("loc:" + remote, "Daily", control);
  EXPECT_EQ(r.code, Result::Code::kNoRclone);
  EXPECT_NE(r.text.find("rclone n'est pas installé"), std::string::npos) << r.text;
}

// Four files are counted but only the two Daily ones as archives of the set: the Weekly archive
// and the notes count as plain files.
TEST_F(OffsiteTrial, AWritableFolderIsCountedAndLeftAsItWas) {
  dir.Write("distant/Daily_2026-12-15_233012.zip", "1");
  dir.Write("distant/Daily_2026-12-14_233012.zip", "2");
  dir.Write("distant/Weekly_2026-12-14_233012.zip", "3");
  dir.Write("distant/notes.txt", "4");
  // Taken before the trial and compared after it, so a file that the trial wrote and left behind
  // would show.
  const std::set<std::string> before = Names(remote);

  const Result r = TryLocation("loc:" + remote, "Daily", control);

  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  EXPECT_NE(r.text.find("accepte l'écriture"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("4 fichiers, dont 2 archives de ce set"), std::string::npos) << r.text;
  EXPECT_EQ(Names(remote), before);
}

TEST_F(OffsiteTrial, AFolderThatDoesNotExistIsNotLeftBehind) {
  const std::string missing = remote + "/nouveau";
  const Result r = TryLocation("loc:" + missing, "Daily", control);
  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  EXPECT_NE(r.text.find("n'existe pas encore"), std::string::npos) << r.text;
  // The trial succeeds on a folder that is not there, and must still not leave it created.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(OffsiteTrial, AnUnknownRemoteCannotBeReached) {
  const Result r = TryLocation("inconnu:copies", "Daily", control);
  EXPECT_EQ(r.code, Result::Code::kFailed);
  EXPECT_EQ(r.text,
            "Le stockage « inconnu » n'existe pas dans la configuration de rclone : ajoutez-le avec "
            "« rclone config », ou choisissez-en un autre.");
  // The text for the user is the program's own, while the detail keeps the words of rclone.
  EXPECT_NE(r.detail.find("didn't find section in config file"), std::string::npos) << r.detail;
}

// A folder that can be listed but not written: the trial says which of the
// two failed, and the folder keeps exactly what it held.
TEST_F(OffsiteTrial, AFolderThatCannotBeWrittenIsToldApart) {
  dir.Write("distant/notes.txt", "4");
  // Done after the notes are written, since no file can be added by an ordinary user from here on.
  // The parent folder is opened just below so that the unprivileged child can reach this one.
  ASSERT_EQ(::chmod(remote.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
  // Root ignores the permission bits, so the trial runs in a child that gives up its rights. Its
  // exit code tells the parent which check failed.
  const int status = test::RunInChild([this] {
    if (!test::DropRootRights()) return 90;
    // An on-the-spot backend: the child cannot read the test's configuration.
    ::setenv("RCLONE_CONFIG", "/dev/null", 1);
    const Result r = TryLocation(":local:" + remote, "Daily", control);
    if (r.code != Result::Code::kFailed) return 91;
    if (r.text.find("peut être lu, mais aucun fichier n'a pu y être écrit") == std::string::npos) return 92;
    if (r.detail.find("permission denied") == std::string::npos) return 93;
    return 0;
  });
  ::chmod(remote.c_str(), 0755);
  // The folder's rights are already back by now, because this ASSERT returns from the test when it
  // fails. Code 90 is told apart because it means the check could not be run at all.
  ASSERT_NE(status, 90) << "no unprivileged account to run the check";
  EXPECT_EQ(status, 0) << "91: not a failure, 92: wrong text, 93: rclone's reason missing";
  EXPECT_EQ(Names(remote), (std::set<std::string>{"notes.txt"}));
}

}  // namespace
}  // namespace zelvane::offsite
