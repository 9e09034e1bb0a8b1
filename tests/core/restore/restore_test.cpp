// Restoring from archives: round trips through the engine, the questions on
// files that exist, a cancel, a wrong password, damaged data, and hostile
// archives that try to write outside the target.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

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

// An entry of a ZIP written by libarchive: a name ending in "/" for a
// folder, a content "->target" for a link.
struct ZipItem {
  std::string name;
  std::string content;
  int mode = -1;  // -1: 0755 for folders, 0644 for files, 0777 for links
  std::time_t mtime = 1700000000;
  la_int64_t uid = 0, gid = 0;
};

void WriteItems(const std::string& path, const std::vector<ZipItem>& items, bool store = false) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (store) archive_write_set_options(a, "zip:compression=store");
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const ZipItem& item : items) {
    const std::string& content = item.content;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name.c_str());
    archive_entry_set_mtime(e, item.mtime, 0);
    archive_entry_set_uid(e, item.uid);
    archive_entry_set_gid(e, item.gid);
    const bool link = content.rfind("->", 0) == 0;
    if (item.name.back() == '/') {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, item.mode >= 0 ? item.mode : 0755);
    } else if (link) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_perm(e, item.mode >= 0 ? item.mode : 0777);
      archive_entry_set_symlink(e, content.c_str() + 2);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, item.mode >= 0 ? item.mode : 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (!content.empty() && !link) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The same with (name, content) pairs and the usual modes.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
              bool store = false) {
  std::vector<ZipItem> items;
  for (const auto& [name, content] : entries) items.push_back({name, content});
  WriteItems(path, items, store);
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
    ::chmod((src + "/Été").c_str(), 0700);
    SetTime(src + "/Été/lettre à Anne.txt", 1600000000);
    SetTime(src + "/grand.bin", 1650000000);
    SetTime(src + "/Été", 1550000000);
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
    for (const auto& p : result.tampered) ADD_FAILURE() << p.path << ": " << p.reason;
    EXPECT_FALSE(result.unchecked);  // sealed, or not encrypted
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
    // Folders too: the private one stays private.
    for (const std::string folder : {"", "/Été", "/vide"}) {
      SCOPED_TRACE(folder);
      ASSERT_TRUE(fs::is_directory(base + folder));
      const Stat want = StatOf(src + folder), got = StatOf(base + folder);
      EXPECT_EQ(got.mode, want.mode);
      EXPECT_EQ(got.mtime, want.mtime);
    }
    EXPECT_EQ(StatOf(base + "/Été").mode, 0700u);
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

// `only` keeps, of what the selection holds, the entries it names (a folder
// with what it holds) and the folders above them; the selection still says
// where they go.
TEST_F(RestoreTest, OnlyKeepsWhatItNamesOfTheSelection) {
  const std::string zip = Backup(false);
  TempDir target;
  Events events;
  const std::string top = fs::path(src).parent_path().string();  // holds src, selected
  restore::RestoreRequest request{zip, "", target.str(), {top}, nullptr};
  request.ownNames = true;
  request.only = {Entry("Été/script.sh"), src + "/vide"};
  const restore::RestoreResult result = restore::Restore(request, events);
  ASSERT_TRUE(result.started) << result.message;
  const std::string under = target.str() + "/" + fs::path(top).filename().string() + "/src";
  EXPECT_TRUE(fs::is_regular_file(under + "/Été/script.sh"));
  EXPECT_TRUE(fs::is_directory(under + "/vide"));
  EXPECT_FALSE(fs::exists(under + "/Été/lettre à Anne.txt"));
  EXPECT_FALSE(fs::exists(under + "/grand.bin"));
  EXPECT_FALSE(fs::exists(under + "/cible.txt"));
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target.str())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  EXPECT_TRUE(result.failed.empty());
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

// Entries one after the other in one folder (the folder kept open between
// them): a link there before or made by this restore in place of a folder is
// never gone through by the entries that follow, whatever the answer to the
// name taken.
TEST(RestoreHostile, EntriesOfOneFolderNeverGoThroughALinkInItsPlace) {
  for (const Answer answer : {Answer::kSkip, Answer::kReplace}) {
    SCOPED_TRACE(answer == Answer::kSkip ? "skip" : "replace");
    TempDir dir;
    const std::string outside = dir.str() + "/dehors", target = dir.str() + "/cible";
    fs::create_directories(outside);
    fs::create_directories(target + "/b");
    fs::create_symlink(outside, target + "/avant");
    const std::string zip = dir.str() + "/hostile.zip";
    WriteZip(zip, {{"avant/1.txt", "x"},
                   {"avant/2.txt", "x"},
                   {"a/1.txt", "1"},
                   {"a/2.txt", "2"},
                   {"a", "->b"},
                   {"a/3.txt", "3"},
                   {"a/4.txt", "4"},
                   {"c/1.txt", "1"},
                   {"c/l", "->../b"},
                   {"c/l/5.txt", "5"},
                   {"c/2.txt", "2"},
                   {"c/../../z.txt", "z"},
                   {"x/1.txt", "1"},
                   {"x/d/", ""},
                   {"x/d", "fichier"},
                   {"x/d/2.txt", "2"},
                   {"x/e", "->../avant"},
                   {"x/e/3.txt", "3"}});
    Events events;
    events.answer = answer;
    events.all = true;
    const restore::RestoreResult result = restore::Restore({zip, "", target, {}, nullptr}, events);
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(target + "/b"));
    std::set<std::string> refused;
    for (const auto& p : result.refused) refused.insert(p.path);
    EXPECT_EQ(refused.count("avant/1.txt") + refused.count("avant/2.txt") + refused.count("c/l/5.txt"), 3u);
    EXPECT_EQ(ReadFile(target + "/c/2.txt"), "2");
    EXPECT_EQ(fs::read_symlink(target + "/c/l"), "../b");
    EXPECT_FALSE(fs::exists(dir.str() + "/z.txt"));
    // The link that would lead out through "avant" is refused; its name
    // becomes a real folder for the file under it.
    EXPECT_EQ(refused.count("c/../../z.txt") + refused.count("x/e"), 2u) << ::testing::PrintToString(refused);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target + "/x/e")));
    EXPECT_EQ(ReadFile(target + "/x/e/3.txt"), "3");
    // A folder and a file of one name: the one that holds the name decides
    // where the file under it goes, inside the target.
    EXPECT_EQ(ReadFile(target + "/x/1.txt"), "1");
    if (fs::is_directory(fs::symlink_status(target + "/x/d")))
      EXPECT_EQ(ReadFile(target + "/x/d/2.txt"), "2");
    else
      EXPECT_EQ(ReadFile(target + "/x/d"), "fichier");
    if (fs::is_symlink(target + "/a")) {
      EXPECT_EQ(refused.count("a/3.txt") + refused.count("a/4.txt"), 2u);
    } else {
      EXPECT_EQ(ReadFile(target + "/a/1.txt"), "1");
    }
  }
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

// Folders get the mode, times and (as root) owner of their entry once their
// content is written, wherever the entry stands in the archive; a folder
// without an entry (an archive of an older version) is 0700; files get their
// mode as stored, 000 included.
TEST(RestoreModes, FoldersAndFilesGetTheModesStored) {
  TempDir dir;
  const std::string zip = dir.str() + "/Set01.zip";
  WriteItems(zip, {{"prive/", "", 0700, 1500000000, 1234, 5678},
                   {"prive/lettre.txt", "Chère Anne,", 0644},
                   {"prive/zero.txt", "rien", 0},
                   {"lecture/seule.txt", "x", 0444},
                   {"lecture/", "", 0555, 1500000100},  // after what it holds
                   {"sans-entree/f.txt", "f", 0640},
                   {"prive/cles/", "", 0750, 1500000200},
                   {"prive/cles/id", "k", 0600}});
  const std::string target = dir.str() + "/cible";
  fs::create_directories(target);
  Events events;
  const restore::RestoreResult result = restore::Restore({zip, "", target, {}, nullptr}, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(result.failed.empty() && result.refused.empty());
  EXPECT_EQ(result.restored, 5u);
  const struct {
    const char* path;
    mode_t mode;
    std::time_t mtime;  // 0: not looked at
  } cases[] = {
      {"prive", 0700, 1500000000},       {"prive/lettre.txt", 0644, 1700000000},
      {"prive/zero.txt", 0, 1700000000}, {"prive/cles", 0750, 1500000200},
      {"prive/cles/id", 0600, 0},        {"lecture", 0555, 1500000100},
      {"lecture/seule.txt", 0444, 0},    {"sans-entree", 0700, 0},
      {"sans-entree/f.txt", 0640, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Stat got = StatOf(target + "/" + c.path);
    EXPECT_EQ(got.mode, c.mode);
    if (c.mtime != 0) {
      EXPECT_EQ(got.mtime, c.mtime);
    }
  }
  EXPECT_EQ(fs::file_size(target + "/prive/zero.txt"), 4u);
  struct stat st {};
  ASSERT_EQ(::stat((target + "/prive").c_str(), &st), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  } else {
    EXPECT_EQ(st.st_uid, ::geteuid());  // not root: the restore's own
  }
  fs::permissions(target + "/lecture", fs::perms::owner_all);  // for the clean-up

  // One file chosen: the folders above it still get their entries' modes.
  const std::string one = dir.str() + "/un";
  fs::create_directories(one);
  const restore::RestoreResult chosen = restore::Restore({zip, "", one, {"prive/cles/id"}, nullptr}, events);
  EXPECT_EQ(chosen.restored, 1u);
  EXPECT_EQ(StatOf(one + "/prive").mode, 0700u);
  EXPECT_EQ(StatOf(one + "/prive").mtime, 1500000000);
  EXPECT_EQ(StatOf(one + "/prive/cles").mode, 0750u);
  EXPECT_FALSE(fs::exists(one + "/lecture"));
  EXPECT_FALSE(fs::exists(one + "/prive/lettre.txt"));
}

// Every symbolic link under `root` whose target, resolved by the kernel, lies
// outside it or cannot be resolved.
std::vector<std::string> LinksLeadingOut(const std::string& root) {
  std::vector<std::string> out;
  char* real = ::realpath(root.c_str(), nullptr);
  const std::string inside = real != nullptr ? std::string(real) : root;
  std::free(real);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_symlink()) continue;
    char* resolved = ::realpath(e.path().c_str(), nullptr);
    const std::string to = resolved != nullptr ? std::string(resolved) : std::string("(introuvable)");
    std::free(resolved);
    if (to != inside && to.rfind(inside + "/", 0) != 0) out.push_back(e.path().string() + " -> " + to);
  }
  return out;
}

// Links are resolved name by name as the kernel does, through those the
// restore made and those on the disk before: chains that lead out of a chosen
// folder are refused, whether the link comes before or after the ones it goes
// through.
TEST(RestoreHostile, ChainedLinksNeverLeadOutOfTheTarget) {
  TempDir dir;
  dir.Write("OUT", "dehors");
  const std::string target = dir.str() + "/cible";
  fs::create_directories(target);
  fs::create_symlink(".", target + "/avant");  // there before, inside
  const std::string zip = dir.str() + "/hostile.zip";
  WriteZip(zip, {{"l1", "->."},
                 {"d/l3", "->../l1/.."},
                 {"l4", "->l1/../OUT"},
                 {"d/l5", "->../l1/d/l5/.."},  // a loop once made
                 {"par-avant", "->avant/../OUT"},
                 {"e/f/l6", "->x/../.."},  // inside while x is missing…
                 {"e/f/x", "->../.."},     // …but not once x leads to the target
                 {"bon", "->d/../l1/e"},
                 {"absolu", "->/etc"},
                 {"e/g.txt", "g"}});
  Events events;
  const restore::RestoreResult result = restore::Restore({zip, "", target, {}, nullptr}, events);
  ASSERT_TRUE(result.started) << result.message;
  std::set<std::string> refused;
  for (const auto& p : result.refused) refused.insert(p.path);
  EXPECT_EQ(refused, (std::set<std::string>{"d/l3", "l4", "d/l5", "par-avant", "e/f/l6", "absolu"}));
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(LinksLeadingOut(target), std::vector<std::string>{});
  EXPECT_EQ(fs::read_symlink(target + "/l1"), ".");
  EXPECT_EQ(fs::read_symlink(target + "/bon"), "d/../l1/e");
  EXPECT_EQ(fs::read_symlink(target + "/e/f/x"), "../..");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/e/f/l6")));
  EXPECT_EQ(ReadFile(target + "/bon/g.txt"), "g");
  EXPECT_EQ(result.restored, 4u);  // l1, e/f/x, bon, e/g.txt
}

// Selected items under their own names in a chosen folder: the folders they
// bring get their entries' modes at the end (none above them is made), and
// links are resolved from where they land, so one that would stay inside
// under the whole path is refused there, at once or by the last check. The
// same archive with the whole path kept, for contrast.
TEST(RestorePlaced, APlacedFolderGetsItsModesAndItsLinksStayInTheChosenFolder) {
  TempDir dir;
  const std::string zip = dir.str() + "/Set01.zip";
  WriteItems(zip, {{"home/", "", 0755},
                   {"home/anne/", "", 0711, 1400000000},  // above the selection
                   {"home/anne/Été/", "", 0750, 1500000000},
                   {"home/anne/Été/lettre.txt", "Chère Anne,", 0640},
                   {"home/anne/Été/Sous/f.txt", "f", 0444},
                   {"home/anne/Été/Sous/", "", 0500, 1500000100},  // after what it holds
                   {"home/anne/Été/ici", "->../Été/lettre.txt"},
                   {"home/anne/Été/dehors", "->../../x"},
                   {"home/anne/Été/f/l6", "->x/../.."},  // inside while x is missing…
                   {"home/anne/Été/f/x", "->../.."}});    // …and after x, only under the whole path
  const std::vector<std::string> selection{"/home/anne/Été"};
  Events events;

  const std::string placed = dir.str() + "/placé";
  fs::create_directories(placed);
  restore::RestoreRequest request{zip, "", placed, selection, nullptr};
  request.ownNames = true;
  const restore::RestoreResult result = restore::Restore(request, events);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_TRUE(result.failed.empty());
  std::set<std::string> refused;
  for (const auto& p : result.refused) {
    refused.insert(p.path);
    EXPECT_NE(p.reason.find("hors du dossier de restauration"), std::string::npos) << p.path << ": " << p.reason;
  }
  EXPECT_EQ(refused, (std::set<std::string>{"home/anne/Été/dehors", "home/anne/Été/f/l6"}));
  EXPECT_EQ(result.restored, 4u);  // lettre.txt, f.txt, ici, f/x
  EXPECT_EQ(LinksLeadingOut(placed), std::vector<std::string>{});
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(placed)) top.insert(e.path().filename().string());
  EXPECT_EQ(top, std::set<std::string>{"Été"});
  EXPECT_EQ(ReadFile(placed + "/Été/ici"), "Chère Anne,");
  EXPECT_FALSE(fs::exists(fs::symlink_status(placed + "/Été/f/l6")));
  const struct {
    const char* path;
    mode_t mode;
    std::time_t mtime;  // 0: not looked at
  } modes[] = {
      {"Été", 0750, 1500000000},
      {"Été/Sous", 0500, 1500000100},
      {"Été/lettre.txt", 0640, 0},
      {"Été/Sous/f.txt", 0444, 0},
      {"Été/f", 0700, 0},  // no entry: private
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.path);
    const Stat got = StatOf(placed + "/" + m.path);
    EXPECT_EQ(got.mode, m.mode);
    if (m.mtime != 0) {
      EXPECT_EQ(got.mtime, m.mtime);
    }
  }

  const std::string whole = dir.str() + "/entier";
  fs::create_directories(whole);
  const restore::RestoreResult full = restore::Restore({zip, "", whole, selection, nullptr}, events);
  ASSERT_TRUE(full.started) << full.message;
  EXPECT_TRUE(full.refused.empty() && full.failed.empty());
  EXPECT_EQ(full.restored, 6u);
  EXPECT_EQ(StatOf(whole + "/home/anne").mode, 0711u);
  EXPECT_EQ(StatOf(whole + "/home/anne/Été").mode, 0750u);
  EXPECT_EQ(fs::read_symlink(whole + "/home/anne/Été/dehors"), "../../x");
  EXPECT_EQ(fs::read_symlink(whole + "/home/anne/Été/f/l6"), "x/../..");
  for (const std::string& root : {placed + "/Été", whole + "/home/anne/Été"})
    fs::permissions(root + "/Sous", fs::perms::owner_all);  // for the clean-up
}

// What the restore wrote itself is neither asked about nor replaced: a second
// entry of one name is refused (the first stays), and two selected files of
// one name placed in a chosen folder are both kept, even when the user
// answers "replace" for every conflict.
TEST(RestoreOwnWrites, ADuplicateNameIsRefusedAndTwoSelectedNamesAreBothKept) {
  TempDir dir;
  const std::string zip = dir.str() + "/Set01.zip";
  WriteZip(zip, {{"home/anne/a/notes.txt", "premier"},
                 {"home/anne/a/notes.txt", "second"},
                 {"home/anne/b/notes.txt", "autre"},
                 {"home/anne/a/lien", "->notes.txt"},
                 {"home/anne/a/lien", "->ailleurs"}});
  Events events;
  events.answer = Answer::kReplace;
  events.all = true;

  const std::string whole = dir.str() + "/entier";
  fs::create_directories(whole);
  const restore::RestoreResult full = restore::Restore({zip, "", whole, {}, nullptr}, events);
  ASSERT_TRUE(full.started) << full.message;
  EXPECT_TRUE(events.asked.empty());
  EXPECT_EQ(ReadFile(whole + "/home/anne/a/notes.txt"), "premier");
  EXPECT_EQ(fs::read_symlink(whole + "/home/anne/a/lien"), "notes.txt");
  ASSERT_EQ(full.refused.size(), 2u);
  for (const auto& p : full.refused) EXPECT_NE(p.reason.find("nom en double"), std::string::npos) << p.path;
  EXPECT_EQ(full.restored, 3u);

  const std::string placed = dir.str() + "/placé";
  fs::create_directories(placed);
  restore::RestoreRequest request{zip, "", placed, {"/home/anne/a/notes.txt", "/home/anne/b/notes.txt"}, nullptr};
  request.ownNames = true;
  const restore::RestoreResult own = restore::Restore(request, events);
  ASSERT_TRUE(own.started) << own.message;
  EXPECT_TRUE(events.asked.empty());
  EXPECT_EQ(ReadFile(placed + "/notes.txt"), "premier");
  EXPECT_EQ(ReadFile(placed + "/notes (restauré).txt"), "autre");
  ASSERT_EQ(own.keptBoth.size(), 1u);
  EXPECT_EQ(own.keptBoth[0].second, "notes (restauré).txt");
  ASSERT_EQ(own.refused.size(), 1u);
  EXPECT_EQ(own.refused[0].path, "home/anne/a/notes.txt");
}

// A restore killed while it writes leaves its temporary file; the next restore
// into that folder removes it, but not one that a restore holds (locked), nor
// a name of another pattern, a link, or a file of another user.
TEST(RestoreTemporaries, ThoseOfAKilledRestoreAreRemovedByTheNext) {
  TempDir dir;
  const std::string zip = dir.str() + "/Set01.zip";
  WriteZip(zip, {{"a/premier.txt", "1"}, {"a/grand.bin", RandomBytes(1u << 20, 3)}});
  const std::string target = dir.str() + "/cible";
  fs::create_directories(target);
  const int status = RunInChild([&] {
    struct Killer : Events {
      void Progress(std::uint64_t, std::uint64_t, const std::string& current) override {
        if (current == "a/grand.bin") ::kill(::getpid(), SIGKILL);  // its temporary open
      }
    } events;
    restore::Restore({zip, "", target, {}, nullptr}, events);
    return 0;
  });
  ASSERT_EQ(status, 128 + SIGKILL);
  const std::vector<std::string> left = Temporaries(target);
  ASSERT_EQ(left.size(), 1u);
  const std::string held = dir.Write("cible/a/.zlv-restore-00000000000000aa", "restauration en cours");
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::vector<std::string> kept = {held, dir.Write("cible/a/.zlv-restore-autre", "un autre nom"),
                                   target + "/a/.zlv-restore-00000000000000bb"};
  fs::create_symlink("nulle-part", kept.back());
  if (::geteuid() == 0) {
    kept.push_back(dir.Write("cible/a/.zlv-restore-00000000000000cc", "à un autre"));
    ASSERT_EQ(::chown(kept.back().c_str(), 65534, 65534), 0);
  }
  Events events;
  events.answer = Answer::kReplace;
  events.all = true;
  const restore::RestoreResult result = restore::Restore({zip, "", target, {}, nullptr}, events);
  ::close(holder);
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_EQ(result.restored, 1u);      // grand.bin
  EXPECT_EQ(result.alreadyThere, 1u);  // premier.txt, whole before the kill
  EXPECT_FALSE(fs::exists(fs::symlink_status(left[0])));
  for (const std::string& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_EQ(ReadFile(target + "/a/grand.bin"), RandomBytes(1u << 20, 3));
}

// What libarchive says reaches the user in French; its English words stay in
// the detail, for "Précisions".
TEST(RestoreDamage, LibarchiveFailuresAreSaidInFrench) {
  TempDir dir;
  const std::string crc = dir.str() + "/crc.zip";
  WriteZip(crc, {{"a/abime.txt", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}, true);
  std::string bytes = ReadFile(crc);
  bytes[bytes.find("AAAAAAAA") + 3] = 'B';
  std::ofstream(crc, std::ios::binary | std::ios::trunc) << bytes;

  // An entry whose method no reader knows: 97, in its local and central headers.
  const std::string method = dir.str() + "/methode.zip";
  WriteZip(method, {{"a/inconnu.txt", "texte"}}, true);
  bytes = ReadFile(method);
  const CentralDirectory cd = ReadCentralDirectory(method);
  ASSERT_TRUE(cd.ok && cd.list.size() == 1u);
  bytes[cd.list[0].localOffset + 8] = 97;
  const std::size_t central = bytes.rfind("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes[central + 10] = 97;
  std::ofstream(method, std::ios::binary | std::ios::trunc) << bytes;

  const struct {
    std::string zip;
    const char* reason;
  } cases[] = {
      {crc, "données endommagées dans l'archive : somme de contrôle fausse"},
      {method, "méthode de compression ou de chiffrement non prise en charge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zip);
    TempDir target;
    Events events;
    const restore::RestoreResult result = restore::Restore({c.zip, "", target.str(), {}, nullptr}, events);
    ASSERT_TRUE(result.started) << result.message;
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].reason, c.reason);
    EXPECT_FALSE(result.failed[0].detail.empty());  // libarchive's words, kept for "Précisions"
  }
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
