// mvkDock: a framed panel with a caption, a close box that rises under the
// pointer, a separator and a multi-line text area filling the rest.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>

namespace zelvane {

// The 16 × 16 close box; drawn raised while the pointer is over it.
class DockCloseBox : public QWidget {
  Q_OBJECT
 public:
  explicit DockCloseBox(QWidget* parent);
  bool IsHovered() const { return hovered_; }
  int RaiseCount() const { return raises_; }  // how often it was drawn raised

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetHovered(bool on);
  bool hovered_ = false;
  int raises_ = 0;
};

class mvkDock : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption NOTIFY CaptionChanged)
  Q_PROPERTY(QString Text READ Text WRITE SetText NOTIFY Change)
  Q_PROPERTY(bool IsTextLocked READ IsTextLocked WRITE SetIsTextLocked NOTIFY IsTextLockedChanged)
  Q_PROPERTY(bool IsTextVisible READ IsTextVisible WRITE SetIsTextVisible NOTIFY IsTextVisibleChanged)
  Q_PROPERTY(QString ToolTipText READ ToolTipText WRITE SetToolTipText NOTIFY ToolTipTextChanged)
  Q_PROPERTY(QColor BackColor READ BackColor WRITE SetBackColor NOTIFY BackColorChanged)
  Q_PROPERTY(QColor ForeColor READ ForeColor WRITE SetForeColor NOTIFY ForeColorChanged)
  Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength NOTIFY MaxLengthChanged)
  Q_PROPERTY(int SelStart READ SelStart WRITE SetSelStart NOTIFY SelectionChanged)
  Q_PROPERTY(int SelLength READ SelLength WRITE SetSelLength NOTIFY SelectionChanged)
  Q_PROPERTY(QString SelText READ SelText WRITE SetSelText NOTIFY SelectionChanged)

 public:
  explicit mvkDock(QWidget* parent = nullptr);

  QString Caption() const { return label_->text(); }
  void SetCaption(const QString& caption);
  // The text with "\n" line breaks; CR LF and CR CR LF written in read as one break.
  QString Text() const { return text_->toPlainText(); }
  void SetText(const QString& text);
  // Adds to the end of the text; costs what is added, not what is there.
  void AppendText(const QString& text);
  bool IsTextLocked() const { return text_->isReadOnly(); }
  void SetIsTextLocked(bool locked);
  bool IsTextVisible() const { return textVisible_; }
  void SetIsTextVisible(bool visible);
  QString ToolTipText() const { return label_->toolTip(); }
  void SetToolTipText(const QString& tip);
  QColor BackColor() const;
  void SetBackColor(const QColor& color);
  QColor ForeColor() const;
  void SetForeColor(const QColor& color);
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int length);
  int SelStart() const;
  void SetSelStart(int start);
  int SelLength() const;
  void SetSelLength(int length);
  QString SelText() const;
  void SetSelText(const QString& text);

  QLabel* CaptionLabel() const { return label_; }
  DockCloseBox* CloseBox() const { return close_; }
  QPlainTextEdit* TextArea() const { return text_; }

 signals:
  void Change();
  void OnClose();
  void CaptionChanged();
  void IsTextLockedChanged();
  void IsTextVisibleChanged();
  void ToolTipTextChanged();
  void BackColorChanged();
  void ForeColorChanged();
  void MaxLengthChanged();
  void SelectionChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Layout();
  int separatorY_ = 0;
  QFrame* frame_;
  DockCloseBox* close_;
  QLabel* label_;
  QPlainTextEdit* text_;
  bool textVisible_ = true;
  int maxLength_ = 0;
  bool trimming_ = false;  // cutting text past MaxLength
};

}  // namespace zelvane
