/*
 * Groups the ZIP files of one folder by set. A first pass over the folder derives candidate set
 * names from the file names and notes the visible ZIP files. ListSetArchives then reads the folder
 * again for each set, and whatever ZIP files no set has claimed form a last group without a set
 * name. Any failure to read the folder ends the listing with a message and `ok` left unset.
 */
#include "core/restore/folderarchives.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "core/paths.h"
#include "core/run/rotation.h"
#include "core/zip/reasons.h"

namespace zelvane::restore {
namespace {

// Folds only ASCII capitals, and only in `name`: `end` must be given in lower case.
bool EndsWithNoCase(const std::string& name, const std::string& end) {
  if (name.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), name.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b; });
}

bool Digits(const std::string& name, std::size_t at) {
  return at + 2 <= name.size() && name[at] >= '0' && name[at] <= '9' && name[at + 1] >= '0' && name[at + 1] <= '9';
}

// The set whose archive, set aside or half-renamed archive `name` may be: "" when none.
std::string SetOf(const std::string& name) {
  constexpr char kAside[] = ".zip.zlv-aside";
  constexpr std::size_t kAsideLength = sizeof kAside - 1;
  // The strict bound leaves at least one character for the set and keeps the subtractions from
  // wrapping: ".docs07.zip.zlv-aside" has 21 characters, 14 of them the suffix, so substr(1, 4)
  // gives "docs".
  if (name.size() > 1 + 2 + kAsideLength && name.front() == '.' &&
      name.compare(name.size() - kAsideLength, kAsideLength, kAside) == 0 && Digits(name, name.size() - kAsideLength - 2))
    return name.substr(1, name.size() - kAsideLength - 3);
  if (name.size() > 2 + 4 && (EndsWithNoCase(name, ".zip") || name.compare(name.size() - 4, 4, ".zi_") == 0) &&
      Digits(name, name.size() - 6))
    return name.substr(0, name.size() - 6);
  return {};
}

}  // namespace

bool ZipName(const std::string& path) { return EndsWithNoCase(path, ".zip"); }

FolderArchives ListFolderArchives(const std::string& folder) {
  FolderArchives out;
  std::set<std::string> sets;
  std::vector<std::string> zips;  // every ZIP file by its name
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
      out.message = "Le dossier « " + zip::Shown(folder) + " » n'est pas accessible (" + zip::FrenchReason(errno) + ").";
      return out;
    }
    for (;;) {
      // readdir returns null both at the end and on an error; only errno, cleared beforehand,
      // tells them apart.
      errno = 0;
      const dirent* e = ::readdir(dir.get());
      if (e == nullptr) {
        if (errno != 0) {
          out.message = "Le dossier « " + zip::Shown(folder) + " » n'a pas pu être lu en entier (" +
                        zip::FrenchReason(errno) + ").";
          return out;
        }
        break;
      }
      const std::string name = e->d_name;
      // SetOf only proposes a set; KindOfName, which the set listing uses too, has to agree.
      if (const std::string set = SetOf(name); !set.empty() && KindOfName(name, set) != SetFileKind::kOther)
        sets.insert(set);
      if (ZipName(name) && name.front() != '.') zips.push_back(name);
    }
  }
  // Compared by device and inode, so an archive renamed between the two passes, or a second link
  // to it, is not listed twice.
  std::set<std::pair<dev_t, ino_t>> listed;
  for (const std::string& set : sets) {
    ArchiveListing listing = ListSetArchives(folder, set);
    if (!listing.ok) {
      out.message = listing.message;
      return out;
    }
    // Happens when the matching names are not regular files, or are gone by now.
    if (listing.archives.empty()) continue;
    for (const ArchiveFile& a : listing.archives) listed.insert({a.device, a.inode});
    out.sets.push_back({set, std::move(listing.archives)});
  }
  SetArchives others;
  for (const std::string& name : zips) {
    ArchiveFile file;
    file.name = name;
    file.path = JoinPath(folder, name);
    struct stat st {};
    // Follows symbolic links, unlike the lstat in ListSetArchives: a link to a ZIP file is listed
    // here unless its target already is.
    if (::stat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || listed.count({st.st_dev, st.st_ino}) != 0)
      continue;
    file.modified = st.st_mtim.tv_sec;
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.device = st.st_dev;
    file.inode = st.st_ino;
    others.archives.push_back(std::move(file));
  }
  std::sort(others.archives.begin(), others.archives.end(),
            [](const ArchiveFile& a, const ArchiveFile& b) { return a.modified > b.modified; });
  if (!others.archives.empty()) out.sets.push_back(std::move(others));
  out.ok = true;
  return out;
}

}  // namespace zelvane::restore
