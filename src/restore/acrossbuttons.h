// The restore window's ways into every archive of the set at once:
// "Fichiers manquants…" on the folder selected in its tree (frmManquants)
// and "Rechercher dans toutes les sauvegardes" (frmRechercheArchives).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/restore/archives.h"
#include "restore/restoreworker.h"

class QBoxLayout;
class QDialog;
class QItemSelectionModel;
class QLineEdit;

namespace zelvane {

struct AcrossSource {
  std::function<std::vector<restore::ArchiveFile>()> archives;
  // The entry name of the one folder selected, "" unless exactly one is.
  std::function<std::string()> selectedFolder;
  std::function<std::string()> password;  // the set's
  RestoreWorker::Ask ask;                 // the window's question on a file that exists
  std::function<bool()> busy;             // a restore under way in the window
};

// Adds cmdManquants to `buttons` and cmdRechercherTout to `searchRow`,
// kept enabled as `selection` and the window allow; the search starts from
// the text of `search`.
void AddAcrossButtons(QDialog& window, QBoxLayout& buttons, QBoxLayout& searchRow, QItemSelectionModel& selection,
                      const QLineEdit& search, AcrossSource source);

}  // namespace zelvane
