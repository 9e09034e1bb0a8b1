// frmExecution: carries out one run of a backup set. It creates the engine,
// has it prepared at its first activation, starts it, shows the progress,
// lets the user cancel, reports the result and closes itself one minute later
// unless the user reads the messages.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/messages.h"
#include "core/run/backuprun.h"
#include "core/run/progressmeter.h"
#include "core/run/runreporter.h"
#include "core/zip/mvkzip.h"

namespace zelvane {

class frmMessage;

class frmExecution : public QDialog, private ZipEvents, private CopyEvents, private RunReporter {
  Q_OBJECT
 public:
  // Fills the engine from the set; answers false when the run must stop
  // before the engine starts (the reporter then holds the reason).
  using Preparation =
      std::function<bool(BackupRun& run, ZipSetup& zip, RunReporter& reporter, std::string& password)>;
  using EngineFactory = std::function<std::unique_ptr<ZipEngine>(ZipEvents& events, Dispatcher dispatcher)>;

  explicit frmExecution(Preparation prepare, QWidget* owner = nullptr, EngineFactory factory = {});
  ~frmExecution() override;

  // Called once when the run has ended: its result, whether the engine
  // warned, and the messages (or the reason it did not start).
  std::function<void(int result, bool warnings, const QString& messages)> onEnded;

  // The set's off-site copy, made once the new archive is kept (before the
  // window is shown). `rclone`: the program to run.
  // The remote of the set file `setPath`, from the user's settings, where
  // what the copy uploads is recorded.
  void SetRemoteOf(const std::string& setPath);
  void SetRemote(std::optional<offsite::Remote> remote, std::string rclone = "rclone") {
    remote_ = std::move(remote);
    rclone_ = std::move(rclone);
  }

  // Seconds on a steady clock, for the speed and the time left (a test's own clock).
  void SetClock(std::function<double()> seconds) { seconds_ = std::move(seconds); }
  // The countdown's tick, one second unless a test shortens it.
  void SetTickInterval(int milliseconds) { timClose_->setInterval(milliseconds); }
  // The messages window, loaded (hidden) on first use.
  frmMessage* Messages();
  bool HasMessagesWindow() const { return !messages_.isNull(); }
  bool EngineHeld() const { return m_AsyncZip_ != nullptr; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void OnActivate();
  void OnCancelClicked();
  void OnMessageClicked();
  void OnTick();
  void ShowInfo(const QString& text);
  void ShowFile(const QString& verb, const QString& entryName);
  void Flush();
  void PlaceButton(QPushButton* button, int leftTwips);
  // How much larger than its twips the layout is drawn (a larger font).
  double scaleX_ = 1.0;
  double scaleY_ = 1.0;

  // ZipEvents
  void Progress(const std::string& sMsg) override;
  void Cancel(const std::string& sMsg, bool& bCancel) override;
  void PasswordRequest(std::string& sPassword, bool& bCancel) override;
  void Complete(std::int32_t lResult) override;
  void Totals(std::uint64_t files, std::uint64_t bytes) override;
  void BytesDone(std::uint64_t bytes) override;
  void Advance(const ZipProgress& progress) override;
  void ArchiveKept(const std::string& path) override;
  // CopyEvents
  void CopyStarted(const std::string& location) override;
  void CopyProgress(const offsite::Progress& progress) override;
  void CopyEnded(const offsite::Result& result) override;
  // RunReporter
  void Info(const std::string& text) override;

  Preparation prepare_;
  // The engine reports to the run, which settles the destination and passes
  // the events on to the window.
  std::unique_ptr<BackupRun> run_;
  std::unique_ptr<ZipEngine> m_AsyncZip_;
  QLabel* lblInfo_;
  QProgressBar* prgAvancement_;
  QLabel* lblAvancement_;  // counts, speed and time left, below the bar
  QPushButton* cmdCancel_;
  QPushButton* cmdMessage_;
  QPushButton* cmdClose_;
  QTimer* timClose_;
  // Engine messages and the file being read are shown at most every
  // kFlushMs, so that a burst of events never freezes the window.
  QTimer* timFlush_;
  QString pendingMessages_;
  QString pendingFile_;
  bool filePending_ = false;
  // The engine's Advance events: the file in flight replaces the last one
  // finished, and each step has its own bar.
  ProgressMeter meter_;
  std::function<double()> seconds_;
  bool advancePending_ = false;
  QPointer<frmMessage> messages_;

  std::string password_;
  int countdown_ = 0;
  bool started_ = false;
  bool cancelRequested_ = false;
  bool prepareFailed_ = false;
  bool warnings_ = false;  // the engine reported something besides progress
  bool archiveKept_ = false;
  std::uint64_t totalBytes_ = 0;
  std::optional<offsite::Remote> remote_;
  std::string remoteSetPath_;  // where the uploads are recorded; "" for none
  CopyEnd copyEnd_ = CopyEnd::kNone;
  std::string rclone_;
  // Read by the copy's thread: "Annuler" during the upload.
  std::shared_ptr<std::atomic<bool>> copyCancel_ = std::make_shared<std::atomic<bool>>(false);
  bool copyFailed_ = false;
};

}  // namespace zelvane
