/*
 * Joins a line edit and a button into one control and carries a folder path between the field and
 * a modal picker. The button and the key filter both end in Browse, which announces the click,
 * runs the picker and writes a non-empty answer into the field. The field itself holds the path,
 * so Text and SetText go straight to it.
 */
#include "controls/mvkbrowser.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "controls/mvkrepertoire.h"
#include "controls/twips.h"
#include "core/setfile.h"
#include "editor/frmbrowse.h"

namespace zelvane {
namespace {
constexpr int kHeightTwips = 285;
}

mvkBrowser::mvkBrowser(QWidget* parent) : QWidget(parent) {
  text_ = new QLineEdit(this);
  text_->setObjectName("Text1");
  text_->installEventFilter(this);
  connect(text_, &QLineEdit::textChanged, this, [this] { emit Change(); });
  button_ = new QPushButton("...", this);
  button_->setObjectName("cmdOpen");
  // Otherwise Enter in a dialog could press this button instead of the dialog's own default.
  button_->setAutoDefault(false);
  button_->setFocusPolicy(Qt::TabFocus);
  button_->setAccessibleName(QStringLiteral("Parcourir"));
  button_->setAccessibleDescription(QStringLiteral("Choisit le dossier dans une fenêtre"));
  connect(button_, &QPushButton::clicked, this, &mvkBrowser::Browse);
  // Focus given to the control lands in the field, and Describe reaches the field through this
  // proxy.
  setFocusProxy(text_);
  setFixedHeight(TwipsToPixelsY(this, kHeightTwips));
  resize(TwipsToPixelsX(this, 3735), height());
}

QString mvkBrowser::Text() const { return text_->text(); }

void mvkBrowser::SetText(const QString& New_Text) {
  text_->setText(New_Text);
  emit PropertyChanged("Text");
}

void mvkBrowser::SetWindowCaption(const QString& New_WindowCaption) {
  caption_ = New_WindowCaption;
  emit PropertyChanged("WindowCaption");
}

void mvkBrowser::SetBrowseFolder(bool New_BrowseFolder) {
  browse_ = New_BrowseFolder;
  emit PropertyChanged("BrowseFolder");
}

bool mvkBrowser::Locked() const { return text_->isReadOnly(); }

void mvkBrowser::SetLocked(bool New_Locked) {
  text_->setReadOnly(New_Locked);
  emit PropertyChanged("Locked");
}

QString mvkBrowser::ToolTipText() const { return button_->toolTip(); }

void mvkBrowser::SetToolTipText(const QString& New_ToolTipText) {
  button_->setToolTip(New_ToolTipText);
  emit PropertyChanged("ToolTipText");
}

void mvkBrowser::Browse() {
  emit ButtonClick();
  if (!browse_) return;  // the host handles ButtonClick itself
  // exec() runs its own event loop, in which this control or the picker can be destroyed; both are
  // tested before use afterwards.
  const QPointer<mvkBrowser> self(this);
  // The picker exists for this one pick; its owner may go while it is shown.
  QPointer<frmBrowse> picker = new frmBrowse(window());
  picker->setWindowTitle(caption_);
  picker->mvkRep()->OpenAFolderOrHome(text_->text());
  picker->exec();
  // Read before the picker is deleted; an empty answer leaves the path alone and emits no
  // OnSelectFolder.
  const QString answer = picker ? picker->Tag() : QString();
  if (self && !answer.isEmpty()) text_->setText(answer);
  delete picker.data();
  // setText has emitted Change, whose listener may have deleted this control, so self is tested
  // again.
  if (self && !answer.isEmpty()) emit OnSelectFolder();
}

// Alt+Down, without Shift or Ctrl, browses; every other key is the field's.
bool mvkBrowser::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The mask drops other flags, such as the keypad one, that would spoil the comparison.
    const auto modifiers = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key->key() == Qt::Key_Down && modifiers == Qt::AltModifier) {
      Browse();
      return true;
    }
  }
  return false;
}

void mvkBrowser::resizeEvent(QResizeEvent*) {
  const int height = TwipsToPixelsY(this, kHeightTwips);
  // A changed height resizes the widget and re-enters this handler; the test ends that.
  if (this->height() != height) setFixedHeight(height);
  text_->setGeometry(0, 0, width(), height);
  const int side = TwipsToPixelsX(this, kHeightTwips);
  // At 15 twips per pixel the field is 19 pixels high and the button 19 by 15, two pixels in from
  // the top, right and bottom.
  button_->setGeometry(width() - side - 2, 2, side, TwipsToPixelsX(this, kHeightTwips - 4 * TwipsPerPixelX(this)));
  text_->setTextMargins(0, 0, side + 2, 0);
}

void mvkBrowser::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint())) emit Click();
}

void mvkBrowser::mouseDoubleClickEvent(QMouseEvent*) { emit DblClick(); }

}  // namespace zelvane
