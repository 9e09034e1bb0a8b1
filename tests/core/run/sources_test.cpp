// Every source the set names is backed up or reported: a whole run (set file,
// preparation, engine) over sources that cannot be read, are not files, or
// change while they are read, run as a user without rights so that
// permissions count; each case with its result code and the path it names.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/run/prepare.h"
#include "core/zip/archivewriter.h"
#include "core/zip/eventqueue.h"
#include "core/zip/mvkzip.h"
#include "recording_zip.h"
#include "support/scripted_messages.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

struct Outcome {
  int result = -1;
  std::vector<std::string> messages;  // all but progress lines
  bool Says(const std::string& part) const {
    for (const auto& m : messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string all;
    for (const auto& m : messages) all += m;
    return all;
  }
};

class Collect : public ZipEvents {
 public:
  void Progress(const std::string& sMsg) override {
    if (sMsg.rfind("  adding", 0) != 0 && sMsg.rfind(" (", 0) != 0) out.messages.push_back(sMsg);
  }
  void Cancel(const std::string&, bool&) override {}
  void PasswordRequest(std::string&, bool&) override {}
  void Complete(std::int32_t lResult) override {
    out.result = lResult;
    done = true;
  }
  Outcome out;
  bool done = false;
};

// Runs the set file as zelvane-run does.
Outcome RunSet(const std::string& setPath) {
  EventQueue queue;
  Collect events;
  test::RecordingReporter reporter;
  test::RecordingSink ui;
  BackupRun run(events);
  mvkZip zip(run, queue.dispatcher());
  std::string password;
  if (!PrepareFromSetFile({setPath, CipherKeys{}}, run, zip, reporter, ui, password)) {
    events.out.messages = reporter.texts;
    return events.out;
  }
  zip.StartZip();
  queue.RunUntil([&] { return events.done; });
  return events.out;
}

std::string SetFile(const std::string& dest, const std::string& sources) {
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n9\r\n0\r\n0\r\n" + sources;
}

// The entry names of an archive and the bytes of one of them, by libarchive's
// command-line reader.
std::string Entries(const std::string& zip) { return test::RunCommand("bsdtar -tf " + test::Quote(zip)).output; }
std::string Content(const std::string& zip, const std::string& entry) {
  return test::RunCommand("bsdtar -xOf " + test::Quote(zip) + " " + test::Quote(entry)).output;
}

std::string Bytes(std::size_t size, char fill) { return std::string(size, fill); }

// Removes a tree of any depth, relative to each folder in turn.
void RemoveTreeAt(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    DIR* dir = ::fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    for (const auto& n : names)
      if (::unlinkat(::dirfd(dir), n.c_str(), 0) != 0) RemoveTreeAt(::dirfd(dir), n.c_str());
    ::closedir(dir);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

struct Case {
  const char* what;
  std::function<std::string(const TempDir&)> prepare;  // makes the tree, returns the source lines
  int result;
  std::vector<std::string> says;  // parts of the messages, "$" standing for the folder
  std::function<std::string(const TempDir&, const std::string& zip)> check;  // "" when right
};

std::string Expand(std::string text, const TempDir& dir) {
  for (auto at = text.find('$'); at != std::string::npos; at = text.find('$', at + dir.str().size()))
    text.replace(at, 1, dir.str());
  return text;
}

TEST(SourcesTest, EachSourceIsBackedUpOrReported) {
  const Case cases[] = {
      {"unreadable folder in a walk",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         d.Write("src/ferme/secret.txt", "s");
         fs::permissions(d.path() / "src/ferme", fs::perms::none);
         return "A" + d.str() + "/src/*.*\r\n";
       },
       18, {"could not open for reading: $/src/ferme (accès refusé)"}, nullptr},
      {"folder without the right to enter it",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         d.Write("src/lisible/a.txt", "a");
         fs::create_directories(d.path() / "src/lisible/sous");
         fs::permissions(d.path() / "src/lisible", fs::perms(0444));
         return "A" + d.str() + "/src/*.*\r\n";
       },
       18, {"$/src/lisible/a.txt (accès refusé)"}, nullptr},
      {"missing X file",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         return "X" + d.str() + "/src/absent.txt\r\nX" + d.str() + "/src/ok.txt\r\n";
       },
       18, {"could not open for reading: $/src/absent.txt (fichier introuvable)"}, nullptr},
      {"X file in a folder that cannot be entered",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         d.Write("src/ferme/a.txt", "a");
         fs::permissions(d.path() / "src/ferme", fs::perms::none);
         return "X" + d.str() + "/src/ferme/a.txt\r\nX" + d.str() + "/src/ok.txt\r\n";
       },
       18, {"$/src/ferme/a.txt (accès refusé)"}, nullptr},
      {"missing A folder",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         return "A" + d.str() + "/debranche/*.*\r\nX" + d.str() + "/src/ok.txt\r\n";
       },
       18, {"$/debranche (répertoire introuvable)"}, nullptr},
      {"X naming a folder",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         return "X" + d.str() + "/src\r\n";
       },
       18, {"$/src (est un répertoire)"}, nullptr},
      {"X with a wildcard in its name is taken literally",
       [](const TempDir& d) {
         d.Write("src/what?.txt", "question");
         d.Write("src/whatX.txt", "x");
         return "X" + d.str() + "/src/what?.txt\r\n";
       },
       0, {},
       [](const TempDir& d, const std::string& zip) {
         const std::string e = d.str().substr(1);
         return Entries(zip) == e + "/src/\n" + e + "/src/what?.txt\n" ? "" : "entries: " + Entries(zip);
       }},
      {"dangling link and pipe in a walk: warnings, never opened",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         fs::create_symlink(d.str() + "/nulle-part", d.path() / "src/cassé.txt");
         ::mkfifo((d.str() + "/src/tube").c_str(), 0666);
         return "A" + d.str() + "/src/*.*\r\n";
       },
       0, {"skipped: $/src/cassé.txt (lien symbolique cassé : ignoré)", "skipped: $/src/tube (tube nommé : ignoré)"},
       nullptr},
      {"'..' in a source path is refused: after a link it names another file",
       [](const TempDir& d) {
         d.Write("hostile/src/a.txt", "a");
         d.Write("src/ok.txt", "ok");
         fs::create_directories(d.path() / "x/y");
         return "X" + d.str() + "/x/y/../../hostile/src/a.txt\r\nX" + d.str() + "/src/ok.txt\r\n";
       },
       18, {"could not open for reading: $/x/y/../../hostile/src/a.txt (chemin refusé : il contient « . » ou « .. »"},
       [](const TempDir& d, const std::string& zip) {
         const std::string e = d.str().substr(1);
         return Entries(zip) == e + "/src/\n" + e + "/src/ok.txt\n" ? "" : "entries: " + Entries(zip);
       }},
      {"path longer than the system takes",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         // 24 levels of 200 characters: made one level at a time, relative
         // to the one above, since the whole path is too long to name.
         int fd = ::open((d.str() + "/src").c_str(), O_RDONLY | O_DIRECTORY);
         const std::string name(200, 'p');
         for (int level = 0; level < 24 && fd >= 0; ++level) {
           ::mkdirat(fd, name.c_str(), 0755);
           const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
           ::close(fd);
           fd = next;
         }
         if (fd >= 0) ::close(fd);
         return "A" + d.str() + "/src/*.*\r\n";
       },
       18, {"(chemin trop long)"}, nullptr},
      {"a mask that matches nothing in a line that can be read is a warning",
       [](const TempDir& d) {
         d.Write("src/ok.txt", "ok");
         fs::create_directories(d.path() / "vide/sous");
         return "X" + d.str() + "/src/ok.txt\r\nA" + d.str() + "/vide/*.doc\r\n";
       },
       0, {"name not matched: $/vide/*.doc (aucun fichier ne correspond au masque)"}, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const std::string dest = dir.str() + "/dest";
    fs::create_directories(dest);
    fs::permissions(dest, fs::perms(0777));
    const std::string set = dir.Write("Set.zlv", SetFile(dest, c.prepare(dir)));
    fs::permissions(set, fs::perms(0644));
    const std::string log = dir.str() + "/child.log";
    // The run's files cache, where nobody may write it.
    const std::string cache = dir.str() + "/cache";
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms(0777));
    // As nobody, so that permissions apply (tests run as root in CI).
    const int status = test::RunInChild([&] {
      std::ofstream out(log);
      if (!test::DropRootRights()) {
        out << "cannot drop root rights";
        return 1;
      }
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      const Outcome run = RunSet(set);
      if (run.result != c.result) out << "result " << run.result << "\n";
      for (const auto& part : c.says)
        if (!run.Says(Expand(part, dir))) out << "no message «" << Expand(part, dir) << "»\n";
      if (c.says.empty() && !run.messages.empty()) out << "unexpected messages\n";
      if (c.check) out << c.check(dir, dest + "/Set01.zip");
      if (out.tellp() > 0) out << "messages:\n" << run.All();
      return out.tellp() > 0 ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << c.what << "\n" << test::ReadFile(log);
    RemoveTreeAt(AT_FDCWD, (dir.str() + "/src").c_str());  // deeper than TempDir can remove
  }
}

TEST(SourcesTest, EmptySubfoldersSayNothing) {
  TempDir dir;
  dir.Write("src/a.txt", "a");
  for (int i = 0; i < 40; ++i) fs::create_directories(dir.path() / "src" / ("vide" + std::to_string(i)) / "encore");
  const std::string dest = dir.str() + "/dest";
  fs::create_directories(dest);
  const Outcome run = RunSet(dir.Write("Set.zlv", SetFile(dest, "A" + dir.str() + "/src/*.txt\r\n")));
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.messages.empty()) << run.All();
}

// A file rewritten while it is read is read again; one that keeps changing is
// kept as last read and named in a warning: it is stored whole, so the run
// ends well.
TEST(SourcesTest, FilesThatChangeWhileReadAreReadAgain) {
  const struct {
    const char* what;
    std::size_t size;           // before
    std::size_t newSize;        // after each change
    bool always;                // changed at every reading
    int result;
  } cases[] = {
      {"large file grows once", 3 << 20, (3 << 20) + 700000, false, 0},
      {"large file shrinks once", 3 << 20, 5 << 19, false, 0},
      {"large file rewritten in place, same size", 3 << 20, 3 << 20, false, 0},
      {"small file grows once", 100000, 150000, false, 0},
      {"large file that never stops changing", 3 << 20, 3 << 20, true, 0},
      {"small file that never stops changing", 100000, 100000, true, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.Write("src/journal.log", Bytes(c.size, 'a'));
    const std::string dest = dir.str() + "/dest";
    fs::create_directories(dest);
    char fill = 'a';
    zip::SetReadObserverForTest([&](const std::string& path, int attempt) {
      if (path != file || (attempt > 0 && !c.always)) return;
      // In place, as a program that rewrites its file would.
      const int fd = ::open(file.c_str(), O_WRONLY);
      const std::string bytes = Bytes(c.newSize, ++fill);
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.newSize)), 0);
      ::close(fd);
    });
    const Outcome run = RunSet(dir.Write("Set.zlv", SetFile(dest, "X" + file + "\r\n")));
    zip::SetReadObserverForTest(nullptr);
    EXPECT_EQ(run.result, c.result) << c.what << "\n" << run.All();
    // What the archive holds is one whole version of the file, never a mix.
    const std::string stored = Content(dest + "/Set01.zip", file.substr(1));
    EXPECT_EQ(stored, c.always ? Bytes(c.newSize, fill - 1) : test::ReadFile(file)) << c.what;
    EXPECT_EQ(run.Says("zip warning: file changed while zipping " + file), c.always) << c.what << "\n" << run.All();
  }
}

// A file deleted after the walk found it and before it is read (a database's
// journal, an editor's lock file) leaves nothing unsaved: named, a warning.
TEST(SourcesTest, AFileDeletedBeforeItIsReadIsAWarning) {
  TempDir dir;
  const std::string first = dir.Write("src/a.txt", "a");
  const std::string journal = dir.Write("src/b.sqlite-journal", "journal");
  const std::string dest = dir.str() + "/dest";
  fs::create_directories(dest);
  zip::SetReadObserverForTest([&](const std::string& path, int) {
    if (path == first) fs::remove(journal);
  });
  const Outcome run = RunSet(dir.Write("Set.zlv", SetFile(dest, "A" + dir.str() + "/src/*.*\r\n")));
  zip::SetReadObserverForTest(nullptr);
  EXPECT_EQ(run.result, 0) << run.All();
  EXPECT_TRUE(run.Says("zip warning: file vanished before it was read: " + journal)) << run.All();
  EXPECT_EQ(Content(dest + "/Set01.zip", first.substr(1)), "a");
}

}  // namespace
}  // namespace zelvane
