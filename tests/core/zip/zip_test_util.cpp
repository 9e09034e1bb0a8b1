/*
 * Drives the zip engine through an event queue until it completes, noting each event in a plain
 * result, and takes finished archives apart from their raw bytes. Reading starts at the end
 * record, which leads to the central records, whose offsets lead to the local headers and the data
 * behind them. Numbers go through one little-endian reader, and a parse that fails is told by an
 * ok flag or a false return. The rest rewrites central directories, lists folders, builds peer
 * commands and shifts the engine's clock.
 */
#include "zip_test_util.h"

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <random>

#include "core/zip/eventqueue.h"
#include "support/test_env.h"

namespace zelvane::test {

// The standard fixes the sequence of mt19937_64, so a seed gives the same content in every run and
// a failure can be repeated.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = gen();
    // The last step copies only what is left: for 13 bytes, 8 and then 5.
    std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return s;
}
namespace fs = std::filesystem;

std::string EngineRun::All() const {
  std::string all;
  for (const auto& m : messages) all += m;
  return all;
}

// Matches a whole message, not a part of one.
bool EngineRun::Has(const std::string& message) const {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

namespace {

// Keeps references to the setup and the run, so both must outlive it. Each handler calls Note()
// before anything else, which is how an event after Complete is noticed.
class Recorder final : public ZipEvents {
 public:
  Recorder(const EngineSetup& setup, EngineRun& run) : setup_(setup), run_(run) {}
  void Progress(const std::string& msg) override {
    Note();
    run_.messages.push_back(msg);
  }
  void Cancel(const std::string&, bool& cancel) override {
    Note();
    ++run_.cancelQuestions;
    // The answer stays true once given, and only the first true one starts the latency clock. With
    // cancelAfterBytes at 0 the first question already cancels, since bytesDone starts at 0.
    if (run_.bytesDone >= setup_.cancelAfterBytes) {
      if (!cancelling_) cancelAt_ = std::chrono::steady_clock::now();
      cancelling_ = true;
    }
    cancel = cancelling_;
  }
  void PasswordRequest(std::string& password, bool& cancel) override {
    Note();
    ++run_.passwordRequests;
    password = setup_.password;
    // Set only to refuse; otherwise the caller's own value of the flag stands.
    if (setup_.cancelPassword) cancel = true;
  }
  void Complete(std::int32_t result) override {
    // Must come before the count goes up: the first Complete then sees 0 and passes, while a
    // second one sees 1 and clears completeWasLast.
    Note();
    ++run_.completes;
    run_.result = result;
    if (cancelling_)
      run_.cancelLatency = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelAt_).count();
  }
  void Totals(std::uint64_t files, std::uint64_t bytes) override {
    Note();
    run_.totalFiles = files;
    run_.totalBytes = bytes;
  }
  void BytesDone(std::uint64_t bytes) override {
    Note();
    run_.bytesDone = bytes;
  }
  void Advance(const ZipProgress& progress) override {
    Note();
    run_.advances.push_back(progress);
  }

 private:
  void Note() {
    if (run_.completes > 0) run_.completeWasLast = false;
  }
  const EngineSetup& setup_;
  EngineRun& run_;
  bool cancelling_ = false;
  std::chrono::steady_clock::time_point cancelAt_;
};

}  // namespace

// The queue, the recorder and the run are declared before the engine and outlive it. The inner
// block destroys the engine first, so that the last RunPending() delivers late events to a
// recorder that still exists, and completeWasLast shows them.
EngineRun RunEngine(const EngineSetup& setup) {
  EngineRun run;
  EventQueue queue;
  Recorder recorder(setup, run);
  {
    mvkZip engine(recorder, queue.dispatcher());
    engine.RunFlag(true);
    // A negative level leaves the engine at its own default.
    if (setup.level >= 0) engine.CompressionLevel(setup.level);
    engine.ZipFileName(setup.zipFileName);
    if (setup.encrypt) engine.Encrypt(true);
    engine.IncludeEmptyFolders(setup.emptyFolders);
    for (const auto& spec : setup.specs) engine.AddFileSpec(spec);
    // An earlier archive is passed on only along with a files cache; `previous` alone has no
    // effect.
    if (!setup.filesCache.empty()) {
      ZipSetup::Destination destination;
      destination.previous = setup.previous;
      destination.filesCache = setup.filesCache;
      engine.SetDestination(destination);
    }
    engine.StartZip();
    queue.RunUntil([&] { return run.completes > 0; });
  }
  // The worker is gone: whatever it posted is in the queue now.
  queue.RunPending();
  return run;
}

// Folders get no entry of their own, so an empty one does not show in a comparison of two trees.
std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_regular_file()) tree[rel] = ReadFile(it->path().string());
  }
  return tree;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// Little-endian: the bytes 34 12 give 0x1234. at() throws when the number runs past the end of the
// data, so a truncated archive cannot yield a made-up value.
std::uint64_t Le(const std::string& s, std::size_t pos, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(pos + i));
  return v;
}
}  // namespace

// The pointer leads into `list` and holds only while the list is unchanged. Of several entries
// with the same name, the first is returned.
const CentralEntry* CentralDirectory::Find(const std::string& name) const {
  for (const auto& e : list)
    if (e.name == name) return &e;
  return nullptr;
}

// On an early return `ok` stays false, though `list` may already hold the records read before the
// bad one.
CentralDirectory ReadCentralDirectory(const std::string& zipPath) {
  CentralDirectory cd;
  const std::string data = ReadFile(zipPath);
  if (data.size() < 22) return cd;
  // Searched from the end, so the same four bytes inside an entry's data do not win over the real
  // end record.
  const auto eocd = data.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return cd;
  std::uint64_t entries = Le(data, eocd + 10, 2);
  std::uint64_t offset = Le(data, eocd + 16, 4);
  // The zip64 locator, when there is one, takes the 20 bytes just before the end record. It gives
  // the place of the zip64 end record, whose 64-bit count and offset replace the short ones.
  if (eocd >= 20 && data.compare(eocd - 20, 4, std::string("PK\x06\x07", 4)) == 0) {
    const std::uint64_t z64 = Le(data, eocd - 20 + 8, 8);
    if (data.compare(z64, 4, std::string("PK\x06\x06", 4)) != 0) return cd;
    cd.zip64End = true;
    entries = Le(data, z64 + 32, 8);
    offset = Le(data, z64 + 48, 8);
  }
  cd.entries = entries;
  std::size_t pos = offset;
  for (std::uint64_t i = 0; i < entries; ++i) {
    CentralEntry e;
    if (!ParseCentralEntry(data, pos, e)) return cd;
    cd.list.push_back(std::move(e));
  }
  cd.ok = true;
  return cd;
}

namespace {
// Each field is a 2-byte id, a 2-byte length and its data. An empty field is kept as an empty
// string, so count() still finds it; of a repeated id the last one stays.
std::map<std::uint16_t, std::string> ExtraFields(const std::string& data, std::size_t at, std::size_t size) {
  std::map<std::uint16_t, std::string> fields;
  for (std::size_t x = at; x + 4 <= at + size;) {
    const auto id = static_cast<std::uint16_t>(Le(data, x, 2));
    const std::size_t len = Le(data, x + 2, 2);
    fields[id] = data.substr(x + 4, len);
    x += 4 + len;
  }
  return fields;
}

// The values of `wanted` that are 0xffffffff, in their order, from the zip64 field.
void Zip64InPlace(const std::map<std::uint16_t, std::string>& extra, std::initializer_list<std::uint64_t*> wanted) {
  const auto z = extra.find(0x0001);
  if (z == extra.end()) return;
  std::size_t at = 0;
  for (std::uint64_t* v : wanted) {
    // A value that fits its 32 bits takes no room in the field. With only the compressed size at
    // 0xffffffff, the first 8 bytes are that size, not the uncompressed one.
    if (*v != 0xffffffffu || at + 8 > z->second.size()) continue;
    *v = Le(z->second, at, 8);
    at += 8;
  }
}
}  // namespace

// When it returns false, neither `pos` nor `e` has been touched.
bool ParseCentralEntry(const std::string& data, std::size_t& pos, CentralEntry& e) {
  if (pos + 46 > data.size() || data.compare(pos, 4, std::string("PK\x01\x02", 4)) != 0) return false;
  e.needed = static_cast<std::uint16_t>(Le(data, pos + 6, 2));
  e.flags = static_cast<std::uint16_t>(Le(data, pos + 8, 2));
  e.method = static_cast<std::uint16_t>(Le(data, pos + 10, 2));
  e.dosTime = static_cast<std::uint32_t>(Le(data, pos + 12, 4));
  e.crc = static_cast<std::uint32_t>(Le(data, pos + 16, 4));
  e.compressedSize = Le(data, pos + 20, 4);
  e.size = Le(data, pos + 24, 4);
  const std::size_t n = Le(data, pos + 28, 2), m = Le(data, pos + 30, 2), k = Le(data, pos + 32, 2);
  e.externalAttributes = static_cast<std::uint32_t>(Le(data, pos + 38, 4));
  e.localOffset = Le(data, pos + 42, 4);
  e.name = data.substr(pos + 46, n);
  e.extra = ExtraFields(data, pos + 46 + n, m);
  // The order is that of the zip64 field, uncompressed size first; another order would swap the
  // values.
  Zip64InPlace(e.extra, {&e.size, &e.compressedSize, &e.localOffset});
  // Past the fixed part, name, extra fields and comment: a 9-byte name and 28 bytes of extra
  // fields move it by 83.
  pos += 46 + n + m + k;
  return true;
}

// Up to the extra length, fields sit two bytes lower than in a central record, which begins with
// one more version number.
LocalEntry ParseLocalHeader(const std::string& data, std::size_t at) {
  LocalEntry l;
  if (at + 30 > data.size() || data.compare(at, 4, std::string("PK\x03\x04", 4)) != 0) return l;
  l.needed = static_cast<std::uint16_t>(Le(data, at + 4, 2));
  l.flags = static_cast<std::uint16_t>(Le(data, at + 6, 2));
  l.method = static_cast<std::uint16_t>(Le(data, at + 8, 2));
  l.crc = static_cast<std::uint32_t>(Le(data, at + 14, 4));
  l.compressedSize = Le(data, at + 18, 4);
  l.size = Le(data, at + 22, 4);
  const std::size_t n = Le(data, at + 26, 2), m = Le(data, at + 28, 2);
  l.name = data.substr(at + 30, n);
  l.extra = ExtraFields(data, at + 30 + n, m);
  Zip64InPlace(l.extra, {&l.size, &l.compressedSize});
  l.ok = true;
  return l;
}

LocalEntry ReadLocalHeader(const std::string& zipPath, const CentralEntry& entry) {
  return ParseLocalHeader(ReadFile(zipPath), entry.localOffset);
}

std::vector<std::string> PeerTestCommands(const std::string& zipPath, const std::string& password) {
  const std::string zip = Quote(zipPath);
  std::vector<std::string> commands = {"7z t -p" + Quote(password) + " " + zip, "bsdtar -tf " + zip};
  if (password.empty()) {
    commands.push_back("unzip -tq " + zip);
    // testzip() returns the name of the first bad entry or None, so the exit status is 0 only when
    // every entry reads well.
    commands.push_back("python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                       zip);
  }
  return commands;
}

namespace {
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char c : bytes) {
    crc ^= c;
    // The subtraction gives all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
}  // namespace

// Everything before the central directory is copied unchanged, so the local offsets in the records
// stay right. Each false return for an unsuitable archive comes before the file is opened for
// writing.
bool AddOlderSourceFields(const std::string& zipPath, const std::map<std::string, std::string>& contents) {
  const std::string data = ReadFile(zipPath);
  const auto eocd = data.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > data.size()) return false;
  const std::uint64_t entries = Le(data, eocd + 10, 2), start = Le(data, eocd + 16, 4);
  std::string central;
  std::size_t pos = start;
  const auto put = [&](std::uint64_t v, int bytes) {
    // Widths above 8 are filled with zeros, as shifting a 64-bit value by 64 or more is undefined.
    for (int i = 0; i < bytes; ++i) central.push_back(static_cast<char>(i < 8 ? v >> (8 * i) : 0));
  };
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (data.compare(pos, 4, std::string("PK\x01\x02", 4)) != 0) return false;
    const std::size_t n = Le(data, pos + 28, 2), m = Le(data, pos + 30, 2), k = Le(data, pos + 32, 2);
    const std::string name = data.substr(pos + 46, n);
    const auto crc = contents.find(name);
    std::string record = data.substr(pos, 46 + n + m);
    if (crc != contents.end()) {
      // 59 is the 4-byte field header and its 55 bytes of data. An extra length of 250 becomes
      // 309, written as 0x35 0x01. The puts below must add up to the same 55.
      record[30] = static_cast<char>((m + 59) & 0xff);
      record[31] = static_cast<char>((m + 59) >> 8);
    }
    central += record;
    if (crc != contents.end()) {
      put(0x5a4c, 2);
      put(55, 2);
      put(1, 1);
      put(6, 1);
      put((Le(data, pos + 8, 2) & 1) != 0 ? 1 : 0, 1);
      put(0, 8 + 8);  // device and inode: never matched any more
      put(Le(data, pos + 24, 4), 8);
      put(0, 8 + 4 + 8 + 4);  // times
      put(Crc32(crc->second), 4);
    }
    central += data.substr(pos + 46 + n + m, k);
    pos += 46 + n + m + k;
  }
  std::string end = data.substr(eocd, 22);
  // Only the size of the central directory changes; its start and the number of records do not.
  for (int i = 0; i < 4; ++i) end[12 + i] = static_cast<char>(central.size() >> (8 * i));
  std::ofstream out(zipPath, std::ios::binary | std::ios::trunc);
  out << data.substr(0, start) << central << end;
  return static_cast<bool>(out);
}

// The lengths must come from the local header, as its alignment field is absent from the central
// record. A header at 100 with a 10-byte name and 3956 bytes of extra fields puts the data at
// 4096.
std::uint64_t StoredDataOffset(const std::string& zipPath, const CentralEntry& entry) {
  const std::string data = ReadFile(zipPath);
  const std::uint64_t at = entry.localOffset;
  return at + 30 + Le(data, at + 26, 2) + Le(data, at + 28, 2);
}

std::string StoredData(const std::string& zipPath, const CentralEntry& entry) {
  return ReadFile(zipPath).substr(StoredDataOffset(zipPath, entry), entry.compressedSize);
}

ClockAhead::ClockAhead(long seconds) {
  // `seconds` is captured by value because the function outlives the constructor. It reads the
  // real clock at each call, so time still moves on.
  zip::SetFileSystemClockForTest([seconds] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds;
    return now;
  });
}
// Hands over an empty function, not the one set before, so two of these should not be nested.
ClockAhead::~ClockAhead() { zip::SetFileSystemClockForTest({}); }

}  // namespace zelvane::test
