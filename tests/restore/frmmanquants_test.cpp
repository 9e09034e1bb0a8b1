// The restore window over every archive of the set: "Fichiers manquants…" on
// a folder of its tree lists what the disk no longer has, each file from its
// newest archive, and restores it all in one go without touching what is
// there; "Rechercher dans toutes les sauvegardes" lists each version of the
// files found, identical copies in one row, and restores the one chosen.
#include "restore/frmmanquants.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>

#include "controls/mvkbrowser.h"
#include "restore/frmrecherchearchives.h"
#include "restore/frmrestauration.h"
#include "support/gui_checks.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"
#include "window_fixtures.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

using test::Child;
using test::Column;
using test::Find;
using test::SetTime;
using test::WriteZip;

// Three archives of the set "Daily" of a folder "docs": "perdu.txt" changes,
// then is gone from the newest; "ancien.txt" is renamed "nouveau.txt" in the
// newest; "garde.txt" is in all three and holds other bytes on disk now;
// "sous/profond.txt" is in the newest only. The second archive is encrypted.
class MissingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = dir.str() + "/Sauvegardes";
    docs = dir.str() + "/docs";
    fs::create_directories(dest);
    const std::string d = docs.substr(1) + "/";
    WriteZip(dest + "/Daily01.zip", {{d + "perdu.txt", "un"}, {d + "ancien.txt", "ancien"}, {d + "garde.txt", "garde"}},
             1700000000);
    WriteZip(dest + "/Daily02.zip",
             {{d + "perdu.txt", "deux, plus long"}, {d + "ancien.txt", "ancien"}, {d + "garde.txt", "garde"}},
             1800000000, "sésame");
    WriteZip(dest + "/Daily03.zip",
             {{d + "nouveau.txt", "ancien"}, {d + "garde.txt", "garde"}, {d + "sous/profond.txt", "profond"}},
             1900000000);
    dir.Write("docs/garde.txt", "autre contenu");
    SetTime(docs + "/garde.txt", 1950000000);
    dir.Write("docs/nouveau.txt", "ancien");
  }

  std::unique_ptr<frmRestauration> OpenWindow() {
    auto window = std::make_unique<frmRestauration>(QString::fromStdString(dest), QStringLiteral("Daily"), QString());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }));  // its content is read on a thread
    Child<QTreeView>(window.get(), "tvwContenu")->expandAll();
    return window;
  }

  void Select(frmRestauration& window, const QString& name) {
    auto* tree = Child<QTreeView>(&window, "tvwContenu");
    const QModelIndex index = Find(tree->model(), name);
    ASSERT_TRUE(index.isValid()) << name.toStdString();
    tree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  template <typename Dialog>
  void Open(frmRestauration& window, const char* button, Dialog*& dialog) {
    auto* b = Child<QPushButton>(&window, button);
    ASSERT_TRUE(b->isEnabled()) << button;
    b->click();
    ZTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<Dialog*>()) != nullptr && dialog->isVisible() &&
                                 !dialog->Busy(),
                             20000);
  }

  void Restore(AcrossDialog& dialog) {
    QSignalSpy ended(&dialog, &AcrossDialog::RestoreEnded);
    Child<QPushButton>(&dialog, "cmdRestaurer")->click();
    ZTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    ZTRY_VERIFY(!dialog.Busy());
  }

  test::TempDir dir;
  std::string dest, docs;
};

TEST_F(MissingWindowTest, MissingFilesIsForOneFolder) {
  test::ScriptedDialogs dialogs;
  auto window = OpenWindow();
  auto* button = Child<QPushButton>(window.get(), "cmdManquants");
  EXPECT_FALSE(button->isEnabled());
  ASSERT_NO_FATAL_FAILURE(Select(*window, "garde.txt"));
  EXPECT_FALSE(button->isEnabled());
  ASSERT_NO_FATAL_FAILURE(Select(*window, "docs"));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(window.get(), "cmdRechercherTout")->isEnabled());
}

TEST_F(MissingWindowTest, ListsTheMissingFilesAndRestoresThemInOneGo) {
  test::ScriptedDialogs dialogs;
  auto window = OpenWindow();
  ASSERT_NO_FATAL_FAILURE(Select(*window, "docs"));
  frmManquants* missing = nullptr;
  ASSERT_NO_FATAL_FAILURE(Open(*window, "cmdManquants", missing));
  auto* list = Child<QTreeWidget>(missing, "lstFichiers");
  EXPECT_EQ(Column(list, 0), (QStringList{"ancien.txt", "perdu.txt", "sous/profond.txt"}));
  EXPECT_EQ(Column(list, 1), (QStringList{"Daily02.zip", "Daily02.zip", "Daily03.zip"}));
  EXPECT_EQ(Column(list, 3), (QStringList{"6 octets", "15 octets", "7 octets"}));
  EXPECT_EQ(list->selectedItems().size(), 3);  // all of them, in one go
  EXPECT_TRUE(Child<QPushButton>(missing, "cmdFermer")->isDefault());
  test::ExpectTextsFit(missing);
  test::SaveScreenshot(missing, "restore-missing.png");

  dialogs.AnswerPassword(QStringLiteral("sésame"));  // the second archive, which has no seal
  dialogs.AnswerChoice(QStringLiteral("&Restaurer quand même"));
  ASSERT_NO_FATAL_FAILURE(Restore(*missing));
  ASSERT_EQ(dialogs.passwordsAsked.size(), 1u);
  EXPECT_TRUE(dialogs.passwordsAsked[0].startsWith("L'archive « Daily02.zip » est chiffrée."));
  EXPECT_EQ(test::ReadFile(docs + "/perdu.txt"), "deux, plus long");
  EXPECT_EQ(test::ReadFile(docs + "/ancien.txt"), "ancien");
  EXPECT_EQ(test::ReadFile(docs + "/sous/profond.txt"), "profond");
  EXPECT_EQ(test::ReadFile(docs + "/garde.txt"), "autre contenu");  // there: untouched
  struct stat st {};
  ASSERT_EQ(::stat((docs + "/garde.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1950000000);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "3 fichiers restaurés, 0 laissé tel quel, 0 non restauré.");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Information);
  ZTRY_VERIFY(!missing->Busy());
  EXPECT_EQ(list->topLevelItemCount(), 0);  // listed again: nothing missing now
  EXPECT_TRUE(Child<QLabel>(missing, "lblEtat")->text().startsWith("Aucun fichier manquant"));
}

// A file that comes back while the list is shown is left as it is.
TEST_F(MissingWindowTest, NothingThereIsReplaced) {
  test::ScriptedDialogs dialogs;
  auto window = OpenWindow();
  ASSERT_NO_FATAL_FAILURE(Select(*window, "docs"));
  frmManquants* missing = nullptr;
  ASSERT_NO_FATAL_FAILURE(Open(*window, "cmdManquants", missing));
  dir.Write("docs/sous/profond.txt", "revenu");
  auto* list = Child<QTreeWidget>(missing, "lstFichiers");
  list->clearSelection();
  list->topLevelItem(2)->setSelected(true);
  ASSERT_NO_FATAL_FAILURE(Restore(*missing));
  EXPECT_TRUE(dialogs.chosen.empty());  // no question: never replaced
  EXPECT_EQ(test::ReadFile(docs + "/sous/profond.txt"), "revenu");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "0 fichier restauré, 1 laissé tel quel, 0 non restauré.");
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Warning);
  EXPECT_FALSE(fs::exists(docs + "/perdu.txt"));  // not selected
}

TEST_F(MissingWindowTest, SearchesEveryArchiveAndRestoresTheVersionChosen) {
  test::ScriptedDialogs dialogs;
  auto window = OpenWindow();
  Child<QLineEdit>(window.get(), "txtRecherche")->setText(QStringLiteral("PERDU"));
  frmRechercheArchives* search = nullptr;
  ASSERT_NO_FATAL_FAILURE(Open(*window, "cmdRechercherTout", search));
  EXPECT_EQ(Child<QLineEdit>(search, "txtRecherche")->text(), "PERDU");
  auto* list = Child<QTreeWidget>(search, "lstFichiers");
  const QString perdu = QString::fromStdString(docs + "/perdu.txt");
  EXPECT_EQ(Column(list, 0), (QStringList{perdu, perdu}));
  EXPECT_EQ(Column(list, 1), (QStringList{"15 octets", "2 octets"}));
  EXPECT_TRUE(list->selectedItems().isEmpty());  // two versions of one file: the user chooses
  EXPECT_FALSE(Child<QPushButton>(search, "cmdRestaurer")->isEnabled());
  EXPECT_EQ(Child<QLabel>(search, "lblEtat")->text(), "1 fichier trouvé, 2 versions : choisir celles à restaurer.");
  const auto held = [](const char* archive, std::time_t when) {
    return QString::fromUtf8(archive) + " (" + QString::fromStdString(restore::ShownDate(when)) + ")";
  };
  EXPECT_EQ(Column(list, 2), (QStringList{held("Daily02.zip", 1800000000), held("Daily01.zip", 1700000000)}));

  // Identical copies in one row, the newest archive first.
  auto* text = Child<QLineEdit>(search, "txtRecherche");
  text->setText(QStringLiteral("garde"));
  QPointer<frmRechercheArchives> alive(search);
  QTest::keyClick(text, Qt::Key_Return);
  ASSERT_FALSE(alive.isNull());  // Enter searched, it closed nothing
  ZTRY_VERIFY_WITH_TIMEOUT(!search->Busy() && list->topLevelItemCount() == 2, 20000);
  // The encrypted copy cannot be compared without its password: a row of its own.
  EXPECT_EQ(Column(list, 2), (QStringList{held("Daily03.zip", 1900000000) + ", " + held("Daily01.zip", 1700000000),
                                          held("Daily02.zip", 1800000000)}));
  test::SaveScreenshot(search, "restore-search-all.png");
  EXPECT_TRUE(search->isVisible());

  // The oldest "perdu.txt", in place.
  text->setText(QStringLiteral("perdu"));
  Child<QPushButton>(search, "cmdRechercher")->click();
  ZTRY_VERIFY_WITH_TIMEOUT(!search->Busy() && list->topLevelItemCount() == 2, 20000);
  list->clearSelection();
  list->topLevelItem(1)->setSelected(true);
  ASSERT_NO_FATAL_FAILURE(Restore(*search));
  EXPECT_EQ(test::ReadFile(docs + "/perdu.txt"), "un");
  EXPECT_TRUE(dialogs.passwordsAsked.empty());  // the oldest is not encrypted
}

}  // namespace
}  // namespace zelvane
