// frmAddFiles: "Ajout de données", where the user picks files in a folder, or
// a whole folder with a mask and with or without its subfolders, to add to the
// open backup set. Remembers the folder last shown, the file list's view and
// whether hidden items are shown (Ctrl+H or the check box).
#pragma once

#include <QDialog>
#include <QPixmap>
#include <array>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zelvane {

class cVSplitter;
class frmEdition;
class mvkFichier;
class mvkRepertoire;

// The view toggle's pictures, 46 × 22 pixels: resource 11 the list view, 12
// the report view (the view plus 9), the current view's button drawn pressed.
QPixmap ViewPicture(int resource);

class frmAddFiles : public QDialog {
  Q_OBJECT
 public:
  explicit frmAddFiles(frmEdition& editor);
  ~frmAddFiles() override;

  mvkRepertoire* Tree() const { return mvkRep_; }
  mvkFichier* Files() const { return mvkFich_; }
  cVSplitter* Splitter() const { return splitter_; }
  QLabel* ViewToggle() const { return imaView_; }
  // The resource number of the picture the view toggle shows.
  int ViewResource() const { return viewResource_; }

  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void ClearFrameTitle();
  void OnPathChange(const QString& newPath);
  void OnColumnClick(int column);
  void OnChoice();
  void SwitchView();
  void ShowViewPicture(int view);
  void OnOK();
  void ShowHidden(bool on);

  frmEdition& editor_;
  QGroupBox* fraChoix_;
  std::array<QRadioButton*, 2> optChoix_{};
  QLabel* lblMasque_;
  QLineEdit* txtMask_;
  QCheckBox* chkSsRep_;
  QLabel* imaView_;
  mvkRepertoire* mvkRep_;
  QFrame* Frame1_;
  mvkFichier* mvkFich_;
  QCheckBox* chkElementsCaches_;
  QPushButton* cmdOK_;
  QPushButton* cmdAnnuler_;
  cVSplitter* splitter_ = nullptr;
  int viewResource_ = 0;
};

}  // namespace zelvane
