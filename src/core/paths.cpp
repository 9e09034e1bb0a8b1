/*
 * Cuts, joins and normalises '/'-separated paths as text, and adds the operations that need the
 * file system: a rename that refuses an existing target and a walk through a folder tree. The text
 * functions take views and return strings of their own, so a result does not depend on its
 * argument's lifetime. JoinPath is the shared building block, behind the absolute paths as well as
 * the walk. A failed rename leaves its reason in errno, while the walk notes problems in the
 * caller's list and carries on.
 */
#include "core/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace zelvane {

// Keeps the slash, so that this part and GetNamePart put together give the path again: "/a/b.txt"
// is "/a/" and "b.txt".
std::string GetFolderPart(std::string_view path) {
  const auto pos = path.rfind('/');
  return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string GetNamePart(std::string_view path) {
  const auto pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// Cuts at the last dot only: "a.tar.gz" gives "a.tar", and ".profile" gives "". It expects a bare
// name, since a dot in a folder's name would count too.
std::string StripExtension(std::string_view name) {
  const auto pos = name.rfind('.');
  return std::string(pos == std::string_view::npos ? name : name.substr(0, pos));
}

std::string GetExtension(std::string_view name) {
  const auto pos = name.rfind('.');
  return pos == std::string_view::npos ? std::string() : std::string(name.substr(pos));
}

std::string StripTrailingBackslash(std::string_view path) {
  // Takes off one slash at most and leaves "/" alone, which would otherwise become the empty path.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string StripNul(std::string_view text) {
  const auto pos = text.find('\0');
  return std::string(pos == std::string_view::npos ? text : text.substr(0, pos));
}

bool RenameNoReplace(const std::string& from, const std::string& to) { return RenameNoReplaceAt(AT_FDCWD, from, to); }

bool RenameNoReplaceAt(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two errors say that the flag is not supported. Any other, EEXIST among them, is the
  // real answer and goes to the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: link then unlink, which also refuses an
  // existing name; where links are not supported either (some network and
  // FUSE file systems), a look then a plain rename. Runs of one set hold its
  // lock, so only another program could slip in between.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) return ::unlinkat(dir, from.c_str(), 0) == 0;
  if (errno == EEXIST) return false;
  struct stat st {};
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // The successful look leaves no error behind, so it is set by hand; an existing target then
    // reads the same on every route.
    errno = EEXIST;
    return false;
  }
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

bool HasDotComponent(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    // npos is brought down to the size before 1 is added, so `start` cannot wrap round and the
    // last part ends the loop. Whole parts are compared: "a/.." matches, "a..b" does not.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string result(folder);
  if (!result.empty() && result.back() != '/') result += '/';
  result += name;
  return result;
}

std::string UserFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is ignored like an unset one. Without HOME too, the result is `fallback` as
  // it stands.
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return JoinPath(home != nullptr ? home : "", fallback);
}

std::string GetLongPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  std::string cwd;
  for (std::size_t size = 256;; size *= 2) {
    cwd.resize(size);
    if (::getcwd(cwd.data(), cwd.size()) != nullptr) {
      // getcwd fills only the front of the buffer; cutting at its NUL keeps the padding out of the
      // joined path.
      cwd.resize(cwd.find('\0'));
      break;
    }
    if (errno != ERANGE) return std::string(path);  // no current folder: leave it relative
  }
  return JoinPath(cwd, path);
}

// Works on the text alone, without resolving links: "/a/./b//../c" becomes "/a/c". The parts are
// views into `absolute`, which therefore has to live until `out` is built.
std::string CleanPath(std::string_view path) {
  const std::string absolute = GetLongPath(path);
  std::vector<std::string_view> parts;
  const std::string_view all(absolute);
  for (std::size_t i = 0; i <= all.size();) {
    const std::size_t next = std::min(all.find('/', i), all.size());
    const std::string_view part = all.substr(i, next - i);
    if (part == "..") {
      // At the root there is nothing left to take off, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = next + 1;
  }
  const bool rooted = !absolute.empty() && absolute.front() == '/';
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out;
}

namespace {

// 1 a folder, 0 anything else, -1 when its kind cannot be known (errno set).
int IsRealFolder(const std::string& parent, const dirent& entry) {
  if (entry.d_type == DT_DIR) return 1;
  if (entry.d_type != DT_UNKNOWN) return 0;  // links, files, devices
  // Some file systems do not give the kind in the entry. lstat does not follow links, so a link to
  // a folder counts as 0 here as well.
  struct stat st {};
  if (::lstat(JoinPath(parent, entry.d_name).c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace

std::vector<std::string> ListSubfolders(std::string_view folder, std::vector<WalkProblem>* problems,
                                        const FolderSkip& skip) {
  // `list` is both the result and the queue: folders found are appended and visited later, so
  // parents come before their children. With a/x and b below r, the order is r, r/a, r/b, r/a/x.
  std::vector<std::string> list{StripTrailingBackslash(folder)};
  if (skip) {
    struct stat st {};
    // stat follows a link here, unlike the look at entries below, so a starting folder given as a
    // link is judged by its target. When it is skipped, the result is empty.
    if (::stat(list[0].c_str(), &st) == 0 && skip(list[0], st)) return {};
  }
  std::vector<std::string> children;
  const auto report = [problems](std::string path, int error) {
    if (problems != nullptr) problems->push_back({std::move(path), error});
  };
  // By index, because push_back below may move the elements and would invalidate iterators.
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A NUL would cut the path short and list its parent again, for ever.
    if (list[i].find('\0') != std::string::npos) {
      report(list[i], EINVAL);
      continue;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(list[i].c_str()), ::closedir);
    if (!dir) continue;
    children.clear();
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart; a
      // value left by an earlier call would pass for an error.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) report(list[i], errno);
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      const int kind = IsRealFolder(list[i], *entry);
      if (kind < 0) report(JoinPath(list[i], entry->d_name), errno);
      if (kind > 0 && skip) {
        struct stat st {};
        // A folder whose data cannot be read is not offered to `skip` and stays in the walk.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            skip(JoinPath(list[i], entry->d_name), st))
          continue;
      }
      if (kind > 0) children.emplace_back(entry->d_name);
    }
    dir.reset();
    // readdir gives no fixed order; sorting each folder's children makes the result repeatable.
    std::sort(children.begin(), children.end());
    for (const auto& name : children) list.push_back(JoinPath(list[i], name));
  }
  return list;
}

}  // namespace zelvane
