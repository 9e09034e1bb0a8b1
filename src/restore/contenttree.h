// An archive's content as the restore window shows it: a tree of folders and
// files with the desktop's icons, sizes and dates, over a ContentIndex; a
// search that ignores case and accents and a sort by name (folders first),
// size or date, both computed on a thread of their own and swapped in when
// ready, what is open and selected kept; the tree opened down to where it
// branches.
#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <string>

#include "restore/background.h"
#include "restore/contentindex.h"

class QTreeView;

namespace zelvane {

// On a row's first column: its entry name (QByteArray), whether it is a folder (bool).
inline constexpr int kEntryNameRole = Qt::UserRole + 1;
inline constexpr int kFolderRole = Qt::UserRole + 3;

class ContentModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit ContentModel(QObject* parent = nullptr);

  // Shows `index` as `shape` gives it (made with SortColumn, Ascending and
  // the search asked for so far); null shows nothing.
  void SetContent(std::shared_ptr<const ContentIndex> index, std::unique_ptr<Shape> shape);
  // Shows what holds `text` (all when empty), once computed: Reshaped.
  void SetSearch(const QString& text);
  // The search asked for, a SearchKey in UTF-8.
  const std::string& Needle() const { return needle_; }
  int SortColumn() const { return column_; }
  bool Ascending() const { return ascending_; }
  // A search or a sort is being computed.
  bool Busy() const { return shaper_.Busy(); }

  // Whether a search applies to what is shown.
  bool Searching() const { return shape_ != nullptr && !shape_->needle.empty(); }
  // Whether the row's own name holds the search shown.
  bool Matches(const QModelIndex& index) const;
  bool IsFolder(const QModelIndex& index) const;
  restore::EntryKind Kind(const QModelIndex& index) const;
  std::string EntryName(const QModelIndex& index) const;
  // The files below `index` (the root when invalid): all of them, those shown.
  std::size_t FilesUnder(const QModelIndex& index) const;
  std::size_t ShownFilesUnder(const QModelIndex& index) const;
  std::size_t ShownRows() const { return shape_ != nullptr ? shape_->shownRows : 0; }
  std::size_t MemoryBytes() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 signals:
  // A search or a sort now shows.
  void Reshaped();

 private:
  std::uint32_t Node(const QModelIndex& index) const;
  void Reshape();
  void Apply(std::unique_ptr<Shape>& shape);

  std::shared_ptr<const ContentIndex> index_;
  std::unique_ptr<Shape> shape_;
  std::string needle_;
  int column_ = 0;
  bool ascending_ = true;
  Background shaper_{this};
};

// Expands `view` from the top down to the first folder that holds more than
// one item (that folder included).
void UnfoldToFirstBranch(QTreeView& view);

}  // namespace zelvane
