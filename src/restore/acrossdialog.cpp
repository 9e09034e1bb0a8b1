/*
 * Lists files found across several archives and restores the selected ones, one archive at a time.
 * List runs the subclass's listing on a thread, which queues its rows back to Show on the window's
 * thread. StartRestore turns the selection into steps; NextStep hands one to the worker, whose end
 * callback adds to total_ and calls NextStep again until EndRestore shows the summary. The
 * widgets, rows_ and steps_ belong to the window's thread, and steps_ stays filled throughout a
 * restore, which is how the rest of the dialog knows that one is under way.
 */
#include "restore/acrossdialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "controls/accessible.h"
#include "controls/mvkbrowser.h"
#include "core/restore/restore.h"
#include "core/zip/reasons.h"
#include "platform/dialogs.h"
#include "restore/elidedlabel.h"
#include "restore/placechoice.h"

namespace zelvane {
namespace {

constexpr int kRowRole = Qt::UserRole + 1;  // index in rows_

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Shown(const std::string& name) { return QString::fromUtf8(zip::Shown(name).c_str()); }

}  // namespace

// Only the layout, the timer and the worker exist after this. The other widgets stay null until
// Build, which must therefore run before List.
AcrossDialog::AcrossDialog(std::vector<restore::ArchiveFile> archives, const std::string& setPassword,
                           RestoreWorker::Ask ask, bool keepPaths, QWidget* parent)
    : QDialog(parent),
      archives_(std::move(archives)),
      setPassword_(setPassword),
      top_(new QVBoxLayout(this)),
      progressTimer_(new QTimer(this)),
      keepPaths_(keepPaths),
      worker_(std::make_unique<RestoreWorker>(this, std::move(ask))) {}

// The listing thread captures this dialog, so it is joined before any member goes. Emptying steps_
// next means that no further archive could be started if the worker's end callback still ran while
// the worker is being destroyed.
AcrossDialog::~AcrossDialog() {
  StopListing();
  steps_.clear();
  worker_.reset();  // before the widgets its end would touch
  std::fill(setPassword_.begin(), setPassword_.end(), '\0');
  for (auto& [path, password] : passwords_) std::fill(password.begin(), password.end(), '\0');
}

void AcrossDialog::Build(const QStringList& headers, const QString& restoreCaption, bool selectAll) {
  selectAll_ = selectAll;
  lstFichiers_ = new QTreeWidget(this);
  lstFichiers_->setObjectName("lstFichiers");
  lstFichiers_->setHeaderLabels(headers);
  // Gives -1 when no header is "Taille"; Show then leaves the alignment of all columns alone.
  sizeColumn_ = static_cast<int>(headers.indexOf(QStringLiteral("Taille")));
  lstFichiers_->setRootIsDecorated(false);
  lstFichiers_->setUniformRowHeights(true);
  lstFichiers_->setAllColumnsShowFocus(true);
  lstFichiers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Names whole, a scroll bar when they are long; the last column takes what is left.
  lstFichiers_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  lstFichiers_->header()->setStretchLastSection(true);
  top_->addWidget(lstFichiers_, 1);
  lblNonLues_ = new QLabel(this);
  lblNonLues_->setObjectName("lblNonLues");
  lblNonLues_->setWordWrap(true);
  lblNonLues_->setTextFormat(Qt::PlainText);
  lblNonLues_->setStyleSheet(QStringLiteral("QLabel { color: #b00020; }"));
  lblNonLues_->hide();
  top_->addWidget(lblNonLues_);

  const PlaceChoice place = MakePlaceChoice(this);
  optOrigine_ = place.optOrigine;
  optDossier_ = place.optDossier;
  mvkDossier_ = place.mvkDossier;
  top_->addWidget(place.group);

  prgRestauration_ = new QProgressBar(this);
  prgRestauration_->setObjectName("prgRestauration");
  prgRestauration_->setRange(0, 1000);
  prgRestauration_->setValue(0);
  lblEtat_ = new ElidedLabel(this);
  lblEtat_->setObjectName("lblEtat");
  top_->addWidget(prgRestauration_);
  top_->addWidget(lblEtat_);

  auto* buttons = new QHBoxLayout;
  cmdRestaurer_ = new QPushButton(restoreCaption, this);
  cmdRestaurer_->setObjectName("cmdRestaurer");
  cmdRestaurer_->setMinimumWidth(cmdRestaurer_->fontMetrics().horizontalAdvance(cmdRestaurer_->text()) + 24);
  cmdAnnuler_ = new QPushButton(QStringLiteral("A&nnuler"), this);
  cmdAnnuler_->setObjectName("cmdAnnuler");
  cmdFermer_ = new QPushButton(QStringLiteral("&Fermer"), this);
  cmdFermer_->setObjectName("cmdFermer");
  DescribeControls(this, {
                             {"lstFichiers", "Fichiers", "Les fichiers trouvés, avec leur taille et les archives qui les contiennent"},
                             {"cmdRestaurer", "Restaurer", "Restaure les fichiers sélectionnés"},
                             {"cmdAnnuler", "Annuler", "Arrête la restauration en cours"},
                             {"cmdFermer", "Fermer", "Ferme la fenêtre"},
                         });
  // Enter never restores: it closes.
  for (QPushButton* b : {cmdRestaurer_, cmdAnnuler_}) b->setAutoDefault(false);
  cmdFermer_->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(cmdRestaurer_);
  buttons->addWidget(cmdAnnuler_);
  buttons->addWidget(cmdFermer_);
  top_->addLayout(buttons);

  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this, &AcrossDialog::ShowProgress);
  // The restore button depends on the selection as well as on the work under way, so a new
  // selection goes through SetBusy too.
  connect(lstFichiers_, &QTreeWidget::itemSelectionChanged, this, &AcrossDialog::SetBusy);
  connect(cmdRestaurer_, &QPushButton::clicked, this, &AcrossDialog::StartRestore);
  connect(cmdAnnuler_, &QPushButton::clicked, this, [this] {
    if (listCancel_) *listCancel_ = true;
    cancelled_ = true;
    worker_->Cancel();
  });
  connect(cmdFermer_, &QPushButton::clicked, this, &QWidget::close);
  resize(820, 480);
  SetBusy();
}

// Raises the flag before joining, or the window would wait for the whole listing. The join blocks
// the window's thread until the listing function returns, so that function must check its flag
// regularly and must never wait for the window's thread itself.
void AcrossDialog::StopListing() {
  if (listCancel_) *listCancel_ = true;
  if (listThread_.joinable()) listThread_.join();
  listing_ = false;
}

void AcrossDialog::List(Listing listing, const QString& empty) {
  // The earlier thread has to be joined before listThread_ is assigned below: assigning to a
  // std::thread that is still joinable ends the program.
  StopListing();
  lstFichiers_->clear();
  rows_.clear();
  listing_ = true;
  prgRestauration_->setRange(0, 0);  // busy
  lblEtat_->SetFullText(QStringLiteral("Lecture des archives…"));
  SetBusy();
  // Each listing gets a flag of its own, shared with its thread and its queued result. Resetting a
  // single common flag for the new listing would bring a stopped one back to life.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  listCancel_ = cancel;
  listThread_ = std::thread([this, listing = std::move(listing), cancel, empty] {
    auto rows = std::make_shared<Rows>(listing(*cancel));
    if (*cancel) return;
    // Dropped with the dialog, which waits for this thread first.
    QMetaObject::invokeMethod(
        this, [this, rows, cancel, empty] {
          // Checked again on the window's thread: a result may already be queued when StopListing
          // raises the flag, and would otherwise overwrite the list of a newer listing.
          if (!*cancel) Show(*rows, empty);
        },
        Qt::QueuedConnection);
  });
}

void AcrossDialog::Show(const Rows& rows, const QString& empty) {
  // The thread has nothing left to do once it has queued this call, so the join is short. It also
  // leaves listThread_ free for the next List.
  if (listThread_.joinable()) listThread_.join();
  listing_ = false;
  prgRestauration_->setRange(0, 1000);
  prgRestauration_->setValue(0);
  rows_ = rows.rows;
  lstFichiers_->clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto* item = new QTreeWidgetItem(lstFichiers_, rows_[i].cells);
    // The item carries the index of its row, by which Chosen finds its way back from the selection
    // to rows_. The order of rows_ must not change while these items are shown.
    item->setData(0, kRowRole, static_cast<int>(i));
    for (int c = 0; c < item->columnCount(); ++c) item->setToolTip(c, item->text(c));  // whole, when elided
    if (sizeColumn_ >= 0) item->setTextAlignment(sizeColumn_, Qt::AlignRight | Qt::AlignVCenter);
  }
  if (selectAll_) lstFichiers_->selectAll();  // restored in one go, unless the user chooses
  QString unread;
  for (const restore::UnreadArchive& u : rows.unread)
    unread += (unread.isEmpty() ? QString() : QStringLiteral("\n")) +
              QStringLiteral("Archive %1 lue en partie ou pas du tout, la liste peut être incomplète : %2")
                  .arg(QString::fromUtf8(u.archive.name.c_str()), Q(u.message));
  lblNonLues_->setText(unread);
  lblNonLues_->setVisible(!unread.isEmpty());
  lblEtat_->SetFullText(rows.cancelled ? QStringLiteral("Lecture des archives annulée.")
                        : rows_.empty() ? empty
                                        : rows.found);
  SetBusy();
  emit Listed();
}

// The pointers lead into rows_ and hold only until the next List or Show replaces it; StartRestore
// copies the files out at once.
std::vector<const AcrossDialog::Row*> AcrossDialog::Chosen() const {
  std::vector<const Row*> chosen;
  for (const QTreeWidgetItem* item : lstFichiers_->selectedItems()) {
    const int index = item->data(0, kRowRole).toInt();
    if (index >= 0 && index < static_cast<int>(rows_.size())) chosen.push_back(&rows_[static_cast<std::size_t>(index)]);
  }
  // selectedItems promises no order. The pointers all lead into one vector, so sorting them gives
  // the order of the list: rows 7, 2 and 5 come out as 2, 5, 7.
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// Finds the password for one step: first one that already passed for this archive, then the set's,
// then a single question to the user. True means the step can run, with `password` left as it was
// if nothing in it is encrypted. False means the step is given up, and the caller then counts its
// entries as failed.
bool AcrossDialog::PasswordFor(const restore::RestoreStep& step, std::string& password) {
  const std::string& path = step.archive.path;
  if (auto it = passwords_.find(path); it != passwords_.end()) {
    password = it->second;
    return true;
  }
  // Checked on the encrypted files of this archive that are restored.
  restore::ArchiveContent files;
  files.ok = true;
  // The step has only entry names, so their details are taken from rows_. With a plain "a" and an
  // encrypted "b" in the step, only "b" is checked; with "a" alone the list stays empty and nobody
  // is asked.
  const std::set<std::string> names(step.entries.begin(), step.entries.end());
  for (const Row& row : rows_)
    if (const restore::Holder& h = row.file.newest;
        h.archive.path == path && h.entry.encrypted && names.count(h.entry.name) != 0)
      files.entries.push_back(h.entry);
  if (files.entries.empty()) return true;
  files.files = files.entries.size();
  files.encrypted = true;
  password = setPassword_;
  restore::PasswordCheck check = restore::CheckPassword(path, files, password);
  if (check == restore::PasswordCheck::kWrong) {
    const QString name = QString::fromUtf8(step.archive.name.c_str());
    const QString text =
        (setPassword_.empty() ? QStringLiteral("L'archive « %1 » est chiffrée.\nMot de passe de l'archive :")
                              : QStringLiteral("L'archive « %1 » est chiffrée avec un autre mot de passe que celui "
                                               "du set.\nMot de passe de l'archive :"))
            .arg(name);
    QString typed;
    // Dismissing the question leaves no note, unlike a wrong password; the files still appear in
    // the summary as not restored.
    if (!CurrentDialogs().AskPassword(text, typed)) return false;
    password = typed.toStdString();
    check = restore::CheckPassword(path, files, password);
  }
  if (check == restore::PasswordCheck::kWrong) {
    notes_.push_back(QStringLiteral("Mot de passe incorrect pour l'archive « %1 » : rien n'en a été restauré.")
                         .arg(QString::fromUtf8(step.archive.name.c_str())));
    return false;
  }
  if (check == restore::PasswordCheck::kUnreadable) {
    notes_.push_back(QStringLiteral("L'archive « %1 » ne peut pas être lue en entier : rien n'en a été restauré.")
                         .arg(QString::fromUtf8(step.archive.name.c_str())));
    return false;
  }
  // Reached only when neither refusal above applied, so a wrong password is never remembered and a
  // later restore asks again.
  passwords_[path] = password;
  return true;
}

void AcrossDialog::StartRestore() {
  if (Busy()) return;
  std::vector<restore::MissingFile> files;
  for (const Row* row : Chosen()) files.push_back(row->file);
  if (files.empty()) return;
  bool create = false;
  // "/" stands for the original places. An empty answer from ChosenFolder ends the attempt here,
  // before the results and notes of the previous restore are reset.
  std::string target = optDossier_->isChecked() ? ChosenFolder(*mvkDossier_, create) : std::string(1, '/');
  if (target.empty()) return;
  target_ = std::move(target);
  createTarget_ = create;
  total_ = {};
  total_.started = true;
  notes_.clear();
  cancelled_ = false;
  steps_ = restore::PlanRestore(files);
  std::reverse(steps_.begin(), steps_.end());  // taken from the back: the newest archive first
  prgRestauration_->setValue(0);
  lblEtat_->SetFullText({});
  NextStep();
}

// Loops only over steps whose password is refused. Once a step is handed to the worker the
// function returns, and the end callback calls it again. With three archives of which the second
// is refused, the first call starts the first; the next call drops the second and starts the
// third; the last finds nothing left and goes to EndRestore.
void AcrossDialog::NextStep() {
  while (!steps_.empty() && !cancelled_) {
    const restore::RestoreStep step = steps_.back();
    restore::RestoreRequest request;
    request.archive = step.archive.path;
    request.device = step.archive.device;  // a run may renumber the archives meanwhile
    request.inode = step.archive.inode;
    request.target = target_;
    request.createTarget = createTarget_;
    // The original places need the whole path, so files arrive under their bare names only in
    // another folder and when keepPaths_ is off.
    request.ownNames = target_ != "/" && !keepPaths_;
    request.selection = step.entries;
    const auto notOpened = [this, &step] {
      for (const std::string& entry : step.entries) total_.failed.push_back({entry, "archive non ouverte", {}});
    };
    if (!PasswordFor(step, request.password)) {
      notOpened();
      steps_.pop_back();
      continue;
    }
    // The worker is not running yet, but the current step is still in steps_, so the controls are
    // already locked and the progress timer starts.
    SetBusy();
    worker_->Start(std::move(request), [this, step, notOpened](const restore::RestoreResult& result) {
      if (!steps_.empty()) steps_.pop_back();
      if (!result.started) {
        notes_.push_back(QStringLiteral("Archive « %1 » : %2").arg(QString::fromUtf8(step.archive.name.c_str()),
                                                                  Q(result.message)));
        notOpened();
      } else {
        total_.restored += result.restored;
        total_.skipped += result.skipped;
        total_.alreadyThere += result.alreadyThere;
        // Refused and tampered entries join the failed ones, so the summary has one list of files
        // not restored, each with its reason.
        for (const auto* list : {&result.failed, &result.refused, &result.tampered})
          total_.failed.insert(total_.failed.end(), list->begin(), list->end());
        total_.keptBoth.insert(total_.keptBoth.end(), result.keptBoth.begin(), result.keptBoth.end());
        if (!result.message.empty()) notes_.push_back(Q(result.message));
        if (!result.damage.empty())
          notes_.push_back(QStringLiteral("Archive « %1 » : %2").arg(QString::fromUtf8(step.archive.name.c_str()),
                                                                    Q(result.damage)));
        // A cancel reported by the worker stops the remaining steps, and one already asked for
        // here is kept even if this archive finished normally.
        cancelled_ = cancelled_ || result.cancelled;
      }
      NextStep();
    });
    return;
  }
  EndRestore();
}

void AcrossDialog::EndRestore() {
  // A cancelled restore still has steps waiting; left in place, they would make SetBusy and
  // closeEvent see a restore that never ends.
  steps_.clear();
  total_.cancelled = cancelled_;
  SetBusy();
  QString text = (cancelled_ ? QStringLiteral("Restauration annulée : ") : QString()) +
                 Q(restore::ShownCounts(total_)) + '.';
  if (target_ != "/") text += QStringLiteral("\nDans « %1 ».").arg(Shown(target_));
  for (const auto& [path, copy] : total_.keptBoth)
    text += QStringLiteral("\nGardé à côté de %1 : %2").arg(Shown(path), Shown(copy));
  for (const QString& note : notes_) text += '\n' + note;
  for (const restore::Problem& p : total_.failed)
    text += QStringLiteral("\nNon restauré : %1 (%2)").arg(Shown(p.path), Q(p.reason));
  // One skipped file or one note is enough for the warning icon and for leaving the bar where it
  // stood. Files already there or kept beside another do not count against it.
  const bool clean = !cancelled_ && total_.failed.empty() && total_.skipped == 0 && notes_.empty();
  prgRestauration_->setValue(clean ? 1000 : prgRestauration_->value());
  lblEtat_->SetFullText(text.section('\n', 0, 0));
  Relist();  // what the disk holds now, behind the summary
  CurrentDialogs().Show(text.toStdString(), clean ? MsgIcon::Information : MsgIcon::Warning, MsgButtons::Ok);
  // closeWhenDone_ is read after this signal, so a slot must not delete the dialog directly.
  emit RestoreEnded();
  // Carries out the close that closeEvent put off, once the user has been shown the summary.
  if (closeWhenDone_) close();
}

void AcrossDialog::ShowProgress() {
  const RestoreWorker::Progress now = worker_->Now();
  // Scaled to the bar's 1000 steps: 300 done of 1200 is 0.25, shown as 250. An unknown total of 0
  // stays at 0 instead of dividing by it, and a count beyond the total stops at 1000.
  const double part =
      now.total > 0 ? std::min(1.0, static_cast<double>(now.done) / static_cast<double>(now.total)) : 0.0;
  prgRestauration_->setValue(static_cast<int>(part * 1000));
  if (!now.current.empty()) lblEtat_->SetFullText(QStringLiteral("Restaure ") + Shown(now.current));
}

// Works out the state of every control from the current state of the work, so it has to be called
// after each change to listing_, steps_ or the selection. A restore locks the list, the place and
// the close button; a listing leaves them usable and blocks only a new restore.
void AcrossDialog::SetBusy() {
  if (lstFichiers_ == nullptr) return;
  const bool restoring = worker_->Running() || !steps_.empty();
  lstFichiers_->setEnabled(!restoring);
  optOrigine_->setEnabled(!restoring);
  optDossier_->setEnabled(!restoring);
  mvkDossier_->setEnabled(!restoring && optDossier_->isChecked());
  cmdRestaurer_->setEnabled(!Busy() && !lstFichiers_->selectedItems().isEmpty());
  cmdAnnuler_->setEnabled(Busy());
  cmdFermer_->setEnabled(!restoring);
  if (restoring) progressTimer_->start();
  else progressTimer_->stop();
}

void AcrossDialog::closeEvent(QCloseEvent* event) {
  if (worker_->Running() || !steps_.empty()) {  // closes once the restore has stopped
    cancelled_ = true;
    worker_->Cancel();
    closeWhenDone_ = true;
    event->ignore();
    return;
  }
  StopListing();
  QDialog::closeEvent(event);
}

// Escape comes straight here, and an accepted close arrives through QDialog::closeEvent. During a
// restore this only cancels: closeWhenDone_ is not set, so the window stays open after the
// summary, unlike with closeEvent.
void AcrossDialog::reject() {
  if (worker_->Running() || !steps_.empty()) {
    cancelled_ = true;
    worker_->Cancel();
    return;
  }
  StopListing();
  QDialog::reject();
}

}  // namespace zelvane
