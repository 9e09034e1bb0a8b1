// The "Emplacement" group of the restore windows: back to the original place,
// or into a folder typed or picked in the path box, and the folder typed
// checked before a restore.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <string>

#include "controls/mvkbrowser.h"

namespace zelvane {

struct PlaceChoice {
  QGroupBox* group;          // fraOu
  QRadioButton* optOrigine;  // checked at first
  QRadioButton* optDossier;
  mvkBrowser* mvkDossier;    // enabled, and given the focus, with optDossier
  // Keeps the whole stored path below the folder; else each selected item
  // lands in it under its own name. Enabled with optDossier; null unless asked.
  QCheckBox* chkCheminComplet;
};

PlaceChoice MakePlaceChoice(QWidget* parent, bool fullPathBox = false);

// The folder typed in `box`, "~" standing for the home folder, as it is.
QString TypedFolder(const mvkBrowser& box);
// The same, checked: "" once the user is told it is no full path, or when it
// does not exist and the user does not want it made. `create`: missing, to be
// made by the restore.
std::string ChosenFolder(mvkBrowser& box, bool& create);

}  // namespace zelvane
