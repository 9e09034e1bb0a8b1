// frmManquants: the files missing from a folder, opened from the restore
// window on a folder of the tree: every file that some archive of the set
// holds below it and that the disk no longer has, each from the newest
// archive that holds it; restored in one go (all of them, or those
// selected), never over a file that is there.
#pragma once

#include <string>
#include <vector>

#include "restore/acrossdialog.h"

class QLabel;

namespace zelvane {

class frmManquants : public AcrossDialog {
  Q_OBJECT
 public:
  // `folder`: an absolute path; `archives`: the set's, newest first.
  frmManquants(std::vector<restore::ArchiveFile> archives, const std::string& folder, const std::string& setPassword,
               QWidget* parent = nullptr);

 protected:
  void Relist() override;

 private:
  const std::string folder_;
};

}  // namespace zelvane
