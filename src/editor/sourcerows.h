// Rows of the editor's source list: the path text, the kind letter as a hidden
// second column, and a small image from the list's image store.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QTreeWidget>
#include <vector>

namespace zelvane {

// Images keyed by text; indexes count from 1, 0 means no image. A key is
// found without a walk over the images.
class ImageStore {
 public:
  ImageStore();  // image 1 "$MVKREP" (a folder), image 2 "$MVKSREP" (a folder with subfolders)
  int IndexOf(const QString& key) const;  // 0 when absent
  int Add(const QString& key, const QIcon& icon);  // 0 when refused (no icon)
  QIcon Icon(int index) const;
  int Count() const { return static_cast<int>(images_.size()); }

  static constexpr int kFolder = 1;      // "$MVKREP", kind "B"
  static constexpr int kFolderTree = 2;  // "$MVKSREP", kind "A"

 private:
  std::vector<std::pair<QString, QIcon>> images_;
  QHash<QString, int> indexes_;
};

// The MIME type of a name, from the name alone (its extension), as the file
// list gives it; names without one are mostly "application/octet-stream".
QString TypeName(const QString& name);
// The small icon the desktop shows for files of that MIME type.
QIcon TypeIcon(const QString& typeName);

// The image index of the name's type, keyed by its MIME type: the icon is
// looked up and added the first time only, so a thousand files of one type
// share one image; 0 when there is no icon.
int GetIconIndex(const QString& name, ImageStore& store);

// Appends a row of kind 'X', 'A' or 'B' with its image.
QTreeWidgetItem* AppendSourceRow(QTreeWidget* list, ImageStore& store, char kind, const QString& path);

// Role of the image index in a row's first column.
inline constexpr int kImageIndexRole = Qt::UserRole + 1;

}  // namespace zelvane
