#include "editor/frmbrowse.h"

#include <QKeyEvent>
#include <QPushButton>

#include "controls/filenames.h"
#include "controls/mvkrepertoire.h"
#include "controls/twips.h"
#include "editor/dialogkeys.h"
#include "platform/dialogs.h"

namespace zelvane {

frmBrowse::frmBrowse(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("frmBrowse");
  setWindowTitle("Choisir un répertoire");
  setModal(true);
  auto px = [this](int x, int y, int w, int h) {
    return QRect(TwipsToPixelsX(this, x), TwipsToPixelsY(this, y), TwipsToPixelsX(this, w), TwipsToPixelsY(this, h));
  };
  setFixedSize(TwipsToPixelsX(this, 4485), TwipsToPixelsY(this, 3900));
  tree_ = new mvkRepertoire(this);
  tree_->setObjectName("mvkRep");
  tree_->setGeometry(px(0, 0, 4455, 3135));
  const char* captions[] = {"&OK", "&Annuler"};
  const int lefts[] = {840, 2640};
  for (int i = 0; i < 2; ++i) {
    auto* button = new QPushButton(captions[i], this);
    button->setObjectName(QString("cmdCmd(%1)").arg(i));
    button->setAutoDefault(false);  // Enter chooses nothing
    button->setGeometry(px(lefts[i], 3360, 1095, 375));
    connect(button, &QPushButton::clicked, this, [this, i] { cmdCmd_Click(i); });
  }
}

// OK answers the tree's Path (empty when it reported nothing); both buttons
// end the modal display. A path that a set file cannot hold is refused.
void frmBrowse::cmdCmd_Click(int index) {
  if (index == 0) {
    if (const QString refusal = NotUtf8Refusal(tree_->Path()); !refusal.isEmpty()) {
      CurrentDialogs().Show(refusal.toStdString(), MsgIcon::Error, MsgButtons::Ok);
      return;
    }
    tag_ = tree_->Path();
  }
  hide();
}

// Neither Enter nor Escape stands for a button here.
void frmBrowse::keyPressEvent(QKeyEvent* event) {
  if (!SwallowEnterAndEscape(event)) QDialog::keyPressEvent(event);
}

}  // namespace zelvane
