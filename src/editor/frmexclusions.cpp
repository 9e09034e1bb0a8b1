/*
 * Builds the exclusions dialog, loads the set's stored patterns into its controls and writes them
 * back on OK. Each change to the list or the checkbox goes through Preview, which starts a count
 * on a worker thread or, when one is already running, stops it and requests another. The worker
 * gets copies of the settings and posts its result back to the dialog's thread, so widgets are
 * touched on that thread alone. A joinable worker_ is what marks a preview as busy, which makes
 * the place where it is joined part of the logic.
 */
#include "editor/frmexclusions.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <cstdlib>

#include "controls/accessible.h"
#include "controls/named.h"
#include "core/run/leaveout.h"
#include "core/run/volumes.h"
#include "platform/dialogs.h"
#include "platform/exclusionsettings.h"

namespace zelvane {
namespace {

// Decodes the text as UTF-8. The set path passes through here only for display; loading and saving
// use the original std::string.
QString ToQ(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

frmExclusions::frmExclusions(const std::string& setPath, Rows rows, QWidget* owner)
    : QDialog(owner), setPath_(setPath), rows_(std::move(rows)) {
  setObjectName("frmExclusions");
  setWindowTitle(QStringLiteral("Exclusions"));
  setModal(true);

  auto* lblSet = Named(new QLabel(QStringLiteral("Set : ") + QFileInfo(ToQ(setPath)).fileName(), this), "lblSet");
  lblSet->setToolTip(ToQ(setPath));
  auto* lblExplication = Named(
      new QLabel(QStringLiteral("Les sauvegardes du set laissent de côté ces chemins et ces motifs. Dans un nom, "
                                "* et ? suivent les règles du shell ; ** vaut tout nombre de dossiers ; ~ est le "
                                "dossier personnel. Un motif qui commence par / ou ~ part de la racine, tout autre "
                                "vaut à toute profondeur ; un / final ne vaut que pour les dossiers. Un fichier "
                                "qu'une ligne du set nomme en entier, et le dossier d'une ligne, ne sont jamais "
                                "laissés de côté."),
                 this),
      "lblExplication");
  lblExplication->setWordWrap(true);

  lstExclusions_ = Named(new QListWidget(this), "lstExclusions");
  lstExclusions_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* lblExclusions = Named(new QLabel(QStringLiteral("&Exclusions :"), this), "lblExclusions");
  lblExclusions->setBuddy(lstExclusions_);
  txtMotif_ = Named(new QLineEdit(this), "txtMotif");
  txtMotif_->setPlaceholderText(QStringLiteral("*.iso, node_modules/, ~/Téléchargements, **/.git/objects"));
  auto* lblMotif = Named(new QLabel(QStringLiteral("&Motif :"), this), "lblMotif");
  lblMotif->setBuddy(txtMotif_);
  cmdAjouter_ = Named(new QPushButton(QStringLiteral("&Ajouter"), this), "cmdAjouter");
  cmdAjouter_->setEnabled(false);
  cmdRetirer_ = Named(new QPushButton(QStringLiteral("&Retirer"), this), "cmdRetirer");
  cmdRetirer_->setEnabled(false);
  chkCaches_ = Named(new QCheckBox(QStringLiteral("Laisser de côté les &caches et la corbeille"), this), "chkCaches");
  chkCaches_->setToolTip(QStringLiteral(
      "Le dossier ~/.cache, tout dossier marqué par un fichier CACHEDIR.TAG (ce fichier est gardé) et les "
      "corbeilles. Une ligne du set qui nomme l'un d'eux le sauvegarde quand même."));
  lblApercu_ = Named(new QLabel(this), "lblApercu");
  lblApercu_->setWordWrap(true);

  auto* buttons = Named(new QDialogButtonBox(this), "buttons");
  auto* cmdOK = Named(buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole), "cmdOK");
  auto* cmdAnnuler = Named(buttons->addButton(QStringLiteral("A&nnuler"), QDialogButtonBox::RejectRole), "cmdAnnuler");
  // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then click
  // one of them.
  for (QPushButton* button : {cmdOK, cmdAnnuler, cmdAjouter_, cmdRetirer_}) button->setAutoDefault(false);

  auto* grid = new QGridLayout;
  grid->addWidget(lblExclusions, 0, 0, 1, 3);
  grid->addWidget(lstExclusions_, 1, 0, 1, 2);
  grid->addWidget(cmdRetirer_, 1, 2, Qt::AlignTop);
  grid->addWidget(lblMotif, 2, 0);
  grid->addWidget(txtMotif_, 2, 1);
  grid->addWidget(cmdAjouter_, 2, 2);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblSet);
  layout->addWidget(lblExplication);
  layout->addLayout(grid);
  layout->addWidget(chkCaches_);
  layout->addWidget(lblApercu_);
  layout->addWidget(buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 64);

  // The first text of each row repeats a name passed to Named above; change both together.
  DescribeControls(
      this, {
                {"lstExclusions", "Exclusions", "Les chemins et les motifs que les sauvegardes du set laissent de côté"},
                {"txtMotif", "Motif", "Un chemin ou un motif à ajouter, comme *.iso ou node_modules/"},
                {"cmdAjouter", "Ajouter", "Ajoute le motif à la liste"},
                {"cmdRetirer", "Retirer", "Retire de la liste les motifs choisis"},
                {"chkCaches", "Laisser de côté les caches et la corbeille",
                 "Le dossier ~/.cache, les dossiers marqués par CACHEDIR.TAG et les corbeilles"},
                {"lblApercu", "Aperçu", "Ce que les exclusions laisseraient de côté"},
                {"cmdOK", "OK", "Garde les exclusions du set"},
                {"cmdAnnuler", "Annuler", "Ferme sans rien changer"},
            });
  // Filled before the signals are connected, so ticking the box here starts no preview; the call
  // that ends the constructor counts once for everything loaded.
  const ExclusionSettings stored = LoadExclusions(setPath_);
  for (const std::string& p : stored.patterns) lstExclusions_->addItem(ToQ(p));
  // The checkbox says "leave out" while the setting says "take", hence the negation here and its
  // mirror in Settings: a stored true shows as an unticked box.
  chkCaches_->setChecked(!stored.takeCachesAndTrash);

  connect(txtMotif_, &QLineEdit::textChanged, this,
          [this](const QString& text) { cmdAjouter_->setEnabled(!text.trimmed().isEmpty()); });
  connect(txtMotif_, &QLineEdit::returnPressed, this, &frmExclusions::OnAdd);
  connect(lstExclusions_, &QListWidget::itemSelectionChanged, this,
          [this] { cmdRetirer_->setEnabled(!lstExclusions_->selectedItems().isEmpty()); });
  connect(cmdAjouter_, &QPushButton::clicked, this, &frmExclusions::OnAdd);
  connect(cmdRetirer_, &QPushButton::clicked, this, &frmExclusions::OnRemove);
  connect(chkCaches_, &QCheckBox::toggled, this, &frmExclusions::Preview);
  connect(cmdOK, &QPushButton::clicked, this, &frmExclusions::OnOK);
  connect(cmdAnnuler, &QPushButton::clicked, this, &QDialog::reject);
  Preview();
}

// Destroying a joinable std::thread ends the program, so the worker is told to stop and then
// waited for. The wait lasts until PreviewLeftOut next polls the flag and returns. A result
// already posted is dropped with the dialog, its context object.
frmExclusions::~frmExclusions() {
  if (stop_) *stop_ = true;
  if (worker_.joinable()) worker_.join();
}

ExclusionSettings frmExclusions::Settings() const {
  ExclusionSettings settings;
  for (int i = 0; i < lstExclusions_->count(); ++i) settings.patterns.push_back(lstExclusions_->item(i)->text().toStdString());
  settings.takeCachesAndTrash = !chkCaches_->isChecked();
  return settings;
}

// QLineEdit emits returnPressed, which runs OnAdd, but the key still travels up to the dialog,
// where QDialog would click a default button. OnAdd leaves the focus in the box, so the test still
// holds afterwards.
void frmExclusions::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && txtMotif_->hasFocus()) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void frmExclusions::OnAdd() {
  // Spaces around what is typed are not part of a name anyone means.
  const QString pattern = txtMotif_->text().trimmed();
  // Return gets here even while the Add button is disabled, so blank text has to be refused again.
  if (pattern.isEmpty()) return;
  // An empty answer means the pattern is accepted. A refused one stays in the box to be corrected.
  if (const std::string why = CheckPattern(pattern.toStdString()); !why.empty()) {
    CurrentDialogs().Show(why, MsgIcon::Error, MsgButtons::Ok);
    txtMotif_->setFocus();
    return;
  }
  // A pattern already listed is not added twice and starts no new count, but the box is cleared
  // all the same.
  if (lstExclusions_->findItems(pattern, Qt::MatchExactly).isEmpty()) {
    lstExclusions_->addItem(pattern);
    Preview();
  }
  txtMotif_->clear();
  txtMotif_->setFocus();
}

void frmExclusions::OnRemove() {
  const QList<QListWidgetItem*> selected = lstExclusions_->selectedItems();
  if (selected.isEmpty()) return;
  // Deleting an item also takes it out of the list widget; the loop walks a separate list of
  // pointers.
  for (QListWidgetItem* item : selected) delete item;
  Preview();
}

void frmExclusions::OnOK() {
  SaveExclusions(setPath_, Settings());
  accept();
}

void frmExclusions::Preview() {
  // Three quick changes during one count set the same two flags three times and lead to a single
  // restart, which reads the controls as they are by then.
  if (worker_.joinable()) {  // the newest settings are computed once it ends
    *stop_ = true;
    again_ = true;
    return;
  }
  StartPreview();
}

void frmExclusions::StartPreview() {
  again_ = false;
  lblApercu_->setText(QStringLiteral("Calcul de ce qui serait laissé de côté…"));
  // Each run has its own flag, shared with its thread, so replacing stop_ never resets the flag of
  // an earlier run.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> mountPoints;
  for (const MountEntry& m : MountView::Current().mounted) mountPoints.push_back(m.mountPoint);
  // getenv returns null when HOME is not set, and a std::string must not be built from null.
  const char* home = std::getenv("HOME");
  // The captures are evaluated here, before the thread starts, so Settings reads the widgets on
  // the dialog's thread. Inside the worker, this serves only to post the result.
  worker_ = std::thread([this, stop = stop_, settings = Settings(), rows = rows_, mountPoints = std::move(mountPoints),
                         home = std::string(home != nullptr ? home : "")] {
    const LeftOutCount count = PreviewLeftOut(rows, settings, mountPoints, home, [stop] { return stop->load(); });
    const bool stopped = stop->load();
    QMetaObject::invokeMethod(
        this,
        [this, count, stopped] {
          // Comes first because assigning a new thread to a joinable worker_ would end the
          // program. The wait is short: posting this call was the worker's last step.
          worker_.join();
          // Tested before the count is used: a change can arrive after the worker finished but
          // before this call runs, and stopped is then false although the count is out of date.
          // PreviewEnded is not emitted for a run that is replaced.
          if (again_) {
            StartPreview();
            return;
          }
          if (!stopped) lblApercu_->setText(ToQ(PreviewText(count)));
          emit PreviewEnded();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace zelvane
