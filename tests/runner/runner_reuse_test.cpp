// A second run of a set reuses the data of files unchanged since the first:
// their entries are copied as they stand (with AES, the random salt makes a
// copy the only way for two entries to be equal). Anything changed, another
// level or password, or --no-reuse compresses again; a damaged earlier
// archive is not reused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/cipher.h"
#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

std::string Runner() { return ZELVANE_RUNNER; }

// compression: the set's index (0 "Maximale" … 3 "Aucune"); password "" for none.
std::string SetFile(const std::string& dest, int compression, const std::string& password,
                    const std::string& sources) {
  const std::string crypt = password.empty() ? "0" : "1" + EncryptPwd(password, CipherKeys{});
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n" + std::to_string(compression) + "\r\n3\r\n" + crypt +
         "\r\n0\r\n" + sources;
}

void SetTimes(const std::string& path, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/dest";
    fs::create_directories(dest);
    for (const char* name : {"same.txt", "inplace.txt", "old.txt", "grown.txt", "replaced.txt"})
      dir.Write(std::string("src/") + name, std::string(name) + ": " + RandomBytes(3000, name[0]) + std::string(4000, 'x'));
  }

  CommandResult Run(int compression, const std::string& password, const std::string& options = {}) {
    const std::string set = dir.Write("Set.zlv", SetFile(dest, compression, password, "A" + src + "/*.*\r\n"));
    auto run = RunCommand(Quote(Runner()) + " " + options + " " + Quote(set));
    // The next run's archive is strictly the newest.
    for (const auto& e : fs::directory_iterator(dest))
      fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(10));
    return run;
  }

  // The stored bytes of `file` in archive `number`.
  std::string Stored(int number, const std::string& file) {
    const std::string zip = dest + "/Set0" + std::to_string(number) + ".zip";
    const CentralDirectory cd = ReadCentralDirectory(zip);
    const CentralEntry* e = cd.Find(src.substr(1) + "/" + file);
    return e != nullptr ? StoredData(zip, *e) : std::string("<absent>");
  }

  TempDir dir;
  std::string src, dest;
};

TEST_F(ReuseTest, UnchangedFilesAreCopiedAndAnyChangeCompressesAgain) {
  ASSERT_EQ(Run(0, "sesame").status, 0);
  // In place, same size, times put back: only the change time moved.
  struct stat st {};
  ASSERT_EQ(::stat((src + "/inplace.txt").c_str(), &st), 0);
  std::string content = ReadFile(src + "/inplace.txt");
  content[0] = 'I';
  { std::ofstream(src + "/inplace.txt", std::ios::binary | std::ios::trunc) << content; }
  SetTimes(src + "/inplace.txt", st);
  fs::rename(src + "/old.txt", src + "/new.txt");
  { std::ofstream(src + "/grown.txt", std::ios::app) << "+"; }
  // Replaced by a copy: another inode, same bytes and times.
  ASSERT_EQ(::stat((src + "/replaced.txt").c_str(), &st), 0);
  fs::copy_file(src + "/replaced.txt", src + "/replaced.tmp");
  fs::rename(src + "/replaced.tmp", src + "/replaced.txt");
  SetTimes(src + "/replaced.txt", st);

  const auto second = Run(0, "sesame");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(Stored(2, "same.txt"), Stored(1, "same.txt"));
  for (const char* changed : {"inplace.txt", "grown.txt", "replaced.txt"}) {
    SCOPED_TRACE(changed);
    EXPECT_NE(Stored(2, changed), Stored(1, changed));
  }
  EXPECT_EQ(Stored(2, "old.txt"), "<absent>");
  // What comes out is what is on disk now.
  TempDir out;
  const auto x = RunCommand("7z x -psesame -o" + Quote(out.str()) + " " + Quote(dest + "/Set02.zip"));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(ReadTree(out.str() + src), ReadTree(src));

  // Nothing changed, but --no-reuse: everything compressed again.
  ASSERT_EQ(Run(0, "sesame", "--no-reuse").status, 0);
  EXPECT_NE(Stored(3, "same.txt"), Stored(2, "same.txt"));
}

TEST_F(ReuseTest, AnotherLevelOrPasswordCopiesNothing) {
  const struct {
    const char* what;
    int compression;
    std::string password;
  } cases[] = {{"another level", 1, "sesame"}, {"another password", 0, "autre"}, {"same level and password", 0, "sesame"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dest)) fs::remove(e.path());
    ASSERT_EQ(Run(0, "sesame").status, 0);
    const auto second = Run(c.compression, c.password);
    ASSERT_EQ(second.status, 0) << second.output;
    const bool copied = Stored(2, "same.txt") == Stored(1, "same.txt");
    EXPECT_EQ(copied, c.compression == 0 && c.password == "sesame");
    EXPECT_EQ(RunCommand("7z t -p" + Quote(c.password) + " " + Quote(dest + "/Set02.zip")).status, 0);
  }
  // Without a password after an encrypted run: stored anew, readable by unzip.
  ASSERT_EQ(Run(0, "").status, 0);
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(dest + "/Set03.zip")).status, 0);
}

// The earlier archive decayed where a reused entry lies: the check of the new
// archive fails, and the run writes it again without reusing, with a warning.
TEST_F(ReuseTest, ADamagedEarlierArchiveIsNotReused) {
  ASSERT_EQ(Run(3, "").status, 0);  // stored: the damage is a plain byte of the file
  const std::string first = dest + "/Set01.zip";
  const CentralDirectory cd = ReadCentralDirectory(first);
  const CentralEntry* same = cd.Find(src.substr(1) + "/same.txt");
  ASSERT_NE(same, nullptr);
  std::string bytes = ReadFile(first);
  bytes[StoredDataOffset(first, *same) + 100] ^= 0x01;
  { std::ofstream(first, std::ios::binary | std::ios::trunc) << bytes; }
  fs::last_write_time(first, fs::last_write_time(first) - std::chrono::seconds(10));

  const auto second = Run(3, "");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("zip warning: earlier archive not reused, it may be damaged: " + first), std::string::npos)
      << second.output;
  EXPECT_NE(Stored(2, "same.txt"), Stored(1, "same.txt"));
  TempDir out;
  ASSERT_EQ(RunCommand("unzip -q " + Quote(dest + "/Set02.zip") + " -d " + Quote(out.str())).status, 0);
  EXPECT_EQ(ReadTree(out.str() + src), ReadTree(src));
}

// Archives that carry the private field, copies among them, read well with
// the usual tools.
TEST_F(ReuseTest, StockToolsReadArchivesWithReusedEntries) {
  ASSERT_EQ(Run(1, "").status, 0);
  ASSERT_EQ(Run(1, "").status, 0);
  const std::string zip = Quote(dest + "/Set02.zip");
  const CentralDirectory cd = ReadCentralDirectory(dest + "/Set02.zip");
  const CentralEntry* same = cd.Find(src.substr(1) + "/same.txt");
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->extra.count(0x5a4c), 1u);
  for (const std::string& command : {"unzip -tq " + zip, "7z t " + zip, "bsdtar -tf " + zip,
                                     "python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " + zip}) {
    const auto r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  }
}

}  // namespace
}  // namespace zelvane::test
