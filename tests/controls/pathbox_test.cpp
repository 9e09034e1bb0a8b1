// The path box: browse steps around the folder picker and their event order,
// Alt+Down, BrowseFolder, typing and the layout.
#include <gtest/gtest.h>

#include "controls/qt_print.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include "controls/mvkbrowser.h"
#include "controls/mvkrepertoire.h"
#include "core/setfile.h"
#include "editor/frmbrowse.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

// Runs `act` on the folder picker once it is shown modally; polls the event
// loop until then.
void WhenPickerShown(std::function<void(frmBrowse*)> act, int triesLeft = 500) {
  // Arm this before the action that browses: that call does not return until the picker closes,
  // and the timer fires inside the modal loop. At 10 ms a try, 500 tries wait about 5 seconds. The
  // lambda is mutable so that act can be moved on to the next try.
  QTimer::singleShot(10, [act = std::move(act), triesLeft]() mutable {
    auto* picker = qobject_cast<frmBrowse*>(QApplication::activeModalWidget());
    if (picker != nullptr && picker->isVisible()) {
      // act has to close the picker, or the call that opened it does not return.
      act(picker);
    } else if (triesLeft > 0) {
      WhenPickerShown(std::move(act), triesLeft - 1);
    } else {
      ADD_FAILURE() << "the folder picker was not shown";
    }
  });
}

class PathBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "Data" / "Sauvegardes");
    base_ = QString::fromStdString(dir_.str());
    host_ = std::make_unique<QWidget>();
    box_ = new mvkBrowser(host_.get());
    box_->setObjectName("mvkBrowse");
    box_->resize(300, 19);
    host_->resize(320, 60);
    host_->show();
    host_->activateWindow();
    // Focus and typed keys need an active window, so a failed activation stops the test at set-up.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host_.get()));
    // The three signals write into one list, so that their order relative to each other can be
    // compared.
    QObject::connect(box_, &mvkBrowser::ButtonClick, box_, [this] { events_ << "ButtonClick"; });
    QObject::connect(box_, &mvkBrowser::Change, box_, [this] { events_ << "Change"; });
    QObject::connect(box_, &mvkBrowser::OnSelectFolder, box_, [this] {
      events_ << "OnSelectFolder";
      // Counted while the signal is being handled, to show whether the picker was already gone by
      // then.
      pickersLeft_ = host_->findChildren<frmBrowse*>().size();
    });
  }

  test::TempDir dir_;
  QString base_;
  std::unique_ptr<QWidget> host_;
  mvkBrowser* box_ = nullptr;
  QStringList events_;
  // Stays at -1 if OnSelectFolder is not raised, which a start at 0 could not tell from a picker
  // already gone.
  qsizetype pickersLeft_ = -1;
};

TEST_F(PathBoxTest, ConfirmingWritesTheChosenFolderThenReportsIt) {
  box_->SetText(base_ + "/Data");
  box_->SetWindowCaption("Destination");
  events_.clear();
  QString shownCaption, openedOn;
  WhenPickerShown([&](frmBrowse* picker) {
    shownCaption = picker->windowTitle();
    openedOn = picker->mvkRep()->Path();
    mvkRepertoire* tree = picker->mvkRep();
    QTreeWidgetItem* data = tree->SelectedItem();
    tree->SetSelectedItem(data->child(0));  // Sauvegardes
    QTest::mouseClick(picker->findChild<QPushButton*>("cmdCmd(0)"), Qt::LeftButton);
  });
  QTest::mouseClick(box_->cmdOpen(), Qt::LeftButton);
  EXPECT_EQ(shownCaption, "Destination");
  EXPECT_EQ(openedOn, base_ + "/Data");
  EXPECT_EQ(box_->Text(), base_ + "/Data/Sauvegardes");
  // Change comes before OnSelectFolder, so a handler of the latter already reads the new folder in
  // Text.
  EXPECT_EQ(events_, (QStringList{"ButtonClick", "Change", "OnSelectFolder"}));
  EXPECT_EQ(pickersLeft_, 0);  // unloaded before OnSelectFolder
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(PathBoxTest, ConfirmingTheSameFolderRaisesNoChange) {
  box_->SetText(base_);
  events_.clear();
  WhenPickerShown([](frmBrowse* picker) { QTest::mouseClick(picker->findChild<QPushButton*>("cmdCmd(0)"), Qt::LeftButton); });
  QTest::mouseClick(box_->cmdOpen(), Qt::LeftButton);
  EXPECT_EQ(box_->Text(), base_);
  // Choosing the folder already in the box still reports the choice, but the text stays equal and
  // Change is left out.
  EXPECT_EQ(events_, (QStringList{"ButtonClick", "OnSelectFolder"}));
}

TEST_F(PathBoxTest, AnnulerOrTheCloseBoxChangeNothing) {
  const std::function<void(frmBrowse*)> ways[] = {
      [](frmBrowse* p) { QTest::mouseClick(p->findChild<QPushButton*>("cmdCmd(1)"), Qt::LeftButton); },
      [](frmBrowse* p) { p->close(); },
  };
  for (const auto& way : ways) {
    box_->SetText(base_ + "/Data");
    events_.clear();
    WhenPickerShown([&](frmBrowse* picker) {
      // Another folder is selected before leaving, so the unchanged text proves that the selection
      // is dropped, not merely that nothing was chosen.
      picker->mvkRep()->SetSelectedItem(picker->mvkRep()->SelectedItem()->child(0));
      way(picker);
    });
    QTest::mouseClick(box_->cmdOpen(), Qt::LeftButton);
    EXPECT_EQ(box_->Text(), base_ + "/Data");
    EXPECT_EQ(events_, QStringList{"ButtonClick"});
    EXPECT_TRUE(host_->findChildren<frmBrowse*>().isEmpty());
  }
}

TEST_F(PathBoxTest, APathTheTreeCannotOpenOpensThePickerOnTheHomeFolder) {
  // A missing folder, text that is no path and a null string must take the same fallback. The
  // explicit QString gives the braces one element type even where + yields a string builder.
  for (const QString& text : {QString(base_ + "/Nowhere"), QString("pas un chemin"), QString()}) {
    SCOPED_TRACE(text.toStdString());
    box_->SetText(text);
    QString openedOn;
    WhenPickerShown([&](frmBrowse* picker) {
      openedOn = picker->mvkRep()->Path();
      QTest::mouseClick(picker->findChild<QPushButton*>("cmdCmd(1)"), Qt::LeftButton);
    });
    QTest::mouseClick(box_->cmdOpen(), Qt::LeftButton);
    EXPECT_EQ(openedOn, QString::fromStdString(HomeFolder()));
    // The fallback concerns only where the picker opens; the box keeps its text.
    EXPECT_EQ(box_->Text(), text);
  }
}

TEST_F(PathBoxTest, WithoutBrowseFolderTheButtonOnlyRaisesButtonClick) {
  // No WhenPickerShown is armed, because with browsing off no picker may open. The mouse and
  // Alt+Down each raise one ButtonClick.
  box_->SetBrowseFolder(false);
  QTest::mouseClick(box_->cmdOpen(), Qt::LeftButton);
  QTest::keyClick(box_->Text1(), Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(events_, (QStringList{"ButtonClick", "ButtonClick"}));
  EXPECT_TRUE(host_->findChildren<frmBrowse*>().isEmpty());
}

TEST_F(PathBoxTest, AltDownAloneBrowses) {
  box_->SetText(base_);
  struct Case {
    Qt::KeyboardModifiers modifiers;
    bool browses;
  };
  for (const Case& c : {Case{Qt::AltModifier, true}, Case{Qt::AltModifier | Qt::ShiftModifier, false},
                        Case{Qt::AltModifier | Qt::ControlModifier, false}, Case{Qt::NoModifier, false}}) {
    SCOPED_TRACE(static_cast<int>(c.modifiers));
    events_.clear();
    bool shown = false;
    // Armed only where a picker is due, since a wait that finds none ends in a test failure.
    if (c.browses) {
      WhenPickerShown([&](frmBrowse* picker) {
        shown = true;
        QTest::mouseClick(picker->findChild<QPushButton*>("cmdCmd(1)"), Qt::LeftButton);
      });
    }
    // The picker of the case before took the activation away.
    box_->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box_->window()));
    box_->Text1()->setFocus();
    ZTRY_VERIFY(box_->Text1()->hasFocus());
    QTest::keyClick(box_->Text1(), Qt::Key_Down, c.modifiers);
    // The key press returns after the picker has closed, so shown is already final here.
    EXPECT_EQ(shown, c.browses);
    EXPECT_EQ(events_.contains("ButtonClick"), c.browses);
  }
}

TEST_F(PathBoxTest, TypingAndTextRaiseChangeWithoutAnyCheck) {
  QSignalSpy told(box_, &mvkBrowser::PropertyChanged);
  box_->Text1()->setFocus();
  ZTRY_VERIFY(box_->Text1()->hasFocus());
  QTest::keyClicks(box_->Text1(), "n'importe");
  // n'importe has 9 characters, one Change each. SetText then replaces the whole text in one go
  // and adds one more, making 10.
  EXPECT_EQ(events_.count("Change"), 9);
  EXPECT_EQ(box_->Text(), "n'importe");
  box_->SetText("C:");
  EXPECT_EQ(events_.count("Change"), 10);
  // Ten changes of the text, yet a single PropertyChanged, with the property's name as its first
  // argument.
  ASSERT_EQ(told.count(), 1);
  EXPECT_EQ(told[0][0].toString(), "Text");
  EXPECT_EQ(QString(box_->metaObject()->userProperty().name()), "Text");
}

TEST_F(PathBoxTest, ANewBoxAndItsLayout) {
  mvkBrowser fresh;
  EXPECT_EQ(fresh.Text(), "");
  EXPECT_EQ(fresh.WindowCaption(), "Choisir un répertoire");
  EXPECT_TRUE(fresh.BrowseFolder());
  EXPECT_EQ(fresh.cmdOpen()->text(), "...");
  box_->SetToolTipText("Parcourir");
  EXPECT_EQ(box_->cmdOpen()->toolTip(), "Parcourir");
  EXPECT_TRUE(box_->Text1()->toolTip().isEmpty());

  box_->resize(300, 80);
  // 285 twips at 1440 to the inch, which is 19 pixels at 96 dpi. The height of 80 asked for must
  // not last, and the wait below leaves time for it to be put back.
  const int h = static_cast<int>(std::lround(285.0 * box_->logicalDpiY() / 1440.0));
  ZTRY_COMPARE(box_->height(), h);
  EXPECT_EQ(box_->Text1()->geometry(), QRect(0, 0, 300, h));
  const QRect button = box_->cmdOpen()->geometry();
  // QRect::right() is the last pixel inside, left + width - 1, so a gap of 2 puts it at 297. By
  // the same reckoning the bottom is 16 when h is 19.
  EXPECT_EQ(button.right(), 300 - 2 - 1);
  EXPECT_EQ(button.top(), 2);
  EXPECT_EQ(h - 1 - button.bottom(), 2);
}

}  // namespace
}  // namespace zelvane
