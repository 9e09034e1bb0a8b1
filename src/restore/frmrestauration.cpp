/*
 * Lists the archives of a set, a folder or an off-site place, shows the content of the one chosen,
 * and restores or previews what is selected. A row chosen goes through ShowArchive and ReadCurrent
 * (after StartDownload when off-site) to ShowRead; StartRestore and StartPreview build a request
 * that RunRestore carries out on worker_, and Finish takes the result back on the window's thread.
 * Threads report through progress_, under its mutex, and stop on cancel_ or remoteCancel_. Rows of
 * lstArchives_ follow archives_, then remote_, and archives are found by row number, so list and
 * vectors must change together.
 */
#include "restore/frmrestauration.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <future>
#include <mutex>

#include "controls/filenames.h"
#include "controls/mvkbrowser.h"
#include "controls/accessible.h"
#include "core/restore/folderarchives.h"
#include "core/setfile.h"
#include "core/restore/acrossarchives.h"
#include "core/zip/reasons.h"
#include "restore/restoreworker.h"
#include "platform/dialogs.h"
#include "restore/acrossbuttons.h"
#include "restore/contenttree.h"
#include "restore/elidedlabel.h"
#include "restore/frmversions.h"
#include "restore/placechoice.h"
#include "restore/preview.h"
#include "platform/shellexec.h"

namespace zelvane {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Count(std::size_t n, const char* one, const char* many) {
  // French keeps the singular for zero as well as one: 0 gives "0 fichier", 1 gives "1 fichier", 2
  // gives "2 fichiers".
  return QString::number(n) + ' ' + QString::fromUtf8(n > 1 ? many : one);
}

// "12 fichiers, chiffrée", "endommagée, 6 fichiers lisibles", "illisible".
QString FilesText(const restore::ArchiveContent& content) {
  // An archive that can't be read has no count worth showing, so this is tested before the damage
  // and the encryption.
  if (!content.ok) return QStringLiteral("illisible");
  return (content.damaged ? QStringLiteral("endommagée, ") + Count(content.files, "fichier lisible", "fichiers lisibles")
                          : Count(content.files, "fichier", "fichiers")) +
         (content.encrypted ? QStringLiteral(", chiffrée") : QString());
}

// A name shown in a label with an access key: "&" stays "&".
QString NoAccessKey(QString text) { return text.replace('&', QStringLiteral("&&")); }

// "12,3 Mo", with the exact count when `other` would read the same.
QString SizeBeside(std::uint64_t size, std::uint64_t other) {
  const std::string shown = restore::ShownSize(size);
  // Equal sizes need no count, and neither do sizes that already read differently. Two different
  // sizes that both read "12,3 Mo" each get their bytes in brackets, grouped the French way, so
  // the user can tell them apart.
  if (size == other || shown != restore::ShownSize(other)) return Q(shown);
  return Q(shown) + QStringLiteral(" (%1 octets)").arg(QLocale(QLocale::French).toString(static_cast<qulonglong>(size)));
}

}  // namespace

// The one place where a working thread and the window's timer meet: the restore and the download
// write it, ShowProgress reads it. Every access holds the mutex, since `current` is a string and
// can't be read while it is being replaced.
struct frmRestauration::Progress {
  std::mutex mutex;
  std::uint64_t done = 0, total = 0;
  std::string current;
};

// The restore's events, on its own thread: progress is kept for the window's
// timer; a question waits for the window's answer, or for a cancel.
class frmRestauration::Events : public restore::RestoreEvents {
 public:
  // Only the reference is kept here, which matters because the window builds this object in its
  // own initializer list, before its controls exist.
  explicit Events(frmRestauration& window) : window_(window) {}

  restore::Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    using Answered = std::pair<restore::Answer, bool>;
    // The conflict is captured by value and the "for all" choice travels back inside the pair, so
    // the code run on the window's thread touches no variable of the restore's thread. A cancel
    // while the question is open gives the fallback: skip this file, and don't extend that to the
    // others.
    const auto [a, all] = AskOnWindowThread<Answered>(
        &window_,
        [this, conflict] {
          bool all = false;
          const restore::Answer a = window_.AskExisting(conflict, all);
          return Answered{a, all};
        },
        window_.cancel_, Answered{restore::Answer::kSkip, false});
    forAll = all;
    return a;
  }

  bool Unchecked(const std::string& warning) override {
    // A cancel counts as "no": the fallback is false, so the restore isn't taken to have the
    // user's consent.
    return AskOnWindowThread<bool>(&window_, [warning] { return ConfirmUnchecked(warning); }, window_.cancel_, false);
  }

  // Runs on the restore's thread and touches no control. ShowProgress picks the values up on the
  // window's next timer tick, so frequent calls here don't flood the window with events.
  void Progress(std::uint64_t done, std::uint64_t total, const std::string& current) override {
    std::lock_guard lock(window_.progress_->mutex);
    window_.progress_->done = done;
    window_.progress_->total = total;
    window_.progress_->current = current;
  }

 private:
  frmRestauration& window_;
};

// Builds the controls first, then connects them, and fills the list last: LoadArchives selects a
// row, which runs ShowArchive through the connection made here, and that needs the model, the
// labels and the buttons in place. An empty set name opens the window without a list, to wait for
// an archive or a folder.
frmRestauration::frmRestauration(const QString& destination, const QString& setName, const QString& password,
                                 QWidget* parent)
    : QDialog(parent), destination_(destination), setName_(setName), setPassword_(password.toStdString()), progress_(std::make_unique<Progress>()),
      events_(std::make_unique<Events>(*this)) {
  setObjectName("frmRestauration");
  setWindowTitle(QStringLiteral("Restaurer - ") + setName);
  auto* layout = new QVBoxLayout(this);

  lblArchives_ = new ElidedLabel(this);
  lblArchives_->setObjectName("lblArchives");
  lstArchives_ = new QTreeWidget(this);
  lstArchives_->setObjectName("lstArchives");
  lstArchives_->setHeaderLabels({QStringLiteral("Archive"), QStringLiteral("Date"), QStringLiteral("Taille"),
                                 QStringLiteral("Fichiers")});
  lstArchives_->setRootIsDecorated(false);
  lstArchives_->setMaximumHeight(150);
  lblArchives_->setBuddy(lstArchives_);
  lblArchives_->SetFullText(
      QStringLiteral("&Archives du set « %1 » dans %2 :").arg(NoAccessKey(setName), NoAccessKey(destination)));
  layout->addWidget(lblArchives_);
  layout->addWidget(lstArchives_);

  auto* search = new QHBoxLayout;
  auto* lblRecherche = new QLabel(QStringLiteral("Re&chercher :"), this);
  lblRecherche->setObjectName("lblRecherche");
  txtRecherche_ = new QLineEdit(this);
  txtRecherche_->setObjectName("txtRecherche");
  txtRecherche_->setPlaceholderText(QStringLiteral("une partie du nom"));
  txtRecherche_->setClearButtonEnabled(true);
  txtRecherche_->setToolTip(QStringLiteral("Sans tenir compte des majuscules ni des accents"));
  txtRecherche_->installEventFilter(this);  // Enter filters, it does not restore; Escape clears
  lblRecherche->setBuddy(txtRecherche_);
  search->addWidget(lblRecherche);
  search->addWidget(txtRecherche_);
  layout->addLayout(search);

  lblResultat_ = new QLabel(this);
  lblResultat_->setObjectName("lblResultat");
  search->addWidget(lblResultat_);
  // Each keystroke restarts this single-shot timer, so the filter runs once, 200 ms after the last
  // one: typing "plage" quickly reshapes the tree once, not five times.
  searchTimer_ = new QTimer(this);
  searchTimer_->setSingleShot(true);
  searchTimer_->setInterval(200);
  connect(searchTimer_, &QTimer::timeout, this, [this] { ApplyFilter(txtRecherche_->text()); });

  model_ = new ContentModel(this);
  tvwContenu_ = new QTreeView(this);
  tvwContenu_->setObjectName("tvwContenu");
  tvwContenu_->setModel(model_);
  tvwContenu_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvwContenu_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvwContenu_->setUniformRowHeights(true);
  tvwContenu_->header()->setStretchLastSection(false);
  // The order counts: the call without a column sets the mode of all columns, and would undo the
  // stretch of column 0 if it came after it. Both follow setModel, because the header has no
  // sections before a model gives it some.
  tvwContenu_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);  // sizes and dates whole
  tvwContenu_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  tvwContenu_->setSortingEnabled(true);
  tvwContenu_->sortByColumn(0, Qt::AscendingOrder);
  tvwContenu_->setToolTip(QStringLiteral("Ce qui est sélectionné est restauré ; sans sélection, "
                                         "« Restaurer » demande s'il faut restaurer toute l'archive."));
  layout->addWidget(tvwContenu_, 1);
  // A damaged archive shows what can be read, and says so.
  lblEndommagee_ = new QLabel(this);
  lblEndommagee_->setObjectName("lblEndommagee");
  lblEndommagee_->setWordWrap(true);
  lblEndommagee_->setStyleSheet(QStringLiteral("QLabel { color: #b00020; }"));
  lblEndommagee_->hide();
  layout->addWidget(lblEndommagee_);

  const PlaceChoice place = MakePlaceChoice(this, true);
  optOrigine_ = place.optOrigine;
  optDossier_ = place.optDossier;
  mvkDossier_ = place.mvkDossier;
  chkCheminComplet_ = place.chkCheminComplet;
  layout->addWidget(place.group);

  prgRestauration_ = new QProgressBar(this);
  prgRestauration_->setObjectName("prgRestauration");
  prgRestauration_->setRange(0, 1000);
  prgRestauration_->setValue(0);
  lblEtat_ = new ElidedLabel(this);
  lblEtat_->setObjectName("lblEtat");
  layout->addWidget(prgRestauration_);
  layout->addWidget(lblEtat_);

  auto* buttons = new QHBoxLayout;
  cmdVersions_ = new QPushButton(QStringLiteral("&Versions…"), this);
  cmdVersions_->setObjectName("cmdVersions");
  // In a QDialog a push button is auto-default unless told otherwise: with the focus it would take
  // Enter for itself. Turned off here and on the other side buttons, so that "Restaurer" stays the
  // default.
  cmdVersions_->setAutoDefault(false);
  cmdVersions_->setToolTip(QStringLiteral("Les archives du set qui contiennent le fichier sélectionné"));
  cmdOuvrir_ = new QPushButton(QStringLiteral("Ouvr&ir une archive…"), this);
  cmdOuvrir_->setObjectName("cmdOuvrir");
  cmdOuvrir_->setAutoDefault(false);
  cmdOuvrir_->setMinimumWidth(  // its words whole, with room around them
      std::max(cmdOuvrir_->sizeHint().width(), cmdOuvrir_->fontMetrics().horizontalAdvance(cmdOuvrir_->text()) + 16));
  cmdOuvrir_->setToolTip(QStringLiteral("Une archive ZIP, même sans son set : les archives de tous les sets de son "
                                        "dossier sont listées"));
  cmdApercu_ = new QPushButton(QStringLiteral("A&perçu"), this);
  cmdApercu_->setObjectName("cmdApercu");
  cmdApercu_->setAutoDefault(false);
  cmdApercu_->setToolTip(QStringLiteral("Ouvre une copie en lecture seule du fichier sélectionné, sans le restaurer"));
  cmdOuvrirDossier_ = new QPushButton(QStringLiteral("Ouvrir le do&ssier"), this);
  cmdOuvrirDossier_->setObjectName("cmdOuvrirDossier");
  cmdOuvrirDossier_->setAutoDefault(false);
  cmdOuvrirDossier_->setToolTip(QStringLiteral("Le dossier où la dernière restauration a mis les fichiers"));
  cmdOuvrirDossier_->hide();
  cmdRestaurer_ = new QPushButton(QStringLiteral("&Restaurer"), this);
  cmdRestaurer_->setObjectName("cmdRestaurer");
  cmdAnnuler_ = new QPushButton(QStringLiteral("A&nnuler"), this);
  cmdAnnuler_->setObjectName("cmdAnnuler");
  cmdFermer_ = new QPushButton(QStringLiteral("&Fermer"), this);
  cmdFermer_->setObjectName("cmdFermer");
  cmdRestaurer_->setDefault(true);
  buttons->addWidget(cmdVersions_);
  buttons->addWidget(cmdOuvrir_);
  buttons->addWidget(cmdApercu_);
  buttons->addWidget(cmdOuvrirDossier_);
  buttons->addStretch(1);
  buttons->addWidget(cmdRestaurer_);
  buttons->addWidget(cmdAnnuler_);
  buttons->addWidget(cmdFermer_);
  // Functions are handed over rather than values, because the list of archives, the folder
  // selected and the running state change while the window is open; each is read when it is
  // called.
  AddAcrossButtons(*this, *buttons, *search, *tvwContenu_->selectionModel(), *txtRecherche_,
                   {[this] { return archives_; },
                    [this]() -> std::string {  // the one folder selected
                      const QModelIndexList rows = tvwContenu_->selectionModel()->selectedRows(0);
                      // An empty string stands for "no single folder": nothing selected, several
                      // rows selected, or one row that is a file.
                      return rows.size() == 1 && model_->IsFolder(rows[0]) ? model_->EntryName(rows[0]) : "";
                    },
                    [this] { return setPassword_; },
                    [this](const restore::Conflict& c, bool& forAll) { return AskExisting(c, forAll); },
                    [this] { return Running(); }});
  layout->addLayout(buttons);

  DescribeControls(
      this, {
                {"lstArchives", "Archives", "Les archives du set, la plus récente d'abord, avec leur date et leur taille"},
                {"txtRecherche", "Rechercher", "Ne montre que les éléments dont le nom contient ce texte ; Échap l'efface"},
                {"tvwContenu", "Contenu de l'archive", "Les dossiers et fichiers de l'archive choisie ; la sélection est restaurée"},
                {"cmdVersions", "Versions", "Les archives du set qui contiennent le fichier sélectionné"},
                {"cmdOuvrir", "Ouvrir une archive", "Une archive ZIP, même sans son set"},
                {"cmdApercu", "Aperçu", "Ouvre une copie en lecture seule du fichier sélectionné, sans le restaurer"},
                {"cmdOuvrirDossier", "Ouvrir le dossier", "Le dossier où la dernière restauration a mis les fichiers"},
                {"cmdRestaurer", "Restaurer", "Restaure la sélection, ou l'archive entière"},
                {"cmdAnnuler", "Annuler", "Arrête la restauration en cours"},
                {"cmdFermer", "Fermer", "Ferme la fenêtre"},
            });
  progressTimer_ = new QTimer(this);
  // Ten times a second the window looks at progress_, while a restore or a download runs;
  // SetRunning and the download's own code start and stop this timer.
  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this, &frmRestauration::ShowProgress);
  connect(lstArchives_, &QTreeWidget::currentItemChanged, this, &frmRestauration::ShowArchive);
  connect(txtRecherche_, &QLineEdit::textChanged, this, [this] {
    // The search through the other archives was for the former text: its answer would be wrong
    // beside the new one, so it is dropped before the timer starts.
    elsewhere_.Cancel();
    searchTimer_->start();
    ShowBusy();
  });
  connect(cmdRestaurer_, &QPushButton::clicked, this, &frmRestauration::StartRestore);
  // Both buttons work on one file, so they follow SelectedFile. The model's layoutChanged and
  // modelReset are connected too: a reset empties the selection without the selection model
  // emitting selectionChanged, and the buttons would stay enabled with nothing selected.
  const auto versionsState = [this] {
    cmdVersions_->setEnabled(!Running() && !SelectedFile().empty());
    cmdApercu_->setEnabled(!Running() && !SelectedFile().empty());
  };
  connect(tvwContenu_->selectionModel(), &QItemSelectionModel::selectionChanged, this, versionsState);
  connect(model_, &QAbstractItemModel::layoutChanged, this, versionsState);
  connect(model_, &QAbstractItemModel::modelReset, this, versionsState);
  // The model reshapes its rows in the background; this signal brings the end of it to Searched,
  // which unfolds the tree and says whether something was found.
  connect(model_, &ContentModel::Reshaped, this, &frmRestauration::Searched);
  connect(cmdVersions_, &QPushButton::clicked, this, &frmRestauration::ShowVersions);
  connect(cmdOuvrir_, &QPushButton::clicked, this, &frmRestauration::AskArchive);
  connect(cmdApercu_, &QPushButton::clicked, this, &frmRestauration::StartPreview);
  connect(cmdOuvrirDossier_, &QPushButton::clicked, this, &frmRestauration::OpenRestored);
  connect(cmdAnnuler_, &QPushButton::clicked, this, [this] {
    // remoteCancel_ is raised only for a download. An off-site listing uses the same flag and may
    // be under way during a restore; cancelling the restore leaves it to go on.
    cancel_ = true;
    if (downloading_) remoteCancel_ = true;
  });
  connect(cmdFermer_, &QPushButton::clicked, this, &QWidget::close);
  // Gives every control its idle state. It reads the option buttons, the selection and content_,
  // so it comes after all of them are made; as content_ is still empty, "Restaurer" starts
  // disabled unless content_ is filled later.
  SetRunning(false);
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  // The size wanted is cut to the room the screen offers: on a 1366 x 600 area, 720 x 620 becomes
  // 720 x 600.
  resize(QSize(720, 620).boundedTo(screen->availableGeometry().size()));
  // Without a set there is no destination to list: the window asks for an archive and returns
  // before LoadArchives.
  if (setName.isEmpty()) {
    setWindowTitle(QStringLiteral("Restaurer"));
    lblArchives_->SetFullText(QStringLiteral("&Archives :"));
    SetStatus(QStringLiteral("Ouvrez une archive ou un dossier d'archives."));
    cmdRestaurer_->setEnabled(false);
    return;
  }
  LoadArchives(destination, setName);
}

bool frmRestauration::AskArchive() {
  // Returns true once a path has been chosen, whether or not its folder can then be listed; false
  // means that a restore is running or that the dialog was dismissed, and the list is as it was.
  if (Running()) return false;
  // The dialog starts in the folder opened last, else in the set's destination, else in the folder
  // the dialogs suggest by default.
  const QString start = !folder_.empty() ? FromFileName(folder_) : !destination_.isEmpty() ? destination_
                                                                                           : FileDialogFolder({});
  const QString chosen = CurrentDialogs().GetOpenFileName(
      this, QStringLiteral("Ouvrir une archive"), QStringLiteral("Archives ZIP (*.zip)|*.zip|Tous les fichiers (*.*)|*.*"),
      start);
  if (chosen.isEmpty()) return false;
  OpenPath(chosen);
  return true;
}

bool frmRestauration::OpenFolderOrAsk(const QString& folder) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is opened as a folder. A path that is
  // empty, gone or not a folder leads to the question instead.
  if (!folder.isEmpty() && ::stat(ToFileName(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    OpenPath(folder);
    return true;
  }
  return AskArchive();
}

void frmRestauration::OpenPath(const QString& path) {
  const std::string chosen = ToFileName(path);
  struct stat st {};
  const bool folder = ::stat(chosen.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // A file is opened through its folder: "/a/b.zip" gives folder_ "/a" and chosen_ "/a/b.zip", so
  // the neighbours are listed and that one is made current. A folder leaves chosen_ empty. A bare
  // "b.zip" has an empty parent, which becomes "." on the next line. From here on a non-empty
  // folder_ tells Finish to reload with LoadFolder.
  folder_ = folder ? chosen : std::filesystem::path(chosen).parent_path().string();
  if (folder_.empty()) folder_ = ".";
  chosen_ = folder ? std::string() : chosen;
  // The thread is stopped before the off-site state is dropped. With remoteLocation_ empty,
  // AddRemoteRows does nothing, and with remote_ empty no row counts as off-site.
  StopRemoteWork();
  remoteLocation_.clear();
  remote_.clear();
  downloaded_.reset();
  LoadFolder();
}

void frmRestauration::LoadFolder() {
  const QString where = FromFileName(folder_);
  setWindowTitle(QStringLiteral("Restaurer - ") + where);
  lblArchives_->SetFullText(QStringLiteral("&Archives dans %1 :").arg(NoAccessKey(where)));
  const restore::FolderArchives found = restore::ListFolderArchives(folder_);
  // Held to the end of the method: clearing and refilling would otherwise call ShowArchive for
  // rows that are passing through. As setCurrentItem is silent too, ShowArchive is called by hand
  // at the end, once.
  const QSignalBlocker quiet(lstArchives_);
  lstArchives_->clear();
  lstArchives_->setHeaderLabels({QStringLiteral("Archive"), QStringLiteral("Date"), QStringLiteral("Taille"),
                                 QStringLiteral("Fichiers"), QStringLiteral("Set")});
  archives_.clear();
  if (!found.ok) {
    SetStatus(Q(found.message));
    cmdRestaurer_->setEnabled(false);
    content_ = restore::ArchiveContent{};
    model_->SetContent(nullptr, nullptr);
    ShowDamage();
    return;
  }
  // Parallel to archives_: sets[i] is the set name of archives_[i], empty when it has none.
  // Whatever is added to one must be added to the other, as the loop that makes the rows reads
  // both by the same index.
  std::vector<QString> sets;
  for (const restore::SetArchives& set : found.sets)
    for (const restore::ArchiveFile& a : set.archives) {
      archives_.push_back(a);
      sets.push_back(set.setName.empty() ? QString() : FromFileName(set.setName));
    }
  // A file opened by its path that the folder's listing leaves out (no ".zip").
  struct stat st {};
  // The file is looked for by device and inode, not by path, so another spelling of the path or a
  // link to it is recognised and not listed twice. st keeps its values after this test: the loop
  // below uses them to find the row to make current.
  if (!chosen_.empty() && ::stat(chosen_.c_str(), &st) == 0 &&
      std::none_of(archives_.begin(), archives_.end(),
                   [&](const restore::ArchiveFile& a) { return a.device == st.st_dev && a.inode == st.st_ino; })) {
    archives_.push_back({chosen_, std::filesystem::path(chosen_).filename().string(), st.st_mtim.tv_sec,
                         static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino, {}});
    sets.push_back(QString());
  }
  // The first row is the one shown when a folder was opened; a file opened by its path replaces it
  // in the loop.
  int current = 0;
  for (std::size_t i = 0; i < archives_.size(); ++i) {
    const restore::ArchiveFile& a = archives_[i];
    auto* item = new QTreeWidgetItem(lstArchives_);
    item->setText(0, QString::fromUtf8(a.name.c_str()) +
                         (a.note.empty() ? QString() : QStringLiteral(" (") + Q(a.note) + ')'));
    item->setText(4, sets[i].isEmpty() ? QStringLiteral("(aucun)") : sets[i]);
    item->setText(1, Q(restore::ShownDate(a.modified)));
    item->setText(2, Q(restore::ShownSize(a.size)));
    item->setText(3, QStringLiteral("…"));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    if (!chosen_.empty() && a.device == st.st_dev && a.inode == st.st_ino) current = static_cast<int>(i);
  }
  for (int c = 0; c < lstArchives_->columnCount(); ++c) lstArchives_->resizeColumnToContents(c);
  // Needs the rows in place and in the order of archives_, since it fills column 3 by row number.
  // Until then that column shows "…".
  CountFiles();
  if (archives_.empty()) {
    content_ = restore::ArchiveContent{};
    model_->SetContent(nullptr, nullptr);
    ShowDamage();
    SetStatus(QStringLiteral("Aucune archive dans ce dossier."));
    cmdRestaurer_->setEnabled(false);
    return;
  }
  lstArchives_->setCurrentItem(lstArchives_->topLevelItem(current));
  ShowArchive();
}

frmRestauration::~frmRestauration() {
  // The flag goes up before the join: the restore's thread may be waiting for this very thread to
  // answer a question, and only a cancel ends that wait. Both threads use members of the window,
  // so both are joined before any member goes.
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  StopRemoteWork();
  // The passwords are overwritten before their strings are released, those typed for single
  // archives as well as the set's.
  std::fill(setPassword_.begin(), setPassword_.end(), '\0');
  for (auto& [path, password] : passwords_) std::fill(password.begin(), password.end(), '\0');
}

void frmRestauration::LoadArchives(const QString& destination, const QString& setName) {
  // Signals stay on here, unlike in LoadFolder: setCurrentItem at the end reaches ShowArchive
  // through currentItemChanged, so no call by hand follows.
  const restore::ArchiveListing listing = restore::ListSetArchives(ToFileName(destination), ToFileName(setName));
  lstArchives_->clear();
  archives_.clear();
  if (!listing.ok) {
    SetStatus(Q(listing.message));
    cmdRestaurer_->setEnabled(false);
    // A destination that can't be listed doesn't hide the off-site copies: their rows are added
    // even with no local archive, and then start at row 0.
    AddRemoteRows();
    return;
  }
  archives_ = listing.archives;
  for (const auto& a : archives_) {
    auto* item = new QTreeWidgetItem(lstArchives_);
    item->setText(0, QString::fromUtf8(a.name.c_str()) +
                         (a.note.empty() ? QString() : QStringLiteral(" (") + Q(a.note) + ')'));
    item->setText(1, Q(restore::ShownDate(a.modified)));
    item->setText(2, Q(restore::ShownSize(a.size)));
    item->setText(3, QStringLiteral("…"));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  for (int c = 0; c < lstArchives_->columnCount(); ++c) lstArchives_->resizeColumnToContents(c);
  CountFiles();
  // After the local rows, since an off-site archive is found by subtracting archives_.size() from
  // its row.
  AddRemoteRows();
  if (archives_.empty()) {
    SetStatus(QStringLiteral("Aucune archive de ce set dans son répertoire destination."));
    cmdRestaurer_->setEnabled(false);
    return;
  }
  lstArchives_->setCurrentItem(lstArchives_->topLevelItem(0));
}

void frmRestauration::ListRemote(const std::string& location, const std::string& identity) {
  // The former thread is ended first, because a std::thread still joinable can't be assigned to:
  // the program would terminate. remoteCancel_ is lowered only after that join, or the old thread
  // could miss its cancel.
  StopRemoteWork();
  remoteLocation_ = location;
  remoteListed_ = false;
  remote_.clear();
  AddRemoteRows();
  remoteCancel_ = false;
  // The thread works on its own copies of the location, the identity and the set name, and shares
  // only remoteCancel_ with the window. The result is posted with a queued call, so remote_ and
  // the rows change on the window's thread alone.
  remoteWorker_ = std::thread([this, location, identity, setName = ToFileName(setName_)] {
    offsite::Control control;
    control.cancelled = [this] { return remoteCancel_.load(); };
    offsite::Listing listing = offsite::ListRemote(location, setName, identity, control);
    QMetaObject::invokeMethod(
        this,
        [this, listing = std::move(listing)] {
          // The thread has nothing left to do once this is posted, so the join is short; it leaves
          // remoteWorker_ free for the next listing or download.
          if (remoteWorker_.joinable()) remoteWorker_.join();
          remoteListed_ = true;
          remoteResult_ = listing.result;
          remote_ = listing.archives;
          const QTreeWidgetItem* current = lstArchives_->currentItem();
          // The current row is remembered by number, as AddRemoteRows deletes and remakes the
          // off-site rows. A local row keeps both its number and its item, so putting it back
          // changes nothing and the archive isn't read again.
          const int row = lstArchives_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(current));
          AddRemoteRows();
          if (row >= 0) lstArchives_->setCurrentItem(lstArchives_->topLevelItem(row));
          emit RemoteListed();
        },
        Qt::QueuedConnection);
  });
}

// The off-site rows follow the local ones: one row that says the listing is
// under way or failed, else one row per archive there.
void frmRestauration::AddRemoteRows() {
  if (remoteLocation_.empty()) return;
  const QSignalBlocker quiet(lstArchives_);  // the current archive stays as it is
  // Everything past the local rows goes before the new ones are added, so the method can be called
  // again at each stage without doubling a row. With 3 local archives, rows 3 and beyond are
  // removed.
  while (lstArchives_->topLevelItemCount() > static_cast<int>(archives_.size()))
    delete lstArchives_->takeTopLevelItem(lstArchives_->topLevelItemCount() - 1);
  const QString where = Q(remoteLocation_);
  if (!remoteListed_ || !remoteResult_.Ok() || remote_.empty()) {
    auto* item = new QTreeWidgetItem(lstArchives_);
    // A row that only carries a message: without flags it can't be selected, so it doesn't pass
    // for an archive to download.
    item->setFlags(Qt::NoItemFlags);
    item->setFirstColumnSpanned(true);
    if (!remoteListed_) {
      item->setText(0, QStringLiteral("Hors site : lecture de « %1 »…").arg(where));
    } else if (!remoteResult_.Ok()) {
      item->setText(0, QStringLiteral("Hors site : ") + Q(remoteResult_.text));
      item->setToolTip(0, Q(remoteResult_.detail));
    } else {
      item->setText(0, QStringLiteral("Hors site : aucune archive de ce set sur « %1 ».").arg(where));
    }
    return;
  }
  for (const auto& a : remote_) {
    // The row of remote_[k] is archives_.size() + k; CurrentRemote counts on that order.
    auto* item = new QTreeWidgetItem(lstArchives_);
    item->setText(0, QString::fromUtf8(a.name.c_str()) +
                         (a.identity.empty() ? QStringLiteral(" (hors site, ancien nom)") : QStringLiteral(" (hors site)")));
    item->setToolTip(0, QStringLiteral("Sur « %1 » : téléchargée quand elle est choisie").arg(where));
    item->setText(1, Q(restore::ShownDate(a.when)));
    item->setText(2, Q(restore::ShownSize(a.size)));
    item->setText(3, QStringLiteral("à télécharger"));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  for (int c = 0; c < lstArchives_->columnCount(); ++c) lstArchives_->resizeColumnToContents(c);
}

void frmRestauration::StopRemoteWork() {
  // The listing and the download share one thread and one flag, so starting either ends the other.
  // The flag is raised before the join, which blocks the window until the thread notices it;
  // callers that start new work lower it again.
  remoteCancel_ = true;
  if (remoteWorker_.joinable()) remoteWorker_.join();
  downloading_ = false;
}

const offsite::RemoteArchive* frmRestauration::CurrentRemote() const {
  const int row = lstArchives_->indexOfTopLevelItem(lstArchives_->currentItem());
  // With 3 local archives, row 4 is remote_[1], and row 2 gives -1, a local one. No current item
  // makes row -1, which gives null too. The pointer leads into remote_ and is good only until that
  // vector changes.
  const int index = row - static_cast<int>(archives_.size());
  return row >= 0 && index >= 0 && index < static_cast<int>(remote_.size()) ? &remote_[static_cast<std::size_t>(index)]
                                                                             : nullptr;
}

void frmRestauration::StartDownload(std::size_t index) {
  StopRemoteWork();
  remoteCancel_ = false;
  downloading_ = true;
  {
    // The same progress_ serves the restore; it is reset here so that the bar doesn't start from
    // the figures of earlier work.
    std::lock_guard lock(progress_->mutex);
    progress_->done = 0;
    progress_->total = remote_[index].size;
    progress_->current = remote_[index].name;
  }
  prgRestauration_->setValue(0);
  SetStatus(QStringLiteral("Téléchargement de %1…").arg(QString::fromUtf8(remote_[index].name.c_str())));
  // Comes before the timer and the cancel button on the next lines: it stops the one and disables
  // the other. The rest of the window stays usable during a download, so another archive can be
  // chosen, and ShowArchive then stops this one.
  SetRunning(false);
  progressTimer_->start();
  cmdAnnuler_->setEnabled(true);
  // Onto the file system of the folder chosen so far for the restore (the
  // cache folder for the original places).
  const std::string target = optDossier_->isChecked() ? TypedFolder(*mvkDossier_).toStdString() : "/";
  // Name and location are copied, so the thread doesn't read remote_, which belongs to the
  // window's thread.
  remoteWorker_ = std::thread([this, index, location = remoteLocation_, name = remote_[index].name, target] {
    offsite::Control control;
    control.cancelled = [this] { return remoteCancel_.load(); };
    control.progress = [this](const offsite::Progress& p) {
      std::lock_guard lock(progress_->mutex);
      progress_->done = p.done;
      progress_->total = p.total;
    };
    // Shared because the queued call must keep the file alive after the thread's function has
    // returned; DownloadFinished then passes it on to downloaded_.
    auto file = std::make_shared<offsite::Downloaded>();
    const offsite::Result result = offsite::Download(location, name, target, *file, control);
    QMetaObject::invokeMethod(
        this, [this, index, result, file] { DownloadFinished(index, result, file); }, Qt::QueuedConnection);
  });
}

void frmRestauration::DownloadFinished(std::size_t index, const offsite::Result& result,
                                       const std::shared_ptr<offsite::Downloaded>& file) {
  if (remoteWorker_.joinable()) remoteWorker_.join();
  downloading_ = false;
  progressTimer_->stop();
  cmdAnnuler_->setEnabled(false);
  if (!result.Ok()) {
    prgRestauration_->setValue(0);
    SetStatus(Q(result.text));
    // A cancel was the user's own act: the status line is enough, and no message box follows.
    if (result.code != offsite::Result::Code::kCancelled)
      CurrentDialogs().Show(result.text + (result.detail.empty() ? std::string() : "\n\nPrécisions : " + result.detail),
                            MsgIcon::Warning, MsgButtons::Ok);
    emit DownloadEnded();
    return;
  }
  prgRestauration_->setValue(1000);
  // Set together and before ShowArchive: CurrentArchive compares downloadedIndex_ with the current
  // row, and without them it would find no local file and ShowArchive would start the download
  // again.
  downloaded_ = file;
  downloadedIndex_ = index;
  const offsite::RemoteArchive& a = remote_[index];
  // Made to look like a local archive, so that reading, password and restore need no case of their
  // own for it. Device and inode come from the file just written; a restore request carries them
  // beside the path.
  downloadedArchive_ = restore::ArchiveFile{file->Path(), a.name, a.when, a.size, 0, 0, {}};
  struct stat st {};
  if (::stat(file->Path().c_str(), &st) == 0) {
    downloadedArchive_.device = st.st_dev;
    downloadedArchive_.inode = st.st_ino;
  }
  ShowArchive();  // the count of its files once read
  emit DownloadEnded();
}

const restore::ArchiveFile* frmRestauration::CurrentArchive() const {
  const int row = lstArchives_->indexOfTopLevelItem(lstArchives_->currentItem());
  // Off-site rows are tested first, as their numbers lie past archives_. Null means there is
  // nothing to read: no row is current, or the off-site archive hasn't been downloaded.
  if (const offsite::RemoteArchive* remote = CurrentRemote())
    return downloaded_ && &remote_[downloadedIndex_] == remote ? &downloadedArchive_ : nullptr;
  return row >= 0 && row < static_cast<int>(archives_.size()) ? &archives_[static_cast<std::size_t>(row)] : nullptr;
}

void frmRestauration::ShowArchive() {
  // Reached from a change of row, from LoadFolder and at the end of a download. The former reading
  // is cancelled and the tree emptied first, so the content of one archive isn't seen under the
  // name of another.
  reader_.Cancel();
  model_->SetContent(nullptr, nullptr);
  const offsite::RemoteArchive* remote = CurrentRemote();
  // A downloaded archive is kept only while it is the one shown.
  if (downloaded_ && (remote == nullptr || &remote_[downloadedIndex_] != remote)) downloaded_.reset();
  if (downloading_) StopRemoteWork();
  const restore::ArchiveFile* archive = CurrentArchive();
  if (archive == nullptr) {
    content_ = restore::ArchiveContent{};
    ShowDamage();
    cmdRestaurer_->setEnabled(false);
    // The pointer's distance from the start of remote_ is its index. content_ was emptied just
    // above, so "Restaurer" stays disabled while the archive comes down.
    if (remote != nullptr) StartDownload(static_cast<std::size_t>(remote - remote_.data()));
    return;
  }
  ReadCurrent(archive->path);
}

namespace {

// What the window keeps of an archive's content once shown: the entries
// CheckPassword tries (the smallest encrypted files), in archive order.
void KeepWhatChecksThePassword(restore::ArchiveContent& content) {
  constexpr std::size_t kTries = 16;
  std::vector<restore::ArchiveEntry> tried;
  // Only encrypted files that hold something are kept, which leaves an empty list for an archive
  // without encryption. The entries are moved out, so content.entries is of no use until it is
  // replaced at the end.
  for (restore::ArchiveEntry& e : content.entries)
    if (e.encrypted && e.kind == restore::EntryKind::kFile && e.size > 0) tried.push_back(std::move(e));
  if (tried.size() > kTries) {
    // nth_element puts the 16 smallest in front without sorting the rest: of 5000 encrypted files,
    // 16 stay. It leaves them in no useful order, hence the sort by index after the cut.
    std::nth_element(tried.begin(), tried.begin() + kTries, tried.end(),
                     [](const auto& a, const auto& b) { return a.size < b.size; });
    tried.resize(kTries);
    std::sort(tried.begin(), tried.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  }
  content.entries = std::move(tried);
  content.entries.shrink_to_fit();
}

// What a reading thread hands to the window in one piece. The index and the shape stay null when
// the archive can't be read or the reading was cancelled.
struct Read {
  restore::ArchiveContent content;
  std::string damage;  // said of the whole content, before the window trims it
  std::shared_ptr<const ContentIndex> index;
  std::unique_ptr<Shape> shape;
};

// `content` as the window shows it: indexed, shaped for the model's sort and search.
Read Indexed(restore::ArchiveContent content, const std::string& needle, int column, bool ascending,
             const std::atomic<bool>& cancel) {
  Read read;
  read.damage = restore::DamageNote(content);
  if (content.ok && !cancel) {
    // The index is built before the entries are trimmed, because it needs all of them; afterwards
    // content holds at most 16.
    read.index = std::make_shared<const ContentIndex>(content);
    KeepWhatChecksThePassword(content);
    read.shape = MakeShape(*read.index, needle, column, ascending, &cancel);
  }
  read.content = std::move(content);
  return read;
}

}  // namespace

// Read on a thread of its own: the window stays responsive over a large archive.
void frmRestauration::ReadCurrent(const std::string& path) {
  elsewhere_.Cancel();
  // Emptied at once, not when the reading ends: StartRestore and SetRunning look at content_.ok,
  // and until the new content arrives nothing of the old archive may be restored.
  content_ = restore::ArchiveContent{};
  cmdRestaurer_->setEnabled(false);
  SetStatus(QStringLiteral("Lecture de l'archive…"));
  reader_.Run<Read>(
      [path, needle = model_->Needle(), column = model_->SortColumn(),
       ascending = model_->Ascending()](const std::atomic<bool>& cancel) {
        return Indexed(restore::ReadContent(path), needle, column, ascending, cancel);
      },
      [this](Read& read) {
        // Before ShowRead, whose call to ShowDamage displays damage_.
        damage_ = std::move(read.damage);
        ShowRead(read.content, read.index, read.shape);
      });
  ShowBusy();
}

void frmRestauration::ShowContent(restore::ArchiveContent content) {
  // A content given directly is indexed on the spot, in the calling thread. The reading under way
  // is dropped first, or its result would replace this one later.
  reader_.Cancel();
  const std::atomic<bool> never{false};
  Read read = Indexed(std::move(content), model_->Needle(), model_->SortColumn(), model_->Ascending(), never);
  damage_ = std::move(read.damage);
  ShowRead(read.content, read.index, read.shape);
}

void frmRestauration::ShowRead(restore::ArchiveContent& content, std::shared_ptr<const ContentIndex>& index,
                               std::unique_ptr<Shape>& shape) {
  content_ = std::move(content);
  SetStatus(content_.ok ? QString() : Q(content_.message));
  ShowDamage();
  cmdRestaurer_->setEnabled(content_.ok && !Running());
  // Worked out before the next line moves the shape away, after which the pointer is null.
  const bool searched = shape != nullptr && !shape->needle.empty();
  model_->SetContent(std::move(index), std::move(shape));
  // With a search on, Searched decides how far the tree opens, so the usual unfolding is left out.
  if (!searched) UnfoldToFirstBranch(*tvwContenu_);
  // CountFiles covers only the local archives; an off-site one gets its count here, in place of "à
  // télécharger", once it has been downloaded and read.
  if (QTreeWidgetItem* item = lstArchives_->currentItem(); item != nullptr && CurrentRemote() != nullptr && content_.ok)
    item->setText(3, FilesText(content_));
  Searched();
}

// The files of each archive listed, counted on a thread of their own, each
// row filled as its archive is read.
void frmRestauration::CountFiles() {
  // The thread gets the paths alone, and gives back one text per archive in the same order;
  // texts[i] belongs to row i. The texts reach the list together when the job ends.
  std::vector<std::string> paths;
  for (const auto& a : archives_) paths.push_back(a.path);
  struct Counted {
    std::vector<QString> texts;
  };
  counter_.Run<Counted>(
      [paths](const std::atomic<bool>& cancel) {
        Counted counted;
        for (const std::string& path : paths) {
          if (cancel) break;
          const restore::ArchiveContent content = restore::ReadContent(path);
          counted.texts.push_back(FilesText(content));
        }
        return counted;
      },
      [this](Counted& counted) {
        // Bounded by both sizes: a job that was stopped has fewer texts than there are rows, and
        // texts must not spill over onto the off-site rows that follow the local ones.
        for (std::size_t i = 0; i < counted.texts.size() && i < archives_.size(); ++i)
          if (QTreeWidgetItem* item = lstArchives_->topLevelItem(static_cast<int>(i))) item->setText(3, counted.texts[i]);
        lstArchives_->resizeColumnToContents(3);
        ShowBusy();
      });
  ShowBusy();
}

bool frmRestauration::Busy() const {
  // True also while the search timer waits, since a filter is then still to come.
  return reader_.Busy() || counter_.Busy() || elsewhere_.Busy() || model_->Busy() || searchTimer_->isActive();
}

void frmRestauration::ShowBusy() {
  tvwContenu_->setCursor(reader_.Busy() || model_->Busy() || searchTimer_->isActive() ? Qt::BusyCursor
                                                                                      : Qt::ArrowCursor);
  lstArchives_->setCursor(counter_.Busy() ? Qt::BusyCursor : Qt::ArrowCursor);
  // A reading under way clears the result, a search under way says so, and otherwise the label is
  // left alone: it then holds what Searched or SearchElsewhere wrote.
  if (reader_.Busy()) lblResultat_->clear();
  else if (model_->Busy() || searchTimer_->isActive()) lblResultat_->setText(QStringLiteral("Recherche…"));
}

void frmRestauration::ShowDamage() {
  // Content that isn't damaged drops the note left by the archive before. Unreadable entries are
  // then listed with their reasons, as in "Illisibles : a.txt (raison), b.txt (raison)", and the
  // label hides when there is nothing to say.
  if (!content_.damaged) damage_.clear();
  QString note = Q(damage_);
  QStringList lost;
  for (const restore::UnreadableEntry& e : content_.unreadable)
    lost << QString::fromUtf8(zip::Shown(restore::ShownName(e)).c_str()) + " (" + Q(e.reason) + ')';
  if (!lost.isEmpty()) note += QStringLiteral("\nIllisibles : ") + lost.join(QStringLiteral(", "));
  lblEndommagee_->setText(note);
  lblEndommagee_->setVisible(!note.isEmpty());
}

void frmRestauration::ApplyFilter(const QString& text) {
  // Enter and Escape come here before the timer has fired; left running, it would apply the same
  // filter a second time.
  searchTimer_->stop();
  model_->SetSearch(text);
  ShowBusy();
  // When the model does have rows to reshape, its Reshaped signal calls Searched instead.
  if (!model_->Busy()) Searched();  // the same search spelt otherwise ("Plage", "plage"): nothing to reshape
}

// A search now shows: opened where it is small enough to read, and said
// when it finds nothing.
// Which other archives of the list hold a file of that name, said beside
// "Aucun élément…" once known.
void frmRestauration::SearchElsewhere() {
  // Only the local archives are searched, without the one shown. When the one shown is a
  // downloaded copy, its path matches none of them and all are searched.
  std::vector<restore::ArchiveFile> others;
  const restore::ArchiveFile* current = CurrentArchive();
  for (const restore::ArchiveFile& a : archives_)
    if (current == nullptr || a.path != current->path) others.push_back(a);
  if (others.empty()) {
    elsewhere_.Cancel();
    return;
  }
  struct Found {
    QStringList archives;
  };
  elsewhere_.Run<Found>(
      [others, text = txtRecherche_->text().toStdString()](const std::atomic<bool>& cancel) {
        Found found;
        const restore::FoundFiles files = restore::SearchAllArchives(others, text, {}, &cancel);
        // Goes through the archives rather than the files found, so each name comes once, in the
        // order of the list, however many files or versions it holds.
        for (const restore::ArchiveFile& a : others) {
          const bool holds = std::any_of(files.files.begin(), files.files.end(), [&](const restore::FoundFile& f) {
            return std::any_of(f.versions.begin(), f.versions.end(), [&](const restore::SameCopies& v) {
              return std::any_of(v.holders.begin(), v.holders.end(),
                                 [&](const restore::Holder& h) { return h.archive.path == a.path; });
            });
          });
          if (holds) found.archives << QString::fromUtf8(a.name.c_str());
        }
        return found;
      },
      [this](Found& found) {
        lblResultat_->setText(found.archives.isEmpty()
                                  ? QStringLiteral("Aucun élément ne correspond à la recherche, dans aucune archive.")
                                  : QStringLiteral("Aucun élément ne correspond à la recherche dans cette archive ; "
                                                   "%1 : %2.")
                                        .arg(found.archives.size() > 1 ? QStringLiteral("d'autres archives en contiennent")
                                                                       : QStringLiteral("une autre archive en contient"),
                                             found.archives.join(QStringLiteral(", "))));
        ShowBusy();
      });
}

void frmRestauration::Searched() {
  constexpr std::size_t kOpened = 2000;  // rows; beyond, the tree opens where it branches
  ShowBusy();
  // The rows are still those of an emptied tree; ShowRead calls this method again when the content
  // is there, and ContentShown waits until then.
  if (reader_.Busy()) return;
  if (model_->Searching()) {
    // Opening everything is kept for results of up to 2000 rows; with 2001 the tree opens only
    // down to where it first branches.
    if (model_->ShownRows() <= kOpened) tvwContenu_->expandAll();
    else UnfoldToFirstBranch(*tvwContenu_);
  }
  // Only a finished search may say "nothing": with a filter waiting or rows being reshaped, zero
  // rows prove nothing. content_.ok keeps an unreadable archive from passing for one without
  // matches.
  if (!model_->Busy() && !searchTimer_->isActive()) {
    const bool none = model_->Searching() && model_->ShownRows() == 0 && content_.ok;
    lblResultat_->setText(none ? QStringLiteral("Aucun élément ne correspond à la recherche.") : QString());
    if (none) SearchElsewhere();
    else elsewhere_.Cancel();
  }
  emit ContentShown();
}

bool frmRestauration::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtRecherche_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ApplyFilter(txtRecherche_->text());
      return true;
    }
    if (key == Qt::Key_Escape && !txtRecherche_->text().isEmpty()) {  // clears the search, the window stays
      txtRecherche_->clear();
      // clear() has just restarted the timer through textChanged; this call stops it and shows the
      // whole content at once. With the field already empty, Escape goes on to the dialog as
      // usual.
      ApplyFilter({});
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

frmRestauration::Chosen frmRestauration::Selection() const {
  // Fills `rows` with what to restore and, during a search, `seen` with the entries that answer
  // it, along with the number of files and how many of them are hidden. Without a search `seen`
  // stays empty and both counts stay 0, so StartRestore has nothing hidden to warn about.
  const QItemSelectionModel* selection = tvwContenu_->selectionModel();
  const auto name = [this](const QModelIndex& index) { return model_->EntryName(index); };
  Chosen chosen;
  // A lambda can't name itself, so it receives itself as `self` to go down into subfolders.
  const auto take = [&](const QModelIndex& index, auto& self) -> void {
    if (!model_->IsFolder(index)) {
      chosen.seen.push_back(name(index));
      ++chosen.files;
    } else if (model_->Matches(index)) {
      chosen.seen.push_back(name(index));
      // A folder whose own name matches stands for all it holds: with 10 files under it and 4
      // shown, files grows by 10 and hidden by 6.
      const std::size_t all = model_->FilesUnder(index);
      chosen.files += all;
      chosen.hidden += all - model_->ShownFilesUnder(index);
    } else {  // shown for what it holds that the search finds
      for (int row = 0; row < model_->rowCount(index); ++row) self(model_->index(row, 0, index), self);
    }
  };
  for (const QModelIndex& index : selection->selectedRows(0)) {
    bool held = false;  // by a selected folder, which stands for what it holds
    // With both "a" and "a/b.txt" selected, only "a" is kept: the file would otherwise be asked
    // for and counted twice.
    for (QModelIndex up = index.parent(); up.isValid() && !held; up = up.parent()) held = selection->isSelected(up);
    if (held) continue;
    chosen.rows.push_back(name(index));
    if (model_->Searching()) take(index, take);
  }
  return chosen;
}

std::string frmRestauration::SelectedFile() const {
  const QModelIndexList rows = tvwContenu_->selectionModel()->selectedRows(0);
  // Several rows, no row, or a row that isn't a plain file give an empty name, which the callers
  // take as "not available".
  if (rows.size() != 1) return {};
  return model_->Kind(rows.front()) == restore::EntryKind::kFile ? model_->EntryName(rows.front()) : std::string();
}

void frmRestauration::ShowVersions() {
  const std::string name = SelectedFile();
  // worker_ stays joinable from the start of a restore until Finish joins it, so this test means
  // "a restore is running".
  if (name.empty() || worker_.joinable()) return;
  auto* versions = new frmVersions(
      archives_, name, setPassword_,
      [this](const restore::Conflict& conflict, bool& forAll) { return AskExisting(conflict, forAll); }, this);
  versions->setAttribute(Qt::WA_DeleteOnClose);
  versions->open();
}

bool frmRestauration::PasswordFor(const restore::ArchiveFile& archive, std::string& password) {
  // Tries what is known before asking: the password already accepted for this path, then the
  // set's, then one typed by the user, once. False means don't restore, and the reason has been
  // shown unless the user dismissed the prompt. content_ must be that of `archive`, as its entries
  // are what the check tries.
  if (auto it = passwords_.find(archive.path); it != passwords_.end()) {
    password = it->second;
    return true;
  }
  password = setPassword_;
  restore::PasswordCheck check = restore::CheckPassword(archive.path, content_, password);
  if (check == restore::PasswordCheck::kWrong) {
    const QString name = NoAccessKey(QString::fromUtf8(archive.name.c_str()));  // the prompt's label has a buddy
    const QString why = setPassword_.empty()
                            ? QStringLiteral("L'archive « %1 » est chiffrée.").arg(name)
                            : QStringLiteral("L'archive « %1 » est chiffrée avec un autre mot de passe que celui du set.")
                                  .arg(name);
    QString typed;
    if (!CurrentDialogs().AskPassword(why + QStringLiteral("\nMot de passe de l'archive :"), typed)) return false;
    password = typed.toStdString();
    check = restore::CheckPassword(archive.path, content_, password);
  }
  if (check == restore::PasswordCheck::kWrong) {
    CurrentDialogs().Show("Mot de passe incorrect : rien n'a été restauré.", MsgIcon::Error, MsgButtons::Ok);
    return false;
  }
  if (check == restore::PasswordCheck::kUnreadable) {
    CurrentDialogs().Show("L'archive « " + zip::Shown(archive.path) + " » ne peut pas être lue en entier.",
                          MsgIcon::Error, MsgButtons::Ok);
    return false;
  }
  // Kept only after a check that found it neither wrong nor unreadable, so a later restore or
  // preview of the same archive doesn't ask again. The destructor wipes it.
  passwords_[archive.path] = password;
  return true;
}

void frmRestauration::StartRestore() {
  const restore::ArchiveFile* archive = CurrentArchive();
  // Nothing starts without a readable content, during another restore, or while a reading could
  // still replace content_.
  if (archive == nullptr || !content_.ok || worker_.joinable() || reader_.Busy()) return;
  restore::RestoreRequest request;
  Chosen chosen = Selection();
  // `selection` names the rows chosen, `only` the entries the search shows under them; the latter
  // is empty when no search is on.
  request.selection = chosen.rows;
  request.only = std::move(chosen.seen);
  // More comes back than is shown, or nothing in sight is selected (a search
  // may hide what was): only when the user says so, "Non" the answer Enter gives.
  QString question;
  if (request.selection.empty()) {
    question = QStringLiteral("Rien n'est sélectionné dans le contenu de l'archive.\n\n");
    chosen.files = content_.files;
    // Nothing selected means the whole archive. With 120 files and 5 in sight, hidden is 115 and
    // the question below reads "Restaurer 120 fichiers, dont 115 masqués par la recherche ?"; with
    // none hidden, the plain question is put instead.
    chosen.hidden = model_->Searching() ? content_.files - model_->ShownFilesUnder(QModelIndex()) : 0;
    if (chosen.hidden == 0) question += QStringLiteral("Restaurer toute l'archive ?");
  }
  if (chosen.hidden > 0) {
    const QLocale french(QLocale::French);
    question += QStringLiteral("Restaurer %1 %2, dont %3 %4 par la recherche ?")
                    .arg(french.toString(static_cast<qulonglong>(chosen.files)),
                         chosen.files > 1 ? QStringLiteral("fichiers") : QStringLiteral("fichier"),
                         french.toString(static_cast<qulonglong>(chosen.hidden)),
                         chosen.hidden > 1 ? QStringLiteral("masqués") : QStringLiteral("masqué"));
  }
  if (!question.isEmpty()) {
    bool unused = false;
    // The last argument makes "Non", number 1, the default. Any result but 0 stops here, a closed
    // dialog included.
    if (CurrentDialogs().Choose(question, {QStringLiteral("&Oui"), QStringLiteral("&Non")}, QString(), unused, 1) != 0)
      return;
  }
  request.archive = archive->path;
  request.device = archive->device;
  request.inode = archive->inode;
  // "/" stands for the original places; a folder chosen replaces it, and an empty answer from
  // ChosenFolder ends the restore before it begins.
  request.target = "/";
  if (optDossier_->isChecked()) {
    request.target = ChosenFolder(*mvkDossier_, request.createTarget);
    if (request.target.empty()) return;
    request.ownNames = !chkCheminComplet_->isChecked();
  }
  // Asked last, so that the user doesn't type a password for a restore given up at an earlier
  // question.
  if (!PasswordFor(*archive, request.password)) return;
  // Where the files go: the folder chosen, else the one the selection's
  // original paths share (below the folder chosen, with their whole path).
  std::string shared;
  // The common folder is cut back one level at a time: for "home/a/x" and "home/b/y" it starts as
  // "home/a", doesn't hold "home/b", and becomes "home", which does. The '/' added before the
  // comparison keeps "home/ab" from passing for a child of "home/a".
  for (std::size_t i = 0; i < request.selection.size(); ++i) {
    const std::string& name = request.selection[i];
    std::string parent = name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/'));
    if (i == 0) {
      shared = parent;
      continue;
    }
    while (!shared.empty() && !(parent == shared || parent.rfind(shared + '/', 0) == 0))
      shared = shared.substr(0, shared.rfind('/') == std::string::npos ? 0 : shared.rfind('/'));
  }
  while (!shared.empty() && shared.front() == '/') shared.erase(0, 1);
  // Following that example, the original places give "/home", a folder "/tmp/r" with whole paths
  // gives "/tmp/r/home", and with the files' own names just "/tmp/r". "/" is emptied first so the
  // result doesn't begin with two slashes.
  restoredFolder_ = request.ownNames ? request.target
                                     : (request.target == "/" ? std::string() : request.target) + "/" + shared;
  previewing_ = false;
  RunRestore(std::move(request));
}

void frmRestauration::RunRestore(restore::RestoreRequest request) {
  // Callers make sure that worker_ isn't joinable, since assigning to a running std::thread ends
  // the program. The request points at the window's own flag, which outlives the thread because
  // the destructor joins it. The flag is lowered before the thread starts, or a former cancel
  // would stop this restore too.
  request.cancel = &cancel_;
  cancel_ = false;
  target_ = request.target;
  {
    std::lock_guard lock(progress_->mutex);
    progress_->done = progress_->total = 0;
    progress_->current.clear();
  }
  prgRestauration_->setValue(0);
  SetStatus(QStringLiteral("Restauration en cours…"));
  SetRunning(true);
  // The request is moved into the thread, and the lambda is mutable so that its password can be
  // overwritten once the restore is over. Finish is queued rather than called: it touches the
  // controls and joins this very thread.
  worker_ = std::thread([this, request = std::move(request)]() mutable {
    restore::RestoreResult result = restore::Restore(request, *events_);
    std::fill(request.password.begin(), request.password.end(), '\0');
    QMetaObject::invokeMethod(this, [this, result = std::move(result)] { Finish(result); }, Qt::QueuedConnection);
  });
}

restore::Answer frmRestauration::AskExisting(const restore::Conflict& conflict, bool& forAll) {
  const auto side = [](std::uint64_t size, std::uint64_t other, std::time_t when) {
    return SizeBeside(size, other) + QStringLiteral(", modifié le ") + Q(restore::ShownDate(when));
  };
  // A folder in the way is never replaced: it is not offered.
  QStringList buttons{QStringLiteral("&Garder les deux"), QStringLiteral("&Ignorer")};
  // The buttons shift with this choice: number 0 is "Remplacer" for a file but "Garder les deux"
  // for a folder. The default and the answer are therefore found by the button's text, not by a
  // fixed number.
  if (!conflict.diskFolder) buttons.prepend(QStringLiteral("&Remplacer"));
  const QString disk = conflict.diskFolder ? QStringLiteral("un dossier, modifié le ") +
                                                 Q(restore::ShownDate(conflict.diskModified))
                                           : side(conflict.diskSize, conflict.size, conflict.diskModified);
  // Asked about only when they differ: the same size and date mean other bytes.
  const bool alike =
      !conflict.diskFolder && conflict.size == conflict.diskSize && conflict.modified == conflict.diskModified;
  const QString text =
      QStringLiteral("« %1 » existe déjà.\n\nSur le disque : %2\nDans l'archive : %3%4\n\nQue faire du fichier restauré ?")
          .arg(QString::fromUtf8(zip::Shown(conflict.path).c_str()), disk,
               side(conflict.size, conflict.diskSize, conflict.modified),
               alike ? QStringLiteral("\nMêmes taille et date, mais contenu différent (CRC-32).") : QString());
  // Enter keeps both: the user's file stays as it is and the copy asked for
  // comes back beside it (the summary gives its name), so a hurried answer
  // loses neither; "Ignorer" would drop the very copy the user wanted.
  const int keepBoth = static_cast<int>(buttons.indexOf(QStringLiteral("&Garder les deux")));
  const int chosen = CurrentDialogs().Choose(
      text, buttons, QStringLiteral("Faire de même pour &tous les fichiers qui existent déjà"), forAll, keepBoth);
  // A dialog closed without an answer skips the file, which leaves the one on the disk untouched.
  if (chosen < 0 || chosen >= buttons.size()) return restore::Answer::kSkip;
  const QString& button = buttons[chosen];
  if (button == QStringLiteral("&Remplacer")) return restore::Answer::kReplace;
  if (button == QStringLiteral("&Garder les deux")) return restore::Answer::kKeepBoth;
  return restore::Answer::kSkip;
}

void frmRestauration::ShowProgress() {
  std::lock_guard lock(progress_->mutex);
  // 50 bytes of 200 give 0.25, so 250 on the bar's scale of 1000. A total of 0, before the first
  // event, gives 0 rather than a division by zero, and more done than announced stops at the end
  // of the bar.
  const double part = progress_->total > 0
                          ? std::min(1.0, static_cast<double>(progress_->done) / static_cast<double>(progress_->total))
                          : 0.0;
  prgRestauration_->setValue(static_cast<int>(part * 1000));
  if (downloading_) return;  // its status says what comes down
  if (!progress_->current.empty())
    SetStatus(QStringLiteral("Restaure ") + QString::fromUtf8(zip::Shown(progress_->current).c_str()));
}

void frmRestauration::Finish(const restore::RestoreResult& result) {
  // Runs on the window's thread. The join comes first, since other methods take a joinable worker_
  // as a running restore; closing the window at the end would be refused without it.
  if (worker_.joinable()) worker_.join();
  SetRunning(false);
  // A preview goes through the same thread but has its own ending: no report, and the file is
  // opened instead.
  if (previewing_) {
    OpenPreview(result);
    return;
  }
  // Offered only when at least one file came back, a cancelled restore included: there is then
  // something to see in restoredFolder_.
  cmdOuvrirDossier_->setVisible(result.started && result.restored > 0);
  // After a cancel or a failed start the bar stays where it was; any other end fills it.
  prgRestauration_->setValue(result.cancelled || !result.started ? prgRestauration_->value() : 1000);
  // libarchive's own words, in English, only as the precisions of a French message.
  const auto precision = [](const std::string& detail) { return QString::fromUtf8(zip::Shown(detail).c_str()); };
  if (!result.started) {
    // The status has one line, so it takes the first of the message; the dialog shows it whole.
    SetStatus(Q(result.message).section('\n', 0, 0));
    CurrentDialogs().Show(result.message + (result.detail.empty() ? std::string()
                                                                  : "\n\nPrécisions : " + zip::Shown(result.detail)),
                          MsgIcon::Warning, MsgButtons::Ok);
  } else {
    QString text = (result.cancelled ? QStringLiteral("Restauration annulée : ")
                                     : QStringLiteral("Restauration terminée : ")) +
                   Q(restore::ShownCounts(result)) + '.';
    SetStatus(text);
    if (!result.message.empty()) text += '\n' + Q(result.message);
    if (!result.damage.empty()) text += '\n' + Q(result.damage);
    // ShowReport gets the headed lists below: where the files went, copies given another name,
    // tampered entries, files not restored, and technical details.
    Dialogs::ReportList where{QStringLiteral("Restaurés dans :"),
                              {target_ == "/" ? QStringLiteral("leur emplacement d'origine")
                                              : QString::fromUtf8(zip::Shown(target_).c_str())}};
    Dialogs::ReportList renamed{QStringLiteral("Gardés à côté d'un fichier existant, sous un autre nom :"), {}};
    for (const auto& [path, copy] : result.keptBoth)
      renamed.lines << QString::fromUtf8(zip::Shown(path).c_str()) + QStringLiteral(" → ") +
                           QString::fromUtf8(zip::Shown(copy).c_str());
    Dialogs::ReportList problems{QStringLiteral("Non restaurés :"), {}};
    Dialogs::ReportList precisions{QStringLiteral("Précisions :"), {}};
    Dialogs::ReportList tampered{QStringLiteral("Entrées ajoutées ou modifiées sans le mot de passe, non restaurées :"),
                                 {}};
    for (const restore::Problem& p : result.tampered)
      tampered.lines << QString::fromUtf8(zip::Shown(p.path).c_str()) + " (" + Q(p.reason) + ')';
    for (const auto* list : {&result.refused, &result.failed})
      for (const restore::Problem& p : *list) {
        const QString path = QString::fromUtf8(zip::Shown(p.path).c_str());
        problems.lines << path + " (" + Q(p.reason) + ')';
        if (!p.detail.empty()) precisions.lines << path + QStringLiteral(" : ") + precision(p.detail);
      }
    if (!result.detail.empty()) precisions.lines << precision(result.detail);
    // The information icon needs a restore that ran to its end with no entry left out, no message,
    // no damage and nothing left unchecked. Files kept under another name don't count against it,
    // as the user asked for them.
    const bool clean = !result.cancelled && problems.lines.isEmpty() && tampered.lines.isEmpty() &&
                       result.message.empty() && !result.unchecked && result.damage.empty();
    CurrentDialogs().ShowReport(text, {where, renamed, tampered, problems, precisions},
                                clean ? MsgIcon::Information : MsgIcon::Warning);
  }
  // The reload follows the way the list was made: folder_ is empty for a set's destination, and
  // set once something has been opened through OpenPath.
  if (result.archiveChanged) {  // what the destination holds now
    if (folder_.empty()) LoadArchives(destination_, setName_);
    else LoadFolder();
  }
  // Before a possible close, so that whoever listens hears of the end while the window is still
  // open.
  emit RestoreEnded();
  if (closeWhenDone_) close();
}

void frmRestauration::StartPreview() {
  const restore::ArchiveFile* archive = CurrentArchive();
  const std::string name = SelectedFile();
  if (archive == nullptr || name.empty() || !content_.ok || worker_.joinable() || reader_.Busy()) return;
  restore::RestoreRequest request;
  // Asked before the new folder is made, so giving up at the password leaves the preview opened
  // earlier as it is.
  if (!PasswordFor(*archive, request.password)) return;
  preview_ = std::make_unique<PreviewFolder>();  // the one opened before goes
  if (!preview_->Made()) {
    CurrentDialogs().Show("Aucun dossier temporaire n'a pu être créé pour l'aperçu.", MsgIcon::Error, MsgButtons::Ok);
    preview_.reset();
    return;
  }
  request.archive = archive->path;
  request.device = archive->device;
  request.inode = archive->inode;
  // A preview is a restore of one file into a temporary folder, under its own name and without its
  // path. It uses the same cancel, questions and progress; previewing_ is what sends Finish to
  // OpenPreview.
  request.selection = {name};
  request.target = preview_->Path();
  request.ownNames = true;
  previewing_ = true;
  RunRestore(std::move(request));
}

void frmRestauration::OpenPreview(const restore::RestoreResult& result) {
  previewing_ = false;
  // Empty when the restore didn't start, brought nothing back, or left no file to open; each of
  // these ends in the message below.
  const std::string file = result.started && result.restored > 0 && preview_ ? preview_->SealedFile() : std::string();
  if (file.empty()) {
    std::string why = result.message;
    for (const auto* list : {&result.tampered, &result.refused, &result.failed})
      if (why.empty() && !list->empty()) why = list->front().reason;
    SetStatus(QStringLiteral("Aperçu impossible."));
    CurrentDialogs().Show("L'aperçu du fichier n'a pas pu être préparé" + (why.empty() ? std::string(".") : " : " + why + "."),
                          MsgIcon::Warning, MsgButtons::Ok);
    preview_.reset();
  } else {
    SetStatus(QStringLiteral("Aperçu : ") + QString::fromUtf8(zip::Shown(file).c_str()));
    // preview_ is kept after a success: the folder must last while another program shows the file.
    // The next preview replaces it.
    ShellExec(file, "open", "", "", SW_SHOWDEFAULT, this, true);
  }
  if (result.archiveChanged) LoadArchives(destination_, setName_);
  emit RestoreEnded();
  if (closeWhenDone_) close();
}

void frmRestauration::OpenRestored() {
  if (!restoredFolder_.empty()) ShellExec(restoredFolder_, "open", "", "", SW_SHOWDEFAULT, this, true);
}

void frmRestauration::SetStatus(const QString& text) { lblEtat_->SetFullText(text); }

// The one place that sets which controls answer. Call it after content_ and the selection are up
// to date, as it reads both, and before any exception to it, as StartDownload does for the timer
// and the cancel button.
void frmRestauration::SetRunning(bool running) {
  lstArchives_->setEnabled(!running);
  tvwContenu_->setEnabled(!running);
  txtRecherche_->setEnabled(!running);
  optOrigine_->setEnabled(!running);
  optDossier_->setEnabled(!running);
  // Both depend on the option too: with the original places chosen they stay disabled even when
  // nothing runs.
  mvkDossier_->setEnabled(!running && optDossier_->isChecked());
  chkCheminComplet_->setEnabled(!running && optDossier_->isChecked());
  cmdRestaurer_->setEnabled(!running && content_.ok);
  cmdVersions_->setEnabled(!running && !SelectedFile().empty());
  cmdOuvrir_->setEnabled(!running);
  cmdApercu_->setEnabled(!running && !SelectedFile().empty());
  cmdOuvrirDossier_->setEnabled(!running);
  cmdAnnuler_->setEnabled(running);
  cmdFermer_->setEnabled(!running);
  if (running) progressTimer_->start();
  else progressTimer_->stop();
}

void frmRestauration::closeEvent(QCloseEvent* event) {
  // The window can't go while the thread uses it, and waiting here would freeze it. The close is
  // refused, the restore is asked to stop, and Finish or OpenPreview closes the window once it
  // has.
  if (worker_.joinable()) {  // ends once the restore has stopped
    cancel_ = true;
    closeWhenDone_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void frmRestauration::reject() {
  // Escape during a restore only stops it: closeWhenDone_ isn't set, so the window stays to show
  // the outcome, and a later Escape closes it.
  if (worker_.joinable()) {
    cancel_ = true;
    return;
  }
  QDialog::reject();
}

}  // namespace zelvane
