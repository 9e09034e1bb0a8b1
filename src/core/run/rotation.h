// Rotation of a set's earlier archives before a run: the oldest surplus
// archives are deleted, the others renumbered 01 (oldest) upwards by age, and
// the engine is handed the path of the new archive, which takes the next number.
#pragma once

#include <string>

#include "core/run/runreporter.h"
#include "core/zip/zipsetup.h"

namespace zelvane {

// `setFileName` is the set file's name with its extension (Daily.zlv); `kept`
// the number of archives kept, new one included. Returns the new archive's
// number, or 0 when the rotation failed (the reporter then says why).
int RotateArchives(const std::string& destination, const std::string& setFileName, int kept, ZipSetup& zip,
                   RunReporter& reporter);

}  // namespace zelvane
