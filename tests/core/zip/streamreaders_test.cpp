// Archives that every reader reads, streaming ones included: stored and
// deflated entries, small and in pieces, a folder, an empty file, in clear
// and encrypted, at the levels "Aucune" and "Normale", large ones with their
// data aligned. Each local header carries the CRC and sizes of its data (no
// data descriptor) and asks for the version its central record asks for;
// Java's ZipInputStream reads the archives from a pipe, the peers test them
// whole.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/zip/filespec.h"
#include "support/test_env.h"
#include "core/zip/seal.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {

// Compressible text of `size` bytes.
std::string Text(std::size_t size) {
  static const char* words[] = {"sauvegarde", "dossier", "fichier", "archive", "jour", "semaine", "rapport", "été"};
  std::string s;
  for (unsigned i = 0; s.size() < size; ++i) s += std::string(words[(i * 7 + i / 5) % 8]) + " " + std::to_string(i % 997) + "\n";
  s.resize(size);
  return s;
}

std::uint32_t Crc(const std::string& s) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

struct Case {
  const char* name;
  int level;  // 0: "Aucune", 6: "Normale"
  std::string password;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The files, and an archive of them for each case, made once.
class EveryReader : public ::testing::TestWithParam<Case> {
 protected:
  static constexpr std::size_t kLarge = (3u << 20) + 777;  // in pieces: above the largest whole entry (2 MiB)

  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    const std::string root = dir_->str() + "/src";
    base_ = zip::EntryNameOf(root) + "/";
    const std::map<std::string, std::string> files = {
        {"petit.txt", "bonjour\n"},
        {"vide.txt", ""},
        {"bruit.bin", RandomBytes(100000, 1)},
        {"texte.txt", Text(300000)},
        {"grand-bruit.bin", RandomBytes(kLarge, 2)},  // stored at every level
        {"grand-texte.txt", Text(kLarge + 4321)},     // deflated, stored at "Aucune"
        {"dossier/dedans.txt", "dans le dossier\n"},
        // whole entries at the size from which data is aligned, and just below
        {"moyen-bruit.bin", RandomBytes((3u << 19) + 5, 3)},
        {"moyen-texte.txt", Text(1u << 20)},
        {"presque.bin", RandomBytes((1u << 20) - 1, 4)},
    };
    for (const auto& [name, content] : files) {
      dir_->Write("src/" + name, content);
      files_[base_ + name] = content;
    }
    for (const Case& c : kCases) {
      EngineSetup setup;
      setup.zipFileName = dir_->str() + "/" + c.name + "01.zip";
      setup.specs = {root + "/*.*", root + "/dossier/*.*"};
      setup.level = c.level;
      setup.encrypt = !c.password.empty();
      setup.password = c.password;
      const EngineRun run = RunEngine(setup);
      ASSERT_EQ(run.result, zipresult::kOk) << c.name << "\n" << run.All();
      zips_[c.name] = setup.zipFileName;
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }

  const std::string& Zip() const { return zips_.at(GetParam().name); }
  bool Encrypted() const { return !GetParam().password.empty(); }

 public:
  static const Case kCases[4];

 protected:
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::string base_;
  static inline std::map<std::string, std::string> files_;  // entry name -> content
  static inline std::map<std::string, std::string> zips_;   // case -> archive
};

const Case EveryReader::kCases[4] = {
    {"Aucune", 0, ""},
    {"AucuneChiffree", 0, "secret"},
    {"Normale", 6, ""},
    {"NormaleChiffree", 6, "mötdepässe €"},
};

TEST_P(EveryReader, LocalHeadersCarryTheCrcAndSizesOfTheirData) {
  const CentralDirectory cd = ReadCentralDirectory(Zip());
  ASSERT_TRUE(cd.ok);
  ASSERT_EQ(cd.list.size(), files_.size() + 2 + (Encrypted() ? 1 : 0));  // the two folders, the seal
  int storedInPieces = 0, deflatedInPieces = 0;
  for (const CentralEntry& e : cd.list) {
    SCOPED_TRACE(e.name);
    const LocalEntry l = ReadLocalHeader(Zip(), e);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.name, e.name);
    EXPECT_EQ(l.flags & 8, 0);
    EXPECT_EQ(e.flags & 8, 0);
    EXPECT_EQ(l.flags, e.flags);
    EXPECT_EQ(l.method, e.method);
    EXPECT_EQ(l.crc, e.crc);
    EXPECT_EQ(l.compressedSize, e.compressedSize);
    EXPECT_EQ(l.size, e.size);
    // The same version in both: 5.1 under AES, else 1.0 stored, 2.0 deflated (no zip64 here).
    EXPECT_EQ(l.extra.count(0x0001) + e.extra.count(0x0001), 0u);
    const bool folder = e.name.back() == '/';
    if (e.name == ".zelvane-sceau") {  // of an encrypted archive, last
      EXPECT_TRUE(Encrypted());
      EXPECT_EQ(&e, &cd.list.back());
      EXPECT_EQ(e.needed, 51);
      continue;
    }
    const auto content = files_.find(e.name);
    ASSERT_TRUE(folder || content != files_.end());
    const bool encrypted = Encrypted() && !folder;  // empty files too
    const int method = encrypted ? static_cast<unsigned char>(e.extra.at(0x9901).at(5)) : e.method;
    EXPECT_EQ(l.needed, e.needed);
    EXPECT_EQ(e.needed, encrypted ? 51 : method == 0 ? 10 : 20);
    if (folder) {
      EXPECT_EQ(l.size, 0u);
      continue;
    }
    EXPECT_EQ(l.size, content->second.size());
    EXPECT_EQ(l.crc, encrypted ? 0u : Crc(content->second));  // AE-2 leaves the CRC to its code
    // The data of a file of 1 MiB or more starts on a 4 KiB boundary, padded
    // by the local header's alignment field (ID 0xD935: the alignment, then
    // zeros); the central record holds every other field as the local one.
    const bool aligned = content->second.size() >= (1u << 20);
    EXPECT_EQ(l.extra.count(0xd935), aligned ? 1u : 0u);
    EXPECT_EQ(e.extra.count(0xd935), 0u);
    if (aligned) {
      const std::string& field = l.extra.at(0xd935);
      ASSERT_GE(field.size(), 2u);
      EXPECT_EQ(static_cast<unsigned char>(field[0]) | static_cast<unsigned char>(field[1]) << 8, 4096);
      EXPECT_EQ(field.find_first_not_of('\0', 2), std::string::npos);
      EXPECT_EQ(StoredDataOffset(Zip(), e) % 4096, 0u);
    }
    auto others = l.extra;
    others.erase(0xd935);
    EXPECT_EQ(others, e.extra);
    if (content->second.size() > (2u << 20)) ++(method == 0 ? storedInPieces : deflatedInPieces);
    if (method == 0) {
      EXPECT_EQ(l.compressedSize, l.size + (encrypted ? 28 : 0));  // salt, verifier and code
    }
  }
  // What the cases are about: large entries stored, and at "Normale" one deflated.
  EXPECT_EQ(storedInPieces, GetParam().level == 0 ? 2 : 1);
  EXPECT_EQ(deflatedInPieces, GetParam().level == 0 ? 0 : 1);
}

// java.util.zip.ZipInputStream, as Java programs and Android tools read a
// download: from a pipe, each entry found by its local header alone.
TEST_P(EveryReader, JavaReadsEveryEntryFromAPipe) {
  const CommandResult r =
      RunCommand("cat " + Quote(Zip()) + " | java -XX:-UsePerfData " + Quote(ZELVANE_STREAM_ENTRIES));
  if (Encrypted()) {  // java.util.zip knows no AES, as the help says: it stops at once, and says why
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("encrypted ZIP entry not supported"), std::string::npos) << r.output.substr(0, 4000);
    return;
  }
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 4000);
  std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> read, expected;
  std::size_t lines = 0;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("entry\t", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::string name, size, crc;
    ASSERT_TRUE(std::getline(fields, name, '\t') && std::getline(fields, size, '\t') && std::getline(fields, crc));
    read[name] = {std::stoull(size), static_cast<std::uint32_t>(std::stoul(crc))};
    ++lines;
  }
  for (const auto& [name, content] : files_) expected[name] = {content.size(), Crc(content)};
  expected[base_] = expected[base_ + "dossier/"] = {0, 0};
  EXPECT_EQ(read, expected) << r.output.substr(0, 4000);
  EXPECT_EQ(lines, expected.size());
}

TEST_P(EveryReader, PeersTestTheWholeArchive) {
  for (const std::string& command : PeerTestCommands(Zip(), GetParam().password)) {
    const CommandResult r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output.substr(0, 4000);
  }
  // libarchive streaming from a pipe: every entry's data, in archive order.
  const CentralDirectory cd = ReadCentralDirectory(Zip());
  ASSERT_TRUE(cd.ok);
  std::string all;
  for (const CentralEntry& e : cd.list)
    if (e.name.back() != '/' && e.name != ".zelvane-sceau") all += files_.at(e.name);
  const std::string passphrase = Encrypted() ? " --passphrase " + Quote(GetParam().password) : std::string();
  const CommandResult r = RunCommand("cat " + Quote(Zip()) + " | bsdtar -xOf -" + passphrase);
  EXPECT_EQ(r.status, 0) << r.output.substr(0, 4000);
  // Then, of an encrypted archive, its seal.
  EXPECT_TRUE(r.output.compare(0, all.size(), all) == 0) << r.output.size() << " bytes instead of " << all.size();
  const std::string rest = r.output.size() > all.size() ? r.output.substr(all.size()) : std::string();
  if (Encrypted()) EXPECT_TRUE(zip::Seal::Parse(rest).has_value()) << rest.substr(0, 400);
  else EXPECT_EQ(rest, "");
}

// A file of more than 4 GiB (sparse zeros, deflated to a few MiB): its local
// header holds the zip64 field and the alignment's, the central record the
// zip64 field; every peer reads it, with and without a password, and Java's
// streaming reader too.
TEST(Zip64Readers, AnAlignedZip64EntryIsReadByEveryPeer) {
  TempDir dir;
  const std::string path = dir.str() + "/src/immense.bin";
  dir.Write("src/immense.bin", "");
  constexpr std::uint64_t kSize = (std::uint64_t{1} << 32) + 12345;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kSize)), 0);
  dir.Write("src/apres.txt", "après le grand fichier\n");
  for (const std::string password : {"", "secret"}) {
    SCOPED_TRACE(password.empty() ? "no password" : "password");
    EngineSetup setup;
    setup.zipFileName = dir.str() + "/Immense" + (password.empty() ? "" : "Chiffree") + "01.zip";
    setup.specs = {dir.str() + "/src/*.*"};
    setup.level = 1;
    setup.encrypt = !password.empty();
    setup.password = password;
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, zipresult::kOk) << run.All();
    const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);
    ASSERT_TRUE(cd.ok);
    const CentralEntry* e = cd.Find(zip::EntryNameOf(path));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, kSize);
    const LocalEntry l = ReadLocalHeader(setup.zipFileName, *e);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.size, kSize);
    EXPECT_EQ(l.compressedSize, e->compressedSize);
    EXPECT_EQ(l.extra.count(0x0001), 1u);
    EXPECT_EQ(e->extra.count(0x0001), 1u);
    EXPECT_EQ(l.extra.count(0xd935), 1u);
    EXPECT_EQ(e->extra.count(0xd935), 0u);
    EXPECT_EQ(l.needed, e->needed);
    EXPECT_EQ(StoredDataOffset(setup.zipFileName, *e) % 4096, 0u);
    for (const std::string& command : PeerTestCommands(setup.zipFileName, password)) {
      const CommandResult r = RunCommand(command);
      EXPECT_EQ(r.status, 0) << command << "\n" << r.output.substr(0, 4000);
    }
    if (password.empty()) {
      const CommandResult r = RunCommand("cat " + Quote(setup.zipFileName) + " | java -XX:-UsePerfData " +
                                         Quote(ZELVANE_STREAM_ENTRIES));
      ASSERT_EQ(r.status, 0) << r.output.substr(0, 4000);
      EXPECT_NE(r.output.find("entry\t" + zip::EntryNameOf(path) + "\t" + std::to_string(kSize) + "\t"),
                std::string::npos)
          << r.output.substr(0, 4000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, EveryReader, ::testing::ValuesIn(EveryReader::kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane::test
