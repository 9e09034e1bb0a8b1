#include "core/run/volumes.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "core/paths.h"
#include "core/setfile.h"

namespace zelvane {
namespace {

// The mount table and fstab write " ", tab, newline and "\" as octal escapes.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// Whether `path` is `top` or lies below it (both clean and absolute).
bool Within(const std::string& path, const std::string& top) {
  if (top == "/") return true;
  return path.compare(0, top.size(), top) == 0 && (path.size() == top.size() || path[top.size()] == '/');
}

// `path` with every link resolved as far as it exists: the nearest existing
// folder resolved, the rest appended as written.
std::string Resolve(const std::string& path) {
  std::string head = CleanPath(path), tail;
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(head.c_str(), resolved) != nullptr) return tail.empty() ? resolved : JoinPath(resolved, tail);
    const auto slash = head.rfind('/');
    if (head == "/" || slash == std::string::npos) return CleanPath(path);
    const std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

// The mount that holds `resolved`: the deepest mount point above it, the
// last mounted when several share it (it is on top).
const MountEntry* Holder(const std::string& resolved, const MountView& view) {
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : view.mounted)
    if (Within(resolved, entry.mountPoint) && (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size()))
      best = &entry;
  return best;
}

std::string IdentityOf(const MountEntry& entry) {
  if (entry.major != 0) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/dev/disk/by-uuid"), ::closedir);
    while (dir) {
      const dirent* e = ::readdir(dir.get());
      if (e == nullptr) break;
      struct stat st {};
      if (e->d_name[0] != '.' && ::stat(JoinPath("/dev/disk/by-uuid", e->d_name).c_str(), &st) == 0 &&
          S_ISBLK(st.st_mode) && st.st_rdev == makedev(entry.major, entry.minor))
        return std::string("UUID=") + e->d_name;
    }
  }
  return entry.type + " " + entry.source;
}

// Where= of the system's own mount units (those an administrator or a
// program installed; the fstab's are generated from it).
void AddMountUnits(const std::string& folder, std::vector<std::string>& out) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  while (dir) {
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".mount") != 0) continue;
    const auto text = ReadWholeFile(JoinPath(folder, name));
    if (!text) continue;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("Where=", 0) != 0) continue;
      const std::string where = CleanPath(line.substr(6));
      if (!where.empty() && where.front() == '/' && where != "/") out.push_back(where);
    }
  }
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = Fields(line);
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 2 >= f.size()) continue;
    MountEntry entry;
    if (std::sscanf(f[2].c_str(), "%u:%u", &entry.major, &entry.minor) != 2) continue;
    entry.mountPoint = Unescape(f[4]);
    entry.type = Unescape(f[dash + 1]);
    entry.source = Unescape(f[dash + 2]);
    if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> ParseFstab(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 3 || f[0].front() == '#' || f[2] == "swap") continue;
    const std::string where = CleanPath(Unescape(f[1]));
    if (where.empty() || where.front() != '/' || where == "/") continue;
    out.push_back(where);
  }
  return out;
}

MountView MountView::Current() {
  MountView view;
  if (const auto text = ReadWholeFile("/proc/self/mountinfo")) view.mounted = ParseMountInfo(*text);
  if (const auto text = ReadWholeFile("/etc/fstab")) view.expected = ParseFstab(*text);
  AddMountUnits("/etc/systemd/system", view.expected);
  AddMountUnits("/run/systemd/system", view.expected);
  for (std::string& where : view.expected) where = Resolve(where);
  return view;
}

std::optional<Volume> VolumeOf(const std::string& path, const MountView& view) {
  const MountEntry* holder = Holder(Resolve(path), view);
  if (holder == nullptr) return std::nullopt;
  return Volume{holder->mountPoint, holder->type, holder->source, IdentityOf(*holder)};
}

std::optional<Absence> AbsentDisk(const std::string& folder, const std::optional<RememberedVolume>& last,
                                  const MountView& view) {
  const std::string resolved = Resolve(folder);
  const MountEntry* holder = Holder(resolved, view);
  if (holder == nullptr) return std::nullopt;  // no mount table: nothing to tell
  const std::string& mounted = holder->mountPoint;
  // A mount point deeper than the mount that holds the folder is not mounted.
  const std::string* expected = nullptr;
  for (const std::string& where : view.expected)
    if (Within(resolved, where) && where.size() > mounted.size() && Within(where, mounted) &&
        (expected == nullptr || where.size() > expected->size()))
      expected = &where;
  if (expected != nullptr) return Absence{*expected, "le disque " + *expected + " n'est pas monté"};

  // udisks makes /media/USER/LABEL (or /run/media/USER/LABEL) before it mounts the disk there.
  for (const std::string prefix : {"/media/", "/run/media/"}) {
    if (resolved.compare(0, prefix.size(), prefix) != 0) continue;
    const auto user = resolved.find('/', prefix.size());
    if (user == std::string::npos || user == prefix.size()) break;
    const auto label = resolved.find('/', user + 1);
    const std::string disk = resolved.substr(0, label);
    if (disk.size() > user + 1 && mounted.size() < disk.size())
      return Absence{disk, "le disque " + disk + " n'est pas monté"};
    break;
  }

  // At the last run the folder was on a file system mounted deeper than the one
  // that holds it now: that disk is gone and its mount point left behind.
  if (last && CleanPath(last->path) == CleanPath(folder) && last->identity != IdentityOf(*holder) &&
      last->mountPoint.size() > mounted.size() && Within(last->mountPoint, mounted))
    return Absence{last->mountPoint, "le disque qui était monté sur " + last->mountPoint +
                                         " lors de la dernière sauvegarde n'y est plus monté"};
  return std::nullopt;
}

std::optional<RememberedVolume> Remember(const std::string& folder, const MountView& view) {
  const auto volume = VolumeOf(folder, view);
  if (!volume) return std::nullopt;
  return RememberedVolume{CleanPath(folder), volume->identity, volume->mountPoint};
}

}  // namespace zelvane
