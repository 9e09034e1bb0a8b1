#include "restore/contenttree.h"

#include <QApplication>
#include <QCollator>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <map>
#include <string>

#include "core/restore/restore.h"
#include "core/restore/searchkey.h"

namespace zelvane {
namespace {

constexpr int kSearchRole = Qt::UserRole + 2;  // column 0: SearchKey of the name
constexpr int kFolderRole = Qt::UserRole + 3;  // column 0: true for a folder
constexpr int kOrderRole = Qt::UserRole + 4;   // columns 1 and 2: bytes, seconds

QString Q(const std::string& text) { return QString::fromStdString(text); }

QIcon FolderIcon() {
  static const QIcon icon =
      QIcon::fromTheme(QStringLiteral("folder"), QApplication::style()->standardIcon(QStyle::SP_DirIcon));
  return icon;
}

// The desktop's icon for a file of this name's type, by its name alone;
// remembered by extension (by name when there is none).
QIcon FileIcon(const QString& name) {
  static QHash<QString, QIcon> byKey;
  const qsizetype dot = name.lastIndexOf('.');
  const QString key = dot > 0 ? name.mid(dot).toLower() : name;
  if (auto it = byKey.constFind(key); it != byKey.constEnd()) return *it;
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  if (byKey.size() > 10000) byKey.clear();
  byKey.insert(key, icon);
  return icon;
}

QStandardItem* NameItem(const std::string& storedName, const std::string& leaf, bool folder) {
  const QString name = QString::fromUtf8(leaf);
  auto* item = new QStandardItem(folder ? FolderIcon() : FileIcon(name), name);
  item->setData(QByteArray::fromStdString(storedName), kEntryNameRole);
  item->setData(SearchKey(name), kSearchRole);
  item->setData(folder, kFolderRole);
  item->setEditable(false);
  return item;
}

QStandardItem* OrderedItem(const QString& text, qlonglong order, Qt::Alignment alignment) {
  auto* item = new QStandardItem(text);
  item->setData(order, kOrderRole);
  item->setTextAlignment(alignment | Qt::AlignVCenter);
  item->setEditable(false);
  return item;
}

}  // namespace

QString SearchKey(const QString& text) {
  return QString::fromStdString(restore::SearchKey(text.toStdString()));
}

void FillContentModel(QStandardItemModel& model, const restore::ArchiveContent& content) {
  model.removeRows(0, model.rowCount());
  model.setHorizontalHeaderLabels({QStringLiteral("Nom"), QStringLiteral("Taille"), QStringLiteral("Modifié")});
  std::map<std::string, QStandardItem*> folders;  // by entry name
  const auto leafOf = [](const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
  };
  const auto parentOf = [](const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
  };
  const auto folderItem = [&](const std::string& name, auto& self) -> QStandardItem* {
    if (name.empty()) return model.invisibleRootItem();
    if (auto it = folders.find(name); it != folders.end()) return it->second;
    QStandardItem* parent = self(parentOf(name), self);
    QStandardItem* item = NameItem(name, leafOf(name), true);
    parent->appendRow({item, OrderedItem({}, -1, Qt::AlignRight), OrderedItem({}, 0, Qt::AlignLeft)});
    folders[name] = item;
    return item;
  };
  for (const restore::ArchiveEntry& e : content.entries) {
    std::string name = e.name;
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (name.empty()) continue;
    QStandardItem* item = nullptr;
    if (e.kind == restore::EntryKind::kFolder) {
      item = folderItem(name, folderItem);
    } else {
      item = NameItem(e.name, leafOf(name), false);
      folderItem(parentOf(name), folderItem)
          ->appendRow({item, OrderedItem(Q(restore::ShownSize(e.size)), static_cast<qlonglong>(e.size), Qt::AlignRight),
                       OrderedItem({}, 0, Qt::AlignLeft)});
    }
    item->setToolTip(QString::fromUtf8(restore::OriginalPath(name)));
    QStandardItem* parent = item->parent() != nullptr ? item->parent() : model.invisibleRootItem();
    QStandardItem* date = parent->child(item->row(), 2);
    date->setText(Q(restore::ShownDate(e.modified)));
    date->setData(static_cast<qlonglong>(e.modified), kOrderRole);
  }
}

void ContentFilter::SetSearch(const QString& text) {
  search_ = SearchKey(text);
  invalidateFilter();
}

bool ContentFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  if (search_.isEmpty()) return true;
  return sourceModel()->index(row, 0, parent).data(kSearchRole).toString().contains(search_);
}

bool ContentFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QModelIndex leftName = left.siblingAtColumn(0), rightName = right.siblingAtColumn(0);
  const bool leftFolder = leftName.data(kFolderRole).toBool(), rightFolder = rightName.data(kFolderRole).toBool();
  // Folders stay before files whichever way the column is sorted.
  if (leftFolder != rightFolder) return (sortOrder() == Qt::AscendingOrder) == leftFolder;
  if (left.column() != 0) {
    const qlonglong a = left.data(kOrderRole).toLongLong(), b = right.data(kOrderRole).toLongLong();
    if (a != b) return a < b;
  }
  static const QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    c.setNumericMode(true);
    return c;
  }();
  return collator.compare(leftName.data().toString(), rightName.data().toString()) < 0;
}

void UnfoldToFirstBranch(QTreeView& view) {
  const QAbstractItemModel* model = view.model();
  QModelIndex at;
  while (model->rowCount(at) == 1) {
    const QModelIndex only = model->index(0, 0, at);
    if (model->rowCount(only) == 0) break;  // a file, or an empty folder
    view.expand(only);
    at = only;
  }
}

}  // namespace zelvane
