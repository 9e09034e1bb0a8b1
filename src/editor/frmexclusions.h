// frmExclusions: the editor's "Exclusions..." dialog. Shows and changes what
// the runs of one saved set leave out: its own paths and patterns, and
// whether caches and trash stay out; a preview says, from a thread, how much
// of the set's sources that leaves out. Kept in the user's settings; the set
// file itself does not change.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/run/exclusionrules.h"

namespace zelvane {

class frmExclusions : public QDialog {
  Q_OBJECT
 public:
  using Rows = std::vector<std::pair<char, std::string>>;
  // `setPath`: the saved set's absolute path (the settings key); `rows`: its
  // source rows as the editor shows them ('A', 'B' or 'X', and the text).
  frmExclusions(const std::string& setPath, Rows rows, QWidget* owner = nullptr);
  ~frmExclusions() override;

  // The exclusions as the dialog shows them.
  ExclusionSettings Settings() const;
  // True while a preview is being computed.
  bool Previewing() const { return worker_.joinable(); }

 signals:
  void PreviewEnded();

 protected:
  // Return in the pattern box adds the pattern and does not close the dialog.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnAdd();
  void OnRemove();
  void OnOK();
  // Computes the preview again; one at a time, the newest asked last.
  void Preview();
  void StartPreview();

  std::string setPath_;
  Rows rows_;
  QListWidget* lstExclusions_;
  QLineEdit* txtMotif_;
  QPushButton* cmdAjouter_;
  QPushButton* cmdRetirer_;
  QCheckBox* chkCaches_;
  QLabel* lblApercu_;
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> stop_;
  bool again_ = false;  // asked again while one ran
};

}  // namespace zelvane
