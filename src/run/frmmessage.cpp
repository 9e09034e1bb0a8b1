/*
 * A fixed-size window with a text dock and a closing button. The button, Escape and the title
 * bar's close all pass through done, which emits Unloaded; the run window then discards this one
 * and makes another, with no earlier text, when next needed.
 */
#include "run/frmmessage.h"

#include "controls/twips.h"

namespace zelvane {

frmMessage::frmMessage(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("frmMessage");
  setWindowTitle(QStringLiteral("Zelvane"));
  setFixedSize(TwipsToPixelsX(this, 6750), TwipsToPixelsY(this, 4410));
  dock_ = new mvkDock(this);
  dock_->setObjectName("mvkDock");
  dock_->SetCaption(QStringLiteral("Messages"));
  dock_->SetIsTextLocked(false);
  dock_->setGeometry(0, 0, TwipsToPixelsX(this, 6735), TwipsToPixelsY(this, 3855));
  cmdFermer_ = new QPushButton(QStringLiteral("Fermer"), this);
  cmdFermer_->setObjectName("cmdFermer");
  cmdFermer_->setGeometry(TwipsToPixelsX(this, 2640), TwipsToPixelsY(this, 3960), TwipsToPixelsX(this, 1575),
                          TwipsToPixelsY(this, 375));
  cmdFermer_->setDefault(true);
  connect(cmdFermer_, &QPushButton::clicked, this, &QDialog::accept);
}

void frmMessage::done(int result) {
  QDialog::done(result);
  // Emitted last, once the dialog is hidden and its result set.
  emit Unloaded();
}

}  // namespace zelvane
