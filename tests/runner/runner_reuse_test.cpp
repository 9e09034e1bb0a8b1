// A second run of a set reuses the data of files unchanged since the first:
// their entries are copied as they stand (with AES, the random salt makes a
// copy the only way for two entries to be equal). Anything changed, another
// level or password, or --no-reuse compresses again; an earlier archive that
// changed since its files cache was written is not reused, and an entry whose
// bytes changed under a cache that still matches is compressed again with a
// warning; a file saved again within the second a run read it, on a file
// system with one-second times, is stored anew by the next run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "core/cipher.h"
#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {
namespace {
namespace fs = std::filesystem;

std::string Runner() { return ZELVANE_RUNNER; }

// compression: the set's index (0 "Maximale" … 3 "Aucune"); password "" for none.
std::string SetFile(const std::string& dest, int compression, const std::string& password,
                    const std::string& sources, int emptyFolders = 0) {
  const std::string crypt = password.empty() ? "0" : "1" + EncryptPwd(password, CipherKeys{});
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n" + std::to_string(compression) + "\r\n3\r\n" + crypt +
         "\r\n" + std::to_string(emptyFolders) + "\r\n" + sources;
}

// The files opened under the folders watched (not the folders themselves),
// as inotify tells them: what a run read, without tracing it.
class OpenedFiles {
 public:
  explicit OpenedFiles(const std::vector<std::string>& folders) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    for (const std::string& folder : folders) {
      const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
      if (wd >= 0) folders_[wd] = folder;
    }
  }
  ~OpenedFiles() { ::close(fd_); }
  bool ok() const { return fd_ >= 0 && !folders_.empty(); }
  std::set<std::string> Read() {
    std::set<std::string> opened;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((e->mask & IN_OPEN) != 0 && (e->mask & IN_ISDIR) == 0 && e->len > 0)
          opened.insert(folders_[e->wd] + "/" + e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return opened;
  }

 private:
  int fd_;
  std::map<int, std::string> folders_;
};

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
    WaitUntilSettled(src);
  }

  CommandResult Run(int compression, const std::string& password, const std::string& options = {}) {
    const std::string set = dir.Write("Set.zlv", SetFile(dest, compression, password, "A" + src + "/*.*\r\n"));
    return RunCommand(Quote(Runner()) + " " + options + " " + Quote(set));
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

// Every real home folder holds empty files; in an encrypted set they are
// stored in clear, and must not turn reuse off for the whole set.
TEST_F(ReuseTest, AnEmptyFileDoesNotStopAnEncryptedSetsReuse) {
  dir.Write("src/vide.txt", "");
  WaitUntilSettled(src);
  ASSERT_EQ(Run(0, "sesame").status, 0);
  const auto second = Run(0, "sesame");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(Stored(2, "same.txt") == Stored(1, "same.txt")) << "an unchanged file is copied as it stands";
  // Encrypted too (salt, verifier and code alone), and copied like the others.
  EXPECT_EQ(Stored(2, "vide.txt").size(), 28u);
  EXPECT_TRUE(Stored(2, "vide.txt") == Stored(1, "vide.txt"));
  EXPECT_EQ(RunCommand("7z t -psesame " + Quote(dest + "/Set02.zip")).status, 0);
}

// A set with a password whose sources hold empty files, an empty folder
// and a link: its second run, nothing changed, copies every file's entry
// and opens none of the files.
TEST_F(ReuseTest, AnEncryptedSetsUnchangedSecondRunOpensNoFile) {
  dir.Write("src/vide.txt", "");
  dir.Write("src/sous/rien", "");
  dir.Write("src/sous/texte.txt", "dans un sous-dossier " + RandomBytes(2000, 7));
  dir.Write("ailleurs/cible.txt", "visé par un lien " + RandomBytes(2000, 8));
  fs::create_directories(src + "/dossier vide");
  fs::create_symlink("same.txt", src + "/lien.txt");
  fs::create_symlink(dir.str() + "/ailleurs/cible.txt", src + "/sous/lien-dehors.txt");
  WaitUntilSettled(src);
  WaitUntilSettled(src + "/sous");
  WaitUntilSettled(dir.str() + "/ailleurs");
  const std::string set = dir.Write("Set.zlv", SetFile(dest, 1, "sesame", "A" + src + "/*.*\r\n", 1));
  ASSERT_EQ(RunCommand(Quote(Runner()) + " " + Quote(set)).status, 0);

  OpenedFiles opened({src, src + "/sous", src + "/dossier vide", dir.str() + "/ailleurs"});
  ASSERT_TRUE(opened.ok()) << std::strerror(errno);
  const auto second = RunCommand(Quote(Runner()) + " " + Quote(set));
  const std::set<std::string> read = opened.Read();
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(read.empty()) << "opened: " << *read.begin();

  const CentralDirectory one = ReadCentralDirectory(dest + "/Set01.zip"), two = ReadCentralDirectory(dest + "/Set02.zip");
  ASSERT_TRUE(one.ok && two.ok);
  std::set<std::string> names;
  std::size_t files = 0;
  for (const CentralEntry& e : two.list) {
    names.insert(e.name);
    if (e.name.back() == '/' || e.name == ".zelvane-sceau") continue;
    ++files;
    SCOPED_TRACE(e.name);
    const CentralEntry* before = one.Find(e.name);
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(StoredData(dest + "/Set02.zip", e) == StoredData(dest + "/Set01.zip", *before)) << "copied";
  }
  EXPECT_EQ(files, 10u);  // the five of every test, vide.txt, lien.txt, sous/{rien,texte.txt,lien-dehors.txt}
  EXPECT_EQ(names.count(src.substr(1) + "/dossier vide/"), 1u);
  EXPECT_EQ(names.count(".zelvane-sceau"), 1u);
  EXPECT_EQ(Stored(2, "vide.txt").size(), 28u);
  TempDir out;
  const auto x = RunCommand("7z x -psesame -o" + Quote(out.str()) + " " + Quote(dest + "/Set02.zip"));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(ReadFile(out.str() + src + "/sous/lien-dehors.txt"), ReadFile(dir.str() + "/ailleurs/cible.txt"));
  EXPECT_TRUE(fs::is_directory(out.str() + src + "/dossier vide"));
  const auto restored = RunCommand(Quote(Runner()) + " --restore " + Quote(set) + " 1 --to " + Quote(out.str() + "/r") +
                                   " </dev/null");
  EXPECT_EQ(restored.status, 0) << restored.output;

  // The watch sees what a run reads: the one file changed, through its link too.
  { std::ofstream(dir.str() + "/ailleurs/cible.txt", std::ios::app) << "+"; }
  WaitUntilSettled(dir.str() + "/ailleurs");
  OpenedFiles third({src, src + "/sous", src + "/dossier vide", dir.str() + "/ailleurs"});
  ASSERT_EQ(RunCommand(Quote(Runner()) + " " + Quote(set)).status, 0);
  EXPECT_EQ(third.Read(), std::set<std::string>{dir.str() + "/ailleurs/cible.txt"});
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

// The earlier archive changed where a reused entry lies. With its time put
// back, the files cache still matches it: that entry is compressed again
// with a warning, the others are copied. Touched, the archive is no longer
// the one the cache describes: everything is compressed again, silently.
TEST_F(ReuseTest, AnEarlierArchiveThatChangedIsNotTrusted) {
  const struct {
    const char* what;
    bool timePutBack;
  } cases[] = {{"bytes changed, time put back", true}, {"bytes changed, archive touched", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dest)) fs::remove(e.path());
    // Stored, encrypted: a copy keeps its bytes, an entry written again gets
    // a new salt.
    ASSERT_EQ(Run(3, "sesame").status, 0);
    const std::string first = dest + "/Set01.zip";
    const CentralDirectory cd = ReadCentralDirectory(first);
    const CentralEntry* same = cd.Find(src.substr(1) + "/same.txt");
    ASSERT_NE(same, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    std::string bytes = ReadFile(first);
    bytes[StoredDataOffset(first, *same) + 100] ^= 0x01;
    { std::ofstream(first, std::ios::binary | std::ios::in | std::ios::out) << bytes; }
    if (c.timePutBack) SetTimes(first, st);
    const std::string damaged = Stored(1, "same.txt"), inplace = Stored(1, "inplace.txt");

    const auto second = Run(3, "sesame");
    EXPECT_EQ(second.status, 0) << second.output;
    const bool warned = second.output.find("zip warning: earlier copy damaged, compressed again: " + src +
                                           "/same.txt (ses octets dans " + first + " ont changé)") != std::string::npos;
    EXPECT_EQ(warned, c.timePutBack) << second.output;
    EXPECT_NE(Stored(2, "same.txt"), damaged);
    EXPECT_EQ(Stored(2, "inplace.txt") == inplace, c.timePutBack);  // copied only under a matching cache
    TempDir out;
    const auto x = RunCommand("7z x -psesame -o" + Quote(out.str()) + " " + Quote(dest + "/Set02.zip"));
    ASSERT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(ReadTree(out.str() + src), ReadTree(src));
  }
}

// Archives with copied entries carry no private field and read well with
// the usual tools.
TEST_F(ReuseTest, StockToolsReadArchivesWithReusedEntries) {
  for (const std::string password : {"", "sesame"}) {
    SCOPED_TRACE(password.empty() ? "no password" : "password");
    for (const auto& e : fs::directory_iterator(dest)) fs::remove(e.path());
    ASSERT_EQ(Run(1, password).status, 0);
    ASSERT_EQ(Run(1, password).status, 0);
    EXPECT_EQ(Stored(2, "same.txt"), Stored(1, "same.txt"));  // copied
    for (const int number : {1, 2}) {
      const CentralDirectory cd = ReadCentralDirectory(dest + "/Set0" + std::to_string(number) + ".zip");
      ASSERT_TRUE(cd.ok);
      for (const CentralEntry& e : cd.list) EXPECT_EQ(e.extra.count(0x5a4c), 0u) << e.name;
    }
    for (const std::string& command : PeerTestCommands(dest + "/Set02.zip", password)) {
      const auto r = RunCommand(command);
      EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    }
  }
}

// ext4 made with 128-byte inodes keeps times to the second. A file written,
// read by a run and saved again with the same size, all within one second,
// keeps its inode, size and times: the next run must store its new content,
// not copy the old one. The image is mounted on a loop device in a private
// mount namespace (CI runs as root); the run and the second save are timed
// to fall within one second, and the case is tried again when they do not.
TEST(ReuseOnCoarseTimes, AFileSavedAgainInTheSecondItWasReadIsStoredAnew) {
  TempDir dir;
  const std::string image = dir.str() + "/seconds.img", src = dir.str() + "/src", dest = dir.str() + "/dest";
  fs::create_directories(src);
  fs::create_directories(dest);
  const auto made = RunCommand("truncate -s 16M " + Quote(image) + " && mkfs.ext4 -q -F -I 128 " + Quote(image));
  ASSERT_EQ(made.status, 0) << "mkfs.ext4 failed: " << made.output;
  const std::string set = dir.Write("Set.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest +
                                                   "\r\n0\r\n1\r\n0\r\n0\r\nX" + src + "/notes.txt\r\n");
  const std::string before(20000, 'a'), after(20000, 'b');
  const std::string log = dir.str() + "/child.log";
  const int status = RunInChild([&] {
    std::ofstream out(log);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      out << "no private mount namespace (this test needs root): " << std::strerror(errno) << "\n";
      return 2;
    }
    const auto mounted = RunCommand("mount -o loop " + Quote(image) + " " + Quote(src));
    if (mounted.status != 0) {
      out << "the ext4 image could not be mounted on a loop device (root and a free /dev/loop* are needed): "
          << mounted.output << "\n";
      return 3;
    }
    struct Unmount {  // the loop device goes with the mount (autoclear)
      std::string at;
      ~Unmount() { ::umount2(at.c_str(), 0); }
    } unmount{src};
    const std::string file = src + "/notes.txt";
    const auto save = [&](const std::string& bytes) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
      struct stat st {};
      ::stat(file.c_str(), &st);
      return st;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
      for (const auto& e : fs::directory_iterator(dest)) fs::remove(e.path());
      // From the start of a second: the first save, the run and the second
      // save fit within it when the run takes less than most of a second.
      const auto now = std::chrono::system_clock::now();
      std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(20));
      const struct stat first = save(before);
      const auto run = RunCommand(Quote(Runner()) + " " + Quote(set));
      const struct stat second = save(after);
      if (run.status != 0) {
        out << "first run: " << run.status << "\n" << run.output;
        return 1;
      }
      if (first.st_mtim.tv_sec != second.st_mtim.tv_sec || first.st_ctim.tv_sec != second.st_ctim.tv_sec ||
          first.st_mtim.tv_nsec != second.st_mtim.tv_nsec || first.st_ctim.tv_nsec != second.st_ctim.tv_nsec ||
          first.st_ino != second.st_ino) {
        out << "attempt " << attempt << ": the second save fell in another second\n";
        continue;
      }
      const auto again = RunCommand(Quote(Runner()) + " " + Quote(set));
      if (again.status != 0) {
        out << "second run: " << again.status << "\n" << again.output;
        return 1;
      }
      const auto stored = RunCommand("unzip -p " + Quote(dest + "/Set01.zip") + " " + Quote(file.substr(1)));
      if (stored.status != 0 || stored.output != after) {
        out << "the second archive holds " << (stored.output == before ? "the old content" : "something else: " +
                                                                              stored.output.substr(0, 200))
            << "\n";
        return 1;
      }
      return 0;
    }
    out << "the run never ended within the second it began: the fault could not be set up\n";
    return 1;
  });
  // Whatever happened in the child, no loop device keeps the image.
  RunCommand("losetup -n -O NAME -j " + Quote(image) + " | while read -r d; do losetup -d \"$d\"; done");
  EXPECT_EQ(status, 0) << ReadFile(log);
}

// Where each block of `path` lies on its device, by FIEMAP (synced first),
// and whether it is shared: by offset in the file, for whole blocks.
struct Placed {
  std::uint64_t physical = 0;
  bool shared = false;
};
std::map<std::uint64_t, Placed> Blocks(const std::string& path, std::string& error) {
  std::map<std::uint64_t, Placed> blocks;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return blocks;
  }
  constexpr unsigned kExtents = 4096;
  std::vector<unsigned char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  for (std::uint64_t start = 0;;) {
    std::fill(buffer.begin(), buffer.end(), 0);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      error = path + ": FIEMAP: " + std::strerror(errno);
      break;
    }
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      for (std::uint64_t at = 0; at + 4096 <= e.fe_length; at += 4096)
        blocks[e.fe_logical + at] = {e.fe_physical + at, (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0};
      start = e.fe_logical + e.fe_length;
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
    if (last) break;
  }
  ::close(fd);
  return blocks;
}

// On Btrfs and on XFS with reflink, the entries that a second run copies
// from the first archive share its blocks: a large file's data starts on a
// block boundary in both, and small entries that follow each other go out
// as one range, at the same offsets in an unchanged run; copy_file_range
// clones them. The images are mounted on loop devices in a private mount
// namespace.
TEST(ReuseOnCloningFileSystems, ASecondRunSharesTheBlocksOfLargeEntriesWithTheFirst) {
  const struct {
    const char* what;
    std::string make;  // the image's size, then mkfs
  } systems[] = {
      {"btrfs", "truncate -s 256M IMAGE && mkfs.btrfs -q -f IMAGE"},
      {"xfs", "truncate -s 320M IMAGE && mkfs.xfs -q -f -m reflink=1 IMAGE"},
  };
  for (const auto& system : systems) {
    for (const std::string password : {"", "sesame"}) {
      SCOPED_TRACE(std::string(system.what) + (password.empty() ? ", no password" : ", password"));
      TempDir dir;
      const std::string image = dir.str() + "/fs.img", src = dir.str() + "/src", dest = dir.str() + "/dest";
      fs::create_directories(dest);
      dir.Write("src/pieces.bin", RandomBytes((5u << 20) + 333, 1));  // written in pieces
      dir.Write("src/entier.bin", RandomBytes((3u << 19) + 99, 2));   // one piece, copied by the system
      dir.Write("src/texte.txt", std::string(200000, 't'));
      dir.Write("src/petit.txt", "petit");
      for (int i = 0; i < 300; ++i) dir.Write("src/petits/p" + std::to_string(i) + ".bin", RandomBytes(4000, 100 + i));
      WaitUntilSettled(src);
      WaitUntilSettled(src + "/petits");
      std::string make = system.make;
      for (std::size_t at; (at = make.find("IMAGE")) != std::string::npos;) make.replace(at, 5, Quote(image));
      const auto made = RunCommand(make);
      ASSERT_EQ(made.status, 0) << make << ": " << made.output;
      const std::string set = dir.Write("Set.zlv", SetFile(dest, 3, password, "A" + src + "/*.*\r\n"));
      const std::string log = dir.str() + "/child.log";
      const int status = RunInChild([&] {
        std::ofstream out(log);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          out << "no private mount namespace (this test needs root): " << std::strerror(errno) << "\n";
          return 2;
        }
        const auto mounted = RunCommand("mount -o loop " + Quote(image) + " " + Quote(dest));
        if (mounted.status != 0) {
          out << "the image could not be mounted on a loop device: " << mounted.output << "\n";
          return 3;
        }
        struct Unmount {
          std::string at;
          ~Unmount() { ::umount2(at.c_str(), 0); }
        } unmount{dest};
        for (const char* run : {"first", "second"}) {
          const auto r = RunCommand(Quote(Runner()) + " " + Quote(set));
          if (r.status != 0) {
            out << run << " run: " << r.status << "\n" << r.output;
            return 1;
          }
        }
        const std::string one = dest + "/Set01.zip", two = dest + "/Set02.zip";
        std::string error;
        const auto blocksOne = Blocks(one, error), blocksTwo = Blocks(two, error);
        if (!error.empty()) {
          out << error << "\n";
          return 1;
        }
        const CentralDirectory first = ReadCentralDirectory(one), second = ReadCentralDirectory(two);
        int failures = 0;
        for (const char* name : {"pieces.bin", "entier.bin"}) {
          const CentralEntry* a = first.Find(src.substr(1) + "/" + name);
          const CentralEntry* b = second.Find(src.substr(1) + "/" + name);
          if (a == nullptr || b == nullptr || StoredData(one, *a) != StoredData(two, *b)) {
            out << name << ": not copied\n";
            ++failures;
            continue;
          }
          const std::uint64_t from = StoredDataOffset(one, *a), to = StoredDataOffset(two, *b);
          std::uint64_t shared = 0, blocks = b->compressedSize / 4096;
          for (std::uint64_t k = 0; k < blocks; ++k) {
            const auto x = blocksOne.find(from + k * 4096), y = blocksTwo.find(to + k * 4096);
            if (x != blocksOne.end() && y != blocksTwo.end() && y->second.shared &&
                x->second.physical == y->second.physical)
              ++shared;
          }
          if (blocks == 0 || shared != blocks) {
            out << name << ": " << shared << " of its " << blocks << " whole blocks shared with the first archive"
                << " (data at " << from << " and " << to << ")\n";
            ++failures;
          }
        }
        // The small entries: every whole block from the first one's header to
        // the last one's end, but those where the ranges copied meet.
        std::uint64_t low = UINT64_MAX, high = 0;
        for (const CentralEntry& e : second.list) {
          if (e.name.find("/petits/p") == std::string::npos) continue;
          low = std::min<std::uint64_t>(low, e.localOffset);
          high = std::max<std::uint64_t>(high, StoredDataOffset(two, e) + e.compressedSize);
        }
        std::uint64_t whole = 0, sharedSmall = 0;
        for (std::uint64_t at = (low + 4095) / 4096 * 4096; at + 4096 <= high; at += 4096) {
          ++whole;
          const auto x = blocksOne.find(at), y = blocksTwo.find(at);
          if (x != blocksOne.end() && y != blocksTwo.end() && y->second.shared && x->second.physical == y->second.physical)
            ++sharedSmall;
        }
        if (whole < 250 || sharedSmall + 4 < whole) {
          out << "small entries: " << sharedSmall << " of " << whole << " whole blocks shared with the first archive\n";
          ++failures;
        }
        const auto tested = RunCommand("7z t -p" + Quote(password) + " " + Quote(two));
        if (tested.status != 0) {
          out << "7z t: " << tested.output << "\n";
          ++failures;
        }
        return failures == 0 ? 0 : 1;
      });
      RunCommand("losetup -n -O NAME -j " + Quote(image) + " | while read -r d; do losetup -d \"$d\"; done");
      EXPECT_EQ(status, 0) << ReadFile(log);
    }
  }
}

}  // namespace
}  // namespace zelvane::test
