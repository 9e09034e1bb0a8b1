// A backup set checked for a run. The whole set is read and checked before
// anything in its destination is touched: a set file that is damaged, or a
// set without a usable destination or name, never starts a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cipher.h"
#include "core/messages.h"
#include "core/setfile.h"

namespace zelvane {

struct RunSet {
  std::string destination;   // absolute, without a trailing "/" (but "/" itself)
  std::string setName;       // the set file's name without its extension
  int kept = 3;
  int level = -1;            // the engine's level, -1 to keep its default
  bool encrypt = false;
  std::string password;      // clear
  std::optional<bool> includeEmptyFolders;  // unset: a set file of another version
  std::vector<SourceEntry> sources;
};

// A checked set, or the French text that says why the run cannot start.
struct RunSetCheck {
  std::optional<RunSet> set;
  std::string message;
};

// The set file at `path` (an absolute path). The version line goes through
// `ui` when it is not the program's.
RunSetCheck ReadSetForRun(const std::string& path, const CipherKeys& keys, MessageSink& ui);
// The same for the bytes of the set file at `path`.
RunSetCheck CheckSetFileForRun(std::string_view bytes, const std::string& path, const CipherKeys& keys,
                               MessageSink& ui);

// The set as the editor window shows it, unsaved changes included.
struct EditorSet {
  std::string destination;   // the path box's text
  std::string setFileName;   // file-name part of the current set path ("Sans Titre.zlv" when unnamed)
  std::string setPath;       // the current set path, "" when unnamed
  int kept = 3;              // the counter's value
  int compressionIndex = 0;  // the selected entry, -1 for none
  bool encrypt = false;
  std::string password;      // clear
  int includeEmptyFolders = 0;  // the box's state; the undetermined state counts as set
  struct Row {
    std::string text;
    bool folderTree = false;  // the row shows the image of "A" entries
    char kind = 'B';          // the row's kind letter: "X" rows name one file, taken literally
  };
  std::vector<Row> rows;
};

RunSetCheck CheckEditorSet(const EditorSet& set);

// The engine's level for a compression index (0 "Maximale" … 3 "Aucune"), or
// -1 when the index names none.
int ZipLevelOfIndex(int index);

}  // namespace zelvane
