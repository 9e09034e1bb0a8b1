/*
 * Makes a uniquely named private folder, seals the file restored into it, and deletes everything
 * when the object goes. If the folder cannot be made, path_ stays empty, which callers see through
 * Made().
 */
#include "restore/preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zelvane {

PreviewFolder::PreviewFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  const std::string base = runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime, error)
                               ? runtime
                               : std::filesystem::temp_directory_path(error).string();
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a null.
  std::vector<char> pattern(base.begin(), base.end());
  const std::string leaf = "/zelvane-apercu-XXXXXX";
  pattern.insert(pattern.end(), leaf.begin(), leaf.end());
  pattern.push_back('\0');
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern.data();  // mode 0700
}

PreviewFolder::~PreviewFolder() {
  if (path_.empty()) return;
  std::error_code error;
  // Folders made read-only by nobody but us: written back so they can be emptied.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error))
    if (entry.is_directory(error)) ::chmod(entry.path().c_str(), 0700);
  std::filesystem::remove_all(path_, error);
}

std::string PreviewFolder::SealedFile() const {
  std::error_code error;
  // Returns the first regular file found. Links are ruled out separately because is_regular_file
  // follows them.
  for (const auto& entry : std::filesystem::directory_iterator(path_, error))
    if (entry.is_regular_file(error) && !entry.is_symlink(error)) {
      ::chmod(entry.path().c_str(), 0400);
      return entry.path().string();
    }
  return {};
}

}  // namespace zelvane
