// frmVersions: the versions of one file in a set's archives, opened from the
// restore window. Lists every archive that holds the file with the archive's
// date, the file's date and size there, and whether that copy differs from
// the file on disk now; restores the chosen version, to its place or into a
// folder, through the restore core with that one file as the selection.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/restore/archives.h"
#include "core/restore/versions.h"
#include "restore/restoreworker.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;

namespace zelvane {

class ElidedLabel;
class mvkBrowser;

class frmVersions : public QDialog {
  Q_OBJECT
 public:
  // `archives`: the set's, as ListSetArchives ranks them; `entryName`: the
  // file as they name it; `setPassword`: tried first on an encrypted archive;
  // `ask`: the question on a file that exists, as the restore window asks it.
  frmVersions(std::vector<restore::ArchiveFile> archives, const std::string& entryName,
              const std::string& setPassword, RestoreWorker::Ask ask, QWidget* parent = nullptr);
  ~frmVersions() override;

  bool Running() const { return worker_->Running(); }

 signals:
  // A restore ended and its summary was shown.
  void RestoreEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void LoadVersions();
  const restore::FileVersion* CurrentVersion() const;
  bool PasswordFor(const restore::FileVersion& version, std::string& password);
  void StartRestore();
  void ShowProgress();
  void Finish(const restore::FileVersion& version, const std::string& target, const restore::RestoreResult& result);
  void SetRunning(bool running);

  ElidedLabel* lblFichier_;
  QLabel* lblDisque_;
  QTreeWidget* lstVersions_;
  QLabel* lblNonLues_;
  QRadioButton* optOrigine_;
  QRadioButton* optDossier_;
  mvkBrowser* mvkDossier_;
  QProgressBar* prgRestauration_;
  ElidedLabel* lblEtat_;
  QPushButton* cmdRestaurer_;
  QPushButton* cmdAnnuler_;
  QPushButton* cmdFermer_;
  QTimer* progressTimer_;

  const std::vector<restore::ArchiveFile> archives_;
  const std::string entryName_;
  std::string setPassword_;
  restore::FileVersions versions_;
  std::map<std::string, std::string> passwords_;  // archive path → the password that opened it
  std::unique_ptr<RestoreWorker> worker_;
  bool closeWhenDone_ = false;
};

}  // namespace zelvane
