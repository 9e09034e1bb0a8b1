/*
 * Lists the copies of one file held in a set's archives and restores the selected one.
 * LoadVersions fills versions_ and rebuilds the rows; a version's row carries an index into
 * versions_, which CurrentVersion turns back into an entry. StartRestore builds a request from
 * that entry, the chosen place and a password from PasswordFor, then hands it to the worker.
 * ShowProgress polls the worker on a timer until Finish, on the window's thread, reports the
 * result and reloads the list. SetRunning keeps the controls and the timer in step with the
 * worker, and closing during a restore cancels it first.
 */
#include "restore/frmversions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "controls/mvkbrowser.h"
#include "controls/accessible.h"
#include "core/zip/reasons.h"
#include "platform/dialogs.h"
#include "restore/elidedlabel.h"
#include "restore/placechoice.h"

namespace zelvane {
namespace {

constexpr int kVersionRole = Qt::UserRole + 1;  // index in FileVersions::versions, -1 for an archive not read

QString Q(const std::string& text) { return QString::fromStdString(text); }
// For names that come from an archive or the disk: they pass through zip::Shown before they are
// displayed, unlike the text given to Q.
QString Shown(const std::string& name) { return QString::fromUtf8(zip::Shown(name).c_str()); }

// The order must match the header labels set in the constructor; kArchive also holds the
// kVersionRole data of the row.
enum Column { kArchive, kArchived, kModified, kSize, kState };

}  // namespace

frmVersions::frmVersions(std::vector<restore::ArchiveFile> archives, const std::string& entryName,
                         const std::string& setPassword, RestoreWorker::Ask ask, QWidget* parent)
    : QDialog(parent),
      archives_(std::move(archives)),
      entryName_(entryName),
      setPassword_(setPassword),
      worker_(std::make_unique<RestoreWorker>(this, std::move(ask))) {
  setObjectName("frmVersions");
  const std::string diskPath = restore::OriginalPath(restore::VersionKey(entryName));
  setWindowTitle(QStringLiteral("Versions de ") + Shown(std::filesystem::path(diskPath).filename().string()));
  auto* layout = new QVBoxLayout(this);

  lblFichier_ = new ElidedLabel(this);
  lblFichier_->setObjectName("lblFichier");
  lblFichier_->SetFullText(QStringLiteral("Versions de « %1 » dans les archives du set :").arg(Shown(diskPath)));
  lblDisque_ = new QLabel(this);
  lblDisque_->setObjectName("lblDisque");
  // QLabel would otherwise guess the format and could take a text that looks like markup for rich
  // text.
  lblDisque_->setTextFormat(Qt::PlainText);
  layout->addWidget(lblFichier_);
  layout->addWidget(lblDisque_);

  lstVersions_ = new QTreeWidget(this);
  lstVersions_->setObjectName("lstVersions");
  lstVersions_->setHeaderLabels({QStringLiteral("Archive"), QStringLiteral("Date de l'archive"),
                                 QStringLiteral("Modifié"), QStringLiteral("Taille"),
                                 QStringLiteral("Sur le disque")});
  lstVersions_->setRootIsDecorated(false);
  lstVersions_->setUniformRowHeights(true);
  lstVersions_->setAllColumnsShowFocus(true);
  lstVersions_->setToolTip(QStringLiteral("« Sur le disque » compare la taille, puis les octets (CRC-32), "
                                          "de chaque version avec le fichier actuel."));
  layout->addWidget(lstVersions_, 1);

  // Asked without the full path box, so chkCheminComplet is null here; StartRestore always puts
  // the file in the folder under its own name.
  const PlaceChoice place = MakePlaceChoice(this);
  optOrigine_ = place.optOrigine;
  optDossier_ = place.optDossier;
  mvkDossier_ = place.mvkDossier;
  layout->addWidget(place.group);

  prgRestauration_ = new QProgressBar(this);
  prgRestauration_->setObjectName("prgRestauration");
  // Thousandths of the whole, the scale ShowProgress and Finish write in.
  prgRestauration_->setRange(0, 1000);
  prgRestauration_->setValue(0);
  lblEtat_ = new ElidedLabel(this);
  lblEtat_->setObjectName("lblEtat");
  layout->addWidget(prgRestauration_);
  layout->addWidget(lblEtat_);

  auto* buttons = new QHBoxLayout;
  cmdRestaurer_ = new QPushButton(QStringLiteral("&Restaurer cette version"), this);
  cmdRestaurer_->setObjectName("cmdRestaurer");
  // Some styles pad a long caption too little for it to show whole.
  cmdRestaurer_->setMinimumWidth(cmdRestaurer_->fontMetrics().horizontalAdvance(cmdRestaurer_->text()) + 24);
  cmdAnnuler_ = new QPushButton(QStringLiteral("A&nnuler"), this);
  cmdAnnuler_->setObjectName("cmdAnnuler");
  cmdFermer_ = new QPushButton(QStringLiteral("&Fermer"), this);
  cmdFermer_->setObjectName("cmdFermer");
  DescribeControls(this, {
                             {"lstVersions", "Versions du fichier",
                              "Chaque archive qui contient le fichier, avec sa date, sa taille et sa comparaison au disque"},
                             {"cmdRestaurer", "Restaurer cette version", "Restaure la version sélectionnée"},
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
  layout->addLayout(buttons);

  // The worker sends no signal as it advances, so its progress is read ten times a second, and
  // only between SetRunning(true) and SetRunning(false).
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this, &frmVersions::ShowProgress);
  // Another row may or may not be a version, so the restore button is worked out again. Running()
  // is passed rather than false, so that a change of row never declares a running restore
  // finished.
  connect(lstVersions_, &QTreeWidget::currentItemChanged, this, [this] { SetRunning(Running()); });
  connect(cmdRestaurer_, &QPushButton::clicked, this, &frmVersions::StartRestore);
  // This only raises a flag: the controls come back when the worker has stopped and Finish runs.
  connect(cmdAnnuler_, &QPushButton::clicked, this, [this] { worker_->Cancel(); });
  connect(cmdFermer_, &QPushButton::clicked, this, &QWidget::close);
  resize(760, 420);
  // Comes after the widgets and the connections, because selecting a row calls SetRunning, which
  // touches nearly all of them.
  LoadVersions();
  // Still needed when no row gets selected: currentItemChanged has then not set the buttons.
  SetRunning(false);
}

frmVersions::~frmVersions() {
  worker_.reset();  // before the widgets its end would touch
  std::fill(setPassword_.begin(), setPassword_.end(), '\0');
  for (auto& [path, password] : passwords_) std::fill(password.begin(), password.end(), '\0');
}

// Reads the versions again and rebuilds the list, keeping the selection on the same archive where
// it can. It runs at opening and after each restore, and it replaces versions_, so a pointer from
// CurrentVersion does not outlive the call.
void frmVersions::LoadVersions() {
  // The rank is taken now because this pointer leads into versions_, which is replaced below. With
  // nothing selected, 0 stands for the first archive.
  const restore::FileVersion* before = CurrentVersion();
  const std::size_t rank = before != nullptr ? before->rank : 0;
  QApplication::setOverrideCursor(Qt::WaitCursor);  // the file on disk and every archive are read
  versions_ = restore::ListVersions(archives_, entryName_, setPassword_);
  // The versions the set's password could not compare, again with each
  // password an archive of the set was opened with since.
  std::vector<const std::string*> tried{&setPassword_};  // not copied: they are cleared on closing
  for (const auto& [path, password] : passwords_) {
    // Two archives may have been opened with the same password, or with the set's: each distinct
    // password costs one listing at most.
    if (std::any_of(tried.begin(), tried.end(), [&](const std::string* t) { return *t == password; })) continue;
    tried.push_back(&password);
    std::vector<restore::ArchiveFile> again;
    // Only the versions still unknown are listed again, so each password has fewer archives to
    // read once an earlier one has settled some.
    for (const restore::FileVersion& v : versions_.versions)
      if (v.onDisk == restore::OnDisk::kUnknown) again.push_back(v.archive);
    if (again.empty()) continue;
    const restore::FileVersions compared = restore::ListVersions(again, entryName_, password);
    // Matched by path, not by position: the second listing covers fewer archives, so its indexes
    // differ. A version this password could not compare either keeps its state and its reason.
    for (restore::FileVersion& v : versions_.versions)
      for (const restore::FileVersion& c : compared.versions)
        if (c.archive.path == v.archive.path && c.onDisk != restore::OnDisk::kUnknown) {
          v.onDisk = c.onDisk;
          v.unknownWhy.clear();
          if (!v.crc) v.crc = c.crc;
        }
  }
  QApplication::restoreOverrideCursor();

  // Without a regular file to describe, the state of the first version tells a path where nothing
  // is from one that holds something else or cannot be reached.
  if (versions_.onDisk)
    lblDisque_->setText(QStringLiteral("Sur le disque : %1, modifié le %2")
                            .arg(Q(restore::ShownSize(versions_.diskSize)),
                                 Q(restore::ShownDate(versions_.diskModified))));
  else if (!versions_.versions.empty() && versions_.versions.front().onDisk != restore::OnDisk::kMissing)
    lblDisque_->setText(QStringLiteral("Sur le disque : autre chose qu'un fichier, ou inaccessible."));
  else
    lblDisque_->setText(QStringLiteral("Absent du disque."));

  lstVersions_->clear();
  // Versions and archives not read, in the archives' rank.
  std::size_t v = 0, u = 0;
  QTreeWidgetItem* current = nullptr;
  // Merges two lists sorted by rank into one. With versions of ranks 0, 1 and 3, the first two
  // identical, and an unread archive of rank 2, the rows are 0 to 1, then 2 as not read, then 3,
  // even if 3 holds the same bytes as 1.
  while (v < versions_.versions.size() || u < versions_.unread.size()) {
    // Once the unread archives are used up, the loop condition guarantees that a version is left,
    // so v is a valid index in both cases.
    const bool version = u >= versions_.unread.size() ||
                         (v < versions_.versions.size() && versions_.versions[v].rank < versions_.unread[u].rank);
    auto* item = new QTreeWidgetItem(lstVersions_);
    const restore::ArchiveFile& archive = version ? versions_.versions[v].archive : versions_.unread[u].archive;
    item->setText(kArchive, QString::fromUtf8(archive.name.c_str()) +
                                (archive.note.empty() ? QString() : QStringLiteral(" (") + Q(archive.note) + ')'));
    item->setText(kArchived, Q(restore::ShownDate(archive.modified)));
    if (version) {
      const restore::FileVersion& fv = versions_.versions[v];
      // For a row that stands for several archives, this is the first of them, and the one a
      // restore reads from.
      item->setData(kArchive, kVersionRole, static_cast<int>(v));
      // The same bytes in the archives that follow, with none unread between: one row.
      std::size_t last = v;
      // Each candidate is compared with the first version of the row. An unread archive in between
      // stops the run, since it may hold a different version.
      while (last + 1 < versions_.versions.size() && restore::SameBytes(fv, versions_.versions[last + 1]) &&
             (u >= versions_.unread.size() || versions_.versions[last + 1].rank < versions_.unread[u].rank))
        ++last;
      if (last > v) {
        const restore::ArchiveFile& oldest = versions_.versions[last].archive;
        // The count includes both ends: v = 2 and last = 4 give 3 archives.
        item->setText(kArchive, QStringLiteral("%1 … %2 (%3 archives)")
                                    .arg(QString::fromUtf8(archive.name.c_str()), QString::fromUtf8(oldest.name.c_str()))
                                    .arg(last - v + 1));
        QStringList names;
        for (std::size_t k = v; k <= last; ++k) names << QString::fromUtf8(versions_.versions[k].archive.name.c_str());
        item->setToolTip(kArchive, QStringLiteral("La même version dans : ") + names.join(QStringLiteral(", ")));
        // The dates run from the last archive of the row to the first, the reverse of the names in
        // the first column.
        item->setText(kArchived, Q(restore::ShownDate(oldest.modified)) + QStringLiteral(" – ") +
                                     Q(restore::ShownDate(archive.modified)));
      }
      item->setText(kModified, Q(restore::ShownDate(fv.entry.modified)));
      item->setText(kSize, Q(restore::ShownSize(fv.entry.size)));
      item->setText(kState, Q(restore::ShownState(fv.onDisk)));
      if (!fv.unknownWhy.empty()) item->setToolTip(kState, Q(fv.unknownWhy));
      // The archive selected before may now be anywhere inside a merged row, so every rank the row
      // covers is checked.
      for (std::size_t k = v; k <= last; ++k)
        if (versions_.versions[k].rank == rank) current = item;
      // Skips the versions this row already covers.
      v = last + 1;
    } else {
      // Must be set: a missing value reads as 0 through toInt, which would pass for the first
      // version.
      item->setData(kArchive, kVersionRole, -1);
      item->setText(kState, QStringLiteral("archive non lue"));
      const QString why = Q(versions_.unread[u].message) + QStringLiteral(" Elle contient peut-être une version.");
      for (int c = kArchive; c <= kState; ++c) item->setToolTip(c, why);
      // Such a row can be neither selected nor restored; without flags it also shows greyed.
      item->setFlags(Qt::NoItemFlags);
      ++u;
    }
    item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
  }
  for (int c = 0; c < lstVersions_->columnCount(); ++c) lstVersions_->resizeColumnToContents(c);
  if (versions_.versions.empty())
    lblEtat_->SetFullText(QStringLiteral("Aucune archive lue ne contient ce fichier."));
  // The archive selected before may no longer hold a version; the first row takes its place, and
  // the loop below moves down past archives not read. A version exists in that case, so the loop
  // ends on one.
  if (current == nullptr && !versions_.versions.empty()) current = lstVersions_->topLevelItem(0);
  while (current != nullptr && current->data(kArchive, kVersionRole).toInt() < 0)
    current = lstVersions_->itemBelow(current);
  // Fires currentItemChanged, and through it SetRunning, which enables the restore button.
  if (current != nullptr) lstVersions_->setCurrentItem(current);
}

// Null when no row is current or when the row is an archive not read, whose index is -1. The
// pointer leads into versions_ and holds until the next LoadVersions.
const restore::FileVersion* frmVersions::CurrentVersion() const {
  const QTreeWidgetItem* item = lstVersions_->currentItem();
  if (item == nullptr) return nullptr;
  const int index = item->data(kArchive, kVersionRole).toInt();
  return index >= 0 && index < static_cast<int>(versions_.versions.size())
             ? &versions_.versions[static_cast<std::size_t>(index)]
             : nullptr;
}

// Finds the password for one version: first the one that already opened this archive, then the
// set's, then one typed by the user. False means the restore must not start, because the user gave
// up or has been told why. An entry that is not encrypted leaves `password` as it was.
bool frmVersions::PasswordFor(const restore::FileVersion& version, std::string& password) {
  if (!version.entry.encrypted) return true;
  const std::string& path = version.archive.path;
  if (auto it = passwords_.find(path); it != passwords_.end()) {
    password = it->second;
    return true;
  }
  // Checked on this very file: the restore decrypts nothing else.
  restore::ArchiveContent file;
  // Describes an archive of a single entry, so that CheckPassword tests the password on that one.
  file.ok = true;
  file.entries = {version.entry};
  file.files = 1;
  file.encrypted = true;
  password = setPassword_;
  restore::PasswordCheck check = restore::CheckPassword(path, file, password);
  // Only a wrong password leads to the prompt: for an archive that cannot be read, another
  // password would change nothing.
  if (check == restore::PasswordCheck::kWrong) {
    // The prompt's label has a buddy: "&" would be taken for an access key.
    const QString name = QString::fromUtf8(version.archive.name.c_str()).replace('&', QStringLiteral("&&"));
    const QString text =
        (setPassword_.empty() ? QStringLiteral("L'archive « %1 » est chiffrée.\nMot de passe de l'archive :")
                              : QStringLiteral("L'archive « %1 » est chiffrée avec un autre mot de passe que celui "
                                               "du set.\nMot de passe de l'archive :"))
            .arg(name);
    // Giving up at the prompt shows no further message, as the user has just chosen it.
    QString typed;
    if (!CurrentDialogs().AskPassword(text, typed)) return false;
    password = typed.toStdString();
    check = restore::CheckPassword(path, file, password);
  }
  // Reached with kWrong only when the typed password failed too. There is one try for each click
  // on the restore button.
  if (check == restore::PasswordCheck::kWrong) {
    CurrentDialogs().Show("Mot de passe incorrect : rien n'a été restauré.", MsgIcon::Error, MsgButtons::Ok);
    return false;
  }
  if (check == restore::PasswordCheck::kUnreadable) {
    CurrentDialogs().Show("L'archive « " + zip::Shown(path) + " » ne peut pas être lue en entier.", MsgIcon::Error,
                          MsgButtons::Ok);
    return false;
  }
  // Stored only after the check, so a wrong password never gets in. Later restores from this
  // archive ask nothing, and LoadVersions uses it to compare versions still unknown.
  passwords_[path] = password;
  return true;
}

// Gathers the request in an order that lets the user back out at each step: the folder comes
// first, then the password, and nothing is started or disabled until both are settled.
void frmVersions::StartRestore() {
  const restore::FileVersion* version = CurrentVersion();
  if (version == nullptr || Running()) return;
  restore::RestoreRequest request;
  request.archive = version->archive.path;
  request.device = version->archive.device;  // a run may renumber the archives meanwhile
  request.inode = version->archive.inode;
  // The root means the original place; Finish tests for this same value to name the file's own
  // folder instead.
  request.target = "/";
  request.selection = {version->entry.name};
  if (optDossier_->isChecked()) {
    // Made by the restore, once the password is known good; the one file
    // lands in it under its own name.
    request.target = ChosenFolder(*mvkDossier_, request.createTarget);
    // ChosenFolder has already told the user or received a refusal, so there is nothing to add.
    if (request.target.empty()) return;
    request.ownNames = true;
  }
  if (!PasswordFor(*version, request.password)) return;
  // Copied because the request is moved into the worker while Finish still needs the folder.
  const std::string target = request.target;
  lblEtat_->SetFullText({});
  prgRestauration_->setValue(0);
  // May come before Start: the end of the restore is queued to this thread, so it cannot run until
  // this method has returned.
  SetRunning(true);
  // The version is captured by value, so the summary does not depend on versions_, which Finish
  // replaces.
  worker_->Start(std::move(request), [this, chosen = *version, target](const restore::RestoreResult& result) {
    Finish(chosen, target, result);
  });
}

// Turns bytes done into thousandths: 3 of 4 gives 0.75, so 750. A total of 0, before the first
// report, gives 0, and the part is capped at 1 to stay within the bar's range.
void frmVersions::ShowProgress() {
  const RestoreWorker::Progress now = worker_->Now();
  const double part =
      now.total > 0 ? std::min(1.0, static_cast<double>(now.done) / static_cast<double>(now.total)) : 0.0;
  prgRestauration_->setValue(static_cast<int>(part * 1000));
  // An empty name leaves the last text in place instead of blanking the label.
  if (!now.current.empty()) lblEtat_->SetFullText(QStringLiteral("Restaure ") + Shown(now.current));
}

// Runs on the window's thread once the worker's thread is joined, so Running() is already false.
// The first case that holds gives the summary: a file that was restored is reported as such even
// if a cancel came too late to stop it.
void frmVersions::Finish(const restore::FileVersion& version, const std::string& target,
                         const restore::RestoreResult& result) {
  // Stops the timer first, so that no late tick writes over the summary.
  SetRunning(false);
  const QString name = Shown(std::filesystem::path(versions_.diskPath).filename().string());
  const QString folder =
      Shown(target == "/" ? std::filesystem::path(versions_.diskPath).parent_path().string() : target);
  QString text;
  if (!result.started) {
    text = Q(result.message);
  } else if (result.alreadyThere > 0) {
    text = QStringLiteral("« %1 » dans « %2 » est déjà cette version (identique) : rien à restaurer.")
               .arg(name, folder);
  } else if (result.restored > 0) {
    text = QStringLiteral("La version du %1 de « %2 » (archive %3) est restaurée dans « %4 »")
               .arg(Q(restore::ShownDate(version.entry.modified)), name,
                    QString::fromUtf8(version.archive.name.c_str()), folder);
    // "Garder les deux": the file there stays, the version takes another name.
    text += result.keptBoth.empty()
                ? QStringLiteral(".")
                : QStringLiteral(", sous le nom « %1 », à côté du fichier existant.")
                      .arg(Shown(result.keptBoth.front().second));
  } else if (result.cancelled) {
    text = QStringLiteral("Restauration annulée : rien n'a été restauré.");
  } else if (result.skipped > 0) {
    text = QStringLiteral("« %1 » existe déjà dans « %2 » et a été laissé tel quel : "
                          "rien n'a été restauré.")
               .arg(name, folder);
  } else if (!result.tampered.empty()) {
    text = QStringLiteral("La version n'a pas été restaurée : entrée ajoutée ou modifiée sans le mot de passe (") +
           Q(result.tampered.front().reason) + QStringLiteral(").");
  } else {
    // Refusals come before failures, so when there are both the sentence gives the first refusal's
    // reason.
    std::vector<restore::Problem> problems = result.refused;
    problems.insert(problems.end(), result.failed.begin(), result.failed.end());
    text = QStringLiteral("La version n'a pas été restaurée");
    text += problems.empty() ? QStringLiteral(".") : QStringLiteral(" : ") + Q(problems.front().reason) + '.';
  }
  // When the restore did not start, the message is already the whole text and is not added twice.
  if (result.started && !result.message.empty()) text += '\n' + Q(result.message);
  // libarchive's own words, in English, only as the precisions of a French message.
  std::vector<std::string> details{result.detail};
  for (const auto* list : {&result.refused, &result.failed})
    for (const restore::Problem& p : *list) details.push_back(p.detail);
  for (const std::string& detail : details)
    if (!detail.empty()) text += QStringLiteral("\n\nPrécisions : ") + Shown(detail);
  // Success alone is not enough: a restored file that comes with a message, a failure or a refusal
  // still gets the warning icon.
  const bool clean = result.started && (result.restored > 0 || result.alreadyThere > 0) && result.failed.empty() &&
                     result.refused.empty() && result.message.empty();
  // The last tick may have read the progress before the end, so a clean result fills the bar by
  // hand.
  prgRestauration_->setValue(clean ? 1000 : prgRestauration_->value());
  LoadVersions();  // what the disk holds now, behind the summary
  SetRunning(false);
  // Set after LoadVersions, which may write its own text in this label. The label takes the first
  // line only; the dialog below shows everything.
  lblEtat_->SetFullText(text.section('\n', 0, 0));
  CurrentDialogs().Show(text.toStdString(), clean ? MsgIcon::Information : MsgIcon::Warning, MsgButtons::Ok);
  emit RestoreEnded();
  // Carries out the close that closeEvent put off. It comes last, and works now because Running()
  // is false.
  if (closeWhenDone_) close();
}

// Can be called again at any time with the same value. The folder box needs both an idle worker
// and its option checked, and the restore button also needs a version selected.
void frmVersions::SetRunning(bool running) {
  lstVersions_->setEnabled(!running);
  optOrigine_->setEnabled(!running);
  optDossier_->setEnabled(!running);
  mvkDossier_->setEnabled(!running && optDossier_->isChecked());
  cmdRestaurer_->setEnabled(!running && CurrentVersion() != nullptr);
  cmdAnnuler_->setEnabled(running);
  cmdFermer_->setEnabled(!running);
  if (running) progressTimer_->start();
  else progressTimer_->stop();
}

// The close is refused while the worker runs and remembered in closeWhenDone_; Finish closes the
// window after showing the summary.
void frmVersions::closeEvent(QCloseEvent* event) {
  if (Running()) {  // closes once the restore has stopped
    worker_->Cancel();
    closeWhenDone_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Escape arrives here. During a restore it acts like the cancel button: closeWhenDone_ is not set,
// so the window stays open with the summary.
void frmVersions::reject() {
  if (Running()) {
    worker_->Cancel();
    return;
  }
  QDialog::reject();
}

}  // namespace zelvane
