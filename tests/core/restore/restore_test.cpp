// Restoring from archives: round trips through the engine, the questions on
// files that exist, a cancel, a wrong password, damaged data, and hostile
// archives that try to write outside the target.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/zip/filespec.h"
#include "core/restore/archives.h"
#include "core/restore/restore.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;
using restore::Answer;

class Events : public restore::RestoreEvents {
 public:
  Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    asked.push_back(conflict.path);
    conflicts.push_back(conflict);
    forAll = all;
    return answer;
  }
  void Progress(std::uint64_t done, std::uint64_t, const std::string&) override {
    if (cancelAt != UINT64_MAX && done >= cancelAt && cancel != nullptr) *cancel = true;
  }
  Answer answer = Answer::kSkip;
  bool all = false;
  std::vector<std::string> asked;
  std::vector<restore::Conflict> conflicts;
  std::uint64_t cancelAt = UINT64_MAX;
  std::atomic<bool>* cancel = nullptr;
};

// Every folder below `root` (itself included) as "folder/*.*" specs.
std::vector<std::string> TreeSpecs(const std::string& root) {
  std::vector<std::string> specs{root + "/*.*"};
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && !e.is_symlink()) specs.push_back(e.path().string() + "/*.*");
  return specs;
}

void SetTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct Stat {
  mode_t mode;
  std::time_t mtime;
};
Stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_mode & 07777, st.st_mtim.tv_sec};
}

// Names below `root` other than those `ReadTree` gives: leftovers of a restore.
std::vector<std::string> Temporaries(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".zlv-restore-", 0) == 0) found.push_back(e.path().string());
  return found;
}

// A ZIP written by libarchive with the entries given: (name, content) for
// files, (name, "->target") for links, names ending in "/" for folders.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
              bool store = false) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (store) archive_write_set_options(a, "zip:compression=store");
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    if (name.back() == '/') {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else if (content.rfind("->", 0) == 0) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_perm(e, 0777);
      archive_entry_set_symlink(e, content.c_str() + 2);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (!content.empty() && content.rfind("->", 0) != 0)
      archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class RestoreTest : public ::testing::Test {
 protected:
  // The sources of a set: accents, an empty folder, a link, a large file,
  // modes and times of their own.
  void SetUp() override {
    src = dir.str() + "/src";
    dir.Write("src/Été/lettre à Anne.txt", "Chère Anne,");
    dir.Write("src/Été/script.sh", "#!/bin/sh\necho ok\n");
    dir.Write("src/grand.bin", RandomBytes(24u << 20, 7));
    dir.Write("src/cible.txt", "lien vers moi");
    fs::create_directories(src + "/vide");
    fs::create_symlink("cible.txt", src + "/lien.txt");
    ::chmod((src + "/Été/script.sh").c_str(), 0750);
    ::chmod((src + "/cible.txt").c_str(), 0600);
    SetTime(src + "/Été/lettre à Anne.txt", 1600000000);
    SetTime(src + "/grand.bin", 1650000000);
    fs::create_directories(dir.str() + "/dest");
  }

  std::string Backup(bool encrypt, const std::string& password = "secret") {
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/dest/Set01.zip";
    setup.specs = TreeSpecs(src);
    setup.emptyFolders = true;
    setup.encrypt = encrypt;
    setup.password = password;
    const EngineRun run = RunEngine(setup);
    EXPECT_EQ(run.result, 0) << run.All();
    return setup.zipFileName;
  }

  // The entry name of a source path.
  std::string Entry(const std::string& relative) const { return zip::EntryNameOf(src + "/" + relative); }
  std::string Restored(const std::string& target, const std::string& relative) const {
    return target + "/" + Entry(relative);
  }

  TempDir dir;
  std::string src;
};

TEST_F(RestoreTest, RoundTripGivesBackBytesTimesAndModes) {
  for (const bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "encrypted" : "plain");
    const std::string zip = Backup(encrypt);
    const restore::ArchiveContent content = restore::ReadContent(zip);
    ASSERT_TRUE(content.ok) << content.message;
    EXPECT_EQ(content.encrypted, encrypt);
    TempDir target;
    Events events;
    restore::RestoreRequest request{zip, encrypt ? "secret" : "", target.str(), {}, nullptr};
    const restore::RestoreResult result = restore::Restore(request, events);
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_TRUE(result.failed.empty() && result.refused.empty()) << result.failed.size() << result.refused.size();
    EXPECT_EQ(result.restored, 5u);
    const std::string base = target.str() + "/" + zip::EntryNameOf(src);
    std::vector<std::string> restored;
    for (const auto& [name, bytes] : ReadTree(base)) restored.push_back(name);
    const std::vector<std::string> files{"cible.txt", "grand.bin", "lien.txt", "Été/lettre à Anne.txt",
                                         "Été/script.sh"};
    EXPECT_EQ(restored, files);
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      // The link comes back as the file it led to, as it was backed up.
      EXPECT_TRUE(ReadFile(base + "/" + file) == ReadFile(src + "/" + file));
      const Stat want = StatOf(src + "/" + file), got = StatOf(base + "/" + file);
      EXPECT_EQ(got.mode, want.mode);
      EXPECT_EQ(got.mtime, want.mtime);
    }
    EXPECT_TRUE(fs::is_directory(base + "/vide"));
    EXPECT_TRUE(Temporaries(target.str()).empty());
    fs::remove(zip);
  }
}

TEST_F(RestoreTest, SelectionTakesFoldersAndFilesByNameOrOriginalPath) {
  const std::string zip = Backup(false);
  TempDir target;
  Events events;
  restore::RestoreRequest request{zip, "", target.str(), {Entry("Été"), src + "/cible.txt", "/absent/ici"}, nullptr};
  const restore::RestoreResult result = restore::Restore(request, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_EQ(result.restored, 3u);
  EXPECT_TRUE(fs::exists(Restored(target.str(), "Été/script.sh")));
  EXPECT_TRUE(fs::exists(Restored(target.str(), "cible.txt")));
  EXPECT_FALSE(fs::exists(Restored(target.str(), "grand.bin")));
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].path, "/absent/ici");
  EXPECT_EQ(result.failed[0].reason, "absent de l'archive");
}

TEST_F(RestoreTest, ExistingFilesAreReplacedKeptOrSkippedAsAnswered) {
  const std::string zip = Backup(false);
  const struct {
    Answer answer;
    bool all;
    std::size_t asked, restored, skipped;
    const char* lettre;  // the existing file afterwards
    bool copyKept;       // "lettre à Anne (restauré).txt"
  } cases[] = {
      {Answer::kReplace, false, 2, 2, 0, "Chère Anne,", false},
      {Answer::kKeepBoth, true, 1, 2, 0, "modifiée", true},
      {Answer::kSkip, false, 2, 0, 2, "modifiée", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    TempDir target;
    const std::string lettre = Restored(target.str(), "Été/lettre à Anne.txt");
    fs::create_directories(fs::path(lettre).parent_path());
    std::ofstream(lettre) << "modifiée";
    std::ofstream(Restored(target.str(), "Été/script.sh")) << "autre";
    Events events;
    events.answer = c.answer;
    events.all = c.all;
    restore::RestoreRequest request{zip, "", target.str(), {Entry("Été")}, nullptr};
    const restore::RestoreResult result = restore::Restore(request, events);
    EXPECT_EQ(events.asked.size(), c.asked);
    if (!events.asked.empty()) {
      EXPECT_EQ(events.asked[0], lettre);
    }
    EXPECT_EQ(result.restored, c.restored);
    EXPECT_EQ(result.skipped, c.skipped);
    EXPECT_EQ(ReadFile(lettre), c.lettre);
    const std::string copy = Restored(target.str(), "Été/lettre à Anne (restauré).txt");
    EXPECT_EQ(fs::exists(copy), c.copyKept);
    if (c.copyKept) {
      EXPECT_EQ(ReadFile(copy), "Chère Anne,");
    }
    EXPECT_TRUE(Temporaries(target.str()).empty());
  }
}

TEST_F(RestoreTest, CancelLeavesNoPartialFileUnderARealName) {
  const std::string zip = Backup(false);
  TempDir target;
  std::atomic<bool> cancel{false};
  Events events;
  events.cancel = &cancel;
  events.cancelAt = 8u << 20;  // within the large file
  restore::RestoreRequest request{zip, "", target.str(), {Entry("grand.bin")}, &cancel};
  const restore::RestoreResult result = restore::Restore(request, events);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.restored, 0u);
  EXPECT_FALSE(fs::exists(Restored(target.str(), "grand.bin")));
  EXPECT_TRUE(Temporaries(target.str()).empty());
}

TEST_F(RestoreTest, WrongOrMissingPasswordWritesNothing) {
  const std::string zip = Backup(true);
  for (const char* password : {"", "Secret"}) {
    SCOPED_TRACE(password);
    TempDir target;
    Events events;
    restore::RestoreRequest request{zip, password, target.str(), {}, nullptr};
    const restore::RestoreResult result = restore::Restore(request, events);
    EXPECT_TRUE(result.wrongPassword);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.message, *password == '\0' ? "Cette archive est chiffrée : il faut son mot de passe."
                                                : "Mot de passe incorrect : rien n'a été restauré.");
    EXPECT_TRUE(fs::is_empty(target.path()));
  }
  const restore::ArchiveContent content = restore::ReadContent(zip);
  EXPECT_EQ(restore::CheckPassword(zip, content, "secret"), restore::PasswordCheck::kRight);
  EXPECT_EQ(restore::CheckPassword(zip, content, "Secret"), restore::PasswordCheck::kWrong);
}

TEST(RestoreDamage, ADamagedFileFailsAndTheOthersAreRestored) {
  TempDir dir;
  const std::string zip = dir.str() + "/Set01.zip";
  WriteZip(zip, {{"a/bon.txt", "intact"}, {"a/abime.txt", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, {"a/fin.txt", "fin"}},
           true);
  std::string bytes = ReadFile(zip);
  const auto at = bytes.find("AAAAAAAA");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = 'B';
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  fs::create_directories(dir.str() + "/cible");
  Events events;
  const restore::RestoreResult result = restore::Restore({zip, "", dir.str() + "/cible", {}, nullptr}, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_EQ(result.restored, 2u);
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].path, "a/abime.txt");
  EXPECT_EQ(result.failed[0].reason.rfind("données endommagées dans l'archive", 0), 0u) << result.failed[0].reason;
  EXPECT_FALSE(fs::exists(dir.str() + "/cible/a/abime.txt"));
  EXPECT_EQ(ReadFile(dir.str() + "/cible/a/fin.txt"), "fin");
  EXPECT_TRUE(Temporaries(dir.str() + "/cible").empty());
}

// Nothing of a hostile archive lands outside the target, whatever its names
// and links, and each refused entry is listed.
TEST(RestoreHostile, NothingIsWrittenOutsideTheTarget) {
  TempDir dir;
  const std::string outside = dir.str() + "/dehors";
  const std::string target = dir.str() + "/cible/ici";
  fs::create_directories(outside);
  fs::create_directories(target);
  fs::create_symlink(outside, target + "/avant");  // a link that was there before
  const std::string zip = dir.str() + "/hostile.zip";
  WriteZip(zip, {{"/tmp/absolu.txt", "x"},
                 {"../evade.txt", "x"},
                 {"a/../../evade2.txt", "x"},
                 {"sortie", "->../../dehors"},
                 {"sortie/par-le-lien.txt", "x"},
                 {"absolu", "->" + outside},
                 {"interne", "->a"},
                 {"interne/par-un-lien-interne.txt", "x"},
                 {"avant/par-un-lien-existant.txt", "x"},
                 {"a/", ""},
                 {"a/bon.txt", "bon"}});
  Events events;
  const restore::RestoreResult result = restore::Restore({zip, "", target, {}, nullptr}, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(dir.str() + "/cible/evade.txt"));
  EXPECT_FALSE(fs::exists(dir.str() + "/evade2.txt"));
  EXPECT_FALSE(fs::exists("/tmp/absolu.txt") && ReadFile("/tmp/absolu.txt") == "x");
  std::set<std::string> refused;
  for (const auto& p : result.refused) refused.insert(p.path);
  EXPECT_EQ(refused, (std::set<std::string>{"/tmp/absolu.txt", "../evade.txt", "a/../../evade2.txt", "sortie",
                                            "absolu", "interne/par-un-lien-interne.txt",
                                            "avant/par-un-lien-existant.txt"}));
  EXPECT_TRUE(result.failed.empty());
  // What stays inside is restored: the folder, its file, the link to it; the
  // refused link's name became a real folder.
  EXPECT_EQ(ReadFile(target + "/a/bon.txt"), "bon");
  EXPECT_EQ(fs::read_symlink(target + "/interne"), "a");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(target + "/sortie")));
  EXPECT_EQ(ReadFile(target + "/sortie/par-le-lien.txt"), "x");
  EXPECT_EQ(result.restored, 3u);
}

// In place, links that were on the disk before are gone through (a home
// folder may be one); links the restore made are not. The test runs in a
// chroot, so that "/" is a scratch folder.
TEST(RestoreInPlace, FollowsTheLinksThatWereThereButNotThoseItMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for chroot";
  TempDir root;
  fs::create_directories(root.str() + "/srv/data");
  fs::create_directories(root.str() + "/home/anne");
  fs::create_symlink("/srv/data", root.str() + "/home/donnees");  // there before the restore
  WriteZip(root.str() + "/a.zip", {{"home/donnees/x.txt", "via the link"},
                                   {"home/anne/raccourci", "->/srv"},
                                   {"home/anne/raccourci/y.txt", "through a link it made"},
                                   {"home/anne/z.txt", "z"}});
  const std::string log = root.str() + "/log";
  const int status = test::RunInChild([&] {
    if (::chroot(root.str().c_str()) != 0 || ::chdir("/") != 0) return 10;
    Events events;
    const restore::RestoreResult result = restore::Restore({"/a.zip", "", "/", {}, nullptr}, events);
    std::ofstream out("/log");
    for (const auto& p : result.refused) out << p.path << ": " << p.reason << "\n";
    for (const auto& p : result.failed) out << "failed " << p.path << ": " << p.reason << "\n";
    return result.started && result.restored == 3 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << ReadFile(log);
  EXPECT_EQ(ReadFile(root.str() + "/srv/data/x.txt"), "via the link");
  EXPECT_EQ(fs::read_symlink(root.str() + "/home/anne/raccourci"), "/srv");
  EXPECT_FALSE(fs::exists(root.str() + "/srv/y.txt"));
  EXPECT_EQ(ReadFile(log),
            "home/anne/raccourci/y.txt: passe par le lien symbolique « home/anne/raccourci », qui pourrait mener hors "
            "du dossier de restauration\n");
}

// A user who may not write in the target: each file fails with its reason,
// nothing is left behind.
TEST(RestoreRights, ATargetTheUserCannotWriteFailsEachFile) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string zip = dir.str() + "/Set01.zip";
  WriteZip(zip, {{"a.txt", "a"}, {"b/c.txt", "c"}});
  fs::create_directories(dir.str() + "/cible");
  TempDir logs;
  fs::permissions(logs.path(), fs::perms(0777));  // the child writes there as nobody
  const std::string log = logs.str() + "/child.log";
  const int status = test::RunInChild([&] {
    if (!test::DropRootRights()) return 10;
    Events events;
    const restore::RestoreResult result = restore::Restore({zip, "", dir.str() + "/cible", {}, nullptr}, events);
    std::ofstream out(log);
    for (const auto& p : result.failed) out << p.path << ": " << p.reason << "\n";
    return result.started && result.restored == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << ReadFile(log);
  EXPECT_EQ(ReadFile(log), "a.txt: accès refusé\nb/c.txt: dossier « b » : accès refusé\n");
  EXPECT_TRUE(fs::is_empty(dir.str() + "/cible"));
}

TEST(RestoreTarget, AMissingTargetWritesNothing) {
  TempDir dir;
  const std::string zip = dir.str() + "/Set01.zip";
  WriteZip(zip, {{"a.txt", "a"}});
  Events events;
  const restore::RestoreResult result = restore::Restore({zip, "", dir.str() + "/absent", {}, nullptr}, events);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.message, "Le dossier de restauration « " + dir.str() + "/absent » n'est pas accessible (dossier introuvable).");
}

}  // namespace
}  // namespace zelvane::test
