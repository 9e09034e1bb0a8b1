#include "controls/mvkdock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "controls/twips.h"

namespace zelvane {
namespace {

void MoveOver(QWidget* box, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, box->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(box, &move);
}

TEST(DockTest, LayoutFollowsTheControlsSize) {
  mvkDock dock;
  dock.resize(TwipsToPixelsX(&dock, 6735), TwipsToPixelsY(&dock, 3855));
  dock.show();
  const QWidget* text = dock.TextArea();
  EXPECT_EQ(text->width(), dock.width() - TwipsToPixelsX(&dock, 240));
  EXPECT_EQ(text->height(), dock.height() - TwipsToPixelsY(&dock, 710));
  EXPECT_NEAR(text->width(), TwipsToPixelsX(&dock, 6495), 1);
  EXPECT_NEAR(text->height(), TwipsToPixelsY(&dock, 3145), 1);
  // The caption ends where the close box begins less 120 twips; the box sits 2 px from the right.
  EXPECT_EQ(dock.CloseBox()->x(), dock.width() - 2 - dock.CloseBox()->width());
  EXPECT_EQ(dock.CaptionLabel()->x() + dock.CaptionLabel()->width(), dock.CloseBox()->x());
  // Too small for its parts: nothing goes negative.
  dock.resize(5, 5);
  EXPECT_GE(dock.TextArea()->width(), 0);
  EXPECT_GE(dock.CaptionLabel()->width(), 0);
}

TEST(DockTest, CloseBoxRisesOnceUnderThePointerAndFlattensWhenLeft) {
  mvkDock dock;
  dock.show();
  DockCloseBox* box = dock.CloseBox();
  MoveOver(box, {5, 5});
  EXPECT_TRUE(box->IsHovered());
  EXPECT_EQ(QWidget::mouseGrabber(), box);
  MoveOver(box, {16, 16});  // edges count as inside
  MoveOver(box, {8, 3});
  EXPECT_EQ(box->RaiseCount(), 1);
  MoveOver(box, {20, 5});
  EXPECT_FALSE(box->IsHovered());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST(DockTest, CloseBoxHidesThePanelThenTellsTheHost) {
  QWidget host;
  auto* dock = new mvkDock(&host);
  host.show();
  bool hiddenWhenTold = false;
  QObject::connect(dock, &mvkDock::OnClose, [&] { hiddenWhenTold = !dock->isVisible(); });
  QSignalSpy closed(dock, &mvkDock::OnClose);
  QTest::mouseClick(dock->CloseBox(), Qt::LeftButton);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(hiddenWhenTold);
}

TEST(DockTest, PropertiesTextLockAndVisibility) {
  mvkDock dock;
  dock.show();
  EXPECT_EQ(dock.Caption(), "Label1");
  EXPECT_TRUE(dock.IsTextLocked());  // locked unless told otherwise
  QSignalSpy changed(&dock, &mvkDock::Change);
  dock.setProperty("Text", "un\r\r\ndeux\r\n");
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(dock.Text(), "un\ndeux\n");  // CR CR LF reads as one line break
  dock.SetIsTextVisible(false);
  EXPECT_FALSE(dock.TextArea()->isVisible());
  EXPECT_TRUE(dock.CaptionLabel()->isVisible());
  EXPECT_TRUE(dock.CloseBox()->isVisible());
  // Unlocked, the user may type into it.
  dock.SetIsTextVisible(true);
  dock.SetIsTextLocked(false);
  dock.TextArea()->setFocus();
  QTest::keyClicks(dock.TextArea(), "x");
  EXPECT_EQ(dock.Text(), "un\ndeux\nx");
  QSignalSpy captionChanged(&dock, &mvkDock::CaptionChanged);
  dock.setProperty("Caption", "Messages");
  EXPECT_EQ(captionChanged.count(), 1);
  EXPECT_EQ(dock.CaptionLabel()->text(), "Messages");
}

// Any length of text: cut to MaxLength in one edit (no recursion), and
// appended at the cost of what is added.
TEST(DockTest, MaxLengthCutsAnyTextAndAppendKeepsWhatIsThere) {
  mvkDock dock;
  dock.SetMaxLength(10);
  QSignalSpy changed(&dock, &mvkDock::Change);
  dock.SetText(QString(50000, QLatin1Char('a')));
  EXPECT_EQ(dock.Text(), QString(10, QLatin1Char('a')));
  EXPECT_EQ(changed.count(), 1);
  dock.SetMaxLength(0);
  dock.SetText(QStringLiteral("un\r\r\n"));
  const QString batch = QStringLiteral("ligne\r\r\n").repeated(1000);  // as the run window hands them
  for (int i = 0; i < 100; ++i) dock.AppendText(batch);
  EXPECT_EQ(dock.TextArea()->document()->blockCount(), 100002);
  EXPECT_TRUE(dock.Text().startsWith(QStringLiteral("un\nligne\n")));
}

}  // namespace
}  // namespace zelvane
