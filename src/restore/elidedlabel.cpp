/*
 * Keeps the full text apart from what QLabel shows, and works out the latter again on each new
 * text and each resize. Elide measures the text without its "&" markup, then puts the markup back
 * into the shortened form. The width hints ignore the text, so a long one cannot push the window
 * wider.
 */
#include "restore/elidedlabel.h"

#include <QResizeEvent>

namespace zelvane {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::SetFullText(const QString& text) {
  full_ = text;
  Elide();
}

QSize ElidedLabel::sizeHint() const { return {fontMetrics().averageCharWidth() * 20, QLabel::sizeHint().height()}; }

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void ElidedLabel::Elide() {
  // What the label shows: "&&" as "&", the access key's "&" dropped.
  const bool keys = buddy() != nullptr;
  QString shown;
  qsizetype key = -1;  // in `shown`
  for (qsizetype i = 0; i < full_.size(); ++i) {
    if (keys && full_[i] == '&' && i + 1 < full_.size()) {
      ++i;
      if (full_[i] != '&' && key < 0) key = shown.size();
    }
    shown += full_[i];
  }
  const int room = contentsRect().width();
  if (fontMetrics().horizontalAdvance(shown) <= room) {
    setText(full_);
    setToolTip(QString());
    return;
  }
  const QString elided = fontMetrics().elidedText(shown, Qt::ElideMiddle, room);
  if (!keys) {
    setText(elided);
  } else {
    // The start is kept: the access key stays where it was unless elided.
    const bool keyKept = key >= 0 && elided.left(key + 1) == shown.left(key + 1);
    QString text;
    for (qsizetype i = 0; i < elided.size(); ++i) {
      if (keyKept && i == key) text += '&';
      else if (elided[i] == '&') text += '&';
      text += elided[i];
    }
    setText(text);
  }
  setToolTip(shown);
}

}  // namespace zelvane
