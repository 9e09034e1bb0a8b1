// Where each set's archives are copied off site: the user's settings, keyed by
// the set file's absolute path (the set file itself has no room for it).
// Section "Offsite": for each set, its rclone location and the number of
// archives the remote keeps (0: as many as the set keeps).
#pragma once

#include <optional>
#include <string>

#include "core/offsite/offsite.h"

namespace zelvane {

// The remote of the set file at `setPath` (absolute), if it has one.
std::optional<offsite::Remote> LoadRemote(const std::string& setPath);
// Gives the set its remote, or takes it away (nullopt). The remote must have
// passed offsite::CheckLocation and CheckKeep.
void SaveRemote(const std::string& setPath, const std::optional<offsite::Remote>& remote);

}  // namespace zelvane
