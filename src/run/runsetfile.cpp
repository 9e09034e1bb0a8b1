/*
 * Wraps a set file's path in a callable; exclusions and cipher keys are loaded when the run calls
 * it, not when it is built.
 */
#include "run/runsetfile.h"

#include "core/run/prepare.h"
#include "platform/dialogs.h"
#include "platform/exclusionsettings.h"
#include "platform/settings.h"

namespace zelvane {

frmExecution::Preparation PreparationFromSetFile(const std::string& path) {
  return [path](BackupRun& run, ZipSetup& zip, RunReporter& reporter, std::string& password) {
    run.SetExclusions(LoadExclusions(path));
    return PrepareFromSetFile({path, LoadCipherKeys()}, run, zip, reporter, CurrentDialogs(), password);
  };
}

}  // namespace zelvane
