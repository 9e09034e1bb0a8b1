// The folder picker: its answer slot after OK, Annuler and the close box.
#include <gtest/gtest.h>

#include "controls/qt_print.h"

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

#include "controls/filenames.h"
#include "controls/mvkrepertoire.h"
#include "editor/frmbrowse.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

// Drives the folder picker through its real buttons and checks what it leaves in Tag(), the slot a
// caller reads once the window has closed. A test selects a folder through mvkRep(), shows the
// window, clicks, then compares Tag() and the window's visibility with what it expects. Tag()
// stays empty unless OK accepted a folder, so cancelling, closing and OK with no selection all
// read the same. The folders live in a temporary directory that the fixture owns.
class BrowseTest : public ::testing::Test {
 protected:
  // GoogleTest runs this before each test, and the looping tests call it again for a fresh picker.
  // Repeating it is harmless: create_directories accepts folders that exist, and the assignment to
  // picker_ destroys the previous window.
  void SetUp() override {
    fs::create_directories(dir_.path() / "Data" / "Sauvegardes");
    base_ = QString::fromStdString(dir_.str());
    picker_ = std::make_unique<frmBrowse>();
    // One fixed root keeps the tree independent of the drives mounted on the machine; the count of
    // top-level items checked further down relies on it.
    picker_->mvkRep()->SetRootSource([] { return std::vector<TreeRoot>{{"/", RootType::HardDisk}}; });
  }

  void Show() {
    picker_->show();
    picker_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker_.get()));
  }

  // The index is part of the object name: 0 gives "cmdCmd(0)", the OK button, and 1 gives
  // "cmdCmd(1)", Annuler.
  QPushButton* Button(int i) const { return picker_->findChild<QPushButton*>(QString("cmdCmd(%1)").arg(i)); }

  test::TempDir dir_;
  QString base_;
  std::unique_ptr<frmBrowse> picker_;
};

TEST_F(BrowseTest, OkAnswersTheFolderSelected) {
  struct Case {
    QString open;
    QString answer;
  };
  // "/" is a case of its own because it is the one path that ends in its separator: the answer
  // must be neither empty nor "//".
  for (const Case& c : {Case{base_ + "/Data/Sauvegardes", base_ + "/Data/Sauvegardes"}, Case{"/", "/"}}) {
    SetUp();
    ASSERT_TRUE(picker_->mvkRep()->OpenAFolder(c.open));
    Show();
    QTest::mouseClick(Button(0), Qt::LeftButton);
    EXPECT_FALSE(picker_->isVisible());
    EXPECT_EQ(picker_->Tag(), c.answer);
  }
}

// The path box opens the picker on its text, else on the home folder, else
// on "/": a user whose home folder is gone still gets a tree to pick from.
TEST_F(BrowseTest, AFolderThatIsGoneOpensTheHomeFolderThenTheRoot) {
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string home = std::getenv("HOME");
  picker_->mvkRep()->OpenAFolderOrHome(base_ + "/gone");
  EXPECT_EQ(picker_->mvkRep()->Path(), QString::fromStdString(home));
  ::setenv("HOME", (dir_.str() + "/no-home").c_str(), 1);
  // Now both the folder asked for and the home folder are missing, which leaves only "/".
  picker_->mvkRep()->OpenAFolderOrHome(base_ + "/gone");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(picker_->mvkRep()->Path(), "/");
  EXPECT_EQ(picker_->mvkRep()->treRep()->topLevelItemCount(), 1);
  Show();
  QTest::mouseClick(Button(0), Qt::LeftButton);
  EXPECT_EQ(picker_->Tag(), "/");
}

TEST_F(BrowseTest, OkAfterCollapsingAboveTheSelectionAnswersTheCollapsedFolder) {
  ASSERT_TRUE(picker_->mvkRep()->OpenAFolder(base_ + "/Data/Sauvegardes"));
  Show();
  // The selection is Sauvegardes, so its parent is Data. Collapsing Data hides the selected item,
  // and OK must then answer the folder still in view.
  QTreeWidgetItem* data = picker_->mvkRep()->SelectedItem()->parent();
  picker_->mvkRep()->treRep()->collapseItem(data);
  QTest::mouseClick(Button(0), Qt::LeftButton);
  EXPECT_EQ(picker_->Tag(), base_ + "/Data");
}

// A destination is a line of the set file: a folder whose path is not UTF-8
// is refused, and the picker stays open on it.
TEST_F(BrowseTest, OkOnAFolderWhosePathIsNotUtf8IsRefused) {
  // A lone \xe9 byte is "é" in Latin-1 but an incomplete sequence in UTF-8.
  fs::create_directories(dir_.str() + "/Data/caf\xe9");
  ASSERT_TRUE(picker_->mvkRep()->OpenAFolder(FromFileName(dir_.str() + "/Data/caf\xe9")));
  Show();
  test::ScriptedDialogs dialogs;
  QTest::mouseClick(Button(0), Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, NotUtf8Refusal(picker_->mvkRep()->Path()).toStdString());
  // These three bytes are U+FFFD, the replacement character: the message shows it where the
  // unreadable byte stood.
  EXPECT_NE(dialogs.shown[0].text.find("caf\xef\xbf\xbd"), std::string::npos);
  EXPECT_TRUE(picker_->isVisible());
  EXPECT_EQ(picker_->Tag(), "");
}

TEST_F(BrowseTest, OkWithNothingReportedAnswersNothing) {
  picker_->mvkRep()->Actualiser();
  Show();
  QTest::mouseClick(Button(0), Qt::LeftButton);
  EXPECT_FALSE(picker_->isVisible());
  EXPECT_EQ(picker_->Tag(), "");
}

TEST_F(BrowseTest, AnnulerAndTheCloseBoxLeaveTagEmpty) {
  for (bool closeBox : {false, true}) {
    // The first pass closed the picker, so the second needs a new one.
    SetUp();
    ASSERT_TRUE(picker_->mvkRep()->OpenAFolder(base_ + "/Data"));
    Show();
    if (closeBox) {
      picker_->close();
    } else {
      QTest::mouseClick(Button(1), Qt::LeftButton);
    }
    EXPECT_FALSE(picker_->isVisible());
    EXPECT_EQ(picker_->Tag(), "");
  }
}

TEST_F(BrowseTest, EnterAndEscapeDoNothing) {
  ASSERT_TRUE(picker_->mvkRep()->OpenAFolder(base_ + "/Data"));
  Show();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(picker_->mvkRep()->treRep(), key);
    EXPECT_TRUE(picker_->isVisible());
  }
  EXPECT_EQ(picker_->Tag(), "");
}

// "Nouveau dossier" makes a folder in the one selected and selects it; a
// name taken or that is no folder name makes nothing.
TEST_F(BrowseTest, NouveauDossierMakesAFolderInTheSelectedOneAndSelectsIt) {
  test::ScriptedDialogs dialogs;
  ASSERT_TRUE(picker_->mvkRep()->OpenAFolder(base_ + "/Data"));
  Show();
  auto* create = picker_->findChild<QPushButton*>("cmdNouveau");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->text(), "&Nouveau dossier");
  EXPECT_FALSE(create->isDefault() || create->autoDefault());
  // The spaces around the name are there to be trimmed: the folder expected below is "Photos été".
  dialogs.AnswerText(QStringLiteral("  Photos été  "));
  QTest::mouseClick(create, Qt::LeftButton);
  ASSERT_EQ(dialogs.textsAsked.size(), 1u);
  EXPECT_EQ(dialogs.textsAsked[0].text, "Nom du nouveau dossier dans « " + base_ + "/Data » :");
  EXPECT_EQ(dialogs.textsAsked[0].proposed, "Nouveau dossier");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "Data" / "Photos été"));
  EXPECT_EQ(picker_->mvkRep()->Path(), base_ + "/Data/Photos été");

  const struct {
    const char* name;
    std::string message;
  } refused[] = {
      {"../dehors", "« ../dehors » ne peut pas être un nom de dossier."},
      {"..", "« .. » ne peut pas être un nom de dossier."},
      {"Photos été", "Le dossier « " + dir_.str() + "/Data/Photos été/Photos été » n'a pas pu être créé (ce nom "
                     "existe déjà)."},
  };
  // The first creation moved the selection into "Photos été", so the third name is taken only if a
  // folder of that name already exists inside it.
  fs::create_directories(dir_.path() / "Data" / "Photos été" / "Photos été");
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    dialogs.AnswerText(QString::fromUtf8(r.name));
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, r.message);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "dehors"));
  // A null string plays the cancelled question. The count stays at the three refusals, so
  // cancelling shows no message.
  dialogs.AnswerText(QString());  // cancelled
  QTest::mouseClick(create, Qt::LeftButton);
  EXPECT_EQ(dialogs.shown.size(), 3u);
  QTest::mouseClick(Button(0), Qt::LeftButton);
  EXPECT_EQ(picker_->Tag(), base_ + "/Data/Photos été");
}

TEST_F(BrowseTest, TheWindowIsAFixedToolWindowWithItsButtons) {
  EXPECT_EQ(picker_->windowTitle(), "Choisir un répertoire");
  EXPECT_TRUE(picker_->windowFlags() & Qt::Tool);
  EXPECT_TRUE(picker_->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(picker_->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(picker_->minimumSize(), picker_->maximumSize());
  EXPECT_EQ(Button(0)->text(), "&OK");
  EXPECT_EQ(Button(1)->text(), "&Annuler");
  // Neither flag may be set, or Enter could press the button from elsewhere in the window.
  EXPECT_FALSE(Button(0)->isDefault() || Button(0)->autoDefault());
  EXPECT_FALSE(Button(1)->isDefault() || Button(1)->autoDefault());
  EXPECT_NE(picker_->findChild<mvkRepertoire*>("mvkRep"), nullptr);
}

}  // namespace
}  // namespace zelvane
