// AcrossDialog: what the windows over every archive of a set share
// (frmManquants, frmRechercheArchives): a list of files, each from one
// archive, built off the window's thread with a busy bar; restores the rows
// selected in one go, archive after archive, through the restore worker, to
// their places or into a folder; a summary at the end.
#pragma once

#include <QDialog>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/restore/acrossarchives.h"
#include "core/restore/archives.h"
#include "restore/restoreworker.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QVBoxLayout;

namespace zelvane {

class ElidedLabel;
class mvkBrowser;

class AcrossDialog : public QDialog {
  Q_OBJECT
 public:
  ~AcrossDialog() override;  // stops a listing or a restore under way and waits for it

  // A listing or a restore is under way.
  bool Busy() const { return listing_ || worker_->Running() || !steps_.empty(); }

 signals:
  // The list is shown (or its failure said).
  void Listed();
  // A restore ended and its summary was shown.
  void RestoreEnded();

 protected:
  struct Row {
    restore::MissingFile file;  // what is restored: the entry of `file.newest`
    QStringList cells;
  };
  struct Rows {
    std::vector<Row> rows;
    std::vector<restore::UnreadArchive> unread;
    bool cancelled = false;
    QString found;  // said when rows were found ("3 fichiers")
  };
  using Listing = std::function<Rows(const std::atomic<bool>& cancel)>;

  // `keepPaths`: into a folder, rows keep their whole original path (else
  // each arrives under its own name). `ask`: the question on a file that
  // exists.
  AcrossDialog(std::vector<restore::ArchiveFile> archives, const std::string& setPassword, RestoreWorker::Ask ask,
               bool keepPaths, QWidget* parent);

  // Lays out the list (`headers`), the place, the progress and the buttons
  // below what the dialog put in `top()` already. `selectAll`: rows listed
  // are all selected.
  void Build(const QStringList& headers, const QString& restoreCaption, bool selectAll);
  QVBoxLayout* top() const { return top_; }
  // Lists anew off the window's thread; `empty` is said when nothing is found.
  void List(Listing listing, const QString& empty);
  // Lists again, after a restore.
  virtual void Relist() = 0;

  const std::vector<restore::ArchiveFile> archives_;
  std::string setPassword_;

  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void Show(const Rows& rows, const QString& empty);
  void StopListing();
  void StartRestore();
  void NextStep();
  bool PasswordFor(const restore::RestoreStep& step, std::string& password);
  void EndRestore();
  void ShowProgress();
  void SetBusy();
  std::vector<const Row*> Chosen() const;

  QVBoxLayout* top_;
  QTreeWidget* lstFichiers_ = nullptr;
  QLabel* lblNonLues_ = nullptr;
  QRadioButton* optOrigine_ = nullptr;
  QRadioButton* optDossier_ = nullptr;
  mvkBrowser* mvkDossier_ = nullptr;
  QProgressBar* prgRestauration_ = nullptr;
  ElidedLabel* lblEtat_ = nullptr;
  QPushButton* cmdRestaurer_ = nullptr;
  QPushButton* cmdAnnuler_ = nullptr;
  QPushButton* cmdFermer_ = nullptr;
  QTimer* progressTimer_;

  const bool keepPaths_;
  int sizeColumn_ = -1;  // right-aligned
  bool selectAll_ = false;
  std::vector<Row> rows_;
  std::map<std::string, std::string> passwords_;  // archive path → the password that opened it
  std::unique_ptr<RestoreWorker> worker_;
  bool closeWhenDone_ = false;

  // The listing under way.
  bool listing_ = false;
  std::thread listThread_;
  std::shared_ptr<std::atomic<bool>> listCancel_;

  // The restore under way: the steps left, where they go, what they did.
  std::vector<restore::RestoreStep> steps_;
  std::string target_;
  bool createTarget_ = false;
  restore::RestoreResult total_;
  QStringList notes_;  // about whole archives
  bool cancelled_ = false;
};

}  // namespace zelvane
