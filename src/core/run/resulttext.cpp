#include "core/run/runreporter.h"

#include "core/zip/zipsetup.h"

namespace zelvane {

std::string ResultText(int result) {
  switch (result) {
    case zipresult::kOk: return "Opération terminée.";
    case zipresult::kMemory: return "Mémoire insuffisante pour l'opération.";
    case zipresult::kAborted: return "Opération annulée par l'utilisateur.";
    case zipresult::kNothing: return "Aucune donnée à sauvegarder.";
    default: return "Des erreurs ont été rencontrées lors de la compression des fichiers.";
  }
}

}  // namespace zelvane
