/*
 * Turns an archive's flat entry list into an array of nodes linked by parent number, then derives
 * sorted and filtered views of it. The constructor adds a folder's node before those of what it
 * holds, so a parent's number is lower than its children's. Counting files and carrying search
 * hits up to the folders above are therefore single passes from the last node to the first.
 * MakeShape reads the index without changing it and puts its result in a separate Shape, so
 * several can be made from one index.
 */
#include "restore/contentindex.h"

#include "core/restore/searchkey.h"

#include <algorithm>
#include <unordered_map>

namespace zelvane {
namespace {

// The flag is read once per 65536 nodes, which keeps the check cheap beside the work on each node.
constexpr std::uint32_t kCancelStep = 1u << 16;

// A null flag means the work can't be cancelled. Relaxed order is enough, as no other data is
// passed through the flag.
bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Compares two SearchKeys as people read names: runs of digits by their value.
int NaturalCompare(std::string_view a, std::string_view b) {
  // "file2" comes before "file10": the letters match, then the run "2" is shorter than "10".
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Digit(a[i]) && Digit(b[j])) {
      // Leading zeros go first, so that the length of what is left tells the size of the number;
      // "000" leaves an empty run, less than "1".
      std::size_t zi = i, zj = j;
      while (zi < a.size() && a[zi] == '0') ++zi;
      while (zj < b.size() && b[zj] == '0') ++zj;
      std::size_t ei = zi, ej = zj;
      while (ei < a.size() && Digit(a[ei])) ++ei;
      while (ej < b.size() && Digit(b[ej])) ++ej;
      // The longer run is the larger number, and runs of equal length compare as text. Nothing is
      // converted to an integer, so a run of any length can't overflow.
      if (ei - zi != ej - zj) return ei - zi < ej - zj ? -1 : 1;
      if (const int c = a.substr(zi, ei - zi).compare(b.substr(zj, ej - zj)); c != 0) return c;
      // "a01" and "a1" are equal up to here; MakeShape's sort then separates them by their leaves.
      i = ei;
      j = ej;
      continue;
    }
    // Compared as unsigned bytes, so that UTF-8 bytes above 0x7f sort after ASCII even where char
    // is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

QString SearchKey(const QString& text) {
  return QString::fromStdString(restore::SearchKey(text.toStdString()));
}

ContentIndex::ContentIndex(const restore::ArchiveContent& content) {
  // A first estimate: folders named just by what they hold can add more nodes than there are
  // entries.
  nodes_.reserve(content.entries.size() + 1);
  nodes_.emplace_back();  // the root
  std::unordered_map<std::string, std::uint32_t> folders;  // by name
  // Appends a node and returns its number, not a reference, as nodes_ may move when it grows. The
  // leaf is cut at 65535 bytes, the most its 16-bit length can tell.
  const auto add = [&](std::uint32_t parent, std::string_view leaf, restore::EntryKind kind) {
    Node node;
    node.parent = parent;
    node.kind = kind;
    node.leaf = static_cast<std::uint32_t>(names_.size());
    node.leafLength = static_cast<std::uint16_t>(std::min<std::size_t>(leaf.size(), 0xffff));
    names_.append(leaf.substr(0, node.leafLength));
    const QByteArray key = SearchKey(QString::fromUtf8(leaf.data(), static_cast<qsizetype>(node.leafLength))).toUtf8();
    node.keyLength = static_cast<std::uint16_t>(std::min<qsizetype>(key.size(), 0xffff));
    // Leaf(node) reads names_, so the leaf must have been appended by now.
    node.keyIsLeaf = std::string_view(key.constData(), node.keyLength) == Leaf(node);
    if (node.keyIsLeaf) {
      node.key = node.leaf;
    } else {
      node.key = static_cast<std::uint32_t>(keys_.size());
      keys_.append(key.constData(), node.keyLength);
    }
    nodes_.push_back(node);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  };
  // Finds or makes the folder `name` and those above it: "a/b/c" adds "a", "a/b", then "a/b/c",
  // and a later "a/b/d" reuses the first two. The lambda is passed to itself because it can't
  // refer to its own name.
  const auto folder = [&](std::string_view name, auto& self) -> std::uint32_t {
    if (name.empty()) return kRoot;
    if (auto it = folders.find(std::string(name)); it != folders.end()) return it->second;
    const std::size_t slash = name.rfind('/');
    const std::uint32_t parent = slash == std::string_view::npos ? kRoot : self(name.substr(0, slash), self);
    const std::uint32_t node =
        add(parent, slash == std::string_view::npos ? name : name.substr(slash + 1), restore::EntryKind::kFolder);
    folders.emplace(std::string(name), node);
    return node;
  };
  for (const restore::ArchiveEntry& e : content.entries) {
    // "/home/x" and "home/x" give the same path in the tree. A name made of slashes alone would be
    // the root, which has its node already.
    std::string_view name = e.name;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (name.empty()) continue;
    std::uint32_t node = kNone;
    // The folder's entry may come before or after what it holds; both meet in one node through the
    // map. A folder listed twice keeps the last date, whereas a file listed twice gets two nodes.
    if (e.kind == restore::EntryKind::kFolder) {
      node = folder(name, folder);
    } else {
      const std::size_t slash = name.rfind('/');
      const std::uint32_t parent = slash == std::string_view::npos ? kRoot : folder(name.substr(0, slash), folder);
      node = add(parent, slash == std::string_view::npos ? name : name.substr(slash + 1), e.kind);
      nodes_[node].size = e.size;
    }
    nodes_[node].hasEntry = true;
    nodes_[node].modified = e.modified;
  }
  // Parents come before what they hold.
  for (std::size_t n = nodes_.size() - 1; n > 0; --n)
    nodes_[nodes_[n].parent].files += Folder(static_cast<std::uint32_t>(n)) ? nodes_[n].files : 1;
  nodes_.shrink_to_fit();
  names_.shrink_to_fit();
  keys_.shrink_to_fit();
}

std::string_view ContentIndex::Leaf(const Node& node) const {
  return std::string_view(names_).substr(node.leaf, node.leafLength);
}

std::string_view ContentIndex::Leaf(std::uint32_t node) const { return Leaf(nodes_[node]); }

// Climbs from the node to the root, then joins the leaves in reverse. The root gives "", and
// slashes that began the entry's name are not given back.
std::string ContentIndex::Name(std::uint32_t node) const {
  std::vector<std::string_view> leaves;
  for (std::uint32_t n = node; n != kRoot && n != kNone; n = nodes_[n].parent) leaves.push_back(Leaf(n));
  std::string name;
  for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) (name.empty() ? name : name += '/') += *it;
  return name;
}

std::string_view ContentIndex::Key(std::uint32_t node) const {
  const Node& n = nodes_[node];
  return std::string_view(n.keyIsLeaf ? names_ : keys_).substr(n.key, n.keyLength);
}

// Comparing bytes is enough: in UTF-8 a whole character can't match in the middle of another. An
// empty needle matches every node.
bool ContentIndex::Matches(std::uint32_t node, std::string_view needle) const {
  return Key(node).find(needle) != std::string_view::npos;
}

std::size_t ContentIndex::MemoryBytes() const {
  return sizeof(*this) + nodes_.capacity() * sizeof(Node) + names_.capacity() + keys_.capacity();
}

std::size_t Shape::MemoryBytes() const {
  return sizeof(*this) + (first.capacity() + kids.capacity() + row.capacity() + files.capacity()) * sizeof(std::uint32_t);
}

std::unique_ptr<Shape> MakeShape(const ContentIndex& index, const std::string& needle, int column, bool ascending,
                                 const std::atomic<bool>* cancel) {
  const std::uint32_t nodes = index.Nodes();
  auto shape = std::make_unique<Shape>();
  shape->needle = needle;
  shape->column = column;
  shape->ascending = ascending;
  // What is shown: what holds the search, and the folders above it.
  std::vector<bool> shown(nodes, needle.empty());
  shown[ContentIndex::kRoot] = true;
  // A hit marks its parent, which the loop reaches later and which marks its own parent in turn.
  // Items of a matching folder are not marked with it: they need a hit in or below themselves.
  if (!needle.empty())
    for (std::uint32_t n = nodes - 1; n > 0; --n) {
      if (n % kCancelStep == 0 && Cancelled(cancel)) return nullptr;
      if (shown[n] || index.Matches(n, needle)) shown[n] = shown[index.Parent(n)] = true;
    }
  // Counts each node's shown children one place further on, so that the running sum gives the
  // ranges. With nodes 1 and 3 under the root and 2 under 1, the counts 0 2 1 0 0 become 0 2 3 3
  // 3, and kids becomes 1 3 2.
  shape->first.assign(static_cast<std::size_t>(nodes) + 1, 0);
  for (std::uint32_t n = 1; n < nodes; ++n)
    if (shown[n]) ++shape->first[index.Parent(n) + 1];
  for (std::uint32_t n = 0; n < nodes; ++n) shape->first[n + 1] += shape->first[n];
  shape->kids.resize(shape->first[nodes]);
  {
    std::vector<std::uint32_t> next(shape->first.begin(), shape->first.end() - 1);
    for (std::uint32_t n = 1; n < nodes; ++n)
      if (shown[n]) shape->kids[next[index.Parent(n)]++] = n;
  }
  shape->shownRows = shape->kids.size();
  // By size, folders tie at -1 and so fall back to their names.
  const auto key = [&](std::uint32_t n) -> std::int64_t {
    return column == 1 ? (index.Folder(n) ? -1 : static_cast<std::int64_t>(index.Size(n)))
                       : static_cast<std::int64_t>(index.HasEntry(n) ? index.Modified(n) : 0);
  };
  const auto less = [&](std::uint32_t a, std::uint32_t b) {
    const bool folderA = index.Folder(a), folderB = index.Folder(b);
    if (folderA != folderB) return folderA;  // folders first, whichever the order
    int c = 0;
    if (column != 0) {
      const std::int64_t ka = key(a), kb = key(b);
      c = ka < kb ? -1 : ka > kb ? 1 : 0;
    }
    if (c == 0) c = NaturalCompare(index.Key(a), index.Key(b));  // case and accents dropped
    if (c == 0) c = index.Leaf(a).compare(index.Leaf(b));
    // Two entries may share a name; the node number then makes the order the same each time, which
    // std::sort alone doesn't promise.
    if (c == 0) c = a < b ? -1 : a > b ? 1 : 0;
    // Descending tests c > 0 rather than negating the ascending result: equal items must not be
    // "less" both ways, as std::sort requires.
    return ascending ? c < 0 : c > 0;
  };
  shape->row.assign(nodes, ContentIndex::kNone);
  for (std::uint32_t n = 0; n < nodes; ++n) {
    if (n % kCancelStep == 0 && Cancelled(cancel)) return nullptr;
    const auto begin = shape->kids.begin() + shape->first[n], end = shape->kids.begin() + shape->first[n + 1];
    if (end - begin > 1) std::sort(begin, end, less);
    for (auto it = begin; it != end; ++it) shape->row[*it] = static_cast<std::uint32_t>(it - begin);
  }
  // Without a search `files` stays empty, which ContentModel::ShownFilesUnder takes as the sign to
  // use the index's own counts.
  if (!needle.empty()) {
    shape->files.assign(nodes, 0);
    for (std::uint32_t n = nodes - 1; n > 0; --n)
      if (shown[n]) shape->files[index.Parent(n)] += index.Folder(n) ? shape->files[n] : 1;
    shape->shownFiles = shape->files[ContentIndex::kRoot];
  } else {
    shape->shownFiles = index.FilesUnder(ContentIndex::kRoot);
  }
  return shape;
}

}  // namespace zelvane
