// The off-site calls against the real rclone: the local backend, and
// `rclone serve webdav` / `rclone serve sftp` started by the test on
// 127.0.0.1. What the remote folder holds after each call is compared whole.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "core/offsite/localnames.h"
#include "core/offsite/offsite.h"
#include "support/rclone_servers.h"
#include "support/test_env.h"

namespace zelvane::offsite {
namespace {
namespace fs = std::filesystem;
using test::RcloneServer;

// 2026-12-13, -14 and -15 at 23:30:12 UTC.
constexpr std::time_t kDay = 86400;
// The earlier times are whole days back from kT3, so kT1 is 1797377412 - 172800 = 1797204612. The
// tests spell out names ending in _233012, so a new time of day here means changing those literals
// as well.
constexpr std::time_t kT3 = 1797377412, kT2 = kT3 - kDay, kT1 = kT3 - 2 * kDay;

// The generator is seeded, so one size and seed give the same bytes on each run; the cast keeps
// the low 8 bits of each 64-bit draw. With one seed, a shorter result is a prefix of a longer one.
std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Looks at one level and includes the names of folders, so a leftover temporary or an unexpected
// folder shows up when the whole set is compared. A missing folder throws.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// rclone reads any of its options from the environment: a slow link for the
// cases that act during a transfer.
class SlowLink {
 public:
  // The variable belongs to the whole process and is inherited by children started later, so the
  // object must exist before the call that starts rclone and live until it returns.
  explicit SlowLink(const char* rate) { ::setenv("RCLONE_BWLIMIT", rate, 1); }
  // Runs on an early return from a failed ASSERT too, so the limit does not slow the tests that
  // follow in this process.
  ~SlowLink() { ::unsetenv("RCLONE_BWLIMIT"); }
};

// In a child of its own: `folder` becomes a 1 MB tmpfs that only this
// process sees; false, with why in `out`, when it cannot.
bool OnPrivateTmpfs(const std::string& folder, std::ostream& out) {
  // The order matters: the new namespace comes first, then its mounts are made private, because
  // shared ones would pass the tmpfs on to the parent's namespace. The tmpfs is mounted last and
  // goes away with the child, so what it holds has to be checked inside the child.
  if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0)
    return true;
  out << "no private tmpfs: " << std::strerror(errno);
  return false;
}

// Archives and the remote folder sit side by side under one temporary folder. The tests reach the
// remote through rclone but prepare and inspect it directly on disk, so the checks do not depend
// on the code under test. Each test gets a new fixture, hence a fresh Control.
class OffsiteCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    local = dir.str() + "/Sauvegardes";
    remote = dir.str() + "/distant";
    fs::create_directories(local);
    fs::create_directories(remote);
    // The section has no folder of its own, so the tests address the remote as "loc:" followed by
    // its absolute path.
    test::WriteRcloneConfig("[loc]\ntype = local\n\n");
  }
  // A local archive of the set "Daily" made at `when`.
  LocalArchive Archive(const std::string& name, std::time_t when, std::size_t size = 2000) {
    // The time doubles as the seed, so archives of equal size but different times still differ in
    // content.
    const std::string path = dir.Write("Sauvegardes/" + name, Noise(size, static_cast<unsigned>(when)));
    // The file's time on disk and the one in the returned LocalArchive must agree. from_sys
    // converts because the file clock may count from another epoch than the system clock.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(when)));
    return {path, when, size};
  }
  // Writes behind rclone's back, so the file has no UploadedCopy record unless the test passes one
  // to Ours.
  std::string RemoteFile(const std::string& name, const std::string& bytes = "x") {
    return dir.Write("distant/" + name, bytes);
  }
  // This set file's remote at `location`, as its settings give it.
  static Remote Ours(const std::string& location, std::vector<UploadedCopy> uploaded = {}) {
    return {location, 0, kIdentity, std::move(uploaded)};
  }

  // Stands between set name and date in remote names, as in
  // Daily_poste_0a1b_2026-12-15_233012.zip. A difference of one character, poste_0a1c, already
  // means another machine.
  static constexpr const char* kIdentity = "poste_0a1b";

  test::TempDir dir;
  std::string local, remote;
  // Some tests store callbacks here that capture locals of the test body by reference, so they are
  // valid just for calls made within that body.
  Control control;
};

TEST_F(OffsiteCopy, UploadsNewestFirstThenPrunesTheSetsOldestOnly) {
  // Near misses of the set's names: another set, a 30 February, a suffix after .zip, a temporary
  // with a leading dot, and a set whose name merely begins with Daily. Matching by prefix or by a
  // loose pattern would delete some of them.
  const std::set<std::string> foreign = {
      "notes.txt", "Weekly_2026-01-01_000000.zip", "Daily_2026-02-30_120000.zip", "Daily_2026-01-01_000000.zip.bak",
      ".Daily_2026-12-01_000000.zip.zlvpart-abcdef", "Dailyx_2026-01-01_000000.zip"};
  // Ours and those of another machine, or under the earlier names, which are
  // never ours to delete.
  const std::set<std::string> others = {"Daily_2026-01-01_000000.zip", "Daily_salon_9f9f_2026-01-01_000000.zip",
                                        "Daily_poste_0a1c_2026-01-01_000000.zip"};
  for (const auto& name : foreign) RemoteFile(name);
  for (const auto& name : others) RemoteFile(name);
  // With the count at 2, the two uploads fill it and this older copy under our identity is the one
  // in excess.
  RemoteFile("Daily_poste_0a1b_2026-01-01_000000.zip");
  const std::vector<LocalArchive> archives = {Archive("Daily03.zip", kT3), Archive("Daily02.zip", kT2),
                                              Archive("Daily01.zip", kT1)};

  // Three archives against a count of 2: Daily01.zip is older than the two that fill the count, so
  // it is not sent just to be pruned again.
  const Result r = CopySet(Ours("loc:" + remote), 2, "Daily", archives, control);

  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  // The vectors are compared in order, so this also checks that the newest archive goes first.
  EXPECT_EQ(r.uploaded,
            (std::vector<std::string>{"Daily_poste_0a1b_2026-12-15_233012.zip", "Daily_poste_0a1b_2026-12-14_233012.zip"}));
  EXPECT_EQ(r.deleted, (std::vector<std::string>{"Daily_poste_0a1b_2026-01-01_000000.zip"}));
  std::set<std::string> expected = foreign;
  expected.insert(others.begin(), others.end());
  expected.insert({"Daily_poste_0a1b_2026-12-15_233012.zip", "Daily_poste_0a1b_2026-12-14_233012.zip"});
  EXPECT_EQ(Names(remote), expected);
  EXPECT_EQ(test::ReadFile(remote + "/Daily_poste_0a1b_2026-12-15_233012.zip"), test::ReadFile(archives[0].path));
  // Its owner's alone, as the archives are.
  EXPECT_EQ(fs::status(remote + "/Daily_poste_0a1b_2026-12-15_233012.zip").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // What the settings keep: the two uploaded, by size and, on this storage, their MD5.
  ASSERT_TRUE(r.copies.has_value());
  ASSERT_EQ(r.copies->size(), 2u);
  for (const UploadedCopy& c : *r.copies) {
    EXPECT_EQ(c.size, 2000u);
    EXPECT_FALSE(c.hash.empty()) << c.name;
  }
  // The count of 2 applies to the remote: all three local archives stay.
  EXPECT_EQ(Names(local), (std::set<std::string>{"Daily01.zip", "Daily02.zip", "Daily03.zip"}));
}

TEST_F(OffsiteCopy, CatchesUpWhatTheRemoteLacksWithinItsCount) {
  // The text differs from the bytes of Daily03.zip, so a second upload over it would show in the
  // last check. No record is passed, so the name alone marks that archive as held.
  RemoteFile("Daily_poste_0a1b_2026-12-15_233012.zip", "déjà là");
  const std::vector<LocalArchive> archives = {Archive("Daily03.zip", kT3), Archive("Daily02.zip", kT2),
                                              Archive("Daily01.zip", kT1)};

  // One copy held plus two sent makes exactly 3, which leaves nothing to prune.
  const Result r = CopySet(Ours("loc:" + remote), 3, "Daily", archives, control);

  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  EXPECT_EQ(r.uploaded,
            (std::vector<std::string>{"Daily_poste_0a1b_2026-12-14_233012.zip", "Daily_poste_0a1b_2026-12-13_233012.zip"}));
  EXPECT_TRUE(r.deleted.empty());
  // What was there already is not sent again.
  EXPECT_EQ(test::ReadFile(remote + "/Daily_poste_0a1b_2026-12-15_233012.zip"), "déjà là");
}

TEST_F(OffsiteCopy, ListsOurArchivesOfEverySetAndMachineNewestFirst) {
  RemoteFile("Daily_2026-12-14_233012.zip", "12345");
  RemoteFile("Daily_poste_0a1b_2026-12-13_233012.zip", "ours");
  RemoteFile("Daily_salon_9f9f_2026-12-12_233012.zip", "theirs");
  RemoteFile("Weekly_2026-12-15_000000.zip");
  RemoteFile("notes.txt");
  fs::create_directories(remote + "/Daily_2026-12-15_233012.zip");  // a folder, not an archive

  // An empty set name and an empty identity ask for the archives of every set and machine.
  const Listing all = ListRemote("loc:" + remote, "", "", control);
  ASSERT_TRUE(all.result.Ok()) << all.result.text;
  // Six entries are there; notes.txt and the folder with an archive's name drop out.
  ASSERT_EQ(all.archives.size(), 4u);
  // The order follows the date in the name. By time of writing, the salon file would come second
  // instead of last.
  EXPECT_EQ(all.archives[0].name, "Weekly_2026-12-15_000000.zip");
  EXPECT_EQ(all.archives[1].setName, "Daily");
  EXPECT_EQ(all.archives[1].identity, "");
  EXPECT_EQ(all.archives[1].size, 5u);
  EXPECT_EQ(all.archives[2].identity, "poste_0a1b");
  EXPECT_EQ(all.archives[3].setName, "Daily");
  EXPECT_EQ(all.archives[3].identity, "salon_9f9f");
  // A set file's own, and the set's under the earlier names; not another machine's.
  const Listing mine = ListRemote("loc:" + remote, "Daily", kIdentity, control);
  ASSERT_EQ(mine.archives.size(), 2u);
  EXPECT_EQ(mine.archives[0].name, "Daily_2026-12-14_233012.zip");
  EXPECT_EQ(mine.archives[1].name, "Daily_poste_0a1b_2026-12-13_233012.zip");
  // A folder that does not exist yet holds nothing.
  const Listing none = ListRemote("loc:" + remote + "/pas-encore", "", "", control);
  EXPECT_TRUE(none.result.Ok());
  EXPECT_TRUE(none.archives.empty());
}

// Files under our names that are not what this set file uploaded: dated
// ahead, or of another size than recorded. Left alone, named, not counted:
// the set's own archives are uploaded and kept to their count beside them.
TEST_F(OffsiteCopy, LookAlikesUnderOurNamesAreNeitherCountedNorDeleted) {
  // If this file counted, it would be the newest of the set and take one of the two places, so
  // Daily01.zip would not be uploaded.
  const std::string future = "Daily_poste_0a1b_2099-01-01_000000.zip";
  // Dated before both archives: if it counted, it would be the third copy for a count of 2 and be
  // deleted.
  const std::string swapped = "Daily_poste_0a1b_2026-12-12_233012.zip";
  RemoteFile(future, "from the future");
  RemoteFile(swapped, "16 bytes foreign");
  // The record says 1400000 bytes while the file holds 16, and it is this difference in size that
  // the second note reports.
  const Remote remote1 = Ours("loc:" + remote, {{swapped, 1400000, "md5", "0123", ""}});
  const std::vector<LocalArchive> archives = {Archive("Daily02.zip", kT2), Archive("Daily01.zip", kT1)};

  const Result r = CopySet(remote1, 2, "Daily", archives, control);

  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  EXPECT_EQ(r.uploaded.size(), 2u);
  EXPECT_TRUE(r.deleted.empty());
  EXPECT_EQ(test::ReadFile(remote + "/" + future), "from the future");
  EXPECT_EQ(test::ReadFile(remote + "/" + swapped), "16 bytes foreign");
  // Fatal, because the notes are indexed next. Their order is part of the check: the future date
  // first, then the size.
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_NE(r.notes[0].find("« " + future + " »"), std::string::npos) << r.notes[0];
  EXPECT_NE(r.notes[0].find("datée du futur"), std::string::npos) << r.notes[0];
  EXPECT_NE(r.notes[1].find("sa taille n'est pas celle de la copie envoyée"), std::string::npos) << r.notes[1];
}

// A destination folder copied without its times (cp -r to a new disk): the
// archives are known by their fingerprints, nothing is sent again nor
// deleted; archives of one second get names of their own.
TEST_F(OffsiteCopy, ArchivesWhoseTimesChangedAreNotSentAgain) {
  std::vector<LocalArchive> archives = {Archive("Daily03.zip", kT3), Archive("Daily02.zip", kT2),
                                        Archive("Daily01.zip", kT1)};
  const Result first = CopySet(Ours("loc:" + remote), 3, "Daily", archives, control);
  ASSERT_TRUE(first.Ok()) << first.text << " / " << first.detail;
  ASSERT_EQ(first.uploaded.size(), 3u);
  ASSERT_TRUE(first.copies.has_value());
  // Without a fingerprint in each record, the second run below could not recognise the archives
  // once their times change.
  for (const UploadedCopy& c : *first.copies) EXPECT_EQ(c.fingerprint.size(), 64u) << c.name;
  const std::set<std::string> before = Names(remote);

  // All three archives now claim 2026-12-16 00:30:12. Names made from that time are not on the
  // remote, so going by name would send everything again.
  const std::time_t copiedAt = kT3 + 3600;
  for (auto& a : archives) {
    fs::last_write_time(a.path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(copiedAt)));
    a.modified = copiedAt;
  }
  // The records of the first run are handed back as the settings would do; they link each
  // archive's content to the name it was sent under.
  const Result again = CopySet(Ours("loc:" + remote, *first.copies), 3, "Daily", archives, control);
  ASSERT_TRUE(again.Ok()) << again.text << " / " << again.detail;
  EXPECT_TRUE(again.uploaded.empty());
  EXPECT_TRUE(again.deleted.empty());
  EXPECT_EQ(Names(remote), before);
  ASSERT_TRUE(again.copies.has_value());
  std::vector<std::string> kept;
  for (const UploadedCopy& c : *again.copies) kept.push_back(c.name);
  std::vector<std::string> sent;
  for (const UploadedCopy& c : *first.copies) sent.push_back(c.name);
  // Compared as vectors: the second run must keep the same records in the same order, or later
  // runs would lose track of copies that are still there.
  EXPECT_EQ(kept, sent);
}

// The same copy when only the newest were uploaded: the older ones, never
// sent, must not pass for newer than those the remote holds, which stay.
TEST_F(OffsiteCopy, CopiedTimesDoNotMakeOlderArchivesTheNewest) {
  // With a count of 2, Daily04.zip and Daily03.zip are sent; the other two have no record by which
  // to be recognised later.
  std::vector<LocalArchive> archives = {Archive("Daily04.zip", kT3), Archive("Daily03.zip", kT2),
                                        Archive("Daily02.zip", kT1), Archive("Daily01.zip", kT1 - kDay)};
  const Result first = CopySet(Ours("loc:" + remote), 2, "Daily", archives, control);
  ASSERT_TRUE(first.Ok()) << first.text << " / " << first.detail;
  ASSERT_EQ(first.uploaded.size(), 2u);
  const std::set<std::string> before = Names(remote);

  // The new time is later than both names on the remote. Judged by time alone, Daily02.zip and
  // Daily01.zip would look new, be sent, and push out the copies that really are the newest.
  const std::time_t copiedAt = kT3 + 3600;
  for (auto& a : archives) {
    fs::last_write_time(a.path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(copiedAt)));
    a.modified = copiedAt;
  }
  // Both passes start from the records of the first run, and the second must find the remote
  // exactly as the first did.
  for (int night = 0; night < 2; ++night) {
    const Result again = CopySet(Ours("loc:" + remote, *first.copies), 2, "Daily", archives, control);
    ASSERT_TRUE(again.Ok()) << again.text << " / " << again.detail;
    EXPECT_TRUE(again.uploaded.empty()) << night;
    EXPECT_TRUE(again.deleted.empty()) << night;
    EXPECT_EQ(Names(remote), before) << night;
  }
}

TEST_F(OffsiteCopy, ArchivesOfOneSecondAreEachSent) {
  // Same time but different sizes, so the two differ in content although they share a seed.
  const std::vector<LocalArchive> archives = {Archive("Daily02.zip", kT3, 3000), Archive("Daily01.zip", kT3, 2000)};
  const Result r = CopySet(Ours("loc:" + remote), 2, "Daily", archives, control);
  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  // The archive listed first takes the name of its own second, ending in 233012, and the next one
  // moves back a second to 233011. Their order in the list thus decides the names.
  const std::string newer = RemoteName("Daily", kIdentity, kT3), older = RemoteName("Daily", kIdentity, kT3 - 1);
  EXPECT_EQ(r.uploaded, (std::vector<std::string>{newer, older}));
  EXPECT_EQ(test::ReadFile(remote + "/" + newer), test::ReadFile(archives[0].path));
  EXPECT_EQ(test::ReadFile(remote + "/" + older), test::ReadFile(archives[1].path));

  // Daily01.zip still carries the time kT3 but is held under kT3 - 1, so it has to be found
  // through its record rather than through a name made from its time.
  const Result again = CopySet(Ours("loc:" + remote, *r.copies), 2, "Daily", archives, control);
  ASSERT_TRUE(again.Ok()) << again.text << " / " << again.detail;
  EXPECT_TRUE(again.uploaded.empty());
  EXPECT_TRUE(again.deleted.empty());
}

// Records kept before fingerprints: the archive held under its own name
// gives its fingerprint to the record.
TEST_F(OffsiteCopy, RecordsWithoutFingerprintsGetThem) {
  const LocalArchive a = Archive("Daily01.zip", kT1);
  const std::string name = RemoteName("Daily", kIdentity, kT1);
  RemoteFile(name, test::ReadFile(a.path));
  // The recorded size matches the file, so it is not taken for a look-alike; the hash and
  // fingerprint fields are empty, as in an old record.
  const Result r = CopySet(Ours("loc:" + remote, {{name, 2000, "", "", ""}}), 2, "Daily", {a}, control);
  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  EXPECT_TRUE(r.uploaded.empty());
  ASSERT_TRUE(r.copies.has_value());
  ASSERT_EQ(r.copies->size(), 1u);
  EXPECT_EQ(r.copies->front().fingerprint, ArchiveFingerprint(a.path));
  // Needed beside the comparison above, which would also hold if both fingerprints were empty.
  EXPECT_FALSE(r.copies->front().fingerprint.empty());
}

// Many copies beyond the count (a count lowered from 99): all go at once,
// and only they; a file of the same name in a folder below stays.
TEST_F(OffsiteCopy, EveryCopyBeyondTheCountGoesAndNothingElse) {
  std::set<std::string> old;
  // Starts at 1, so the copies run from 2026-12-12 back to 2026-12-07 and none takes the name of
  // the archive uploaded below.
  for (int day = 1; day <= 6; ++day) {
    const std::string name = RemoteName("Daily", kIdentity, kT1 - day * kDay);
    RemoteFile(name);
    old.insert(name);
  }
  // Names of one set and identity sort by date, so begin() is the oldest copy, one that must go
  // from the top folder. A delete that matched names at any depth would take this file as well.
  RemoteFile("sous-dossier/" + *old.begin(), "below");
  RemoteFile("Daily_salon_9f9f_2026-01-01_000000.zip");
  const Result r = CopySet(Ours("loc:" + remote), 1, "Daily", {Archive("Daily01.zip", kT1)}, control);
  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  // Compared as sets, since the order in which the copies are deleted does not matter here.
  EXPECT_EQ(std::set<std::string>(r.deleted.begin(), r.deleted.end()), old);
  EXPECT_EQ(Names(remote), (std::set<std::string>{RemoteName("Daily", kIdentity, kT1), "sous-dossier",
                                                   "Daily_salon_9f9f_2026-01-01_000000.zip"}));
  EXPECT_EQ(test::ReadFile(remote + "/sous-dossier/" + *old.begin()), "below");
}

TEST_F(OffsiteCopy, WithoutRcloneNothingIsTouched) {
  control.program = dir.str() + "/rclone-absent";
  const Result r = CopySet(Ours("loc:" + remote), 2, "Daily", {Archive("Daily01.zip", kT1)}, control);
  EXPECT_EQ(r.code, Result::Code::kNoRclone);
  EXPECT_NE(r.text.find("rclone n'est pas installé"), std::string::npos);
  EXPECT_TRUE(Names(remote).empty());
}

TEST_F(OffsiteCopy, DownloadsToAPrivateTemporaryRemovedAfterwards) {
  const std::string bytes = Noise(70000, 7);
  RemoteFile("Daily_2026-12-15_233012.zip", bytes);
  std::string path;
  {
    // The inner block ends the life of the Downloaded, and that is what removes the temporary; the
    // path is copied out first so it can be checked afterwards.
    Downloaded file;
    const Result r = Download("loc:" + remote, "Daily_2026-12-15_233012.zip", "/", file, control);
    ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
    path = file.Path();
    EXPECT_EQ(test::ReadFile(path), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file is readable by its owner alone and its folder, checked next, is closed to others
    // too, so a download does not expose what the archive holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // The folder made for the download must go too, not just the file in it.
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  Downloaded missing;
  const Result r = Download("loc:" + remote, "Daily_2026-12-16_000000.zip", "/", missing, control);
  EXPECT_EQ(r.code, Result::Code::kFailed);
  EXPECT_NE(r.text.find("n'a pas d'archive"), std::string::npos) << r.text;
  EXPECT_TRUE(missing.Path().empty());
}

// A copy that arrives other than the archive (one byte changed on the way,
// the size kept): the check after the transfer finds it by its hash, the
// copy goes, nothing takes a final name and the count is not touched.
TEST_F(OffsiteCopy, ACopyThatIsNotTheArchiveIsRemovedAndSaysSo) {
  // With a count of 1, this older copy would be pruned if the damaged upload were counted as a
  // success.
  const std::string kept = RemoteName("Daily", kIdentity, kT1);
  RemoteFile(kept, "plus ancienne");
  // The loop leaves the last argument in "last" and the one before it in "source", which for
  // copyto are the destination and the archive. A copy of the archive gets a Z written at offset
  // 100, with notrunc keeping its length, and is sent instead. Other commands pass through
  // unchanged, so the check after the transfer talks to the real rclone.
  const std::string wrapper = dir.Write("bin/rclone-abime", R"(#!/bin/sh
copyto=""
for a; do [ "$a" = copyto ] && copyto=1; source="$last"; last="$a"; done
if [ -n "$copyto" ]; then
  cp "$source" "$source.abime" && printf 'Z' | dd of="$source.abime" bs=1 seek=100 conv=notrunc 2>/dev/null
  exec rclone copyto --no-check-dest --ignore-checksum "$source.abime" "$last"
fi
exec rclone "$@"
)");
  fs::permissions(wrapper, fs::perms::owner_all);
  control.program = wrapper;
  const Result r = CopySet(Ours("loc:" + remote), 1, "Daily", {Archive("Daily02.zip", kT2)}, control);
  EXPECT_EQ(r.code, Result::Code::kFailed);
  EXPECT_EQ(r.text, "La copie de " + RemoteName("Daily", kIdentity, kT2) + " sur « loc:" + remote +
                        " » ne correspond pas à l'archive (taille ou somme de contrôle) : elle a été supprimée.");
  EXPECT_TRUE(r.uploaded.empty());
  EXPECT_TRUE(r.deleted.empty());
  // Neither the final name nor a temporary may be left, and the older copy is still there.
  EXPECT_EQ(Names(remote), std::set<std::string>{kept});
}

TEST_F(OffsiteCopy, FullRemoteLeavesNoFileThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
  // Three times what the 1 MB tmpfs can hold. It is made before the child starts and lies outside
  // the remote folder, so it stays on the ordinary disk.
  const LocalArchive big = Archive("Daily01.zip", kT1, 3 * 1024 * 1024);
  const std::string report = dir.str() + "/report.txt";
  // The child cannot pass assertion failures to the parent's test, so it writes the reason to the
  // report and returns nonzero. The report lies outside the remote folder, where the parent can
  // read it.
  const int status = test::RunInChild([&] {
    std::ofstream out(report);
    if (!OnPrivateTmpfs(remote, out)) return 1;
    const Result r = CopySet(Ours("loc:" + remote), 2, "Daily", {big}, control);
    // Each failed condition writes its reason and falls through to the return of 1; just the last
    // branch, with all conditions met, returns 0.
    if (r.code != Result::Code::kFailed) out << "code " << static_cast<int>(r.code) << " " << r.text;
    else if (r.detail.empty()) out << "no rclone message";
    else if (!Names(remote).empty()) out << "left on the remote: " << *Names(remote).begin();
    else return 0;
    return 1;
  });
  EXPECT_EQ(status, 0) << test::ReadFile(report);
  EXPECT_EQ(fs::file_size(big.path), 3u * 1024 * 1024);
}

// A storage that holds exactly the count: each upload makes room from the
// set file's oldest copy, the runs go on, the newest copies stay.
TEST_F(OffsiteCopy, AFullRemoteMakesRoomFromTheOldestCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
  const std::string report = dir.str() + "/report.txt";
  const int status = test::RunInChild([&] {
    std::ofstream out(report);
    if (!OnPrivateTmpfs(remote, out)) return 1;
    std::vector<LocalArchive> archives;
    Remote mine = Ours("loc:" + remote);
    for (int round = 0; round < 5; ++round) {
      // Inserting at the front keeps the list newest first. Three archives of 300000 bytes fit in
      // the 1048576 of the tmpfs, but a fourth would bring them to 1200000, so from round 3 on an
      // upload finds no room.
      archives.insert(archives.begin(), Archive("Daily0" + std::to_string(round + 1) + ".zip", kT1 + round * kDay,
                                                300000));
      const Result r = CopySet(mine, 3, "Daily", archives, control);
      if (!r.Ok()) {
        out << "round " << round << ": " << r.text << " / " << r.detail;
        return 1;
      }
      // Carries the records to the next round, as the settings do between runs.
      mine.uploaded = *r.copies;
      const bool full = round >= 3;
      // Round 3 must name the copy of kT1 as deleted and round 4 the one a day later: each time
      // the oldest still there, and just one.
      const bool said = r.notes.size() == 1 && r.notes[0].find("était plein : la copie la plus ancienne de ce set, " +
                                                                RemoteName("Daily", kIdentity, kT1 + (round - 3) * kDay) +
                                                                ", a été supprimée") != std::string::npos;
      if (full != said) {
        out << "round " << round << ": " << (r.notes.empty() ? "no note" : r.notes[0]);
        return 1;
      }
    }
    std::set<std::string> newest;
    // Rounds 2, 3 and 4 are the last three, dated 2026-12-15 to 2026-12-17.
    for (int round = 2; round < 5; ++round) newest.insert(RemoteName("Daily", kIdentity, kT1 + round * kDay));
    if (Names(remote) != newest) {
      out << "the remote holds " << Names(remote).size() << " files";
      return 1;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << test::ReadFile(report);
}

// The same calls through servers on 127.0.0.1.
class OffsiteServer : public OffsiteCopy, public ::testing::WithParamInterface<RcloneServer::Kind> {
 protected:
  void SetUp() override {
    // Comes first because it creates the remote folder that the server is then given to serve.
    OffsiteCopy::SetUp();
    server = std::make_unique<RcloneServer>(GetParam(), remote);
    // A fatal failure in SetUp keeps the test body from running against a server that is not
    // there.
    ASSERT_TRUE(server->Start()) << server->log();
    // Two sections for the same server: "srv" can log in, while "faux" carries a wrong password.
    test::WriteRcloneConfig(server->Section("srv") + server->Section("faux", "pas-le-bon"));
  }
  // Members of the derived class are destroyed before those of the base, so the server goes before
  // the temporary folder it serves.
  std::unique_ptr<RcloneServer> server;
};

TEST_P(OffsiteServer, UploadsUnderFinalNamesAndKeepsTheCount) {
  RemoteFile("notes.txt");
  const LocalArchive first = Archive("Daily01.zip", kT1, 300000);
  const Result one = CopySet(Ours("srv:"), 1, "Daily", {first}, control);
  // The copies are checked along with the result because the next call dereferences them.
  ASSERT_TRUE(one.Ok() && one.copies) << one.text;
  const LocalArchive second = Archive("Daily02.zip", kT2, 200000);
  // The first archive is offered again, as it would be on the next run. With a count of 1, the
  // newer one is sent and the older copy then goes.
  const Result r = CopySet(Ours("srv:", *one.copies), 1, "Daily", {second, first}, control);
  ASSERT_TRUE(r.Ok()) << r.text << " / " << r.detail;
  // A note here would mean that the first copy, as this server reports it, was not recognised as
  // the one recorded.
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.uploaded, std::vector<std::string>{"Daily_poste_0a1b_2026-12-14_233012.zip"});
  EXPECT_EQ(r.deleted, std::vector<std::string>{"Daily_poste_0a1b_2026-12-13_233012.zip"});
  EXPECT_EQ(Names(remote), (std::set<std::string>{"notes.txt", "Daily_poste_0a1b_2026-12-14_233012.zip"}));
  EXPECT_EQ(test::ReadFile(remote + "/Daily_poste_0a1b_2026-12-14_233012.zip"), test::ReadFile(second.path));

  Downloaded back;
  ASSERT_TRUE(Download("srv:", "Daily_poste_0a1b_2026-12-14_233012.zip", dir.str(), back, control).Ok());
  EXPECT_EQ(test::ReadFile(back.Path()), test::ReadFile(second.path));
}

TEST_P(OffsiteServer, WrongPasswordIsRefusedAndSaysSo) {
  const Result r = CopySet(Ours("faux:"), 2, "Daily", {Archive("Daily01.zip", kT1)}, control);
  EXPECT_EQ(r.code, Result::Code::kFailed);
  EXPECT_NE(r.text.find("« faux: »"), std::string::npos) << r.text;
  EXPECT_FALSE(r.detail.empty());
  EXPECT_TRUE(Names(remote).empty());
}

TEST_P(OffsiteServer, ServerStoppedBeforeTheUpload) {
  server->Stop();
  const Result r = CopySet(Ours("srv:"), 2, "Daily", {Archive("Daily01.zip", kT1)}, control);
  EXPECT_EQ(r.code, Result::Code::kFailed);
  EXPECT_FALSE(r.detail.empty());
  // Read from the disk rather than through the server, so it works although the server is down.
  EXPECT_TRUE(Names(remote).empty());
}

TEST_P(OffsiteServer, ServerStoppedDuringTheUploadLeavesNoFinalName) {
  const LocalArchive big = Archive("Daily01.zip", kT1, 6 * 1024 * 1024);
  // At about 2 MB a second, 6 MB take some three seconds, which leaves time for a progress report
  // while bytes are still on their way.
  SlowLink slow("2M");
  std::uint64_t seen = 0;
  control.progress = [&](const Progress& p) {
    seen = p.done;
    // Later reports can call this again, so Stop has to accept being repeated.
    if (p.done > 0) server->Stop();
  };
  const Result r = CopySet(Ours("srv:"), 2, "Daily", {big}, control);
  EXPECT_EQ(r.code, Result::Code::kFailed) << r.text;
  // Shows that the transfer had begun; otherwise this would merely repeat the case of a server
  // stopped beforehand.
  EXPECT_GT(seen, 0u);
  // With the server gone, a temporary cannot be removed through it and may remain. What must not
  // remain is a name that parses as an archive, since later runs would count it.
  for (const auto& name : Names(remote)) EXPECT_FALSE(ParseRemoteName(name)) << name;
  EXPECT_EQ(fs::file_size(big.path), 6u * 1024 * 1024);
}

TEST_P(OffsiteServer, CancelDuringTheUploadRemovesTheTemporary) {
  const LocalArchive big = Archive("Daily01.zip", kT1, 6 * 1024 * 1024);
  SlowLink slow("2M");
  // Atomic, so that the progress callback may set it on one thread while the cancel check reads it
  // on another.
  std::atomic<bool> cancel{false};
  std::vector<Progress> seen;
  control.cancelled = [&cancel] { return cancel.load(); };
  control.progress = [&](const Progress& p) {
    seen.push_back(p);
    // Waits for the first bytes, so the cancel arrives when there is a partial upload to remove.
    if (p.done > 0) cancel = true;
  };
  const Result r = CopySet(Ours("srv:"), 2, "Daily", {big}, control);
  EXPECT_EQ(r.code, Result::Code::kCancelled) << r.text;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().total, 6u * 1024 * 1024);
  EXPECT_EQ(seen.back().current, "Daily_poste_0a1b_2026-12-13_233012.zip");
  // The last report is short of the total, so the transfer was cut off and had not simply finished
  // before the cancel.
  EXPECT_LT(seen.back().done, seen.back().total);
  // The temporary goes on a thread of its own.
  AwaitCleanUps(std::chrono::seconds(30));
  // Has to follow the wait above: before it, the temporary may still be on the server.
  EXPECT_TRUE(Names(remote).empty());
}

// Runs each OffsiteServer test once per kind of server. The name function calls anything other
// than kWebdav "sftp", so a third kind needs its own name here, as names within a suite must be
// unique.
INSTANTIATE_TEST_SUITE_P(Servers, OffsiteServer,
                         ::testing::Values(RcloneServer::Kind::kWebdav, RcloneServer::Kind::kSftp),
                         [](const auto& info) { return info.param == RcloneServer::Kind::kWebdav ? "webdav" : "sftp"; });

}  // namespace
}  // namespace zelvane::offsite
