// An archive's content as the restore window shows it: a tree of folders and
// files with the desktop's icons, sizes and dates; a search that ignores case
// and accents; sorting by name (folders first), size or date; the tree opened
// down to where it branches.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

#include "core/restore/archives.h"

class QStandardItemModel;
class QTreeView;

namespace zelvane {

// On a row's first column: its entry name, as stored (QByteArray).
inline constexpr int kEntryNameRole = Qt::UserRole + 1;

// Fills `model` with the columns "Nom", "Taille" and "Modifié" for `content`.
void FillContentModel(QStandardItemModel& model, const restore::ArchiveContent& content);

// The form of a text the search compares: accents dropped, case folded.
QString SearchKey(const QString& text);

// Keeps the rows whose name holds the search (and the folders above them);
// sorts folders before files, then by the column's own order.
class ContentFilter : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetSearch(const QString& text);
  bool Searching() const { return !search_.isEmpty(); }
  // Whether the name of the source row `index` holds the search itself (not
  // only something below it).
  bool Matches(const QModelIndex& index) const;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  QString search_;  // a SearchKey
};

// Whether the row `index` (column 0) is a folder.
bool IsFolder(const QModelIndex& index);

// The files (rows that are not folders) below `folder` in `model`, a
// content model or a view of one, at every depth.
std::size_t FilesUnder(const QAbstractItemModel& model, const QModelIndex& folder);

// Expands `view` from the top down to the first folder that holds more than
// one item (that folder included).
void UnfoldToFirstBranch(QTreeView& view);

}  // namespace zelvane
