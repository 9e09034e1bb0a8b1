/*
 * Presents a Shape of a ContentIndex to Qt's views as a model of three columns, each model index
 * carrying its node number as internal id. A search or a sort first records what is wanted, then
 * has shaper_ run MakeShape; Apply receives the result, swaps it in and moves the persistent
 * indexes to their new rows. SetContent sets index_ and shape_ both or neither, so the other
 * methods test just one of them. UnfoldToFirstBranch stands apart and works on the model of the
 * view it is given.
 */
#include "restore/contenttree.h"

#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QStyle>
#include <QTreeView>
#include <string>

#include "core/restore/restore.h"
#include "core/restore/searchkey.h"

namespace zelvane {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QIcon FolderIcon() {
  // Looked up once and kept for the life of the program; the style's icon serves when the theme
  // has no "folder".
  static const QIcon icon =
      QIcon::fromTheme(QStringLiteral("folder"), QApplication::style()->standardIcon(QStyle::SP_DirIcon));
  return icon;
}

// The desktop's icon for a file of this name's type, by its name alone;
// remembered by extension (by name when there is none).
QIcon FileIcon(const QString& name) {
  static QHash<QString, QIcon> byKey;
  // "photo.JPG" is kept under ".jpg" and "a.tar.gz" under ".gz". ".bashrc", whose one dot comes
  // first, is kept under its whole name.
  const qsizetype dot = name.lastIndexOf('.');
  const QString key = dot > 0 ? name.mid(dot).toLower() : name;
  if (auto it = byKey.constFind(key); it != byKey.constEnd()) return *it;
  static const QMimeDatabase db;
  // MatchExtension goes by the name alone, so the file needn't exist on this disk.
  const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  // Names without an extension each take a place, so the table is emptied once it passes 10000.
  // This comes before the insert, so that the new icon stays.
  if (byKey.size() > 10000) byKey.clear();
  byKey.insert(key, icon);
  return icon;
}

}  // namespace

ContentModel::ContentModel(QObject* parent) : QAbstractItemModel(parent) {}

void ContentModel::SetContent(std::shared_ptr<const ContentIndex> index, std::unique_ptr<Shape> shape) {
  beginResetModel();
  // Work still under way concerns the former index, whose node numbers mean nothing in the new
  // one.
  shaper_.Cancel();
  // Without one of the two, both are dropped. This line tests `shape`, so it must come before the
  // move below.
  index_ = index != nullptr && shape != nullptr ? std::move(index) : nullptr;
  shape_ = index_ != nullptr ? std::move(shape) : nullptr;
  endResetModel();
  // Typed or sorted otherwise while it was read.
  if (shape_ != nullptr && (shape_->needle != needle_ || shape_->column != column_ || shape_->ascending != ascending_))
    Reshape();
}

void ContentModel::SetSearch(const QString& text) {
  // Compared in the form the search uses, so a change of case or accents alone starts nothing.
  std::string needle = SearchKey(text).toStdString();
  if (needle == needle_) return;
  needle_ = std::move(needle);
  Reshape();
}

void ContentModel::sort(int column, Qt::SortOrder order) {
  // Qt passes -1 for "no sort"; the current order then stays.
  if (column < 0 || column > 2) return;
  column_ = column;
  ascending_ = order == Qt::AscendingOrder;
  Reshape();
}

void ContentModel::Reshape() {
  // The wishes are kept in the members all the same: SetContent compares them with the Shape it is
  // given.
  if (index_ == nullptr) return;
  // The work gets copies, as the members may change while it runs; its shared pointer keeps the
  // index alive even if SetContent replaces it.
  shaper_.Run<std::unique_ptr<Shape>>(
      [index = index_, needle = needle_, column = column_, ascending = ascending_](const std::atomic<bool>& cancel) {
        return MakeShape(*index, needle, column, ascending, &cancel);
      },
      [this](std::unique_ptr<Shape>& shape) { Apply(shape); });
}

// What is open and selected stays where it is still shown.
void ContentModel::Apply(std::unique_ptr<Shape>& shape) {
  // Null is what MakeShape returns when cancelled; what is shown then stays.
  if (shape == nullptr) return;
  emit layoutAboutToBeChanged();
  // Read after the signal, since views may make persistent indexes in answer to it, and before the
  // swap, while their rows are still right.
  const QModelIndexList before = persistentIndexList();
  shape_ = std::move(shape);
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& i : before) {
    // The node number is the same in every Shape of one index; just the row changes.
    const auto node = static_cast<std::uint32_t>(i.internalId());
    const std::uint32_t row = shape_->row[node];
    // A node no longer shown gets an invalid index rather than being left out: `before` and
    // `after` must match item by item.
    after << (row == ContentIndex::kNone ? QModelIndex() : createIndex(static_cast<int>(row), i.column(), i.internalId()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
  emit Reshaped();
}

// Qt's invalid index stands for the top of the tree, hence the root.
std::uint32_t ContentModel::Node(const QModelIndex& index) const {
  return index.isValid() ? static_cast<std::uint32_t>(index.internalId()) : ContentIndex::kRoot;
}

bool ContentModel::Matches(const QModelIndex& index) const {
  return shape_ != nullptr && index.isValid() && index_->Matches(Node(index), shape_->needle);
}

bool ContentModel::IsFolder(const QModelIndex& index) const { return index_ != nullptr && index_->Folder(Node(index)); }

restore::EntryKind ContentModel::Kind(const QModelIndex& index) const {
  return index_ != nullptr ? index_->Kind(Node(index)) : restore::EntryKind::kFolder;
}

std::string ContentModel::EntryName(const QModelIndex& index) const {
  return index_ != nullptr ? index_->Name(Node(index)) : std::string();
}

std::size_t ContentModel::FilesUnder(const QModelIndex& index) const {
  return index_ != nullptr ? index_->FilesUnder(Node(index)) : 0;
}

std::size_t ContentModel::ShownFilesUnder(const QModelIndex& index) const {
  if (shape_ == nullptr) return 0;
  // An empty `files` means that no search applies, so all the files count.
  return shape_->files.empty() ? FilesUnder(index) : shape_->files[Node(index)];
}

std::size_t ContentModel::MemoryBytes() const {
  return (index_ != nullptr ? index_->MemoryBytes() : 0) + (shape_ != nullptr ? shape_->MemoryBytes() : 0);
}

QModelIndex ContentModel::index(int row, int column, const QModelIndex& parent) const {
  // Rows hang under the first column alone, as Qt's tree views expect.
  if (shape_ == nullptr || row < 0 || column < 0 || column > 2 || parent.column() > 0) return {};
  const std::uint32_t node = Node(parent);
  // Checked here because Child() doesn't check, and a row too high would give a child of another
  // folder.
  if (static_cast<std::uint32_t>(row) >= shape_->Children(node)) return {};
  return createIndex(row, column, static_cast<quintptr>(shape_->Child(node, static_cast<std::uint32_t>(row))));
}

QModelIndex ContentModel::parent(const QModelIndex& child) const {
  if (shape_ == nullptr || !child.isValid()) return {};
  const std::uint32_t parent = index_->Parent(Node(child));
  // The root has no row of its own: items directly below it have an invalid parent.
  if (parent == ContentIndex::kRoot || parent == ContentIndex::kNone) return {};
  // The row is set, as MakeShape shows each folder above a shown node.
  return createIndex(static_cast<int>(shape_->row[parent]), 0, static_cast<quintptr>(parent));
}

int ContentModel::rowCount(const QModelIndex& parent) const {
  if (shape_ == nullptr || parent.column() > 0) return 0;
  return static_cast<int>(shape_->Children(Node(parent)));
}

int ContentModel::columnCount(const QModelIndex&) const { return 3; }

// Counts what is shown: a folder whose items the search all leaves out has no children here.
bool ContentModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant ContentModel::data(const QModelIndex& index, int role) const {
  if (shape_ == nullptr || !index.isValid()) return {};
  const std::uint32_t node = Node(index);
  const bool folder = index_->Folder(node);
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == 0) {
        const std::string_view leaf = index_->Leaf(node);
        return QString::fromUtf8(leaf.data(), static_cast<qsizetype>(leaf.size()));
      }
      if (index.column() == 1) return folder ? QString() : Q(restore::ShownSize(index_->Size(node)));
      // A folder without an entry has no date; the zero kept for it would show as one.
      return index_->HasEntry(node) ? Q(restore::ShownDate(index_->Modified(node))) : QString();
    case Qt::DecorationRole:
      if (index.column() != 0) return {};
      if (folder) return FolderIcon();
      {
        const std::string_view leaf = index_->Leaf(node);
        return FileIcon(QString::fromUtf8(leaf.data(), static_cast<qsizetype>(leaf.size())));
      }
    case Qt::ToolTipRole:
      return index.column() == 0 ? QString::fromUtf8(restore::OriginalPath(index_->Name(node))) : QVariant();
    case Qt::TextAlignmentRole:
      return QVariant::fromValue((index.column() == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case kEntryNameRole:
      // Given as bytes, since a name that isn't valid UTF-8 wouldn't survive a QString.
      return QByteArray::fromStdString(index_->Name(node));
    case kFolderRole:
      return folder;
    default:
      return {};
  }
}

QVariant ContentModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractItemModel::headerData(section, orientation, role);
  static const QString names[] = {QStringLiteral("Nom"), QStringLiteral("Taille"), QStringLiteral("Modifié")};
  return section >= 0 && section < 3 ? names[section] : QVariant();
}

Qt::ItemFlags ContentModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// With "home" alone at the top, "user" alone in it and two folders in "user", both "home" and
// "user" are expanded and the loop stops at the two. An empty model expands nothing. The view must
// have its model by now.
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
