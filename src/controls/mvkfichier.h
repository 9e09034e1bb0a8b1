// mvkFichier: the entries of one folder that match a wildcard filter, with
// name, size, type and modification date, in one of four views (icons, small
// icons, list, report). It reads the folder only when told to (Path, GetFiles,
// RefreshList, ShowFolders, or a change of icon size).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QListView;
class QModelIndex;
class QStackedWidget;
class QTreeView;

namespace zelvane {

class FileModel;

// "# ### ##0 Ko": the size in kilobytes, rounded up.
QString FormatFileSize(std::uint64_t bytes);
// dd/mm/yyyy hh:mm:ss in local time; "" when the time cannot be converted.
QString FormatFileTime(std::optional<std::int64_t> secondsSinceEpoch);
// The display name with the entry's lower-case extension appended when the
// display name does not already end with it.
QString FileNameText(const QString& displayName, const QString& fileSystemName);
// Whether `name` matches the wildcard `filter` ("*" and "?"), without regard
// to case; "*.*" matches every name.
bool MatchesFilter(const QString& filter, const QString& name);

// What the desktop tells about an entry: its type name and display name. The
// icon is asked apart, only when the list has no image for the entry's key.
struct ShellEntryInfo {
  bool ok = false;
  QString displayName;
  QString typeName;
};

class mvkFichier : public QWidget {
  Q_OBJECT

 public:
  enum ViewMode { lvwIcon = 0, lvwSmallIcon = 1, lvwList = 2, lvwReport = 3 };
  static constexpr int kLargeIcon = 32;
  static constexpr int kSmallIcon = 16;
  // Role of a row's first column: its image index (1-based, 0 for none).
  static constexpr int kImageRole = Qt::UserRole + 1;
  // Role of every cell: its text as listed, a name that is not UTF-8 included
  // (filenames.h); the display shows it with the replacement mark.
  static constexpr int kTextRole = Qt::UserRole + 2;
  // Role of every cell: true for a hidden entry (its name begins with "."), drawn dimmed.
  static constexpr int kHiddenRole = Qt::UserRole + 3;

  explicit mvkFichier(QWidget* parent = nullptr);

  // Lists `Path` (see the .cpp for the steps).
  void GetFiles(const QString& Path);
  void RefreshList() { GetFiles(path_); }

  const QString& Path() const { return path_; }
  void SetPath(const QString& New_Value);
  const QString& Filter() const { return filter_; }
  void SetFilter(const QString& New_Value) { filter_ = New_Value; }
  bool ShowFolders() const { return showFolders_; }
  void SetShowFolders(bool New_Value);
  // Whether hidden entries are listed (true unless told otherwise); a sorted
  // list puts them after the others, in either order. A change lists again.
  bool ShowHidden() const { return showHidden_; }
  void SetShowHidden(bool New_Value);
  const QString& ParentTree() const { return parentTree_; }
  void SetParentTree(const QString& New_Value) { parentTree_ = New_Value; }

  int View() const { return view_; }
  void SetView(int New_Value);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool New_Value);
  int SortKey() const { return sortKey_; }
  void SetSortKey(int New_Value);
  int SortOrder() const { return sortOrder_; }
  void SetSortOrder(int New_Value);
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool New_Value);
  bool LabelWrap() const { return labelWrap_; }
  void SetLabelWrap(bool New_Value);
  bool HideColumnHeaders() const { return hideColumnHeaders_; }
  void SetHideColumnHeaders(bool New_Value);

  // Column widths in twips: 1 Nom, 2 Taille, 3 Type, 4 Modifié.
  float ColNameWidth() const { return colWidths_[0]; }
  float ColSizeWidth() const { return colWidths_[1]; }
  float ColTypeWidth() const { return colWidths_[2]; }
  float ColDateWidth() const { return colWidths_[3]; }
  void SetColNameWidth(float New_Value) { SetColumnWidth(0, New_Value); }
  void SetColSizeWidth(float New_Value) { SetColumnWidth(1, New_Value); }
  void SetColTypeWidth(float New_Value) { SetColumnWidth(2, New_Value); }
  void SetColDateWidth(float New_Value) { SetColumnWidth(3, New_Value); }
  QStringList ColumnHeaders() const;

  // The rows, 0-based in display order; texts as listed (kTextRole).
  int ListItemCount() const;
  QString ItemText(int row, int column = 0) const;
  bool ItemSelected(int row) const;
  void SetItemSelected(int row, bool selected);
  // Clears the selected state of every row.
  void ClearSelected();
  int ItemImage(int row) const;
  // The current row, -1 for none.
  int SelectedItem() const;
  void SetSelectedItem(int row);
  // The first row whose text equals `sz` (or begins with it when fPartial), from
  // row `Index`; -1 when none.
  int FindItem(const QString& sz, int Index = 0, bool fPartial = false) const;
  int GetFirstVisible() const;
  // The row at a point of the control, in pixels; -1 when none.
  int HitTest(float x, float y) const;

  // The image list imaList: 1-based indexes under text keys.
  int ListImageCount() const { return static_cast<int>(images_.size()); }
  QString ListImageKey(int index) const { return imageKeys_.value(index - 1); }
  QIcon ListImage(int index) const { return images_.value(index - 1); }
  // How many icons were asked of the desktop since the control was made.
  int IconFetches() const { return iconFetches_; }

  // The desktop's description of an entry and its icon; replaceable for tests.
  using InfoSource = std::function<ShellEntryInfo(const QString& fullPath, bool isFolder)>;
  using IconSource = std::function<QIcon(const QString& fullPath, bool isFolder, int size)>;
  void SetShellSources(InfoSource info, IconSource icon);

  QWidget* ActiveView() const;
  QTreeView* ReportView() const { return report_; }
  QListView* IconView() const { return icons_; }

 signals:
  void ColumnClick(int ColumnHeader);  // 1 to 4
  void ItemClick(int Item);
  void Click();
  void DblClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int GetFileImage(const QString& fullPath, bool isFolder);
  void SetColumnWidth(int column, float twips);
  void ApplyColumnWidth(int column);
  void FitColumnsToContents();
  void ApplySort();
  void ApplyView();
  bool ArrowWaitsForTree();
  void OnCurrentChanged(const QModelIndex& current);

  QStackedWidget* stack_;
  QListView* icons_;
  QTreeView* report_;
  FileModel* model_;

  QString path_;
  QString filter_ = QStringLiteral("*.*");
  bool showFolders_ = false;
  bool showHidden_ = true;
  QString parentTree_;
  int view_ = lvwIcon;
  bool sorted_ = false;
  int sortKey_ = 0;
  int sortOrder_ = 0;
  bool multiSelect_ = false;
  bool labelWrap_ = false;
  bool hideColumnHeaders_ = false;
  float colWidths_[4] = {2300, 900, 2000, 1000};
  int contentWidths_[4] = {0, 0, 0, 0};  // pixels the texts of the last listing need
  int iconSize_ = kLargeIcon;  // of the listing in progress / last listing

  QList<QIcon> images_;
  QStringList imageKeys_;
  QHash<QString, int> imageIndex_;
  int iconFetches_ = 0;
  InfoSource info_;
  IconSource icon_;

  // Early stop of a listing on an arrow key waiting for the linked tree.
  QWidget* peekTree_ = nullptr;
  bool arrowWaiting_ = false;
  QList<std::pair<QPointer<QObject>, QEvent*>> heldInput_;
  bool listing_ = false;
  std::optional<QString> pendingListing_;  // asked while a listing gave way to events
  bool keyDriven_ = false;
};

}  // namespace zelvane
