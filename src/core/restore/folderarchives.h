// The archives a folder holds, of every set, for a restore without the set
// file (lost with the computer, or never saved): sets are told by the names
// runs give their archives, NAME + two digits + ".zip" (and the names a run
// leaves them under for a while, see core/run/rotation.h); any other ZIP file
// of the folder is listed apart.
#pragma once

#include <string>
#include <vector>

#include "core/restore/archives.h"

namespace zelvane::restore {

struct SetArchives {
  std::string setName;  // "" for the other ZIP files of the folder
  std::vector<ArchiveFile> archives;  // newest first
};

struct FolderArchives {
  bool ok = false;
  std::string message;  // French, when !ok
  std::vector<SetArchives> sets;  // by set name (byte order), the other ZIP files last
};

FolderArchives ListFolderArchives(const std::string& folder);

// Whether `path` names a ZIP file by its extension (".zip", any case).
bool ZipName(const std::string& path);

}  // namespace zelvane::restore
