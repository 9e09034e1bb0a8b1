// ElidedLabel: a one-line label that never asks for more width than it has.
// A text too long is elided in its middle ("…"), the whole text then its
// tool tip; an access key ("&A") at the start survives the elision.
#pragma once

#include <QLabel>

namespace zelvane {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // `text` as QLabel takes it: "&&" for "&", "&x" for an access key when the
  // label has a buddy.
  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();

  QString full_;
};

}  // namespace zelvane
