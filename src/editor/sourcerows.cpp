#include "editor/sourcerows.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

#include "core/paths.h"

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
  painter.drawPixmap(6, 6, 10, 10, folder.pixmap(10, 10));
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

ImageStore::ImageStore() {
  images_.emplace_back(QStringLiteral("$MVKREP"), FolderIcon(false));
  images_.emplace_back(QStringLiteral("$MVKSREP"), FolderIcon(true));
}

int ImageStore::IndexOf(const QString& key) const {
  for (std::size_t i = 0; i < images_.size(); ++i)
    if (images_[i].first == key) return static_cast<int>(i) + 1;
  return 0;
}

int ImageStore::Add(const QString& key, const QIcon& icon) {
  if (icon.isNull()) return 0;
  images_.emplace_back(key, icon);
  return Count();
}

QIcon ImageStore::Icon(int index) const {
  return index >= 1 && index <= Count() ? images_[static_cast<std::size_t>(index) - 1].second : QIcon();
}

QIcon TypeIcon(const QString& name) {
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

int GetIconIndex(const QIcon& icon, const QString& name, ImageStore& store) {
  QString key = QString::fromStdString(GetExtension(name.toStdString()));
  if (key.isEmpty()) key = name;
  if (const int index = store.IndexOf(key); index != 0) return index;
  return store.Add(key, icon);
}

QTreeWidgetItem* AppendSourceRow(QTreeWidget* list, ImageStore& store, char kind, const QString& path) {
  int image = ImageStore::kFolder;
  if (kind == 'X') image = GetIconIndex(TypeIcon(QString::fromStdString(GetNamePart(path.toStdString()))), path, store);
  if (kind == 'A') image = ImageStore::kFolderTree;
  auto* item = new QTreeWidgetItem(list, QStringList{path, QString(QChar(kind))});
  item->setData(0, kImageIndexRole, image);
  item->setIcon(0, store.Icon(image));
  item->setToolTip(0, path);  // the column cuts long paths
  return item;
}

}  // namespace zelvane
