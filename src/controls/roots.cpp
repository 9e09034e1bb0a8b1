/*
 * Turns the text of a mount table into the list of tree roots and decides for each volume whether
 * it is a hard disk, a removable medium or an optical disc. ListRoots reads the table and hands it
 * to ParseRoots, which calls DeviceIsRemovable back for volumes whose place and file system do not
 * settle the type.
 */
#include "controls/roots.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelvane {
namespace {

// Mount tables write " ", tab, newline and "\" as octal escapes.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape counts only with three octal digits after the backslash: "\040" gives 0 * 64 + 4 *
    // 8 + 0 = 32, a space. Anything else is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + i + 1, field.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Strictly below the folder: "/media/usb" is under "/media", while "/media" itself and
// "/mediathek" are not.
bool Under(const std::string& path, std::string_view folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::vector<TreeRoot> ParseRoots(std::string_view mounts,
                                 const std::function<bool(const std::string& device)>& removableDevice) {
  // The file system root is put in before any line is read, so an empty or unreadable table still
  // gives one root; the sort below leaves it first.
  std::vector<TreeRoot> roots{{"/", RootType::HardDisk}};
  std::istringstream in{std::string(mounts)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    if (!(fields >> device >> mountPoint >> type)) continue;
    const std::string path = Unescape(mountPoint);
    const bool userMedia = Under(path, "/media") || Under(path, "/run/media");
    if (!userMedia && !Under(path, "/mnt") && path != "/mnt") continue;
    TreeRoot root{path, RootType::HardDisk};
    if (type == "iso9660" || type == "udf") root.type = RootType::CdRom;
    else if (userMedia || removableDevice(Unescape(device))) root.type = RootType::Removable;
    // A path mounted twice shows once, as its last mount.
    auto same = std::find_if(roots.begin(), roots.end(), [&](const TreeRoot& r) { return r.path == path; });
    if (same != roots.end()) *same = root;
    else roots.push_back(root);
  }
  std::sort(roots.begin() + 1, roots.end(), [](const TreeRoot& a, const TreeRoot& b) { return a.path < b.path; });
  return roots;
}

bool DeviceIsRemovable(const std::string& device) {
  if (device.rfind("/dev/", 0) != 0) return false;
  char real[PATH_MAX];
  if (::realpath(device.c_str(), real) == nullptr) return false;
  const std::string name = std::string(real).substr(std::string(real).rfind('/') + 1);
  char sys[PATH_MAX];
  if (::realpath(("/sys/class/block/" + name).c_str(), sys) == nullptr) return false;
  // /sys/class/block/sdb1 resolves to a folder ending in block/sdb/sdb1. A partition has no
  // "removable" file, so the second round cuts the last part and reads the one of sdb.
  std::string folder = sys;
  for (int level = 0; level < 2; ++level) {  // the device, then its disk
    struct stat st {};
    if (::stat((folder + "/removable").c_str(), &st) == 0) return ReadFirstLine(folder + "/removable") == "1";
    folder = folder.substr(0, folder.rfind('/'));
  }
  return false;
}

std::vector<TreeRoot> ListRoots() {
  std::ifstream in("/proc/self/mounts");
  std::stringstream text;
  text << in.rdbuf();
  return ParseRoots(text.str(), DeviceIsRemovable);
}

}  // namespace zelvane
