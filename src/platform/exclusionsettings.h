// A set's own exclusions (patterns, and whether caches and trash are taken):
// the user's settings, keyed by the set file's absolute path, as the off-site
// copy is (the set file itself has no room for them). Section "Exclusions".
#pragma once

#include <string>

#include "core/run/exclusionrules.h"

namespace zelvane {

// The set's exclusions; none, caches and trash left out, when it has none.
ExclusionSettings LoadExclusions(const std::string& setPath);
// Replaces them; settings as a set without any are removed.
void SaveExclusions(const std::string& setPath, const ExclusionSettings& settings);

}  // namespace zelvane
