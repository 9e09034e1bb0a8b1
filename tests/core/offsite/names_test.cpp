// Names on the remote, locations as the user types them, and the JSON that
// rclone writes: pure functions, no rclone run.
#include <gtest/gtest.h>

#include "core/offsite/json.h"
#include "core/offsite/offsite.h"

namespace zelvane::offsite {
namespace {

// The time is written in UTC, so the expected name is the same whatever zone the test machine is
// in. The value is built and then read back, and both directions must give the same second.
TEST(RemoteNames, DateAndTimeInUtcAfterTheSetName) {
  // 2026-12-15 23:30:12 UTC
  const std::time_t when = 1797377412;
  EXPECT_EQ(RemoteName("Daily", when), "Daily_2026-12-15_233012.zip");
  // The set name holds an underscore itself, so the name has to be read from its end: the last 22
  // characters, "_2026-12-15_233012.zip", are the date part and the rest is "Mon_Set".
  const auto parts = ParseRemoteName("Mon_Set_2026-12-15_233012.zip");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->setName, "Mon_Set");
  EXPECT_EQ(parts->when, when);
}

TEST(RemoteNames, LookAlikesAreNotOurs) {
  struct Case {
    const char* label;
    const char* name;
  };
  // Each name breaks one part of the pattern. The impossible day matters because a lenient
  // conversion would turn 30 February 2026 into 2 March and accept the file.
  const Case cases[] = {
      {"no set name", "_2026-12-15_233012.zip"},
      {"an upload under way", ".Daily_2026-12-15_233012.zip.zlvpart-K3f9Qa"},
      {"another extension", "Daily_2026-12-15_233012.zip.bak"},
      {"upper-case extension", "Daily_2026-12-15_233012.ZIP"},
      {"minutes only", "Daily_2026-12-15_2330.zip"},
      {"a day that does not exist", "Daily_2026-02-30_120000.zip"},
      {"25 hours", "Daily_2026-12-15_250000.zip"},
      {"letters for digits", "Daily_2026-1x-15_233012.zip"},
      {"a local archive", "Daily01.zip"},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseRemoteName(c.name)) << c.label;
}

TEST(RemoteNames, JoinedToTheLocationWithOneSlash) {
  EXPECT_EQ(RemotePath("nas:Sauvegardes", "a.zip"), "nas:Sauvegardes/a.zip");
  EXPECT_EQ(RemotePath("nas:Sauvegardes/", "a.zip"), "nas:Sauvegardes/a.zip");
  // No slash is added after a bare colon: with some rclone backends "nas:/a.zip" is an absolute
  // path, not a file in the remote's default folder.
  EXPECT_EQ(RemotePath("nas:", "a.zip"), "nas:a.zip");
}

// CheckLocation returns a message, empty when the location is accepted. A leading colon is
// accepted only with a second one after the backend's name, hence ":local:/srv/copies" but not
// ":dossier".
TEST(Locations, WhatIsTakenAndWhatIsRefused) {
  struct Case {
    const char* label;
    const char* location;
    bool ok;
  };
  const Case cases[] = {
      {"name and folder", "nas:Sauvegardes/Quotidien", true},
      {"a remote's root", "b2-perso:", true},
      {"a storage described on the spot", ":local:/srv/copies", true},
      {"spaces inside the name", "mon nas:Dossier", true},
      {"empty", "", false},
      {"no colon: a local path", "/media/disque", false},
      {"an option for rclone", "-config:x", false},
      {"no name before the colon", ":dossier", false},
      {"a line feed", "nas:a\nb", false},
      {"a slash in the name", "a/b:c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckLocation(c.location).empty(), c.ok) << c.label << ": " << CheckLocation(c.location);
}

// A count of 0 means none was given, so the set's 3 applies; 12 replaces it. 99 is the highest
// count accepted.
TEST(Locations, KeptCountFollowsTheSetUnlessGiven) {
  EXPECT_EQ(KeptOnRemote({"nas:x", 0}, 3), 3);
  EXPECT_EQ(KeptOnRemote({"nas:x", 12}, 3), 12);
  EXPECT_TRUE(CheckKeep(99).empty());
  EXPECT_FALSE(CheckKeep(100).empty());
  EXPECT_FALSE(CheckKeep(-1).empty());
}

TEST(Json, ReadsRcloneLogLinesAndListings) {
  const auto line = ParseJson(
      R"({"level":"error","msg":"caf\u00e9 \"x\"\n","stats":{"bytes":10547200,"speed":1.5e6,"transferring":[{"name":"a"}]},"ok":true,"n":null})");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->String("msg"), "café \"x\"\n");
  const Json* stats = line->Find("stats");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->Number("bytes"), 10547200);
  EXPECT_EQ(stats->Number("speed"), 1.5e6);
  EXPECT_EQ(stats->Find("transferring")->array.at(0).String("name"), "a");
  EXPECT_TRUE(line->Find("ok")->boolean);

  const auto list = ParseJson("[\n{\"Name\":\"\\ud83d\\ude00.zip\",\"Size\":3}\n]\n");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->array.at(0).String("Name"), "\xF0\x9F\x98\x80.zip");
}

TEST(Json, RefusesWhatIsNotJson) {
  // The text after "[1]" makes the whole input invalid: a complete value followed by anything but
  // white space is refused, as is an object cut short.
  for (const char* text : {"", "2026/12/16 00:11:19 Failed to copy", "{\"a\":1", "[1,]", "{\"a\" 1}", "[1] x"})
    EXPECT_FALSE(ParseJson(text)) << text;
}

}  // namespace
}  // namespace zelvane::offsite
