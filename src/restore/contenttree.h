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

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  QString search_;  // a SearchKey
};

// Expands `view` from the top down to the first folder that holds more than
// one item (that folder included).
void UnfoldToFirstBranch(QTreeView& view);

}  // namespace zelvane
