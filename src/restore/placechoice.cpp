/*
 * Builds the group where the user picks the place of a restore, and turns the folder typed there
 * into a checked path. MakePlaceChoice creates the controls and ties the path box to its option;
 * the caller keeps the returned pointers. ChosenFolder is meant for the moment a restore starts:
 * it reads the box through TypedFolder, refuses a path that is not absolute and asks before a
 * missing folder is to be made.
 */
#include "restore/placechoice.h"

#include <QGridLayout>
#include <QLineEdit>
#include <filesystem>

#include "controls/accessible.h"
#include "core/setfile.h"
#include "core/zip/reasons.h"
#include "platform/dialogs.h"

namespace zelvane {

PlaceChoice MakePlaceChoice(QWidget* parent, bool fullPathBox) {
  // Zeroed, so chkCheminComplet stays null when fullPathBox is false; the handler below tests for
  // that.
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
  // Set before the connection below exists, so the box is disabled by hand to match.
  c.optOrigine->setChecked(true);
  c.mvkDossier->setEnabled(false);
  layout->addWidget(c.optOrigine, 0, 0, 1, 2);
  layout->addWidget(c.optDossier, 1, 0);
  layout->addWidget(c.mvkDossier, 1, 1);
  if (fullPathBox) {
    c.chkCheminComplet = new QCheckBox(QStringLiteral("Garder le c&hemin d'origine complet"), c.group);
    c.chkCheminComplet->setObjectName("chkCheminComplet");
    c.chkCheminComplet->setToolTip(QStringLiteral("Sinon, chaque élément sélectionné arrive directement dans le "
                                                  "dossier, sous son propre nom."));
    c.chkCheminComplet->setEnabled(false);
    layout->addWidget(c.chkCheminComplet, 2, 1);
  }
  layout->setColumnStretch(1, 1);
  DescribeControls(c.group, {
                                {"optOrigine", "Restaurer à l'emplacement d'origine",
                                 "Chaque fichier revient là où il était sauvegardé"},
                                {"optDossier", "Restaurer dans un dossier", "Les fichiers vont dans le dossier choisi"},
                                {"mvkDossier", "Dossier de restauration", "Le dossier où les fichiers sont restaurés"},
                                {"chkCheminComplet", "Garder le chemin d'origine complet",
                                 "Sinon, chaque élément sélectionné arrive directement dans le dossier"},
                            });
  // The handler outlives `c`, so it captures the pointers themselves. With the box as context, the
  // connection ends when the box is destroyed.
  mvkBrowser* box = c.mvkDossier;
  QCheckBox* fullPath = c.chkCheminComplet;
  QObject::connect(c.optDossier, &QRadioButton::toggled, box, [box, fullPath](bool on) {
    box->setEnabled(on);
    if (fullPath != nullptr) fullPath->setEnabled(on);
    if (on) box->Text1()->setFocus();  // the folder is typed next
  });
  return c;
}

QString TypedFolder(const mvkBrowser& box) {
  QString folder = box.Text().trimmed();
  // Only the user's own home is expanded: "~/a" becomes the home folder followed by "/a", while
  // "~name/a" is left alone and ChosenFolder refuses it.
  if (folder == QStringLiteral("~") || folder.startsWith(QStringLiteral("~/")))
    folder = QString::fromStdString(HomeFolder()) + folder.mid(1);
  return folder;
}

std::string ChosenFolder(mvkBrowser& box, bool& create) {
  const QString folder = TypedFolder(box);
  if (folder.isEmpty() || !folder.startsWith('/')) {
    CurrentDialogs().Show("Choisissez le dossier de restauration (un chemin complet, ou « ~ » pour le dossier "
                          "personnel).",
                          MsgIcon::Warning, MsgButtons::Ok);
    box.setFocus();
    return {};
  }
  const std::string path = folder.toStdString();
  std::error_code error;
  create = !std::filesystem::exists(path, error);
  // After a refusal `create` stays true, so a caller must test the returned path first.
  if (create && CurrentDialogs().Show("Le dossier « " + zip::Shown(path) + " » n'existe pas. Le créer ?",
                                      MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes)
    return {};
  return path;
}

}  // namespace zelvane
