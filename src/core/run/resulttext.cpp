// The texts that end a run: the run window's (ResultText) and the
// notification's (RunEndText), side by side so that one code has one meaning.
#include "core/run/runend.h"
#include "core/run/runreporter.h"

#include "core/run/backuprun.h"
#include "core/run/folderwait.h"
#include "core/zip/zipsetup.h"

namespace zelvane {

// `copy` matters for two results only: a success adds that the copy was made, and kOffsiteFailed
// tells a cancelled copy from a failed one.
std::string ResultText(int result, bool warnings, CopyEnd copy) {
  const char* copied = copy == CopyEnd::kDone ? " et copiée hors site" : "";
  switch (result) {
    case zipresult::kOk:
      return std::string(warnings ? "Opération terminée avec des avertissements" : "Opération terminée") + copied + ".";
    case zipresult::kMemory: return "Mémoire insuffisante pour l'opération.";
    case zipresult::kAborted: return "Opération annulée par l'utilisateur.";
    case zipresult::kNothing: return "Aucune donnée à sauvegarder.";
    case kOffsiteFailed:
      return copy == CopyEnd::kCancelled ? "Sauvegarde terminée, mais la copie hors site a été annulée."
                                         : "Sauvegarde terminée, mais la copie hors site a échoué.";
    // Codes such as kWrite, kOpen or kTest share this general text; RunEndText tells them apart.
    default: return "Des erreurs ont été rencontrées lors de la compression des fichiers.";
  }
}

// Being cancelled is not a failure, but having nothing to save is, and so is a failed off-site
// copy although the archive was made.
bool RunFailed(int result) { return result != zipresult::kOk && result != zipresult::kAborted; }

// Returns the first line that is not blank, without its trailing spaces, or "" when there is none.
// A longer line is cut to at most 200 bytes, not characters, before the ellipsis is added.
std::string FirstMessage(const std::string& messages) {
  constexpr std::size_t kMax = 200;
  std::size_t start = 0;
  while (start < messages.size()) {
    // A "\r\n" pair yields an empty line between its two characters, which is skipped like any
    // blank one.
    std::size_t end = messages.find_first_of("\r\n", start);
    if (end == std::string::npos) end = messages.size();
    std::string line = messages.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) {
      if (line.size() <= kMax) return line;
      // Steps back over UTF-8 continuation bytes so that no character is split: with an "é" in
      // bytes 199 and 200, the cut moves from 200 to 199 and the whole letter goes.
      std::size_t cut = kMax;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      return line.substr(0, cut) + "…";
    }
    start = end + 1;
  }
  return {};
}

// The order of the tests counts: success and cancellation come first, then a missing destination,
// which overrides every other code, and only then the code itself.
std::string RunEndText(const RunEnd& end) {
  // " : <first error>" when there is one.
  const auto detail = [&end](const std::string& text) {
    // The full stop is added only without an error, so the texts passed in must not end with one;
    // the error is shown as it came.
    return end.firstError.empty() ? text + "." : text + " : " + end.firstError;
  };
  // An error text is shown only along with warnings; a plain success leaves it out.
  if (end.result == zipresult::kOk)
    return end.warnings ? detail("Sauvegarde terminée avec des avertissements") : "Sauvegarde terminée.";
  if (end.result == zipresult::kAborted) return "Sauvegarde annulée.";
  if (!end.missingDestination.empty()) {
    std::string text = "Le répertoire destination « " + end.missingDestination +
                       " » est absent (disque de sauvegarde non branché ?)";
    // Says how long the run waited for the disk, only when it did wait.
    if (end.waitedSeconds > 0) text += " : attendu " + DescribeWait(std::chrono::seconds(end.waitedSeconds)) + " en vain";
    return text + ". Aucune sauvegarde n'a été faite ; les précédentes sont intactes.";
  }
  switch (end.result) {
    case kRunBusy: return "Une autre sauvegarde de ce set est en cours : celle-ci n'a rien écrit.";
    case kOffsiteFailed:
      // A cancelled copy has no error to explain, so firstError is left out here and the text
      // carries its own full stop.
      if (end.copyCancelled)
        return "La sauvegarde est faite, mais sa copie hors site a été annulée ; elle sera reprise à la prochaine "
               "sauvegarde.";
      return detail("La sauvegarde est faite, mais sa copie hors site a échoué ; elle sera reprise à la prochaine "
                    "sauvegarde");
    // The missing folder was dealt with above, so what remains is a set that cannot be used or a
    // destination that cannot be reached.
    case kRunNotStarted:
      return end.setUnreadable ? detail("Le set de sauvegarde ne peut pas être utilisé")
                               : detail("Le répertoire destination n'est pas accessible");
    case zipresult::kWrite:
      return detail("Le disque de destination est plein ou refuse l'écriture ; les sauvegardes précédentes sont "
                    "intactes");
    case zipresult::kCreate: return detail("L'archive n'a pas pu être créée dans le répertoire destination");
    case zipresult::kOpen: return detail("Des fichiers n'ont pas pu être lus (l'archive contient tous les autres)");
    case zipresult::kNothing: return "Aucune donnée à sauvegarder : les sources du set ne contiennent aucun fichier.";
    case zipresult::kMemory: return "Mémoire insuffisante : la sauvegarde n'a pas pu se faire.";
    case zipresult::kParams: return detail("Le set de sauvegarde est incomplet");
    case zipresult::kTest:
      return detail("L'archive écrite n'a pas passé sa vérification ; les sauvegardes précédentes sont intactes");
    // The number is shown because no text above stands for this code.
    default: return detail("La sauvegarde a échoué (code " + std::to_string(end.result) + ")");
  }
}

}  // namespace zelvane
