/*
 * Checks how earlier archives of a set are ranked, renumbered and set aside before a new one is
 * written, and what becomes of them afterwards. Each test fills a temporary folder with archives
 * whose content is their original name, calls Rotate, then compares the whole folder with a map
 * from name to content, so every rename can be traced. Rotate comes first: Keep, GiveBack and
 * MakeRoom act on the archives it set aside. The later tests cover a full disk, where PlanRoom
 * decides and MakeRoom deletes, then the names a set owns and folders that refuse access.
 */
#include "core/run/rotation.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "core/zip/archivewriter.h"
#include "recording_zip.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::RecordingReporter;
using test::TempDir;

// The first is expected when the folder cannot be listed, the second when it can be listed but its
// archives cannot be renamed or set aside.
constexpr const char* kListFailed = "Impossible d'accéder au répertoire destination.";
constexpr const char* kAccessFailed = "Une erreur s'est produite lors de l'accès au répertoire destination.";

// Files of the folder with their content (each archive holds its original name
// and age, so that renames can be followed).
std::map<std::string, std::string> Contents(const TempDir& dir) {
  // A sorted map makes comparisons independent of the order in which the folder lists its entries.
  // Subfolders appear as "<dir>", so one that was renamed or removed would show as a difference.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    files[entry.path().filename().string()] = entry.is_regular_file() ? test::ReadFile(entry.path()) : "<dir>";
  return files;
}

// Creates an archive named `name` whose modification time is `age` seconds
// (and `nanoseconds`) after an arbitrary origin; its content is its own name.
void Archive(const TempDir& dir, const std::string& name, long age, long nanoseconds = 0,
             const std::string& content = {}) {
  // The times are set after the write, which would otherwise leave the current time. Empty
  // `content` means the name is used, so an empty archive cannot be made here. A failed assertion
  // leaves this helper only, not the calling test.
  const std::string path = dir.Write(name, content.empty() ? name : content);
  const timespec times[2] = {{1700000000 + age, nanoseconds}, {1700000000 + age, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// `number` is the number the new archive is to take, 0 for a refused or failed rotation, in which
// case `newArchive` is left empty.
struct Outcome {
  int number;
  std::map<std::string, std::string> files;
  std::string newArchive;
};

// Takes the Rotation from the caller, who can then go on with Keep, GiveBack or MakeRoom on the
// same object.
Outcome Rotate(Rotation& rotation, const TempDir& dir, int kept) {
  RecordingReporter reporter;
  const int number = rotation.Rotate(kept, reporter);
  EXPECT_FALSE(reporter.texts.empty());
  EXPECT_EQ(reporter.texts.front(), "Traite les sauvegardes antérieures.");
  return {number, Contents(dir), number > 0 ? rotation.NewArchive() : ""};
}

// For tests that look only at the rotation itself. The folder is read while the Rotation still
// exists, with neither Keep nor GiveBack called, so set-aside archives appear in the result.
Outcome Rotate(const TempDir& dir, const std::string& set, int kept) {
  Rotation rotation(dir.str(), set);
  return Rotate(rotation, dir, kept);
}

// The full original name stays inside the hidden one: "Daily01.zip" becomes
// ".Daily01.zip.zlv-aside". For a set beginning with a dot this gives two leading dots.
std::string Aside(const std::string& name) { return "." + name + ".zlv-aside"; }

// Rotate only works out the path of the new archive: the folder stays empty and no file is created
// under that name.
TEST(RotationTest, NoEarlierArchiveGivesNumberOne) {
  TempDir dir;
  const auto out = Rotate(dir, "Daily", 3);
  EXPECT_EQ(out.number, 1);
  EXPECT_TRUE(out.files.empty());
  EXPECT_EQ(out.newArchive, dir.str() + "/Daily01.zip");
}

// Surplus archives are set aside under hidden names; kept, they go; given
// back, the folder is as it was.
TEST(RotationTest, TheExamplesAndTheLoweredCountThenKeepOrGiveBack) {
  using Files = std::map<std::string, std::string>;
  // The count includes the archive about to be written, so at most kept - 1 earlier ones stay.
  // With five there and three kept, 04 and 05 become 01 and 02, the three oldest are set aside and
  // the new one is 03. When fewer are there, all stay, and the new number is one more than theirs.
  // `after` maps each name to the original name held as content.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, long>> archives;
    int kept;
    int number;
    Files after;
  } cases[] = {
      {"three kept, three there",
       {{"Daily01.zip", 1}, {"Daily02.zip", 2}, {"Daily03.zip", 3}},
       3, 3, {{"Daily01.zip", "Daily02.zip"}, {"Daily02.zip", "Daily03.zip"}, {Aside("Daily01.zip"), "Daily01.zip"}}},
      {"one there", {{"Daily01.zip", 1}}, 3, 2, {{"Daily01.zip", "Daily01.zip"}}},
      {"one kept, one there", {{"Daily01.zip", 1}}, 1, 1, {{Aside("Daily01.zip"), "Daily01.zip"}}},
      {"count lowered to three, five there",
       {{"Daily01.zip", 1}, {"Daily02.zip", 2}, {"Daily03.zip", 3}, {"Daily04.zip", 4}, {"Daily05.zip", 5}},
       3, 3,
       {{"Daily01.zip", "Daily04.zip"}, {"Daily02.zip", "Daily05.zip"}, {Aside("Daily01.zip"), "Daily01.zip"},
        {Aside("Daily02.zip"), "Daily02.zip"}, {Aside("Daily03.zip"), "Daily03.zip"}}},
      {"gaps 04 and 07, by age not by number",
       {{"Daily04.zip", 20}, {"Daily07.zip", 10}},
       5, 3, {{"Daily01.zip", "Daily07.zip"}, {"Daily02.zip", "Daily04.zip"}}},
      {"non-digit characters, extension case; another set's case",
       {{"DailyAB.zip", 5}, {"Daily01.ZIP", 1}, {"daily02.zip", 9}},
       9, 3, {{"Daily01.zip", "Daily01.ZIP"}, {"Daily02.zip", "DailyAB.zip"}, {"daily02.zip", "daily02.zip"}}},
      {"two characters that are not single bytes", {{"Dailyéé.zip", 2}}, 3, 2, {{"Daily01.zip", "Dailyéé.zip"}}},
  };
  for (const auto& c : cases) {
    // Keep and GiveBack are two ways to end the same rotation, so each case is built afresh for
    // each of them.
    for (const bool keep : {true, false}) {
      TempDir dir;
      for (const auto& [name, age] : c.archives) Archive(dir, name, age);
      const auto before = Contents(dir);
      Rotation rotation(dir.str(), "Daily");
      const auto out = Rotate(rotation, dir, c.kept);
      EXPECT_EQ(out.number, c.number) << c.what;
      EXPECT_EQ(out.files, c.after) << c.what;
      char expected[16];
      std::snprintf(expected, sizeof expected, "Daily%02d.zip", c.number);
      EXPECT_EQ(out.newArchive, dir.str() + "/" + expected) << c.what;
      if (keep) {
        rotation.Keep();
        auto kept = c.after;
        // Keep should remove exactly the hidden entries. Dropping names with a leading dot is
        // enough to find them because no case here has another dot file.
        std::erase_if(kept, [](const auto& file) { return file.first[0] == '.'; });
        EXPECT_EQ(Contents(dir), kept) << c.what;
      } else {
        EXPECT_TRUE(rotation.GiveBack().empty()) << c.what;
        // The comparison with `before` covers the renumbered archives too: Daily04.zip must have
        // its old number back, and Daily01.ZIP the case of its extension.
        EXPECT_EQ(Contents(dir), before) << c.what;
      }
    }
  }
}

TEST(RotationTest, OtherNamesFoldersLinksAndDotFilesAreLeftAlone) {
  TempDir dir;
  // Near misses of the pattern: no character, one or three where two are needed, another set, a
  // further extension, a leading dot, another case, and a set-aside suffix one letter short.
  for (const char* name : {"Daily.zip", "Daily1.zip", "Daily123.zip", "Weekly01.zip", "Daily01.zip.txt", ".Daily02.zip",
                           "daily04.zip", ".Daily04.zip.zlv-asid"})
    Archive(dir, name, 1);
  // A folder with a perfect archive name is neither counted nor renamed. Daily05.zip is thus the
  // only archive, becomes 01, and the new one is 02.
  fs::create_directory(dir.path() / "Daily03.zip");
  Archive(dir, "Daily05.zip", 7);
  const auto before = Contents(dir);
  const auto out = Rotate(dir, "Daily", 3);
  EXPECT_EQ(out.number, 2);
  auto expected = before;
  expected.erase("Daily05.zip");
  expected["Daily01.zip"] = "Daily05.zip";
  EXPECT_EQ(out.files, expected);
}

// Archives of equal times (a copy that kept no times, a coarse clock) rank by
// their numbers, whatever order the folder lists them in.
TEST(RotationTest, EqualTimesRankByNumber) {
  TempDir dir;
  // Written out of order on purpose. With three kept, two stay: 03 and 04 rank as the newest and
  // become 01 and 02, while the original 01 and 02 are set aside under their own names.
  for (const char* name : {"Daily03.zip", "Daily01.zip", "Daily04.zip", "Daily02.zip"}) Archive(dir, name, 5);
  const auto out = Rotate(dir, "Daily", 3);
  EXPECT_EQ(out.number, 3);
  const std::map<std::string, std::string> expected = {{"Daily02.zip", "Daily04.zip"},
                                                       {"Daily01.zip", "Daily03.zip"},
                                                       {Aside("Daily02.zip"), "Daily02.zip"},
                                                       {Aside("Daily01.zip"), "Daily01.zip"}};
  EXPECT_EQ(out.files, expected);
}

// Archives of one second rank by their nanoseconds; the scans' order decides
// only between times equal to the nanosecond.
TEST(RotationTest, ArchivesOfOneSecondRankByTheirNanoseconds) {
  using Files = std::map<std::string, std::string>;
  // Modification time of an archive in two parts, seconds after the common origin and nanoseconds
  // within that second.
  struct Stamp {
    std::string name;
    long age;
    long nanoseconds;
  };
  // In the first row the order is 100, 400, 700 nanoseconds, that is 02, 03, 01, and the archives
  // are renumbered that way. In the second only one may stay, and a single nanosecond decides that
  // it is 01.
  const struct {
    const char* what;
    std::vector<Stamp> archives;
    int kept;
    Files after;
  } cases[] = {
      {"three in one second",
       {{"Daily01.zip", 5, 700}, {"Daily02.zip", 5, 100}, {"Daily03.zip", 5, 400}},
       9, {{"Daily01.zip", "Daily02.zip"}, {"Daily02.zip", "Daily03.zip"}, {"Daily03.zip", "Daily01.zip"}}},
      {"the oldest by a nanosecond is set aside",
       {{"Daily01.zip", 5, 999999999}, {"Daily02.zip", 5, 999999998}},
       2, {{"Daily01.zip", "Daily01.zip"}, {Aside("Daily02.zip"), "Daily02.zip"}}},
      {"a later second outranks more nanoseconds",
       {{"Daily01.zip", 6, 0}, {"Daily02.zip", 5, 999999999}},
       9, {{"Daily01.zip", "Daily02.zip"}, {"Daily02.zip", "Daily01.zip"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& a : c.archives) Archive(dir, a.name, a.age, a.nanoseconds);
    EXPECT_EQ(Rotate(dir, "Daily", c.kept).files, c.after) << c.what;
  }

  // The first met by the scans is the oldest by a nanosecond: ranked by the
  // scans alone it would be the newest.
  TempDir dir;
  for (const char* name : {"Daily01.zip", "Daily02.zip", "Daily03.zip", "Daily04.zip"}) Archive(dir, name, 5);
  // The listing is taken first and the times are then given in that order, so the test holds for
  // whatever order the file system uses. listing[0] gets 1 nanosecond and listing[3] gets 4; with
  // three kept, the last two stay and the first two are set aside.
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(dir.path())) listing.push_back(entry.path().filename().string());
  for (std::size_t i = 0; i < listing.size(); ++i) Archive(dir, listing[i], 5, static_cast<long>(i) + 1);
  const auto out = Rotate(dir, "Daily", 3);
  EXPECT_EQ(out.files, (Files{{"Daily02.zip", listing[3]},
                              {"Daily01.zip", listing[2]},
                              {Aside(listing[1]), listing[1]},
                              {Aside(listing[0]), listing[0]}}));
}

TEST(RotationTest, ANewerArchiveMetLaterInAScanOutranksEarlierOnes) {
  TempDir dir;
  Archive(dir, "Daily01.zip", 5);
  Archive(dir, "Daily02.zip", 3);
  Archive(dir, "Daily03.zip", 5);
  // The middle archive is the oldest and must move to 01 although it is met between two newer ones
  // of equal time. Nine are kept, so all three stay and the new one is 04.
  const auto out = Rotate(dir, "Daily", 9);
  EXPECT_EQ(out.number, 4);
  EXPECT_EQ(out.files.at("Daily01.zip"), "Daily02.zip");  // the oldest
  EXPECT_EQ(out.files.size(), 3u);
}

TEST(RotationTest, TrailingSeparatorAndAMissingDestination) {
  TempDir dir;
  Archive(dir, "Daily01.zip", 1);
  // The separator already there must not be doubled in the path of the new archive.
  Rotation trailing(dir.str() + "/", "Daily");
  EXPECT_EQ(Rotate(trailing, dir, 3).newArchive, dir.str() + "/Daily02.zip");
  Rotation missing(dir.str() + "/absent", "Daily");
  RecordingReporter reporter;
  // A destination that does not exist counts as one without archives: the result is number 1, not
  // the 0 of a failure.
  EXPECT_EQ(missing.Rotate(3, reporter), 1);
  EXPECT_EQ(missing.NewArchive(), dir.str() + "/absent/Daily01.zip");
}

// What an interrupted run leaves (half-renamed and set-aside archives) takes
// archive names again before the rotation, never overwriting one.
TEST(RotationTest, LeftoversOfAnInterruptedRunAreGivenBack) {
  TempDir dir;
  Archive(dir, "Daily01.zip", 1);
  Archive(dir, "Daily02.zip", 2);
  Archive(dir, "Daily02.zi_", 3);
  // The ages decide the order again: 0 for the set-aside one, then 01, 02 and the half-renamed
  // one. Daily02.zi_ cannot take back Daily02.zip, which is in use, yet nothing is lost: the four
  // become 01 to 04 and the new archive is 05.
  Archive(dir, Aside("Daily07.zip"), 0);
  Archive(dir, "Other01.zi_", 4);  // another set's: left alone
  const auto out = Rotate(dir, "Daily", 9);
  EXPECT_EQ(out.number, 5);
  const std::map<std::string, std::string> expected = {{"Daily01.zip", Aside("Daily07.zip")},
                                                       {"Daily02.zip", "Daily01.zip"},
                                                       {"Daily03.zip", "Daily02.zip"},
                                                       {"Daily04.zip", "Daily02.zi_"},
                                                       {"Other01.zi_", "Other01.zi_"}};
  EXPECT_EQ(out.files, expected);
}

// A rename done as link then unlink and cut in between leaves a second name
// of an archive: it is dropped, never counted as one more archive (which
// would push a real one out).
TEST(RotationTest, ASecondNameOfAnArchiveIsDroppedNotCounted) {
  TempDir dir;
  Archive(dir, "Daily01.zip", 1);
  Archive(dir, "Daily02.zip", 2);
  // A hard link gives one file two names. Counted twice, it would make three archives with three
  // to keep, and the real Daily01.zip would be set aside; counted once, both stay and the new one
  // is 03.
  ASSERT_EQ(::link((dir.str() + "/Daily02.zip").c_str(), (dir.str() + "/Daily02.zi_").c_str()), 0);
  const auto out = Rotate(dir, "Daily", 3);
  EXPECT_EQ(out.number, 3);
  EXPECT_EQ(out.files, (std::map<std::string, std::string>{{"Daily01.zip", "Daily01.zip"}, {"Daily02.zip", "Daily02.zip"}}));
}

TEST(RotationTest, ACountOutsideOneToNinetyNineTouchesNothing) {
  // Both sides of the range and a negative value. The refusal is the last text reported, and the
  // archive stays in place.
  for (const int kept : {0, -3, 100}) {
    TempDir dir;
    Archive(dir, "Daily01.zip", 1);
    Rotation rotation(dir.str(), "Daily");
    RecordingReporter reporter;
    EXPECT_EQ(rotation.Rotate(kept, reporter), 0);
    EXPECT_EQ(reporter.texts.back(), "Le nombre de sauvegardes à conserver (" + std::to_string(kept) +
                                         ") n'est pas valide : il doit être compris entre 1 et 99. "
                                         "Aucune sauvegarde n'a été modifiée.");
    EXPECT_EQ(Contents(dir).size(), 1u);
  }
}

// What is left to write: `left` input bytes in `entries` entries, nothing
// written yet.
ZipSetup::RoomNeed Left(std::uint64_t left, std::uint64_t entries = 1, bool encrypted = false) {
  ZipSetup::RoomNeed need;
  // Total and left are equal because nothing has been read yet. The overhead grows with the number
  // of entries and is larger than zero even for one, as the end of the archive has its own size.
  need.inputLeft = need.inputTotal = left;
  need.overhead =
      entries * (zip::MostLocalBytes(20, 0, encrypted) + zip::MostCentralBytes(20)) + zip::kMostEndBytes;
  return need;
}

constexpr double kMiB = 1 << 20;
// Takes fractions such as 0.25 and cuts the result down to whole bytes.
std::uint64_t MiB(double n) { return static_cast<std::uint64_t>(n * kMiB); }

// The decision on a full disk. Sizes in MiB; the margin for the file
// system's blocks is 1/256 and 0.25 MiB.
TEST(RotationTest, PlanRoomGivesUpTheNewestEarlierArchiveOnlyForASureFit) {
  // `remove` is an index into `aside`, and -1 means delete nothing. In the first row 8 MiB needs
  // about 8.28 with the margin, and 1 free plus 10 set aside covers it. In the second only 6 can
  // be had, so the newest stays even though the ratio promises a fit. Older archives may go on the
  // estimate alone: 6 at ratio 0.3 is covered by the two older ones of 2 each.
  const struct {
    const char* what;
    double free;
    std::vector<double> aside;  // oldest first
    double left;
    std::uint64_t entries;
    std::optional<double> ratio;
    int remove;
    double missing;  // MiB, when nothing is removed
    bool compressed = true;
    bool encrypted = false;
    // A negative total means the same as `left`. The written bytes past entriesEnd belong to the
    // entry in progress and already have their room: with 10 left and 8 written, about 2.26 is
    // needed and 3 is enough.
    double total = -1, storedSoFar = 0, written = 0, entriesEnd = 0;
  } cases[] = {
      {"kept 1: the only earlier archive goes when the rest surely fits", 1, {10}, 8, 10, 0.5, 0, 0},
      {"kept 1: not when the rest fits only at the ratio", 1, {5}, 8, 10, 0.3, -1, 1.90},
      {"kept 1: compressible files first, then photos", 0, {3}, 9, 1, 0.5, -1, 1.28,
       true, false, 12, 0.01, 5, 0.01},
      {"kept 1: what is on disk of the entry in progress counts", 0, {3}, 10, 1, 0.9, 0, 0,
       true, false, 10, 0, 8, 0},
      {"kept 1: the earlier archive is open elsewhere", 0, {0}, 1, 1, 0.5, -1, 0.8},
      {"kept 3: the one set aside is the newest; it surely fits", 0.5, {3}, 3, 10, 0.2, 0, 0},
      {"kept 3: the one set aside is the newest; not sure", 0.5, {3}, 4, 10, 0.2, -1, 0.64},
      {"many entries: their headers count", 0, {3}, 2, 20000, 0.5, -1, 4.27, true, true},
      {"count lowered: an older one goes on the estimate", 0, {2, 2, 2}, 6, 5, 0.3, 0, 0},
      {"count lowered: too little for the estimate and for a sure fit", 0, {0.5, 0.5, 2}, 6, 5, 0.5, -1, 2.56},
      {"count lowered: older ones go on the way to a sure fit", 0, {2, 2, 4}, 7, 5, std::nullopt, 0, 0},
      {"count lowered: one that frees nothing is passed over", 0, {0, 2, 2}, 1, 5, 0.5, 1, 0},
      {"level 0: the ratio is not used", 0, {2, 2, 2}, 6, 5, 0.3, -1, 0.28, false},
      {"no earlier archive", 1, {}, 3, 5, std::nullopt, -1, 2.26},
  };
  for (const auto& c : cases) {
    RoomCase room;
    room.free = MiB(c.free);
    for (const double a : c.aside) room.aside.push_back(MiB(a));
    room.need = Left(MiB(c.left), c.entries, c.encrypted);
    // Left has already made the total equal to what is left, so it is replaced only for a row
    // where part of the input has been read.
    if (c.total >= 0) room.need.inputTotal = MiB(c.total);
    room.need.storedSoFar = MiB(c.storedSoFar);
    room.need.written = MiB(c.written);
    room.need.entriesEnd = MiB(c.entriesEnd);
    room.need.compressed = c.compressed;
    room.ratio = c.ratio;
    const RoomPlan plan = PlanRoom(room);
    EXPECT_EQ(plan.remove, c.remove) << c.what;
    if (c.remove < 0) {
      // The missing size is compared only when nothing is to be removed. The tolerance of 0.01 MiB
      // covers the rounding of the figures in the table.
      EXPECT_NEAR(static_cast<double>(plan.missing) / kMiB, c.missing, 0.01) << c.what;
    }
  }
}

// A full disk: with room enough, the older set-aside archives go oldest
// first, then the newest; each is named. Without, none goes and the refusal
// says how much is missing.
TEST(RotationTest, MakeRoomDeletesAndNamesOrSaysWhatIsMissing) {
  TempDir dir;
  // Archives large enough that their deletion shows in the free space even
  // while other tests write to the same disk (a deletion that gives nothing
  // back stops the deleting).
  const std::string large(std::size_t{32} << 20, 'z');
  Archive(dir, "Daily01.zip", 1, 0, large);
  Archive(dir, "Daily02.zip", 2, 0, large);
  Archive(dir, "Daily03.zip", 3, 0, large);
  Rotation rotation(dir.str(), "Daily");
  // With one kept, no earlier archive may stay, so all three are set aside and the new one takes
  // number 1.
  ASSERT_EQ(Rotate(rotation, dir, 1).number, 1);
  // 2^62 bytes cannot fit on any disk here, so deleting all three archives would not help, and
  // none may be lost for nothing.
  const auto refused = rotation.MakeRoom(Left(std::uint64_t{1} << 62));
  EXPECT_FALSE(refused.madeRoom);
  EXPECT_TRUE(refused.notes.empty());
  EXPECT_TRUE(refused.refusal.starts_with("Il manque environ ")) << refused.refusal;
  EXPECT_TRUE(refused.refusal.ends_with(" Go dans le répertoire destination ; les sauvegardes antérieures ont été "
                                        "conservées."))
      << refused.refusal;
  EXPECT_EQ(Contents(dir).size(), 3u);
  // One call deletes one archive and gives one note, from the oldest to the newest. A caller that
  // is still short of room has to call again.
  for (const char* name : {"Daily01.zip", "Daily02.zip", "Daily03.zip"}) {
    const auto made = rotation.MakeRoom(Left(1));
    EXPECT_TRUE(made.madeRoom);
    EXPECT_EQ(made.notes, std::vector<std::string>{"Sauvegarde antérieure supprimée pour faire de la place : " +
                                                   (dir.path() / Aside(name)).string()});
    EXPECT_FALSE(fs::exists(dir.path() / Aside(name)));
  }
  // With nothing set aside the refusal stops after the folder and no longer speaks of archives
  // that were kept.
  const auto none = rotation.MakeRoom(Left(std::uint64_t{1} << 62));  // nothing set aside any more
  EXPECT_FALSE(none.madeRoom);
  EXPECT_TRUE(none.refusal.ends_with(" dans le répertoire destination.")) << none.refusal;
  // Deleted archives are not a failure to give back: the result is empty, and so is the folder.
  EXPECT_TRUE(rotation.GiveBack().empty());
  EXPECT_TRUE(Contents(dir).empty());
}

// An archive that has another name, or that is open elsewhere (a restore
// reading it), frees nothing when deleted: it is not deleted to make room.
TEST(RotationTest, MakeRoomLeavesArchivesWhoseDeletionFreesNothing) {
  TempDir dir;
  // Character 6 of the name is the second digit, so the ages are 1, 2 and 3 and Daily03.zip is the
  // newest.
  for (const char* name : {"Daily01.zip", "Daily02.zip", "Daily03.zip"}) Archive(dir, name, name[6] - '0');
  ASSERT_EQ(::link((dir.str() + "/Daily01.zip").c_str(), (dir.str() + "/copie.zip").c_str()), 0);
  Rotation rotation(dir.str(), "Daily");
  ASSERT_EQ(Rotate(rotation, dir, 1).number, 1);
  // On Linux the blocks of a deleted file are freed only once its last name is gone and its last
  // descriptor closed. The extra link holds those of 01, this descriptor those of 02.
  const int reading = ::open((dir.path() / Aside("Daily02.zip")).c_str(), O_RDONLY);
  ASSERT_GE(reading, 0);
  // Both older archives are passed over and the newest goes, since one byte left to write surely
  // fits.
  EXPECT_TRUE(rotation.MakeRoom(Left(1)).madeRoom);  // the one that frees its room
  EXPECT_TRUE(fs::exists(dir.path() / Aside("Daily01.zip")));
  EXPECT_TRUE(fs::exists(dir.path() / Aside("Daily02.zip")));
  EXPECT_FALSE(fs::exists(dir.path() / Aside("Daily03.zip")));
  const auto refused = rotation.MakeRoom(Left(1));  // none left that would free room
  EXPECT_FALSE(refused.madeRoom);
  EXPECT_TRUE(refused.refusal.ends_with(" ; les autres sauvegardes antérieures ont été conservées."))
      << refused.refusal;
  ::close(reading);
  // The two archives passed over get their names back. Daily03.zip was deleted for its room and
  // stays gone.
  EXPECT_TRUE(rotation.GiveBack().empty());
  EXPECT_EQ(Contents(dir), (std::map<std::string, std::string>{{"Daily01.zip", "Daily01.zip"},
                                                                {"Daily02.zip", "Daily02.zip"},
                                                                {"copie.zip", "Daily01.zip"}}));
}

// A set whose name begins with "." rotates its own archives, which begin
// with "." too, and gets back its own leftovers; other sets' names, whatever
// their dots, are left alone.
TEST(RotationTest, ASetWhoseNameBeginsWithADot) {
  using Files = std::map<std::string, std::string>;
  // Setting aside adds one more dot, so "..perso01.zip.zlv-aside" belongs to ".perso" while
  // ".perso02.zip.zlv-aside" belongs to "perso". The third and fourth rows check that neither set
  // takes the other's files, nor its own lock and temporary files. In the second row the two
  // leftovers and 01 rank by age 0, 1, 2 and become 01 to 03.
  const struct {
    const char* what;
    const char* set;
    std::vector<std::pair<std::string, long>> archives;
    int kept;
    int number;
    Files after;
  } cases[] = {
      {"two kept, two there", ".perso",
       {{".perso01.zip", 1}, {".perso02.zip", 2}},
       2, 2, {{".perso01.zip", ".perso02.zip"}, {Aside(".perso01.zip"), ".perso01.zip"}}},
      {"its leftovers given back", ".perso",
       {{".perso01.zip", 1}, {Aside(".perso02.zip"), 0}, {".perso03.zi_", 2}},
       9, 4, {{".perso01.zip", Aside(".perso02.zip")}, {".perso02.zip", ".perso01.zip"}, {".perso03.zip", ".perso03.zi_"}}},
      {"the lock, temporaries and the set \"perso\" left alone", ".perso",
       {{".perso01.zip", 1}, {"..perso.zlvlock", 0}, {"..perso01.zip.zlvtmp-Ab12Cd", 0}, {"perso01.zip", 5},
        {Aside("perso02.zip"), 6}, {"perso03.zi_", 7}},
       3, 2,
       {{".perso01.zip", ".perso01.zip"}, {"..perso.zlvlock", "..perso.zlvlock"},
        {"..perso01.zip.zlvtmp-Ab12Cd", "..perso01.zip.zlvtmp-Ab12Cd"}, {"perso01.zip", "perso01.zip"},
        {Aside("perso02.zip"), Aside("perso02.zip")}, {"perso03.zi_", "perso03.zi_"}}},
      {"the set \"perso\" leaves \".perso\" alone", "perso",
       {{"perso01.zip", 1}, {".perso02.zip", 5}, {Aside(".perso03.zip"), 6}, {".perso04.zi_", 7}},
       1, 1,
       {{Aside("perso01.zip"), "perso01.zip"}, {".perso02.zip", ".perso02.zip"},
        {Aside(".perso03.zip"), Aside(".perso03.zip")}, {".perso04.zi_", ".perso04.zi_"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, age] : c.archives) Archive(dir, name, age);
    Rotation rotation(dir.str(), c.set);
    const auto out = Rotate(rotation, dir, c.kept);
    EXPECT_EQ(out.number, c.number) << c.what;
    EXPECT_EQ(out.files, c.after) << c.what;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%s%02d.zip", c.set, c.number);
    EXPECT_EQ(out.newArchive, dir.str() + "/" + expected) << c.what;
  }
}

TEST(RotationTest, OwnsTheSetsNamesOnly) {
  Rotation rotation("/d", "Daily");
  // Names alone are judged here. The set's name must match in case but the extension need not, and
  // exactly two characters stand between them; the half-renamed and set-aside forms are owned too.
  const struct {
    const char* name;
    bool owned;
  } cases[] = {{"Daily01.zip", true}, {"DailyAB.ZIP", true}, {"Daily01.zi_", true}, {".Daily01.zip.zlv-aside", true},
               {"daily01.zip", false}, {"Daily1.zip", false}, {"Daily001.zip", false}, {".Daily01.zip", false},
               {"Weekly01.zip", false}, {"notes.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(rotation.OwnsName(c.name), c.owned) << c.name;
  // With an empty set name, any two characters before ".zip" would fit the pattern, and "ab.zip"
  // would be taken for an archive.
  EXPECT_FALSE(Rotation("/d", "").OwnsName("ab.zip"));  // a set without a name owns nothing
  const Rotation dotted("/d", ".perso");
  for (const char* name : {".perso01.zip", ".perso01.zi_", "..perso01.zip.zlv-aside"})
    EXPECT_TRUE(dotted.OwnsName(name)) << name;
  // ".perso01.zip.zlv-aside" is what the set "perso" sets aside, and "..perso01.zip" lacks the
  // suffix that would make it a set-aside archive.
  for (const char* name : {"perso01.zip", ".perso01.zip.zlv-aside", "..perso.zlvlock", "..perso01.zip"})
    EXPECT_FALSE(dotted.OwnsName(name)) << name;
}

TEST(RotationTest, FailuresOfAFolderWithoutRights) {
  // As an ordinary user: a folder that cannot be listed, one whose archives
  // cannot be set aside or renamed, and one holding a leftover that cannot
  // take an archive name again, which the message names.
  TempDir dir;
  // Others need search permission on the parent folder, or the child could not reach the three
  // subfolders once it has dropped its rights.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path locked = dir.path() / "locked";
  const fs::path readOnly = dir.path() / "readonly";
  const fs::path stranded = dir.path() / "stranded";
  for (const auto& folder : {locked, readOnly, stranded}) {
    fs::create_directories(folder);
    std::ofstream(folder / "Daily01.zip") << "x";
    std::ofstream(folder / "Daily02.zip") << "y";
  }
  std::ofstream(stranded / "Daily03.zi_") << "z";
  // Write and search without read: names could be opened or renamed, but the folder cannot be
  // listed. The other two get the reverse, so the failure comes only at the first change.
  fs::permissions(locked, fs::perms(0300));   // no listing
  fs::permissions(readOnly, fs::perms(0555));  // no renaming
  fs::permissions(stranded, fs::perms(0555));
  const std::string childLog = dir.str() + "/child.log";
  // Root ignores these permission bits, so the rights must be dropped, and doing it in a child
  // leaves the other tests their own. The result comes back as an exit status: 10 when the rights
  // could not be dropped, 1 when an expectation failed.
  const int status = test::RunInChild([&] {
    if (!test::DropRootRights()) return 10;
    std::ofstream log(childLog);
    const auto expect = [&](const std::string& folder, int kept, const std::string& text) {
      Rotation rotation(folder, "Daily");
      RecordingReporter reporter;
      const int number = rotation.Rotate(kept, reporter);
      if (number == 0 && reporter.texts.back() == text) return true;
      log << folder << " kept " << kept << ": " << number << " " << reporter.texts.back() << "\n";
      return false;
    };
    bool ok = expect(locked.string(), 3, kListFailed);
    // Three are kept and two are there, already in order as 01 and 02, yet the rotation still
    // reports a failure. Writing `&& ok` last makes each check run even after an earlier one
    // failed.
    ok = expect(readOnly.string(), 3, kAccessFailed) && ok;  // renaming
    // With one kept, both archives would have to be set aside, so the failure comes from that
    // step.
    ok = expect(readOnly.string(), 1, kAccessFailed) && ok;  // setting aside
    // The general message comes first, then a line with the full path of the leftover, so the user
    // can find the file.
    ok = expect(stranded.string(), 3,
                std::string(kAccessFailed) + "\nLe fichier " + stranded.string() +
                    "/Daily03.zi_, laissé par une sauvegarde interrompue, n'a pas pu reprendre un nom d'archive.") &&
         ok;
    return ok ? 0 : 1;
  });
  // Rights are given back before anything else, since the files below must be readable and the
  // temporary folder has to be removed at the end.
  for (const auto& folder : {locked, readOnly, stranded}) fs::permissions(folder, fs::perms(0755));
  EXPECT_EQ(status, 0) << test::ReadFile(childLog);
  for (const auto& folder : {readOnly, stranded}) {
    // A failed rotation must leave both archives under their names with their content.
    EXPECT_EQ(test::ReadFile((folder / "Daily01.zip").string()), "x");
    EXPECT_EQ(test::ReadFile((folder / "Daily02.zip").string()), "y");
  }
}

}  // namespace
}  // namespace zelvane
