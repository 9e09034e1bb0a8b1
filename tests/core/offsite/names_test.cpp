// Names on the remote, locations as the user types them, and the JSON that
// rclone writes: pure functions, no rclone run.
#include <gtest/gtest.h>

#include "core/offsite/json.h"
#include "core/offsite/offsite.h"

namespace zelvane::offsite {
namespace {

// The identity is read from the end of the name, just before the date: a part, an underscore and
// four lower-case hex digits. In "Mon_Set" the last part is not hex, so the whole stays the set
// name.
TEST(RemoteNames, DateAndTimeInUtcAfterTheSetNameAndTheSetFilesIdentity) {
  // 2026-12-15 23:30:12 UTC
  const std::time_t when = 1797377412;
  EXPECT_EQ(RemoteName("Daily", "pc-salon_3f9a", when), "Daily_pc-salon_3f9a_2026-12-15_233012.zip");
  EXPECT_EQ(RemoteName("Daily", "", when), "Daily_2026-12-15_233012.zip");  // the earlier names
  const struct {
    const char* name;
    const char* setName;
    const char* identity;
  } cases[] = {
      {"Daily_pc-salon_3f9a_2026-12-15_233012.zip", "Daily", "pc-salon_3f9a"},
      {"Mon_Set_pc_0000_2026-12-15_233012.zip", "Mon_Set", "pc_0000"},
      {"Mon_Set_2026-12-15_233012.zip", "Mon_Set", ""},
      {"Daily_pc_3F9A_2026-12-15_233012.zip", "Daily_pc_3F9A", ""},  // upper-case hex: not an identity
      {"pc_3f9a_2026-12-15_233012.zip", "pc_3f9a", ""},              // no set name before it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = ParseRemoteName(c.name);
    // An ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->setName, c.setName);
    EXPECT_EQ(parts->identity, c.identity);
    EXPECT_EQ(parts->when, when);
  }
  // A set's own names, for the set file's identity, by the set's exact name.
  EXPECT_EQ(OwnArchiveTime("Mon_Set_pc_0000_2026-12-15_233012.zip", "Mon_Set", "pc_0000"), when);
  // "Mon" is only the beginning of the set name, and the next line differs only in the last digit
  // of the identity: either is enough for a name to belong to another set file.
  EXPECT_FALSE(OwnArchiveTime("Mon_Set_pc_0000_2026-12-15_233012.zip", "Mon", "pc_0000"));
  EXPECT_FALSE(OwnArchiveTime("Mon_Set_pc_0001_2026-12-15_233012.zip", "Mon_Set", "pc_0000"));
  // With an empty identity, a name that carries none is taken, here because upper-case "3F9A"
  // belongs to the set name. The next name does carry one, pc_0000, and is not taken for Daily's.
  EXPECT_EQ(OwnArchiveTime("Daily_pc_3F9A_2026-12-15_233012.zip", "Daily_pc_3F9A", {}, true), when);
  EXPECT_FALSE(OwnArchiveTime("Daily_pc_0000_2026-12-15_233012.zip", "Daily", {}, true));
}

// Storages keep UTF-8 names: a set name that is not has its other bytes
// written as "%XX", and is found again under that name.
TEST(RemoteNames, ASetNameThatIsNotUtf8IsWrittenReversibly) {
  const std::time_t when = 1797377412;
  // A percent sign becomes "%25" only in a name that has bytes to escape: "Caf\xe9 100%" gives
  // "Caf%E9 100%25", while a name that is UTF-8 throughout keeps its sign.
  const struct {
    const char* setName;
    const char* remote;
  } cases[] = {
      {"Caf\xe9", "Caf%E9"},
      {"Caf\xe9 100%", "Caf%E9 100%25"},
      {"\xc3\xa9t\xe9", "\xc3\xa9t%E9"},  // the UTF-8 part kept
      {"100% \xc3\xa9t\xc3\xa9", "100% \xc3\xa9t\xc3\xa9"},  // UTF-8: as it is
      {"\xed\xa0\x80", "%ED%A0%80"},      // a surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    const std::string name = RemoteName(c.setName, "pc_0a1b", when);
    EXPECT_EQ(name, std::string(c.remote) + "_pc_0a1b_2026-12-15_233012.zip");
    // The way back starts from the set name in its original bytes, not from the escaped form.
    EXPECT_EQ(OwnArchiveTime(name, c.setName, "pc_0a1b"), when);
  }
}

TEST(RemoteNames, EachMachineAndSetFileHasItsOwnIdentity) {
  // The host name is cut at its first dot, and four characters follow the underscore. They depend
  // on the second and third arguments, as the two EXPECT_NE below show by changing one at a time.
  const std::string a = MakeIdentity("pc-salon.maison.lan", "0123456789abcdef", "/home/anne/Daily.zlv");
  EXPECT_EQ(a.rfind("pc-salon_", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string("pc-salon_").size() + 4);
  EXPECT_EQ(MakeIdentity("pc-salon.maison.lan", "0123456789abcdef", "/home/anne/Daily.zlv"), a);  // stable
  EXPECT_NE(MakeIdentity("pc-salon", "fedcba9876543210", "/home/anne/Daily.zlv"), a);
  EXPECT_NE(MakeIdentity("pc-salon", "0123456789abcdef", "/home/anne/Copie/Daily.zlv"), a);
  // An empty host name falls back to "pc", so the identity never starts with its underscore.
  EXPECT_EQ(MakeIdentity("", "x", "/a.zlv").rfind("pc_", 0), 0u);
  // Accented letters, the underscore and the space are dropped: "été_x 42" leaves "tx42".
  EXPECT_EQ(MakeIdentity("été_x 42", "x", "/a.zlv").rfind("tx42_", 0), 0u);
  // An identity is of use only if ParseRemoteName finds it again in a name, including the one made
  // without a host name.
  for (const std::string& id : {a, MakeIdentity("", "x", "/a.zlv")}) {
    const auto parts = ParseRemoteName(RemoteName("Daily", id, 0));
    ASSERT_TRUE(parts) << id;
    EXPECT_EQ(parts->identity, id);
  }
}

TEST(RemoteNames, LookAlikesAreNotOurs) {
  struct Case {
    const char* label;
    const char* name;
  };
  // Apart from the local archive, each row is close to a good name, so a looser pattern would let
  // it through. The 30 February and the 25 hours have the right digits in the right places and
  // fail only on their value.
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

// A slash is added only when the location ends in neither a slash nor a colon. After "nas:" it
// would make the path absolute, which is another place on some storages.
TEST(RemoteNames, JoinedToTheLocationWithOneSlash) {
  EXPECT_EQ(RemotePath("nas:Sauvegardes", "a.zip"), "nas:Sauvegardes/a.zip");
  EXPECT_EQ(RemotePath("nas:Sauvegardes/", "a.zip"), "nas:Sauvegardes/a.zip");
  EXPECT_EQ(RemotePath("nas:", "a.zip"), "nas:a.zip");
}

// CheckLocation returns an empty text for what it takes and a message for what it refuses. A first
// colon is allowed only when a second one closes the backend's name: ":local:/srv/copies" passes,
// ":dossier" does not.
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

// A count of 0 means the set's own count, here 3; any other count replaces it. The largest that
// CheckKeep takes is 99.
TEST(Locations, KeptCountFollowsTheSetUnlessGiven) {
  EXPECT_EQ(KeptOnRemote({"nas:x", 0}, 3), 3);
  EXPECT_EQ(KeptOnRemote({"nas:x", 12}, 3), 12);
  EXPECT_TRUE(CheckKeep(99).empty());
  EXPECT_FALSE(CheckKeep(100).empty());
  EXPECT_FALSE(CheckKeep(-1).empty());
}

// The raw string leaves the escapes as they are, so it is ParseJson that must turn them into an
// accented letter, quotes and a line feed.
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
  // The log line starts with a valid number, 2026, and "[1] x" with a valid list: a good beginning
  // is not enough, the whole text must be one value.
  for (const char* text : {"", "2026/12/16 00:11:19 Failed to copy", "{\"a\":1", "[1,]", "{\"a\" 1}", "[1] x"})
    EXPECT_FALSE(ParseJson(text)) << text;
}

}  // namespace
}  // namespace zelvane::offsite
