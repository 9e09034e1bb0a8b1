#include "core/zip/mvkzip.h"

#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/paths.h"
#include "core/zip/archivewriter.h"
#include "core/zip/fatlimit.h"
#include "core/zip/filespec.h"
#include "core/zip/outputfile.h"
#include "core/zip/reasons.h"
#include "core/zip/reuse.h"
#include "core/zip/reusecache.h"
#include "core/zip/seal.h"
#include "core/zip/verify.h"

namespace zelvane {
namespace {

std::atomic<bool> readBackCheck{true};
bool ReadBackCheck() { return readBackCheck.load(); }
std::function<void(const std::string&, int)> readObserver;
std::function<timespec()> fileSystemClock;

// The clock that file systems stamp times with.
timespec FileSystemNow() {
  if (fileSystemClock) return fileSystemClock();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

using Clock = std::chrono::steady_clock;
using zip::WriteStatus;

// How often the owner is asked whether to stop, and how much is read at once:
// small enough that a cancel lands well within a quarter second.
constexpr auto kAskEvery = std::chrono::milliseconds(50);
constexpr std::size_t kChunk = 256 * 1024;

// State shared by the owner, the worker and the tasks posted to the owner.
struct Shared {
  Shared(ZipEvents& e, Dispatcher d) : events(e), dispatch(std::move(d)) {}
  ZipEvents& events;
  Dispatcher dispatch;
  std::atomic<bool> cancelled{false};       // the owner answered Cancel with true
  std::atomic<bool> questionPending{false};
  std::atomic<bool> ownerGone{false};       // the engine object is being destroyed

  std::mutex mutex;
  std::condition_variable answered;
  bool passwordAnswered = false;
  bool passwordCancelled = false;
  std::string password;
};

struct Settings {
  std::string zipFileName;
  bool encrypt = false;
  bool emptyFolders = false;
  int level = 6;
  std::vector<zip::FileSpec> specs;
  std::vector<zip::SpecSource> sources;
  std::vector<zip::Problem> walkProblems;
  ZipSetup::Destination destination;
};

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k)
      if ((p[i + k] & 0xc0) != 0x80) return false;
    if (len == 2 && c < 0xc2) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// Info-ZIP's figure: how much smaller the stored form is, in percent, rounded.
int Percent(std::uint64_t original, std::uint64_t stored) {
  if (original == 0) return 0;
  const long double saved = static_cast<long double>(original) - static_cast<long double>(stored);
  const long double pct = saved * 100.0L / static_cast<long double>(original);
  return static_cast<int>(pct < 0 ? pct - 0.5L : pct + 0.5L);
}

// The worker's character type: UTF-8 whatever the process locale, so that
// names get the UTF-8 flag; names that are not UTF-8 are written as they are.
class ThreadCharset {
 public:
  ThreadCharset()
      : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))),
        plain_(::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr))) {
    UseFor("");
  }
  ~ThreadCharset() {
    ::uselocale(LC_GLOBAL_LOCALE);
    if (utf8_ != static_cast<locale_t>(nullptr)) ::freelocale(utf8_);
    if (plain_ != static_cast<locale_t>(nullptr)) ::freelocale(plain_);
  }
  void UseFor(std::string_view name) {
    const locale_t want = IsValidUtf8(name) ? utf8_ : plain_;
    if (want != static_cast<locale_t>(nullptr) && want != current_) {
      ::uselocale(want);
      current_ = want;
    }
  }

 private:
  locale_t utf8_;
  locale_t plain_;
  locale_t current_ = static_cast<locale_t>(nullptr);
};

class Run {
 public:
  Run(std::shared_ptr<Shared> shared, Settings settings)
      : shared_(std::move(shared)), settings_(std::move(settings)) {}

  int Execute() {
    try {
      return Work();
    } catch (const std::bad_alloc&) {
      Say("zip error: Out of memory\n");
      return zipresult::kMemory;
    } catch (const std::exception& e) {
      Say(std::string("zip error: Internal logic error (") + e.what() + ")\n");
      return zipresult::kLogic;
    }
  }

  // Every event goes to the owner after the texts said before it.
  void Post(std::function<void(ZipEvents&)> call) {
    Flush();
    auto shared = shared_;
    shared->dispatch([shared, call = std::move(call)] {
      if (!shared->ownerGone) call(shared->events);
    });
  }

  // Progress texts reach the owner in batches, one hand-off for many lines
  // (two a file): at the latest with the next question whether to stop.
  void Say(std::string message) {
    said_.push_back(std::move(message));
    if (said_.size() >= kSayBatch) Flush();
  }

  void Flush() {
    if (said_.empty()) return;
    auto shared = shared_;
    shared->dispatch([shared, lines = std::move(said_)] {
      for (const std::string& line : lines)
        if (!shared->ownerGone) shared->events.Progress(line);
    });
    said_.clear();
  }

 private:
  int Work() {
    ThreadCharset charset;
    const std::string& archive = settings_.zipFileName;
    if (archive.empty()) {
      Say("zip error: Invalid command arguments (no archive name)\n");
      return zipresult::kParams;
    }
    zip::RemoveStaleTemporaries(archive);
    if (Stopped()) return Cancelled();

    // The files cache of the earlier archive is read while the sources are walked.
    level_ = settings_.level < 0 ? 6 : std::min(settings_.level, 9);
    std::future<std::unique_ptr<zip::ReuseCache>> loading;
    if (!settings_.destination.previous.empty() && !settings_.destination.filesCache.empty()) {
      const auto load = [cache = settings_.destination.filesCache, archive = settings_.destination.previous,
                         level = level_, encrypt = settings_.encrypt] {
        return zip::ReuseCache::Load(cache, archive, level, encrypt);
      };
      try {
        loading = std::async(std::launch::async, load);
      } catch (const std::system_error&) {
        loading = std::async(std::launch::deferred, load);
      }
    }
    expansionStart_ = FileSystemNow();
    zip::Expansion expansion =
        zip::ExpandSources(settings_.specs, settings_.sources, settings_.emptyFolders, [this] { return Stopped(); },
                           settings_.destination.leaveOut);
    if (Stopped()) return Cancelled();
    // The walk's passing allocations go back to the system: a run over many
    // small files keeps only the list it found.
    expansion.items.shrink_to_fit();
    ::malloc_trim(0);
    for (const std::string& unmatched : expansion.unmatched)
      Say("zip warning: name not matched: " + zip::Shown(unmatched) + "\n");
    auto problems = settings_.walkProblems;
    problems.insert(problems.end(), expansion.problems.begin(), expansion.problems.end());
    for (const zip::Problem& p : problems) {
      const char* what = p.unmatched ? "name not matched: " : p.failure ? "could not open for reading: " : "skipped: ";
      Say("zip warning: " + std::string(what) + zip::Shown(p.path) + " (" + p.reason + ")\n");
      if (p.failure) ++unreadableSources_;
    }
    // No file on FAT reaches 4 GiB: a source that large is left out and named
    // before anything is written, and an archive sure to pass that size is
    // not begun.
    fat_ = zip::OnFat(GetFolderPart(archive));
    if (fat_) {
      const zip::FatPlan plan = zip::PlanForFat(expansion.items, level_ > 0);
      LeaveOut(expansion, plan.tooLarge);
      if (!plan.Fits()) {
        Say("zip error: Could not create output file (" + zip::Shown(archive) + " : l'archive ferait au moins " +
            zip::ShownGigabytes(plan.leastArchive) + ", or " + zip::kFatTooLarge + " ; rien n'a été écrit)\n");
        return zipresult::kCreate;
      }
    }
    if (expansion.items.empty()) {
      Say("zip error: Nothing to do! (" + zip::Shown(archive) + ")\n");
      return unreadableSources_ > 0 ? zipresult::kOpen : zipresult::kNothing;
    }
    const std::uint64_t files = expansion.fileCount, bytes = expansion.byteCount;
    totalFiles_ = files;
    totalBytes_ = bytes;
    Post([files, bytes](ZipEvents& e) { e.Totals(files, bytes); });

    std::string password;
    if (settings_.encrypt) {
      if (!zip::MakeWriter()->CanEncrypt()) {
        Say("zip error: Invalid command arguments (AES-256 encryption is not available; nothing written)\n");
        return zipresult::kParams;
      }
      const int asked = AskPassword(password);
      if (asked != zipresult::kOk) return asked;
    }
    if (loading.valid()) previous_ = loading.get();
    int result = Write(expansion, password, charset);
    if (result == kWriteAgain) {
      // An entry did not read back while entries were copied from the earlier
      // archive, which may have decayed, or the disk is full and the earlier
      // archive may have to give its room: once more, everything compressed.
      if (!fullWhileReusing_)
        Say("zip warning: earlier archive not reused, it may be damaged: " + zip::Shown(previous_->ArchivePath()) + " (" +
            againReason_ + ")\n");
      previous_.reset();
      result = Write(expansion, password, charset);
    }
    std::fill(password.begin(), password.end(), '\0');
    if (result != zipresult::kOk) return result == kWriteAgain ? zipresult::kTest : result;
    // A file that kept changing is stored whole as last read: named, a
    // warning. Only what could not be read at all, or only in part, is an error.
    if (skipped_ > 0 || readErrors_ > 0 || unreadableSources_ > 0) {
      Say("zip warning: Not all files were readable\n");
      Say("  files/entries read:  " + std::to_string(files - skipped_) +
          "  skipped:  " + std::to_string(skipped_ + unreadableSources_) +
          (readErrors_ > 0 ? "  incomplete:  " + std::to_string(readErrors_) : std::string()) +
          (changedFiles_ > 0 ? "  changed while read:  " + std::to_string(changedFiles_) : std::string()) + "\n");
      return zipresult::kOpen;
    }
    return zipresult::kOk;
  }

  // Takes the items at `indices` (in order) out of the archive, each named as
  // a file not backed up: the run ends with 18.
  void LeaveOut(zip::Expansion& expansion, const std::vector<std::size_t>& indices) {
    if (indices.empty()) return;
    std::vector<zip::SourceItem> kept;
    kept.reserve(expansion.items.size() - indices.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < expansion.items.size(); ++i) {
      zip::SourceItem& item = expansion.items[i];
      if (next < indices.size() && indices[next] == i) {
        ++next;
        Say("zip warning: not backed up: " + zip::Shown(item.path) + " (" + zip::kFatTooLarge + ")\n");
        ++unreadableSources_;
        --expansion.fileCount;
        expansion.byteCount -= item.size;
      } else {
        kept.push_back(std::move(item));
      }
    }
    expansion.items = std::move(kept);
  }

  // The French reason for a failure in the destination.
  std::string DestinationReason(int error) const {
    if (error == EFBIG && fat_) return std::string("l'archive atteint 4 Go : ") + zip::kFatTooLarge;
    return zip::FrenchDestinationReason(error);
  }

  // Writes the archive, checks it and gives it its name. kWriteAgain: the
  // check failed while entries were copied from the earlier archive.
  static constexpr int kWriteAgain = -1;
  int Write(const zip::Expansion& expansion, const std::string& password, ThreadCharset& charset) {
    const std::string& archive = settings_.zipFileName;
    skipped_ = readErrors_ = changedFiles_ = copied_ = 0;
    if (!settings_.destination.filesCache.empty()) {
      newCache_.emplace(level_, settings_.encrypt);
      std::size_t files = 0, names = 0;
      for (const zip::SourceItem& item : expansion.items)
        if (!item.directory) ++files, names += item.entryName.size();
      newCache_->Reserve(files, names);
    }
    bytesDone_ = 0;
    storedWritten_ = itemsDone_ = entriesEnd_ = 0;
    filesDone_ = storedFiles_ = storedBytes_ = 0;
    items_ = &expansion.items;
    checking_ = kept_ = false;
    PostBytes(true);  // the counts from the start, however short the pass
    roomRefusal_.clear();
    // The output outlives the writer, which may still flush into it, and
    // the log outlives both.
    zip::EntryLog log;
    zip::TempArchive out;
    auto writer = zip::MakeWriter();
    zip::WriterOptions options;
    options.level = settings_.level;
    options.password = password;
    options.stopped = [this] { return Stopped(); };
    const bool check = ReadBackCheck();
    if (check) options.log = &log;
    struct Wipe {
      std::string& secret;
      ~Wipe() { std::fill(secret.begin(), secret.end(), '\0'); }
    } wipe{options.password};
    password_ = &options.password;
    passwordConfirmed_ = false;
    seal_.reset();
    if (!password.empty()) seal_ = zip::Seal::New();

    if (settings_.destination.makeRoom) {
      // The owner decides whether earlier archives give their room, from
      // what is left to write.
      out.SetOnFull([this, &out, &expansion] {
        // Room may come from deleting the earlier archive this pass reads:
        // the pass ends, and the next one, which reads nothing of it, asks.
        if (previous_) {
          fullWhileReusing_ = true;
          return false;
        }
        const ZipSetup::RoomAnswer answer = settings_.destination.makeRoom(RoomLeft(expansion, out));
        for (const std::string& note : answer.notes) Say(note + "\n");
        if (!answer.madeRoom) roomRefusal_ = answer.refusal;
        return answer.madeRoom;
      });
    }
    if (!out.Create(archive)) {
      Say(std::string("zip I/O error: ") + std::strerror(out.LastErrno()) + " (" + DestinationReason(out.LastErrno()) +
          ")\n");
      Say("zip error: Could not create output file (" + archive + ")\n");
      return zipresult::kCreate;
    }
    if (const WriteStatus s = writer->Open(out, options); s != WriteStatus::kOk) return WriterFailed(s, *writer, out);
    // Entries are read back while later ones are compressed (when the writer
    // keeps the log; otherwise the whole file is, once written).
    std::optional<zip::ReadBack> readBack;
    if (check) readBack.emplace(out.TempPath(), options.password, log, [&out] { return out.Flushed(); });
    struct Forget {
      zip::ReadBack*& readBack;
      ~Forget() { readBack = nullptr; }
    } forget{readBack_};
    readBack_ = readBack ? &*readBack : nullptr;

    output_ = &out;
    for (std::size_t index = 0; index < expansion.items.size(); ++index) {
      const zip::SourceItem& item = expansion.items[index];
      if (Stopped()) return Cancelled();
      item_ = index;
      current_ = item.entryName;
      charset.UseFor(item.entryName);
      if (item.entryName == zip::kSealName) {  // a file "/.zelvane-sceau": the name is the seal's
        writer->After([this, index, text = "zip warning: name reserved, not saved: " + zip::Shown(item.path) +
                                          " (ce nom est réservé au sceau des archives)\n"] {
          Whole(index);
          Say(text);
        });
        ++skipped_;
        bytesDone_ += item.size;
        continue;
      }
      const WriteStatus s = item.directory ? AddFolder(item, *writer) : AddFile(item, *writer);
      if (s != WriteStatus::kOk) return WriterFailed(s, *writer, out);
      if (Stopped()) return Cancelled();
      // Entries already written did not read back: no use going on.
      if (readBack && readBack->Failed()) return CheckFailedInPass(readBack->Finish(nullptr));
    }
    if (seal_) {
      if (const WriteStatus s = AddSeal(*writer); s != WriteStatus::kOk) return WriterFailed(s, *writer, out);
      if (Stopped()) return Cancelled();
    }
    if (const WriteStatus s = writer->Close(); s != WriteStatus::kOk) return WriterFailed(s, *writer, out);
    if (Stopped()) return Cancelled();
    // Read back by an independent reader before the archive takes its name.
    if (!out.Flush()) return OutputFailed(out.LastErrno());
    current_.clear();
    if (check) {
      checking_ = true;
      const auto checkStart = Clock::now();
      const auto stopped = [this] { return Stopped(); };
      const zip::Verification verdict = log.Closed() ? readBack->Finish(stopped)
                                                     : zip::VerifyArchive(out.TempPath(), options.password,
                                                                          writer->Entries(), stopped);
      const double checkTime = std::chrono::duration<double>(Clock::now() - checkStart).count();
      Post([checkTime](ZipEvents& e) { e.ReadBackTime(checkTime); });
      if (verdict.stopped || Stopped()) return Cancelled();
      if (!verdict.ok) return CheckFailedInPass(verdict);
    }
    if (!out.Commit()) {
      if (out.LastErrno() != EEXIST) return OutputFailed(out.LastErrno());
      Say("zip error: Could not create output file (" + archive + " exists already; nothing was replaced)\n");
      return zipresult::kCreate;
    }
    kept_ = true;
    Post([archive](ZipEvents& e) { e.ArchiveKept(archive); });
    if (newCache_ && !newCache_->Commit(settings_.destination.filesCache, archive))
      Say("zip warning: files cache not written: " + zip::Shown(settings_.destination.filesCache) + " (" +
          zip::FrenchReason(errno) + "; la prochaine sauvegarde compressera tout à nouveau)\n");
    newCache_.reset();
    PostBytes(true);
    return zipresult::kOk;
  }

  int CheckFailedInPass(const zip::Verification& verdict) {
    if (copied_ == 0 || verdict.memory || !previous_) return CheckFailed(verdict);
    againReason_ = verdict.problem;
    return kWriteAgain;
  }

  WriteStatus AddFolder(const zip::SourceItem& item, zip::ArchiveWriter& writer) {
    struct stat st {};
    if (::stat(item.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      Say("zip warning: could not open for reading: " + zip::Shown(item.path) + " (répertoire introuvable)\n");
      ++unreadableSources_;  // a folder that vanished since the walk
      return WriteStatus::kOk;
    }
    zip::EntryInfo info;
    info.name = item.entryName;
    info.directory = true;
    FillTimes(info, st);
    if (const WriteStatus s = writer.BeginEntry(info); s != WriteStatus::kOk) return s;
    return writer.FinishEntry([this, name = item.entryName, index = item_, info](const zip::EntryResult&) {
      Whole(index);
      if (seal_) seal_->Add({name.substr(0, name.size() - (!name.empty() && name.back() == '/')), true, 0, 0,
                             info.mode, info.uid, info.gid, info.mtime, info.mtimeNsec});
      Say("  adding: " + name);
      Say(" (stored 0%)");
    });
  }

  WriteStatus AddFile(const zip::SourceItem& item, zip::ArchiveWriter& writer) {
    // Before the file is looked at: its times are compared with it.
    const timespec readStart = FileSystemNow();
    // A file the earlier archive holds as the expansion found it is copied
    // without being looked at again: the one stat of the file is the
    // expansion's, and the clock read before the expansion began stands for
    // the start of its reading (a file changed since is as a file changed
    // just after it was read).
    std::string warning;
    if (previous_ && writer.CanCopy() && item.seen.known) {
      struct stat now {};
      now.st_dev = static_cast<dev_t>(item.seen.device);
      now.st_ino = static_cast<ino_t>(item.seen.inode);
      now.st_size = static_cast<off_t>(item.size);
      now.st_mtim = item.seen.mtime;
      now.st_ctim = item.seen.ctime;
      now.st_mode = static_cast<mode_t>(item.seen.mode);
      now.st_uid = item.seen.uid;
      now.st_gid = item.seen.gid;
      if (S_ISREG(now.st_mode) && zip::SettledBefore(now, expansionStart_)) {
        const zip::SourceRecord source = zip::SourceRecord::Of(now, level_, settings_.encrypt);
        if (auto copy = Reusable(item, source, writer, warning)) {
          zip::EntryInfo info;
          info.name = item.entryName;
          info.size = static_cast<std::uint64_t>(now.st_size);
          FillTimes(info, now);
          return CopyFile(item, info, source, std::move(*copy), writer);
        }
      }
    }
    // Non-blocking so that a file replaced by a pipe cannot hang the run.
    const int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    // A file deleted between the walk and its reading (a database's journal,
    // an editor's lock) leaves nothing unsaved: a warning, not an error.
    if (fd < 0 && errno == ENOENT) {
      writer.After([this, index = item_,
                    text = "zip warning: file vanished before it was read: " + zip::Shown(item.path) +
                           " (le fichier a été supprimé avant sa lecture : il n'y a plus rien à sauvegarder)\n"] {
        Whole(index);
        Say(text);
      });
      bytesDone_ += item.size;
      return WriteStatus::kOk;
    }
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const std::string why = fd < 0 ? zip::FrenchReason(errno) : "n'est plus un fichier ordinaire";
      if (fd >= 0) ::close(fd);
      writer.After([this, index = item_,
                    text = "zip warning: could not open for reading: " + zip::Shown(item.path) + " (" + why + ")\n"] {
        Whole(index);
        Say(text);
      });
      ++skipped_;
      bytesDone_ += item.size;
      return WriteStatus::kOk;
    }
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    if (st.st_size > static_cast<off_t>(kChunk)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    zip::EntryInfo info;
    info.name = item.entryName;
    info.size = static_cast<std::uint64_t>(st.st_size);
    FillTimes(info, st);
    // Only a file settled before its reading is recorded for reuse.
    bool settled = zip::SettledBefore(st, readStart);
    zip::SourceRecord source = zip::SourceRecord::Of(st, level_, settings_.encrypt);
    if (const WriteStatus s = writer.BeginEntry(info); s != WriteStatus::kOk) return s;

    // The entry holds what was read: at most the size found on opening, less
    // when the file shrank or a read failed; its CRC is that of those bytes.
    // A file whose size or times moved while it was read is read again, up
    // to twice; if it still moves, the last copy is kept and reported. Either
    // way it gets no record for reuse.
    for (int attempt = 0;; ++attempt) {
      const Reading reading = ReadInto(fd, info.size, writer);
      if (reading.status != WriteStatus::kOk || reading.stopped) return reading.status;
      if (reading.error != 0) {
        settled = false;
        ++readErrors_;
        warning += "zip warning: could not read all of " + zip::Shown(item.path) + " (" +
                  zip::FrenchReason(reading.error) + "); only the bytes read before are stored\n";
        break;
      }
      if (readObserver) readObserver(item.path, attempt);
      struct stat after {};
      const bool moved = ::fstat(fd, &after) != 0 || after.st_size != st.st_size ||
                         after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
                         after.st_ctim.tv_sec != st.st_ctim.tv_sec || after.st_ctim.tv_nsec != st.st_ctim.tv_nsec ||
                         reading.bytes != info.size;
      if (!moved) break;
      zip::EntryInfo again = info;
      again.size = static_cast<std::uint64_t>(after.st_size);
      FillTimes(again, after);
      const bool settledAgain = zip::SettledBefore(after, readStart);
      WriteStatus restarted = WriteStatus::kInternal;
      if (attempt < 2 && writer.CanRestart() && ::lseek(fd, 0, SEEK_SET) == 0) {
        restarted = writer.RestartEntry(again);
        if (restarted != WriteStatus::kOk && restarted != WriteStatus::kInternal) return restarted;
      }
      if (restarted != WriteStatus::kOk) {
        settled = false;
        ++changedFiles_;
        warning += "zip warning: file changed while zipping " + zip::Shown(item.path) +
                  " (le fichier a changé pendant sa lecture ; la copie gardée peut être incohérente)\n";
        break;
      }
      info = again;
      st = after;
      settled = settledAgain;
      source = zip::SourceRecord::Of(after, level_, settings_.encrypt);
    }
    std::optional<zip::SourceRecord> record;
    if (settled) record = source;
    return writer.FinishEntry(Added(info, warning, record));
  }

  // What runs once a file's entry is in the archive: what a full disk weighs,
  // and Info-ZIP's lines.
  // A file described by `record` goes into the new files cache.
  zip::ArchiveWriter::Done Added(const zip::EntryInfo& info, std::string warning = {},
                                 std::optional<zip::SourceRecord> record = std::nullopt) {
    return [this, info, warning = std::move(warning), index = item_, record](const zip::EntryResult& r) {
      const std::string& name = info.name;
      Whole(index);
      if (seal_) seal_->Add({name, false, r.size, r.where.crc, info.mode, info.uid, info.gid, info.mtime, info.mtimeNsec});
      if (record && newCache_) {
        zip::SourceRecord source = *record;
        source.crc = r.where.crc;
        newCache_->Record(name, source, r.where);
      }
      storedWritten_ += r.stored;
      ++storedFiles_;
      storedBytes_ += r.size;
      Say("  adding: " + name);
      if (!r.deflated || r.size == 0)
        Say(" (stored 0%)");
      else
        Say(" (deflated " + std::to_string(Percent(r.size, r.stored)) + "%)");
      if (!warning.empty()) Say(warning);
    };
  }

  // The seal of an archive with a password, once every other entry is in:
  // its last entry, encrypted like them.
  WriteStatus AddSeal(zip::ArchiveWriter& writer) {
    if (const WriteStatus s = writer.Settle(); s != WriteStatus::kOk) return s;
    const std::string bytes = seal_->Bytes();
    const timespec now = FileSystemNow();
    zip::EntryInfo info;
    info.name = std::string(zip::kSealName);
    info.size = bytes.size();
    info.mtime = now.tv_sec;
    info.mtimeNsec = now.tv_nsec;
    info.mode = 0600;
    info.uid = ::getuid();
    info.gid = ::getgid();
    if (const WriteStatus s = writer.BeginEntry(info); s != WriteStatus::kOk) return s;
    if (const WriteStatus s = writer.WriteData(bytes.data(), bytes.size()); s != WriteStatus::kOk) return s;
    return writer.FinishEntry([this](const zip::EntryResult& r) { storedWritten_ += r.stored; });
  }

  // Items up to `index` are done with: their entries are wholly in the archive.
  void Whole(std::size_t index) {
    if (!(*items_)[index].directory) ++filesDone_;
    itemsDone_ = index + 1;
    entriesEnd_ = output_->BytesWritten();
  }

  // What is left to write when the disk is full: the items not done with,
  // each at the most the writer can make of it, and the central directory.
  ZipSetup::RoomNeed RoomLeft(const zip::Expansion& expansion, const zip::TempArchive& out) const {
    ZipSetup::RoomNeed need;
    need.written = out.OnDisk();
    need.entriesEnd = entriesEnd_;
    need.inputTotal = expansion.byteCount;
    need.storedSoFar = storedWritten_;
    need.compressed = level_ > 0;
    need.overhead = zip::kMostEndBytes;
    std::uint64_t sealBytes = 128;  // its header, then a line an entry
    for (std::size_t i = 0; i < expansion.items.size(); ++i) {
      const zip::SourceItem& item = expansion.items[i];
      sealBytes += item.entryName.size() + 72;
      need.overhead += zip::MostCentralBytes(item.entryName.size());
      if (i < itemsDone_) continue;
      const std::uint64_t size = item.directory ? 0 : item.size;
      need.inputLeft += size;
      need.overhead += zip::MostLocalBytes(item.entryName.size(), size, settings_.encrypt) - size;
    }
    if (seal_)
      need.overhead += zip::MostLocalBytes(zip::kSealName.size(), sealBytes, true) +
                       zip::MostCentralBytes(zip::kSealName.size());
    return need;
  }

  // The earlier archive's entry for this file, when the files cache holds
  // it exactly as `source` describes it, the file settled (checked by the
  // caller) on a file system whose identities can be trusted, and the
  // entry's stored bytes still those recorded; with a password, the first
  // copy must show that it is the same password. An entry whose bytes
  // changed is compressed again, with `warning`.
  std::optional<zip::CopySource> Reusable(const zip::SourceItem& item, const zip::SourceRecord& source,
                                          const zip::ArchiveWriter& writer, std::string& warning) {
    if (!previous_ || !writer.CanCopy()) return std::nullopt;
    auto copy = previous_->Find(item.entryName, source);
    if (!copy) return std::nullopt;
    auto stable = stableDevices_.find(source.device);
    if (stable == stableDevices_.end())
      stable = stableDevices_.emplace(source.device, zip::StableIdentity(item.path)).first;
    if (!stable->second) return std::nullopt;
    if (!previous_->Intact(*copy)) {
      warning = "zip warning: earlier copy damaged, compressed again: " + zip::Shown(item.path) +
                " (ses octets dans " + zip::Shown(previous_->ArchivePath()) + " ont changé)\n";
      return std::nullopt;
    }
    if (copy->encrypted && !passwordConfirmed_) {
      // On the smallest entry, quickest to check; should that one be damaged,
      // on this one, whose bytes were just found intact.
      if (!previous_->SamePassword(*password_) && !zip::ReuseCache::SamePassword(*copy, *password_)) {
        previous_.reset();  // another password: nothing is copied
        return std::nullopt;
      }
      passwordConfirmed_ = true;
    }
    return copy;
  }

  WriteStatus CopyFile(const zip::SourceItem& item, const zip::EntryInfo& info, const zip::SourceRecord& source,
                       zip::CopySource copy, zip::ArchiveWriter& writer) {
    ++copied_;
    bytesDone_ += info.size;
    return writer.CopyEntry(info, std::move(copy), Added(info, {}, source));
  }

  struct Reading {
    WriteStatus status = WriteStatus::kOk;
    bool stopped = false;       // the owner asked to stop
    int error = 0;              // a read failed (errno)
    std::uint64_t bytes = 0;    // bytes handed to the entry
  };

  // Hands the file's bytes to the entry, at most `size`.
  Reading ReadInto(int fd, std::uint64_t size, zip::ArchiveWriter& writer) {
    Reading reading;
    buffer_.resize(kChunk);
    std::uint64_t remaining = size;
    while (remaining > 0) {
      if (Stopped()) {
        reading.stopped = true;  // the caller sees the cancel
        return reading;
      }
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
      const ssize_t got = ::read(fd, buffer_.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) reading.error = errno;
        bytesDone_ += remaining;  // the progress bar still reaches its end
        break;
      }
      reading.status = writer.WriteData(buffer_.data(), static_cast<std::size_t>(got));
      if (reading.status != WriteStatus::kOk) return reading;
      remaining -= static_cast<std::uint64_t>(got);
      reading.bytes += static_cast<std::uint64_t>(got);
      bytesDone_ += static_cast<std::uint64_t>(got);
    }
    return reading;
  }

  static void FillTimes(zip::EntryInfo& info, const struct stat& st) {
    info.mtime = st.st_mtim.tv_sec;
    info.mtimeNsec = st.st_mtim.tv_nsec;
    info.mode = st.st_mode & 07777;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
  }

  int AskPassword(std::string& password) {
    Flush();
    auto shared = shared_;
    {
      std::lock_guard lock(shared->mutex);
      shared->passwordAnswered = false;
    }
    shared->dispatch([shared] {
      std::string answer;
      bool cancel = false;
      if (!shared->ownerGone) shared->events.PasswordRequest(answer, cancel);
      {
        std::lock_guard lock(shared->mutex);
        shared->password = std::move(answer);
        shared->passwordCancelled = cancel || shared->ownerGone;
        shared->passwordAnswered = true;
      }
      shared->answered.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->answered.wait(lock, [&] { return shared->passwordAnswered || shared->ownerGone; });
    if (!shared->passwordAnswered || shared->ownerGone) return Cancelled();
    password = std::move(shared->password);
    shared->password.clear();
    if (shared->passwordCancelled) {
      Say("zip error: Invalid command arguments (password request cancelled; nothing written)\n");
      return zipresult::kParams;
    }
    if (password.empty() || password.find('\0') != std::string::npos) {
      Say("zip error: Invalid command arguments (encryption needs a password; nothing written)\n");
      return zipresult::kParams;
    }
    return zipresult::kOk;
  }

  // A cancel point: true once the owner asked to stop. Asks the owner again
  // when the last question has been answered and kAskEvery has passed.
  bool Stopped() {
    if (shared_->cancelled || shared_->ownerGone) return true;
    const auto now = Clock::now();
    if (now - lastAsk_ >= kAskEvery && !shared_->questionPending.exchange(true)) {
      lastAsk_ = now;
      Flush();
      PostBytes(false);
      auto shared = shared_;
      shared->dispatch([shared, what = current_] {
        if (!shared->ownerGone) {
          bool cancel = false;
          shared->events.Cancel(what, cancel);
          if (cancel) shared->cancelled = true;
        }
        shared->questionPending = false;
      });
    }
    return false;
  }

  void PostBytes(bool force) {
    // From the totals on (the walk has nothing to count yet).
    if (ZipProgress now = Standing(); items_ != nullptr && (force || !SameStanding(now, advancePosted_))) {
      advancePosted_ = now;
      Post([now = std::move(now)](ZipEvents& e) { e.Advance(now); });
    }
    if (!force && bytesDone_ == bytesPosted_) return;
    bytesPosted_ = bytesDone_;
    const std::uint64_t done = bytesDone_;
    Post([done](ZipEvents& e) { e.BytesDone(done); });
  }

  static bool SameStanding(const ZipProgress& a, const ZipProgress& b) {
    return a.phase == b.phase && a.files == b.files && a.bytes == b.bytes && a.current == b.current &&
           a.storedFiles == b.storedFiles && a.filesTotal == b.filesTotal && a.bytesTotal == b.bytesTotal;
  }

  // Where the pass stands, for Advance.
  ZipProgress Standing() const {
    ZipProgress p;
    p.storedFiles = storedFiles_;
    p.storedBytes = storedBytes_;
    if (!checking_ && !kept_) {
      p.files = filesDone_;
      p.filesTotal = totalFiles_;
      p.bytes = bytesDone_;
      p.bytesTotal = totalBytes_;
      p.current = InFlight();
      return p;
    }
    p.phase = ZipProgress::Phase::kChecking;
    p.filesTotal = storedFiles_;
    p.bytesTotal = storedWritten_;
    if (kept_ || readBack_ == nullptr) {  // a kept archive was wholly read back
      p.files = kept_ ? p.filesTotal : 0;
      p.bytes = kept_ ? p.bytesTotal : 0;
      return p;
    }
    const zip::ReadBack::Checked checked = readBack_->Done();
    p.files = std::min(checked.files, p.filesTotal);
    p.bytes = std::min(checked.bytes, p.bytesTotal);
    p.current = readBack_->Current();
    return p;
  }

  // The largest file handed to the writer and not yet wholly in the archive.
  std::string InFlight() const {
    if (items_ == nullptr) return {};
    constexpr std::size_t kLook = 4096;  // many small files in flight: the first of them
    const std::size_t end = std::min({items_->size(), item_ + 1, itemsDone_ + kLook});
    const zip::SourceItem* largest = nullptr;
    for (std::size_t i = itemsDone_; i < end; ++i) {
      const zip::SourceItem& item = (*items_)[i];
      if (!item.directory && (largest == nullptr || item.size > largest->size)) largest = &item;
    }
    return largest == nullptr ? std::string() : largest->entryName;
  }

  int Cancelled() {
    Say("zip error: Interrupted (aborting)\n");
    return zipresult::kAborted;
  }

  int CheckFailed(const zip::Verification& verdict) {
    if (verdict.memory) {
      Say("zip error: Out of memory (while reading the archive back)\n");
      return zipresult::kMemory;
    }
    Say("zip error: Zip file invalid (read-back check failed: " + verdict.problem + ")\n");
    return zipresult::kTest;
  }

  int OutputFailed(int err) {
    if (fullWhileReusing_ && previous_ && err == ENOSPC) return kWriteAgain;
    Say(std::string("zip I/O error: ") + std::strerror(err) + " (" + DestinationReason(err) + ")\n");
    Say("zip error: Output file write failure (write error on zip file)\n");
    if (err == ENOSPC && !roomRefusal_.empty()) Say(roomRefusal_ + "\n");
    return zipresult::kWrite;
  }

  int WriterFailed(WriteStatus status, const zip::ArchiveWriter& writer, const zip::TempArchive& out) {
    if (shared_->cancelled || shared_->ownerGone) return Cancelled();
    switch (status) {
      case WriteStatus::kOutput:
        return OutputFailed(out.LastErrno());
      case WriteStatus::kCancelled:
        return Cancelled();
      case WriteStatus::kMemory:
        Say("zip error: Out of memory (" + writer.ErrorText() + ")\n");
        return zipresult::kMemory;
      default:
        Say("zip error: Internal logic error (" + writer.ErrorText() + ")\n");
        return zipresult::kLogic;
    }
  }

  std::shared_ptr<Shared> shared_;
  Settings settings_;
  static constexpr std::size_t kSayBatch = 256;
  std::vector<std::string> said_;  // texts not yet handed to the owner
  Clock::time_point lastAsk_{};
  std::string current_;
  std::vector<char> buffer_;
  std::uint64_t bytesDone_ = 0;
  // Where the pass stands, read when the disk is full (on the engine's thread,
  // as the entries' callbacks run).
  const zip::TempArchive* output_ = nullptr;
  std::size_t item_ = 0;             // the item being handed to the writer
  std::size_t itemsDone_ = 0;        // items whose entries are wholly in the archive
  std::uint64_t entriesEnd_ = 0;     // where the last of those entries ends
  std::uint64_t storedWritten_ = 0;  // their data, as stored
  std::string roomRefusal_;          // why no room was made, said if the pass fails for it
  std::uint64_t bytesPosted_ = ~std::uint64_t{0};
  // For Advance: what the sources expand to, the files done with, those in
  // the archive and their sizes, the phase.
  const std::vector<zip::SourceItem>* items_ = nullptr;
  std::uint64_t totalFiles_ = 0, totalBytes_ = 0;
  std::uint64_t filesDone_ = 0, storedFiles_ = 0, storedBytes_ = 0;
  bool checking_ = false, kept_ = false;
  zip::ReadBack* readBack_ = nullptr;
  ZipProgress advancePosted_ = [] {
    ZipProgress never;
    never.files = ~std::uint64_t{0};
    return never;
  }();
  std::uint64_t skipped_ = 0;
  std::uint64_t readErrors_ = 0;
  std::uint64_t unreadableSources_ = 0;  // named by the set, or met in a walk, and not readable or too large
  bool fat_ = false;                     // the archive goes onto FAT
  std::uint64_t changedFiles_ = 0;       // still changing after being read three times
  // Reuse of the earlier archive.
  int level_ = 6;
  timespec expansionStart_{};  // the file system's clock before the sources were looked at
  std::unique_ptr<zip::ReuseCache> previous_;       // the files cache of the earlier archive
  std::optional<zip::ReuseCache> newCache_;          // the new archive's, in this pass
  const std::string* password_ = nullptr;  // the pass's password
  bool passwordConfirmed_ = false;
  std::optional<zip::Seal> seal_;  // with a password: what this pass put in the archive
  std::unordered_map<std::uint64_t, bool> stableDevices_;
  std::uint64_t copied_ = 0;
  std::string againReason_;
  bool fullWhileReusing_ = false;
};

}  // namespace

struct mvkZip::Impl {
  std::shared_ptr<Shared> shared;
  Settings settings;
  std::thread worker;
  std::atomic<bool> running{false};
};

mvkZip::mvkZip(ZipEvents& events, Dispatcher dispatcher) : impl_(std::make_unique<Impl>()) {
  impl_->shared = std::make_shared<Shared>(events, std::move(dispatcher));
}

mvkZip::~mvkZip() {
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->ownerGone = true;
  }
  impl_->shared->answered.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

void mvkZip::ZipFileName(const std::string& path) { impl_->settings.zipFileName = path; }
void mvkZip::Encrypt(bool on) { impl_->settings.encrypt = on; }
void mvkZip::IncludeEmptyFolders(bool on) { impl_->settings.emptyFolders = on; }
// Kept for the program's interface: the engine starts on StartZip alone.
void mvkZip::RunFlag(bool) {}
void mvkZip::CompressionLevel(int level) { impl_->settings.level = level < 0 ? 0 : level > 9 ? 9 : level; }

void mvkZip::SetDestination(Destination destination) { impl_->settings.destination = std::move(destination); }

int mvkZip::AddFileSpec(const std::string& fileSpec) {
  if (fileSpec.empty()) return zipresult::kParams;
  const int source = impl_->settings.sources.empty() ? -1 : static_cast<int>(impl_->settings.sources.size()) - 1;
  impl_->settings.specs.push_back({fileSpec, source});
  return zipresult::kOk;
}

void mvkZip::BeginSource(char kind, const std::string& text) { impl_->settings.sources.push_back({kind, text}); }

void mvkZip::SourceProblem(const std::string& path, int error) {
  impl_->settings.walkProblems.push_back({path, zip::FrenchReason(error), true});
}

void mvkZip::StartZip() {
  if (impl_->running.exchange(true)) return;  // one run at a time
  if (impl_->worker.joinable()) impl_->worker.join();
  impl_->shared->cancelled = false;
  auto run = std::make_shared<Run>(impl_->shared, impl_->settings);
  Impl* impl = impl_.get();
  impl_->worker = std::thread([run, impl] {
    const int result = run->Execute();
    impl->running = false;
    run->Post([result](ZipEvents& e) { e.Complete(result); });
  });
}

}  // namespace zelvane

namespace zelvane::zip {
void SetReadBackCheckForBenchmark(bool on) { readBackCheck = on; }
void SetReadObserverForTest(std::function<void(const std::string& path, int attempt)> observer) {
  readObserver = std::move(observer);
}
void SetFileSystemClockForTest(std::function<timespec()> clock) { fileSystemClock = std::move(clock); }
}  // namespace zelvane::zip
