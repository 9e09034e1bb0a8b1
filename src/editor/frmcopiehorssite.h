// frmCopieHorsSite: the editor's "Copie hors site..." dialog. Shows and
// changes the off-site copy of one saved set (rclone remote, folder, how many
// archives it keeps), tries a location on demand without blocking, and keeps
// the choice in the user's settings. The set file itself does not change.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/offsite/setup.h"

namespace zelvane {

class frmCopieHorsSite : public QDialog {
  Q_OBJECT
 public:
  // `setPath`: the saved set's absolute path (the settings key); `setName`:
  // the name its archives take; `setKept`: how many it keeps locally.
  // `remotes`: what `rclone listremotes` gave ("nas:"), its failure shown.
  frmCopieHorsSite(const std::string& setPath, const std::string& setName, int setKept,
                   const offsite::Remotes& remotes, QWidget* owner = nullptr);
  ~frmCopieHorsSite() override;

  // The location that the remote and folder boxes make together.
  QString Location() const;
  // True while a trial runs.
  bool Trying() const { return trial_.joinable() && !trialDone_; }

 signals:
  void TrialEnded();

 private:
  void OnTest();
  void OnOK();
  void OnRemove();
  void StopTrial();

  std::string setPath_;
  std::string setName_;
  QComboBox* comStockage_;
  QLineEdit* txtDossier_;
  QSpinBox* spnNombre_;
  QPushButton* cmdTester_;
  QLabel* lblResultat_;
  QPushButton* cmdOK_;
  QPushButton* cmdSupprimer_;
  std::thread trial_;
  std::atomic<bool> cancelTrial_{false};
  bool trialDone_ = false;
  int trialNumber_ = 0;  // a late answer of a trial stopped for a newer one is dropped
};

// Asks once for the password of rclone's encrypted configuration, for the
// user's keyring.
class frmMotDePasseRclone : public QDialog {
  Q_OBJECT
 public:
  // `refused`: the keyring's password did not open the configuration.
  explicit frmMotDePasseRclone(QWidget* owner = nullptr, bool refused = false);
  QString Password() const;

 private:
  QLineEdit* txtMotDePasse_;
};

// The "Copie hors site..." command for the set saved at `setPath`: without
// rclone it says so and changes nothing, otherwise it opens the dialog. An
// encrypted rclone configuration whose password the keyring lacks (and that
// RCLONE_CONFIG_PASS does not give) has it asked for first, and stored
// with `secret-tool store` (the password on its standard input only), so
// that the copies that follow the runs find it there.
void CopieHorsSiteCommand(const std::string& setPath, const std::string& setName, int setKept, QWidget* owner);

}  // namespace zelvane
