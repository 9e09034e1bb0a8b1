/*
 * Keeps a 16-bit number and shows it in a line edit whose editing keys are intercepted. An event
 * filter on the field and both buttons hands key presses to OnKeyPress; the key methods build the
 * text the edit would give, read a number from it and pass that to ApplyValue, which drops what
 * lies outside min_ and max_ and otherwise rewrites the field through ShowValue. The arrow buttons
 * and the page keys reach ApplyValue through Step. The property setters throw on a refused
 * argument instead, before they store anything.
 */
#include "controls/mvkcompteur.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include <limits>

#include "controls/control_error.h"
#include "controls/keys.h"
#include "controls/twips.h"

namespace zelvane {
namespace {

constexpr const char* kSource = "mvkCompteur";
constexpr int kHeightTwips = 285;

bool Fits16(long long n) {
  return n >= std::numeric_limits<std::int16_t>::min() && n <= std::numeric_limits<std::int16_t>::max();
}

void Check16(long long n) {
  if (!Fits16(n)) throw ControlError(kErrOverflow, kSource, "Dépassement de capacité");
}

// The number formed by the leading decimal digits of a text; values far beyond
// 16 bits are capped so that they stay out of range without overflowing.
long long LeadingNumber(const QString& text) {
  // Reading stops at the first character that is not a digit: "12a3" gives 12, and an empty text
  // or a lone sign gives 0.
  int i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long n = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    n = n * 10 + (text[i].unicode() - u'0');
    // Applied after each digit, so n stays below 10000010 even in between, however long the text.
    if (n > 1000000) n = 1000000;
  }
  return negative ? -n : n;
}

// A triangle 4 pixels wide and 7 high, pointing left or right, in the
// colour of the buttons' text.
QIcon Triangle(bool right, const QColor& colour) {
  QPixmap pixmap(4, 7);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(colour);
  // Pointing right, x = 0 draws column 0 over rows 0 to 6 and x = 3 draws only row 3 of column 3;
  // pointing left mirrors the columns.
  for (int x = 0; x < 4; ++x) {
    const int column = right ? x : 3 - x;  // the tip is one pixel high
    const int half = 3 - x;
    painter.drawLine(column, 3 - half, column, 3 + half);
  }
  return QIcon(pixmap);
}

// Keys that only move the caret or the selection, or belong to the window
// (focus, default and cancel buttons): the edit field may have them.
bool LeavesTextAlone(const QKeyEvent& key) {
  switch (key.key()) {
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
    case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Tab: case Qt::Key_Backtab:
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape:
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
      return true;
    default:
      return key.matches(QKeySequence::SelectAll) || key.matches(QKeySequence::Copy);
  }
}

}  // namespace

mvkCompteur::mvkCompteur(QWidget* parent) : QWidget(parent) {
  text_ = new QLineEdit(this);
  text_->setObjectName("Text1");
  // Dragging selected text out, or dropping text in, would be an edit that bypasses value_.
  text_->setDragEnabled(false);
  text_->setAcceptDrops(false);
  text_->setContextMenuPolicy(Qt::CustomContextMenu);
  text_->installEventFilter(this);
  connect(text_, &QLineEdit::textChanged, this, [this] { emit Change(); });
  // Copy and select all only: nothing may write into the field but the control.
  connect(text_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(text_);
    menu.addAction("&Copier", text_, &QLineEdit::copy)->setEnabled(text_->hasSelectedText());
    menu.addAction("&Sélectionner tout", text_, &QLineEdit::selectAll);
    menu.exec(text_->mapToGlobal(at));
  });
  for (int i = 0; i < 2; ++i) {
    auto* button = new QPushButton(this);
    button->setObjectName(QString("cmdAction(%1)").arg(i));
    button->setIcon(Triangle(i == 1, button->palette().color(QPalette::ButtonText)));
    button->setAccessibleName(i == 0 ? QStringLiteral("Diminuer") : QStringLiteral("Augmenter"));
    button->setAccessibleDescription(i == 0 ? QStringLiteral("Diminue le nombre d'un pas")
                                            : QStringLiteral("Augmente le nombre d'un pas"));
    button->setIconSize(QSize(4, 7));
    button->setAutoDefault(false);
    button->installEventFilter(this);
    connect(button, &QPushButton::clicked, this, [this, i] { Step(i); });
    buttons_[i] = button;
  }
  setFocusProxy(text_);
  setFixedHeight(TwipsToPixelsY(this, kHeightTwips));
  // Matches the initial value_. Change is emitted here already, before a caller can have connected
  // to it.
  text_->setText("0");
  resize(TwipsToPixelsX(this, 2055), height());
}

void mvkCompteur::SetMin(int New_Min) {
  Check16(New_Min);
  if (New_Min < 0) throw ControlError(kErrBadLimit, kSource, "La propriété Min doit être supérieure ou égale à 0");
  // Limits are checked against the current ones, so order matters: from 0..100 to 200..300, Max
  // must be set first, as Min 200 is refused while Max is 100.
  if (New_Min >= max_)
    throw ControlError(kErrBadLimit, kSource, "La propriété Min doit être inférieure à la propriété Max");
  min_ = static_cast<std::int16_t>(New_Min);
  value_ = min_;  // a new minimum always becomes the value
  emit PropertyChanged("Min");
  ShowValue();
}

void mvkCompteur::SetMax(int New_Max) {
  Check16(New_Max);
  // As min_ is not negative, the next test would refuse these values too; this one gives them
  // their own message.
  if (New_Max <= 0) throw ControlError(kErrBadLimit, kSource, "La propriété Max doit être supérieure à 0");
  if (min_ >= New_Max)
    throw ControlError(kErrBadLimit, kSource, "La propriété Min doit être inférieure à la propriété Max");
  max_ = static_cast<std::int16_t>(New_Max);
  // The value is pulled down to the new limit: 80 becomes 50 when Max is set to 50. Only Max is
  // reported as a changed property.
  if (max_ < value_) {
    value_ = max_;
    ShowValue();
  }
  emit PropertyChanged("Max");
}

void mvkCompteur::SetPas(int New_Pas) {
  Check16(New_Pas);
  // Zero and negative steps are accepted; with -5 the "Augmenter" button subtracts 5.
  pas_ = static_cast<std::int16_t>(New_Pas);
  emit PropertyChanged("Pas");
}

void mvkCompteur::SetValue(int New_Value) {
  // No 16-bit check is needed first: both limits are 16-bit, so a larger number fails here, with
  // kErrBadValue rather than kErrOverflow.
  if (New_Value < min_ || New_Value > max_)
    throw ControlError(kErrBadValue, kSource,
                       "Value doit être supérieure ou égale à Min et inférieure ou égale à Max");
  value_ = static_cast<std::int16_t>(New_Value);
  ShowValue();
  emit PropertyChanged("Value");
}

void mvkCompteur::ApplyValue(long long candidate) {
  // Must precede the cast, which could otherwise wrap a large candidate into the range.
  if (candidate > max_ || candidate < min_) return;
  value_ = static_cast<std::int16_t>(candidate);
  ShowValue();
}

void mvkCompteur::ShowValue() { text_->setText(QString::number(value_)); }

void mvkCompteur::Step(int index) {
  // A step past a limit is dropped, not shortened: with Max 100 and Pas 5, 98 stays 98. The wide
  // type keeps the sum exact until ApplyValue has checked it.
  ApplyValue(index == 0 ? static_cast<long long>(value_) - pas_ : static_cast<long long>(value_) + pas_);
  // When a button had the focus, the field's FocusIn then selects the whole number, so the next
  // digit replaces it.
  text_->setFocus(Qt::OtherFocusReason);
}

int mvkCompteur::CaretPosition() const {
  // With a selection this is its left end, whichever way it was made, which is where the edit
  // takes place.
  return text_->hasSelectedText() ? text_->selectionStart() : text_->cursorPosition();
}

// Replacing the text leaves the caret at 0; these rules then place it.
void mvkCompteur::DeleteKey() {
  const int p = CaretPosition();
  const QString text = text_->text();
  QString candidate;
  if (text_->hasSelectedText()) {
    candidate = text.left(text_->selectionStart()) + text.mid(text_->selectionEnd());
  } else if (p >= text.size()) {
    return;
  } else {
    candidate = text.left(p) + text.mid(p + 1);
  }
  // An emptied field falls back to Min; read as 0 it would be refused whenever Min is above 0.
  if (candidate.isEmpty()) candidate = QString::number(min_);
  // A result out of range leaves the number as it was: with Min 10, cutting 12 down to 1 has no
  // effect on it.
  ApplyValue(LeadingNumber(candidate));
  text_->setCursorPosition(p > 0 ? p - 1 : 0);
}

void mvkCompteur::BackspaceKey() {
  const int p = CaretPosition();
  const QString text = text_->text();
  QString candidate;
  if (text_->hasSelectedText()) {
    candidate = text.left(text_->selectionStart()) + text.mid(text_->selectionEnd());
  } else if (p <= 0) {
    return;
  } else {
    // In "123" with the caret at 2, this joins "1" and "3" to give 13.
    candidate = text.left(p - 1) + text.mid(p);
  }
  if (candidate.isEmpty()) candidate = QString::number(min_);
  ApplyValue(LeadingNumber(candidate));
  text_->setCursorPosition(p > 0 ? p - 1 : 0);
}

void mvkCompteur::DigitKey(QChar digit) {
  const int p = CaretPosition();
  const QString text = text_->text();
  const int end = text_->hasSelectedText() ? text_->selectionEnd() : p;
  // A selection is replaced, otherwise the digit is inserted: "12" with the caret at 1 and a 5
  // gives 152, refused when Max is 100. A leading zero vanishes, since "05" is shown again as 5.
  ApplyValue(LeadingNumber(text.left(p) + digit + text.mid(end)));
  text_->setCursorPosition(p + 1);
}

bool mvkCompteur::OnKeyPress(QObject* watched, QKeyEvent* key) {
  const int code = VirtualKeyCode(*key);
  const int shift = ShiftState(key->modifiers());
  // These keys act before KeyDown is emitted, so its listeners see the new value; Backspace and
  // digits act after KeyDown but before KeyPress.
  if (key->key() == Qt::Key_Delete) DeleteKey();
  else if (key->key() == Qt::Key_PageUp) Step(1);
  else if (key->key() == Qt::Key_PageDown) Step(0);
  emit KeyDown(code, shift);

  int ascii = -1;
  const QString typed = key->text();
  // Set by key, so that Backspace counts whatever text the event carries. Code 127 is left out
  // below because Delete has been handled above.
  if (key->key() == Qt::Key_Backspace) ascii = kVkBack;
  else if (typed.size() == 1 && typed[0].unicode() < 256 && typed[0].unicode() != 127) ascii = typed[0].unicode();
  if (ascii >= 0) {
    if (ascii == kVkBack) BackspaceKey();
    else if (ascii >= '0' && ascii <= '9') DigitKey(QChar(ascii));
    emit KeyPress(ascii);
  }
  // The field never takes a key that would edit it.
  return watched == text_ && !LeavesTextAlone(*key);
}

bool mvkCompteur::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      return OnKeyPress(watched, static_cast<QKeyEvent*>(event));
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      emit KeyUp(VirtualKeyCode(*key), ShiftState(key->modifiers()));
      return false;
    }
    case QEvent::FocusIn:
      // Typing a digit on entering the field then replaces the whole number.
      if (watched == text_) text_->selectAll();
      return false;
    // The arrows are pixmaps with their colour painted in, so they do not follow the palette by
    // themselves.
    case QEvent::PaletteChange:  // a dark palette: light arrows
      for (int i = 0; i < 2; ++i)
        if (watched == buttons_[i])
          buttons_[i]->setIcon(Triangle(i == 1, buttons_[i]->palette().color(QPalette::ButtonText)));
      return false;
    // Composed or dropped text would reach the field without passing through ApplyValue, so both
    // are swallowed there.
    case QEvent::InputMethod:
    case QEvent::Drop:
      return watched == text_;
    case QEvent::MouseButtonRelease:  // the middle button would paste the selection
      return watched == text_ && static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
    default:
      return false;
  }
}

void mvkCompteur::resizeEvent(QResizeEvent*) {
  const int height = TwipsToPixelsY(this, kHeightTwips);
  // Changing the height re-enters this handler, so it is done only on a difference.
  if (this->height() != height) setFixedHeight(height);
  const double tx = TwipsPerPixelX(this);
  text_->setGeometry(0, 0, width(), height);
  const int w = width();
  const int top = 2;
  // At 15 twips per pixel, 285 less 4 pixels' worth is 225 twips, or 15 pixels: the 19-pixel field
  // less two at top and bottom.
  const int buttonHeight = TwipsToPixelsX(this, kHeightTwips - 4 * tx);
  const int buttonWidth = TwipsToPixelsX(this, 200);
  buttons_[0]->setGeometry(w - TwipsToPixelsX(this, 400) - 2, top, buttonWidth, buttonHeight);
  buttons_[1]->setGeometry(w - TwipsToPixelsX(this, 200) - 2, top, buttonWidth, buttonHeight);
  // Equals the left button's distance from the right edge, so the digits do not run under the
  // buttons.
  text_->setTextMargins(0, 0, TwipsToPixelsX(this, 400) + 2, 0);
}

void mvkCompteur::mouseReleaseEvent(QMouseEvent* event) {
  // A press released outside the control does not count as a click.
  if (rect().contains(event->position().toPoint())) emit Click();
}

void mvkCompteur::mouseDoubleClickEvent(QMouseEvent*) { emit DblClick(); }

}  // namespace zelvane
