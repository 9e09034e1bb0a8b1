/*
 * Opens a file or URL and reduces the outcome to one number, where anything above 32 is success.
 * An installed opener goes first; without one the desktop's services are used. Failures can be put
 * into a French message box, chosen by that number.
 */
#include "platform/shellexec.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/dialogs.h"

namespace zelvane {
namespace {

constexpr long SE_ERR_FNF = 2;
constexpr long SE_ERR_NOASSOC = 31;

// A leading slash decides: "/tmp/a.txt" must exist or the answer is 2. Anything else must parse as
// a URL with a scheme, so a bare "a.txt" also gives 2 and is never looked up on disk.
long DesktopOpen(const std::string& file, const std::string& operation) {
  if (!operation.empty() && operation != "open") return SE_ERR_NOASSOC;
  const QString text = QString::fromStdString(file);
  QUrl url;
  if (text.startsWith('/')) {
    if (!QFileInfo::exists(text)) return SE_ERR_FNF;
    url = QUrl::fromLocalFile(text);
  } else {
    url = QUrl(text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) return SE_ERR_FNF;
  }
  return QDesktopServices::openUrl(url) ? kShellExecOk : SE_ERR_NOASSOC;
}

ShellOpener& Opener() {
  static ShellOpener opener;
  return opener;
}

}  // namespace

std::string ShellExecErrorText(long result) {
  switch (result) {
    case 0: return "Mémoire insuffisante.";
    case 2: return "Fichier non trouvé.";
    case 3: return "Erreur dans le chemin.";
    case 5: return "Accès au fichier refusé.";
    case 8: return "Mémoire insuffisante.";
    case 11: return "Erreur lors de l'ouverture du fichier.";
    case 26: return "Violation de partage.";
    case 27: return "Ce type de fichier n'a pas d'association valide.";
    case 28: return "Délai d'attente dépassé.";
    case 29: return "Erreur dans la transaction DDE.";
    case 30: return "L'application demandée est occupée.";
    case 31: return "Aucune application n'est associée à ce type de fichier.";
    case 32: return "Une DLL requise n'a pas été trouvée.";
    default: return "Une erreur est survenue pendant l'ouverture du fichier.";
  }
}

long ShellExec(const std::string& file, const std::string& operation, const std::string& /*parameters*/,
               const std::string& /*directory*/, int /*showCommand*/, QWidget* /*owner*/, bool showErrors) {
  const long result = Opener() ? Opener()(file, operation) : DesktopOpen(file, operation);
  // The limit applies to installed openers too: they must answer more than 32 for success, as 32
  // itself still brings up the box.
  if (showErrors && result <= 32) CurrentDialogs().Show(ShellExecErrorText(result), MsgIcon::Error, MsgButtons::Ok);
  return result;
}

void SetShellOpener(ShellOpener opener) { Opener() = std::move(opener); }

}  // namespace zelvane
