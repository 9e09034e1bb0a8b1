#include "restore/placechoice.h"

#include <QGridLayout>
#include <QLineEdit>

namespace zelvane {

PlaceChoice MakePlaceChoice(QWidget* parent) {
  PlaceChoice c{};
  c.group = new QGroupBox(QStringLiteral("Emplacement"), parent);
  c.group->setObjectName("fraOu");
  auto* layout = new QGridLayout(c.group);
  c.optOrigine = new QRadioButton(QStringLiteral("Restaurer à l'emplacement d'&origine"), c.group);
  c.optOrigine->setObjectName("optOrigine");
  c.optDossier = new QRadioButton(QStringLiteral("Restaurer &dans…"), c.group);
  c.optDossier->setObjectName("optDossier");
  c.mvkDossier = new mvkBrowser(c.group);
  c.mvkDossier->setObjectName("mvkDossier");
  c.mvkDossier->SetWindowCaption(QStringLiteral("Restaurer dans…"));
  c.mvkDossier->SetToolTipText(QStringLiteral("Choisir le dossier de restauration"));
  c.optOrigine->setChecked(true);
  c.mvkDossier->setEnabled(false);
  layout->addWidget(c.optOrigine, 0, 0, 1, 2);
  layout->addWidget(c.optDossier, 1, 0);
  layout->addWidget(c.mvkDossier, 1, 1);
  layout->setColumnStretch(1, 1);
  mvkBrowser* box = c.mvkDossier;
  QObject::connect(c.optDossier, &QRadioButton::toggled, box, [box](bool on) {
    box->setEnabled(on);
    if (on) box->Text1()->setFocus();  // the folder is typed next
  });
  return c;
}

}  // namespace zelvane
