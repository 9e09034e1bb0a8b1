// Restoring encrypted archives the engine wrote when some of their bytes were
// changed: damage in one entry is that entry's alone, and the password is
// confirmed on another.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/restore/archives.h"
#include "core/restore/restore.h"
#include "core/zip/centraldir.h"
#include "core/zip/filespec.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

class Replace : public restore::RestoreEvents {
 public:
  restore::Answer Exists(const restore::Conflict&, bool& forAll) override {
    forAll = true;
    return restore::Answer::kReplace;
  }
};

// Where an entry's stored bytes lie: AES salt (16), verifier (2), data,
// authentication code (10).
struct Stored {
  std::uint64_t data = 0, length = 0;
};

std::map<std::string, Stored> StoredBytes(const std::string& zip) {
  std::map<std::string, Stored> found;
  const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint64_t end = 0;
  std::vector<std::pair<std::string, zip::CentralRecord>> records;
  EXPECT_TRUE(zip::ForEachCentralRecord(fd, end, [&](const zip::CentralRecord& r) {
    records.emplace_back(std::string(r.name), r);
  }));
  for (const auto& [name, r] : records) {
    unsigned char local[30];
    EXPECT_TRUE(zip::ReadAt(fd, local, sizeof local, r.offset));
    found[name] = {r.offset + 30 + zip::GetLe(local + 26, 2) + zip::GetLe(local + 28, 2), r.stored};
  }
  ::close(fd);
  return found;
}

void FlipByte(const std::string& path, std::uint64_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  const char c = static_cast<char>(f.get());
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x01));
}

class EncryptedDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir.str() + "/src";
    dir.Write("src/a-premier.txt", "le premier fichier, le plus petit");
    dir.Write("src/b-second.txt", "le second fichier, un peu plus long que le premier");
    dir.Write("src/c-troisieme.txt", "le troisième fichier, encore un peu plus long que le second");
    fs::create_directories(dir.str() + "/dest");
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/dest/Set01.zip";
    setup.specs = {src + "/*.*"};
    setup.encrypt = true;
    setup.password = "secret";
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, 0) << run.All();
    zip = setup.zipFileName;
  }
  std::string Entry(const std::string& leaf) const { return zip::EntryNameOf(src + "/" + leaf); }

  TempDir dir;
  std::string src, zip;
};

// A byte of the first encrypted file's verifier, data or code changed: the
// right password is still right, the two others come back, the first is
// named as damaged.
TEST_F(EncryptedDamageTest, OneDamagedEntryIsOnlyThatEntry) {
  const std::map<std::string, Stored> stored = StoredBytes(zip);
  const Stored first = stored.at(Entry("a-premier.txt"));
  for (const Stored& s : {stored.at(Entry("b-second.txt")), stored.at(Entry("c-troisieme.txt"))})
    ASSERT_LT(first.data, s.data);  // the first encrypted file in the archive
  const std::string intact = ReadFile(zip);
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"verifier", first.data + 16}, {"data", first.data + 18}, {"code", first.data + first.length - 3}};
  for (const auto& [where, at] : cases) {
    SCOPED_TRACE(where);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << intact;
    FlipByte(zip, at);
    const restore::ArchiveContent content = restore::ReadContent(zip);
    ASSERT_TRUE(content.ok) << content.message;
    EXPECT_EQ(restore::CheckPassword(zip, content, "secret"), restore::PasswordCheck::kRight);
    EXPECT_EQ(restore::CheckPassword(zip, content, "Secret"), restore::PasswordCheck::kWrong);

    TempDir target;
    Replace events;
    const restore::RestoreResult result = restore::Restore({zip, "secret", target.str(), {}, nullptr}, events);
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_FALSE(result.wrongPassword);
    EXPECT_EQ(result.restored, 2u);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].path, Entry("a-premier.txt"));
    EXPECT_EQ(result.failed[0].reason.rfind("données endommagées", 0), 0u) << result.failed[0].reason;
    EXPECT_EQ(ReadFile(target.str() + "/" + Entry("b-second.txt")), ReadFile(src + "/b-second.txt"));
    EXPECT_EQ(ReadFile(target.str() + "/" + Entry("c-troisieme.txt")), ReadFile(src + "/c-troisieme.txt"));
    EXPECT_FALSE(fs::exists(target.str() + "/" + Entry("a-premier.txt")));
  }
}

}  // namespace
}  // namespace zelvane::test
