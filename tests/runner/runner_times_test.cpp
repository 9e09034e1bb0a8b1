// Modification times outside the DOS range (1980 to 2107) and outside a signed
// 32-bit count of seconds, through zelvane-run: the archive passes its check,
// libarchive, 7-Zip and Python's zipfile read them without wrapping, --list
// and --restore give them back exactly, and the next run copies the entries.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/cipher.h"
#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

std::string Runner() { return ZELVANE_RUNNER; }

struct Case {
  const char* name;  // the file's name
  int year, month, day, hour, minute, second;  // its modification time, UTC
};
const Case kCases[] = {
    {"1960.txt", 1960, 1, 1, 0, 0, 0},        {"1970.txt", 1970, 1, 1, 0, 0, 0},
    {"1979.txt", 1979, 12, 31, 23, 59, 59},   {"1980.txt", 1980, 1, 1, 0, 0, 0},
    {"2038.txt", 2038, 1, 19, 3, 14, 8},      {"2100.txt", 2100, 6, 1, 0, 0, 0},
    {"2108.txt", 2108, 1, 1, 0, 0, 0},
};

std::tm Fields(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

std::time_t Utc(const Case& c) {
  std::tm t = Fields(c.year, c.month, c.day, c.hour, c.minute, c.second);
  return ::timegm(&t);
}

// What the DOS field holds for `when`: local time, clamped to 1980-01-01
// 00:00:00 .. 2107-12-31 23:59:58, to two seconds.
std::tm DosFields(std::time_t when) {
  std::tm t{};
  ::localtime_r(&when, &t);
  if (t.tm_year < 80) return Fields(1980, 1, 1, 0, 0, 0);
  if (t.tm_year > 207) return Fields(2107, 12, 31, 23, 59, 58);
  t.tm_sec -= t.tm_sec % 2;
  t.tm_isdst = -1;
  return t;
}

std::string Text(const std::tm& t, const char* format) {
  char text[64];
  std::strftime(text, sizeof text, format, &t);
  return text;
}
std::string UtcText(std::time_t when, const char* format) {
  std::tm t{};
  ::gmtime_r(&when, &t);
  return Text(t, format);
}

class RunnerTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dest = dir.str() + "/dest";
    fs::create_directories(dest);
    for (const Case& c : kCases) {
      const std::string path = dir.Write("src/" + std::string(c.name), std::string(c.name) + RandomBytes(2000, c.year));
      const timespec times[2] = {{Utc(c), 0}, {Utc(c), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      ASSERT_EQ(st.st_mtim.tv_sec, Utc(c)) << c.name << ": the file system cannot hold this time";
    }
    // Encrypted: a random salt makes a copy the only way for two entries to be equal.
    set = dir.Write("Dates.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n3\r\n1" +
                                     EncryptPwd("sesame", CipherKeys{}) + "\r\n0\r\nB" + src + "/*.*\r\n");
  }
  std::string Entry(const Case& c) const { return src.substr(1) + "/" + c.name; }
  std::string Archive(int number) const { return dest + "/Dates0" + std::to_string(number) + ".zip"; }

  TempDir dir;
  std::string src, dest, set;
};

TEST_F(RunnerTimesTest, TimesOutsideTheDosRangeComeBackAsTheyWere) {
  WaitUntilSettled(src);  // so that the next run may copy every entry
  const auto run = RunCommand(Quote(Runner()) + " " + Quote(set));
  ASSERT_EQ(run.status, 0) << run.output;  // the read-back check passed
  const std::string zip = Archive(1);

  // libarchive: the exact time, or, where it does not read the field that
  // holds it, the DOS time, clamped; never a wrapped one (1960 as 2096).
  std::map<std::string, std::time_t> byLibarchive;
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  ASSERT_EQ(archive_read_open_filename(a, zip.c_str(), 1 << 16), ARCHIVE_OK);
  for (archive_entry* e = nullptr; archive_read_next_header(a, &e) == ARCHIVE_OK;)
    byLibarchive[archive_entry_pathname(e)] = archive_entry_mtime(e);
  archive_read_free(a);
  for (const Case& c : kCases) {
    ASSERT_EQ(byLibarchive.count(Entry(c)), 1u) << c.name;
    const std::time_t got = byLibarchive[Entry(c)];
    std::tm dos = DosFields(Utc(c));
    EXPECT_TRUE(got == Utc(c) || got == std::mktime(&dos))
        << c.name << ": libarchive reads " << UtcText(got, "%Y-%m-%d %H:%M:%S");
  }

  // Python's zipfile reads the DOS field alone, as unzip does: clamped.
  const auto python = RunCommand(
      "python3 -c 'import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename.rsplit(\"/\", 1)[-1], *i.date_time)' " +
      Quote(zip));
  ASSERT_EQ(python.status, 0) << python.output;
  for (const Case& c : kCases) {
    const std::tm dos = DosFields(Utc(c));
    const std::string line = std::string(c.name) + " " + Text(dos, "%Y %-m %-d %-H %-M %-S") + "\n";
    EXPECT_NE(python.output.find(line), std::string::npos) << line << python.output;
  }

  // 7-Zip reads the exact time.
  const auto sevenZip = RunCommand("TZ=UTC 7z l -slt -psesame " + Quote(zip));
  ASSERT_EQ(sevenZip.status, 0) << sevenZip.output;
  for (const Case& c : kCases) {
    const std::size_t at = sevenZip.output.find("Path = " + Entry(c) + "\n");
    ASSERT_NE(at, std::string::npos) << c.name;
    const std::size_t modified = sevenZip.output.find("Modified = ", at);
    ASSERT_NE(modified, std::string::npos) << c.name;
    EXPECT_EQ(sevenZip.output.substr(modified + 11, 19), UtcText(Utc(c), "%Y-%m-%d %H:%M:%S")) << c.name;
  }

  // zelvane-run --list shows them, --restore gives them back.
  const auto list = RunCommand("TZ=UTC " + Quote(Runner()) + " --list " + Quote(set) + " 1");
  ASSERT_EQ(list.status, 0) << list.output;
  for (const Case& c : kCases)
    EXPECT_NE(list.output.find(UtcText(Utc(c), "%d/%m/%Y %H:%M:%S") + "  " + Entry(c) + "\n"), std::string::npos)
        << c.name << "\n" << list.output;
  const std::string out = dir.str() + "/restored";
  const auto restore = RunCommand(Quote(Runner()) + " --restore " + Quote(set) + " 1 --to " + Quote(out));
  ASSERT_EQ(restore.status, 0) << restore.output;
  for (const Case& c : kCases) {
    struct stat st {};
    ASSERT_EQ(::stat((out + "/" + Entry(c)).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mtim.tv_sec, Utc(c)) << c.name << ": restored as " << UtcText(st.st_mtim.tv_sec, "%Y-%m-%d %H:%M:%S");
  }

  // The next run copies every entry dated in the past from this archive, and
  // its check passes; a file dated in the future cannot be known unchanged.
  const auto again = RunCommand(Quote(Runner()) + " " + Quote(set));
  ASSERT_EQ(again.status, 0) << again.output;
  const CentralDirectory first = ReadCentralDirectory(Archive(1)), second = ReadCentralDirectory(Archive(2));
  for (const Case& c : kCases) {
    const CentralEntry* before = first.Find(Entry(c));
    const CentralEntry* after = second.Find(Entry(c));
    ASSERT_TRUE(before != nullptr && after != nullptr) << c.name;
    if (Utc(c) < std::time(nullptr))
      EXPECT_EQ(StoredData(Archive(2), *after), StoredData(Archive(1), *before)) << c.name << " was not copied";
    else
      EXPECT_NE(StoredData(Archive(2), *after), StoredData(Archive(1), *before)) << c.name << " was copied";
  }
}

}  // namespace
}  // namespace zelvane::test
