// frmRestauration: restores files from one of a set's archives. It lists the
// set's archives in its destination, newest first (those a run set aside or
// left between two names too, with a note); shows the chosen archive's
// content as a tree with a search box; restores what is selected (all of it
// only when the user says so) to the original place or into a chosen folder
// (under their own names, or their whole path), asking about files that
// exist and differ, with a progress bar, a cancel button and a summary at the
// end. Nothing in it grows beyond the screen. "Versions…" opens the versions
// of the one file selected (frmVersions). A set with an off-site copy gets
// the archives there listed after its own, on a thread of their own; the one
// chosen is downloaded to a private temporary file, read and restored from
// as a local one, and removed once another archive is chosen or the window
// closes.
#pragma once

#include <QDialog>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/offsite/offsite.h"
#include "core/restore/archives.h"
#include "core/restore/restore.h"
#include "restore/background.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTimer;
class QTreeView;
class QTreeWidget;

namespace zelvane {

class ContentModel;
class ContentIndex;
struct Shape;
class ElidedLabel;
class mvkBrowser;
class PreviewFolder;

class frmRestauration : public QDialog {
  Q_OBJECT
 public:
  // `password` is the set's own, tried first on an encrypted archive.
  // `destination` and `setName` as FromFileName gives file names.
  frmRestauration(const QString& destination, const QString& setName, const QString& password,
                  QWidget* parent = nullptr);
  ~frmRestauration() override;  // cancels a restore under way and waits for it

  bool Running() const { return worker_.joinable(); }
  // The archives listed are being read, or the current one, or a search or a sort of it computed.
  bool Busy() const;

  // Shows `content` as the current archive's, as if read from it.
  void ShowContent(restore::ArchiveContent content);

  // Without a set: lists the archives of every set in the folder `path`, or
  // in the folder of the archive `path` (that one chosen), set by set, newest
  // first, then the folder's other ZIP files.
  void OpenPath(const QString& path);
  // Asks for an archive to open ("Ouvrir une archive…"); false when none was chosen.
  bool AskArchive();
  // Opens `folder` when it is one, else asks for an archive; false when
  // nothing is open.
  bool OpenFolderOrAsk(const QString& folder);

  // Lists the set's archives at `location` (rclone's "name:folder") after
  // the local ones, without blocking the window.
  // `identity`: the set file's on the remote (offsite::Remote::identity).
  void ListRemote(const std::string& location, const std::string& identity);

 signals:
  // A restore ended and its summary was shown.
  void RestoreEnded();
  // The off-site listing, or a download, ended (well or not).
  void RemoteListed();
  void DownloadEnded();
  // The current archive's content shows, or a search or a sort of it.
  void ContentShown();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Progress;
  class Events;

  void LoadArchives(const QString& destination, const QString& setName);
  void LoadFolder();
  void ShowArchive();
  // The note on a damaged archive under its content, hidden for another.
  void ShowDamage();
  void ApplyFilter(const QString& text);
  void ReadCurrent(const std::string& path);
  void ShowRead(restore::ArchiveContent& content, std::shared_ptr<const ContentIndex>& index,
                std::unique_ptr<Shape>& shape);
  void CountFiles();
  void Searched();
  void SearchElsewhere();
  void ShowBusy();
  void StartRestore();
  bool PasswordFor(const restore::ArchiveFile& archive, std::string& password);
  restore::Answer AskExisting(const restore::Conflict& conflict, bool& forAll);
  void ShowProgress();
  void Finish(const restore::RestoreResult& result);
  void SetRunning(bool running);
  void SetStatus(const QString& text);
  // What the rows selected stand for. Without a search a folder stands for
  // all it holds; with one, for what the search shows of it, unless its own
  // name holds the search: then for all it holds, the files hidden counted.
  struct Chosen {
    std::vector<std::string> rows;  // entry names, without those a selected folder holds
    std::vector<std::string> seen;  // with a search, what of `rows` is restored (RestoreRequest::only)
    std::size_t files = 0, hidden = 0;  // with a search: the files restored, and of them those not shown
  };
  Chosen Selection() const;
  // The entry name of the one file selected, "" unless exactly one file is.
  std::string SelectedFile() const;
  void ShowVersions();
  // Opens a read-only copy of the one file selected, from a private folder.
  void StartPreview();
  void OpenPreview(const restore::RestoreResult& result);
  // Opens the folder where the last restore put its files.
  void OpenRestored();
  // Runs `request` on the restore's thread; Finish on the window's at the end.
  void RunRestore(restore::RestoreRequest request);
  const restore::ArchiveFile* CurrentArchive() const;
  // The off-site archive of the current row, nullptr for a local one.
  const offsite::RemoteArchive* CurrentRemote() const;
  void AddRemoteRows();
  void StopRemoteWork();
  void StartDownload(std::size_t index);
  void DownloadFinished(std::size_t index, const offsite::Result& result,
                        const std::shared_ptr<offsite::Downloaded>& file);

  ElidedLabel* lblArchives_;
  QTreeWidget* lstArchives_;
  QLineEdit* txtRecherche_;
  QTreeView* tvwContenu_;
  QLabel* lblEndommagee_;
  std::string damage_;  // the shown archive's damage, in French
  ContentModel* model_;
  QLabel* lblResultat_;
  QTimer* searchTimer_;  // a search starts once typing pauses
  QRadioButton* optOrigine_;
  QRadioButton* optDossier_;
  mvkBrowser* mvkDossier_;
  QCheckBox* chkCheminComplet_;
  QProgressBar* prgRestauration_;
  ElidedLabel* lblEtat_;
  QPushButton* cmdVersions_;
  QPushButton* cmdOuvrir_;
  QPushButton* cmdApercu_;
  QPushButton* cmdOuvrirDossier_;
  QPushButton* cmdRestaurer_;
  QPushButton* cmdAnnuler_;
  QPushButton* cmdFermer_;
  QTimer* progressTimer_;

  QString destination_, setName_;
  // Opened without a set: the folder listed and the archive chosen in it.
  std::string folder_, chosen_;
  std::string setPassword_;
  std::string target_;  // of the restore under way: "/" in place
  std::vector<restore::ArchiveFile> archives_;
  // The current archive's, without its entries but those CheckPassword tries.
  restore::ArchiveContent content_;
  Background reader_{this};   // the current archive's content
  Background counter_{this};  // the files of each archive listed
  Background elsewhere_{this};  // the other archives a search that finds nothing here would find
  std::map<std::string, std::string> passwords_;  // archive path → the password that opened it
  std::unique_ptr<Progress> progress_;
  std::unique_ptr<Events> events_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
  bool closeWhenDone_ = false;
  std::string restoredFolder_;            // where the last restore put its files
  std::unique_ptr<PreviewFolder> preview_;  // the copy opened last, removed with it
  bool previewing_ = false;              // the restore under way is of a copy to open

  // The off-site copy: its archives, the listing or download under way, and
  // the archive downloaded for the current row.
  std::string remoteLocation_;
  bool remoteListed_ = false;
  offsite::Result remoteResult_;
  std::vector<offsite::RemoteArchive> remote_;
  std::thread remoteWorker_;
  std::atomic<bool> remoteCancel_{false};
  bool downloading_ = false;
  std::shared_ptr<offsite::Downloaded> downloaded_;
  std::size_t downloadedIndex_ = 0;
  restore::ArchiveFile downloadedArchive_;
};

}  // namespace zelvane
