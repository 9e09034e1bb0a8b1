// zelvane-run: runs one backup set from end to end without any window, for
// scheduled backups. Texts go to standard error; the exit code is the engine's.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/paths.h"
#include "core/run/normalise.h"
#include "core/run/prepare.h"
#include "core/zip/eventqueue.h"
#include "core/zip/mvkzip.h"
#include "platform/nodump.h"
#include "platform/notify.h"
#include "platform/offsitesettings.h"
#include "platform/settings.h"
#include "runner/remotecommands.h"
#include "runner/restorecommands.h"
#include "runner/schedulecommands.h"
#include "runner/versionscommand.h"
#include "runner/terminalbar.h"

namespace {

constexpr int kUsageError = 64;
constexpr int kPreparationFailed = 100;

constexpr const char* kHelp =
    "Usage : zelvane-run [--no-reuse] FICHIER.zlv\n"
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
    "\n"
    "Codes de sortie :\n"
    "    0  sauvegarde terminée\n"
    "    4  mémoire insuffisante\n"
    "    9  sauvegarde annulée\n"
    "   12  aucune donnée à sauvegarder\n"
    "   14  erreur d'écriture de l'archive (disque plein)\n"
    "   15  impossible de créer l'archive (destination absente ou en lecture seule)\n"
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
    "       répertoire destination inaccessible lors de la rotation des archives\n";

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
  }
};

class StderrMessages : public zelvane::MessageSink {
 public:
  zelvane::MsgAnswer Show(const std::string& text, zelvane::MsgIcon, zelvane::MsgButtons) override {
    std::fprintf(stderr, "Avertissement : %s\n", Plain(text).c_str());
    g_log += "Avertissement : " + Plain(text) + "\n";
    return zelvane::MsgAnswer::Ok;
  }
};

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '.') *p = ',';
  return text;
}

class Events : public zelvane::ZipEvents, public zelvane::CopyEvents {
 public:
  ~Events() override { std::fill(password_.begin(), password_.end(), '\0'); }
  void SetPassword(const std::string& password) { password_ = password; }

  void Progress(const std::string& sMsg) override {
    const zelvane::ProgressText text = zelvane::DecodeProgress(sMsg);
    if (text.kind == zelvane::ProgressText::Kind::kEntry) {
      current_ = text.entry;
      if (bar_.Terminal()) Draw();
      else std::fprintf(stderr, "Traite %s\n", current_.c_str());
    } else if (text.kind == zelvane::ProgressText::Kind::kMessage) {
      ClearBar();
      std::fputs(sMsg.c_str(), stderr);
      g_log += Plain(sMsg);
      warnings = true;
    }
  }
  void Cancel(const std::string&, bool& bCancel) override { bCancel = g_cancel; }
  void PasswordRequest(std::string& sPassword, bool&) override { sPassword = password_; }
  void Complete(std::int32_t lResult) override {
    ClearBar();
    result = lResult;
    done = true;
  }
  void Totals(std::uint64_t, std::uint64_t bytes) override { total_ = bytes; }
  void BytesDone(std::uint64_t bytes) override {
    done_ = bytes;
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
    std::string text;
    if (r.Ok()) {
      text = "Copie hors site terminée : " + std::to_string(r.uploaded.size()) + " archive(s) envoyée(s), " +
             std::to_string(r.deleted.size()) + " ancienne(s) supprimée(s) du stockage distant.\n";
    } else {
      copyFailed = true;
      text = r.text + "\n";
      if (!r.detail.empty()) text += "  Précisions : " + r.detail + "\n";
      warnings = true;
    }
    std::fputs(text.c_str(), stderr);
    g_log += text;
  }

  bool done = false;
  int result = 0;
  bool warnings = false;  // a message besides progress was printed
  bool copyFailed = false;

 private:
  void Draw() {
    // Files read again (they changed meanwhile) can take the count past the total.
    const double part = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_) : 0.0;
    bar_.Draw(part, Megabytes(done_) + " / " + Megabytes(total_) + " Mo  " + current_);
  }
  void ClearBar() { bar_.Clear(); }

  std::string password_;
  zelvane::runner::TerminalBar bar_;
  std::string current_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
};

// A run that ends badly tells the desktop, for nobody may be reading standard
// error; the exit code stays the run's.
int Finish(const std::string& setPath, int result, bool warnings) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) zelvane::NoticeRunEnd(setPath, result, warnings, g_log, self.string());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads a set: its password must never reach a core file.
  zelvane::KeepOutOfCoreDumps();
  if (argc >= 2 && std::strcmp(argv[1], "--notify") == 0) return zelvane::NotificationHelperMain(argc, argv);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(zelvane::runner::kRestoreHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(zelvane::runner::kScheduleHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(zelvane::runner::kRemoteHelp, stdout);
    return 0;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "--schedule") == 0 || std::strcmp(argv[1], "--unschedule") == 0))
    return zelvane::runner::ScheduleCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--remote") == 0) return zelvane::runner::RemoteCommand(argc, argv);
  const bool versions = argc >= 2 && std::strcmp(argv[1], "--versions") == 0;
  const bool restoring =
      versions || (argc >= 3 && (std::strcmp(argv[1], "--list") == 0 || std::strcmp(argv[1], "--restore") == 0));
  // --no-reuse: every file compressed again, nothing copied from the earlier archive.
  const bool noReuse = argc == 3 && std::strcmp(argv[1], "--no-reuse") == 0;
  if (noReuse) {
    argv[1] = argv[2];
    argc = 2;
  }
  if (!restoring && (argc != 2 || argv[1][0] == '\0')) {
    std::fputs(kHelp, stderr);
    return kUsageError;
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
  if (restoring) return zelvane::runner::ListOrRestore(argc, argv, g_cancel);

  zelvane::RunInputs inputs;
  inputs.setPath = zelvane::GetLongPath(argv[1]);
  inputs.keys = zelvane::LoadCipherKeys();

  zelvane::EventQueue queue;
  StderrReporter reporter;
  StderrMessages messages;
  Events events;
  zelvane::BackupRun run(events);
  run.SetReuse(!noReuse);
  zelvane::mvkZip zip(run, queue.dispatcher());
  zip.RunFlag(true);
  std::string password;
  const bool prepared = zelvane::PrepareFromSetFile(inputs, run, zip, reporter, messages, password);
  events.SetPassword(password);
  std::fill(password.begin(), password.end(), '\0');
  if (!prepared)
    return Finish(inputs.setPath, run.Refused() == zelvane::BackupRun::Refusal::Busy ? zelvane::kRunBusy
                                                                                     : kPreparationFailed,
                  false);
  if (g_cancel) {
    run.Abandon(zelvane::BackupRun::Refusal::Preparation);
    reporter.Info(zelvane::ResultText(zelvane::zipresult::kAborted));
    return zelvane::zipresult::kAborted;
  }
  if (const auto remote = zelvane::LoadRemote(inputs.setPath))
    run.SetOffsite(*remote, events, queue.dispatcher(), [] { return g_cancel.load(); });
  zip.StartZip();
  queue.RunUntil([&events] { return events.done; });
  // A failed copy does not hide an error of the run itself.
  const int result = events.copyFailed && events.result == zelvane::zipresult::kOk ? zelvane::kOffsiteFailed
                                                                                   : events.result;
  reporter.Info(zelvane::ResultText(result, events.warnings));
  return Finish(inputs.setPath, result, events.warnings);
}
