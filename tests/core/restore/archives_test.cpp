// Which archives a restore offers: the set's archives as a rotation names
// them, newest first, with what each holds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/restore/archives.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

void Age(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(SetArchives, OnlyTheSetsArchivesNewestFirst) {
  TempDir dir;
  const struct {
    const char* name;
    std::time_t modified;
  } files[] = {
      {"Daily01.zip", 1000}, {"Daily03.ZIP", 3000}, {"Daily02.zip", 2000},
      {"daily04.zip", 4000},                   // another set: names compare exactly
      {"Daily05.zi_", 5000},                   // between two names
      {".Daily06.zip.zlv-aside", 6000},        // set aside by a run under way
      {"Daily007.zip", 7000}, {"Daily.zip", 7000}, {"Autre01.zip", 7000},
  };
  for (const auto& f : files) Age(dir.Write(f.name, "x"), f.modified);
  fs::create_directories(dir.str() + "/Daily08.zip");  // a folder is no archive
  fs::create_symlink("Daily01.zip", dir.str() + "/Daily09.zip");  // nor a link
  const restore::ArchiveListing listing = restore::ListSetArchives(dir.str(), "Daily");
  ASSERT_TRUE(listing.ok) << listing.message;
  std::vector<std::string> names;
  for (const auto& a : listing.archives) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Daily03.ZIP", "Daily02.zip", "Daily01.zip"}));
  EXPECT_EQ(listing.archives[0].path, dir.str() + "/Daily03.ZIP");
  EXPECT_EQ(listing.archives[0].modified, 3000);
  EXPECT_EQ(listing.archives[0].size, 1u);
}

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
  const restore::ArchiveContent content = restore::ReadContent(path);
  EXPECT_FALSE(content.ok);
  EXPECT_EQ(content.message,
            "L'archive « " + path + " » ne peut pas être lue (archive ZIP endommagée ou d'un autre format).");
}

TEST(ShownValues, SizesAndDatesInFrench) {
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } sizes[] = {{0, "0 octet"}, {17, "17 octets"}, {1536, "1,5 Ko"}, {840u << 10, "840 Ko"},
               {(123u << 20) / 10, "12,3 Mo"}, {5ull << 30, "5,0 Go"}};
  for (const auto& s : sizes) EXPECT_EQ(restore::ShownSize(s.bytes), s.shown) << s.bytes;
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(restore::ShownDate(1797291000), "14/12/2026 23:30");
}

}  // namespace
}  // namespace zelvane::test
