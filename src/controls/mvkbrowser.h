// mvkBrowser: a one-line field for a folder path with a "..." button inside
// its right end (or Alt+Down) that opens the folder picker on the current path
// and writes the chosen folder back. Nothing checks the typed text.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace zelvane {

class mvkBrowser : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Text READ Text WRITE SetText USER true)
  Q_PROPERTY(QString WindowCaption READ WindowCaption WRITE SetWindowCaption)
  Q_PROPERTY(bool BrowseFolder READ BrowseFolder WRITE SetBrowseFolder)
  Q_PROPERTY(bool Locked READ Locked WRITE SetLocked)
  Q_PROPERTY(QString ToolTipText READ ToolTipText WRITE SetToolTipText)

 public:
  explicit mvkBrowser(QWidget* parent = nullptr);

  QString Text() const;
  void SetText(const QString& New_Text);
  const QString& WindowCaption() const { return caption_; }
  void SetWindowCaption(const QString& New_WindowCaption);
  bool BrowseFolder() const { return browse_; }
  void SetBrowseFolder(bool New_BrowseFolder);
  // The field refuses typing while locked.
  bool Locked() const;
  void SetLocked(bool New_Locked);
  // The tool tip of the "..." button.
  QString ToolTipText() const;
  void SetToolTipText(const QString& New_ToolTipText);

  // The browse steps: ButtonClick, then, when BrowseFolder, the picker.
  void Browse();

  QLineEdit* Text1() const { return text_; }
  QPushButton* cmdOpen() const { return button_; }

 signals:
  void ButtonClick();
  void OnSelectFolder();
  void Change();
  void PropertyChanged(const QString& name);
  void Click();
  void DblClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QLineEdit* text_;
  QPushButton* button_;
  QString caption_ = "Choisir un répertoire";
  bool browse_ = true;
};

}  // namespace zelvane
