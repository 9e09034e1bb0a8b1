/*
 * Builds the dialog that shows, changes and removes the schedule of one saved set, with a list of
 * the scheduled sets below it. The constructor creates the controls, looks up the disk of the
 * set's destination, then reads the current schedule. Show copies a Schedule into the controls and
 * Chosen builds one back from them, so a change to one usually needs its counterpart in the other.
 * UpdateEnabled greys out what the checked option doesn't use, without touching the values. OnOK
 * and Remove both write through ApplySchedule, where kind None stands for removal, and the list is
 * read again after a removal.
 */
#include "schedule/frmplanifier.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "controls/accessible.h"
#include "controls/filenames.h"
#include "core/run/runset.h"
#include "core/run/schedulelist.h"
#include "platform/dialogs.h"
#include "platform/settings.h"

namespace zelvane {

// Follows Linux's /proc/self/exe link to the running program and swaps the file name:
// /opt/z/editor gives /opt/z/zelvane-run. The result is empty when the link can't be read; whether
// the runner exists isn't checked here.
QString RunnerBesideProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return QString();
  return FromFileName((self.parent_path() / "zelvane-run").string());
}

namespace {
// Answers Ok to each message without showing it, so that a set that can't be read while the dialog
// is being built opens no message box. The constructor has its own sentence for that case.
class QuietMessages : public MessageSink {
 public:
  MsgAnswer Show(const std::string&, MsgIcon, MsgButtons) override { return MsgAnswer::Ok; }
};
}  // namespace

// The manager is held by reference and must outlive the dialog, as FillList, Remove and OnOK use
// it. findDisk is called at most once, here, and isn't kept. The signals are connected before Show
// fills the controls, which does no harm: UpdateEnabled just reads the buttons and sets enabled
// states.
frmPlanifier::frmPlanifier(const QString& setPath, const QString& runnerPath, UserManager& manager, QWidget* owner,
                           const QString& unitFolder, DiskFinder findDisk)
    : QDialog(owner), setPath_(setPath), runnerPath_(runnerPath), manager_(manager), unitFolder_(unitFolder) {
  setObjectName("frmPlanifier");
  setWindowTitle(QStringLiteral("Planifier la sauvegarde"));
  setModal(true);

  // Returns the widget it names, with its own type, so that creation, naming and assignment fit in
  // one expression. The DescribeControls table below refers to the controls by these names, so a
  // renamed control must be renamed there too.
  const auto named = [](auto* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
  };
  lblSet_ = named(new QLabel(QStringLiteral("Set : ") + ShownName(QFileInfo(setPath).fileName()), this), "lblSet");
  lblSet_->setToolTip(ShownName(setPath));
  lblActuelle_ = named(new QLabel(this), "lblActuelle");
  // The four options have the dialog as their common parent, and Qt makes sibling radio buttons
  // exclusive, so no button group is needed. An option moved to another parent would drop out of
  // that exclusion.
  optAucune_ = named(new QRadioButton(QStringLiteral("&Aucune"), this), "optAucune");
  optJour_ = named(new QRadioButton(QStringLiteral("Chaque &jour"), this), "optJour");
  optSemaine_ = named(new QRadioButton(QStringLiteral("Chaque &semaine, le"), this), "optSemaine");
  comJour_ = named(new QComboBox(this), "comJour");
  // Entry 0 stands for weekday 1: Show subtracts one and Chosen adds it back, so the order of
  // kFrenchWeekdays decides which day is saved.
  for (const char* day : kFrenchWeekdays) comJour_->addItem(QString::fromUtf8(day));
  optBranchement_ =
      named(new QRadioButton(QStringLiteral("&Quand le disque de destination est branché"), this), "optBranchement");
  comFrequence_ = named(new QComboBox(this), "comFrequence");
  // The order matters: Show and Chosen take index 1 as weekly and index 0 as daily.
  comFrequence_->addItems({QStringLiteral("au plus une fois par jour"), QStringLiteral("au plus une fois par semaine")});
  chkAuPlusTot_ = named(new QCheckBox(QStringLiteral("au &plus tôt à"), this), "chkAuPlusTot");
  txtAuPlusTot_ = named(new QTimeEdit(QTime(9, 0), this), "txtAuPlusTot");
  txtAuPlusTot_->setDisplayFormat(QStringLiteral("HH:mm"));
  chkAuPlusTot_->setToolTip(
      QStringLiteral("Branché plus tôt, le disque est attendu jusqu'à cette heure-là pour la sauvegarde."));
  lblDisque_ = named(new QLabel(this), "lblDisque");
  lblDisque_->setWordWrap(true);
  auto* lblHeure = named(new QLabel(QStringLiteral("À &l'heure :"), this), "lblHeure");
  txtHeure_ = named(new QTimeEdit(this), "txtHeure");
  txtHeure_->setDisplayFormat(QStringLiteral("HH:mm"));
  lblHeure->setBuddy(txtHeure_);
  chkRattraper_ = named(new QCheckBox(QStringLiteral("&Rattraper une sauvegarde manquée"), this), "chkRattraper");
  chkRattraper_->setToolTip(
      QStringLiteral("Si l'ordinateur était éteint à l'heure prévue, la sauvegarde se fait à son prochain démarrage."));

  auto* lblAttente = named(new QLabel(QStringLiteral("&Disque de destination absent : l'attendre"), this), "lblAttente");
  txtAttente_ = named(new QSpinBox(this), "txtAttente");
  // Up to a week, 168 hours. Qt shows the special text at the minimum of the range, so « non »
  // stands for 0 as long as the minimum stays 0.
  txtAttente_->setRange(0, 7 * 24);
  txtAttente_->setSuffix(QStringLiteral(" h"));
  txtAttente_->setSpecialValueText(QStringLiteral("non"));
  txtAttente_->setToolTip(QStringLiteral(
      "Si le répertoire destination est absent (disque de sauvegarde non branché), la sauvegarde l'attend au plus "
      "ce nombre d'heures, puis commence dès qu'il apparaît. « non » : elle échoue aussitôt."));
  lblAttente->setBuddy(txtAttente_);
  chkSecteur_ = named(new QCheckBox(QStringLiteral("Pas sur &batterie (seulement sur secteur)"), this), "chkSecteur");
  chkSecteur_->setToolTip(QStringLiteral("Une sauvegarde prévue pendant que l'ordinateur est sur batterie n'a pas lieu."));

  auto* lblPlanifications =
      named(new QLabel(QStringLiteral("&Toutes les planifications :"), this), "lblPlanifications");
  lisPlanifications_ = named(new QTreeWidget(this), "lisPlanifications");
  // The fifth column has no title: it holds the button of each row, and FillList addresses it as
  // column 4.
  lisPlanifications_->setHeaderLabels({QStringLiteral("Set"), QStringLiteral("Quand"),
                                       QStringLiteral("Dernière sauvegarde"), QStringLiteral("Prochaine sauvegarde"),
                                       QString()});
  lisPlanifications_->setRootIsDecorated(false);
  lisPlanifications_->setTextElideMode(Qt::ElideMiddle);
  lisPlanifications_->setSelectionMode(QAbstractItemView::NoSelection);
  // Otherwise the header would widen the last column to fill the view, and the button column would
  // lose the width FillList gives it.
  lisPlanifications_->header()->setStretchLastSection(false);
  lblPlanifications->setBuddy(lisPlanifications_);

  auto* buttons = named(new QDialogButtonBox(this), "buttons");
  cmdOK_ = named(buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole), "cmdOK");
  cmdAnnuler_ = named(buttons->addButton(QStringLiteral("A&nnuler"), QDialogButtonBox::RejectRole), "cmdAnnuler");
  cmdOK_->setDefault(true);

  auto* grid = new QGridLayout;
  grid->addWidget(optAucune_, 0, 0, 1, 2);
  grid->addWidget(optJour_, 1, 0, 1, 2);
  grid->addWidget(optSemaine_, 2, 0);
  grid->addWidget(comJour_, 2, 1);
  grid->addWidget(lblHeure, 3, 0);
  grid->addWidget(txtHeure_, 3, 1);
  grid->addWidget(chkRattraper_, 4, 0, 1, 2);
  grid->addWidget(optBranchement_, 5, 0, 1, 2);
  auto* frequency = new QHBoxLayout;
  // The width of a radio button's circle plus the gap before its text, so that the frequency row
  // and the disk line start under the words of optBranchement_ in the current style.
  const int indent = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                     style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
  frequency->setContentsMargins(indent, 0, 0, 0);
  frequency->addWidget(comFrequence_);
  frequency->addWidget(chkAuPlusTot_);
  frequency->addWidget(txtAuPlusTot_);
  frequency->addStretch(1);
  grid->addLayout(frequency, 6, 0, 1, 2);
  lblDisque_->setContentsMargins(indent, 0, 0, 0);
  grid->addWidget(lblDisque_, 7, 0, 1, 2);
  grid->addWidget(lblAttente, 8, 0);
  grid->addWidget(txtAttente_, 8, 1);
  grid->addWidget(chkSecteur_, 9, 0, 1, 2);
  // The choices keep their own width however wide the list makes the dialog.
  grid->setColumnStretch(2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblSet_);
  layout->addWidget(lblActuelle_);
  layout->addLayout(grid);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(lblPlanifications);
  layout->addWidget(lisPlanifications_, 1);
  layout->addWidget(buttons);

  for (QRadioButton* option : {optAucune_, optJour_, optSemaine_})
    connect(option, &QRadioButton::toggled, this, &frmPlanifier::UpdateEnabled);
  DescribeControls(
      this, {
                {"optAucune", "Aucune planification", "Le set n'est lancé que quand vous le demandez"},
                {"optJour", "Chaque jour", "Le set est lancé chaque jour à l'heure choisie"},
                {"optSemaine", "Chaque semaine", "Le set est lancé une fois par semaine, le jour choisi"},
                {"comJour", "Jour de la semaine", "Le jour des sauvegardes hebdomadaires"},
                {"txtHeure", "Heure", "L'heure des sauvegardes planifiées"},
                {"chkRattraper", "Rattraper une sauvegarde manquée",
                 "Une sauvegarde manquée (ordinateur éteint) est faite au démarrage suivant"},
                {"txtAttente", "Attente du disque de destination",
                 "Combien de temps attendre un disque de destination absent"},
                {"chkSecteur", "Pas sur batterie", "Les sauvegardes attendent que l'ordinateur soit sur secteur"},
                {"optBranchement", "Quand le disque de destination est branché",
                 "Le set est lancé quand le disque de destination est branché"},
                {"comFrequence", "Fréquence", "Au plus une sauvegarde par jour, ou par semaine, à chaque branchement"},
                {"chkAuPlusTot", "Au plus tôt à", "Un disque branché plus tôt attend cette heure"},
                {"txtAuPlusTot", "Heure au plus tôt", "L'heure avant laquelle un disque branché attend"},
                {"lisPlanifications", "Toutes les planifications",
                 "Chaque set planifié, avec sa dernière et sa prochaine sauvegarde"},
                {"cmdOK", "OK", "Enregistre la planification choisie"},
                {"cmdAnnuler", "Annuler", "Ferme sans rien changer"},
            });
  connect(cmdOK_, &QPushButton::clicked, this, &frmPlanifier::OnOK);
  connect(cmdAnnuler_, &QPushButton::clicked, this, &QDialog::reject);

  connect(optBranchement_, &QRadioButton::toggled, this, &frmPlanifier::UpdateEnabled);
  connect(chkAuPlusTot_, &QCheckBox::toggled, this, &frmPlanifier::UpdateEnabled);

  // The saved set's destination, and the disk it lies on.
  std::string refusal;
  {
    QuietMessages quiet;
    const RunSetCheck check = ReadSetForRun(ScheduledSetPath(SetPathBytes()), LoadCipherKeys(), quiet);
    if (!check.set) {
      refusal = "Le set enregistré n'a pas pu être lu : sa destination n'est pas connue.";
    } else {
      // A finder given by the caller takes the place of DiskForPlugging. The choice brings the
      // disk or the reason for its absence, and the label and tool tip below show one or the
      // other.
      const PlugChoice choice = findDisk ? findDisk(check.set->destination) : DiskForPlugging(check.set->destination);
      disk_ = choice.disk;
      refusal = choice.refusal;
    }
  }
  // Read after the disk lookup, because the schedule's disk is just a fallback: a disk found now
  // wins over it, and is the one Chosen puts in the next schedule.
  const Schedule current = ReadSchedule(SetPathBytes(), ToFileName(unitFolder));
  // A disk not plugged in now keeps the schedule made with it.
  if (!disk_ && current.kind == Schedule::Kind::Plugged) disk_ = current.disk;
  lblDisque_->setText(disk_ ? QStringLiteral("Disque : « ") + QString::fromStdString(disk_->label) +
                                  QStringLiteral(" », monté sur ") + FromFileName(disk_->mountPoint)
                            : QString::fromStdString(refusal));
  // A plugged schedule leaves this option enabled even with its disk unplugged, since the fallback
  // above has filled disk_.
  optBranchement_->setEnabled(disk_.has_value());
  optBranchement_->setToolTip(disk_ ? QStringLiteral("La sauvegarde se fait quand ce disque est branché (reconnu à "
                                                     "son identifiant, pas à son nom), au plus une fois par jour ou "
                                                     "par semaine.")
                                    : QString::fromStdString(refusal));

  Show(current);
  FillList();
}

// Rebuilds the rows, then fits the list to them. The order counts: the column widths need the
// rows, the minimum width needs the column widths, and the minimum height needs the row count.
void frmPlanifier::FillList() {
  lisPlanifications_->clear();
  const std::vector<ScheduleLine> lines = ListScheduleLines(manager_, ToFileName(unitFolder_));
  for (const ScheduleLine& line : lines) {
    // For display; the button below works on the unconverted setPath.
    const QString path = ShownName(FromFileName(line.scheduled.setPath));
    auto* item = new QTreeWidgetItem(lisPlanifications_);
    item->setText(0, line.setMissing ? path + QStringLiteral(" (n'existe plus)") : path);
    item->setToolTip(0, line.setMissing ? QStringLiteral("Le set n'existe plus à cet endroit (déplacé, renommé ou "
                                                         "supprimé) : ses sauvegardes planifiées échouent.")
                                        : path);
    item->setText(1, QString::fromStdString(line.when));
    item->setText(2, QString::fromStdString(line.last));
    item->setText(3, QString::fromStdString(line.next));
    auto* remove = new QPushButton(QStringLiteral("Supprimer"), lisPlanifications_);
    remove->setObjectName(QStringLiteral("cmdSupprimer"));
    remove->setToolTip(QStringLiteral("Supprime la planification de ") + path);
    // The path is captured by value because `lines` is gone by the time the button is clicked.
    connect(remove, &QPushButton::clicked, this, [this, setPath = line.scheduled.setPath] { Remove(setPath); });
    lisPlanifications_->setItemWidget(item, 4, remove);
    // The row as tall and the column as wide as the button.
    item->setSizeHint(4, remove->sizeHint() + QSize(4, 2));
  }
  // A plain row without a button, so the list has at least one row to measure below.
  if (lines.empty()) {
    auto* item = new QTreeWidgetItem(lisPlanifications_);
    item->setText(0, QStringLiteral("Aucune planification."));
  }
  // Every column whole, "Supprimer" included, as far as the screen allows.
  int needed = 2 * lisPlanifications_->frameWidth() + lisPlanifications_->verticalScrollBar()->sizeHint().width();
  for (int column = 0; column < lisPlanifications_->columnCount(); ++column) {
    lisPlanifications_->resizeColumnToContents(column);
    // The first row can stand for the others because the buttons all bear the same text. The row
    // without a button has no size hint, an invalid size of width -1, so it asks for 3 pixels.
    if (column == 4 && lisPlanifications_->topLevelItemCount() > 0)
      lisPlanifications_->setColumnWidth(column, lisPlanifications_->topLevelItem(0)->sizeHint(4).width() + 4);
    needed += lisPlanifications_->columnWidth(column);
  }
  const QScreen* screen = this->screen();
  // On a screen 1920 pixels wide, 1728 - 40 leaves 1688. Without a screen the limit is the needed
  // width itself, so nothing is cut.
  const int room = screen != nullptr ? screen->availableGeometry().width() * 9 / 10 - 40 : needed;
  // At least 60 average characters, even on a screen with less room. With characters of 8 pixels
  // and room for 1688, a need of 300 gives 480, and a need of 2000 gives 1688; the first column
  // then gives up the missing 312 pixels, but keeps at least 160.
  const int width = std::max(fontMetrics().averageCharWidth() * 60, std::min(needed, room));
  lisPlanifications_->setMinimumWidth(width);
  // On a narrow screen the paths give way (elided in the middle, whole in
  // their tool tips), so that "Supprimer" stays in view.
  if (needed > width)
    lisPlanifications_->setColumnWidth(
        0, std::max(fontMetrics().averageCharWidth() * 20, lisPlanifications_->columnWidth(0) - (needed - width)));
  // Grows with the list up to 8 rows, then scrolls. One row more than that is reserved: 3
  // schedules get the height of 4 rows, 20 get the height of 9.
  const int rows = std::min(lisPlanifications_->topLevelItemCount(), 8);
  lisPlanifications_->setMinimumHeight(lisPlanifications_->header()->sizeHint().height() +
                                       (rows + 1) * std::max(lisPlanifications_->sizeHintForRow(0),
                                                             fontMetrics().height() + 8) +
                                       2 * lisPlanifications_->frameWidth());
}

// Runs from a row's button and can concern any listed set, not just the one the dialog was opened
// for. An answer other than Yes changes nothing.
void frmPlanifier::Remove(const std::string& setPath) {
  const QString shown = ShownName(FromFileName(setPath));
  if (CurrentDialogs().Show("Supprimer la planification du set « " + shown.toStdString() + " » ?", MsgIcon::Question,
                            MsgButtons::YesNo) != MsgAnswer::Yes)
    return;
  // A default Schedule has kind None, which makes ApplySchedule take the set's schedule away.
  // After a failure the code goes on all the same, so that the dialog shows what is really in
  // place.
  const ScheduleStatus status =
      ApplySchedule(setPath, Schedule{}, ToFileName(runnerPath_), manager_, ToFileName(unitFolder_));
  if (!status.ok()) CurrentDialogs().Show(status.error, MsgIcon::Error, MsgButtons::Ok);
  // This set's own schedule, when it was the one removed.
  if (ScheduledSetPath(setPath) == ScheduledSetPath(SetPathBytes()))
    Show(ReadSchedule(SetPathBytes(), ToFileName(unitFolder_)));
  // Last, so that the rows reflect the outcome, failed or not.
  FillList();
}

// Puts every schedule control in the state the schedule calls for, including those its kind
// doesn't use, because Remove calls it again on a dialog already in use. A choice not yet
// confirmed with OK is overwritten then.
void frmPlanifier::Show(const Schedule& schedule) {
  lblActuelle_->setText(QStringLiteral("Planification actuelle : ") + QString::fromStdString(DescribeSchedule(schedule)));
  switch (schedule.kind) {
    case Schedule::Kind::None: optAucune_->setChecked(true); break;
    case Schedule::Kind::Daily: optJour_->setChecked(true); break;
    case Schedule::Kind::Weekly: optSemaine_->setChecked(true); break;
    case Schedule::Kind::Plugged: optBranchement_->setChecked(true); break;
  }
  const bool plugged = schedule.kind == Schedule::Kind::Plugged;
  // Hour and minute have two meanings: the earliest start for a plugged schedule, the time of the
  // run for the others. Each goes to its own time box, and the box that doesn't apply must not
  // receive the other's value.
  comFrequence_->setCurrentIndex(plugged && schedule.plugWeekly ? 1 : 0);
  chkAuPlusTot_->setChecked(plugged && schedule.notBefore);
  if (plugged && schedule.notBefore) txtAuPlusTot_->setTime(QTime(schedule.hour, schedule.minute));
  // Weekdays count from 1 and entries from 0, so weekday 3 selects entry 2.
  comJour_->setCurrentIndex(schedule.weekday - 1);
  // A set without schedule proposes an evening run that catches up.
  const bool none = schedule.kind == Schedule::Kind::None || plugged;
  // A plugged schedule gets the same proposal, as it has no run time of its own to show: switching
  // to a daily run then starts from 20:00.
  txtHeure_->setTime(none ? QTime(20, 0) : QTime(schedule.hour, schedule.minute));
  chkRattraper_->setChecked(none || schedule.catchUp);
  // Whole hours, rounded up: a time given in seconds from a terminal is kept
  // as it is unless the box is changed.
  shownWaitSeconds_ = plugged ? 24 * 3600 : schedule.waitSeconds;
  txtAttente_->setValue((schedule.waitSeconds + 3599) / 3600);
  chkSecteur_->setChecked(schedule.skipOnBattery);
  // Called explicitly because setChecked emits no toggled signal when the button already was in
  // that state.
  UpdateEnabled();
}

// Works out each state afresh from the buttons, so it can run any number of times and in any order
// of signals. Chosen goes by the checked option and not by what is enabled.
void frmPlanifier::UpdateEnabled() {
  const bool some = !optAucune_->isChecked();
  const bool plugged = optBranchement_->isChecked();
  comJour_->setEnabled(optSemaine_->isChecked());
  txtHeure_->setEnabled(some && !plugged);
  chkRattraper_->setEnabled(some && !plugged);
  // Started by the disk itself, the run finds its destination there.
  txtAttente_->setEnabled(some && !plugged);
  chkSecteur_->setEnabled(some);
  comFrequence_->setEnabled(plugged);
  chkAuPlusTot_->setEnabled(plugged);
  // Needs both conditions: the box may stay ticked while another option is chosen.
  txtAuPlusTot_->setEnabled(plugged && chkAuPlusTot_->isChecked());
}

// The inverse of Show. With no option applying, the schedule keeps kind None and its other fields
// stay at their defaults.
Schedule frmPlanifier::Chosen() const {
  Schedule schedule;
  if (optJour_->isChecked()) schedule.kind = Schedule::Kind::Daily;
  if (optSemaine_->isChecked()) schedule.kind = Schedule::Kind::Weekly;
  // disk_ is tested before it is dereferenced. This branch returns by itself because the common
  // part below would overwrite hour and minute with the time of txtHeure_.
  if (optBranchement_->isChecked() && disk_) {
    schedule.kind = Schedule::Kind::Plugged;
    schedule.disk = *disk_;
    schedule.plugWeekly = comFrequence_->currentIndex() == 1;
    schedule.notBefore = chkAuPlusTot_->isChecked();
    // Without an earliest time, hour and minute keep their defaults.
    if (schedule.notBefore) {
      schedule.hour = txtAuPlusTot_->time().hour();
      schedule.minute = txtAuPlusTot_->time().minute();
    }
    schedule.waitSeconds = 0;
    schedule.skipOnBattery = chkSecteur_->isChecked();
    return schedule;
  }
  if (schedule.kind == Schedule::Kind::None) return schedule;
  // Filled for a daily schedule as well, where it just carries the selected entry along.
  schedule.weekday = comJour_->currentIndex() + 1;
  schedule.hour = txtHeure_->time().hour();
  schedule.minute = txtHeure_->time().minute();
  schedule.catchUp = chkRattraper_->isChecked();
  const int hours = txtAttente_->value();
  // Whole hours can't express every wait, so a box still at the rounded value gives the exact
  // seconds back. With shownWaitSeconds_ at 5400, (5400 + 3599) / 3600 is 2: a box at 2 gives
  // 5400, a box at 3 gives 10800.
  schedule.waitSeconds = hours == (shownWaitSeconds_ + 3599) / 3600 ? shownWaitSeconds_ : hours * 3600;
  schedule.skipOnBattery = chkSecteur_->isChecked();
  return schedule;
}

// The path as the file system has it. The schedule calls take this form, while setPath_ is the
// editor's text form.
std::string frmPlanifier::SetPathBytes() const { return ToFileName(setPath_); }

// Closes the dialog just when the schedule is in place. The path is checked first, by converting
// it to bytes and back, so that no schedule is written for a path other than the one shown.
void frmPlanifier::OnOK() {
  // A path the file system could not have given (a lone surrogate that is no
  // kept byte) has no bytes to put in a unit.
  if (FromFileName(SetPathBytes()) != setPath_) {
    CurrentDialogs().Show("Impossible de planifier ce set : son chemin ne correspond à aucun nom de fichier (" +
                              ShownName(setPath_).toStdString() + ").",
                          MsgIcon::Error, MsgButtons::Ok);
    return;
  }
  // With "Aucune" checked, Chosen returns kind None and this same call removes the schedule.
  const ScheduleStatus status =
      ApplySchedule(SetPathBytes(), Chosen(), ToFileName(runnerPath_), manager_, ToFileName(unitFolder_));
  if (!status.ok()) {
    // The dialog stays open with the user's choice.
    CurrentDialogs().Show(status.error, MsgIcon::Error, MsgButtons::Ok);
    return;
  }
  accept();
}

}  // namespace zelvane
