// A private folder for the copy of one file opened to be looked at before it
// is restored: made readable by its owner alone, the copy read-only, all of
// it removed when the folder is dropped.
#pragma once

#include <string>

namespace zelvane {

class PreviewFolder {
 public:
  // In $XDG_RUNTIME_DIR when there is one, else in the temporary folder.
  PreviewFolder();
  ~PreviewFolder();  // removes the folder and what it holds
  PreviewFolder(const PreviewFolder&) = delete;
  PreviewFolder& operator=(const PreviewFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // The one file restored into the folder made read-only: its path; "" when there is none.
  std::string SealedFile() const;

 private:
  std::string path_;
};

}  // namespace zelvane
