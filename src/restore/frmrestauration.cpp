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
#include <QStandardItemModel>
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
#include "core/restore/folderarchives.h"
#include "core/setfile.h"
#include "core/zip/reasons.h"
#include "restore/restoreworker.h"
#include "platform/dialogs.h"
#include "restore/acrossbuttons.h"
#include "restore/contenttree.h"
#include "restore/elidedlabel.h"
#include "restore/frmversions.h"
#include "restore/placechoice.h"

namespace zelvane {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Count(std::size_t n, const char* one, const char* many) {
  return QString::number(n) + ' ' + QString::fromUtf8(n > 1 ? many : one);
}

// "12 fichiers, chiffrée", "endommagée, 6 fichiers lisibles", "illisible".
QString FilesText(const restore::ArchiveContent& content) {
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
  if (size == other || shown != restore::ShownSize(other)) return Q(shown);
  return Q(shown) + QStringLiteral(" (%1 octets)").arg(QLocale(QLocale::French).toString(static_cast<qulonglong>(size)));
}

}  // namespace

struct frmRestauration::Progress {
  std::mutex mutex;
  std::uint64_t done = 0, total = 0;
  std::string current;
};

// The restore's events, on its own thread: progress is kept for the window's
// timer; a question waits for the window's answer, or for a cancel.
class frmRestauration::Events : public restore::RestoreEvents {
 public:
  explicit Events(frmRestauration& window) : window_(window) {}

  restore::Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    using Answered = std::pair<restore::Answer, bool>;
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
    return AskOnWindowThread<bool>(&window_, [warning] { return ConfirmUnchecked(warning); }, window_.cancel_, false);
  }

  void Progress(std::uint64_t done, std::uint64_t total, const std::string& current) override {
    std::lock_guard lock(window_.progress_->mutex);
    window_.progress_->done = done;
    window_.progress_->total = total;
    window_.progress_->current = current;
  }

 private:
  frmRestauration& window_;
};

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
  txtRecherche_->installEventFilter(this);  // Enter filters, it does not restore
  lblRecherche->setBuddy(txtRecherche_);
  search->addWidget(lblRecherche);
  search->addWidget(txtRecherche_);
  layout->addLayout(search);

  model_ = new QStandardItemModel(this);
  model_->setHorizontalHeaderLabels({QStringLiteral("Nom"), QStringLiteral("Taille"), QStringLiteral("Modifié")});
  proxy_ = new ContentFilter(this);
  proxy_->setSourceModel(model_);
  proxy_->setRecursiveFilteringEnabled(true);
  tvwContenu_ = new QTreeView(this);
  tvwContenu_->setObjectName("tvwContenu");
  tvwContenu_->setModel(proxy_);
  tvwContenu_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvwContenu_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvwContenu_->setUniformRowHeights(true);
  tvwContenu_->header()->setStretchLastSection(false);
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
  cmdVersions_->setAutoDefault(false);
  cmdVersions_->setToolTip(QStringLiteral("Les archives du set qui contiennent le fichier sélectionné"));
  cmdOuvrir_ = new QPushButton(QStringLiteral("&Ouvrir une archive…"), this);
  cmdOuvrir_->setObjectName("cmdOuvrir");
  cmdOuvrir_->setAutoDefault(false);
  cmdOuvrir_->setMinimumWidth(  // its words whole, with room around them
      std::max(cmdOuvrir_->sizeHint().width(), cmdOuvrir_->fontMetrics().horizontalAdvance(cmdOuvrir_->text()) + 16));
  cmdOuvrir_->setToolTip(QStringLiteral("Une archive ZIP, même sans son set : les archives de tous les sets de son "
                                        "dossier sont listées"));
  cmdRestaurer_ = new QPushButton(QStringLiteral("&Restaurer"), this);
  cmdRestaurer_->setObjectName("cmdRestaurer");
  cmdAnnuler_ = new QPushButton(QStringLiteral("A&nnuler"), this);
  cmdAnnuler_->setObjectName("cmdAnnuler");
  cmdFermer_ = new QPushButton(QStringLiteral("&Fermer"), this);
  cmdFermer_->setObjectName("cmdFermer");
  cmdRestaurer_->setDefault(true);
  buttons->addWidget(cmdVersions_);
  buttons->addWidget(cmdOuvrir_);
  buttons->addStretch(1);
  buttons->addWidget(cmdRestaurer_);
  buttons->addWidget(cmdAnnuler_);
  buttons->addWidget(cmdFermer_);
  AddAcrossButtons(*this, *buttons, *search, *tvwContenu_->selectionModel(), *txtRecherche_,
                   {[this] { return archives_; },
                    [this]() -> std::string {  // the one folder selected
                      const QModelIndexList rows = tvwContenu_->selectionModel()->selectedRows(0);
                      const std::string name =
                          rows.size() == 1 ? rows[0].data(kEntryNameRole).toByteArray().toStdString() : "";
                      return std::any_of(content_.entries.begin(), content_.entries.end(), [&](const auto& e) {
                               return e.name == name && e.kind != restore::EntryKind::kFolder;
                             }) ? "" : name;
                    },
                    [this] { return setPassword_; },
                    [this](const restore::Conflict& c, bool& forAll) { return AskExisting(c, forAll); },
                    [this] { return Running(); }});
  layout->addLayout(buttons);

  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this, &frmRestauration::ShowProgress);
  connect(lstArchives_, &QTreeWidget::currentItemChanged, this, &frmRestauration::ShowArchive);
  connect(txtRecherche_, &QLineEdit::textChanged, this, &frmRestauration::ApplyFilter);
  connect(cmdRestaurer_, &QPushButton::clicked, this, &frmRestauration::StartRestore);
  const auto versionsState = [this] { cmdVersions_->setEnabled(!Running() && !SelectedFile().empty()); };
  connect(tvwContenu_->selectionModel(), &QItemSelectionModel::selectionChanged, this, versionsState);
  connect(proxy_, &QAbstractItemModel::rowsRemoved, this, versionsState);
  connect(cmdVersions_, &QPushButton::clicked, this, &frmRestauration::ShowVersions);
  connect(cmdOuvrir_, &QPushButton::clicked, this, &frmRestauration::AskArchive);
  connect(cmdAnnuler_, &QPushButton::clicked, this, [this] {
    cancel_ = true;
    if (downloading_) remoteCancel_ = true;
  });
  connect(cmdFermer_, &QPushButton::clicked, this, &QWidget::close);
  SetRunning(false);
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  resize(QSize(720, 620).boundedTo(screen->availableGeometry().size()));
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
  if (Running()) return false;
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
  folder_ = folder ? chosen : std::filesystem::path(chosen).parent_path().string();
  if (folder_.empty()) folder_ = ".";
  chosen_ = folder ? std::string() : chosen;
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
  const QSignalBlocker quiet(lstArchives_);
  lstArchives_->clear();
  lstArchives_->setHeaderLabels({QStringLiteral("Archive"), QStringLiteral("Date"), QStringLiteral("Taille"),
                                 QStringLiteral("Fichiers"), QStringLiteral("Set")});
  archives_.clear();
  if (!found.ok) {
    SetStatus(Q(found.message));
    cmdRestaurer_->setEnabled(false);
    content_ = restore::ArchiveContent{};
    model_->removeRows(0, model_->rowCount());
    ShowDamage();
    return;
  }
  std::vector<QString> sets;
  for (const restore::SetArchives& set : found.sets)
    for (const restore::ArchiveFile& a : set.archives) {
      archives_.push_back(a);
      sets.push_back(set.setName.empty() ? QString() : FromFileName(set.setName));
    }
  // A file opened by its path that the folder's listing leaves out (no ".zip").
  struct stat st {};
  if (!chosen_.empty() && ::stat(chosen_.c_str(), &st) == 0 &&
      std::none_of(archives_.begin(), archives_.end(),
                   [&](const restore::ArchiveFile& a) { return a.device == st.st_dev && a.inode == st.st_ino; })) {
    archives_.push_back({chosen_, std::filesystem::path(chosen_).filename().string(), st.st_mtim.tv_sec,
                         static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino, {}});
    sets.push_back(QString());
  }
  int current = 0;
  for (std::size_t i = 0; i < archives_.size(); ++i) {
    const restore::ArchiveFile& a = archives_[i];
    const restore::ArchiveContent content = restore::ReadContent(a.path);
    auto* item = new QTreeWidgetItem(lstArchives_);
    item->setText(0, QString::fromUtf8(a.name.c_str()) +
                         (a.note.empty() ? QString() : QStringLiteral(" (") + Q(a.note) + ')'));
    item->setText(4, sets[i].isEmpty() ? QStringLiteral("(aucun)") : sets[i]);
    item->setText(1, Q(restore::ShownDate(a.modified)));
    item->setText(2, Q(restore::ShownSize(a.size)));
    item->setText(3, FilesText(content));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    if (!chosen_.empty() && a.device == st.st_dev && a.inode == st.st_ino) current = static_cast<int>(i);
  }
  for (int c = 0; c < lstArchives_->columnCount(); ++c) lstArchives_->resizeColumnToContents(c);
  if (archives_.empty()) {
    content_ = restore::ArchiveContent{};
    model_->removeRows(0, model_->rowCount());
    ShowDamage();
    SetStatus(QStringLiteral("Aucune archive dans ce dossier."));
    cmdRestaurer_->setEnabled(false);
    return;
  }
  lstArchives_->setCurrentItem(lstArchives_->topLevelItem(current));
  ShowArchive();
}

frmRestauration::~frmRestauration() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  StopRemoteWork();
  std::fill(setPassword_.begin(), setPassword_.end(), '\0');
  for (auto& [path, password] : passwords_) std::fill(password.begin(), password.end(), '\0');
}

void frmRestauration::LoadArchives(const QString& destination, const QString& setName) {
  const restore::ArchiveListing listing = restore::ListSetArchives(ToFileName(destination), ToFileName(setName));
  lstArchives_->clear();
  archives_.clear();
  if (!listing.ok) {
    SetStatus(Q(listing.message));
    cmdRestaurer_->setEnabled(false);
    AddRemoteRows();
    return;
  }
  archives_ = listing.archives;
  for (const auto& a : archives_) {
    const restore::ArchiveContent content = restore::ReadContent(a.path);
    auto* item = new QTreeWidgetItem(lstArchives_);
    item->setText(0, QString::fromUtf8(a.name.c_str()) +
                         (a.note.empty() ? QString() : QStringLiteral(" (") + Q(a.note) + ')'));
    item->setText(1, Q(restore::ShownDate(a.modified)));
    item->setText(2, Q(restore::ShownSize(a.size)));
    item->setText(3, FilesText(content));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  for (int c = 0; c < lstArchives_->columnCount(); ++c) lstArchives_->resizeColumnToContents(c);
  AddRemoteRows();
  if (archives_.empty()) {
    SetStatus(QStringLiteral("Aucune archive de ce set dans son répertoire destination."));
    cmdRestaurer_->setEnabled(false);
    return;
  }
  lstArchives_->setCurrentItem(lstArchives_->topLevelItem(0));
}

void frmRestauration::ListRemote(const std::string& location, const std::string& identity) {
  StopRemoteWork();
  remoteLocation_ = location;
  remoteListed_ = false;
  remote_.clear();
  AddRemoteRows();
  remoteCancel_ = false;
  remoteWorker_ = std::thread([this, location, identity, setName = ToFileName(setName_)] {
    offsite::Control control;
    control.cancelled = [this] { return remoteCancel_.load(); };
    offsite::Listing listing = offsite::ListRemote(location, setName, identity, control);
    QMetaObject::invokeMethod(
        this,
        [this, listing = std::move(listing)] {
          if (remoteWorker_.joinable()) remoteWorker_.join();
          remoteListed_ = true;
          remoteResult_ = listing.result;
          remote_ = listing.archives;
          const QTreeWidgetItem* current = lstArchives_->currentItem();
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
  while (lstArchives_->topLevelItemCount() > static_cast<int>(archives_.size()))
    delete lstArchives_->takeTopLevelItem(lstArchives_->topLevelItemCount() - 1);
  const QString where = Q(remoteLocation_);
  if (!remoteListed_ || !remoteResult_.Ok() || remote_.empty()) {
    auto* item = new QTreeWidgetItem(lstArchives_);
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
  remoteCancel_ = true;
  if (remoteWorker_.joinable()) remoteWorker_.join();
  downloading_ = false;
}

const offsite::RemoteArchive* frmRestauration::CurrentRemote() const {
  const int row = lstArchives_->indexOfTopLevelItem(lstArchives_->currentItem());
  const int index = row - static_cast<int>(archives_.size());
  return row >= 0 && index >= 0 && index < static_cast<int>(remote_.size()) ? &remote_[static_cast<std::size_t>(index)]
                                                                             : nullptr;
}

void frmRestauration::StartDownload(std::size_t index) {
  StopRemoteWork();
  remoteCancel_ = false;
  downloading_ = true;
  {
    std::lock_guard lock(progress_->mutex);
    progress_->done = 0;
    progress_->total = remote_[index].size;
    progress_->current = remote_[index].name;
  }
  prgRestauration_->setValue(0);
  SetStatus(QStringLiteral("Téléchargement de %1…").arg(QString::fromUtf8(remote_[index].name.c_str())));
  SetRunning(false);
  progressTimer_->start();
  cmdAnnuler_->setEnabled(true);
  // Onto the file system of the folder chosen so far for the restore (the
  // cache folder for the original places).
  const std::string target = optDossier_->isChecked() ? TypedFolder(*mvkDossier_).toStdString() : "/";
  remoteWorker_ = std::thread([this, index, location = remoteLocation_, name = remote_[index].name, target] {
    offsite::Control control;
    control.cancelled = [this] { return remoteCancel_.load(); };
    control.progress = [this](const offsite::Progress& p) {
      std::lock_guard lock(progress_->mutex);
      progress_->done = p.done;
      progress_->total = p.total;
    };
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
    if (result.code != offsite::Result::Code::kCancelled)
      CurrentDialogs().Show(result.text + (result.detail.empty() ? std::string() : "\n\nPrécisions : " + result.detail),
                            MsgIcon::Warning, MsgButtons::Ok);
    emit DownloadEnded();
    return;
  }
  prgRestauration_->setValue(1000);
  downloaded_ = file;
  downloadedIndex_ = index;
  const offsite::RemoteArchive& a = remote_[index];
  downloadedArchive_ = restore::ArchiveFile{file->Path(), a.name, a.when, a.size, 0, 0, {}};
  struct stat st {};
  if (::stat(file->Path().c_str(), &st) == 0) {
    downloadedArchive_.device = st.st_dev;
    downloadedArchive_.inode = st.st_ino;
  }
  ShowArchive();
  if (QTreeWidgetItem* item = lstArchives_->topLevelItem(static_cast<int>(archives_.size() + index));
      item != nullptr && content_.ok)
    item->setText(3, FilesText(content_));
  emit DownloadEnded();
}

const restore::ArchiveFile* frmRestauration::CurrentArchive() const {
  const int row = lstArchives_->indexOfTopLevelItem(lstArchives_->currentItem());
  if (const offsite::RemoteArchive* remote = CurrentRemote())
    return downloaded_ && &remote_[downloadedIndex_] == remote ? &downloadedArchive_ : nullptr;
  return row >= 0 && row < static_cast<int>(archives_.size()) ? &archives_[static_cast<std::size_t>(row)] : nullptr;
}

void frmRestauration::ShowArchive() {
  model_->removeRows(0, model_->rowCount());
  const offsite::RemoteArchive* remote = CurrentRemote();
  // A downloaded archive is kept only while it is the one shown.
  if (downloaded_ && (remote == nullptr || &remote_[downloadedIndex_] != remote)) downloaded_.reset();
  if (downloading_) StopRemoteWork();
  const restore::ArchiveFile* archive = CurrentArchive();
  if (archive == nullptr) {
    content_ = restore::ArchiveContent{};
    ShowDamage();
    cmdRestaurer_->setEnabled(false);
    if (remote != nullptr) StartDownload(static_cast<std::size_t>(remote - remote_.data()));
    return;
  }
  content_ = restore::ReadContent(archive->path);
  SetStatus(content_.ok ? QString() : Q(content_.message));
  ShowDamage();
  cmdRestaurer_->setEnabled(content_.ok);
  FillContentModel(*model_, content_);
  ApplyFilter(txtRecherche_->text());
  if (txtRecherche_->text().isEmpty()) UnfoldToFirstBranch(*tvwContenu_);
}

void frmRestauration::ShowDamage() {
  QString note = Q(restore::DamageNote(content_));
  QStringList lost;
  for (const restore::UnreadableEntry& e : content_.unreadable)
    lost << QString::fromUtf8(zip::Shown(restore::ShownName(e)).c_str()) + " (" + Q(e.reason) + ')';
  if (!lost.isEmpty()) note += QStringLiteral("\nIllisibles : ") + lost.join(QStringLiteral(", "));
  lblEndommagee_->setText(note);
  lblEndommagee_->setVisible(!note.isEmpty());
}

void frmRestauration::ApplyFilter(const QString& text) {
  proxy_->SetSearch(text);
  if (!text.isEmpty()) tvwContenu_->expandAll();
}

bool frmRestauration::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtRecherche_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ApplyFilter(txtRecherche_->text());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::vector<std::string> frmRestauration::Selection() const {
  const QItemSelectionModel* selection = tvwContenu_->selectionModel();
  std::vector<std::string> names;
  for (const QModelIndex& index : selection->selectedRows(0)) {
    bool held = false;  // by a selected folder, which stands for all it holds
    for (QModelIndex up = index.parent(); up.isValid() && !held; up = up.parent()) held = selection->isSelected(up);
    if (!held) names.push_back(index.data(kEntryNameRole).toByteArray().toStdString());
  }
  return names;
}

std::string frmRestauration::SelectedFile() const {
  const QModelIndexList rows = tvwContenu_->selectionModel()->selectedRows(0);
  if (rows.size() != 1) return {};
  const std::string name = rows.front().data(kEntryNameRole).toByteArray().toStdString();
  for (const restore::ArchiveEntry& e : content_.entries)
    if (e.name == name && e.kind == restore::EntryKind::kFile) return name;
  return {};
}

void frmRestauration::ShowVersions() {
  const std::string name = SelectedFile();
  if (name.empty() || worker_.joinable()) return;
  auto* versions = new frmVersions(
      archives_, name, setPassword_,
      [this](const restore::Conflict& conflict, bool& forAll) { return AskExisting(conflict, forAll); }, this);
  versions->setAttribute(Qt::WA_DeleteOnClose);
  versions->open();
}

bool frmRestauration::PasswordFor(const restore::ArchiveFile& archive, std::string& password) {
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
  passwords_[archive.path] = password;
  return true;
}

void frmRestauration::StartRestore() {
  const restore::ArchiveFile* archive = CurrentArchive();
  if (archive == nullptr || !content_.ok || worker_.joinable()) return;
  restore::RestoreRequest request;
  request.selection = Selection();
  if (request.selection.empty()) {
    // Nothing in sight is selected (a search may hide what was): the whole
    // archive only when the user says so, "Non" the answer Enter gives.
    bool unused = false;
    if (CurrentDialogs().Choose(QStringLiteral("Rien n'est sélectionné dans le contenu de l'archive.\n\n"
                                               "Restaurer toute l'archive ?"),
                                {QStringLiteral("&Oui"), QStringLiteral("&Non")}, QString(), unused, 1) != 0)
      return;
  }
  request.archive = archive->path;
  request.device = archive->device;
  request.inode = archive->inode;
  request.target = "/";
  if (optDossier_->isChecked()) {
    request.target = ChosenFolder(*mvkDossier_, request.createTarget);
    if (request.target.empty()) return;
    request.ownNames = !chkCheminComplet_->isChecked();
  }
  if (!PasswordFor(*archive, request.password)) return;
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
  worker_ = std::thread([this, request = std::move(request)]() mutable {
    restore::RestoreResult result = restore::Restore(request, *events_);
    std::fill(request.password.begin(), request.password.end(), '\0');
    QMetaObject::invokeMethod(this, [this, result = std::move(result)] { Finish(result); }, Qt::QueuedConnection);
  });
}

restore::Answer frmRestauration::AskExisting(const restore::Conflict& conflict, bool& forAll) {
  const QStringList buttons{QStringLiteral("&Remplacer"), QStringLiteral("&Garder les deux"), QStringLiteral("&Ignorer")};
  const auto side = [](std::uint64_t size, std::uint64_t other, std::time_t when) {
    return SizeBeside(size, other) + QStringLiteral(", modifié le ") + Q(restore::ShownDate(when));
  };
  const QString text =
      QStringLiteral("« %1 » existe déjà.\n\nSur le disque : %2\nDans l'archive : %3\n\nQue faire du fichier restauré ?")
          .arg(QString::fromUtf8(zip::Shown(conflict.path).c_str()),
               side(conflict.diskSize, conflict.size, conflict.diskModified),
               side(conflict.size, conflict.diskSize, conflict.modified));
  // Enter keeps both: the user's file stays as it is and the copy asked for
  // comes back beside it (the summary gives its name), so a hurried answer
  // loses neither; "Ignorer" would drop the very copy the user wanted.
  constexpr int kKeepBoth = 1;
  const int chosen = CurrentDialogs().Choose(
      text, buttons, QStringLiteral("Faire de même pour &tous les fichiers qui existent déjà"), forAll, kKeepBoth);
  switch (chosen) {
    case 0: return restore::Answer::kReplace;
    case kKeepBoth: return restore::Answer::kKeepBoth;
    default: return restore::Answer::kSkip;
  }
}

void frmRestauration::ShowProgress() {
  std::lock_guard lock(progress_->mutex);
  const double part = progress_->total > 0
                          ? std::min(1.0, static_cast<double>(progress_->done) / static_cast<double>(progress_->total))
                          : 0.0;
  prgRestauration_->setValue(static_cast<int>(part * 1000));
  if (downloading_) return;  // its status says what comes down
  if (!progress_->current.empty())
    SetStatus(QStringLiteral("Restaure ") + QString::fromUtf8(zip::Shown(progress_->current).c_str()));
}

void frmRestauration::Finish(const restore::RestoreResult& result) {
  if (worker_.joinable()) worker_.join();
  SetRunning(false);
  prgRestauration_->setValue(result.cancelled || !result.started ? prgRestauration_->value() : 1000);
  // libarchive's own words, in English, only as the precisions of a French message.
  const auto precision = [](const std::string& detail) { return QString::fromUtf8(zip::Shown(detail).c_str()); };
  if (!result.started) {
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
    const bool clean = !result.cancelled && problems.lines.isEmpty() && tampered.lines.isEmpty() &&
                       result.message.empty() && !result.unchecked && result.damage.empty();
    CurrentDialogs().ShowReport(text, {where, renamed, tampered, problems, precisions},
                                clean ? MsgIcon::Information : MsgIcon::Warning);
  }
  if (result.archiveChanged) {  // what the destination holds now
    if (folder_.empty()) LoadArchives(destination_, setName_);
    else LoadFolder();
  }
  emit RestoreEnded();
  if (closeWhenDone_) close();
}

void frmRestauration::SetStatus(const QString& text) { lblEtat_->SetFullText(text); }

void frmRestauration::SetRunning(bool running) {
  lstArchives_->setEnabled(!running);
  tvwContenu_->setEnabled(!running);
  txtRecherche_->setEnabled(!running);
  optOrigine_->setEnabled(!running);
  optDossier_->setEnabled(!running);
  mvkDossier_->setEnabled(!running && optDossier_->isChecked());
  chkCheminComplet_->setEnabled(!running && optDossier_->isChecked());
  cmdRestaurer_->setEnabled(!running && content_.ok);
  cmdVersions_->setEnabled(!running && !SelectedFile().empty());
  cmdOuvrir_->setEnabled(!running);
  cmdAnnuler_->setEnabled(running);
  cmdFermer_->setEnabled(!running);
  if (running) progressTimer_->start();
  else progressTimer_->stop();
}

void frmRestauration::closeEvent(QCloseEvent* event) {
  if (worker_.joinable()) {  // ends once the restore has stopped
    cancel_ = true;
    closeWhenDone_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void frmRestauration::reject() {
  if (worker_.joinable()) {
    cancel_ = true;
    return;
  }
  QDialog::reject();
}

}  // namespace zelvane
