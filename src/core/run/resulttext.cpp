#include "core/run/runreporter.h"

#include "core/run/backuprun.h"
#include "core/zip/zipsetup.h"

namespace zelvane {

std::string ResultText(int result, bool warnings) {
  switch (result) {
    case zipresult::kOk: return warnings ? "Opération terminée avec des avertissements." : "Opération terminée.";
    case zipresult::kMemory: return "Mémoire insuffisante pour l'opération.";
    case zipresult::kAborted: return "Opération annulée par l'utilisateur.";
    case zipresult::kNothing: return "Aucune donnée à sauvegarder.";
    case kOffsiteFailed: return "Sauvegarde terminée, mais la copie hors site a échoué.";
    default: return "Des erreurs ont été rencontrées lors de la compression des fichiers.";
  }
}

}  // namespace zelvane
