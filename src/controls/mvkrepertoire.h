// mvkRepertoire: the machine's roots and their folders as a tree, read lazily
// each time a node is opened; reports the full path of the selected folder.
// Hosts drive it with OpenAFolder, Actualiser and RefreshDir, read Path and
// follow OnPathChange.
#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "controls/roots.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace zelvane {

class mvkRepertoire : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Path READ Path)

 public:
  // Item data: the node's full path, its image and selected image (indexes in
  // the image list, 0 for none), and whether it is a placeholder.
  static constexpr int kPathRole = Qt::UserRole;
  static constexpr int kImageRole = Qt::UserRole + 1;
  static constexpr int kSelectedImageRole = Qt::UserRole + 2;
  static constexpr int kPlaceholderRole = Qt::UserRole + 3;
  // True for a hidden folder (its name begins with "."), drawn dimmed.
  static constexpr int kHiddenRole = Qt::UserRole + 4;
  static constexpr const char* kPlaceholderText = "Unused";
  // Built-in images, by index.
  enum BuiltInImage { kHardDisk = 1, kRemovable, kCdRom, kFolderClosed, kFolderOpen };
  static constexpr const char* kOpenSuffix = "&&Open";

  explicit mvkRepertoire(QWidget* parent = nullptr);

  // Rebuilds the tree, opens it down to `Folder` and selects it: true when
  // `Folder` is a root or an existing folder (see the .cpp for the rules).
  bool OpenAFolder(const QString& Folder);
  // OpenAFolder of `Folder`, else of the home folder, else of "/": the tree
  // always shows a root, even for a user whose home folder is gone.
  void OpenAFolderOrHome(const QString& Folder);
  // Rebuilds the tree with the roots only; Path stays.
  void Actualiser();
  // Reopens the tree on Path.
  void RefreshDir();
  // Starts editing the label of the selected node.
  void StartEdit();
  // Whether hidden folders are listed (true unless told otherwise), after
  // the others. A change reopens the tree on Path, or, when Path is hidden
  // now, on its nearest folder shown.
  bool ShowHidden() const { return showHidden_; }
  void SetShowHidden(bool New_Value);

  // The full path last reported; empty until a node is selected.
  const QString& Path() const { return path_; }

  QTreeWidgetItem* SelectedItem() const;
  // Selects `node` and reports it, unless it is the selected node already.
  void SetSelectedItem(QTreeWidgetItem* node);
  QTreeWidgetItem* HitTest(float x, float y) const;
  QTreeWidget* treRep() const { return tree_; }

  // The image list imlTree: 1-based indexes, keys of the images added at run time.
  int ImageCount() const { return static_cast<int>(images_.size()); }
  QIcon Image(int index) const { return images_.value(index - 1); }
  QStringList ImageKeys() const;

  // Where the roots come from; the machine's mount table unless replaced.
  void SetRootSource(std::function<std::vector<TreeRoot>()> source);

  static QString FullPath(const QTreeWidgetItem* node);

 signals:
  void Collapse(QTreeWidgetItem* Node);
  void Expand(QTreeWidgetItem* Node);
  void NodeClick(QTreeWidgetItem* Node);
  void OnPathChange(const QString& NewPath);
  // The user finished editing a label; a host that sets Cancel non-zero keeps
  // the old label and may change NewString.
  void AfterEdit(int& Cancel, QString& NewString);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class LabelDelegate;
  void Rebuild(const std::vector<TreeRoot>& roots);
  void LoadSubFolders(QTreeWidgetItem* node);
  std::pair<int, int> GetFolderImages(const QString& folder);
  int AddImage(const QString& key, const QIcon& icon);
  void SelectionSteps(QTreeWidgetItem* node);
  void OnExpanded(QTreeWidgetItem* node);
  void OnCollapsed(QTreeWidgetItem* node);
  void OnSelectionChanged();
  void OnClicked(QTreeWidgetItem* node);
  void ApplyImages(QTreeWidgetItem* node, int image, int selectedImage);

  QTreeWidget* tree_;
  QList<QIcon> images_;
  QHash<QString, int> imageKeys_;
  QHash<int, QIcon> nodeIcons_;  // image and selected image together, by pair
  QString path_;
  int quiet_ = 0;  // > 0 while the control itself moves the selection
  bool pressOnSelected_ = false;
  bool showHidden_ = true;
  std::function<std::vector<TreeRoot>()> roots_;
};

}  // namespace zelvane
