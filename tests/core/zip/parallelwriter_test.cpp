// The parallel writer through the engine: entries split into blocks, stored
// when they do not shrink, read by every peer; the read-back check that runs
// before an archive takes its name; a file that shrinks while it is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "core/zip/archivewriter.h"
#include "core/zip/eventqueue.h"
#include "core/zip/filespec.h"
#include "core/zip/mvkzip.h"
#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {

namespace fs = std::filesystem;

std::string Text(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  static const char* words[] = {"sauvegarde", "dossier", "fichier", "archive", "jour", "semaine", "rapport", "été"};
  std::string s;
  while (s.size() < size) s += std::string(words[gen() % 8]) + (gen() % 7 == 0 ? "\n" : " ") + std::to_string(gen() % 1000);
  s.resize(size);
  return s;
}

// Restores the default writer when a test ends.
struct WriterScope {
  explicit WriterScope(zip::WriterFactory f) { zip::SetWriterFactory(std::move(f)); }
  ~WriterScope() { zip::SetWriterFactory(nullptr); }
};

struct Corpus {
  TempDir dir;
  std::string root = dir.str() + "/src";
  std::map<std::string, std::string> files;  // entry name -> content
  Corpus() {
    Add("petit.txt", "bonjour\n");
    Add("vide.txt", "");
    Add("bruit.bin", RandomBytes(100000, 1));            // small, does not shrink
    Add("texte.txt", Text(700000, 2));              // small, one job
    Add("grand.txt", Text((5u << 20) + 12345, 3));  // six blocks
    Add("grand-bruit.bin", RandomBytes(3u << 20, 4));    // large, does not shrink
    Add("pile.txt", Text(3u << 20, 5));             // ends on a block boundary
  }
  void Add(const std::string& name, const std::string& content) {
    dir.Write("src/" + name, content);
    files[zip::EntryNameOf(root) + "/" + name] = content;
  }
};

std::map<std::string, std::string> ExtractWith(const std::string& tool, const std::string& zip,
                                               const std::string& password) {
  TempDir out;
  std::string cmd;
  if (tool == "unzip") cmd = "unzip -q -o " + Quote(zip) + " -d " + Quote(out.str());
  if (tool == "7z") cmd = "7z x -y -p" + Quote(password) + " -o" + Quote(out.str()) + " " + Quote(zip);
  if (tool == "bsdtar")
    cmd = "bsdtar -x -f " + Quote(zip) + " -C " + Quote(out.str()) +
          (password.empty() ? std::string() : " --passphrase " + Quote(password));
  const CommandResult r = RunCommand(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output.substr(0, 2000);
  return ReadTree(out.str());
}

TEST(ParallelWriter, EveryPeerReadsWholeAndBlockSplitEntries) {
  Corpus src;
  const std::string base = zip::EntryNameOf(src.root) + "/";
  struct Case {
    int level;
    std::string password;
    std::vector<std::string> readers;
  } cases[] = {
      {6, "", {"unzip", "7z", "bsdtar"}},
      {9, "", {"unzip", "bsdtar"}},
      {0, "", {"unzip", "7z"}},
      {6, "mötdepässe €", {"7z", "bsdtar"}},
      {0, "secret", {"7z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + (c.password.empty() ? "" : " encrypted"));
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Set01.zip";
    setup.specs = {src.root + "/*.*"};
    setup.level = c.level;
    setup.encrypt = !c.password.empty();
    setup.password = c.password;
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, zipresult::kOk) << run.All();
    const bool sealed = !c.password.empty();
    for (const auto& reader : c.readers) {
      SCOPED_TRACE(reader);
      auto got = ExtractWith(reader, setup.zipFileName, c.password);
      EXPECT_EQ(got.erase(".zelvane-sceau"), sealed ? 1u : 0u);
      EXPECT_TRUE(got == src.files);  // without gtest's diff of large maps
    }
    // Method by entry: what does not shrink is stored, the rest deflated.
    const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);
    ASSERT_TRUE(cd.ok);
    ASSERT_EQ(cd.list.size(), src.files.size() + (sealed ? 2 : 1));  // and the folder, first; the seal, last
    EXPECT_EQ(cd.list[0].name, base);
    for (const auto& e : cd.list) {
      SCOPED_TRACE(e.name);
      if (e.name == base || (sealed && e.name == ".zelvane-sceau")) continue;
      const std::string& content = src.files.at(e.name);
      const bool noise = e.name.find("bruit") != std::string::npos;
      const int expected = c.level == 0 || noise || content.size() < 100 ? 0 : 8;  // "bonjour" does not shrink
      const bool encrypted = sealed;  // empty files too
      const int method = encrypted ? static_cast<unsigned char>(e.extra.at(0x9901).at(5)) : e.method;
      EXPECT_EQ(method, expected);
      EXPECT_EQ(e.method, encrypted ? 99 : expected);
      EXPECT_EQ(e.size, content.size());
      const auto crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
      EXPECT_EQ(e.crc, encrypted ? 0u : crc);
      if (!encrypted) {
        if (expected == 8) {
          EXPECT_LT(e.compressedSize, content.size() * 3 / 4);
        } else {
          EXPECT_EQ(e.compressedSize, content.size());
        }
      }
    }
    EXPECT_TRUE(run.Has(" (stored 0%)"));
    const std::string large = base + "grand.txt";
    const CentralEntry* e = cd.Find(large);
    ASSERT_NE(e, nullptr);
    if (c.level > 0 && c.password.empty()) {
      const int pct = static_cast<int>((static_cast<double>(e->size) - static_cast<double>(e->compressedSize)) * 100.0 /
                                           static_cast<double>(e->size) +
                                       0.5);
      EXPECT_TRUE(run.Has(" (deflated " + std::to_string(pct) + "%)")) << run.All();
    }
    // Every "adding" is followed at once by its note.
    for (std::size_t i = 0; i < run.messages.size(); ++i) {
      if (run.messages[i].rfind("  adding: ", 0) != 0) continue;
      ASSERT_LT(i + 1, run.messages.size());
      EXPECT_EQ(run.messages[i + 1].rfind(" (", 0), 0u) << run.messages[i];
    }
  }
}

// What a full disk weighs as surely enough room holds for every archive: the
// bounds of each entry and the end records are never below what is written,
// even for an entry whose first piece shrinks and whose later ones do not.
TEST(ParallelWriter, NoArchiveIsLargerThanItsBounds) {
  Corpus src;
  src.Add("texte-puis-bruit.bin", Text(2u << 20, 6) + RandomBytes(5u << 20, 7));
  for (const auto& [level, password] : std::vector<std::pair<int, std::string>>{
           {9, ""}, {1, ""}, {0, ""}, {6, "secret"}, {0, "secret"}}) {
    SCOPED_TRACE("level " + std::to_string(level) + (password.empty() ? "" : " encrypted"));
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Set01.zip";
    setup.specs = {src.root + "/*.*"};
    setup.level = level;
    setup.encrypt = !password.empty();
    setup.password = password;
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, zipresult::kOk) << run.All();
    std::uint64_t bound = zip::kMostEndBytes, input = 0;
    for (const auto& [name, content] : src.files) {
      bound += zip::MostLocalBytes(name.size(), content.size(), setup.encrypt) + zip::MostCentralBytes(name.size());
      input += content.size();
    }
    const std::uint64_t size = fs::file_size(setup.zipFileName);
    EXPECT_LE(size, bound);
    // Close enough to ask for no more room than needed where nothing shrinks.
    if (level == 0) {
      EXPECT_LT(bound - size, input / 100);
    }
  }
}

TEST(ParallelWriter, ArchivesDoNotDependOnTheNumberOfWorkersOrTheWriter) {
  ClockAhead settled(10);  // every run writes the same reuse records
  Corpus src;
  struct Case {
    std::string name;
    zip::WriterFactory factory;
    bool sameBytes;  // as the one-worker archive
  } cases[] = {
      {"one worker", [] { return zip::MakeParallelZipWriter(1); }, true},
      {"three workers", [] { return zip::MakeParallelZipWriter(3); }, true},
      {"pieces on zlib", [] { return zip::MakeParallelZipWriter(2, zip::PieceCodec::kZlib); }, false},
      {"libarchive", [] { return zip::MakeLibarchiveZipWriter(); }, false},
  };
  std::string reference;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterScope scope(c.factory);
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Set01.zip";
    setup.specs = {src.root + "/*.*"};
    setup.level = 6;
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, zipresult::kOk) << run.All();
    EXPECT_EQ(ExtractWith("unzip", setup.zipFileName, ""), src.files);
    const std::string bytes = ReadFile(setup.zipFileName);
    if (reference.empty()) reference = bytes;
    EXPECT_EQ(bytes == reference, c.sameBytes);
  }
}

// The parallel writer on a sink of the test's, over the real one.
class WrappedWriter final : public zip::ArchiveWriter {
 public:
  using Wrap = std::function<std::unique_ptr<zip::OutputSink>(zip::OutputSink&)>;
  explicit WrappedWriter(Wrap wrap) : wrap_(std::move(wrap)), inner_(zip::MakeParallelZipWriter()) {}
  zip::WriteStatus Open(zip::OutputSink& sink, const zip::WriterOptions& o) override {
    sink_ = wrap_(sink);
    return inner_->Open(*sink_, o);
  }
  zip::WriteStatus BeginEntry(const zip::EntryInfo& e) override { return inner_->BeginEntry(e); }
  zip::WriteStatus WriteData(const void* d, std::size_t n) override { return inner_->WriteData(d, n); }
  zip::WriteStatus FinishEntry(Done done) override { return inner_->FinishEntry(std::move(done)); }
  bool CanCopy() const override { return inner_->CanCopy(); }
  zip::WriteStatus CopyEntry(const zip::EntryInfo& e, zip::CopySource source, Done done) override {
    return inner_->CopyEntry(e, std::move(source), std::move(done));
  }
  void After(std::function<void()> then) override { inner_->After(std::move(then)); }
  zip::WriteStatus Settle() override { return inner_->Settle(); }
  zip::WriteStatus Close() override { return inner_->Close(); }
  std::string ErrorText() const override { return inner_->ErrorText(); }
  bool CanEncrypt() const override { return inner_->CanEncrypt(); }
  const std::vector<zip::WrittenEntry>& Entries() const override { return inner_->Entries(); }

 private:
  Wrap wrap_;
  std::unique_ptr<zip::OutputSink> sink_;
  std::unique_ptr<zip::ArchiveWriter> inner_;
};

// The parallel writer on a flipping sink.
std::unique_ptr<zip::ArchiveWriter> FlippingWriter(std::uint64_t at) {
  return std::make_unique<WrappedWriter>([at](zip::OutputSink& real) { return std::make_unique<FlippingSink>(real, at); });
}

// A sink that cannot copy from another file: the writer copies through its buffer.
struct NoCopySink final : zip::OutputSink {
  explicit NoCopySink(zip::OutputSink& real) : real(real) {}
  bool Write(const void* data, std::size_t size) override { return real.Write(data, size); }
  int LastErrno() const override { return real.LastErrno(); }
  bool Truncate(std::uint64_t size) override { return real.Truncate(size); }
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
    return real.WriteAt(offset, data, size);
  }
  zip::OutputSink& real;
};

// An unchanged second run writes its copies, small and large, where the
// first run wrote them, as ranges of the earlier archive; where the system
// cannot copy them (another file system), through the writer's buffer, to
// the same archive.
TEST(ParallelWriter, CopiedRangesLieWhereTheyLayWhetherOrNotTheSystemCopiesThem) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) dir.Write("src/petits/p" + std::to_string(i) + ".txt", RandomBytes(3000, 50 + i));
  dir.Write("src/grand.bin", RandomBytes((3u << 20) + 5, 7));
  dir.Write("src/moyen.bin", RandomBytes((3u << 19) + 5, 8));
  for (const std::string password : {"", "secret"}) {
    for (const bool systemCopies : {true, false}) {
      SCOPED_TRACE((password.empty() ? "no password, " : "password, ") +
                   std::string(systemCopies ? "copied by the system" : "copied through the buffer"));
      TempDir dest;
      EngineSetup setup;
      setup.zipFileName = dest.str() + "/Set01.zip";
      setup.specs = {dir.str() + "/src/*.*", dir.str() + "/src/petits/*.*"};
      setup.level = 6;
      setup.encrypt = !password.empty();
      setup.password = password;
      setup.filesCache = dest.str() + "/files";
      ClockAhead later(10);
      ASSERT_EQ(RunEngine(setup).result, zipresult::kOk);
      setup.previous = setup.zipFileName;
      setup.zipFileName = dest.str() + "/Set02.zip";
      std::optional<WriterScope> scope;
      if (!systemCopies)
        scope.emplace([] {
          return std::make_unique<WrappedWriter>(
              [](zip::OutputSink& real) { return std::make_unique<NoCopySink>(real); });
        });
      const EngineRun run = RunEngine(setup);
      ASSERT_EQ(run.result, zipresult::kOk) << run.All();
      const CentralDirectory one = ReadCentralDirectory(setup.previous), two = ReadCentralDirectory(setup.zipFileName);
      ASSERT_TRUE(one.ok && two.ok);
      ASSERT_EQ(two.list.size(), 44u + (password.empty() ? 0u : 1u));  // two folders and the seal
      for (const CentralEntry& e : two.list) {
        if (e.name == ".zelvane-sceau") continue;
        SCOPED_TRACE(e.name);
        const CentralEntry* before = one.Find(e.name);
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(e.localOffset, before->localOffset);
        EXPECT_TRUE(StoredData(setup.zipFileName, e) == StoredData(setup.previous, *before));
      }
      for (const std::string& command : PeerTestCommands(setup.zipFileName, password)) {
        const CommandResult r = RunCommand(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.output.substr(0, 2000);
      }
    }
  }
}

TEST(ParallelWriter, AnArchiveThatDoesNotReadBackIsNotKept) {
  TempDir dir;
  const std::string content = RandomBytes(5000, 9);  // stored: its bytes are in the archive as they are
  dir.Write("src/a.bin", content);
  const std::string name = zip::EntryNameOf(dir.str() + "/src/a.bin");
  // After the folder's entry: its local header with timestamp and owner fields, and no data.
  const std::uint64_t start = 30 + zip::EntryNameOf(dir.str() + "/src/").size() + 1 + 9 + 15;
  const std::uint64_t header = start + 30 + name.size() + 9 + 15;
  struct Case {
    std::string what;
    std::uint64_t at;
    std::string password;
  } cases[] = {
      {"a data byte", header + 100, ""},
      {"the CRC in the local header", start + 14, ""},
      {"an encrypted byte", header + 11 + 18 + 100, "secret"},
      {"a byte of the salt", header + 11 + 3, "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriterScope scope([at = c.at] { return FlippingWriter(at); });
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Set01.zip";
    setup.specs = {dir.str() + "/src/a.bin"};
    setup.encrypt = !c.password.empty();
    setup.password = c.password;
    const EngineRun run = RunEngine(setup);
    EXPECT_EQ(run.completes, 1);
    EXPECT_EQ(run.result, zipresult::kTest) << run.All();
    EXPECT_NE(run.All().find("zip error: Zip file invalid (read-back check failed: " + name), std::string::npos)
        << run.All();
    EXPECT_TRUE(ListNames(dest.str()).empty());
  }
  // The same writer without a flip keeps its archive.
  WriterScope scope([] { return FlippingWriter(UINT64_MAX); });
  TempDir dest;
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/Set01.zip";
  setup.specs = {dir.str() + "/src/a.bin"};
  ASSERT_EQ(RunEngine(setup).result, zipresult::kOk);
  EXPECT_EQ(ExtractWith("unzip", setup.zipFileName, ""), (std::map<std::string, std::string>{{name, content}}));
  const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);  // outlives the entry found in it
  const CentralEntry* entry = cd.Find(name);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->localOffset, start);
}

// Enough entries for batches to be read back while the archive grows; then
// the central directory in the file and the end record are checked too.
TEST(ParallelWriter, DamageAnywhereInALargerArchiveIsCaught) {
  ClockAhead settled(10);  // every run writes the same bytes
  TempDir dir;
  constexpr int kFiles = 3000;  // about 3 MB of archive, flushed to the file as it grows
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/f%04d.bin", i);
    dir.Write(name, RandomBytes(1000, static_cast<unsigned>(i)));
  }
  const std::string first = zip::EntryNameOf(dir.str() + "/src/f0000.bin");
  std::uint64_t firstAt = 0;  // after the folder's entry
  auto run = [&](std::uint64_t at) {
    WriterScope scope([at] { return FlippingWriter(at); });
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Set01.zip";
    setup.specs = {dir.str() + "/src/*.*"};
    EngineRun result = RunEngine(setup);
    const std::vector<std::string> left = ListNames(dest.str());
    std::uint64_t size = 0;
    if (result.result == zipresult::kOk) {
      EXPECT_EQ(RunCommand("unzip -tq " + Quote(setup.zipFileName)).status, 0);
      size = fs::file_size(setup.zipFileName);
      const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);
      if (const CentralEntry* e = cd.Find(first)) firstAt = e->localOffset;
    } else {
      EXPECT_TRUE(left.empty()) << "nothing is kept";
    }
    return std::make_pair(result, size);
  };
  const auto [good, size] = run(UINT64_MAX);
  ASSERT_EQ(good.result, zipresult::kOk) << good.All();
  ASSERT_GT(firstAt, 0u);
  constexpr std::uint64_t kEnd = 22;  // end of central directory record, no comment
  struct Case {
    std::string what;
    std::uint64_t at;
    std::string problem;
  } cases[] = {
      {"a data byte of the first file", firstAt + 30 + first.size() + 9 + 15 + 5, first + ": "},
      {"a byte of the central directory", size - kEnd - 3, "the central directory in the file is not the one written"},
      {"the time in the first file's local header", firstAt + 30 + first.size() + 5,
       first + ": its local header is not the one written"},
      {"the entry count of the end record", size - kEnd + 10, "the end of the central directory"},
      {"the central directory's size in the end record", size - kEnd + 12, "the end of the central directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EngineRun bad = run(c.at).first;
    EXPECT_EQ(bad.result, zipresult::kTest) << bad.All();
    EXPECT_NE(bad.All().find("zip error: Zip file invalid (read-back check failed: " + c.problem), std::string::npos)
        << bad.All();
  }
}

// A local header that the writer completes after its data but that stays as
// first written in the file (a sink that says it wrote it) is caught by the
// read-back, for a stored entry in pieces and a deflated one.
TEST(ParallelWriter, ALocalHeaderNotCompletedInTheFileIsCaught) {
  struct Forgetful final : zip::OutputSink {
    explicit Forgetful(zip::OutputSink& real) : real(real) {}
    bool Write(const void* data, std::size_t size) override { return real.Write(data, size); }
    bool WriteAt(std::uint64_t, const void*, std::size_t) override { return true; }
    int LastErrno() const override { return real.LastErrno(); }
    zip::OutputSink& real;
  };
  WriterScope scope([] {
    return std::make_unique<WrappedWriter>([](zip::OutputSink& real) { return std::make_unique<Forgetful>(real); });
  });
  TempDir dir;
  for (const auto& [file, content] : std::vector<std::pair<std::string, std::string>>{
           {"bruit.bin", RandomBytes(3u << 20, 12)}, {"texte.txt", Text(3u << 20, 13)}}) {
    SCOPED_TRACE(file);
    dir.Write("src/" + file, content);
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Set01.zip";
    setup.specs = {dir.str() + "/src/" + file};
    const EngineRun run = RunEngine(setup);
    EXPECT_EQ(run.result, zipresult::kTest) << run.All();
    EXPECT_NE(run.All().find("read-back check failed: " + zip::EntryNameOf(dir.str() + "/src/" + file) +
                             ": its local header is not the one written"),
              std::string::npos)
        << run.All();
    EXPECT_TRUE(ListNames(dest.str()).empty());
  }
}

// A file cut short while its pieces are written is read again from the
// start: the archive holds it as it now is, and its pieces already written
// are cut from the archive.
TEST(ParallelWriter, AFileThatShrinksWhileReadIsReadAgain) {
  TempDir dir;
  const std::string path = dir.str() + "/src/croissant.bin";
  const std::string head = RandomBytes(1u << 20, 11);
  dir.Write("src/croissant.bin", head);
  constexpr off_t kSize = off_t{8} << 30;  // sparse: zeros after the first MiB
  ASSERT_EQ(::truncate(path.c_str(), kSize), 0);
  // Cuts the file back to its first MiB once the engine reports bytes read.
  struct Events final : ZipEvents {
    std::string path;
    bool cut = false;
    int result = -1;
    std::vector<std::string> messages;
    void Progress(const std::string& m) override { messages.push_back(m); }
    void Cancel(const std::string&, bool&) override {}
    void PasswordRequest(std::string&, bool&) override {}
    void Complete(std::int32_t r) override { result = r; }
    void BytesDone(std::uint64_t bytes) override {
      if (bytes > 0 && !cut) cut = ::truncate(path.c_str(), 1 << 20) == 0;
    }
  } events;
  events.path = path;
  TempDir dest;
  const std::string zipPath = dest.str() + "/Set01.zip";
  {
    EventQueue queue;
    mvkZip engine(events, queue.dispatcher());
    engine.ZipFileName(zipPath);
    engine.CompressionLevel(2);
    engine.AddFileSpec(path);
    engine.StartZip();
    queue.RunUntil([&] { return events.result != -1; });
  }
  ASSERT_TRUE(events.cut);
  ASSERT_EQ(events.result, zipresult::kOk);
  std::string all;
  for (const auto& m : events.messages) all += m;
  EXPECT_EQ(all.find("zip warning"), std::string::npos) << all;
  // unzip checks the CRC against the bytes stored; they are the file as read.
  const CommandResult test = RunCommand("unzip -tq " + Quote(zipPath));
  EXPECT_EQ(test.status, 0) << test.output;
  const CentralDirectory cd = ReadCentralDirectory(zipPath);
  ASSERT_EQ(cd.list.size(), 2u);  // its folder, and the file
  EXPECT_EQ(cd.list[1].size, head.size());
  EXPECT_EQ(RunCommand("unzip -p " + Quote(zipPath)).output, head);
  // Nothing of the first reading is left between the entry and the central
  // directory: headers, and the padding that aligns the entry's data (at most 4 KiB).
  EXPECT_LT(std::filesystem::file_size(zipPath), head.size() + 4096 + 4101);
}

// Keeps what the writer hands over in calls of less than 64 KiB (headers,
// not pieces of stored data), so that an archive past 4 GiB takes no disk.
class HeadersSink final : public zip::OutputSink {
 public:
  bool Write(const void* data, std::size_t size) override {
    if (size < (64u << 10)) kept_[offset_].assign(static_cast<const char*>(data), size);
    offset_ += size;
    return true;
  }
  // Over a header as it was written, only.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
    const auto it = kept_.find(offset);
    if (it == kept_.end() || it->second.size() != size) return false;
    it->second.assign(static_cast<const char*>(data), size);
    return true;
  }
  int LastErrno() const override { return EINVAL; }
  std::string At(std::uint64_t offset) const {
    const auto it = kept_.find(offset);
    return it == kept_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::uint64_t, std::string> kept_;
  std::uint64_t offset_ = 0;
};

// Entries of 4 GiB and more, and entries after the first 4 GiB of the
// archive: a zip64 field wherever a value does not fit (from its expected
// size on, in the local header, with the real sizes once completed), and
// the same version in both records, 4.5 when either holds a zip64 field.
TEST(ParallelWriter, Zip64EntriesAskForTheSameVersionInBothRecords) {
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  const std::string zeros(2u << 20, '\0');
  const std::uint32_t zerosCrc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size())));
  struct Entry {
    std::string name;
    std::uint64_t size;  // of zeros; a folder when the name ends with "/"
    bool localZip64, centralZip64;
    int needed;
  };
  struct Case {
    int level;
    std::vector<Entry> entries;
  } cases[] = {
      {0,
       {{"grand.bin", k4GiB + 100, true, true, 45},
        {"apres.txt", 7, false, true, 45},  // its offset needs zip64
        {"dossier/", 0, false, true, 45}}},
      {1,
       {{"seuil.bin", 0xff000000u, true, false, 45},  // zip64 expected, not needed by the central record
        {"zeros.bin", k4GiB + 100, true, true, 45},  // its size only
        {"petit.txt", 1000, false, false, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    HeadersSink sink;
    zip::EntryLog log;
    zip::WriterOptions options;
    options.level = c.level;
    options.log = &log;
    auto writer = zip::MakeParallelZipWriter();
    ASSERT_EQ(writer->Open(sink, options), zip::WriteStatus::kOk);
    for (const Entry& e : c.entries) {
      zip::EntryInfo info;
      info.name = e.name;
      info.directory = e.name.back() == '/';
      info.size = e.size;
      info.mtime = 1700000000;
      ASSERT_EQ(writer->BeginEntry(info), zip::WriteStatus::kOk) << writer->ErrorText();
      for (std::uint64_t left = e.size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        ASSERT_EQ(writer->WriteData(zeros.data(), n), zip::WriteStatus::kOk) << writer->ErrorText();
        left -= n;
      }
      ASSERT_EQ(writer->FinishEntry(nullptr), zip::WriteStatus::kOk) << writer->ErrorText();
    }
    ASSERT_EQ(writer->Close(), zip::WriteStatus::kOk) << writer->ErrorText();
    std::vector<zip::EntryLog::Record> records;
    log.Take(records, std::chrono::milliseconds(0));
    ASSERT_EQ(records.size(), c.entries.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Entry& e = c.entries[i];
      const zip::EntryLog::Record& r = records[i];
      SCOPED_TRACE(e.name);
      const std::string localBytes(r.local.begin(), r.local.end()), centralBytes(r.central.begin(), r.central.end());
      EXPECT_EQ(sink.At(r.start), localBytes);  // completed in the archive
      const LocalEntry l = ParseLocalHeader(localBytes, 0);
      CentralEntry central;
      std::size_t pos = 0;
      ASSERT_TRUE(l.ok);
      ASSERT_TRUE(ParseCentralEntry(centralBytes, pos, central));
      EXPECT_EQ(l.extra.count(0x0001), e.localZip64 ? 1u : 0u);
      EXPECT_EQ(central.extra.count(0x0001), e.centralZip64 ? 1u : 0u);
      // Aligned from 1 MiB on, the zip64 field still read where it is.
      const bool aligned = !e.name.ends_with("/") && e.size >= (1u << 20);
      EXPECT_EQ(l.extra.count(0xd935), aligned ? 1u : 0u);
      EXPECT_EQ(central.extra.count(0xd935), 0u);
      if (aligned) EXPECT_EQ((r.start + localBytes.size()) % 4096, 0u);
      EXPECT_EQ(l.needed, e.needed);
      EXPECT_EQ(central.needed, e.needed);
      EXPECT_EQ(l.flags & 8, 0);
      EXPECT_EQ(central.localOffset, r.start);
      EXPECT_EQ(l.size, e.size);
      EXPECT_EQ(central.size, e.size);
      EXPECT_EQ(l.compressedSize, central.compressedSize);
      EXPECT_EQ(l.compressedSize, c.level == 0 ? e.size : r.entry.dataLength);
      std::uint32_t crc = 0;
      for (std::uint64_t done = 0; done < e.size; done += zeros.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(zeros.size(), e.size - done);
        crc = static_cast<std::uint32_t>(
            n == zeros.size() ? crc32_combine(crc, zerosCrc, static_cast<z_off_t>(n))
                              : crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(n)));
      }
      EXPECT_EQ(l.crc, crc);
      EXPECT_EQ(central.crc, crc);
    }
    EXPECT_GT(records.back().start, c.level == 0 ? k4GiB : 0);
  }
}

// Whoever builds the name, the writers never store one that would extract
// outside the chosen folder.
TEST(ParallelWriter, UnsafeEntryNamesAreRefused) {
  struct Discard final : zip::OutputSink {
    bool Write(const void*, std::size_t) override { return true; }
    int LastErrno() const override { return 0; }
  };
  for (auto make : {+[] { return zip::MakeParallelZipWriter(1); }, +[] { return zip::MakeLibarchiveZipWriter(); }}) {
    for (const char* name : {"/etc/passwd", "../up.txt", "a/../../up.txt", "a/./b.txt"}) {
      Discard sink;
      auto writer = make();
      ASSERT_EQ(writer->Open(sink, zip::WriterOptions{}), zip::WriteStatus::kOk);
      zip::EntryInfo info;
      info.name = name;
      EXPECT_EQ(writer->BeginEntry(info), zip::WriteStatus::kInternal) << name;
      EXPECT_NE(writer->ErrorText().find("unsafe entry name"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace zelvane::test
