/*
 * Lists one folder as rows of four texts and an image number, and shows the same rows in an icon
 * view or a report view that share one model and one selection. A listing clears the model, reads
 * the directory, filters and describes each entry, finds its image in a cache, appends the row,
 * then fits the columns, sorts and makes the first row current. Image numbers count from 1 into a
 * list that the model reads by reference, so emptying that list has to be followed by a new
 * listing. With a linked tree, events run between rows: input is set aside and sent again
 * afterwards, and a listing asked for meanwhile waits until the running one has ended.
 */
#include "controls/mvkfichier.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QAbstractTableModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controls/busypointer.h"
#include "controls/filenames.h"
#include "controls/hiddennames.h"
#include "controls/filetypes.h"
#include "controls/nameorder.h"
#include "controls/twips.h"
#include "core/paths.h"

namespace zelvane {
namespace {

// Closes the directory on every way out of the block that owns it. A failed opendir leaves the
// pointer null, and nothing is closed.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) closedir(dir);
  }
};

// Counts from the last dot and keeps it: "a.tar.gz" gives ".gz", ".bashrc" gives the whole name,
// and a name without a dot gives an empty string.
QString ExtensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot);
}

const QMimeDatabase& Mime() {
  static const QMimeDatabase db;
  return db;
}

// Type names by type: two names of one extension may be of two types
// ("CMakeLists.txt", "a.txt"); the desktop's answer does not change while
// the program runs.
QString TypeNameOf(const QString& name, bool isFolder) {
  static QHash<QString, QString> byType;
  static const QString folderType = Mime().mimeTypeForName(QStringLiteral("inode/directory")).comment();
  if (isFolder) return folderType;
  const QMimeType type = FileTypeOf(name);
  if (auto it = byType.constFind(type.name()); it != byType.constEnd()) return *it;
  const QString comment = type.comment();
  byType.insert(type.name(), comment);
  return comment;
}

QString NameOf(const QString& fullPath) { return fullPath.section(u'/', -1); }

// Programs have an image of their own: ".exe", or no extension and executable.
bool IsProgram(const QString& fullPath, const QString& name) {
  const QString extension = ExtensionOf(name);
  return extension.compare(QStringLiteral(".exe"), Qt::CaseInsensitive) == 0 ||
         (extension.isEmpty() && ::access(ToFileName(fullPath).c_str(), X_OK) == 0);
}

ShellEntryInfo DesktopInfo(const QString& fullPath, bool isFolder) {
  const QString name = NameOf(fullPath);
  return {true, name, TypeNameOf(name, isFolder)};
}

QIcon DesktopIcon(const QString& fullPath, bool isFolder, int size) {
  QIcon icon;
  if (isFolder) {
    icon = QIcon::fromTheme(QStringLiteral("folder"));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  } else {
    const QString name = NameOf(fullPath);
    const bool program = IsProgram(fullPath, name);
    if (program) icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    // Each step runs only while the icon is still null: the program image, the icon of the type,
    // the generic icon of the type, and at last one from the widget style, which does not depend
    // on the icon theme.
    if (icon.isNull()) {
      const QMimeType type = FileTypeOf(name);
      icon = QIcon::fromTheme(type.iconName());
      if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull())
      icon = QApplication::style()->standardIcon(program ? QStyle::SP_ComputerIcon : QStyle::SP_FileIcon);
  }
  // One picture of the size asked for, as the list shows it.
  return QIcon(icon.pixmap(size, size));
}

// The event types that are set aside while a listing lets events run. Others, such as paint and
// timer events, are delivered at once, so the window keeps drawing.
bool IsHeldInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The rows of the list: four texts each and an image index into the
// control's image list. A name that is not UTF-8 is kept as listed (see
// filenames.h) and shown with the replacement mark. A listing goes in as one
// change unless the views must follow it row by row.
class FileModel : public QAbstractTableModel {
 public:
  struct Row {
    std::array<QString, 4> text;
    int image = 0;
    bool hidden = false;
  };

  FileModel(const QList<QIcon>& images, QObject* parent) : QAbstractTableModel(parent), images_(images) {}

  // A valid parent has no rows: the table is flat, and the tree view asks this of each row to
  // learn whether it has children.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }

  QVariant data(const QModelIndex& index, int role) const override {
    // The row is checked before rows_ is read, so an index past the end gives an empty value.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        return ShownName(row.text[static_cast<std::size_t>(index.column())]);
      case mvkFichier::kTextRole:
        return row.text[static_cast<std::size_t>(index.column())];
      case Qt::DecorationRole:
        // Image numbers start at 1 and 0 means no image. The upper bound also covers the moment in
        // SetView when the images are already cleared but the old rows still carry their numbers.
        if (index.column() == 0 && row.image > 0 && row.image <= images_.size()) return images_[row.image - 1];
        return {};
      case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
      case mvkFichier::kImageRole:
        return index.column() == 0 ? QVariant(row.image) : QVariant();
      case mvkFichier::kHiddenRole:
        return row.hidden;
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const QString headings[4] = {QStringLiteral("Nom"), QStringLiteral("Taille"), QStringLiteral("Type"),
                                        QStringLiteral("Modifié")};
    if (orientation != Qt::Horizontal || section < 0 || section > 3) return {};
    if (role == Qt::DisplayRole) return headings[section];
    if (role == Qt::TextAlignmentRole)
      return section == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
  }

  // Starts a listing with an empty model; Append and EndListing must follow in that order. In bulk
  // the views hear of one reset, which stays open until EndListing, so no events should run in
  // between. Otherwise the old rows are removed at once and each Append is announced by itself,
  // which keeps the model consistent whenever events run between rows.
  void BeginListing(bool bulk) {
    bulk_ = bulk;
    if (bulk_) {
      beginResetModel();
      // The removal below needs at least one row, since its last row is rowCount() - 1; an empty
      // model has nothing to announce.
      rows_.clear();
    } else if (!rows_.empty()) {
      beginRemoveRows({}, 0, rowCount() - 1);
      rows_.clear();
      endRemoveRows();
    }
  }
  void Append(Row row) {
    if (!bulk_) beginInsertRows({}, rowCount(), rowCount());
    rows_.push_back(std::move(row));
    if (!bulk_) endInsertRows();
  }
  void EndListing() {
    if (bulk_) endResetModel();
    bulk_ = false;
  }
  const std::vector<Row>& Rows() const { return rows_; }

  // Sorts by the column's text in the order of names (nameorder.h), equal
  // texts by name, hidden entries after the others; selection and current
  // row follow their rows.
  void SortBy(int column, bool descending) {
    // With fewer than two rows no order can change, so the views are spared a layout change.
    if (rows_.size() < 2) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    const auto c = static_cast<std::size_t>(column);
    // Sort keys are built once per row because the sort compares each row several times. The name
    // keys are needed only when another column leads, to settle equal texts.
    std::vector<QCollatorSortKey> keys, nameKeys;
    keys.reserve(rows_.size());
    for (const Row& row : rows_) keys.push_back(NameSortKey(row.text[c]));
    if (c != 0)
      for (const Row& row : rows_) nameKeys.push_back(NameSortKey(row.text[0]));
    // Compares the column's keys, then the name keys, then the plain name texts, so that names the
    // collation holds equal still get a fixed order.
    const auto compare = [&](std::size_t a, std::size_t b) {
      int cmp = keys[a].compare(keys[b]);
      if (cmp == 0 && c != 0) cmp = nameKeys[a].compare(nameKeys[b]);
      if (cmp == 0) cmp = QString::compare(rows_[a].text[0], rows_[b].text[0]);
      return cmp;
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const bool hiddenA = rows_[static_cast<std::size_t>(a)].hidden, hiddenB = rows_[static_cast<std::size_t>(b)].hidden;
      // This test comes before the direction is applied, which is why hidden entries stay last in
      // a descending sort too.
      if (hiddenA != hiddenB) return hiddenB;
      const int cmp = compare(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
      return descending ? cmp > 0 : cmp < 0;
    });
    // The inverse of order: order gives the old row for each new place, newPlace the new place of
    // each old row. For the names c, a, b in ascending order, order is {1, 2, 0} and newPlace is
    // {2, 0, 1}.
    std::vector<int> newPlace(rows_.size());
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      newPlace[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
      // The rows can be moved from here on because the comparisons, which read their texts, are
      // finished, and order names each row once.
      sorted.push_back(std::move(rows_[static_cast<std::size_t>(order[i])]));
    }
    rows_ = std::move(sorted);
    // These indexes still hold the old row numbers until changePersistentIndexList replaces them.
    // Selection and current row are kept as such indexes, so without this step they would stay at
    // their places while other rows moved under them.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
      after << this->index(newPlace[static_cast<std::size_t>(index.row())], index.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

 private:
  // A reference to the control's own list, so an image added during a listing can be drawn without
  // telling the model.
  const QList<QIcon>& images_;
  std::vector<Row> rows_;
  bool bulk_ = false;
};

QString FormatFileSize(std::uint64_t bytes) {
  // Rounds up without adding to bytes first, which could overflow near the top of the range. 1536
  // bytes give 1 + 1 = 2, and 0 bytes give 0.
  const std::uint64_t kilobytes = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  const QString digits = QString::number(kilobytes);
  // Places "# ### ##0": the last three, the three before, and the first one,
  // which takes every digit beyond the seventh.
  const qsizetype n = digits.size();
  // Both separating spaces are written even when the groups before them are empty, so 2 becomes
  // two spaces and "2 Ko". 12345 gives an empty first group, "12" and "345"; 12345678 gives "12",
  // "345" and "678".
  const QString last = digits.right(3);
  const QString middle = n > 3 ? digits.mid(std::max<qsizetype>(0, n - 6), std::min<qsizetype>(3, n - 3)) : QString();
  const QString first = n > 6 ? digits.left(n - 6) : QString();
  return first + u' ' + middle + u' ' + last + QStringLiteral(" Ko");
}

QString FormatFileTime(std::optional<std::int64_t> secondsSinceEpoch) {
  if (!secondsSinceEpoch) return {};
  const QDateTime local = QDateTime::fromSecsSinceEpoch(*secondsSinceEpoch, Qt::LocalTime);
  // Keeps the year within the four digits of the format; a time outside that range gives an empty
  // text, like a missing one.
  if (!local.isValid() || local.date().year() < 1 || local.date().year() > 9999) return {};
  return local.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString FileNameText(const QString& displayName, const QString& fileSystemName) {
  // Cuts the text at the first NUL. Without one, indexOf gives -1 and left(-1) returns the whole
  // string.
  const QString shown = displayName.left(displayName.indexOf(QChar(u'\0')));
  // A hidden name that is all extension once the desktop hides it (".bashrc").
  if (shown.isEmpty()) return fileSystemName;
  const QString extension = ExtensionOf(fileSystemName).toLower();
  // "Report" for the file "report.TXT" becomes "Report.txt", while "Report.TXT" is returned as it
  // is. Without an extension the test is against an empty string, which holds for every text, so
  // nothing is appended.
  if (shown.endsWith(extension, Qt::CaseInsensitive)) return shown;
  return shown + extension;
}

bool MatchesFilter(const QString& filter, const QString& name) {
  // "*.*" needs this case of its own: translated like other filters it would demand a dot and
  // leave out a name such as "README".
  if (filter == QStringLiteral("*.*") || filter == QStringLiteral("*")) return true;
  // Each filter is compiled once and kept, since a listing asks again for every entry it tests.
  static QHash<QString, QRegularExpression> compiled;
  auto it = compiled.find(filter);
  if (it == compiled.end()) {
    // Only "*" and "?" are wildcards; every other character stands for itself.
    QString pattern;
    for (const QChar c : filter) {
      if (c == u'*') {
        pattern += QStringLiteral(".*");
      } else if (c == u'?') {
        pattern += u'.';
      } else {
        pattern += QRegularExpression::escape(QString(c));
      }
    }
    // The pattern is anchored at both ends, so "a?.txt" accepts "ab.txt" but neither "abc.txt" nor
    // "ab.txt.bak". The dot option lets the wildcards cover a line break, which a file name may
    // contain.
    it = compiled.insert(filter, QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                                     QRegularExpression::CaseInsensitiveOption |
                                                         QRegularExpression::DotMatchesEverythingOption));
  }
  return it->match(name).hasMatch();
}

mvkFichier::mvkFichier(QWidget* parent)
    : QWidget(parent),
      stack_(new QStackedWidget(this)),
      icons_(new QListView),
      report_(new QTreeView),
      model_(nullptr),
      info_(DesktopInfo),
      icon_(DesktopIcon) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);
  model_ = new FileModel(images_, this);

  icons_->setObjectName(QStringLiteral("LisFich"));
  report_->setObjectName(QStringLiteral("LisFich"));
  // Both views take the model before the selection is shared: setModel gives a view a new
  // selection model, and a view accepts only a selection model that works on its own model.
  icons_->setModel(model_);
  report_->setModel(model_);
  icons_->setSelectionModel(report_->selectionModel());  // one selection for every view
  icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  report_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  icons_->setMovement(QListView::Static);
  icons_->setResizeMode(QListView::Adjust);
  icons_->setLayoutMode(QListView::Batched);
  report_->setRootIsDecorated(false);
  report_->setItemsExpandable(false);
  report_->setUniformRowHeights(true);
  report_->setAllColumnsShowFocus(true);
  report_->setSelectionBehavior(QAbstractItemView::SelectRows);
  report_->header()->setSectionsClickable(true);
  report_->header()->setStretchLastSection(false);
  report_->header()->setSortIndicatorShown(false);
  stack_->addWidget(icons_);
  stack_->addWidget(report_);

  connect(report_->header(), &QHeaderView::sectionClicked, this, [this](int section) { emit ColumnClick(section + 1); });
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(icons_), static_cast<QAbstractItemView*>(report_)}) {
    // A mouse click reports its row here, counted from 0, and then the plain click. Rows reached
    // by key are reported through OnCurrentChanged instead.
    connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
      emit ItemClick(index.row());
      emit Click();
    });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] { emit DblClick(); });
    view->installEventFilter(this);
    view->setItemDelegate(new DimmedDelegate(kHiddenRole, view));
  }
  // The selection model is shared, so this one connection hears of changes made in either view.
  connect(report_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { OnCurrentChanged(current); });

  // The header has sections to size only once the model is set.
  for (int c = 0; c < 4; ++c) SetColumnWidth(c, colWidths_[c]);
  SetMultiSelect(false);
  ApplyView();
}

// Takes effect from the next listing. Images already in the cache stay in use under their keys
// until a change of icon size empties it.
void mvkFichier::SetShellSources(InfoSource info, IconSource icon) {
  info_ = std::move(info);
  icon_ = std::move(icon);
}

QWidget* mvkFichier::ActiveView() const { return view_ == lvwReport ? static_cast<QWidget*>(report_) : icons_; }

void mvkFichier::SetPath(const QString& New_Value) { GetFiles(New_Value); }

void mvkFichier::SetShowHidden(bool New_Value) {
  if (New_Value == showHidden_) return;
  showHidden_ = New_Value;
  if (!path_.isEmpty()) GetFiles(path_);
}

// Lists again even when the value is unchanged, unlike SetShowHidden.
void mvkFichier::SetShowFolders(bool New_Value) {
  showFolders_ = New_Value;
  GetFiles(path_);
}

// Lists the entries of `Path` that match Filter, hidden ones (names beginning
// with ".") with ShowHidden; folders only with ShowFolders; each row gets its name, size,
// type, date and image. With ParentTree set, the listing gives way as soon as
// an Up or Down key waits for that tree.
void mvkFichier::GetFiles(const QString& Path) {
  if (listing_) {  // asked again while the listing let events through
    // Only the latest request is kept. Setting arrowWaiting_ makes the running loop stop after its
    // current row, so the new folder does not wait for the rest of the old one.
    pendingListing_ = Path;
    arrowWaiting_ = true;
    return;
  }
  listing_ = true;
  {
    BusyPointer busy;
    // With a linked tree the listing lets events through between rows, so the
    // views follow each row as it comes.
    model_->BeginListing(parentTree_.isEmpty());
    // Fixed for the whole listing, because cached images are not keyed by size; SetView empties
    // the cache when the size changes.
    iconSize_ = view_ == lvwIcon ? kLargeIcon : kSmallIcon;

    DirCloser dir{opendir(ToFileName(Path).c_str())};
    // A folder that cannot be opened leaves the list empty, and the steps after the loop still
    // run, so path_ takes the new path in that case too.
    if (dir.dir) {
      while (dirent* entry = readdir(dir.dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!showHidden_ && entry->d_name[0] == '.') continue;
        const QString name = FromFileName(entry->d_name);
        if (!MatchesFilter(filter_, name)) continue;
        struct stat st;
        // With flag 0 the call follows links, so a link to a folder counts as a folder and sizes
        // and dates are those of the target. The name is resolved against the open directory,
        // without building a path.
        if (fstatat(dirfd(dir.dir), entry->d_name, &st, 0) != 0) continue;  // a dangling link: nothing to show
        const bool isFolder = S_ISDIR(st.st_mode);
        if (isFolder && !showFolders_) continue;
        const QString fullPath = JoinName(Path, name);
        const ShellEntryInfo info = info_(fullPath, isFolder);
        if (!info.ok) continue;

        const QString text = FileNameText(info.displayName, name);
        const QString type = QString::fromStdString(StripNul(info.typeName.toStdString()));
        const QString columns[4] = {text, FormatFileSize(isFolder ? 0 : static_cast<std::uint64_t>(st.st_size)), type,
                                    FormatFileTime(static_cast<std::int64_t>(st.st_mtim.tv_sec))};
        FileModel::Row row;
        for (std::size_t c = 0; c < 4; ++c) row.text[c] = columns[c];
        row.hidden = IsHiddenName(name);
        const QString rowPath = JoinName(Path, text);
        row.image = GetFileImage(rowPath, isFolder);
        model_->Append(std::move(row));

        // The check comes after the row is appended, so a stopped listing keeps the rows read so
        // far. They are still fitted and sorted below, and path_ names the folder although the
        // list may be partial.
        if (!parentTree_.isEmpty() && ArrowWaitsForTree()) break;
      }
    }
    model_->EndListing();
    FitColumnsToContents();
    // Sorting comes before the choice of the current row, so that the first row shown is the one
    // made current. NoUpdate sets it as current without selecting it.
    if (sorted_) ApplySort();
    path_ = Path;
    if (model_->rowCount() > 0)
      report_->selectionModel()->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::NoUpdate);
  }
  // Cleared before the waiting request is started; otherwise that call would take itself for a
  // nested one and only be stored again.
  listing_ = false;
  arrowWaiting_ = false;

  // Input held back while the listing looked for a waiting arrow key goes on,
  // in its order, now that the listing is over.
  for (auto& [target, event] : std::exchange(heldInput_, {})) {
    // The receiver may have been destroyed while its event was held, which leaves the QPointer
    // null. postEvent takes over the event; without a receiver it has to be deleted here.
    if (target) {
      QCoreApplication::postEvent(target, event);
    } else {
      delete event;
    }
  }
  // The request is taken out of pendingListing_ before the call, so the new listing starts with
  // none waiting and can store one of its own.
  if (pendingListing_) GetFiles(*std::exchange(pendingListing_, std::nullopt));
}

// Returns the image number for an entry and asks the icon source only when its key is new. A null
// icon gives 0 and is not cached, so the next entry with that key asks again.
int mvkFichier::GetFileImage(const QString& fullPath, bool isFolder) {
  // Folders and programs have their own image; other files share one per
  // type, the type of the name (never a dot of a folder above it).
  QString key = fullPath;
  if (!isFolder) {
    const QString name = NameOf(fullPath);
    if (!IsProgram(fullPath, name)) key = FileTypeOf(name).name();
  }
  if (auto it = imageIndex_.constFind(key); it != imageIndex_.constEnd()) return *it;
  ++iconFetches_;
  const QIcon icon = icon_(fullPath, isFolder, iconSize_);
  if (icon.isNull()) return 0;
  // images_ and imageKeys_ grow together, so one number serves both. The size after the append is
  // the number counted from 1: the first image gets 1.
  images_ << icon;
  imageKeys_ << key;
  const int index = static_cast<int>(images_.size());
  imageIndex_.insert(key, index);
  return index;
}

// Runs the pending events once and tells whether the listing should stop, for an arrow key meant
// for the tree or for a listing asked meanwhile. When no child of the window bears the tree's
// name, no events run and the listing goes on.
bool mvkFichier::ArrowWaitsForTree() {
  QWidget* host = window();
  QWidget* tree = host ? host->findChild<QWidget*>(parentTree_) : nullptr;
  if (!tree) return false;
  // Qt offers no look at the queue without delivery: input that arrives now
  // is held back and sent again once the listing is over, so nothing reaches
  // the tree (nor starts another listing) before then.
  peekTree_ = tree;
  qApp->installEventFilter(this);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  qApp->removeEventFilter(this);
  peekTree_ = nullptr;
  return arrowWaiting_;
}

bool mvkFichier::eventFilter(QObject* watched, QEvent* event) {
  if (peekTree_ && IsHeldInput(event->type())) {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      QWidget* target = qobject_cast<QWidget*>(watched);
      // A key press reaches the native window before any widget; the widget it is meant for is
      // then the one with the focus.
      if (!target && qobject_cast<QWindow*>(watched)) target = QApplication::focusWidget();
      if ((key == Qt::Key_Up || key == Qt::Key_Down) && target &&
          (target == peekTree_ || peekTree_->isAncestorOf(target)))
        arrowWaiting_ = true;
    }
    // A copy is kept because the event belongs to its sender and ends with this delivery.
    // Returning true stops the original; GetFiles later posts or deletes the copy.
    heldInput_.append({watched, event->clone()});
    return true;
  }
  if ((watched == icons_ || watched == report_) && event->type() == QEvent::KeyPress) {
    // The key is handed to the view from here so that the flag is up exactly while the view
    // reacts. OnCurrentChanged can then tell a move by key from one by mouse or by code; without
    // this a click on a new row would be reported twice.
    keyDriven_ = true;
    const bool handled = static_cast<QObject*>(watched)->event(event);
    keyDriven_ = false;
    return handled;
  }
  return QWidget::eventFilter(watched, event);
}

void mvkFichier::OnCurrentChanged(const QModelIndex& current) {
  if (keyDriven_ && current.isValid()) emit ItemClick(current.row());
}

void mvkFichier::SetView(int New_Value) {
  if (New_Value < lvwIcon || New_Value > lvwReport) return;
  // Only large icons differ in size, so going from list to report just switches the view, while
  // going from icons to report needs new images and therefore a new listing. view_ must be set
  // before that listing, which takes its icon size from it.
  const bool iconSizeChanges = (view_ == lvwIcon) != (New_Value == lvwIcon);
  if (iconSizeChanges) {
    images_.clear();
    imageKeys_.clear();
    imageIndex_.clear();
    view_ = New_Value;
    ApplyView();
    GetFiles(path_);
  } else {
    view_ = New_Value;
    ApplyView();
  }
}

// Brings both views in line with view_ and labelWrap_ without reading the folder. In report mode
// the icon view keeps its arrangement and is merely hidden behind the report.
void mvkFichier::ApplyView() {
  const int size = view_ == lvwIcon ? kLargeIcon : kSmallIcon;
  icons_->setIconSize(QSize(size, size));
  report_->setIconSize(QSize(kSmallIcon, kSmallIcon));
  switch (view_) {
    case lvwIcon:
      icons_->setViewMode(QListView::IconMode);
      icons_->setFlow(QListView::LeftToRight);
      icons_->setWrapping(true);
      icons_->setGridSize(QSize(TwipsToPixelsX(this, 1200), TwipsToPixelsY(this, 1100)));
      break;
    case lvwSmallIcon:
      icons_->setViewMode(QListView::ListMode);
      icons_->setFlow(QListView::LeftToRight);
      icons_->setWrapping(true);
      // An empty size turns the grid off, so the cells of the large icons do not carry over to
      // this view.
      icons_->setGridSize(QSize());
      break;
    case lvwList:
      icons_->setViewMode(QListView::ListMode);
      icons_->setFlow(QListView::TopToBottom);
      icons_->setWrapping(true);
      icons_->setGridSize(QSize());
      break;
    default:
      break;
  }
  icons_->setMovement(QListView::Static);
  // Labels wrap only under large icons; the other views show whole names,
  // each item as wide as its own name.
  icons_->setWordWrap(labelWrap_ && view_ == lvwIcon);
  icons_->setUniformItemSizes(view_ == lvwIcon);
  stack_->setCurrentWidget(view_ == lvwReport ? static_cast<QWidget*>(report_) : icons_);
}

// Turning sorting off leaves the rows as they stand; the order of the directory comes back with
// the next listing.
void mvkFichier::SetSorted(bool New_Value) {
  sorted_ = New_Value;
  ApplySort();
}

// Counts columns from 0, whereas the ColumnClick signal counts from 1, so a handler has to
// subtract one. Values outside 0 to 3 are ignored.
void mvkFichier::SetSortKey(int New_Value) {
  if (New_Value < 0 || New_Value > 3) return;
  sortKey_ = New_Value;
  ApplySort();
}

void mvkFichier::SetSortOrder(int New_Value) {
  // Any value but 0 means descending and is stored as 1.
  sortOrder_ = New_Value == 0 ? 0 : 1;
  ApplySort();
}

void mvkFichier::ApplySort() {
  if (!sorted_) return;
  model_->SortBy(sortKey_, sortOrder_ != 0);
}

void mvkFichier::SetMultiSelect(bool New_Value) {
  multiSelect_ = New_Value;
  const auto mode = New_Value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
  icons_->setSelectionMode(mode);
  report_->setSelectionMode(mode);
}

void mvkFichier::SetLabelWrap(bool New_Value) {
  labelWrap_ = New_Value;
  ApplyView();
}

void mvkFichier::SetHideColumnHeaders(bool New_Value) {
  hideColumnHeaders_ = New_Value;
  report_->setHeaderHidden(New_Value);
}

// Keeps the width in twips, so it can be converted again each time the column is fitted. The
// column must be 0 to 3; it is not checked here.
void mvkFichier::SetColumnWidth(int column, float twips) {
  colWidths_[column] = twips;
  ApplyColumnWidth(column);
}

// A column is as wide as designed, or as its heading and texts in the list's
// font when they need more (the list then scrolls sideways).
void mvkFichier::ApplyColumnWidth(int column) {
  // contentWidths_[0] stays 0 because the fitting starts at column 1, so the name column takes its
  // designed width.
  report_->setColumnWidth(column, std::max(TwipsToPixelsX(this, colWidths_[column]), contentWidths_[column]));
}

// Size and date texts differ only by their digits: the longest one is the
// widest. Type names are few: each is measured. Names keep their column.
void mvkFichier::FitColumnsToContents() {
  const QFontMetrics metrics = report_->fontMetrics();
  // The cell's text margins (the style's focus frame and one pixel, each side).
  const int margin = 2 * (report_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, report_) + 1) + 2;
  // One pass finds the longest size and date by number of characters and the distinct types, so
  // few texts need measuring however long the list is.
  std::array<QString, 4> longest;
  QSet<QString> types;
  for (const FileModel::Row& row : model_->Rows()) {
    for (std::size_t c : {std::size_t{1}, std::size_t{3}})
      if (row.text[c].size() > longest[c].size()) longest[c] = row.text[c];
    types.insert(row.text[2]);
  }
  for (int c = 1; c < 4; ++c) {
    // The heading sets the least width, and in an empty list it alone decides.
    int widest = report_->header()->sectionSizeHint(c);
    if (c == 2) {
      for (const QString& type : types) widest = std::max(widest, metrics.horizontalAdvance(type) + margin);
    } else if (!longest[static_cast<std::size_t>(c)].isEmpty()) {
      widest = std::max(widest, metrics.horizontalAdvance(longest[static_cast<std::size_t>(c)]) + margin);
    }
    contentWidths_[c] = widest;
    ApplyColumnWidth(c);
  }
}

QStringList mvkFichier::ColumnHeaders() const {
  QStringList headers;
  for (int c = 0; c < model_->columnCount(); ++c) headers << model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  return headers;
}

int mvkFichier::ListItemCount() const { return model_->rowCount(); }

QString mvkFichier::ItemText(int row, int column) const {
  // A row or column outside the table gives an invalid index and so an empty text; ItemImage gives
  // 0 in the same way.
  return model_->index(row, column).data(kTextRole).toString();
}

bool mvkFichier::ItemSelected(int row) const { return report_->selectionModel()->isRowSelected(row, QModelIndex()); }

void mvkFichier::SetItemSelected(int row, bool selected) {
  const QModelIndex index = model_->index(row, 0);
  if (!index.isValid()) return;
  report_->selectionModel()->select(
      index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

void mvkFichier::ClearSelected() { report_->selectionModel()->clearSelection(); }

int mvkFichier::ItemImage(int row) const { return model_->index(row, 0).data(kImageRole).toInt(); }

// Gives the current row, which need not be selected: right after a listing the first row is
// current and unselected.
int mvkFichier::SelectedItem() const {
  const QModelIndex current = report_->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

// Replaces the selection with this row. A row outside the list is ignored, so -1 does not clear
// it; ClearSelected does that.
void mvkFichier::SetSelectedItem(int row) {
  const QModelIndex index = model_->index(row, 0);
  if (!index.isValid()) return;
  report_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int mvkFichier::FindItem(const QString& sz, int Index, bool fPartial) const {
  // A negative start counts as 0, and a start past the end finds nothing. An empty text with
  // fPartial matches the first row tried.
  for (int row = std::max(0, Index); row < model_->rowCount(); ++row) {
    const QString text = ItemText(row);
    if (fPartial ? text.startsWith(sz, Qt::CaseInsensitive) : text.compare(sz, Qt::CaseInsensitive) == 0) return row;
  }
  return -1;
}

int mvkFichier::GetFirstVisible() const {
  auto* view = static_cast<QAbstractItemView*>(ActiveView() == report_ ? static_cast<QAbstractItemView*>(report_)
                                                                        : static_cast<QAbstractItemView*>(icons_));
  // Looks just inside the top left corner of the view. When that point falls between items, the
  // answer is row 0, or -1 for an empty list.
  const QModelIndex index = view->indexAt(QPoint(2, 2));
  return index.isValid() ? index.row() : (model_->rowCount() > 0 ? 0 : -1);
}

int mvkFichier::HitTest(float x, float y) const {
  auto* view = view_ == lvwReport ? static_cast<QAbstractItemView*>(report_) : static_cast<QAbstractItemView*>(icons_);
  // The point is given relative to the control, but indexAt counts from the viewport, which in the
  // report begins below the headings.
  const QPoint inView = view->viewport()->mapFrom(this, QPoint(qRound(x), qRound(y)));
  const QModelIndex index = view->indexAt(inView);
  return index.isValid() ? index.row() : -1;
}

}  // namespace zelvane
