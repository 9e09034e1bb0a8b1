/*
 * Exercises an archive's life under a hidden temporary name: created beside its target, filled,
 * then either renamed into place or removed. The name check tells which temporaries belong to an
 * archive's set, and the cleanup test relies on the same naming to pick out leftovers. The calls
 * run Create, then Write and WriteAt, then Commit; destruction without Commit discards the file.
 * Tests that touch the disk work in a fresh TempDir, so a directory listing can be compared whole.
 */
#include "core/zip/outputfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::zip {
namespace {

using test::ListNames;
using test::RandomBytes;
using test::TempDir;

// The number may differ within a set: ".Daily03.zip.zlvtmp-Ab12Cd" carries the archive name
// "Daily03.zip", which shares "Daily" with "Daily04.zip". The case of the extension is ignored,
// that of the set name is not.
TEST(IsTempOfSet, Table) {
  struct Case {
    const char* name;
    const char* archive;
    bool ours;
  } cases[] = {
      {".Daily03.zip.zlvtmp-Ab12Cd", "Daily04.zip", true},
      {".Daily01.ZIP.zlvtmp-zzzzzz", "Daily04.zip", true},
      {".daily01.zip.zlvtmp-zzzzzz", "Daily04.zip", false},    // set names compare exactly
      {".Daily03.zip.zlvtmp-Ab12C", "Daily04.zip", false},     // suffix too short
      {".Daily03.zip.zlvtmp-Ab12C!", "Daily04.zip", false},
      {".Daily103.zip.zlvtmp-Ab12Cd", "Daily04.zip", false},   // another set
      {".Dail03.zip.zlvtmp-Ab12Cd", "Daily04.zip", false},
      {"Daily03.zip.zlvtmp-Ab12Cd", "Daily04.zip", false},     // not hidden
      {".Daily03.zip", "Daily04.zip", false},
      {".Daily03.zip.tmp-Ab12Cd", "Daily04.zip", false},
      {".backup.tar.zlvtmp-Ab12Cd", "backup.tar", true},       // not numbered: its own only
      {".backup.taz.zlvtmp-Ab12Cd", "backup.tar", false},
      {"..perso01.zip.zlvtmp-Ab12Cd", ".perso02.zip", true},   // a set whose name begins with "."
      {".perso01.zip.zlvtmp-Ab12Cd", ".perso02.zip", false},   // the set "perso"
      {"..perso01.zip.zlvtmp-Ab12Cd", "perso02.zip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTempOfSet(c.name, c.archive), c.ours) << c.name;
}

TEST(TempArchive, CommitRenamesDiscardRemoves) {
  TempDir dir;
  const std::string archive = dir.str() + "/Set01.zip";
  {
    TempArchive out;
    ASSERT_TRUE(out.Create(archive));
    // One name only: until Commit, nothing exists under the final name.
    EXPECT_EQ(ListNames(dir.str()).size(), 1u);
    EXPECT_TRUE(IsTempOfSet(ListNames(dir.str())[0], "Set01.zip"));
    ASSERT_TRUE(out.Write("hello", 5));
    ASSERT_TRUE(out.Commit());
  }
  EXPECT_EQ(ListNames(dir.str()), std::vector<std::string>{"Set01.zip"});
  EXPECT_EQ(test::ReadFile(archive), "hello");
  {
    TempArchive out;
    ASSERT_TRUE(out.Create(dir.str() + "/Set02.zip"));
    ASSERT_TRUE(out.Write("x", 1));
  }  // dropped without commit
  EXPECT_EQ(ListNames(dir.str()), std::vector<std::string>{"Set01.zip"});
}

TEST(TempArchive, OwnerOnlyAndNeverReplacesAnExistingName) {
  TempDir dir;
  // The target exists before Create, which still succeeds; the clash surfaces only at Commit, with
  // EEXIST, and the existing content stays.
  const std::string archive = dir.Write("Set01.zip", "an archive written meanwhile");
  TempArchive out;
  ASSERT_TRUE(out.Create(archive));
  struct stat st {};
  ASSERT_EQ(::stat(out.TempPath().c_str(), &st), 0);
  // The mask drops the file type but keeps setuid, setgid and sticky, so those must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(out.Write("new", 3));
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(out.LastErrno(), EEXIST);
  EXPECT_EQ(test::ReadFile(archive), "an archive written meanwhile");
}

// A write at an offset goes over bytes handed to the file (seen there at
// once), over bytes still buffered, or both; it changes neither the size
// nor what is flushed or on disk, and never writes past the end.
TEST(TempArchive, WriteAtOverwritesTheFileAndTheBufferAlike) {
  const std::string head = RandomBytes(1u << 20, 1);  // the buffer's size: straight to the file
  const std::string tail = RandomBytes(100, 2);       // buffered
  const std::uint64_t end = head.size() + tail.size();
  // The file holds offsets 0 to 1048575 and the buffer the next 100. "across both" starts at
  // 1048574, so two bytes land on each side. "past the end" starts on a valid byte but runs one
  // over, and is refused whole.
  struct Case {
    const char* what;
    std::uint64_t at;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"in the file", 10, "abc", true},
      {"in the buffer", head.size() + 5, "abc", true},
      {"across both", head.size() - 2, "abcd", true},
      {"the last byte", end - 1, "z", true},
      {"past the end", end - 1, "zz", false},
      {"after the end", end + 1, "z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempArchive out;
    ASSERT_TRUE(out.Create(dir.str() + "/Set01.zip"));
    ASSERT_TRUE(out.Write(head.data(), head.size()));
    ASSERT_TRUE(out.Write(tail.data(), tail.size()));
    const std::uint64_t written = out.BytesWritten(), onDisk = out.OnDisk(), flushed = out.Flushed();
    // The cases hit the places they name only if the file ends exactly where the buffer begins.
    ASSERT_EQ(onDisk, head.size());
    EXPECT_EQ(out.WriteAt(c.at, c.bytes.data(), c.bytes.size()), c.ok);
    if (!c.ok) {
      EXPECT_EQ(out.LastErrno(), EINVAL);
    }
    EXPECT_EQ(out.BytesWritten(), written);
    EXPECT_EQ(out.OnDisk(), onDisk);
    EXPECT_EQ(out.Flushed(), flushed);
    std::string expected = head + tail;
    // A refused write leaves the expectation untouched, so the comparisons below also prove it
    // changed nothing.
    if (c.ok) expected.replace(c.at, c.bytes.size(), c.bytes);
    // Read before Commit, when the tail is still in memory; a write into the buffer must not show
    // here.
    EXPECT_EQ(test::ReadFile(out.TempPath()), expected.substr(0, head.size()));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(test::ReadFile(dir.str() + "/Set01.zip"), expected);
  }
}

TEST(RemoveStaleTemporaries, RemovesLeftoversOfTheSetButNotLockedOnes) {
  TempDir dir;
  dir.Write(".Daily03.zip.zlvtmp-aaaaaa", "left by a killed run");
  dir.Write(".Other01.zip.zlvtmp-aaaaaa", "another set");
  dir.Write("Daily01.zip", "an archive");
  const std::string busy = dir.Write(".Daily02.zip.zlvtmp-bbbbbb", "a run still going");
  const int fd = ::open(busy.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file description, so this one also conflicts with a separate
  // open in the same process. It must be held until the cleanup has returned.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(RemoveStaleTemporaries(dir.str() + "/Daily04.zip"), 1);
  ::close(fd);
  EXPECT_EQ(ListNames(dir.str()),
            (std::vector<std::string>{".Daily02.zip.zlvtmp-bbbbbb", ".Other01.zip.zlvtmp-aaaaaa", "Daily01.zip"}));
}

}  // namespace
}  // namespace zelvane::zip
