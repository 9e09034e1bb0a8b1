// frmRechercheArchives: "Rechercher dans toutes les sauvegardes", opened from
// the restore window: the files of every archive of the set whose name holds
// the search (without regard to case or accents), one row for each version
// (identical copies together) with the dates of the archives that hold it;
// the rows selected are restored, each from the newest archive of its
// version.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "restore/acrossdialog.h"

class QLineEdit;
class QPushButton;

namespace zelvane {

class frmRechercheArchives : public AcrossDialog {
  Q_OBJECT
 public:
  // `ask`: the question on a file that exists, as the restore window asks it.
  frmRechercheArchives(std::vector<restore::ArchiveFile> archives, const QString& search,
                       const std::string& setPassword, RestoreWorker::Ask ask, QWidget* parent = nullptr);

 protected:
  void Relist() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* txtRecherche_;
  QPushButton* cmdRechercher_;
};

}  // namespace zelvane
