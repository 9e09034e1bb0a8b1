// The counter: its setters and their errors, and the arrows, keys and caret
// rules driven by real key and mouse input.
#include <gtest/gtest.h>

#include "controls/qt_print.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "controls/control_error.h"
#include "controls/mvkcompteur.h"
#include "support/ztry.h"

namespace zelvane {
namespace {

// A counter shown in a window of its own and given the focus.
class CounterTest : public ::testing::Test {
 protected:
  // Runs before each test, so each starts from a new counter with its default limits, value and
  // step.
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    // The window is the Qt parent and deletes the counter with itself. The raw pointer must not be
    // deleted here.
    counter_ = new mvkCompteur(window_.get());
    counter_->setObjectName("mvkCompte");
    counter_->resize(140, 19);
    window_->resize(200, 60);
    window_->show();
    window_->activateWindow();
    // A widget has the keyboard focus only while its window is active, so the focus checks of the
    // tests depend on this. A failure here stops the test before its body.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // The editor's counter: Min 1, Max 9, Value 3.
  void MakeEditorCounter() {
    // The value comes last because SetMin moves it to the new minimum, even from within the range:
    // SetMin after SetValue(3) would leave 1. It also has to fit the new limits, as 3 would be
    // refused while Max is still 2 from an earlier case.
    counter_->SetMax(9);
    counter_->SetMin(1);
    counter_->SetValue(3);
  }

  // The inner field, to which the tests send most of their keys.
  QLineEdit* text() const { return counter_->Text1(); }

  // Focus comes first because gaining it selects the whole text. Clearing the selection and
  // placing the caret before that would be undone.
  void PlaceCaret(int position) {
    text()->setFocus();
    ZTRY_VERIFY(text()->hasFocus());
    text()->deselect();
    text()->setCursorPosition(position);
  }

  // Owns the counter too, through the parent link.
  std::unique_ptr<QWidget> window_;
  mvkCompteur* counter_ = nullptr;
};

// The arrows take the colour of the buttons' text: light on a dark palette.
TEST_F(CounterTest, TheArrowsFollowThePalette) {
  // Draws the button's icon at 4 by 7 pixels and returns its first fully opaque pixel. Partly
  // transparent pixels, such as smoothed edges, are passed over. An icon with no opaque pixel
  // gives an invalid colour, which fails the comparison.
  const auto arrowColour = [](QPushButton* b) {
    const QImage image = b->icon().pixmap(QSize(4, 7)).toImage();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) == 255) return QColor(image.pixel(x, y));
    return QColor();
  };
  QPalette dark = counter_->palette();
  dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  // Set on the window and not on the counter, so the arrows must also follow a palette that
  // reaches them by inheritance.
  window_->setPalette(dark);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(arrowColour(counter_->cmdAction(i)), QColor(0xee, 0xee, 0xee)) << i;
}

TEST_F(CounterTest, ANewCounterHoldsZeroInZeroToHundredByOnes) {
  // Built without a parent and not shown, so these are the values the constructor leaves.
  // MakeEditorCounter relies on the step of 1, which it does not set.
  mvkCompteur fresh;
  EXPECT_EQ(fresh.Min(), 0);
  EXPECT_EQ(fresh.Max(), 100);
  EXPECT_EQ(fresh.Value(), 0);
  EXPECT_EQ(fresh.Pas(), 1);
  EXPECT_EQ(fresh.Text1()->text(), "0");
  // Value can be read by name, and is the user property, the one Qt's item delegates and data
  // mappers read and write by default.
  EXPECT_EQ(fresh.property("Value").toInt(), 0);
  EXPECT_EQ(QString(fresh.metaObject()->userProperty().name()), "Value");
}

// One call to a setter, made on a counter at Min 1, Max 9, Value 3. An empty `error` means that
// the call must succeed. For a refused call, the last three fields repeat the starting state.
struct SetterCase {
  const char* name;
  std::function<void(mvkCompteur&)> set;
  std::optional<std::uint32_t> error;  // number, when the set must fail
  const char* description;
  int min, max, value;                 // afterwards
};

// The first row shows that SetMin moves the value even when the limit stays the same: Min is
// already 1, yet Value goes from 3 to 1. SetMax moves it only when it must: Max 2 takes 3 down to
// 2, Max 5 leaves it at 3.
TEST_F(CounterTest, SettersKeepTheRulesOrFailWithTheirErrorObject) {
  const SetterCase cases[] = {
      {"Min moves the value down", [](mvkCompteur& c) { c.SetMin(1); }, {}, "", 1, 9, 1},
      {"Min moves the value up", [](mvkCompteur& c) { c.SetMin(5); }, {}, "", 5, 9, 5},
      {"Max below the value takes it along", [](mvkCompteur& c) { c.SetMax(2); }, {}, "", 1, 2, 2},
      {"Max above the value leaves it", [](mvkCompteur& c) { c.SetMax(5); }, {}, "", 1, 5, 3},
      {"Value in range", [](mvkCompteur& c) { c.SetValue(9); }, {}, "", 1, 9, 9},
      {"Pas is not checked", [](mvkCompteur& c) { c.SetPas(-4); }, {}, "", 1, 9, 3},
      {"negative Min", [](mvkCompteur& c) { c.SetMin(-1); }, kErrBadLimit,
       "La propriété Min doit être supérieure ou égale à 0", 1, 9, 3},
      {"Min equal to Max", [](mvkCompteur& c) { c.SetMin(9); }, kErrBadLimit,
       "La propriété Min doit être inférieure à la propriété Max", 1, 9, 3},
      {"Max zero", [](mvkCompteur& c) { c.SetMax(0); }, kErrBadLimit, "La propriété Max doit être supérieure à 0", 1, 9, 3},
      {"Max equal to Min", [](mvkCompteur& c) { c.SetMax(1); }, kErrBadLimit,
       "La propriété Min doit être inférieure à la propriété Max", 1, 9, 3},
      {"Value below Min", [](mvkCompteur& c) { c.SetValue(0); }, kErrBadValue,
       "Value doit être supérieure ou égale à Min et inférieure ou égale à Max", 1, 9, 3},
      {"Value above Max", [](mvkCompteur& c) { c.SetValue(10); }, kErrBadValue,
       "Value doit être supérieure ou égale à Min et inférieure ou égale à Max", 1, 9, 3},
      {"Max beyond 16 bits", [](mvkCompteur& c) { c.SetMax(40000); }, kErrOverflow, "Dépassement de capacité", 1, 9, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs the starting state again, since the one before may have moved the limits or
    // the value.
    MakeEditorCounter();
    // Set apart because MakeEditorCounter leaves the step alone, and one row sets it to -4.
    counter_->SetPas(1);
    // Created after the reset, so that the signals of the reset are not counted.
    QSignalSpy changes(counter_, &mvkCompteur::Change);
    QSignalSpy told(counter_, &mvkCompteur::PropertyChanged);
    if (c.error) {
      try {
        c.set(*counter_);
        // Reached only when the setter returned without throwing.
        ADD_FAILURE() << "no error raised";
      } catch (const ControlError& e) {
        EXPECT_EQ(e.number(), *c.error);
        EXPECT_EQ(e.source(), "mvkCompteur");
        EXPECT_EQ(e.description(), c.description);
      }
      // A refused set must be silent as well as without effect: no signal here, and the old state
      // in the checks below.
      EXPECT_EQ(changes.count(), 0);
      EXPECT_EQ(told.count(), 0);
    } else {
      c.set(*counter_);
      // One signal even when the value moves along with a limit. Change comes in addition, and
      // only if the value is no longer 3.
      EXPECT_EQ(told.count(), 1);
      EXPECT_EQ(changes.count(), c.value != 3 ? 1 : 0);
    }
    EXPECT_EQ(counter_->Min(), c.min);
    EXPECT_EQ(counter_->Max(), c.max);
    EXPECT_EQ(counter_->Value(), c.value);
    // The field must show the value after a refusal too.
    EXPECT_EQ(text()->text(), QString::number(c.value));
  }
}

TEST_F(CounterTest, EachSetterTellsItsOwnName) {
  QSignalSpy told(counter_, &mvkCompteur::PropertyChanged);
  // These calls make the value follow too: SetMin(1) takes it from 0 to 1. That still tells only
  // "Min", hence four signals and not five.
  counter_->SetMax(9);
  counter_->SetMin(1);
  counter_->SetPas(2);
  counter_->SetValue(4);
  // Stops here on a wrong count, as the indexing below needs four entries.
  ASSERT_EQ(told.count(), 4);
  EXPECT_EQ(told[0][0].toString(), "Max");
  EXPECT_EQ(told[1][0].toString(), "Min");
  EXPECT_EQ(told[2][0].toString(), "Pas");
  EXPECT_EQ(told[3][0].toString(), "Value");
}

// One key press on a counter showing 3. Rows that type a digit carry Qt::Key_unknown, which is not
// sent.
struct KeyCase {
  const char* name;
  int caret;          // -1: the whole text selected
  Qt::Key key;
  char digit;         // typed instead of `key` when not 0
  int value;          // afterwards
  int caretAfter;
};

// A digit is judged by the text it would form: 5 after the 3 makes 35, above Max 9, so text, value
// and caret stay. Over the selection, 7 replaces the 3 and is accepted. Removing the only digit
// does not leave the field empty: the value falls to Min, 1, with the caret before it.
TEST_F(CounterTest, KeysFollowTheCaretRules) {
  // Min 1, Max 9, Value 3 unless the case starts elsewhere.
  const KeyCase cases[] = {
      {"5 after the 3 forms 35, refused", 1, Qt::Key_unknown, '5', 3, 1},
      {"1 before the 3 forms 13, refused", 0, Qt::Key_unknown, '1', 3, 1},
      {"7 over the selection", -1, Qt::Key_unknown, '7', 7, 1},
      {"Backspace empties the text: Min", 1, Qt::Key_Backspace, 0, 1, 0},
      {"Backspace at the start changes nothing", 0, Qt::Key_Backspace, 0, 3, 0},
      {"Delete of the only digit: Min", 0, Qt::Key_Delete, 0, 1, 0},
      {"Delete at the end changes nothing", 1, Qt::Key_Delete, 0, 3, 1},
      {"Delete of the selection: Min", -1, Qt::Key_Delete, 0, 1, 0},
      {"PageUp adds Pas", 1, Qt::Key_PageUp, 0, 4, 1},
      {"PageDown subtracts Pas", 1, Qt::Key_PageDown, 0, 2, 1},
      {"a letter changes nothing", 1, Qt::Key_A, 0, 3, 1},
  };
  // Once is enough here: keys change the value but not the limits, and the loop restores the
  // value.
  MakeEditorCounter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    counter_->SetValue(3);
    // Selected again explicitly, because a field that already has the focus does not gain it anew
    // and so would not select its text.
    if (c.caret < 0) {
      text()->setFocus();
      ZTRY_VERIFY(text()->hasFocus());
      text()->selectAll();
    } else {
      PlaceCaret(c.caret);
    }
    // Created once the value and caret are in place, so only the key under test is counted.
    QSignalSpy downs(counter_, &mvkCompteur::KeyDown);
    QSignalSpy presses(counter_, &mvkCompteur::KeyPress);
    if (c.digit) {
      QTest::keyClick(text(), c.digit);
    } else {
      QTest::keyClick(text(), c.key);
    }
    EXPECT_EQ(counter_->Value(), c.value);
    EXPECT_EQ(text()->text(), QString::number(c.value));
    // The caret is not compared after PageUp and PageDown, so `caretAfter` has no effect in those
    // two rows.
    if (c.key != Qt::Key_PageUp && c.key != Qt::Key_PageDown) {
      EXPECT_EQ(text()->cursorPosition(), c.caretAfter);
    }
    EXPECT_EQ(downs.count(), 1);  // raised also when nothing changed
    // KeyPress carries a character code: that of the digit typed, or 8 for Backspace. The other
    // keys are not checked for it.
    if (c.digit || c.key == Qt::Key_Backspace) {
      ASSERT_EQ(presses.count(), 1);
      EXPECT_EQ(presses[0][0].toInt(), c.digit ? c.digit : 8);
    }
  }
}

TEST_F(CounterTest, KeyDownCarriesTheKeyCodeAndShiftState) {
  PlaceCaret(0);
  QSignalSpy downs(counter_, &mvkCompteur::KeyDown);
  // QTest presses the modifier itself before the key, so each of these two clicks sends two key
  // presses to the field.
  QTest::keyClick(text(), Qt::Key_Delete, Qt::ShiftModifier);
  QTest::keyClick(text(), Qt::Key_PageUp, Qt::ControlModifier);
  // The modifier keys go down too, with their own codes.
  std::vector<std::pair<int, int>> seen;
  for (const auto& args : downs) seen.emplace_back(args[0].toInt(), args[1].toInt());
  // Pairs of key code and shift state, in order of arrival: Shift+Delete gives 16 then 46, both
  // with state 1, and Ctrl+PageUp gives 17 then 33, both with state 2. The state already includes
  // the modifier at its own press.
  const std::vector<std::pair<int, int>> expected = {{16, 1}, {46, 1}, {17, 2}, {33, 2}};
  EXPECT_EQ(seen, expected);
}

TEST_F(CounterTest, ArrowButtonsStepWithinTheRangeAndFocusTheField) {
  MakeEditorCounter();
  // From 3, a step of 4 reaches 7. The next would reach 11, and is refused whole instead of
  // stopping at Max 9. Going down, 7 returns to 3, and the step to -1 is refused in the same way.
  counter_->SetPas(4);
  // Looked up by object name, which ties the names to the directions: 0 steps down, 1 steps up.
  QPushButton* down = counter_->findChild<QPushButton*>("cmdAction(0)");
  QPushButton* up = counter_->findChild<QPushButton*>("cmdAction(1)");
  ASSERT_TRUE(down && up);
  QSignalSpy changes(counter_, &mvkCompteur::Change);
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(counter_->Value(), 7);
  ZTRY_VERIFY(text()->hasFocus());
  EXPECT_EQ(text()->selectedText(), "7");  // focus selects the whole text
  QTest::mouseClick(up, Qt::LeftButton);   // 11 is out of range
  EXPECT_EQ(counter_->Value(), 7);
  QTest::mouseClick(down, Qt::LeftButton);
  QTest::mouseClick(down, Qt::LeftButton);  // -1 is out of range
  EXPECT_EQ(counter_->Value(), 3);
  // Two for four clicks: 3 to 7 and 7 to 3. The refused steps raise nothing.
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(CounterTest, AtTheLimitsArrowsAndPageKeysChangeNothing) {
  MakeEditorCounter();
  // With the default step of 1, the attempts are 9 to 10 and 1 to 0.
  for (int limit : {9, 1}) {
    SCOPED_TRACE(limit);
    // Before the spy is created, as this may raise Change itself.
    counter_->SetValue(limit);
    const bool atMax = limit == 9;
    QSignalSpy changes(counter_, &mvkCompteur::Change);
    QTest::mouseClick(counter_->cmdAction(atMax ? 1 : 0), Qt::LeftButton);
    // The click on the arrow moves the focus to the field, which then receives the page key.
    ZTRY_VERIFY(text()->hasFocus());
    QTest::keyClick(text(), atMax ? Qt::Key_PageUp : Qt::Key_PageDown);
    EXPECT_EQ(counter_->Value(), limit);
    EXPECT_EQ(changes.count(), 0);
  }
}

TEST_F(CounterTest, StepsBeyondSixteenBitsAreIgnored) {
  // 32767 is the largest value of a signed 16-bit integer. The first step would give 32000 + 32000
  // = 64000, and is dropped without effect, where SetMax(40000) raises an error.
  counter_->SetMax(32767);
  counter_->SetValue(32000);
  counter_->SetPas(32000);
  PlaceCaret(0);
  QTest::keyClick(text(), Qt::Key_PageUp);
  EXPECT_EQ(counter_->Value(), 32000);
  // Subtracting a negative step adds it: 32000 - (-32768) = 64768, out of range again, this time
  // through PageDown.
  counter_->SetPas(-32768);
  QTest::keyClick(text(), Qt::Key_PageDown);
  EXPECT_EQ(counter_->Value(), 32000);
  // A small value overflows as well: 5 + 32768 = 32773, just past 32767.
  counter_->SetValue(5);
  counter_->SetPas(-32768);  // 5 - (-32768) leaves 16 bits
  QTest::keyClick(text(), Qt::Key_PageDown);
  EXPECT_EQ(counter_->Value(), 5);
}

TEST_F(CounterTest, TheControlSeesKeysWhileAButtonHasTheFocus) {
  MakeEditorCounter();
  QPushButton* up = counter_->cmdAction(1);
  up->setFocus();
  ZTRY_VERIFY(up->hasFocus());
  // Sent to the button and not to the field: the counter must still step, from 3 to 4, and then
  // give the focus back to the field.
  QTest::keyClick(up, Qt::Key_PageUp);
  EXPECT_EQ(counter_->Value(), 4);
  ZTRY_VERIFY(text()->hasFocus());
}

TEST_F(CounterTest, TheFieldRefusesDirectTypingAndPasting) {
  MakeEditorCounter();
  // A digit, so that the paste below would show: with the caret after the 3, the text would become
  // 37.
  QApplication::clipboard()->setText("7");
  PlaceCaret(1);
  QSignalSpy changes(counter_, &mvkCompteur::Change);
  QTest::keyClicks(text(), "x-+ ");
  // Paste and undo are editing commands of the line edit, separate from typed characters, and must
  // not alter the text either.
  QTest::keyClick(text(), Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(text()->text(), "3");
  EXPECT_EQ(changes.count(), 0);
  QTest::keyClick(text(), Qt::Key_Home);  // the caret still moves
  EXPECT_EQ(text()->cursorPosition(), 0);
}

TEST_F(CounterTest, ItsHeightIsFixedAndTheButtonsSitInsideTheRightEnd) {
  // The width of 200 is kept, while the height of 60 must fall back to the fixed one.
  counter_->resize(200, 60);
  // The height follows the screen's resolution: at 96 dots per inch, 285 * 96 / 1440 = 19 pixels.
  const int h = static_cast<int>(std::lround(285.0 * counter_->logicalDpiY() / 1440.0));
  ZTRY_COMPARE(counter_->height(), h);
  // The field takes the full width, so the buttons lie over its right end.
  EXPECT_EQ(text()->geometry(), QRect(0, 0, 200, h));
  const QRect left = counter_->cmdAction(0)->geometry();
  const QRect right = counter_->cmdAction(1)->geometry();
  // QRect::right() is the last column inside the rectangle, not the one after it. In a width of
  // 200 the last column is 199, so a gap of 2 puts it at 197.
  EXPECT_EQ(right.right(), 200 - 2 - 1);  // 2 pixels in from the right edge
  EXPECT_EQ(left.top(), 2);
  // The same holds for bottom(): with a height of 19 the last row is 18, and the button must end
  // at row 16.
  EXPECT_EQ(h - 1 - left.bottom(), 2);    // 2 pixels above the bottom edge
  // The two buttons may share one pixel column at most.
  EXPECT_LE(left.right(), right.left());
}

}  // namespace
}  // namespace zelvane
