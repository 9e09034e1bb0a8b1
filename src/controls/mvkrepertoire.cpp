#include "controls/mvkrepertoire.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <optional>

#include "controls/busypointer.h"
#include "controls/filenames.h"
#include "controls/hiddennames.h"
#include "controls/nameorder.h"
#include "core/paths.h"
#include "core/setfile.h"

namespace zelvane {
namespace {

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

DirHandle OpenDir(const std::string& path) { return DirHandle(::opendir(path.c_str()), ::closedir); }

// A shown subfolder: a folder or a link to one, hidden ones when asked.
bool IsShownFolder(const std::string& parent, const dirent& entry, bool hidden) {
  const std::string_view name(entry.d_name);
  if (name == "." || name == "..") return false;
  if (!hidden && name.front() == '.') return false;
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::stat(JoinPath(parent, entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ReadSubfolders(const std::string& folder, bool hidden) {
  std::vector<std::string> names;
  DirHandle dir = OpenDir(folder);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get()))
    if (IsShownFolder(folder, *entry, hidden)) names.emplace_back(entry->d_name);
  return names;
}

// Stops at the first shown subfolder. The folder is always read: a link
// count of 2 tells only that no real folder lies below, while links to
// folders, which the tree shows, count nowhere.
bool HasSubFolders(const std::string& folder, bool hidden) {
  DirHandle dir = OpenDir(folder);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get()))
    if (IsShownFolder(folder, *entry, hidden)) return true;
  return false;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `folder` named `name` ignoring case, a folder; empty when none.
std::string FindIgnoringCase(const std::string& folder, const QString& name) {
  DirHandle dir = OpenDir(folder);
  if (!dir) return {};
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (QString::compare(FromFileName(entry->d_name), name, Qt::CaseInsensitive) == 0 &&
        IsFolder(JoinPath(folder, entry->d_name)))
      matches.emplace_back(entry->d_name);
  }
  if (matches.empty()) return {};
  return *std::min_element(matches.begin(), matches.end());
}

// Whether an absolute path written without a trailing "/" names a folder, each
// component matched by exact name first, then ignoring case.
bool IsExistingFolder(const QString& path) {
  if (!path.startsWith('/') || (path.size() > 1 && path.endsWith('/'))) return false;
  const std::string exact = ToFileName(path);
  if (IsFolder(exact)) return true;
  std::string current = "/";
  for (const QString& component : path.split('/', Qt::SkipEmptyParts)) {
    const std::string name = ToFileName(component);
    std::string next = JoinPath(current, name);
    if (!IsFolder(next)) {
      const std::string found = FindIgnoringCase(current, component);
      if (found.empty()) return false;
      next = JoinPath(current, found);
    }
    current = next;
  }
  return true;
}

// What the desktop tells of a folder: the key of its images and their theme
// names. Ordinary folders share the folder type's description as key; the
// home folder and the user's standard folders have images of their own.
struct FolderKind {
  QString key;
  QString icon;
};

class FolderKinds {
 public:
  FolderKinds() {
    const QMimeType folder = QMimeDatabase().mimeTypeForName("inode/directory");
    if (folder.isValid()) ordinary_ = folder.comment().isEmpty() ? folder.name() : folder.comment();
    const std::pair<QStandardPaths::StandardLocation, const char*> special[] = {
        {QStandardPaths::DesktopLocation, "user-desktop"},    {QStandardPaths::DocumentsLocation, "folder-documents"},
        {QStandardPaths::DownloadLocation, "folder-download"}, {QStandardPaths::MusicLocation, "folder-music"},
        {QStandardPaths::PicturesLocation, "folder-pictures"}, {QStandardPaths::MoviesLocation, "folder-videos"},
        {QStandardPaths::HomeLocation, "user-home"},
    };
    for (const auto& [location, icon] : special) {
      const QString path = QStandardPaths::writableLocation(location);
      if (!path.isEmpty() && !special_.contains(path)) special_.insert(path, icon);
    }
  }

  std::optional<FolderKind> Of(const QString& path) const {
    const auto it = special_.find(path);
    if (it != special_.end()) return FolderKind{*it, *it};
    if (ordinary_.isEmpty()) return std::nullopt;
    return FolderKind{ordinary_, "folder"};
  }

 private:
  QString ordinary_;
  QHash<QString, QString> special_;
};

const FolderKinds& Kinds() {
  static const FolderKinds kinds;
  return kinds;
}

QTreeWidgetItem* Placeholder() {
  auto* item = new QTreeWidgetItem(QStringList{mvkRepertoire::kPlaceholderText});
  item->setData(0, mvkRepertoire::kPlaceholderRole, true);
  return item;
}

// A folder node's own name, as on disk (its label may show it otherwise).
QString NameOf(const QTreeWidgetItem* node) { return mvkRepertoire::FullPath(node).section(u'/', -1); }

bool IsBelow(const QTreeWidgetItem* node, const QTreeWidgetItem* ancestor) {
  for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p != nullptr; p = p->parent())
    if (p == ancestor) return true;
  return false;
}

}  // namespace

// Label editing: the host's AfterEdit decides whether the new label is kept.
class LabelDelegate : public DimmedDelegate {
 public:
  LabelDelegate(mvkRepertoire* owner) : DimmedDelegate(mvkRepertoire::kHiddenRole, owner), owner_(owner) {}
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (line == nullptr) return;
    int cancel = 0;
    QString text = line->text();
    emit owner_->AfterEdit(cancel, text);
    if (cancel == 0) model->setData(index, text, Qt::EditRole);
  }

 private:
  mvkRepertoire* owner_;
};

mvkRepertoire::mvkRepertoire(QWidget* parent) : QWidget(parent), roots_(ListRoots) {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("treRep");
  tree_->setAccessibleName(QStringLiteral("Dossiers"));
  tree_->setAccessibleDescription(QStringLiteral("L'arborescence des dossiers ; un dossier s'ouvre avec la flèche droite"));
  tree_->setColumnCount(1);
  tree_->header()->hide();
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setItemDelegate(new LabelDelegate(this));
  tree_->setIconSize(QSize(16, 16));
  tree_->viewport()->installEventFilter(this);
  tree_->installEventFilter(this);
  setFocusProxy(tree_);

  const QStyle* s = style();
  const QIcon builtIn[] = {
      QIcon::fromTheme("drive-harddisk", s->standardIcon(QStyle::SP_DriveHDIcon)),
      QIcon::fromTheme("drive-removable-media", s->standardIcon(QStyle::SP_DriveFDIcon)),
      QIcon::fromTheme("media-optical", s->standardIcon(QStyle::SP_DriveCDIcon)),
      QIcon::fromTheme("folder", s->standardIcon(QStyle::SP_DirClosedIcon)),
      QIcon::fromTheme("folder-open", s->standardIcon(QStyle::SP_DirOpenIcon)),
  };
  for (const QIcon& icon : builtIn) images_.append(icon);

  connect(tree_, &QTreeWidget::itemExpanded, this, &mvkRepertoire::OnExpanded);
  connect(tree_, &QTreeWidget::itemCollapsed, this, &mvkRepertoire::OnCollapsed);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &mvkRepertoire::OnSelectionChanged);
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { OnClicked(node); });
}

void mvkRepertoire::SetRootSource(std::function<std::vector<TreeRoot>()> source) { roots_ = std::move(source); }

QString mvkRepertoire::FullPath(const QTreeWidgetItem* node) {
  return node ? node->data(0, kPathRole).toString() : QString();
}

QStringList mvkRepertoire::ImageKeys() const {
  QStringList keys(images_.size());
  for (auto it = imageKeys_.begin(); it != imageKeys_.end(); ++it) keys[it.value() - 1] = it.key();
  return keys;
}

int mvkRepertoire::AddImage(const QString& key, const QIcon& icon) {
  images_.append(icon);
  imageKeys_.insert(key, static_cast<int>(images_.size()));
  return static_cast<int>(images_.size());
}

// Closed and open image of a folder, fetched once per kind and kept.
std::pair<int, int> mvkRepertoire::GetFolderImages(const QString& folder) {
  const auto kind = Kinds().Of(folder);
  if (!kind) return {kFolderClosed, kFolderOpen};
  const QString openKey = kind->key + kOpenSuffix;
  if (const auto it = imageKeys_.find(kind->key); it != imageKeys_.end()) return {*it, imageKeys_.value(openKey)};
  const int closed = AddImage(kind->key, QIcon::fromTheme(kind->icon, images_[kFolderClosed - 1]));
  const int open = imageKeys_.contains(openKey)
                       ? imageKeys_.value(openKey)
                       : AddImage(openKey, QIcon::fromTheme(kind->icon + "-open", images_[kFolderOpen - 1]));
  return {closed, open};
}

// The node shows its image, and its selected image while it is selected.
void mvkRepertoire::ApplyImages(QTreeWidgetItem* node, int image, int selectedImage) {
  node->setData(0, kImageRole, image);
  node->setData(0, kSelectedImageRole, selectedImage);
  const int key = image * 4096 + selectedImage;
  auto it = nodeIcons_.find(key);
  if (it == nodeIcons_.end()) {
    QIcon icon;
    icon.addPixmap(Image(image).pixmap(16, 16), QIcon::Normal);
    if (selectedImage > 0) icon.addPixmap(Image(selectedImage).pixmap(16, 16), QIcon::Selected);
    it = nodeIcons_.insert(key, icon);
  }
  node->setIcon(0, *it);
}

void mvkRepertoire::Rebuild(const std::vector<TreeRoot>& roots) {
  ++quiet_;
  tree_->clear();
  QList<QTreeWidgetItem*> nodes;
  for (const TreeRoot& root : roots) {
    const QString path = FromFileName(root.path);
    auto* node = new QTreeWidgetItem(QStringList{path});
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    node->setData(0, kPathRole, path);
    ApplyImages(node, root.type == RootType::CdRom ? kCdRom : root.type == RootType::Removable ? kRemovable : kHardDisk, 0);
    node->addChild(Placeholder());
    nodes.append(node);
  }
  tree_->addTopLevelItems(nodes);
  --quiet_;
}

void mvkRepertoire::Actualiser() { Rebuild(roots_()); }

void mvkRepertoire::LoadSubFolders(QTreeWidgetItem* node) {
  BusyPointer busy;
  const QString parent = FullPath(node);
  std::vector<QString> names;
  for (const std::string& name : ReadSubfolders(ToFileName(parent), showHidden_)) names.push_back(FromFileName(name));
  SortNames(names);
  std::stable_partition(names.begin(), names.end(), [](const QString& name) { return !IsHiddenName(name); });
  QList<QTreeWidgetItem*> children;
  children.reserve(static_cast<qsizetype>(names.size()));
  for (const QString& name : names) {
    // The path keeps the name's bytes; the label shows what can be shown.
    const QString path = JoinName(parent, name);
    const auto [closed, open] = GetFolderImages(path);
    auto* child = new QTreeWidgetItem(QStringList{ShownName(name)});
    child->setFlags(child->flags() | Qt::ItemIsEditable);
    child->setData(0, kPathRole, path);
    child->setToolTip(0, ShownName(path));  // names cut by a narrow tree stay readable
    if (IsHiddenName(name)) child->setData(0, kHiddenRole, true);
    ApplyImages(child, closed, open);
    if (HasSubFolders(ToFileName(path), showHidden_)) child->addChild(Placeholder());
    children.append(child);
  }
  node->addChildren(children);
}

// Every expansion reads the folder again.
void mvkRepertoire::OnExpanded(QTreeWidgetItem* node) {
  ++quiet_;
  qDeleteAll(node->takeChildren());
  LoadSubFolders(node);
  --quiet_;
  emit Expand(node);
}

// Collapsing above the selected node moves the selection, and Path, to it.
void mvkRepertoire::OnCollapsed(QTreeWidgetItem* node) {
  if (IsBelow(tree_->currentItem(), node)) {
    ++quiet_;
    tree_->setCurrentItem(node);
    --quiet_;
  }
  if (FullPath(tree_->currentItem()) != path_) {
    path_ = FullPath(node);
    emit OnPathChange(path_);
  }
  emit Collapse(node);
}

// The user selected a node. (A node that only became current, as the view
// does on focus, is not selected and reports nothing.)
void mvkRepertoire::OnSelectionChanged() {
  if (quiet_ != 0) return;
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (!selected.isEmpty()) SelectionSteps(selected.front());
}

// A click on the node that was already selected reports it again.
void mvkRepertoire::OnClicked(QTreeWidgetItem* node) {
  if (pressOnSelected_ && node->isSelected()) SelectionSteps(node);
  pressOnSelected_ = false;
}

bool mvkRepertoire::eventFilter(QObject* watched, QEvent* event) {
  // "*" expands the current node only: the view's own expand-all would walk
  // the whole disk and follow links to folders, round loops, for ever.
  if (watched == tree_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Asterisk) {
    if (QTreeWidgetItem* node = tree_->currentItem(); node != nullptr) node->setExpanded(true);
    return true;
  }
  if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonPress) {
    const QTreeWidgetItem* at = tree_->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    pressOnSelected_ = at != nullptr && at->isSelected();
  }
  return false;
}

void mvkRepertoire::SelectionSteps(QTreeWidgetItem* node) {
  path_ = FullPath(node);
  emit OnPathChange(path_);
  emit NodeClick(node);
}

QTreeWidgetItem* mvkRepertoire::SelectedItem() const { return tree_->currentItem(); }

void mvkRepertoire::SetSelectedItem(QTreeWidgetItem* node) {
  if (node == nullptr || node == tree_->currentItem()) return;
  ++quiet_;
  tree_->setCurrentItem(node);
  --quiet_;
  SelectionSteps(node);
}

QTreeWidgetItem* mvkRepertoire::HitTest(float x, float y) const {
  return tree_->itemAt(QPoint(static_cast<int>(x), static_cast<int>(y)));
}

void mvkRepertoire::StartEdit() {
  if (QTreeWidgetItem* node = tree_->currentItem()) tree_->editItem(node);
}

void mvkRepertoire::RefreshDir() { OpenAFolder(path_); }

void mvkRepertoire::SetShowHidden(bool New_Value) {
  if (New_Value == showHidden_) return;
  showHidden_ = New_Value;
  if (path_.isEmpty()) return;
  // The selected folder stays where it was on the screen.
  const int before = tree_->visualItemRect(tree_->currentItem()).top();
  RefreshDir();
  if (QTreeWidgetItem* node = tree_->currentItem(); node != nullptr && before >= 0) {
    const QRect now = tree_->visualItemRect(node);
    const int shift = now.top() - before;
    QScrollBar* bar = tree_->verticalScrollBar();
    if (tree_->verticalScrollMode() == QAbstractItemView::ScrollPerPixel) bar->setValue(bar->value() + shift);
    else if (now.height() > 0) bar->setValue(bar->value() + shift / now.height());
  }
}

// `Folder` is a root when it equals a root's path (one trailing "/" ignored);
// otherwise it must be an absolute path of an existing folder without a
// trailing "/". The tree opens from the root that is its longest leading path,
// one component at a time, each matched by exact name first, then ignoring
// case; a component not found leaves the deepest folder found selected. The
// host hears one OnPathChange and one NodeClick, for the final node.
bool mvkRepertoire::OpenAFolder(const QString& Folder) {
  if (Folder.isEmpty()) return false;
  const std::vector<TreeRoot> roots = roots_();
  const QString bare = Folder.size() > 1 && Folder.endsWith('/') ? Folder.chopped(1) : Folder;
  const auto isRoot = [&](const TreeRoot& r) { return FromFileName(r.path) == bare; };
  const bool named = std::any_of(roots.begin(), roots.end(), isRoot);
  if (!named && !IsExistingFolder(Folder)) return false;

  Rebuild(roots);
  BusyPointer busy;
  QTreeWidgetItem* root = nullptr;
  QString rootPath;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* candidate = tree_->topLevelItem(i);
    const QString path = FullPath(candidate);
    const bool leads = path == bare || path == "/" || Folder.startsWith(path + '/');
    if (leads && (root == nullptr || path.size() > rootPath.size())) {
      root = candidate;
      rootPath = path;
    }
  }
  if (root == nullptr) return true;

  ++quiet_;
  tree_->setCurrentItem(root);
  tree_->scrollToItem(root);
  root->setExpanded(true);
  QString rest = Folder.mid(rootPath == "/" ? 1 : rootPath.size());
  bool found = true;
  while (!rest.isEmpty() && found) {
    if (rest.startsWith('/')) rest.remove(0, 1);
    QString component;
    const int slash = rest.indexOf('/');
    if (slash >= 0) {
      component = rest.left(slash);
      rest = rest.mid(slash + 1);
    } else {
      component = rest;
      rest.clear();
    }
    QTreeWidgetItem* selected = tree_->currentItem();
    QTreeWidgetItem* match = nullptr;
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
      for (int i = 0; match == nullptr && i < selected->childCount(); ++i) {
        QTreeWidgetItem* child = selected->child(i);
        if (!child->data(0, kPlaceholderRole).toBool() && QString::compare(NameOf(child), component, cs) == 0)
          match = child;
      }
      if (match != nullptr) break;
    }
    found = match != nullptr;
    if (found) {
      tree_->setCurrentItem(match);
      match->setExpanded(true);
      tree_->scrollToItem(match);
    }
  }
  --quiet_;
  SelectionSteps(tree_->currentItem());
  return true;
}

void mvkRepertoire::OpenAFolderOrHome(const QString& Folder) {
  if (OpenAFolder(Folder) || OpenAFolder(FromFileName(HomeFolder()))) return;
  OpenAFolder(QStringLiteral("/"));
}

void mvkRepertoire::resizeEvent(QResizeEvent*) { tree_->setGeometry(0, 0, width(), height()); }

}  // namespace zelvane
