// The four most recently opened or saved sets, at the end of the editor's
// "&Fichier" menu and in the settings store (section "MRU", keys "1" to "4").
// The menu entries are the list: each carries its path in its data.
#pragma once

#include <QAction>
#include <QString>
#include <array>

namespace zelvane {

struct MruMenu {
  // [0] the separator, [1]..[4] the recent sets, most recent first.
  std::array<QAction*, 5> mnuMRU{};
};

// The file-name part of a path, as a caption shows it.
QString MRUName(const QString& path);
// Fills the entries from the settings store, stopping at the first empty key.
void LoadMRU(MruMenu& menu);
// Puts `path` first (nothing changes when it is first already) and saves.
void AddMRU(MruMenu& menu, const QString& path);
// Writes the visible entries to the settings store.
void SaveMRU(const MruMenu& menu);
// The path of entry i (1..4), "" when it is hidden.
QString MRUPath(const MruMenu& menu, int i);

}  // namespace zelvane
