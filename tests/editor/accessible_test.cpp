// Accessible names and descriptions, in French, of every control of the
// editor, the add-sources dialog, the run window and the off-site dialog, as assistive
// technologies read them (QAccessible); the main ones by their exact names.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenuBar>
#include <QRegularExpression>
#include <QProgressBar>
#include <QSpinBox>
#include <QSettings>
#include <QToolButton>

#include <memory>

#include "editor/frmaddfiles.h"
#include "editor/frmcopiehorssite.h"
#include "editor/frmedition.h"
#include "platform/settings.h"
#include "run/frmexecution.h"
#include "support/test_env.h"

namespace zelvane {
namespace {

QString Read(QWidget* w, QAccessible::Text what) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a == nullptr ? QString() : a->text(what);
}

QWidget* At(QWidget* window, const QString& path) {
  QWidget* w = window;
  for (const QString& part : path.split(u'/')) w = w == nullptr ? nullptr : w->findChild<QWidget*>(part);
  return w;
}

// The widgets a person works with or reads: buttons, fields, lists, bars and
// the labels that are not the caption of a field (a caption labels its buddy).
bool IsControl(const QWidget* w) {
  const QString name = w->objectName();
  if (name.isEmpty() || name.startsWith(QStringLiteral("qt_"))) return false;
  if (const auto* label = qobject_cast<const QLabel*>(w)) return label->buddy() == nullptr;
  return qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QLineEdit*>(w) != nullptr ||
         qobject_cast<const QComboBox*>(w) != nullptr || qobject_cast<const QAbstractItemView*>(w) != nullptr ||
         qobject_cast<const QProgressBar*>(w) != nullptr || qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

class AccessibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).remove("Adding");
    SaveSetting("Adding", "Folder", QString::fromStdString(dir_.str()));
    editor_ = std::make_unique<frmEdition>();
    adding_ = std::make_unique<frmAddFiles>(*editor_);
    run_ = std::make_unique<frmExecution>([](BackupRun&, ZipSetup&, RunReporter&, std::string&) { return false; });
    offsite::Remotes remotes;
    remotes.names = {"nas:"};
    offsite_ = std::make_unique<frmCopieHorsSite>(dir_.str() + "/Quotidien.zlv", "Quotidien", 3, remotes);
  }
  QWidget* Window(const std::string& name) const {
    return name == "editor" ? static_cast<QWidget*>(editor_.get())
           : name == "adding"  ? static_cast<QWidget*>(adding_.get())
           : name == "offsite" ? static_cast<QWidget*>(offsite_.get())
                               : static_cast<QWidget*>(run_.get());
  }

  test::TempDir dir_;
  std::unique_ptr<frmEdition> editor_;
  std::unique_ptr<frmAddFiles> adding_;
  std::unique_ptr<frmExecution> run_;
  std::unique_ptr<frmCopieHorsSite> offsite_;
};

TEST_F(AccessibleTest, TheMainControlsHaveTheirFrenchNames) {
  // The caption of the compression box labels it.
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(At(Window("editor"), "comCompression"));
  ASSERT_NE(combo, nullptr);
  bool labelled = false;
  for (const auto& [other, relation] : combo->relations(QAccessible::Label))
    labelled |= other->text(QAccessible::Name) == QStringLiteral("Compression");
  EXPECT_TRUE(labelled);
  const struct {
    const char* window;
    const char* path;
    const char* name;
  } cases[] = {
      {"editor", "mvkBrowse/Text1", "Répertoire destination"},
      {"editor", "mvkBrowse/cmdOpen", "Choisir le répertoire destination"},
      {"editor", "lisSelect", "Fichiers source"},
      {"editor", "comCompression", "Compression"},
      {"editor", "mvkCompte/Text1", "Nombre de sauvegardes à conserver"},
      {"editor", "mvkCompte/cmdAction(0)", "Une sauvegarde de moins"},
      {"editor", "mvkCompte/cmdAction(1)", "Une sauvegarde de plus"},
      {"adding", "mvkRep/treRep", "Arborescence des répertoires"},
      {"adding", "mvkFich/LisFich", "Fichiers du répertoire"},
      {"adding", "imaView", "Affichage de la liste"},
      {"adding", "txtMask", "Masque"},
      {"adding", "chkElementsCaches", "Afficher les éléments cachés"},
      {"run", "lblInfo", "État de la sauvegarde"},
      {"run", "prgAvancement", "Avancement"},
      {"run", "lblAvancement", "Fichiers et volume traités"},
      {"run", "cmdCancel", "Annuler"},
      {"offsite", "txtDossier", "Dossier"},
      {"offsite", "cmdTester", "Tester"},
  };
  for (const auto& c : cases) {
    QWidget* w = At(Window(c.window), QString::fromUtf8(c.path));
    ASSERT_NE(w, nullptr) << c.window << " " << c.path;
    // A combo box's name on Linux is its value; its own name and its label tell what it is.
    const QString name = qobject_cast<QComboBox*>(w) != nullptr ? w->accessibleName() : Read(w, QAccessible::Name);
    EXPECT_EQ(name.toStdString(), c.name) << c.window << " " << c.path;
    EXPECT_FALSE(Read(w, QAccessible::Description).isEmpty()) << c.window << " " << c.path;
  }
}

// No control is left without a name and a description, the tool buttons
// included.
TEST_F(AccessibleTest, EveryControlHasANameAndADescription) {
  for (const char* window : {"editor", "adding", "run", "offsite"}) {
    int controls = 0;
    for (QWidget* w : Window(window)->findChildren<QWidget*>()) {
      if (!IsControl(w) || w->window() != Window(window)) continue;
      ++controls;
      EXPECT_FALSE(Read(w, QAccessible::Name).isEmpty() || w->accessibleName().isEmpty())
          << window << " " << w->objectName().toStdString();
      EXPECT_FALSE(w->accessibleDescription().isEmpty()) << window << " " << w->objectName().toStdString();
    }
    EXPECT_GT(controls, 5) << window;
  }
  for (QToolButton* tool : editor_->findChildren<QToolButton*>()) {
    if (tool->defaultAction() == nullptr || tool->objectName().startsWith(QStringLiteral("qt_"))) continue;
    EXPECT_EQ(Read(tool, QAccessible::Name), tool->defaultAction()->toolTip());
    EXPECT_FALSE(tool->accessibleDescription().isEmpty()) << tool->defaultAction()->toolTip().toStdString();
  }
}

// Every command and every captioned field of the editor, the add-sources
// dialog and the run window has an access key (Alt+letter), none taken twice
// in a window, the editor's menus included — but for the captions these
// windows were designed with, which keep their words exactly as designed
// (the check box "Afficher les éléments cachés" answers Ctrl+H). Buttons
// without a word ("...", the counter's arrows) and the toolbar's, whose
// commands are in the menus, have none.
TEST_F(AccessibleTest, EveryCommandHasItsOwnAccessKey) {
  const QStringList designed = {"Répertoire destination",
                                "Fichiers source",
                                "Compression",
                                "Crypter les fichiers",
                                "Changer le mot de passe",
                                "Inclure les répertoires vides",
                                "Nombre de sauvegardes à conserver",
                                "Sélection d'un ou plusieurs fichiers individuellement",
                                "Sélection d'un répertoire",
                                "Masque:",
                                "Inclure les sous-répertoires",
                                "Afficher les éléments cachés",
                                "Annuler",
                                "Précisions...",
                                "Fermer"};
  const auto key = [](const QString& text) { return QKeySequence::mnemonic(text); };
  for (const char* window : {"editor", "adding", "run"}) {
    QMap<QKeySequence, QString> taken;
    int seen = 0;  // commands and captions looked at
    const auto take = [&](const QString& text, const QString& what) {
      const QKeySequence k = key(text);
      ++seen;
      if (designed.contains(text)) return;
      EXPECT_FALSE(k.isEmpty()) << window << " " << what.toStdString() << " «" << text.toStdString() << "»";
      if (k.isEmpty()) return;
      EXPECT_FALSE(taken.contains(k)) << window << " " << what.toStdString() << " and " << taken.value(k).toStdString();
      taken.insert(k, what);
    };
    QWidget* top = Window(window);
    if (auto* menus = top->findChild<QMenuBar*>(); menus != nullptr && menus->window() == top)
      for (QAction* menu : menus->actions()) take(menu->text(), menu->text());
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
      if (button->window() != top || qobject_cast<QToolButton*>(button) != nullptr) continue;
      if (!button->text().contains(QRegularExpression(QStringLiteral("\\w")))) continue;
      take(button->text(), button->objectName());
    }
    for (QLabel* label : top->findChildren<QLabel*>())
      if (label->window() == top && label->buddy() != nullptr) take(label->text(), label->objectName());
    EXPECT_GE(seen, 3) << window;
  }
}

}  // namespace
}  // namespace zelvane
