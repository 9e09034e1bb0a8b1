// zelvane-run: runs one backup set from end to end without any window, for
// scheduled backups. Texts go to standard error; the exit code is the engine's.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/offsite/offsite.h"
#include "core/paths.h"
#include "core/version.h"
#include "core/run/folderwait.h"
#include "core/run/lastrun.h"
#include "core/run/volumes.h"
#include "core/run/normalise.h"
#include "core/run/plugged.h"
#include "core/run/power.h"
#include "core/run/runend.h"
#include "core/run/prepare.h"
#include "core/run/progressmeter.h"
#include "core/zip/eventqueue.h"
#include "core/zip/mvkzip.h"
#include "core/zip/reasons.h"
#include "platform/nodump.h"
#include "platform/notify.h"
#include "platform/exclusionsettings.h"
#include "platform/offsitesettings.h"
#include "platform/settings.h"
#include "runner/exclusioncommands.h"
#include "runner/remotecommands.h"
#include "runner/acrosscommands.h"
#include "runner/restorecommands.h"
#include "runner/runsummary.h"
#include "runner/schedulecommands.h"
#include "runner/versionscommand.h"
#include "runner/terminalbar.h"

namespace {

constexpr int kUsageError = 64;
constexpr int kPreparationFailed = 100;
// How long a run that asks for mains waits for it on battery.
constexpr int kMainsWaitSeconds = 24 * 3600;

constexpr const char* kHelp =
    "Usage : zelvane-run [-v] [--no-reuse] [--wait-destination SECONDES] [--ac-only]\n"
    "                    [--plugged DISQUE POINT daily|weekly [--not-before HH:MM]]\n"
    "                    FICHIER.zlv\n"
    "        zelvane-run --help | --version\n"
    "\n"
    "Exécute le set de sauvegarde FICHIER.zlv sans fenêtre (tâches planifiées :\n"
    "cron, minuteries systemd) : renumérote les archives précédentes, puis écrit\n"
    "la nouvelle archive dans le répertoire destination du set. Les archives\n"
    "en surnombre ne sont supprimées qu'une fois la nouvelle archive vérifiée ;\n"
    "en cas d'échec, toutes les archives antérieures retrouvent leur nom.\n"
    "Les messages vont sur la sortie d'erreur ; SIGINT ou SIGTERM annule la\n"
    "sauvegarde à tout moment sans laisser d'archive incomplète.\n"
    "Les fichiers inchangés depuis la sauvegarde précédente (même chemin,\n"
    "même inode, même taille, mêmes dates de modification et de changement)\n"
    "sont repris tels quels de l'archive précédente, puis vérifiés comme les\n"
    "autres ; --no-reuse compresse tout à nouveau.\n"
    "Sans terminal (journal de systemd), la sauvegarde se résume en quelques\n"
    "lignes : résultat, nombre de fichiers, durée, archive et avertissements ;\n"
    "-v écrit en plus une ligne par fichier traité.\n"
    "--wait-destination SECONDES : si le répertoire destination est absent\n"
    "(disque de sauvegarde non branché), attend qu'il apparaisse, au plus ce\n"
    "nombre de secondes (une notification le signale), puis sauvegarde ; passé\n"
    "ce délai, la sauvegarde échoue (code 15) sans rien modifier.\n"
    "--ac-only : sur batterie, la sauvegarde est reportée (c'est noté, et\n"
    "zelvane-run --schedules le montre) et attend le secteur, au plus 24 h ;\n"
    "elle commence dès que l'ordinateur est branché. Toujours sur batterie\n"
    "après 24 h, elle n'a pas lieu (code 0) et reste notée comme reportée.\n"
    "--plugged DISQUE POINT daily|weekly : la sauvegarde au branchement du\n"
    "disque (voir --schedule … plugged) ; elle n'a lieu que si le système de\n"
    "fichiers monté sur POINT est bien DISQUE (UUID=… ou, pour un partage\n"
    "réseau, son type et sa source) et si aucune sauvegarde du set n'a écrit\n"
    "son archive le même jour (daily) ou la même semaine (weekly) ; sinon rien\n"
    "n'est fait ni noté (code 0). --not-before HH:MM : branché plus tôt, le\n"
    "disque est attendu jusqu'à cette heure-là.\n"
    "\n"
    "Codes de sortie :\n"
    "    0  sauvegarde terminée\n"
    "    4  mémoire insuffisante\n"
    "    8  l'archive écrite n'a pas passé sa vérification : elle n'est pas\n"
    "       gardée, les archives précédentes sont intactes\n"
    "    9  sauvegarde annulée\n"
    "   12  aucune donnée à sauvegarder\n"
    "   14  erreur d'écriture de l'archive (disque plein ou fichier trop grand)\n"
    "   15  impossible de créer l'archive (destination absente ou non montée)\n"
    "   16  paramètres invalides (mot de passe vide, ...)\n"
    "   18  des fichiers n'ont pas pu être lus (l'archive contient tous les autres)\n"
    "   autres codes : erreurs du moteur de compression\n"
    "   64  ligne de commande incorrecte\n"
    "   75  une autre sauvegarde du même set est en cours dans ce répertoire\n"
    "       destination : celle-ci n'a rien écrit\n"
    "   76  sauvegarde terminée, mais la copie hors site a échoué ou a été\n"
    "       annulée : les archives locales sont intactes, la prochaine\n"
    "       sauvegarde rattrapera la copie\n"
    "  100  la sauvegarde n'a pas commencé : set illisible ou erroné, ou\n"
    "       répertoire destination inaccessible lors de la rotation des archives ;\n"
    "       aussi un set planifié qui n'existe plus (une notification propose\n"
    "       de supprimer sa planification ; rien n'est enregistré)\n"
    "\n"
    "Dossiers : messages des sauvegardes, dernières sauvegardes et notifications\n"
    "dans ~/.local/state/zelvane ($XDG_STATE_HOME) ; cache des fichiers\n"
    "inchangés dans ~/.cache/zelvane/files ($XDG_CACHE_HOME).\n";

std::atomic<bool> g_cancel{false};
// What the run said besides progress: the messages a notification opens.
std::string g_log;
extern "C" void OnSignal(int) { g_cancel = true; }

std::string Plain(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

class StderrReporter : public zelvane::RunReporter {
 public:
  void Info(const std::string& text) override {
    std::fprintf(stderr, "%s\n", Plain(text).c_str());
    g_log += Plain(text) + "\n";
    last = zelvane::FirstMessage(Plain(text));
  }
  std::string last;  // the latest text: why a run did not start
};

// The set's own warnings (another version of the file): shown at once, and
// counted with the engine's.
class StderrMessages : public zelvane::MessageSink {
 public:
  zelvane::MsgAnswer Show(const std::string& text, zelvane::MsgIcon, zelvane::MsgButtons) override {
    std::fprintf(stderr, "Avertissement : %s\n", Plain(text).c_str());
    g_log += "Avertissement : " + Plain(text) + "\n";
    said.push_back(Plain(text));
    return zelvane::MsgAnswer::Ok;
  }
  std::vector<std::string> said;
};

std::string Megabytes(std::uint64_t bytes) {
  std::string text = zelvane::runner::Megabytes(bytes);
  return text.substr(0, text.size() - 3);  // the bar says "Mo" once
}

// How a run shows itself: a bar on a terminal; otherwise (a journal) only its
// stages and summary, or also one line per file with -v.
class Events : public zelvane::ZipEvents, public zelvane::CopyEvents {
 public:
  explicit Events(bool verbose) : verbose_(verbose) {}
  ~Events() override { std::fill(password_.begin(), password_.end(), '\0'); }
  void SetPassword(const std::string& password) { password_ = password; }

  void Progress(const std::string& sMsg) override {
    const zelvane::ProgressText text = zelvane::DecodeProgress(sMsg);
    if (text.kind == zelvane::ProgressText::Kind::kEntry) {
      // -v: a line per file, above the bar on a terminal.
      if (verbose_) {
        ClearBar();
        std::fprintf(stderr, "Traite %s\n", text.entry.c_str());
      }
    } else if (text.kind == zelvane::ProgressText::Kind::kMessage) {
      ClearBar();
      if (Live()) std::fputs(sMsg.c_str(), stderr);
      g_log += Plain(sMsg);
      summary.Warning(Plain(sMsg));
      warnings = true;
    } else if (text.kind == zelvane::ProgressText::Kind::kNote) {
      ClearBar();
      std::fputs(text.entry.c_str(), stderr);  // a journal keeps it too
      g_log += Plain(text.entry);
    }
  }
  void Cancel(const std::string&, bool& bCancel) override { bCancel = g_cancel; }
  void PasswordRequest(std::string& sPassword, bool&) override { sPassword = password_; }
  void Complete(std::int32_t lResult) override {
    ClearBar();
    result = lResult;
    done = true;
  }
  void Totals(std::uint64_t files, std::uint64_t bytes) override { summary.Totals(files, bytes); }
  void ArchiveKept(const std::string& path) override { summary.Kept(path); }
  void Advance(const zelvane::ZipProgress& p) override {
    meter_.Update(p, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    summary.Advance(p);
    Draw();
  }

  void CopyStarted(const std::string& location) override {
    ClearBar();
    std::fprintf(stderr, "Copie hors site vers « %s »...\n", location.c_str());
    g_log += "Copie hors site vers « " + location + " »...\n";
  }
  void CopyProgress(const zelvane::offsite::Progress& p) override {
    const double part = p.total > 0 ? static_cast<double>(p.done) / static_cast<double>(p.total) : 0.0;
    // The bar's percentage follows the phase's name.
    if (bar_.Terminal())
      bar_.Draw(part,
                Megabytes(p.done) + " / " + Megabytes(p.total) + " Mo, " +
                    Megabytes(static_cast<std::uint64_t>(p.speed)) + " Mo/s  " + p.current,
                "Copie hors site : ");
  }
  void CopyEnded(const zelvane::offsite::Result& r) override {
    ClearBar();
    if (r.copies && !setPath.empty()) zelvane::SaveUploads(setPath, *r.copies);
    for (const std::string& note : r.notes) {
      std::fprintf(stderr, "%s\n", note.c_str());
      g_log += note + "\n";
      summary.Warning(note);
      warnings = true;
    }
    std::string text;
    copyEnd = r.Ok() ? zelvane::CopyEnd::kDone
              : r.code == zelvane::offsite::Result::Code::kCancelled ? zelvane::CopyEnd::kCancelled
                                                                      : zelvane::CopyEnd::kNone;
    if (r.Ok()) {
      text = "Copie hors site terminée : " + std::to_string(r.uploaded.size()) + " archive(s) envoyée(s), " +
             std::to_string(r.deleted.size()) + " ancienne(s) supprimée(s) du stockage distant.\n";
    } else {
      copyFailed = true;
      copyReason = zelvane::FirstMessage(r.text);
      text = r.text + "\n";
      if (!r.detail.empty()) text += "  Précisions : " + r.detail + "\n";
      warnings = true;
    }
    std::fputs(text.c_str(), stderr);
    g_log += text;
  }

  std::string setPath;  // where the uploads are recorded
  zelvane::CopyEnd copyEnd = zelvane::CopyEnd::kNone;
  bool done = false;
  int result = 0;
  bool warnings = false;  // a message besides progress was printed
  bool copyFailed = false;
  std::string copyReason;  // the French reason of a failed copy
  zelvane::runner::RunSummary summary;
  // Warnings are shown as they come, not only in the summary.
  bool Live() const { return bar_.Terminal() || verbose_; }

 private:
  // Each step its own percentage: the check comes after the writing.
  void Draw() {
    const std::string& current = meter_.Last().current;
    bar_.Draw(meter_.Part(), {meter_.Step() + " ", meter_.Counts(true), meter_.Rate(true),
                              current.empty() ? std::string() : zelvane::zip::Shown(current)});
  }
  void ClearBar() { bar_.Clear(); }

  bool verbose_;
  std::string password_;
  zelvane::runner::TerminalBar bar_;
  zelvane::ProgressMeter meter_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string OwnProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

// A run that ends badly tells the desktop, for nobody may be reading standard
// error; a good one removes the messages of an earlier bad one. The exit
// code stays the run's.
int Finish(const std::string& setPath, zelvane::RunEnd end) {
  if (zelvane::RunFailed(end.result) && end.missingDestination.empty() && !end.setUnreadable) {
    // A destination that went away (or never came) is named as such.
    zelvane::RunEnd checked = zelvane::RunEndOf(setPath, end.result, end.warnings, "", zelvane::LoadCipherKeys());
    end.missingDestination = checked.missingDestination;
  }
  zelvane::NoticeRunEnd(setPath, end, g_log, OwnProgram());
  return end.result;
}

struct RunOptions {
  bool verbose = false;
  bool noReuse = false;
  bool mainsOnly = false;
  int waitSeconds = 0;
  std::optional<zelvane::PluggedDisk> plugged;  // started by the disk's mount
  bool plugWeekly = false;
  std::optional<std::pair<int, int>> notBefore;
  std::string setPath;
};

// [-v] [--no-reuse] [--wait-destination SECONDS] [--ac-only] FILE, options in any order;
// false for anything else.
bool ParseRunOptions(int argc, char** argv, RunOptions& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-v" || word == "--verbose") {
      options.verbose = true;
    } else if (word == "--no-reuse") {
      options.noReuse = true;
    } else if (word == "--ac-only") {
      options.mainsOnly = true;
    } else if (word == "--wait-destination" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
      options.waitSeconds = std::stoi(value);
    } else if (word == "--plugged" && i + 3 < argc) {
      const std::string period = argv[i + 3];
      if (argv[i + 1][0] == '\0' || argv[i + 2][0] != '/' || (period != "daily" && period != "weekly")) return false;
      options.plugged = zelvane::PluggedDisk{argv[i + 1], zelvane::CleanPath(argv[i + 2]), ""};
      options.plugWeekly = period == "weekly";
      i += 3;
    } else if (word == "--not-before" && i + 1 < argc) {
      const auto time = zelvane::ParseScheduleWords("daily", argv[++i], false);
      if (!time) return false;
      options.notBefore = std::make_pair(time->hour, time->minute);
    } else {
      break;
    }
  }
  if (options.notBefore && !options.plugged) return false;
  // An unknown option is not a set file's name ("./-x.zlv" names one).
  if (i != argc - 1 || argv[i][0] == '\0' || argv[i][0] == '-') return false;
  options.setPath = argv[i];
  return true;
}

// A set path that names something other than a file (a folder, a pipe, a
// device) is a wrong command line, not a failed backup: the French reason,
// or "" when it is a file or is missing (the run reports a missing set).
std::string NotASetFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  const char* what = S_ISDIR(st.st_mode)                          ? "un répertoire"
                     : S_ISFIFO(st.st_mode)                        ? "un tube nommé"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "un périphérique"
                                                                   : "un fichier spécial";
  return "zelvane-run : « " + path + " » n'est pas un fichier de set (c'est " + what + ").";
}

// Nothing at the set's path, nor a folder above it that could hold it.
bool SetIsGone(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

class QuietMessages : public zelvane::MessageSink {
 public:
  zelvane::MsgAnswer Show(const std::string&, zelvane::MsgIcon, zelvane::MsgButtons) override {
    return zelvane::MsgAnswer::Ok;
  }
};

// A set whose destination folder is missing waits for it, at most `limit`:
// says so (standard error and the desktop), then returns how long it waited,
// or nullopt when a stop came first.
std::optional<std::chrono::seconds> WaitForDestination(const std::string& setPath, int limit,
                                                       const zelvane::CipherKeys& keys, std::string& destination) {
  QuietMessages quiet;
  const zelvane::RunSetCheck check = zelvane::ReadSetForRun(setPath, keys, quiet);
  if (!check.set) return std::chrono::seconds(0);
  // Ready once the folder is there, on its disk (not a mount point left
  // behind, nor the folder udisks makes before it mounts) and writable.
  std::optional<zelvane::RememberedVolume> last;
  if (const auto record = zelvane::ReadLastRun(setPath))
    for (const auto& volume : record->volumes)
      if (volume.path == zelvane::CleanPath(check.set->destination)) last = volume;
  const std::string folder = check.set->destination;
  const auto ready = [folder, last] {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0 &&
           !zelvane::AbsentDisk(folder, last);
  };
  if (ready()) return std::chrono::seconds(0);
  destination = check.set->destination;
  const zelvane::RunNotice notice = zelvane::MakeWaitingNotice(setPath, destination, limit);
  std::fprintf(stderr, "%s\n", notice.body.c_str());
  std::fflush(stderr);
  zelvane::StartNotification(OwnProgram(), notice);

  // The stops are held back outside the wait so that none falls between the
  // look at the flag and the wait.
  sigset_t stops, during;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &during);
  const auto start = std::chrono::steady_clock::now();
  const zelvane::FolderWait outcome =
      zelvane::WaitForFolder(destination, std::chrono::seconds(limit), g_cancel, &during, ready);
  sigprocmask(SIG_SETMASK, &during, nullptr);
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  switch (outcome) {
    case zelvane::FolderWait::Cancelled: return std::nullopt;
    case zelvane::FolderWait::Present:
      std::fprintf(stderr, "Le répertoire destination est disponible : la sauvegarde commence.\n");
      return waited;
    case zelvane::FolderWait::TimedOut:
      std::fprintf(stderr, "Le répertoire destination est toujours absent après %s d'attente.\n",
                   zelvane::DescribeWait(std::chrono::seconds(limit)).c_str());
      return std::chrono::seconds(limit);
  }
  return waited;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads a set: its password must never reach a core file.
  zelvane::KeepOutOfCoreDumps();
  if (argc >= 2 && (std::strcmp(argv[1], "--notify") == 0 || std::strcmp(argv[1], "--withdraw") == 0))
    return zelvane::NotificationHelperMain(argc, argv);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(zelvane::runner::kRestoreHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(zelvane::runner::kScheduleHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(zelvane::runner::kRemoteHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(zelvane::runner::kExcludeHelp, stdout);
    return 0;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "--schedule") == 0 || std::strcmp(argv[1], "--unschedule") == 0))
    return zelvane::runner::ScheduleCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--schedules") == 0) return zelvane::runner::ListSchedulesCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--remote") == 0) return zelvane::runner::RemoteCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--exclude") == 0) return zelvane::runner::ExcludeCommand(argc, argv);
  const bool versions = argc >= 2 && std::strcmp(argv[1], "--versions") == 0;
  const bool missing = argc >= 2 && std::strcmp(argv[1], "--missing") == 0;
  const bool search = argc >= 2 && std::strcmp(argv[1], "--search") == 0;
  const bool restoring =
      versions || missing || search || (argc >= 3 && (std::strcmp(argv[1], "--list") == 0 || std::strcmp(argv[1], "--restore") == 0));
  if (argc == 2 && std::strcmp(argv[1], "--messages-service") == 0) return zelvane::MessagesServiceMain(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zelvane-run %s\n", std::string(zelvane::kProgramVersion).c_str());
    return 0;
  }
  RunOptions options;
  if (!restoring && !ParseRunOptions(argc, argv, options)) {
    std::fputs(kHelp, stderr);
    return kUsageError;
  }
  if (!restoring) {
    // Before anything is recorded or notified: no backup was asked for.
    if (const std::string why = NotASetFile(options.setPath); !why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return kUsageError;
    }
  }

  // From the start, the rotation included: a stop asks the run to end
  // cleanly. A file-size limit is a write error, not a kill.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGXFSZ, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);  // whatever mask the runner was started with
  if (versions) return zelvane::runner::ListVersions(argc, argv, g_cancel);
  if (missing) return zelvane::runner::MissingFiles(argc, argv, g_cancel);
  if (search) return zelvane::runner::SearchArchives(argc, argv, g_cancel);
  if (restoring) return zelvane::runner::ListOrRestore(argc, argv, g_cancel);

  zelvane::RunInputs inputs;
  inputs.setPath = zelvane::GetLongPath(options.setPath);
  inputs.keys = zelvane::LoadCipherKeys();
  StderrReporter reporter;
  zelvane::RunEnd end;

  // Started by a mount at the disk's place: another disk mounted there, or a
  // set already saved in the period, is nothing to do, not a failure.
  if (options.plugged) {
    const auto there = [&options] { return zelvane::DiskIsMounted(*options.plugged); };
    if (!there()) {
      std::fprintf(stderr, "Le disque monté sur %s n'est pas celui de la sauvegarde : rien à faire.\n",
                   options.plugged->mountPoint.c_str());
      return 0;
    }
    if (options.notBefore) {
      if (const auto at = zelvane::NotBeforeToday(options.notBefore->first, options.notBefore->second,
                                                  static_cast<std::int64_t>(std::time(nullptr)))) {
        std::fprintf(stderr, "Disque branché : la sauvegarde commencera à %02d:%02d.\n", options.notBefore->first,
                     options.notBefore->second);
        std::fflush(stderr);
        sigset_t stops, during;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigprocmask(SIG_BLOCK, &stops, &during);
        // Looks at the disk every half minute: unplugged meanwhile, nothing is done.
        bool gone = false;
        for (std::int64_t now = std::time(nullptr); !g_cancel && !gone && now < *at; now = std::time(nullptr)) {
          const timespec step{std::min<std::int64_t>(30, *at - now), 0};
          ppoll(nullptr, 0, &step, &during);
          gone = !there();
        }
        sigprocmask(SIG_SETMASK, &during, nullptr);
        if (g_cancel) return zelvane::zipresult::kAborted;
        if (gone) {
          std::fprintf(stderr, "Le disque a été débranché avant %02d:%02d : rien à faire.\n",
                       options.notBefore->first, options.notBefore->second);
          return 0;
        }
      }
    }
    if (zelvane::RanInPeriod(zelvane::ReadLastRun(inputs.setPath), options.plugWeekly,
                             static_cast<std::int64_t>(std::time(nullptr)))) {
      std::fprintf(stderr, "Une sauvegarde du set a déjà eu lieu %s : rien à faire.\n",
                   options.plugWeekly ? "cette semaine" : "aujourd'hui");
      return 0;
    }
  }

  // A scheduled set whose file has gone: the schedule is what is wrong, not
  // a backup. Nothing is recorded; the notification offers to remove it.
  if (const std::string key = zelvane::ScheduledSetPath(inputs.setPath); SetIsGone(key)) {
    if (const zelvane::Schedule schedule = zelvane::ReadSchedule(key); schedule.kind != zelvane::Schedule::Kind::None) {
      const zelvane::RunNotice notice = zelvane::MakeSetGoneNotice(key, schedule);
      std::fprintf(stderr, "%s\nPour supprimer la planification : zelvane-run --unschedule %s\n", notice.body.c_str(),
                   key.c_str());
      zelvane::StartNotification(OwnProgram(), notice);
      return kPreparationFailed;
    }
  }

  // On battery a run that asks for mains waits for it, put off on record;
  // the run that starts on mains makes it up.
  if (options.mainsOnly && zelvane::OnBattery()) {
    zelvane::RecordPutOff(inputs.setPath, static_cast<std::int64_t>(std::time(nullptr)));
    std::fprintf(stderr, "L'ordinateur est sur batterie : la sauvegarde attendra le secteur (au plus %s).\n",
                 zelvane::DescribeWait(std::chrono::seconds(kMainsWaitSeconds)).c_str());
    std::fflush(stderr);
    sigset_t stops, during;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &during);
    const zelvane::PowerWait power =
        zelvane::WaitForMains(std::chrono::seconds(kMainsWaitSeconds), g_cancel, &during);
    sigprocmask(SIG_SETMASK, &during, nullptr);
    if (power == zelvane::PowerWait::Cancelled) {
      reporter.Info(zelvane::ResultText(zelvane::zipresult::kAborted));
      return zelvane::zipresult::kAborted;
    }
    if (power == zelvane::PowerWait::TimedOut) {
      // Still put off: the next run on mains makes it up.
      std::fprintf(stderr, "Toujours sur batterie après %s : la sauvegarde est reportée à la prochaine sur secteur.\n",
                   zelvane::DescribeWait(std::chrono::seconds(kMainsWaitSeconds)).c_str());
      return 0;
    }
    std::fprintf(stderr, "L'ordinateur est sur secteur : la sauvegarde commence.\n");
  }
  if (options.mainsOnly) zelvane::ClearPutOff(inputs.setPath);

  std::chrono::seconds waited{0};
  if (options.waitSeconds > 0 && !g_cancel) {
    const auto wait = WaitForDestination(inputs.setPath, options.waitSeconds, inputs.keys, end.missingDestination);
    if (!wait) {
      zelvane::WithdrawNotification(OwnProgram(), zelvane::NoticeTag(inputs.setPath));
      reporter.Info(zelvane::ResultText(zelvane::zipresult::kAborted));
      return zelvane::zipresult::kAborted;
    }
    waited = *wait;
    // "En attente" is over: the run starts, or its end says it gave up.
    if (*wait < std::chrono::seconds(options.waitSeconds))
      zelvane::WithdrawNotification(OwnProgram(), zelvane::NoticeTag(inputs.setPath));
    end.waitedSeconds = static_cast<int>(waited.count());
    if (*wait < std::chrono::seconds(options.waitSeconds)) end.missingDestination.clear();  // it came
  }

  zelvane::EventQueue queue;
  StderrMessages messages;
  Events events(options.verbose);
  events.summary.Waited(waited);
  zelvane::BackupRun run(events);
  run.SetReuse(!options.noReuse);
  zelvane::mvkZip zip(run, queue.dispatcher());
  zip.RunFlag(true);
  std::string password;
  run.SetExclusions(zelvane::LoadExclusions(inputs.setPath));
  const bool prepared = zelvane::PrepareFromSetFile(inputs, run, zip, reporter, messages, password);
  events.SetPassword(password);
  std::fill(password.begin(), password.end(), '\0');
  if (!prepared) {
    end.result = run.Refused() == zelvane::BackupRun::Refusal::Busy     ? zelvane::kRunBusy
                 : run.Refused() == zelvane::BackupRun::Refusal::Absent ? zelvane::zipresult::kCreate
                                                                         : kPreparationFailed;
    if (run.Refused() == zelvane::BackupRun::Refusal::Absent && end.missingDestination.empty()) {
      QuietMessages quiet;
      if (const auto check = zelvane::ReadSetForRun(inputs.setPath, inputs.keys, quiet); check.set)
        end.missingDestination = check.set->destination;
    }
    end.setUnreadable = run.Refused() == zelvane::BackupRun::Refusal::Set;
    end.firstError = reporter.last;
    return Finish(inputs.setPath, end);
  }
  if (g_cancel) {
    run.Abandon(zelvane::BackupRun::Refusal::Preparation);
    reporter.Info(zelvane::ResultText(zelvane::zipresult::kAborted));
    return zelvane::zipresult::kAborted;
  }
  if (const auto remote = zelvane::LoadRemote(inputs.setPath)) {
    events.setPath = inputs.setPath;
    run.SetOffsite(*remote, events, queue.dispatcher(), [] { return g_cancel.load(); });
  }
  zip.StartZip();
  queue.RunUntil([&events] { return events.done; });
  for (const std::string& text : messages.said) events.summary.Warning(text);
  // A failed copy does not hide an error of the run itself.
  end.result = events.copyFailed && events.result == zelvane::zipresult::kOk ? zelvane::kOffsiteFailed
                                                                             : events.result;
  end.warnings = events.warnings || !messages.said.empty();
  end.firstError = messages.said.empty() ? events.summary.FirstWarning() : zelvane::FirstMessage(messages.said.front());
  if (end.result == zelvane::kOffsiteFailed) end.firstError = events.copyReason;
  end.copyCancelled = events.copyEnd == zelvane::CopyEnd::kCancelled;
  reporter.Info(zelvane::ResultText(end.result, end.warnings, events.copyEnd));
  const std::string logPath =
      zelvane::RunNeedsNotice(end.result, end.warnings) ? zelvane::RunLogPath(inputs.setPath) : std::string();
  for (const std::string& line : events.summary.Lines(!events.Live(), logPath)) std::fprintf(stderr, "%s\n", line.c_str());
  const int code = Finish(inputs.setPath, end);
  // A cancelled copy's temporary is being removed: a few seconds for it.
  zelvane::offsite::AwaitCleanUps(std::chrono::seconds(5));
  return code;
}
