// Preparing the zip engine for a run: the earlier archives rotated, the
// options set, and one file spec handed per source entry, or per folder below
// a folder entry that includes its subfolders.
#pragma once

#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/messages.h"
#include "core/run/runreporter.h"
#include "core/zip/zipsetup.h"

namespace zelvane {

// The engine's level for a compression index (0 "Maximale" … 3 "Aucune"), or
// -1 when the index names none.
int ZipLevelOfIndex(int index);

// Hands one source entry to the engine: an "A" entry (folder/mask) becomes one
// file spec per folder of ListSubfolders, in its order; any other goes unchanged.
void AddSourceEntry(char kind, const std::string& text, ZipSetup& zip);

struct RunInputs {
  std::string setPath;  // the set file to run
  CipherKeys keys;
};

// Prepares `zip` from the set file. The version line goes through `ui` when it
// is not the program's; `password` receives the clear password when the set
// is encrypted. False when the run must stop before the engine starts; the
// reporter then holds the reason.
bool PrepareFromSetFile(const RunInputs& inputs, ZipSetup& zip, RunReporter& reporter, MessageSink& ui,
                        std::string& password);

// The set as the editor window shows it, unsaved changes included.
struct EditorSet {
  std::string destination;   // the path box's text
  std::string setFileName;   // file-name part of the current set path ("Sans Titre.zlv" when unnamed)
  int kept = 3;              // the counter's value
  int compressionIndex = 0;  // the selected entry, -1 for none
  bool encrypt = false;
  std::string password;      // clear
  int includeEmptyFolders = 0;  // the box's state; the undetermined state counts as set
  struct Row {
    std::string text;
    bool folderTree = false;  // the row shows the image of "A" entries
  };
  std::vector<Row> rows;
};

// Prepares `zip` from the editor's set: rotation first, then the options and
// the file specs. False when the run must stop (the reporter says why).
bool PrepareFromEditor(const EditorSet& set, ZipSetup& zip, RunReporter& reporter, std::string& password);

}  // namespace zelvane
