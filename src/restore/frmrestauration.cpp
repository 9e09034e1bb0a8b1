#include "restore/frmrestauration.h"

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
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "controls/filenames.h"
#include "controls/mvkbrowser.h"
#include "core/zip/reasons.h"
#include "platform/dialogs.h"
#include "restore/frmversions.h"

namespace zelvane {
namespace {

constexpr int kNameRole = Qt::UserRole + 1;  // an item's entry name, as stored
constexpr int kListedProblems = 30;

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Count(std::size_t n, const char* one, const char* many) {
  return QString::number(n) + ' ' + QString::fromUtf8(n > 1 ? many : one);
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

  restore::Answer Exists(const std::string& path, bool& forAll) override {
    auto answer = std::make_shared<std::promise<std::pair<restore::Answer, bool>>>();
    auto future = answer->get_future();
    QMetaObject::invokeMethod(
        &window_,
        [this, answer, path] {
          bool all = false;
          const restore::Answer a = window_.AskExisting(path, all);
          answer->set_value({a, all});
        },
        Qt::QueuedConnection);
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (window_.cancel_) return restore::Answer::kSkip;
    const auto [a, all] = future.get();
    forAll = all;
    return a;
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

  auto* lblArchives = new QLabel(QStringLiteral("&Archives du set « %1 » dans %2 :").arg(setName, destination), this);
  lblArchives->setObjectName("lblArchives");
  lstArchives_ = new QTreeWidget(this);
  lstArchives_->setObjectName("lstArchives");
  lstArchives_->setHeaderLabels({QStringLiteral("Archive"), QStringLiteral("Date"), QStringLiteral("Taille"),
                                 QStringLiteral("Fichiers")});
  lstArchives_->setRootIsDecorated(false);
  lstArchives_->setMaximumHeight(150);
  lblArchives->setBuddy(lstArchives_);
  layout->addWidget(lblArchives);
  layout->addWidget(lstArchives_);

  auto* search = new QHBoxLayout;
  auto* lblRecherche = new QLabel(QStringLiteral("Re&chercher :"), this);
  lblRecherche->setObjectName("lblRecherche");
  txtRecherche_ = new QLineEdit(this);
  txtRecherche_->setObjectName("txtRecherche");
  txtRecherche_->setPlaceholderText(QStringLiteral("une partie du nom"));
  txtRecherche_->setClearButtonEnabled(true);
  lblRecherche->setBuddy(txtRecherche_);
  search->addWidget(lblRecherche);
  search->addWidget(txtRecherche_);
  layout->addLayout(search);

  model_ = new QStandardItemModel(this);
  model_->setHorizontalHeaderLabels({QStringLiteral("Nom"), QStringLiteral("Taille"), QStringLiteral("Modifié")});
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  proxy_->setRecursiveFilteringEnabled(true);
  proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
  proxy_->setFilterKeyColumn(0);
  tvwContenu_ = new QTreeView(this);
  tvwContenu_->setObjectName("tvwContenu");
  tvwContenu_->setModel(proxy_);
  tvwContenu_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvwContenu_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvwContenu_->setUniformRowHeights(true);
  tvwContenu_->header()->setStretchLastSection(false);
  tvwContenu_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);  // sizes and dates whole
  tvwContenu_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  tvwContenu_->setToolTip(QStringLiteral("Sans sélection, toute l'archive est restaurée."));
  layout->addWidget(tvwContenu_, 1);

  auto* where = new QGroupBox(QStringLiteral("Emplacement"), this);
  where->setObjectName("fraOu");
  auto* whereLayout = new QGridLayout(where);
  optOrigine_ = new QRadioButton(QStringLiteral("Restaurer à l'emplacement d'&origine"), where);
  optOrigine_->setObjectName("optOrigine");
  optDossier_ = new QRadioButton(QStringLiteral("Restaurer &dans…"), where);
  optDossier_->setObjectName("optDossier");
  mvkDossier_ = new mvkBrowser(where);
  mvkDossier_->setObjectName("mvkDossier");
  mvkDossier_->SetWindowCaption(QStringLiteral("Restaurer dans…"));
  mvkDossier_->SetToolTipText(QStringLiteral("Choisir le dossier de restauration"));
  optOrigine_->setChecked(true);
  mvkDossier_->setEnabled(false);
  whereLayout->addWidget(optOrigine_, 0, 0, 1, 2);
  whereLayout->addWidget(optDossier_, 1, 0);
  whereLayout->addWidget(mvkDossier_, 1, 1);
  whereLayout->setColumnStretch(1, 1);
  layout->addWidget(where);
  connect(optDossier_, &QRadioButton::toggled, this, [this](bool on) {
    mvkDossier_->setEnabled(on);
    if (on) mvkDossier_->Text1()->setFocus();  // the folder is typed next
  });

  prgRestauration_ = new QProgressBar(this);
  prgRestauration_->setObjectName("prgRestauration");
  prgRestauration_->setRange(0, 1000);
  prgRestauration_->setValue(0);
  lblEtat_ = new QLabel(this);
  lblEtat_->setObjectName("lblEtat");
  lblEtat_->setTextFormat(Qt::PlainText);
  layout->addWidget(prgRestauration_);
  layout->addWidget(lblEtat_);

  auto* buttons = new QHBoxLayout;
  cmdVersions_ = new QPushButton(QStringLiteral("&Versions…"), this);
  cmdVersions_->setObjectName("cmdVersions");
  cmdVersions_->setAutoDefault(false);
  cmdVersions_->setToolTip(QStringLiteral("Les archives du set qui contiennent le fichier sélectionné"));
  cmdRestaurer_ = new QPushButton(QStringLiteral("&Restaurer"), this);
  cmdRestaurer_->setObjectName("cmdRestaurer");
  cmdAnnuler_ = new QPushButton(QStringLiteral("A&nnuler"), this);
  cmdAnnuler_->setObjectName("cmdAnnuler");
  cmdFermer_ = new QPushButton(QStringLiteral("&Fermer"), this);
  cmdFermer_->setObjectName("cmdFermer");
  cmdRestaurer_->setDefault(true);
  buttons->addWidget(cmdVersions_);
  buttons->addStretch(1);
  buttons->addWidget(cmdRestaurer_);
  buttons->addWidget(cmdAnnuler_);
  buttons->addWidget(cmdFermer_);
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
  connect(cmdAnnuler_, &QPushButton::clicked, this, [this] { cancel_ = true; });
  connect(cmdFermer_, &QPushButton::clicked, this, &QWidget::close);
  SetRunning(false);
  resize(720, 620);
  LoadArchives(destination, setName);
}

frmRestauration::~frmRestauration() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  std::fill(setPassword_.begin(), setPassword_.end(), '\0');
  for (auto& [path, password] : passwords_) std::fill(password.begin(), password.end(), '\0');
}

void frmRestauration::LoadArchives(const QString& destination, const QString& setName) {
  const restore::ArchiveListing listing = restore::ListSetArchives(ToFileName(destination), ToFileName(setName));
  if (!listing.ok) {
    lblEtat_->setText(Q(listing.message));
    cmdRestaurer_->setEnabled(false);
    return;
  }
  archives_ = listing.archives;
  lstArchives_->clear();
  for (const auto& a : archives_) {
    const restore::ArchiveContent content = restore::ReadContent(a.path);
    auto* item = new QTreeWidgetItem(lstArchives_);
    item->setText(0, QString::fromUtf8(a.name.c_str()) +
                         (a.note.empty() ? QString() : QStringLiteral(" (") + Q(a.note) + ')'));
    item->setText(1, Q(restore::ShownDate(a.modified)));
    item->setText(2, Q(restore::ShownSize(a.size)));
    item->setText(3, content.ok ? Count(content.files, "fichier", "fichiers") +
                                      (content.encrypted ? QStringLiteral(", chiffrée") : QString())
                                : QStringLiteral("illisible"));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  for (int c = 0; c < lstArchives_->columnCount(); ++c) lstArchives_->resizeColumnToContents(c);
  if (archives_.empty()) {
    lblEtat_->setText(QStringLiteral("Aucune archive de ce set dans son répertoire destination."));
    cmdRestaurer_->setEnabled(false);
    return;
  }
  lstArchives_->setCurrentItem(lstArchives_->topLevelItem(0));
}

const restore::ArchiveFile* frmRestauration::CurrentArchive() const {
  const int row = lstArchives_->indexOfTopLevelItem(lstArchives_->currentItem());
  return row >= 0 && row < static_cast<int>(archives_.size()) ? &archives_[static_cast<std::size_t>(row)] : nullptr;
}

void frmRestauration::ShowArchive() {
  model_->removeRows(0, model_->rowCount());
  const restore::ArchiveFile* archive = CurrentArchive();
  if (archive == nullptr) return;
  content_ = restore::ReadContent(archive->path);
  lblEtat_->setText(content_.ok ? QString() : Q(content_.message));
  cmdRestaurer_->setEnabled(content_.ok);
  std::map<std::string, QStandardItem*> folders;  // by entry name
  const auto folderItem = [&](const std::string& name, auto& self) -> QStandardItem* {
    if (name.empty()) return model_->invisibleRootItem();
    if (auto it = folders.find(name); it != folders.end()) return it->second;
    const auto slash = name.rfind('/');
    QStandardItem* parent = self(slash == std::string::npos ? std::string() : name.substr(0, slash), self);
    auto* item = new QStandardItem(QString::fromUtf8(name.substr(slash == std::string::npos ? 0 : slash + 1)));
    item->setData(QByteArray::fromStdString(name), kNameRole);
    item->setEditable(false);
    parent->appendRow({item, new QStandardItem(), new QStandardItem()});
    folders[name] = item;
    return item;
  };
  for (const restore::ArchiveEntry& e : content_.entries) {
    std::string name = e.name;
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (name.empty()) continue;
    QStandardItem* item = nullptr;
    if (e.kind == restore::EntryKind::kFolder) {
      item = folderItem(name, folderItem);
    } else {
      const auto slash = name.rfind('/');
      QStandardItem* parent = folderItem(slash == std::string::npos ? std::string() : name.substr(0, slash), folderItem);
      item = new QStandardItem(QString::fromUtf8(name.substr(slash == std::string::npos ? 0 : slash + 1)));
      item->setData(QByteArray::fromStdString(e.name), kNameRole);
      item->setEditable(false);
      auto* size = new QStandardItem(Q(restore::ShownSize(e.size)));
      size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      parent->appendRow({item, size, new QStandardItem()});
    }
    item->setToolTip(QString::fromUtf8(restore::OriginalPath(name)));
    QStandardItem* parent = item->parent() != nullptr ? item->parent() : model_->invisibleRootItem();
    parent->child(item->row(), 2)->setText(Q(restore::ShownDate(e.modified)));
  }
  ApplyFilter(txtRecherche_->text());
}

void frmRestauration::ApplyFilter(const QString& text) {
  proxy_->setFilterFixedString(text);
  if (!text.isEmpty()) tvwContenu_->expandAll();
}

std::vector<std::string> frmRestauration::Selection() const {
  std::vector<std::string> names;
  for (const QModelIndex& index : tvwContenu_->selectionModel()->selectedRows(0))
    names.push_back(index.data(kNameRole).toByteArray().toStdString());
  return names;
}

std::string frmRestauration::SelectedFile() const {
  const QModelIndexList rows = tvwContenu_->selectionModel()->selectedRows(0);
  if (rows.size() != 1) return {};
  const std::string name = rows.front().data(kNameRole).toByteArray().toStdString();
  for (const restore::ArchiveEntry& e : content_.entries)
    if (e.name == name && e.kind == restore::EntryKind::kFile) return name;
  return {};
}

void frmRestauration::ShowVersions() {
  const std::string name = SelectedFile();
  if (name.empty() || worker_.joinable()) return;
  auto* versions = new frmVersions(
      archives_, name, setPassword_,
      [this](const std::string& path, bool& forAll) { return AskExisting(path, forAll); }, this);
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
    QString typed;
    if (!CurrentDialogs().AskPassword(
            QStringLiteral("L'archive « %1 » est chiffrée avec un autre mot de passe que celui du set.\n"
                           "Mot de passe de l'archive :")
                .arg(QString::fromUtf8(archive.name.c_str())),
            typed))
      return false;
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
  request.archive = archive->path;
  request.device = archive->device;
  request.inode = archive->inode;
  request.target = "/";
  if (optDossier_->isChecked()) {
    const QString folder = mvkDossier_->Text().trimmed();
    if (folder.isEmpty() || !folder.startsWith('/')) {
      CurrentDialogs().Show("Choisissez le dossier de restauration (un chemin complet).", MsgIcon::Warning,
                            MsgButtons::Ok);
      mvkDossier_->setFocus();
      return;
    }
    request.target = folder.toStdString();
    std::error_code error;
    if (!std::filesystem::exists(request.target, error)) {
      if (CurrentDialogs().Show("Le dossier « " + zip::Shown(request.target) + " » n'existe pas. Le créer ?",
                                MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
      if (!std::filesystem::create_directories(request.target, error) && error) {
        CurrentDialogs().Show("Le dossier « " + zip::Shown(request.target) + " » ne peut pas être créé (" +
                                  zip::FrenchReason(error.value()) + ").",
                              MsgIcon::Error, MsgButtons::Ok);
        return;
      }
    }
  }
  if (!PasswordFor(*archive, request.password)) return;
  request.selection = Selection();
  request.cancel = &cancel_;
  cancel_ = false;
  {
    std::lock_guard lock(progress_->mutex);
    progress_->done = progress_->total = 0;
    progress_->current.clear();
  }
  SetRunning(true);
  worker_ = std::thread([this, request = std::move(request)]() mutable {
    restore::RestoreResult result = restore::Restore(request, *events_);
    std::fill(request.password.begin(), request.password.end(), '\0');
    QMetaObject::invokeMethod(this, [this, result = std::move(result)] { Finish(result); }, Qt::QueuedConnection);
  });
}

restore::Answer frmRestauration::AskExisting(const std::string& path, bool& forAll) {
  const QStringList buttons{QStringLiteral("&Remplacer"), QStringLiteral("&Garder les deux"), QStringLiteral("&Ignorer")};
  const int chosen = CurrentDialogs().Choose(
      QStringLiteral("« %1 » existe déjà.\nQue faire du fichier restauré ?").arg(QString::fromUtf8(zip::Shown(path).c_str())),
      buttons, QStringLiteral("Faire de même pour &tous les fichiers qui existent déjà"), forAll);
  switch (chosen) {
    case 0: return restore::Answer::kReplace;
    case 1: return restore::Answer::kKeepBoth;
    default: return restore::Answer::kSkip;
  }
}

void frmRestauration::ShowProgress() {
  std::lock_guard lock(progress_->mutex);
  const double part = progress_->total > 0
                          ? std::min(1.0, static_cast<double>(progress_->done) / static_cast<double>(progress_->total))
                          : 0.0;
  prgRestauration_->setValue(static_cast<int>(part * 1000));
  if (!progress_->current.empty())
    lblEtat_->setText(QStringLiteral("Restaure ") + QString::fromUtf8(zip::Shown(progress_->current).c_str()));
}

void frmRestauration::Finish(const restore::RestoreResult& result) {
  if (worker_.joinable()) worker_.join();
  SetRunning(false);
  prgRestauration_->setValue(result.cancelled || !result.started ? prgRestauration_->value() : 1000);
  QString text;
  if (!result.started) {
    text = Q(result.message);
  } else {
    text = (result.cancelled ? QStringLiteral("Restauration annulée : ") : QStringLiteral("Restauration terminée : ")) +
           Count(result.restored, "fichier restauré", "fichiers restaurés") + ", " +
           Count(result.skipped, "laissé tel quel", "laissés tels quels") + ", " +
           Count(result.failed.size() + result.refused.size(), "non restauré", "non restaurés") + '.';
    if (!result.message.empty()) text += '\n' + Q(result.message);
    std::vector<restore::Problem> problems = result.refused;
    problems.insert(problems.end(), result.failed.begin(), result.failed.end());
    if (!problems.empty()) text += QStringLiteral("\n\nNon restaurés :");
    for (std::size_t i = 0; i < problems.size() && i < kListedProblems; ++i)
      text += '\n' + QString::fromUtf8(zip::Shown(problems[i].path).c_str()) + " (" + Q(problems[i].reason) + ')';
    if (problems.size() > kListedProblems)
      text += QStringLiteral("\n… et %1 autres.").arg(problems.size() - kListedProblems);
  }
  lblEtat_->setText(text.section('\n', 0, 0));
  const bool clean = result.started && !result.cancelled && result.failed.empty() && result.refused.empty() &&
                     result.message.empty();
  CurrentDialogs().Show(text.toStdString(), clean ? MsgIcon::Information : MsgIcon::Warning, MsgButtons::Ok);
  if (result.archiveChanged) LoadArchives(destination_, setName_);  // what the destination holds now
  emit RestoreEnded();
  if (closeWhenDone_) close();
}

void frmRestauration::SetRunning(bool running) {
  lstArchives_->setEnabled(!running);
  tvwContenu_->setEnabled(!running);
  txtRecherche_->setEnabled(!running);
  optOrigine_->setEnabled(!running);
  optDossier_->setEnabled(!running);
  mvkDossier_->setEnabled(!running && optDossier_->isChecked());
  cmdRestaurer_->setEnabled(!running && content_.ok);
  cmdVersions_->setEnabled(!running && !SelectedFile().empty());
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
