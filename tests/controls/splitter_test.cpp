// The vertical splitter on a 600 × 400 form: layout, clamp, the share of the
// width on resize, live and outline drags, Escape and the right button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <memory>

#include "controls/cvsplitter.h"
#include "support/scripted_dialogs.h"

namespace zelvane {
namespace {

// Counts the key presses that reach the form, which tells an Escape taken by the splitter from one
// passed on. Accepting them keeps them from going further up.
class KeyCountingForm : public QWidget {
 public:
  int keys = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    ++keys;
    event->accept();
  }
};

// Metrics 4, 1, 112: a bar 3 pixels wide and panes of at least 50 pixels.
class SplitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<KeyCountingForm>();
    form_->setFocusPolicy(Qt::StrongFocus);
    left_ = new QWidget(form_.get());
    right_ = new QWidget(form_.get());
    bar_ = new QFrame(form_.get());
    // The x of 200 is the starting place that has to survive SetControls; the width of 60 does
    // not, as the bar becomes 3 wide.
    bar_->setGeometry(200, 30, 60, 60);
    form_->resize(600, 400);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ASSERT_TRUE(splitter_.SetControls(form_.get(), left_, right_, bar_));
    splitter_.SetTop(10);
    // The panes end this far above the form's bottom: 400 - 40 = 360, thus 350 high from a top of
    // 10.
    splitter_.SetHeightOffset(40);
  }

  // x is relative to the bar and may be negative or lie beyond it. For a move the held button
  // follows Splitting(), so a move after a press that started nothing carries none.
  void Mouse(QEvent::Type type, Qt::MouseButton button, int x) {
    const QPointF local(x, 5);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : type == QEvent::MouseMove        ? (splitter_.Splitting() ? Qt::LeftButton : Qt::NoButton)
                                                                     : Qt::MouseButtons(button);
    QMouseEvent event(type, local, bar_->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(bar_, &event);
  }
  // Press at the bar's left edge and move to form position x.
  void DragTo(int x) {
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, 0);
    // The press at 0 leaves no grip offset, so the bar's left edge is meant to land on x: with the
    // bar at 200, DragTo(400) moves to local 200.
    Mouse(QEvent::MouseMove, Qt::NoButton, x - bar_->x());
  }
  // Left pane, bar and right pane must touch without a gap: on a form 600 wide, left 200 puts the
  // bar at 200 to 202 and a right pane of 397 from 203.
  void ExpectLayout(int left, int top = 10, int bottom = 360) {
    const int h = bottom - top;
    EXPECT_EQ(left_->geometry(), QRect(0, top, left, h));
    EXPECT_EQ(bar_->geometry(), QRect(left, top, 3, h));
    EXPECT_EQ(right_->geometry(), QRect(left + 3, top, form_->width() - left - 3, h));
  }

  std::unique_ptr<KeyCountingForm> form_;
  QWidget* left_ = nullptr;
  QWidget* right_ = nullptr;
  QFrame* bar_ = nullptr;
  // Declared last and so destroyed first, while the form and the widgets it was given still exist.
  cVSplitter splitter_;
};

TEST_F(SplitterTest, TheBarStaysWhereItWasPlacedAndThePanesFillTheRest) {
  EXPECT_EQ(splitter_.Width(), 3);
  EXPECT_EQ(splitter_.MinPane(), 50);
  EXPECT_EQ(splitter_.Left(), 200);
  ExpectLayout(200);
  EXPECT_EQ(bar_->cursor().shape(), Qt::SplitHCursor);
}

TEST_F(SplitterTest, ADragStopsAtTheMinimumPaneOnEitherSide) {
  splitter_.SetTrackSplit(true);
  const struct {
    int to;
    int left;
  } cases[] = {{10, 50}, {-300, 50}, {300, 300}, {560, 547}, {2000, 547}};
  // The bounds are 50 and 600 - 3 - 50 = 547. Each case starts where the one before ended. The
  // release is sent at the wanted place, not the clamped one: 10 with the bar at 50 is local -40.
  for (const auto& c : cases) {
    DragTo(c.to);
    EXPECT_EQ(splitter_.Left(), c.left) << c.to;
    ExpectLayout(c.left);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, c.to - bar_->x());
    EXPECT_FALSE(splitter_.Splitting());
    EXPECT_EQ(splitter_.Left(), c.left) << c.to;
  }
}

TEST_F(SplitterTest, ResizingKeepsTheShareOfTheWidthWithinTheClamp) {
  form_->resize(900, 400);
  EXPECT_EQ(splitter_.Left(), 300);
  ExpectLayout(300);
  form_->resize(120, 400);  // a third of 120 is below the minimum
  EXPECT_EQ(splitter_.Left(), 50);
  form_->resize(90, 400);  // too narrow for both minimums: the upper bound wins
  EXPECT_EQ(splitter_.Left(), 90 - 3 - 50);
  form_->resize(600, 400);
  // The clamped places did not become the new share, so the original third of the width comes
  // back.
  EXPECT_EQ(splitter_.Left(), 200);
  // After a drag the new place is the share kept.
  splitter_.SetTrackSplit(true);
  // 150 of 600 is a quarter, hence 300 once the form is 1200 wide.
  DragTo(150);
  Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 150 - bar_->x());
  form_->resize(1200, 400);
  EXPECT_EQ(splitter_.Left(), 300);
}

TEST_F(SplitterTest, AFormTooShortLeavesThePanesWhereTheyAre) {
  form_->resize(600, 45);  // 45 - 40 < 10
  // The height would be 45 - 40 - 10 = -5, so the panes keep their earlier 350.
  EXPECT_EQ(left_->geometry(), QRect(0, 10, 200, 350));
  EXPECT_EQ(right_->geometry(), QRect(203, 10, 397, 350));
}

TEST_F(SplitterTest, EscapeDuringALiveDragPutsEverythingBack) {
  splitter_.SetTrackSplit(true);
  form_->setFocus();
  DragTo(400);
  ASSERT_TRUE(splitter_.Splitting());
  ExpectLayout(400);
  QTest::keyClick(form_.get(), Qt::Key_Escape);
  EXPECT_FALSE(splitter_.Splitting());
  EXPECT_EQ(form_->keys, 0) << "the Escape of a drag is swallowed";
  ExpectLayout(200);
  // Neither the release nor a resize brings the cancelled place back.
  Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 400 - bar_->x());
  ExpectLayout(200);
  form_->resize(900, 400);
  // A third of 900, the share from before the drag. Had the place at 400 been kept, this would be
  // 600.
  EXPECT_EQ(splitter_.Left(), 300);
}

TEST_F(SplitterTest, EscapeWithoutADragGoesOnToTheForm) {
  QTest::keyClick(form_.get(), Qt::Key_Escape);
  EXPECT_EQ(form_->keys, 1);
  ExpectLayout(200);
}

TEST_F(SplitterTest, TheRightButtonStartsNothing) {
  splitter_.SetTrackSplit(true);
  Mouse(QEvent::MouseButtonPress, Qt::RightButton, 0);
  EXPECT_FALSE(splitter_.Splitting());
  Mouse(QEvent::MouseMove, Qt::NoButton, 100);
  ExpectLayout(200);
}

TEST_F(SplitterTest, WithoutLiveTrackingOnlyTheOutlineFollowsUntilRelease) {
  // SetTrackSplit is not called, so the default applies: the panes wait for the release.
  DragTo(350);
  ASSERT_TRUE(splitter_.Splitting());
  ExpectLayout(200);
  ASSERT_NE(splitter_.Outline(), nullptr);
  EXPECT_TRUE(splitter_.Outline()->isVisible());
  EXPECT_EQ(splitter_.Outline()->geometry(), QRect(350, 10, 3, 350));
  // The release point decides, not the last move at 350. The bar is still at 200, so local 160 is
  // form position 360.
  Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 360 - bar_->x());
  EXPECT_FALSE(splitter_.Outline()->isVisible());
  ExpectLayout(360);

  DragTo(100);
  QTest::keyClick(form_.get(), Qt::Key_Escape);
  EXPECT_FALSE(splitter_.Outline()->isVisible());
  EXPECT_EQ(splitter_.Left(), 360);
  ExpectLayout(360);
}

TEST_F(SplitterTest, RefusedValuesChangeNothing) {
  splitter_.SetWidth(0);
  splitter_.SetTop(-1);
  splitter_.SetHeightOffset(-5);
  splitter_.SetLeft(-3);
  EXPECT_EQ(splitter_.Width(), 3);
  EXPECT_EQ(splitter_.Top(), 10);
  EXPECT_EQ(splitter_.HeightOffset(), 40);
  ExpectLayout(200);
  // A valid top takes effect at once. The bottom stays at 360, so the height drops to 340.
  splitter_.SetTop(20);
  ExpectLayout(200, 20);
  splitter_.SetLeft(250);  // the new place becomes the share
  ExpectLayout(250, 20);
  form_->resize(1200, 400);
  EXPECT_EQ(splitter_.Left(), 500);
}

TEST_F(SplitterTest, TheShrinkingPaneMovesFirst) {
  splitter_.SetTrackSplit(true);
  std::vector<QObject*> moved;
  struct Recorder : QObject {
    std::vector<QObject*>* order;
    explicit Recorder(std::vector<QObject*>* o) : order(o) {}
    bool eventFilter(QObject* w, QEvent* e) override {
      const bool geometry = e->type() == QEvent::Resize || e->type() == QEvent::Move;
      // A Move and a Resize of the same widget in a row count once, which leaves just the order of
      // the widgets.
      if (geometry && (order->empty() || order->back() != w)) order->push_back(w);
      // Returning false lets the event go on to the widget.
      return false;
    }
  } recorder(&moved);
  for (QWidget* w : {left_, right_, static_cast<QWidget*>(bar_)}) w->installEventFilter(&recorder);
  DragTo(100);  // the left pane shrinks
  // The pane giving up room moves first and the growing one last, so the two do not overlap on the
  // way: left pane down to 100, then the bar, then the right pane out to 103.
  EXPECT_EQ(moved, (std::vector<QObject*>{left_, bar_, right_}));
  moved.clear();
  Mouse(QEvent::MouseMove, Qt::NoButton, 300 - bar_->x());  // the right pane shrinks
  EXPECT_EQ(moved, (std::vector<QObject*>{right_, bar_, left_}));
  Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 300 - bar_->x());
}

TEST(SplitterSetUp, AMissingPaneIsRefusedWithAMessage) {
  test::ScriptedDialogs dialogs;
  QWidget form;
  QWidget left(&form);
  QFrame bar(&form);
  cVSplitter splitter;
  EXPECT_FALSE(splitter.SetControls(&form, &left, nullptr, &bar));
  // A refusal is told both ways, by the return value and by one message with a single OK button.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Nothing must be a window (have a window handle).");
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
  EXPECT_FALSE(splitter.SetControls(&form, nullptr, nullptr, &bar));
  EXPECT_EQ(dialogs.shown.size(), 2u) << "the second pane is not looked at";
}

}  // namespace
}  // namespace zelvane
