// frmMessage: the engine's warnings and errors of one run, on demand.
#pragma once

#include <QDialog>
#include <QPushButton>

#include "controls/mvkdock.h"

namespace zelvane {

class frmMessage : public QDialog {
  Q_OBJECT
 public:
  explicit frmMessage(QWidget* owner);
  zelvane::mvkDock* Dock() const { return dock_; }

 signals:
  void Unloaded();  // the window closed; the run window rearranges its buttons

 protected:
  void done(int result) override;

 private:
  zelvane::mvkDock* dock_;
  QPushButton* cmdFermer_;
};

}  // namespace zelvane
