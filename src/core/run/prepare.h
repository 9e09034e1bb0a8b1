// Preparing the zip engine for a run: the set read and checked, the run begun
// in its destination (lock and rotation), the options set, and one file spec
// handed per source entry, or per folder below a folder entry that includes
// its subfolders.
#pragma once

#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/messages.h"
#include "core/run/backuprun.h"
#include "core/run/exclusions.h"
#include "core/run/leaveout.h"
#include "core/run/runreporter.h"
#include "core/run/runset.h"
#include "core/zip/zipsetup.h"

namespace zelvane {

// Hands one source entry to the engine: an "A" entry (folder/mask) becomes one
// file spec per folder of ListSubfolders, in its order; any other goes unchanged.
// Folders that `excluded` or `leaveOut` leave out are not walked.
void AddSourceEntry(char kind, const std::string& text, ZipSetup& zip, const Exclusions* excluded = nullptr,
                    LeaveOut* leaveOut = nullptr);

struct RunInputs {
  std::string setPath;  // the set file to run
  CipherKeys keys;
};

// Prepares `zip` from the set file. The version line goes through `ui` when it
// is not the program's; `password` receives the clear password when the set
// is encrypted. False when the run must stop before the engine starts; the
// reporter then holds the reason, `run` its kind, and the destination is as
// it was. The run is recorded as the set file's last run.
bool PrepareFromSetFile(const RunInputs& inputs, BackupRun& run, ZipSetup& zip, RunReporter& reporter,
                        MessageSink& ui, std::string& password);

// The same from the editor's set, recorded as the last run of its set file
// when it has one.
bool PrepareFromEditor(const EditorSet& set, BackupRun& run, ZipSetup& zip, RunReporter& reporter,
                       std::string& password);

}  // namespace zelvane
