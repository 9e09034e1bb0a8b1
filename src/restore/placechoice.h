// The "Emplacement" group of the restore windows: back to the original place,
// or into a folder typed or picked in the path box.
#pragma once

#include <QGroupBox>
#include <QRadioButton>

#include "controls/mvkbrowser.h"

namespace zelvane {

struct PlaceChoice {
  QGroupBox* group;          // fraOu
  QRadioButton* optOrigine;  // checked at first
  QRadioButton* optDossier;
  mvkBrowser* mvkDossier;    // enabled, and given the focus, with optDossier
};

PlaceChoice MakePlaceChoice(QWidget* parent);

}  // namespace zelvane
