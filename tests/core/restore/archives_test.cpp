// Which archives a restore offers: the set's archives as a rotation names
// them, newest first, with what each holds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/restore/archives.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

// Checks how the archives of one set are picked out of a folder, put in order and annotated, and
// how sizes and dates are shown in French. The listing goes by name, file type, modification time
// and the set's lock, so the tests fill temporary folders with tiny files that are not real ZIPs
// and date them by hand. The content is judged only when an archive is read, which has its own
// test. The listing must leave the folder as it found it, hence the comparison of the names before
// and after.
std::set<std::string> Names(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  return names;
}

// Dates a file to the nanosecond, because archives written within one second are still ranked.
void Age(const std::string& path, std::time_t when, long nanoseconds = 0) {
  const timespec times[2] = {{when, nanoseconds}, {when, nanoseconds}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(SetArchives, OnlyTheSetsArchivesNewestFirst) {
  TempDir dir;
  // The names that must be refused are mostly newer than the accepted ones, so one let in by
  // mistake would show up at the head of the list. "Daily007.zip" has one digit too many and
  // "Daily.zip" none, while "Daily03.ZIP" passes whatever the case of its extension.
  const struct {
    const char* name;
    std::time_t modified;
  } files[] = {
      {"Daily01.zip", 1000}, {"Daily03.ZIP", 3000}, {"Daily02.zip", 2000},
      {"daily04.zip", 4000},                   // another set: names compare exactly
      {".Daily04.zip", 4000},                  // hidden, and not of the set "Daily"
      {"Daily007.zip", 7000}, {"Daily.zip", 7000}, {"Autre01.zip", 7000}, {".Daily.zlvlock", 7000},
  };
  for (const auto& f : files) Age(dir.Write(f.name, "x"), f.modified);
  // Its name is a valid one for the set, as is that of the link below, so their type alone must
  // rule them out.
  fs::create_directories(dir.str() + "/Daily08.zip");  // a folder is no archive
  fs::create_symlink("Daily01.zip", dir.str() + "/Daily09.zip");  // nor a link
  const restore::ArchiveListing listing = restore::ListSetArchives(dir.str(), "Daily");
  ASSERT_TRUE(listing.ok) << listing.message;
  std::vector<std::string> names;
  for (const auto& a : listing.archives) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Daily03.ZIP", "Daily02.zip", "Daily01.zip"}));
  EXPECT_EQ(listing.archives[0].path, dir.str() + "/Daily03.ZIP");
  EXPECT_EQ(listing.archives[0].modified, 3000);
  // The single byte written to each file: the size is that of the archive on disk.
  EXPECT_EQ(listing.archives[0].size, 1u);
  EXPECT_EQ(listing.archives[0].note, "");
}

// Archives that a run set aside or left between two names are listed under
// the name they have, ranked by age with the others, with a note that says
// whether a run of the set is under way (it holds the set's lock).
TEST(SetArchives, SetAsideAndHalfRenamedArchivesAreListedInTheirPlace) {
  // A file to create, either with an age of its own or as a second name of another one.
  struct File {
    std::string name;
    std::time_t modified;
    long nanoseconds = 0;
    // When set, the times are ignored, since a hard link shares the date of its file. That file
    // must come earlier in the list, to exist when the link is made.
    std::string linkOf = {};  // another name of that file
  };
  using Listing = std::vector<std::pair<std::string, std::string>>;  // name, note
  // The name tells the state and the lock tells the tense: a "zi_" name is "en cours de renommage"
  // while a run holds the lock and "renommage interrompu" otherwise, and a finished name has no
  // note. Setting aside puts a dot before the whole name, so "..perso01.zip.zlv-aside" belongs to
  // the set ".perso", whereas ".perso01.zip.zlv-aside" belongs to "perso" and is left out even
  // though it is the newest there.
  const struct {
    const char* what;
    std::string set;
    std::vector<File> files;
    bool runUnderWay;
    Listing listed;
  } cases[] = {
      {"kept 1, a run writing its new archive", "Daily",
       {{".Daily01.zip.zlv-aside", 1000}},
       true, {{".Daily01.zip.zlv-aside", "mise de côté par la sauvegarde en cours"}}},
      {"kept 3, a run writing: renumbered and the oldest set aside", "Daily",
       {{"Daily01.zip", 2000}, {"Daily02.zip", 3000}, {".Daily01.zip.zlv-aside", 1000}},
       true,
       {{"Daily02.zip", ""}, {"Daily01.zip", ""}, {".Daily01.zip.zlv-aside", "mise de côté par la sauvegarde en cours"}}},
      {"killed in the rotation", "Daily",
       {{"Daily02.zip", 3000}, {"Daily02.zi_", 2000}, {".Daily01.zip.zlv-aside", 1000}},
       false,
       {{"Daily02.zip", ""}, {"Daily02.zi_", "renommage interrompu"},
        {".Daily01.zip.zlv-aside", "mise de côté par une sauvegarde interrompue"}}},
      {"a run in its rotation", "Daily",
       {{"Daily03.zi_", 3000}, {"Daily01.zip", 2000}},
       true, {{"Daily03.zi_", "en cours de renommage"}, {"Daily01.zip", ""}}},
      {"second names of an archive listed once", "Daily",
       {{"Daily01.zip", 2000}, {"Daily01.zi_", 0, 0, "Daily01.zip"}, {".Daily01.zip.zlv-aside", 0, 0, "Daily01.zip"},
        {"Daily02.zi_", 1000}},
       false, {{"Daily01.zip", ""}, {"Daily02.zi_", "renommage interrompu"}}},
      {"one second, ranked by nanoseconds", "Daily",
       {{"Daily01.zip", 5000, 300}, {".Daily02.zip.zlv-aside", 5000, 100}, {"Daily02.zi_", 5000, 200},
        {"Daily03.zip", 5000, 400}},
       false,
       {{"Daily03.zip", ""}, {"Daily01.zip", ""}, {"Daily02.zi_", "renommage interrompu"},
        {".Daily02.zip.zlv-aside", "mise de côté par une sauvegarde interrompue"}}},
      {"a set whose name begins with a dot", ".perso",
       {{".perso02.zip", 3000}, {"..perso01.zip.zlv-aside", 1000}, {".perso03.zi_", 2000}, {"perso01.zip", 4000},
        {".perso01.zip.zlv-aside", 5000}},
       true,
       {{".perso02.zip", ""}, {".perso03.zi_", "en cours de renommage"},
        {"..perso01.zip.zlv-aside", "mise de côté par la sauvegarde en cours"}}},
      {"hidden names of \".perso\" are not the set \"perso\"'s", "perso",
       {{"perso01.zip", 1000}, {".perso02.zip", 2000}, {"..perso03.zip.zlv-aside", 3000}, {".perso04.zi_", 4000}},
       false, {{"perso01.zip", ""}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const File& f : c.files) {
      if (!f.linkOf.empty()) {
        // Gives one file two names, of which the listing must keep a single one, the finished name
        // when there is one.
        fs::create_hard_link(dir.path() / f.linkOf, dir.path() / f.name);
        continue;
      }
      // The file's own name serves as its content, so the files of a case differ from one another.
      Age(dir.Write(f.name, f.name), f.modified, f.nanoseconds);
    }
    // A run holds the set's lock as BackupRun does; a lock file nobody holds
    // is what a run that ended leaves.
    const int lock = ::open((dir.str() + "/." + c.set + ".zlvlock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    if (c.runUnderWay) {
      // The lock belongs to this opening of the file, not to the process, so the listing, which
      // has to open the file itself, finds it taken just as if another program held it.
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    // Taken after the lock file is created, so that file is on both sides of the comparison.
    const auto before = Names(dir);
    // Must run while the descriptor is still open: closing it releases the lock, and the notes
    // would then speak of an interrupted run.
    const restore::ArchiveListing listing = restore::ListSetArchives(dir.str(), c.set);
    ::close(lock);
    ASSERT_TRUE(listing.ok) << listing.message;
    Listing listed;
    for (const auto& a : listing.archives) {
      listed.emplace_back(a.name, a.note);
      EXPECT_EQ(a.path, dir.str() + "/" + a.name) << c.what;
    }
    EXPECT_EQ(listed, c.listed) << c.what;
    EXPECT_EQ(Names(dir), before) << c.what;  // nothing renamed
  }
}

// The temporary folder exists but its "absent" subfolder was not created, which gives the reason
// "fichier introuvable" in the message.
TEST(SetArchives, AnUnreachableDestinationIsSaidInFrench) {
  TempDir dir;
  const restore::ArchiveListing listing = restore::ListSetArchives(dir.str() + "/absent", "Daily");
  EXPECT_FALSE(listing.ok);
  EXPECT_EQ(listing.message,
            "Le répertoire destination « " + dir.str() + "/absent » n'est pas accessible (fichier introuvable).");
}

TEST(SetArchives, ANonZipFileIsUnreadableNotEmpty) {
  TempDir dir;
  const std::string path = dir.Write("Daily01.zip", "pas une archive");
  // The name would pass for an archive of the set; only reading the content shows that it is none.
  // The result has to say so, because an empty list of files alone would look like an archive with
  // nothing in it.
  const restore::ArchiveContent content = restore::ReadContent(path);
  EXPECT_FALSE(content.ok);
  EXPECT_EQ(content.message,
            "L'archive « " + path + " » ne peut pas être lue (archive ZIP endommagée ou d'un autre format).");
}

TEST(ShownValues, SizesAndDatesInFrench) {
  // The units go by 1024: 1536 bytes are 1,5 Ko, and 123 Mo divided by ten gives 12897484 bytes,
  // rounded to 12,3 Mo. A decimal follows small values, even a zero as in "5,0 Go", but not 840
  // Ko, and zero takes the singular "octet".
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } sizes[] = {{0, "0 octet"}, {17, "17 octets"}, {1536, "1,5 Ko"}, {840u << 10, "840 Ko"},
               {(123u << 20) / 10, "12,3 Mo"}, {5ull << 30, "5,0 Go"}};
  for (const auto& s : sizes) EXPECT_EQ(restore::ShownSize(s.bytes), s.shown) << s.bytes;
  // Dates are shown in local time, so the zone is fixed first; tzset makes the C library take the
  // new value into account.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(restore::ShownDate(1797291000), "14/12/2026 23:30:00");
  EXPECT_EQ(restore::ShownDate(1797291012), "14/12/2026 23:30:12");  // to the second: two versions a minute apart
}

}  // namespace
}  // namespace zelvane::test
