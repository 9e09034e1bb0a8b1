// frmPlanifier: the "Planifier..." dialog of the editor. Shows the schedule
// of one saved set as its units hold it (with how long a run waits for a
// missing destination, and whether it runs on battery) and puts the chosen
// one in place (or removes it) through the user's service manager. Below,
// every schedule of the user (set, when, last and next run), each with
// "Supprimer": a set moved or deleted elsewhere leaves none behind.
// "Quand le disque de destination est branché" is offered for a destination
// on a removable disk or a network share, and says why not otherwise.
#pragma once

#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTreeWidget>

#include "core/run/plugged.h"
#include "core/schedule.h"

namespace zelvane {

class frmPlanifier : public QDialog {
  Q_OBJECT
 public:
  // `setPath` is the saved set's path as the editor holds file names (see
  // FromFileName), `runnerPath` the zelvane-run that the service starts.
  // `findDisk` says which disk a destination folder is on (DiskForPlugging
  // unless given).
  using DiskFinder = std::function<PlugChoice(const std::string& destination)>;
  frmPlanifier(const QString& setPath, const QString& runnerPath, UserManager& manager, QWidget* owner = nullptr,
               const QString& unitFolder = QString::fromStdString(UserUnitFolder()), DiskFinder findDisk = {});

  // The schedule the controls show.
  Schedule Chosen() const;

 private:
  void Show(const Schedule& schedule);
  std::string SetPathBytes() const;
  void UpdateEnabled();
  void OnOK();
  // Fills the list of every schedule again.
  void FillList();
  void Remove(const std::string& setPath);

  QString setPath_;
  QString runnerPath_;
  UserManager& manager_;
  QString unitFolder_;
  QLabel* lblSet_;
  QLabel* lblActuelle_;
  QRadioButton* optAucune_;
  QRadioButton* optJour_;
  QRadioButton* optSemaine_;
  QComboBox* comJour_;
  QRadioButton* optBranchement_;
  QComboBox* comFrequence_;  // at most once a day, a week
  QCheckBox* chkAuPlusTot_;
  QTimeEdit* txtAuPlusTot_;
  QLabel* lblDisque_;  // the disk, or why the choice is not offered
  std::optional<PluggedDisk> disk_;  // the destination's disk now, else the schedule's
  QTimeEdit* txtHeure_;
  QCheckBox* chkRattraper_;
  QSpinBox* txtAttente_;  // hours
  QCheckBox* chkSecteur_;
  int shownWaitSeconds_ = 0;  // the schedule's exact time while the box shows it
  QTreeWidget* lisPlanifications_;
  QPushButton* cmdOK_;
  QPushButton* cmdAnnuler_;
};

// zelvane-run beside the running program.
QString RunnerBesideProgram();

}  // namespace zelvane
