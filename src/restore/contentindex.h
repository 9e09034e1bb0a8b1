// An archive's content as a compact tree for the restore window: a few
// dozen bytes a node, names in two shared buffers (as stored, and the form
// the search compares), built once off the window's thread. A Shape is one
// way of showing it: the children of each node, sorted and filtered by a
// search; it is computed off the window's thread too, and never changes once
// made, so the window can swap it in at once.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/restore/archives.h"

namespace zelvane {

// The form of a text the search compares: accents dropped, case folded.
QString SearchKey(const QString& text);

class ContentIndex {
 public:
  static constexpr std::uint32_t kRoot = 0;
  static constexpr std::uint32_t kNone = 0xffffffffu;

  explicit ContentIndex(const restore::ArchiveContent& content);

  std::uint32_t Nodes() const { return static_cast<std::uint32_t>(nodes_.size()); }
  std::uint32_t Parent(std::uint32_t node) const { return nodes_[node].parent; }
  std::string_view Leaf(std::uint32_t node) const;
  // The entry name: the leaves from the top joined by "/".
  std::string Name(std::uint32_t node) const;
  bool Folder(std::uint32_t node) const { return nodes_[node].kind == restore::EntryKind::kFolder; }
  restore::EntryKind Kind(std::uint32_t node) const { return nodes_[node].kind; }
  // A folder only named by what it holds has no entry, hence no date.
  bool HasEntry(std::uint32_t node) const { return nodes_[node].hasEntry; }
  std::uint64_t Size(std::uint32_t node) const { return nodes_[node].size; }
  std::time_t Modified(std::uint32_t node) const { return nodes_[node].modified; }
  // The files (entries that are not folders) below `node`, at every depth.
  std::uint32_t FilesUnder(std::uint32_t node) const { return nodes_[node].files; }
  // The leaf's SearchKey, in UTF-8.
  std::string_view Key(std::uint32_t node) const;
  // Whether the leaf holds `needle`, a SearchKey in UTF-8.
  bool Matches(std::uint32_t node, std::string_view needle) const;
  std::size_t MemoryBytes() const;

 private:
  struct Node {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::uint32_t parent = kNone;
    std::uint32_t leaf = 0, key = 0;  // offsets in names_, and keys_ (names_ when keyIsLeaf)
    std::uint32_t files = 0;
    std::uint16_t leafLength = 0, keyLength = 0;
    restore::EntryKind kind = restore::EntryKind::kFolder;
    bool hasEntry = false;
    bool keyIsLeaf = false;  // the key is the leaf itself, not kept twice
  };
  std::string_view Leaf(const Node& node) const;

  std::vector<Node> nodes_;
  std::string names_, keys_;
};

// The children of each node as shown; a node not shown has no row.
struct Shape {
  std::vector<std::uint32_t> first;  // Nodes() + 1: node n's children are kids[first[n], first[n + 1])
  std::vector<std::uint32_t> kids;
  std::vector<std::uint32_t> row;    // the node's row under its parent, kNone when not shown
  std::vector<std::uint32_t> files;  // with a search: the files shown below each node
  std::string needle;                // the search, a SearchKey in UTF-8; "" shows all
  int column = 0;                    // the sort: MakeShape's column and order
  bool ascending = true;
  std::size_t shownFiles = 0;        // the files shown in all
  std::size_t shownRows = 0;         // the rows shown in all, folders included

  std::uint32_t Children(std::uint32_t node) const { return first[node + 1] - first[node]; }
  std::uint32_t Child(std::uint32_t node, std::uint32_t n) const { return kids[first[node] + n]; }
  std::size_t MemoryBytes() const;
};

// `index` as shown with the search `needle` (rows that hold it and the
// folders above them), sorted by `column` (0 name, 1 size, 2 date; folders
// first whichever the order). Null when `cancel` is set meanwhile.
std::unique_ptr<Shape> MakeShape(const ContentIndex& index, const std::string& needle, int column, bool ascending,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace zelvane
