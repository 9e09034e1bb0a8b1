// The desktop program's entry point: reads the command line and starts the
// window that its form asks for.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/commandline.h"
#include "core/offsite/offsite.h"
#include "core/paths.h"
#include "core/version.h"
#include "app/frmabout.h"
#include "app/programicon.h"
#include "controls/filenames.h"
#include "editor/frmaddfiles.h"
#include "editor/frmedition.h"
#include "restore/frmrestauration.h"
#include "schedule/frmplanifier.h"
#include "platform/association.h"
#include "platform/help/help.h"
#include "platform/nodump.h"
#include "platform/notify.h"
#include "platform/offsitesettings.h"
#include "platform/settings.h"
#include "run/frmexecution.h"
#include "run/runsetfile.h"

namespace {

// Qt's own dialogs and buttons in French.
void LoadFrenchTranslations(QApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
}

constexpr const char* kUsage =
    "Usage : zelvane                  l'éditeur, sur le set le plus récent\n"
    "        zelvane /e FICHIER.zlv   l'éditeur, sur ce set\n"
    "        zelvane FICHIER.zlv      exécute ce set dans la fenêtre d'exécution\n"
    "        zelvane --help | --version\n"
    "Les sauvegardes sans fenêtre (tâches planifiées) : zelvane-run --help.\n";
constexpr int kUsageError = 64;

// A set to run that cannot be one: an option, something other than a file,
// or several words that together name nothing (two set files). The French
// reason, "" when the run may go on (a missing set is the run's to report).
std::string WrongRunLine(const std::vector<std::string>& arguments, const std::string& path) {
  if (!arguments.empty() && arguments.front().size() > 1 && arguments.front()[0] == '-')
    return "option inconnue : " + arguments.front();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return arguments.size() > 1 ? "un seul fichier de set à la fois (« " + path + " » n'existe pas)" : "";
  if (S_ISREG(st.st_mode)) return "";
  return "« " + path + " » n'est pas un fichier de set (c'est " +
         (S_ISDIR(st.st_mode) ? "un répertoire" : S_ISFIFO(st.st_mode) ? "un tube nommé" : "un fichier spécial") + ")";
}

// The program's end: a cancelled copy's temporary being removed gets a few
// seconds.
int Ended(int code) {
  zelvane::offsite::AwaitCleanUps(std::chrono::seconds(5));
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads a set: its password must never reach a core file.
  zelvane::KeepOutOfCoreDumps();
  // Answered without a display.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zelvane %s\n", std::string(zelvane::kProgramVersion).c_str());
    return 0;
  }
  // A file-size limit makes writing the archive fail (reported), not a kill
  // that would leave the run's renamed archives behind.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName(QStringLiteral("Zelvane"));
  // Taskbars match the windows with the installed desktop entry and its icon.
  QApplication::setDesktopFileName(QStringLiteral("zelvane"));
  QApplication::setWindowIcon(zelvane::ProgramIcon());
  LoadFrenchTranslations(app);

  // Raw bytes, so that any file name reaches the program unchanged.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const zelvane::StartRequest request = zelvane::ParseCommandLine(arguments);

  if (request.form == zelvane::StartRequest::Form::RunSet) {
    // No backup was asked for: nothing is recorded or notified.
    if (const std::string why = WrongRunLine(arguments, request.path); !why.empty()) {
      std::fprintf(stderr, "zelvane : %s\n%s", why.c_str(), kUsage);
      return kUsageError;
    }
  }

  switch (request.form) {
    case zelvane::StartRequest::Form::RunSet: {
      // The run window alone; the program ends with it.
      auto* window = new zelvane::frmExecution(zelvane::PreparationFromSetFile(request.path));
      window->SetRemoteOf(request.path);
      window->setAttribute(Qt::WA_DeleteOnClose);
      // Opened from the desktop, maybe unattended: a bad end is also notified.
      window->onEnded = [path = request.path](int result, bool warnings, const QString& messages) {
        const std::string said = messages.toStdString();
        zelvane::NoticeRunEnd(path, zelvane::RunEndOf(path, result, warnings, said, zelvane::LoadCipherKeys()), said,
                              zelvane::RunnerBesideProgram().toStdString());
      };
      QObject::connect(window, &QDialog::finished, &app, &QApplication::quit);
      window->show();
      return Ended(app.exec());
    }
    case zelvane::StartRequest::Form::EditSet:
    case zelvane::StartRequest::Form::Editor: {
      if (request.form == zelvane::StartRequest::Form::Editor) zelvane::RegisterFileTypeIfUnknown();  // silently
      zelvane::frmEdition editor;
      editor.onHelp = [](QWidget* parent) { zelvane::ShowHelp(parent); };
      editor.onFileAssociation = [] { zelvane::FileAssociationCommand(); };
      editor.onAddSources = [](zelvane::frmEdition& e) {
        zelvane::frmAddFiles dialog(e);
        dialog.exec();
      };
      editor.onRestore = [](zelvane::frmEdition& e) {
        zelvane::frmRestauration window(e.Destination(), e.ArchivePrefix(), e.pcPwd, &e);
        // A saved set's off-site copy, listed after its own archives.
        if (!e.CurrentSetPath().isEmpty()) {
          const std::string setPath = zelvane::GetLongPath(zelvane::ToFileName(e.CurrentSetPath()));
          if (const auto remote = zelvane::LoadRemote(setPath)) window.ListRemote(remote->location, remote->identity);
        }
        window.exec();
      };
      editor.onRestoreWithoutSet = [](zelvane::frmEdition& e) {
        zelvane::frmRestauration window(QString(), QString(), QString(), &e);
        if (window.OpenFolderOrAsk(e.Destination())) window.exec();
      };
      editor.onSchedule = [](zelvane::frmEdition& e) {
        zelvane::SystemctlUserManager manager;
        zelvane::frmPlanifier dialog(e.CurrentSetPath(), zelvane::RunnerBesideProgram(), manager, &e);
        dialog.exec();
      };
      editor.onAbout = [](QWidget* parent) {
        zelvane::frmAbout about(parent);
        about.exec();
      };
      editor.show();
      if (request.form == zelvane::StartRequest::Form::EditSet) {
        editor.OpenFich(zelvane::FromFileName(request.path), true);  // any bytes, as the run form takes them
      } else if (const QString recent = zelvane::MRUPath(editor.Recent(), 1); !recent.isEmpty()) {
        editor.OpenFich(recent, false);  // silently: the set may be gone
      }
      return Ended(app.exec());
    }
  }
  return 0;
}
