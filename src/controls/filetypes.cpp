/*
 * Looks a name up in the desktop's MIME database without opening the file, and remembers answers
 * in a static table emptied once it passes 100000 names.
 */
#include "controls/filetypes.h"

#include <QHash>
#include <QMimeDatabase>

namespace zelvane {

QMimeType FileTypeOf(const QString& name) {
  static const QMimeDatabase db;
  static QHash<QString, QMimeType> byName;
  if (auto it = byName.constFind(name); it != byName.constEnd()) return *it;
  if (byName.size() > 100000) byName.clear();  // bounded, whatever the folders listed
  const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  byName.insert(name, type);
  return type;
}

}  // namespace zelvane
