// frmBrowse: a small modal window to pick one folder in a directory tree. The
// caller sets the caption, opens the tree on a folder, shows the window and
// reads Tag: the chosen folder after OK, empty otherwise. "Nouveau dossier"
// makes a folder in the one selected.
#pragma once

#include <QDialog>

namespace zelvane {

class mvkRepertoire;

class frmBrowse : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString Tag READ Tag)

 public:
  explicit frmBrowse(QWidget* owner = nullptr);

  mvkRepertoire* mvkRep() const { return tree_; }
  const QString& Tag() const { return tag_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void cmdCmd_Click(int index);
  void NewFolder();

  mvkRepertoire* tree_;
  QString tag_;
};

}  // namespace zelvane
