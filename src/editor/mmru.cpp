#include "editor/mmru.h"

#include "controls/filenames.h"
#include "platform/settings.h"

namespace zelvane {
namespace {

void SetEntry(MruMenu& menu, int i, const QString& path) {
  QAction* entry = menu.mnuMRU[static_cast<std::size_t>(i)];
  entry->setData(path);
  // "&" in a name is a character, not an access key; bytes that are not
  // UTF-8 show as the replacement mark.
  const QString name = ShownName(MRUName(path)).replace(QLatin1Char('&'), QStringLiteral("&&"));
  entry->setText(QStringLiteral("&%1. %2").arg(i).arg(name));
  entry->setVisible(true);
}

}  // namespace

QString MRUName(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

QString MRUPath(const MruMenu& menu, int i) {
  const QAction* entry = menu.mnuMRU[static_cast<std::size_t>(i)];
  return entry->isVisible() ? entry->data().toString() : QString();
}

void LoadMRU(MruMenu& menu) {
  for (int i = 1; i <= 4; ++i) {
    // Paths are bytes: one that is not UTF-8 comes back as it was.
    const QString path = FromFileName(GetBytesSetting(QStringLiteral("MRU"), QString::number(i)));
    if (path.isEmpty()) break;
    SetEntry(menu, i, path);
  }
  if (menu.mnuMRU[1]->isVisible()) menu.mnuMRU[0]->setVisible(true);
}

void AddMRU(MruMenu& menu, const QString& path) {
  int found = 0;
  for (int i = 1; i <= 4 && found == 0; ++i)
    if (MRUPath(menu, i) == path) found = i;
  if (found == 1) return;
  if (found == 0) {
    for (int d = 3; d >= 1; --d)
      if (menu.mnuMRU[static_cast<std::size_t>(d)]->isVisible()) SetEntry(menu, d + 1, MRUPath(menu, d));
  } else {
    for (int d = found - 1; d >= 1; --d) SetEntry(menu, d + 1, MRUPath(menu, d));
  }
  SetEntry(menu, 1, path);
  menu.mnuMRU[0]->setVisible(true);
  SaveMRU(menu);
}

void SaveMRU(const MruMenu& menu) {
  for (int i = 1; i <= 4; ++i) {
    if (!menu.mnuMRU[static_cast<std::size_t>(i)]->isVisible()) break;
    SaveBytesSetting(QStringLiteral("MRU"), QString::number(i), ToFileName(MRUPath(menu, i)));
  }
}

}  // namespace zelvane
