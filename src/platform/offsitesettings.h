// Where each set's archives are copied off site: the user's settings, keyed by
// the set file's absolute path (the set file itself has no room for it).
// Section "Offsite": for each set, its rclone location, the number of
// archives the remote keeps (0: as many as the set keeps), the set file's
// identity on remotes and the archives its runs uploaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/offsite/offsite.h"

namespace zelvane {

// The remote of the set file at `setPath` (absolute), if it has one. A remote
// without an identity yet gets one (machine name, machine id and set path),
// kept from then on, whatever the machine is called later.
std::optional<offsite::Remote> LoadRemote(const std::string& setPath);
// Gives the set its remote, or takes it away (nullopt). The remote must have
// passed offsite::CheckLocation and CheckKeep. The identity and the uploads
// recorded stay as they are.
void SaveRemote(const std::string& setPath, const std::optional<offsite::Remote>& remote);
// What the set file's runs uploaded, as a copy left them.
void SaveUploads(const std::string& setPath, const std::vector<offsite::UploadedCopy>& copies);

// This machine's id: /etc/machine-id (or $ZELVANE_MACHINE_ID_FILE, for
// tests and containers); "" when there is none.
std::string MachineId();

}  // namespace zelvane
