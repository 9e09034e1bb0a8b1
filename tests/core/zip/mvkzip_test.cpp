// The engine end to end: archives written by it are read back with the peer
// tools (unzip, 7z) and compared byte for byte.
#include "core/zip/mvkzip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <thread>

#include "core/paths.h"
#include "core/zip/eventqueue.h"
#include "core/zip/filespec.h"
#include "core/zip/outputfile.h"
#include "core/zip/seal.h"
#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {

namespace fs = std::filesystem;

// Numbered lines that repeat almost word for word, so deflate shrinks them well. The last line is
// cut wherever the requested size falls.
std::string TextBytes(std::size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "ligne " + std::to_string(i) + " : sauvegarde du jour\n";
  s.resize(size);
  return s;
}

// The archive's own view of a source folder: entry name -> content.
std::map<std::string, std::string> Prefixed(const std::string& folder, std::map<std::string, std::string> tree) {
  std::map<std::string, std::string> out;
  const std::string prefix = zip::EntryNameOf(folder) + "/";
  // The tree is taken by value, so its contents can be moved out without touching the caller's
  // map.
  for (auto& [name, content] : tree) out[prefix + name] = std::move(content);
  return out;
}

// Space saved, in percent, rounded half away from zero: 300000 bytes stored in 46400 save 84.53,
// which gives 85; 200 stored in 203 gives -2. The size must not be 0, since it is the divisor.
int Percent(std::uint64_t size, std::uint64_t stored) {
  const double pct = (static_cast<double>(size) - static_cast<double>(stored)) * 100.0 / static_cast<double>(size);
  return static_cast<int>(pct < 0 ? pct - 0.5 : pct + 0.5);
}

// Completion must be reported exactly once, with no other event after it.
void ExpectComplete(const EngineRun& run) {
  EXPECT_EQ(run.completes, 1);
  EXPECT_TRUE(run.completeWasLast);
}

// What a folder holds once the archive is extracted by a peer.
std::map<std::string, std::string> Extract(const std::string& zip, const std::string& password = "") {
  TempDir out;
  // The -o of unzip and the -y of 7z keep the tools from stopping at a question. 7z wants the
  // values of -p and -o attached, without a space.
  const CommandResult r =
      password.empty() ? RunCommand("unzip -q -o " + Quote(zip) + " -d " + Quote(out.str()))
                       : RunCommand("7z x -y -p" + Quote(password) + " -o" + Quote(out.str()) + " " + Quote(zip));
  // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(r.status, 0) << r.output;
  return ReadTree(out.str());
}

// Add writes each file to disk and records it in the map, so the map is the tree an extraction
// must give back. The contents cover an empty file, text that compresses, random bytes that do
// not, and names outside ASCII. dir must stay declared before root, which is built from it.
struct Sources {
  TempDir dir;
  std::string root;  // dir/src
  std::map<std::string, std::string> files;
  Sources() : root(dir.str() + "/src") {
    Add("petit.txt", "bonjour\n");
    Add("vide.txt", "");
    Add("texte.log", TextBytes(300000));
    Add("aléatoire.bin", RandomBytes(200000, 1));
    Add("Ünïcødé €.txt", "noms non ASCII\n");
    Add("dix-neuf.txt", std::string(19, 'q'));
    Add("vingt.txt", std::string(20, 'q'));
  }
  void Add(const std::string& name, const std::string& content) {
    dir.Write("src/" + name, content);
    files[name] = content;
  }
  std::vector<std::string> Specs() const { return {root + "/*.*"}; }
};

// Runs the same sources through each level and checks the result three ways: with unzip, through
// the events the engine sent, and in the central directory.
TEST(ZipEngine, PlainArchivesAtEveryLevelExtractWithUnzip) {
  Sources src;
  struct Case {
    int level;  // -1: not set
    bool compresses;
  } cases[] = {{-1, true}, {0, false}, {2, true}, {6, true}, {9, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    TempDir dest;
    const std::string zip = dest.str() + "/Set01.zip";
    EngineSetup setup;
    setup.zipFileName = zip;
    setup.specs = src.Specs();
    setup.level = c.level;
    const EngineRun run = RunEngine(setup);
    ExpectComplete(run);
    ASSERT_EQ(run.result, zipresult::kOk) << run.All();
    // The exact listing also proves that no temporary file stays beside the finished archive.
    EXPECT_EQ(ListNames(dest.str()), std::vector<std::string>{"Set01.zip"});
    const CommandResult test = RunCommand("unzip -t " + Quote(zip));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(Extract(zip), Prefixed(src.root, src.files));
    // Counts files alone, although the archive also has an entry for their folder. The byte totals
    // are those of the sources before compression.
    EXPECT_EQ(run.totalFiles, src.files.size());
    std::uint64_t bytes = 0;
    for (const auto& [name, content] : src.files) bytes += content.size();
    EXPECT_EQ(run.totalBytes, bytes);
    EXPECT_EQ(run.bytesDone, bytes);
    EXPECT_GE(run.cancelQuestions, 1);

    const std::string entry = zip::EntryNameOf(src.root) + "/texte.log";
    EXPECT_TRUE(run.Has("  adding: " + entry));
    const CentralDirectory cd = ReadCentralDirectory(zip);
    ASSERT_TRUE(cd.ok);
    const CentralEntry* text = cd.Find(entry);
    ASSERT_NE(text, nullptr);
    if (c.compresses) {
      EXPECT_EQ(text->method, 8);
      // The percentage in the message is worked out again from the sizes in the central directory,
      // so the log and the archive must agree.
      const int pct = Percent(text->size, text->compressedSize);
      EXPECT_TRUE(run.Has(" (deflated " + std::to_string(pct) + "%)")) << run.All();
      EXPECT_GT(pct, 50);
    } else {
      EXPECT_EQ(text->method, 0);
      EXPECT_EQ(run.All().find("deflated"), std::string::npos);
    }
    EXPECT_TRUE(run.Has(" (stored 0%)"));  // the empty file
  }
}

TEST(ZipEngine, EntriesKeepTimesPermissionsAndUtf8Flag) {
  TempDir dir;
  const std::string plain = dir.Write("f/plain.txt", "a");
  const std::string accented = dir.Write("f/é.txt", "b");
  // The hex escape ends at the dash, which is not a hex digit. The lone byte 0xe9 is not valid
  // UTF-8, so the entry must keep the raw byte and leave the UTF-8 flag clear.
  const std::string raw = dir.Write("f/\xe9-latin1.txt", "c");
  ::chmod(plain.c_str(), 0640);
  ::chmod(accented.c_str(), 0755);
  const std::int64_t mtime = 1700000000;  // 2023-11-14
  for (const auto& p : {plain, accented, raw}) {
    // Access time and modification time both get the same value. It is an even number of seconds,
    // so the two-second steps of DOS time lose nothing.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
  TempDir dest;
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/t.zip";
  setup.specs = {dir.str() + "/f/*.*"};
  ASSERT_EQ(RunEngine(setup).result, zipresult::kOk);
  const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);
  ASSERT_TRUE(cd.ok);
  const std::string base = zip::EntryNameOf(dir.str()) + "/f/";
  struct Case {
    std::string name;
    // The mode of the Latin-1 file is not set by the test, so its 0644 rests on how TempDir
    // creates files.
    unsigned mode;
    bool utf8;
  } cases[] = {{base + "plain.txt", 0640, false}, {base + "é.txt", 0755, true}, {base + "\xe9-latin1.txt", 0644, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CentralEntry* e = cd.Find(c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name.front() != '/', true);
    // The high 16 bits of the external attributes hold the Unix mode: the permissions in the low
    // 12 of them, the file type above.
    EXPECT_EQ((e->externalAttributes >> 16) & 07777, c.mode);
    EXPECT_EQ((e->externalAttributes >> 16) & S_IFMT, static_cast<unsigned>(S_IFREG));
    // Bit 11 declares the name to be UTF-8. It is expected for the accented name alone; plain
    // ASCII does not need it.
    EXPECT_EQ((e->flags & (1u << 11)) != 0, c.utf8);
    ASSERT_EQ(e->extra.count(0x5455), 1u);  // extended timestamp
    const std::string& ut = e->extra.at(0x5455);
    // One byte of flags comes first, then the modification time as four little-endian bytes, hence
    // the offset of 1 and the least size of 5. memcpy avoids an unaligned read, and the comparison
    // assumes a little-endian host.
    ASSERT_GE(ut.size(), 5u);
    std::uint32_t stored = 0;
    std::memcpy(&stored, ut.data() + 1, 4);
    EXPECT_EQ(stored, mtime);
    struct tm local {};
    const time_t t = mtime;
    ::localtime_r(&t, &local);
    // DOS dates count years from 1980 while tm_year counts from 1900, so 2023 is 123 - 80 = 43.
    // Months go from 0-based to 1-based, and seconds are halved to fit five bits. The fields are
    // in local time.
    const std::uint32_t dos = ((local.tm_year - 80) << 25) | ((local.tm_mon + 1) << 21) | (local.tm_mday << 16) |
                              (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2);
    EXPECT_EQ(e->dosTime, dos);
  }
  // unzip restores the time and the permissions.
  TempDir out;
  ASSERT_EQ(RunCommand("unzip -q " + Quote(setup.zipFileName) + " -d " + Quote(out.str())).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat((out.str() + "/" + base + "é.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mtime);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Opens the archives with a peer, then checks the seal against the sources and the encryption
// fields of each entry.
TEST(ZipEngine, EncryptedArchivesAreAes256Ae2AndOpenWith7z) {
  Sources src;
  struct Case {
    int level;
    std::string password;
  } cases[] = {{6, "secret"}, {0, "mötdepässe €"}, {9, "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Crypt01.zip";
    setup.specs = src.Specs();
    setup.level = c.level;
    setup.encrypt = true;
    setup.password = c.password;
    const EngineRun run = RunEngine(setup);
    ExpectComplete(run);
    ASSERT_EQ(run.result, zipresult::kOk) << run.All();
    EXPECT_EQ(run.passwordRequests, 1);
    const CommandResult ok = RunCommand("7z t -p" + Quote(c.password) + " " + Quote(setup.zipFileName));
    EXPECT_EQ(ok.status, 0) << ok.output;
    // A wrong password must make the peer fail, which shows that the data is really encrypted and
    // not just marked so.
    const CommandResult wrong = RunCommand("7z t -pwrong " + Quote(setup.zipFileName));
    EXPECT_NE(wrong.status, 0) << wrong.output;
    // The sources, and last the seal, which lists each of them.
    auto extracted = Extract(setup.zipFileName, c.password);
    ASSERT_EQ(extracted.count(".zelvane-sceau"), 1u);
    // The seal is parsed and then taken out of the map, because the comparison that follows
    // expects the sources and nothing else.
    const auto seal = zip::Seal::Parse(extracted[".zelvane-sceau"]);
    extracted.erase(".zelvane-sceau");
    const auto sources = Prefixed(src.root, src.files);
    EXPECT_EQ(extracted, sources);
    ASSERT_TRUE(seal.has_value());
    for (const auto& [name, content] : sources) {
      SCOPED_TRACE(name);
      const zip::SealedEntry* sealed = seal->Find(name);
      ASSERT_NE(sealed, nullptr);
      EXPECT_FALSE(sealed->folder);
      EXPECT_EQ(sealed->size, content.size());
      // AE-2 entries carry a CRC of 0 in the archive, so the seal is where the checksum of the
      // plain content is found. It must equal zlib's CRC-32 of the source bytes.
      EXPECT_EQ(sealed->crc, ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    }

    const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);
    ASSERT_TRUE(cd.ok);
    ASSERT_FALSE(cd.list.empty());
    EXPECT_EQ(cd.list.back().name, ".zelvane-sceau");
    for (const auto& e : cd.list) {
      SCOPED_TRACE(e.name);
      if (e.name.back() == '/') continue;  // a folder holds no data to encrypt
      EXPECT_EQ(e.flags & 1, 1);  // empty files too
      // Method 99 only marks the entry as AES; the real compression method is in the last two
      // bytes of the extra field.
      EXPECT_EQ(e.method, 99);
      ASSERT_EQ(e.extra.count(0x9901), 1u);
      const std::string& aes = e.extra.at(0x9901);
      // Seven bytes: version in two, the letters AE in two, key strength in one, real method in
      // two.
      ASSERT_EQ(aes.size(), 7u);
      EXPECT_EQ(aes[0], 2);  // AE-2
      EXPECT_EQ(aes.substr(2, 2), "AE");
      EXPECT_EQ(aes[4], 3);  // AES-256
      EXPECT_EQ(e.crc, 0u);
    }
  }
}

// An empty password and a cancelled request end alike, even when a password was filled in before
// the cancel. The engine asks once, does not insist, and leaves the destination empty.
TEST(ZipEngine, NoPasswordMeansNoArchive) {
  Sources src;
  struct Case {
    std::string password;
    bool cancel;
  } cases[] = {{"", false}, {"secret", true}, {"", true}};
  for (const auto& c : cases) {
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Crypt01.zip";
    setup.specs = src.Specs();
    setup.encrypt = true;
    setup.password = c.password;
    setup.cancelPassword = c.cancel;
    const EngineRun run = RunEngine(setup);
    ExpectComplete(run);
    EXPECT_EQ(run.result, zipresult::kParams);
    EXPECT_EQ(run.passwordRequests, 1);
    EXPECT_NE(run.All().find("zip error: "), std::string::npos);
    EXPECT_TRUE(ListNames(dest.str()).empty());
  }
}

// Masks ignore case, take hidden files and do not go down into subfolders. A link to a file is
// stored as the file's content, while a link to a folder is left out even though its name matches.
TEST(ZipEngine, SpecsMasksDuplicatesAndUnmatchedNames) {
  TempDir dir;
  const std::string d = dir.str();
  dir.Write("docs/Lettre.DOC", "lettre");
  dir.Write("docs/note.txt", "note");
  dir.Write("docs/.cache.doc", "caché");
  dir.Write("docs/sub/deep.doc", "profond");
  fs::create_symlink(d + "/docs/note.txt", d + "/docs/lien.doc");
  fs::create_symlink(d + "/docs/sub", d + "/docs/dossier.doc");
  TempDir dest;
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/Set01.zip";
  // Several of these specs reach the same files, and each file must still get one entry.
  // lettre.doc finds Lettre.DOC without a warning; the two absent names give warnings but do not
  // change the result.
  setup.specs = {d + "/docs/*.doc", d + "/docs/note.txt", d + "/docs/lettre.doc", d + "/docs/*.*",
                 d + "/absent/*.*", d + "/docs/absent.txt"};
  const EngineRun run = RunEngine(setup);
  ExpectComplete(run);
  ASSERT_EQ(run.result, zipresult::kOk) << run.All();
  EXPECT_TRUE(run.Has("zip warning: name not matched: " + d + "/absent/*.*\n"));
  EXPECT_TRUE(run.Has("zip warning: name not matched: " + d + "/docs/absent.txt\n"));
  EXPECT_EQ(Extract(setup.zipFileName), Prefixed(d + "/docs", {{".cache.doc", "caché"},
                                                               {"Lettre.DOC", "lettre"},
                                                               {"lien.doc", "note"},
                                                               {"note.txt", "note"}}));
  // Four files and one folder. The raw count would reveal a duplicate entry, which extraction
  // would hide by overwriting.
  EXPECT_EQ(ReadCentralDirectory(setup.zipFileName).list.size(), 5u);  // and the folder "docs/"
}

// A missing file, a folder without files when empty folders are not wanted, and no spec at all
// lead to the same result. The destination is shared by the cases, since each must leave it empty.
TEST(ZipEngine, NothingToDo) {
  TempDir dir;
  TempDir dest;
  fs::create_directories(dir.str() + "/empty");
  struct Case {
    std::vector<std::string> specs;
    bool emptyFolders;
  } cases[] = {{{dir.str() + "/absent.txt"}, true}, {{dir.str() + "/empty/*.*"}, false}, {{}, false}};
  for (const auto& c : cases) {
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Rien01.zip";
    setup.specs = c.specs;
    setup.emptyFolders = c.emptyFolders;
    const EngineRun run = RunEngine(setup);
    ExpectComplete(run);
    EXPECT_EQ(run.result, zipresult::kNothing);
    EXPECT_TRUE(run.Has("zip error: Nothing to do! (" + setup.zipFileName + ")\n")) << run.All();
    for (const auto& named : c.specs) EXPECT_TRUE(run.Has("zip warning: name not matched: " + named + "\n"));
    EXPECT_TRUE(ListNames(dest.str()).empty());
  }
}

TEST(ZipEngine, EmptyFoldersComeBackOnExtraction) {
  TempDir dir;
  const std::string d = dir.str();
  dir.Write("tree/a.txt", "a");
  dir.Write("tree/full/b.txt", "b");
  fs::create_directories(d + "/tree/empty/inner");
  fs::create_directories(d + "/tree/.hidden");
  for (bool include : {true, false}) {
    SCOPED_TRACE(include);
    TempDir dest;
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Set01.zip";
    setup.emptyFolders = include;
    // Every folder gets its own spec because a mask does not descend. The list includes the top
    // folder itself, which is how a.txt comes in.
    for (const auto& folder : ListSubfolders(d + "/tree")) setup.specs.push_back(folder + "/*.*");
    const EngineRun run = RunEngine(setup);
    ASSERT_EQ(run.result, zipresult::kOk) << run.All();
    const std::string p = zip::EntryNameOf(d) + "/tree/";
    const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);
    std::vector<std::string> folders;
    for (const auto& e : cd.list)
      if (e.name.back() == '/') folders.push_back(e.name);
    // Folders that hold files always have entries, empty ones with the option.
    if (include) {
      // Folders come level by level, by name within a level, so empty/inner/ follows full/. A
      // folder that holds nothing but another folder, such as empty/, counts as empty.
      EXPECT_EQ(folders, (std::vector<std::string>{p, p + ".hidden/", p + "empty/", p + "full/", p + "empty/inner/"}));
      TempDir out;
      ASSERT_EQ(RunCommand("unzip -q " + Quote(setup.zipFileName) + " -d " + Quote(out.str())).status, 0);
      EXPECT_TRUE(fs::is_directory(out.str() + "/" + p + "empty/inner"));
      EXPECT_EQ(ReadTree(out.str()), (std::map<std::string, std::string>{{p + "a.txt", "a"}, {p + "full/b.txt", "b"}}));
    } else {
      EXPECT_EQ(folders, (std::vector<std::string>{p, p + "full/"}));
    }
  }
}

TEST(ZipEngine, ManyEntriesGetZip64) {
  TempDir dir;
  const std::string folder = dir.str() + "/many";
  fs::create_directories(folder);
  // The classic end record counts entries in 16 bits, at most 65535, so 66000 files force the
  // Zip64 record.
  constexpr int kCount = 66000;
  for (int i = 0; i < kCount; ++i) {
    std::ofstream(folder + "/f" + std::to_string(i)) << i;
  }
  TempDir dest;
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/Many01.zip";
  setup.specs = {folder + "/*"};
  setup.level = 2;
  const EngineRun run = RunEngine(setup);
  ExpectComplete(run);
  ASSERT_EQ(run.result, zipresult::kOk);
  const CentralDirectory cd = ReadCentralDirectory(setup.zipFileName);
  ASSERT_TRUE(cd.ok);
  EXPECT_TRUE(cd.zip64End);
  EXPECT_EQ(cd.entries, static_cast<std::uint64_t>(kCount) + 1);  // and the folder
  const CommandResult test = RunCommand("unzip -tq " + Quote(setup.zipFileName));
  EXPECT_EQ(test.status, 0) << test.output.substr(0, 2000);
  // Each file contains its own number, so reading the first, one in the middle and the last shows
  // that names and data still go together.
  for (int i : {0, 4242, kCount - 1}) {
    const std::string name = zip::EntryNameOf(folder) + "/f" + std::to_string(i);
    EXPECT_EQ(RunCommand("unzip -p " + Quote(setup.zipFileName) + " " + Quote(name)).output, std::to_string(i));
  }
}

// Runs the engine in a child that has dropped root rights; the child writes
// the messages to `log` and exits with the result.
int RunAsNobody(const EngineSetup& setup, const std::string& log) {
  // A child is used because root passes permission checks and rights once dropped are not taken
  // back. Codes 200 and 201 stand for a failure to drop them and for a completion not reported
  // exactly once, apart from the engine's own results.
  return RunInChild([&] {
    if (!DropRootRights()) return 200;
    const EngineRun run = RunEngine(setup);
    std::ofstream(log) << run.All();
    return run.completes == 1 ? run.result : 201;
  });
}

TEST(ZipEngine, UnreadableFileIsSkippedWithCode18) {
  TempDir dir;
  TempDir dest;
  ::chmod(dir.str().c_str(), 0777);
  ::chmod(dest.str().c_str(), 0777);
  // The two chmod calls above open both folders to everyone, because the child without root rights
  // writes its log in one and the archive in the other.
  const std::string src = dir.str() + "/src";
  dir.Write("src/a.txt", "lisible");
  const std::string secret = dir.Write("src/b.txt", "secret");
  dir.Write("src/c.txt", "aussi lisible");
  ::chmod(src.c_str(), 0755);
  // Fixed modes make the other files readable whatever the umask; the secret one is closed again
  // afterwards.
  for (const auto& e : fs::directory_iterator(src)) ::chmod(e.path().c_str(), 0644);
  ::chmod(secret.c_str(), 0600);
  // As root, 0600 is enough to shut out the child, which runs as someone else. Otherwise the child
  // is the owner and could still read the file, so all permissions go.
  if (::geteuid() != 0) ::chmod(secret.c_str(), 0);
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/Set01.zip";
  setup.specs = {src + "/*.txt"};
  const std::string log = dir.str() + "/log";
  ASSERT_EQ(RunAsNobody(setup, log), zipresult::kOpen) << ReadFile(log);
  const std::string messages = ReadFile(log);
  EXPECT_NE(messages.find("zip warning: could not open for reading: " + secret), std::string::npos) << messages;
  EXPECT_NE(messages.find("zip warning: Not all files were readable\n"), std::string::npos);
  // The skipped file changes the result code, yet the archive is finished and holds the two
  // readable files.
  EXPECT_EQ(Extract(setup.zipFileName), Prefixed(src, {{"a.txt", "lisible"}, {"c.txt", "aussi lisible"}}));
}

// Runs `body` in a child with its own mount namespace, so that it may mount
// a tmpfs of its own on `where`.
int InMountNamespace(const std::function<int()>& body) {
  return RunInChild([&] {
    // Making every mount private, recursively, keeps what the body mounts from spreading to the
    // parent. The mounts vanish with the child. Both calls need administrator rights, and without
    // them the status is 202.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 202;
    return body();
  });
}

TEST(ZipEngine, DestinationThatCannotBeCreatedGives15AndLeavesNothing) {
  TempDir dir;
  dir.Write("src/a.txt", "a");
  TempDir dest;
  fs::create_directories(dest.str() + "/Folder01.zip");
  struct Case {
    std::string name;
    std::string zip;
    bool readOnlyMount;
  } cases[] = {
      {"missing folder", dest.str() + "/absent/Set01.zip", false},
      {"name of a folder", dest.str() + "/Folder01.zip", false},
      {"read-only file system", dest.str() + "/ro/Set01.zip", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The codes from 203 to 206 tell which step failed in the child; any other status is the
    // engine's result.
    const int status = InMountNamespace([&] {
      const std::string folder = GetFolderPart(c.zip);
      if (c.readOnlyMount) {
        fs::create_directories(folder);
        // The folder itself is made on the real disk and stays after the child ends, which is why
        // ro is in the final listing. The read-only mount over it is seen by the child alone.
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) return 203;
      }
      EngineSetup setup;
      setup.zipFileName = c.zip;
      setup.specs = {dir.str() + "/src/*.*"};
      const EngineRun run = RunEngine(setup);
      if (run.completes != 1) return 204;
      if (!run.Has("zip error: Could not create output file (" + c.zip + ")\n")) return 205;
      // Takes effect for the read-only case. The missing folder does not exist, and in the second
      // case the destination rightly holds the folder named like the archive.
      if (fs::exists(folder) && !fs::is_directory(c.zip) && !ListNames(folder).empty()) return 206;
      return run.result;
    });
    EXPECT_EQ(status, zipresult::kCreate);
  }
  EXPECT_EQ(ListNames(dest.str()), (std::vector<std::string>{"Folder01.zip", "ro"}));
  EXPECT_TRUE(ListNames(dest.str() + "/Folder01.zip").empty());
}

TEST(ZipEngine, FullDiskGives14RemovesTheTemporaryAndKeepsWhatWasThere) {
  TempDir dir;
  // Three MiB of random bytes cannot be compressed into the 1 MiB file system, so the disk is sure
  // to fill during the write.
  dir.Write("src/big.bin", RandomBytes(3 << 20, 7));
  TempDir dest;
  const int status = InMountNamespace([&] {
    if (::mount("tmpfs", dest.str().c_str(), "tmpfs", 0, "size=1m") != 0) return 203;
    // Written after the mount, so it lies in the small file system. The checks on it must run in
    // the child too, as the parent does not see that mount.
    std::ofstream(dest.str() + "/Set01.zip") << "an earlier archive";
    EngineSetup setup;
    setup.zipFileName = dest.str() + "/Set02.zip";
    setup.specs = {dir.str() + "/src/*.*"};
    const EngineRun run = RunEngine(setup);
    if (run.completes != 1) return 204;
    if (!run.Has("zip error: Output file write failure (write error on zip file)\n")) return 205;
    if (!run.Has("zip I/O error: No space left on device (disque plein)\n")) return 206;
    if (ListNames(dest.str()) != std::vector<std::string>{"Set01.zip"}) return 207;
    if (ReadFile(dest.str() + "/Set01.zip") != "an earlier archive") return 208;
    return run.result;
  });
  EXPECT_EQ(status, zipresult::kWrite);
}

TEST(ZipEngine, CancelInsideALargeFileStopsQuicklyAndLeavesNothing) {
  TempDir dir;
  constexpr std::size_t kSize = 96u << 20;
  dir.Write("src/large.bin", RandomBytes(kSize, 3));
  TempDir dest;
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/Set01.zip";
  setup.specs = {dir.str() + "/src/large.bin"};
  setup.level = 9;
  // The cancel comes after 4 MiB of 96, well inside the single file, so the engine cannot wait for
  // the end of an entry to notice it.
  setup.cancelAfterBytes = 4u << 20;
  const EngineRun run = RunEngine(setup);
  ExpectComplete(run);
  EXPECT_EQ(run.result, zipresult::kAborted);
  EXPECT_LT(run.bytesDone, kSize);
  EXPECT_GE(run.cancelLatency, 0.0);
  EXPECT_LT(run.cancelLatency, 2.0);  // 0.25 s is the goal; measured by the benchmark
  std::printf("cancel latency: %.3f s\n", run.cancelLatency);
  EXPECT_TRUE(ListNames(dest.str()).empty());
}

// Cancelled once every byte is handed over: the large encrypted entry is
// then being read back (libarchive decrypts slowly), and the run still stops
// at once.
TEST(ZipEngine, CancelWhileEntriesAreReadBackStopsQuicklyAndLeavesNothing) {
  TempDir dir;
  constexpr std::size_t kSize = 64u << 20;
  dir.Write("src/a-large.bin", RandomBytes(kSize, 4));
  dir.Write("src/b-more.bin", RandomBytes(4u << 20, 5));  // the first one's end goes to the file before it
  TempDir dest;
  EngineSetup setup;
  setup.zipFileName = dest.str() + "/Set01.zip";
  setup.specs = {dir.str() + "/src/*.*"};
  setup.encrypt = true;
  setup.password = "secret";
  // Exactly the total of both files, 64 + 4 = 68 MiB: the cancel waits for the last source byte.
  setup.cancelAfterBytes = kSize + (4u << 20);
  const EngineRun run = RunEngine(setup);
  ExpectComplete(run);
  EXPECT_EQ(run.result, zipresult::kAborted) << run.All();
  EXPECT_GE(run.cancelLatency, 0.0);
  EXPECT_LT(run.cancelLatency, 2.0);  // 0.25 s is the goal; measured by the benchmark
  std::printf("cancel latency: %.3f s\n", run.cancelLatency);
  EXPECT_TRUE(ListNames(dest.str()).empty());
}

// A killed process cannot clean up after itself. What it leaves must be recognisable as a
// temporary and never bear the archive's name, so that a later run can remove it.
TEST(ZipEngine, KilledRunLeavesNoArchiveAndTheNextRunClearsItsTemporary) {
  TempDir dir;
  dir.Write("src/large.bin", RandomBytes(64u << 20, 5));
  dir.Write("small/a.txt", "a");
  TempDir dest;
  // The child writes one byte to this pipe once the engine is well into the file, so the parent
  // does not have to guess when to kill it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    struct Signal final : ZipEvents {
      int fd;
      bool told = false;
      explicit Signal(int f) : fd(f) {}
      void Progress(const std::string&) override {}
      void Cancel(const std::string&, bool&) override {}
      void PasswordRequest(std::string&, bool&) override {}
      void Complete(std::int32_t) override { ::_exit(1); }  // should have been killed first
      void BytesDone(std::uint64_t bytes) override {
        // Waits for more than 1 MiB to be handled; told keeps later progress events from writing
        // again.
        if (bytes > (1u << 20) && !told) {
          told = true;
          (void)!::write(fd, "x", 1);
        }
      }
    } events(ready[1]);
    EventQueue queue;
    mvkZip engine(events, queue.dispatcher());
    engine.ZipFileName(dest.str() + "/Set03.zip");
    engine.CompressionLevel(9);
    engine.AddFileSpec(dir.str() + "/src/large.bin");
    engine.StartZip();
    // The condition never becomes true, so the child goes on delivering events until the signal
    // ends it.
    queue.RunUntil([] { return false; });
    ::_exit(2);
  }
  ::close(ready[1]);
  char c = 0;
  // Blocks until the byte arrives. The parent has closed its own write end, so if the child died
  // early the read returns 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is writing the archive
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto left = ListNames(dest.str());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(zip::IsTempOfSet(left[0], "Set03.zip")) << left[0];

  EngineSetup setup;  // the next run of the set
  setup.zipFileName = dest.str() + "/Set04.zip";
  setup.specs = {dir.str() + "/small/a.txt"};
  ASSERT_EQ(RunEngine(setup).result, zipresult::kOk);
  // The run for Set04 also removes the temporary of Set03: the leftovers are matched by set, not
  // by the number in the name.
  EXPECT_EQ(ListNames(dest.str()), std::vector<std::string>{"Set04.zip"});
}

TEST(ZipEngine, EventsReachTheOwnerThreadAndDestroyingCancels) {
  TempDir dir;
  // Large enough that the engine is still inside it when destroyed, on any number of cores.
  dir.Write("src/large.bin", RandomBytes(128u << 20, 9));
  TempDir dest;
  struct Owner final : ZipEvents {
    std::thread::id owner = std::this_thread::get_id();
    bool otherThread = false;
    int completes = 0;
    std::uint64_t bytes = 0;
    // Remembers any call made on a thread other than the one that built the owner. The flag is
    // only ever raised, so one stray event is enough to fail the test.
    void Check() { otherThread |= std::this_thread::get_id() != owner; }
    void Progress(const std::string&) override { Check(); }
    void Cancel(const std::string&, bool&) override { Check(); }
    void PasswordRequest(std::string&, bool&) override { Check(); }
    void Complete(std::int32_t) override { Check(); ++completes; }
    void BytesDone(std::uint64_t b) override { Check(); bytes = b; }
  } owner;
  // Declared outside the block so that it outlives the engine, whose dispatcher refers to it, and
  // can still be run afterwards.
  EventQueue queue;
  {
    mvkZip engine(owner, queue.dispatcher());
    engine.ZipFileName(dest.str() + "/Set01.zip");
    engine.CompressionLevel(9);
    engine.AddFileSpec(dir.str() + "/src/large.bin");
    engine.StartZip();
    // Returns at the first bytes reported, and leaving the block then destroys the engine while
    // most of the 128 MiB remain.
    queue.RunUntil([&] { return owner.bytes > 0; });
  }  // destroyed in the middle of the file
  // Runs whatever the engine had queued before it was destroyed; none of it may still reach the
  // owner as a completion.
  queue.RunPending();
  EXPECT_FALSE(owner.otherThread);
  EXPECT_EQ(owner.completes, 0);  // nothing reaches an owner that is gone
  EXPECT_TRUE(ListNames(dest.str()).empty());
}

}  // namespace
}  // namespace zelvane::test
