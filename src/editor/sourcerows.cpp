/*
 * Adds rows to the source list and picks the image of each. For a file, the name gives a MIME
 * type, and the type's name is the key into the image store: the first file of a type adds the
 * icon, later ones reuse its index. Folder rows skip that search and use the two images the store
 * adds when it is built.
 */
#include "editor/sourcerows.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

#include "controls/filetypes.h"

namespace zelvane {
namespace {

QIcon FolderIcon(bool withSubfolders) {
  QIcon folder = QIcon::fromTheme(QStringLiteral("folder"), QApplication::style()->standardIcon(QStyle::SP_DirIcon));
  if (!withSubfolders) return folder;
  // The folder with a small second folder in its corner: it holds subfolders.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.drawPixmap(0, 0, 12, 12, folder.pixmap(12, 12));
  // Drawn last to lie on top: it spans pixels 6 to 15, the large folder 0 to 11.
  painter.drawPixmap(6, 6, 10, 10, folder.pixmap(10, 10));
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

ImageStore::ImageStore() {
  // The order matters: these become images 1 and 2, the values of kFolder and kFolderTree.
  Add(QStringLiteral("$MVKREP"), FolderIcon(false));
  Add(QStringLiteral("$MVKSREP"), FolderIcon(true));
}

int ImageStore::IndexOf(const QString& key) const { return indexes_.value(key, 0); }

int ImageStore::Add(const QString& key, const QIcon& icon) {
  if (icon.isNull()) return 0;
  images_.emplace_back(key, icon);
  // Count() already includes the new image here, so it is that image's index counted from 1.
  if (!indexes_.contains(key)) indexes_.insert(key, Count());  // a key added again is found at its first image
  return Count();
}

QIcon ImageStore::Icon(int index) const {
  return index >= 1 && index <= Count() ? images_[static_cast<std::size_t>(index) - 1].second : QIcon();
}

QString TypeName(const QString& name) { return FileTypeOf(name).name(); }

QIcon TypeIcon(const QString& typeName) {
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForName(typeName);
  // Goes from the type's own icon to its generic one, then to the style's plain file icon.
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

int GetIconIndex(const QString& name, ImageStore& store) {
  const QString key = TypeName(name);
  if (const int index = store.IndexOf(key); index != 0) return index;
  return store.Add(key, TypeIcon(key));
}

QTreeWidgetItem* AppendSourceRow(QTreeWidget* list, ImageStore& store, char kind, const QString& path) {
  // The default serves kind 'B', which neither test below changes.
  int image = ImageStore::kFolder;
  // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path.
  if (kind == 'X') image = GetIconIndex(path.mid(path.lastIndexOf(u'/') + 1), store);
  if (kind == 'A') image = ImageStore::kFolderTree;
  auto* item = new QTreeWidgetItem(list, QStringList{path, QString(QChar(kind))});
  item->setData(0, kImageIndexRole, image);
  item->setIcon(0, store.Icon(image));
  item->setToolTip(0, path);  // the column cuts long paths
  return item;
}

}  // namespace zelvane
