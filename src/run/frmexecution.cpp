#include "run/frmexecution.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QPalette>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

#include "controls/accessible.h"
#include "controls/mvkdock.h"
#include "controls/twips.h"
#include "core/run/normalise.h"
#include "core/zip/reasons.h"
#include "platform/offsitesettings.h"
#include "run/frmmessage.h"
#include "run/qtdispatcher.h"

namespace zelvane {
namespace {

constexpr int kButtonTop = 840;      // twips
constexpr int kBarHeight = 360;      // twips given to the progress bar, below the label's two lines
constexpr int kCountsHeight = 480;   // twips for the two lines of counts below the bar
constexpr int kMiddle = 1995;        // "Annuler" and "Fermer" alone
constexpr int kLeftOfPair = 720;     // "Fermer" beside "Précisions..."
constexpr int kRightOfPair = 2880;   // "Précisions..."
constexpr int kFlushMs = 100;        // engine events shown at most this often
constexpr int kGuardMs = 300;        // end buttons take no click at first
// Reading and compressing fill the bar to this point; the read-back check
// and the kept archive take it to the end.
constexpr int kBarWritten = 950;

QColor EndColor(std::int32_t result) {
  return result == 9 ? QColor(0x80, 0x80, 0x80) : QColor(0xc0, 0x39, 0x2b);
}

// "12,3": mebibytes in the French way.
QString Megabytes(std::uint64_t bytes) {
  return QLocale(QLocale::French).toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

}  // namespace

frmExecution::frmExecution(Preparation prepare, QWidget* owner, EngineFactory factory)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), prepare_(std::move(prepare)) {
  setObjectName("frmExecution");
  setWindowTitle(QStringLiteral("Zelvane"));
  // The layout in twips, made larger as a whole when the desktop's font is:
  // every caption whole at 12 or 13 pt as at the usual size.
  {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const char* caption : {"Précisions...", "Annuler", "Fermer"})
      widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(caption)));
    // A caption with a little room on each side, inside the button's frame.
    const int needWidth = widest + 10;
    const int needHeight = metrics.height() + 4;
    scaleX_ = std::max(1.0, needWidth / static_cast<double>(TwipsToPixelsX(this, 1335)));
    scaleY_ = std::max({1.0, needHeight / static_cast<double>(TwipsToPixelsY(this, 375)),
                        (2 * metrics.lineSpacing() + 4) / static_cast<double>(TwipsToPixelsY(this, 720))});
  }
  const auto px = [this](int t) { return TwipsToPixelsX(this, t * scaleX_); };
  const auto py = [this](int t) { return TwipsToPixelsY(this, t * scaleY_); };
  setFixedSize(px(5325), py(1260 + kBarHeight + kCountsHeight));

  lblInfo_ = new QLabel(this);
  lblInfo_->setObjectName("lblInfo");
  lblInfo_->setTextFormat(Qt::PlainText);
  lblInfo_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblInfo_->setWordWrap(true);
  lblInfo_->setGeometry(0, py(120), px(5175), py(720));
  prgAvancement_ = new QProgressBar(this);
  prgAvancement_->setObjectName("prgAvancement");
  prgAvancement_->setGeometry(px(120), py(kButtonTop), px(5085), py(240));
  prgAvancement_->setTextVisible(false);
  prgAvancement_->setRange(0, 0);
  prgAvancement_->hide();
  lblAvancement_ = new QLabel(this);
  lblAvancement_->setObjectName("lblAvancement");
  lblAvancement_->setTextFormat(Qt::PlainText);
  lblAvancement_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblAvancement_->setGeometry(0, py(kButtonTop + kBarHeight - 60), px(5325), py(kCountsHeight));

  const auto button = [&](const char* name, const QString& caption, int left) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setGeometry(px(left), py(kButtonTop + kBarHeight + kCountsHeight), px(1335), py(375));
    b->setAutoDefault(false);
    return b;
  };
  cmdCancel_ = button("cmdCancel", QStringLiteral("Annuler"), kMiddle);
  cmdMessage_ = button("cmdMessage", QStringLiteral("Précisions..."), kRightOfPair);
  cmdClose_ = button("cmdClose", QStringLiteral("Fermer"), kMiddle);
  cmdMessage_->setDefault(true);
  cmdCancel_->setFocusPolicy(Qt::NoFocus);  // a key pressed by chance never cancels a backup: a click does
  cmdMessage_->hide();
  cmdClose_->hide();
  connect(cmdCancel_, &QPushButton::clicked, this, &frmExecution::OnCancelClicked);
  connect(cmdMessage_, &QPushButton::clicked, this, &frmExecution::OnMessageClicked);
  connect(cmdClose_, &QPushButton::clicked, this, &QDialog::accept);

  DescribeControls(this, {
      {"lblInfo", "État de la sauvegarde", "L'étape en cours et le fichier traité, puis le résultat"},
      {"prgAvancement", "Avancement", "La part faite de l'étape en cours"},
      {"lblAvancement", "Fichiers et volume traités",
       "Fichiers et mégaoctets traités sur le total, la vitesse et le temps restant"},
      {"cmdCancel", "Annuler", "Arrête la sauvegarde ; aucune archive incomplète n'est gardée"},
      {"cmdMessage", "Précisions...", "Montre les messages de la sauvegarde"},
      {"cmdClose", "Fermer", "Ferme cette fenêtre"},
  });

  timFlush_ = new QTimer(this);
  timFlush_->setSingleShot(true);
  timFlush_->setInterval(kFlushMs);
  connect(timFlush_, &QTimer::timeout, this, &frmExecution::Flush);

  timClose_ = new QTimer(this);
  timClose_->setObjectName("timClose");
  timClose_->setInterval(1000);
  connect(timClose_, &QTimer::timeout, this, &frmExecution::OnTick);

  if (!factory) {
    factory = [](ZipEvents& events, Dispatcher dispatcher) -> std::unique_ptr<ZipEngine> {
      return std::make_unique<mvkZip>(events, std::move(dispatcher));
    };
  }
  run_ = std::make_unique<BackupRun>(static_cast<ZipEvents&>(*this));
  m_AsyncZip_ = factory(*run_, QtDispatcher(this));
}

frmExecution::~frmExecution() {
  m_AsyncZip_.reset();  // a run still going is cancelled and waited for
  run_.reset();         // then the archives get their names back if it did not complete
  std::fill(password_.begin(), password_.end(), '\0');
  delete messages_.data();
}

frmMessage* frmExecution::Messages() {
  if (messages_.isNull()) {
    messages_ = new frmMessage(this);
    connect(messages_.data(), &frmMessage::Unloaded, this, [this] {
      cmdMessage_->hide();
      cmdClose_->setDefault(true);
      PlaceButton(cmdClose_, kMiddle);
      if (messages_) messages_->deleteLater();
    });
  }
  return messages_.data();
}

bool frmExecution::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) OnActivate();
  if (e->type() == QEvent::Show && !started_) QTimer::singleShot(0, this, &frmExecution::OnActivate);
  return QDialog::event(e);
}

void frmExecution::OnActivate() {
  if (started_ || !isVisible()) return;
  started_ = true;
  m_AsyncZip_->RunFlag(true);
  if (!prepare_(*run_, *m_AsyncZip_, *this, password_)) {
    prepareFailed_ = true;
    const int code = run_->Refused() == BackupRun::Refusal::Busy     ? kRunBusy
                     : run_->Refused() == BackupRun::Refusal::Absent ? zipresult::kCreate
                                                                     : 100;
    if (onEnded) onEnded(code, false, lblInfo_->text());
    return;
  }
  Messages()->Dock()->SetText(QString());
  if (remote_)
    run_->SetOffsite(*remote_, *this, QtDispatcher(this), [cancel = copyCancel_] { return cancel->load(); }, rclone_);
  m_AsyncZip_->StartZip();
}

void frmExecution::ShowInfo(const QString& text) {
  lblInfo_->setText(text);
  lblInfo_->repaint();
}

void frmExecution::Info(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ShowInfo(shown);
  repaint();
}

void frmExecution::PlaceButton(QPushButton* button, int leftTwips) {
  button->move(TwipsToPixelsX(this, leftTwips * scaleX_), button->y());
}

void frmExecution::Progress(const std::string& sMsg) {
  const ProgressText text = DecodeProgress(sMsg);
  if (text.kind == ProgressText::Kind::kEntry) {
    if (meter_.Started()) return;  // Advance names the file in flight
    pendingFile_ = QString::fromStdString(text.entry);
    filePending_ = true;
  } else if (text.kind == ProgressText::Kind::kMessage) {
    pendingMessages_ += QString::fromStdString(NormaliseMessage(sMsg)) + QStringLiteral("\r\n");
    warnings_ = true;
  } else if (text.kind == ProgressText::Kind::kNote) {
    pendingMessages_ += QString::fromStdString(NormaliseMessage(text.entry)) + QStringLiteral("\r\n");
  } else {
    return;
  }
  if (!timFlush_->isActive()) timFlush_->start();
}

void frmExecution::Flush() {
  timFlush_->stop();
  if (!pendingMessages_.isEmpty()) {
    Messages()->Dock()->AppendText(pendingMessages_);
    pendingMessages_.clear();
  }
  if (advancePending_) {
    const ZipProgress& p = meter_.Last();
    const QString verb = meter_.Checking() ? QStringLiteral("Vérifie") : QStringLiteral("Traite");
    if (archiveKept_) {
      // The end's own text replaces the file.
    } else if (!p.current.empty()) {
      ShowFile(verb, QString::fromStdString(zip::Shown(p.current)));
    } else if (meter_.Checking()) {
      lblInfo_->setToolTip(QString());
      lblInfo_->setText(QStringLiteral("Vérification de l'archive"));
    }
    const std::string rate = meter_.Rate();
    lblAvancement_->setText(QString::fromStdString(meter_.Step() + " : " + meter_.Files() + "\n" + meter_.Bytes() +
                                                   (rate.empty() ? std::string() : ", " + rate)));
    prgAvancement_->setRange(0, 1000);
    prgAvancement_->setValue(archiveKept_ ? 1000 : static_cast<int>(meter_.Part() * 1000 + 0.5));
    prgAvancement_->show();
  } else if (filePending_) {
    ShowFile(QStringLiteral("Traite"), pendingFile_);
  }
  filePending_ = advancePending_ = false;
}

// "Traite" and the entry: a long folder part is elided in its middle so that
// the file name stays in sight; the whole path is the tooltip.
void frmExecution::ShowFile(const QString& verb, const QString& entryName) {
  const QFontMetrics metrics(lblInfo_->font());
  const int width = lblInfo_->width() - 2 * metrics.averageCharWidth();
  const qsizetype slash = entryName.lastIndexOf('/');
  const QString name = entryName.mid(slash + 1);
  QString folder = slash < 0 ? QString() : entryName.left(slash + 1);
  if (metrics.horizontalAdvance(folder + name) > width) {
    const int forName = metrics.horizontalAdvance(name);
    folder = metrics.elidedText(folder, Qt::ElideMiddle, qMax(width - forName, width / 3));
  }
  QString shown = folder + name;
  if (metrics.horizontalAdvance(shown) > width) shown = metrics.elidedText(shown, Qt::ElideLeft, width);
  // Plain text: a tooltip that looks like markup would be read as such.
  lblInfo_->setToolTip(Qt::convertFromPlainText(entryName, Qt::WhiteSpaceNoWrap));
  lblInfo_->setText(verb + QStringLiteral("\n") + shown);
}

void frmExecution::Cancel(const std::string&, bool& bCancel) { bCancel = cancelRequested_; }

void frmExecution::PasswordRequest(std::string& sPassword, bool&) { sPassword = password_; }

void frmExecution::Totals(std::uint64_t, std::uint64_t bytes) {
  totalBytes_ = bytes;
  prgAvancement_->setRange(0, 1000);
  prgAvancement_->setValue(0);
  prgAvancement_->show();
}

void frmExecution::Advance(const ZipProgress& progress) {
  if (!seconds_) {
    seconds_ = [clock = std::make_shared<QElapsedTimer>()] {
      if (!clock->isValid()) clock->start();
      return static_cast<double>(clock->elapsed()) / 1000.0;
    };
  }
  meter_.Update(progress, seconds_());
  advancePending_ = true;
  if (!timFlush_->isActive()) timFlush_->start();
}

void frmExecution::BytesDone(std::uint64_t bytes) {
  // The engine's last count comes after the keeping; Advance has a bar of its own.
  if (totalBytes_ == 0 || archiveKept_ || meter_.Started()) return;
  prgAvancement_->setValue(static_cast<int>(std::min<std::uint64_t>(kBarWritten, bytes * kBarWritten / totalBytes_)));
}

void frmExecution::ArchiveKept(const std::string&) {
  Flush();
  archiveKept_ = true;
  prgAvancement_->setRange(0, 1000);
  prgAvancement_->setValue(1000);
}

void frmExecution::CopyStarted(const std::string& location) {
  Flush();
  lblAvancement_->clear();
  lblInfo_->setToolTip(QString());
  ShowInfo(QStringLiteral("Copie hors site vers « %1 »...").arg(QString::fromStdString(location)));
  prgAvancement_->setRange(0, 1000);
  prgAvancement_->setValue(0);
  prgAvancement_->show();
}

void frmExecution::CopyProgress(const offsite::Progress& p) {
  const int part = p.total > 0 ? static_cast<int>(std::min<std::uint64_t>(1000, p.done * 1000 / p.total)) : 0;
  prgAvancement_->setValue(part);
  ShowInfo(QStringLiteral("Copie hors site : %1 %\n%2 / %3 Mo, %4 Mo/s")
               .arg((part + 5) / 10)
               .arg(Megabytes(p.done), Megabytes(p.total), Megabytes(static_cast<std::uint64_t>(p.speed))));
}

void frmExecution::SetRemoteOf(const std::string& setPath) {
  remoteSetPath_ = setPath;
  SetRemote(LoadRemote(setPath));
}

void frmExecution::CopyEnded(const offsite::Result& r) {
  if (r.copies && !remoteSetPath_.empty()) SaveUploads(remoteSetPath_, *r.copies);
  for (const std::string& note : r.notes) {
    warnings_ = true;
    Messages()->Dock()->AppendText(QString::fromStdString(note) + QStringLiteral("\r\n"));
  }
  copyEnd_ = r.Ok() ? CopyEnd::kDone : r.code == offsite::Result::Code::kCancelled ? CopyEnd::kCancelled : CopyEnd::kNone;
  if (r.Ok()) return;
  copyFailed_ = true;
  QString text = QString::fromStdString(r.text);
  if (!r.detail.empty()) text += QStringLiteral("\r\nPrécisions : ") + QString::fromStdString(r.detail);
  Messages()->Dock()->AppendText(text + QStringLiteral("\r\n"));
}

void frmExecution::Complete(std::int32_t engineResult) {
  // A failed copy does not hide an error of the run itself.
  const std::int32_t lResult = copyFailed_ && engineResult == 0 ? kOffsiteFailed : engineResult;
  Flush();
  cmdCancel_->hide();
  lblInfo_->setToolTip(QString());
  ShowInfo(QString::fromStdString(ResultText(lResult, warnings_, copyEnd_)));
  if (onEnded) onEnded(lResult, warnings_, Messages()->Dock()->Text());
  // Messages to read: after an error, and after a success with warnings.
  const bool known = (lResult == 0 && !warnings_) || lResult == 4 || lResult == 9 || lResult == 12;
  if (!known) {
    PlaceButton(cmdClose_, kLeftOfPair);
    cmdMessage_->show();
  } else {
    cmdClose_->setDefault(true);  // Enter closes the window
  }
  // The bar is full only for a kept archive; it keeps where it stopped, in
  // another colour, after an error or a cancel.
  if (lResult != 0) {
    if (prgAvancement_->maximum() == 0) prgAvancement_->setRange(0, 1000);
    QPalette palette = prgAvancement_->palette();
    palette.setColor(QPalette::Highlight, EndColor(lResult));
    prgAvancement_->setPalette(palette);
  }
  // A click meant for "Annuler" must not land on what replaces it.
  cmdClose_->setEnabled(false);
  cmdMessage_->setEnabled(false);
  QTimer::singleShot(kGuardMs, this, [this] {
    cmdClose_->setEnabled(true);
    cmdMessage_->setEnabled(true);
  });
  repaint();
  // Released later: this very event came from the engine.
  QTimer::singleShot(0, this, [this] { m_AsyncZip_.reset(); });
  std::fill(password_.begin(), password_.end(), '\0');
  password_.clear();
  timClose_->start();
  cmdClose_->show();
}

void frmExecution::OnCancelClicked() {
  // Before the engine started (a failed preparation) there is nothing to wait for.
  if (prepareFailed_) {
    close();
    return;
  }
  cancelRequested_ = true;
  *copyCancel_ = true;
  setWindowTitle(QStringLiteral("Annulation. Veuillez patienter..."));
}

void frmExecution::OnTick() {
  ++countdown_;
  if (countdown_ > 60) {
    timClose_->stop();
    accept();
    return;
  }
  setWindowTitle(QStringLiteral("Zelvane (fermeture automatique dans %1 s)").arg(60 - countdown_));
}

void frmExecution::OnMessageClicked() {
  timClose_->stop();
  setWindowTitle(QStringLiteral("Zelvane"));
  frmMessage* window = Messages();
  window->setWindowModality(Qt::WindowModal);
  window->exec();
}

void frmExecution::reject() {
  // Escape: only when the run is over, or never started.
  if (cmdClose_->isVisible() || prepareFailed_) QDialog::reject();
}

void frmExecution::closeEvent(QCloseEvent* e) {
  // A running engine is stopped with "Annuler", never by closing the window.
  if (started_ && !prepareFailed_ && !cmdClose_->isVisible()) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

}  // namespace zelvane
