// The preparation of a run from the set file at `path`.
#pragma once

#include <string>

#include "run/frmexecution.h"

namespace zelvane {

frmExecution::Preparation PreparationFromSetFile(const std::string& path);

}  // namespace zelvane
