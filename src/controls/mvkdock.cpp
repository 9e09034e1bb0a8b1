/*
 * Most of the panel's state lives in its child widgets: a setter compares with what the child
 * reports, writes to the child and emits the change signal. Every edit of the text, typed or set
 * by code, passes through one textChanged handler that cuts it to the limit before Change goes
 * out. Layout places the children and stores the separator's height for paintEvent, so it runs in
 * the constructor and again on each resize. A click on the close box hides the panel first and
 * then reports it.
 */
#include "controls/mvkdock.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>

#include "controls/twips.h"

namespace zelvane {

DockCloseBox::DockCloseBox(QWidget* parent) : QWidget(parent) {
  setObjectName("picClose");
  setFixedSize(16, 16);
  // Without tracking, moves arrive only while a button is down and the pointer would never be seen
  // entering the box.
  setMouseTracking(true);
}

void DockCloseBox::SetHovered(bool on) {
  // Acting only on a real change keeps grabMouse and releaseMouse paired and counts one raise per
  // entry.
  if (on == hovered_) return;
  hovered_ = on;
  if (on) {
    ++raises_;
    grabMouse();  // the move that leaves the box still comes here
  } else {
    releaseMouse();
  }
  update();
}

void DockCloseBox::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  // While the mouse is grabbed, positions can be negative or beyond the box; that is how leaving
  // is noticed.
  SetHovered(p.x() >= 0 && p.y() >= 0 && p.x() <= width() && p.y() <= height());
}

void DockCloseBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    // Flattening first gives the mouse back, so receivers of clicked() find the grab already
    // ended.
    SetHovered(false);
    emit clicked();
  }
}

void DockCloseBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width(), h = height();
  // A small cross.
  painter.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
  painter.drawLine(QPointF(4.5, 4.5), QPointF(w - 4.5, h - 4.5));
  painter.drawLine(QPointF(w - 4.5, 4.5), QPointF(4.5, h - 4.5));
  // At rest both edge colours are the button colour, so the same drawing code shows no relief.
  const QColor light = hovered_ ? QColor(Qt::white) : palette().color(QPalette::Button);
  const QColor dark = hovered_ ? QColor(0x80, 0x80, 0x80) : palette().color(QPalette::Button);
  painter.setPen(light);
  painter.drawLine(0, 0, w, 0);
  painter.drawLine(0, 0, 0, h);
  painter.setPen(dark);
  painter.drawLine(1, h - 1, w, h - 1);
  painter.drawLine(w - 1, 1, w - 1, h);
}

mvkDock::mvkDock(QWidget* parent) : QWidget(parent) {
  frame_ = new QFrame(this);
  frame_->setObjectName("Frame1");
  frame_->setFrameShape(QFrame::Box);
  frame_->setFrameShadow(QFrame::Sunken);
  // The frame spans the whole panel, so it lets mouse events through to the panel.
  frame_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label_ = new QLabel(QStringLiteral("Label1"), this);
  label_->setObjectName("Label1");
  close_ = new DockCloseBox(this);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("Text1");
  text_->setFrameShape(QFrame::NoFrame);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setReadOnly(true);
  connect(text_, &QPlainTextEdit::textChanged, this, [this] {
    // The cut below fires textChanged again; the nested call ends here, so Change goes out once,
    // after the cut.
    if (trimming_) return;
    // Text past MaxLength goes in one edit (one character at a time would
    // recurse once per character through this handler).
    if (maxLength_ > 0) {
      // With a limit of 5, "abcdefgh" has an excess of 3: the cursor selects back from the end and
      // "abcde" stays.
      const qsizetype excess = text_->toPlainText().size() - maxLength_;
      if (excess > 0) {
        trimming_ = true;
        QTextCursor cursor(text_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(excess));
        cursor.removeSelectedText();
        trimming_ = false;
      }
    }
    emit Change();
  });
  connect(text_, &QPlainTextEdit::selectionChanged, this, &mvkDock::SelectionChanged);
  connect(close_, &DockCloseBox::clicked, this, [this] {
    hide();
    emit OnClose();
  });
  resize(TwipsToPixelsX(this, 3375), TwipsToPixelsY(this, 4800));
  // A widget not yet shown gets its resize event only when shown, so the first layout is made
  // here.
  Layout();
}

void mvkDock::SetCaption(const QString& caption) {
  if (caption == Caption()) return;
  label_->setText(caption);
  emit CaptionChanged();
}

void mvkDock::SetText(const QString& text) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // A CR without LF is dropped, not made a break: "a\rb" shows as "ab".
  shown.remove('\r');
  text_->setPlainText(shown);
  text_->moveCursor(QTextCursor::End);
}

void mvkDock::AppendText(const QString& text) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.remove('\r');
  // A cursor of its own leaves the user's selection from being overwritten. A CR LF split over two
  // calls still gives one break.
  QTextCursor cursor(text_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(shown);
  text_->moveCursor(QTextCursor::End);
}

void mvkDock::SetIsTextLocked(bool locked) {
  if (locked == IsTextLocked()) return;
  text_->setReadOnly(locked);
  emit IsTextLockedChanged();
}

void mvkDock::SetIsTextVisible(bool visible) {
  // The flag is kept apart because isVisible() is also false while the panel itself is hidden.
  if (visible == textVisible_) return;
  textVisible_ = visible;
  text_->setVisible(visible);
  emit IsTextVisibleChanged();
}

void mvkDock::SetToolTipText(const QString& tip) {
  if (tip == ToolTipText()) return;
  label_->setToolTip(tip);
  emit ToolTipTextChanged();
}

QColor mvkDock::BackColor() const { return text_->palette().color(QPalette::Base); }
void mvkDock::SetBackColor(const QColor& color) {
  if (color == BackColor()) return;
  QPalette p = text_->palette();
  p.setColor(QPalette::Base, color);
  text_->setPalette(p);
  emit BackColorChanged();
}

QColor mvkDock::ForeColor() const { return text_->palette().color(QPalette::Text); }
void mvkDock::SetForeColor(const QColor& color) {
  if (color == ForeColor()) return;
  QPalette p = text_->palette();
  p.setColor(QPalette::Text, color);
  text_->setPalette(p);
  emit ForeColorChanged();
}

void mvkDock::SetMaxLength(int length) {
  if (length == maxLength_) return;
  // Zero means no limit, and negative lengths become zero. A longer text stays until its next
  // change.
  maxLength_ = length < 0 ? 0 : length;
  emit MaxLengthChanged();
}

int mvkDock::SelStart() const { return text_->textCursor().selectionStart(); }
int mvkDock::SelLength() const {
  const QTextCursor c = text_->textCursor();
  return c.selectionEnd() - c.selectionStart();
}
QString mvkDock::SelText() const { return text_->textCursor().selectedText().replace(QChar(0x2029), '\n'); }

void mvkDock::SetSelStart(int start) {
  QTextCursor c = text_->textCursor();
  // characterCount() includes the final paragraph mark: "abc" counts 4, so a start of 10 becomes
  // 3.
  c.setPosition(qBound(0, start, text_->document()->characterCount() - 1));
  text_->setTextCursor(c);
}

void mvkDock::SetSelLength(int length) {
  QTextCursor c = text_->textCursor();
  const int start = c.selectionStart();
  c.setPosition(start);
  // A negative length selects nothing; one past the end stops there.
  c.setPosition(qBound(start, start + length, text_->document()->characterCount() - 1), QTextCursor::KeepAnchor);
  text_->setTextCursor(c);
}

void mvkDock::SetSelText(const QString& text) { text_->textCursor().insertText(text); }

void mvkDock::resizeEvent(QResizeEvent*) { Layout(); }

// Positions follow the control's size; each step stands on its own.
void mvkDock::Layout() {
  const auto px = [this](double t) { return TwipsToPixelsX(this, t); };
  const auto py = [this](double t) { return TwipsToPixelsY(this, t); };
  frame_->setGeometry(0, 0, width(), height());
  // The label below reaches up to close_->x(), so the box has to be moved first.
  close_->move(qMax(0, frame_->width() - 2 - close_->width()), py(120));
  // Tall enough for the desktop font, which may be larger than the designed one.
  label_->setGeometry(px(120), py(165), qMax(0, close_->x() - px(120)), qMax(py(195), label_->sizeHint().height()));
  separatorY_ = py(450);
  // 240 is a margin of 120 on both sides; 710 is the top of 590 plus 120 below.
  text_->setGeometry(px(120), py(590), qMax(0, frame_->width() - px(240)), qMax(0, frame_->height() - py(710)));
  update();
}

void mvkDock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.drawLine(2, separatorY_, width() - 2, separatorY_);
  painter.setPen(Qt::white);
  painter.drawLine(2, separatorY_ + 1, width() - 2, separatorY_ + 1);
}

}  // namespace zelvane
