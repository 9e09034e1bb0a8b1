// frmRestauration: restores files from one of a set's archives. It lists the
// set's archives in its destination, newest first (those a run set aside or
// left between two names too, with a note); shows the chosen archive's
// content as a tree with a search box; restores the selection (or all of it)
// to the original place or into a chosen folder, asking about files that
// exist, with a progress bar, a cancel button and a summary at the end.
// "Versions…" opens the versions of the one file selected (frmVersions).
#pragma once

#include <QDialog>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/restore/archives.h"
#include "core/restore/restore.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTimer;
class QTreeView;
class QTreeWidget;

namespace zelvane {

class mvkBrowser;

class frmRestauration : public QDialog {
  Q_OBJECT
 public:
  // `password` is the set's own, tried first on an encrypted archive.
  // `destination` and `setName` as FromFileName gives file names.
  frmRestauration(const QString& destination, const QString& setName, const QString& password,
                  QWidget* parent = nullptr);
  ~frmRestauration() override;  // cancels a restore under way and waits for it

  bool Running() const { return worker_.joinable(); }

 signals:
  // A restore ended and its summary was shown.
  void RestoreEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  struct Progress;
  class Events;

  void LoadArchives(const QString& destination, const QString& setName);
  void ShowArchive();
  void ApplyFilter(const QString& text);
  void StartRestore();
  bool PasswordFor(const restore::ArchiveFile& archive, std::string& password);
  restore::Answer AskExisting(const std::string& path, bool& forAll);
  void ShowProgress();
  void Finish(const restore::RestoreResult& result);
  void SetRunning(bool running);
  std::vector<std::string> Selection() const;
  // The entry name of the one file selected, "" unless exactly one file is.
  std::string SelectedFile() const;
  void ShowVersions();
  const restore::ArchiveFile* CurrentArchive() const;

  QTreeWidget* lstArchives_;
  QLineEdit* txtRecherche_;
  QTreeView* tvwContenu_;
  QStandardItemModel* model_;
  QSortFilterProxyModel* proxy_;
  QRadioButton* optOrigine_;
  QRadioButton* optDossier_;
  mvkBrowser* mvkDossier_;
  QProgressBar* prgRestauration_;
  QLabel* lblEtat_;
  QPushButton* cmdVersions_;
  QPushButton* cmdRestaurer_;
  QPushButton* cmdAnnuler_;
  QPushButton* cmdFermer_;
  QTimer* progressTimer_;

  QString destination_, setName_;
  std::string setPassword_;
  std::vector<restore::ArchiveFile> archives_;
  restore::ArchiveContent content_;
  std::map<std::string, std::string> passwords_;  // archive path → the password that opened it
  std::unique_ptr<Progress> progress_;
  std::unique_ptr<Events> events_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
  bool closeWhenDone_ = false;
};

}  // namespace zelvane
