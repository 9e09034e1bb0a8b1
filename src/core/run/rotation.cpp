#include "core/run/rotation.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "core/casefold.h"
#include "core/paths.h"

namespace zelvane {
namespace {

constexpr const char* kListFailed = "Impossible d'accéder au répertoire destination.";
constexpr const char* kAccessFailed = "Une erreur s'est produite lors de l'accès au répertoire destination.";

struct Archive {
  std::string path;    // full path as listed
  std::string stem;    // full path without the two characters and ".zip"
  time_t modified = 0;
  int rank = -1;       // 0 the newest
};

std::string TwoDigits(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

// The length in bytes of the set-name part of `name` when it is an archive name
// of the set: the set name, two characters of any kind and ".zip", letters
// compared without regard to case.
std::optional<std::size_t> SetNameLength(const std::string& name, const std::string& setName) {
  if (name.size() < 6 || !EqualNoCase(name.substr(name.size() - 4), ".zip")) return std::nullopt;
  const std::string middle = name.substr(0, name.size() - 4);
  // Try every split whose tail is exactly two characters.
  std::size_t cut = middle.size();
  for (int chars = 0; chars < 2 && cut > 0; ++chars) {
    do --cut;
    while (cut > 0 && (static_cast<unsigned char>(middle[cut]) & 0xC0) == 0x80);
  }
  if (DecodeUtf8(middle.substr(cut)).size() != 2 || !EqualNoCase(middle.substr(0, cut), setName))
    return std::nullopt;
  return cut;
}

// Renames without ever replacing an existing file.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: link then unlink, which also refuses an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

// Step 3: the earlier archives in listing order; false when listing failed.
bool ListArchives(const std::string& folder, const std::string& setName, std::vector<Archive>& archives) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return errno == ENOENT || errno == ENOTDIR;  // no such folder: lists as empty
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno == 0;
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    const auto setNameLength = SetNameLength(name, setName);
    if (!setNameLength) continue;
    Archive archive;
    archive.path = JoinPath(folder, name);
    struct stat st {};
    if (::lstat(archive.path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) continue;  // folders, links and the like are left alone
    archive.stem = JoinPath(folder, name.substr(0, *setNameLength));
    archive.modified = st.st_mtim.tv_sec;
    archives.push_back(std::move(archive));
  }
}

// Step 4: ranks by repeated forward scans, newest first; among equal times the
// one met first by a scan ranks first.
void Rank(std::vector<Archive>& archives) {
  int next = 0;
  while (next < static_cast<int>(archives.size())) {
    for (auto& candidate : archives) {
      if (candidate.rank >= 0) continue;
      bool newestLeft = true;
      for (const auto& other : archives)
        if (other.rank < 0 && other.modified > candidate.modified) newestLeft = false;
      if (newestLeft) candidate.rank = next++;
    }
  }
}

}  // namespace

int RotateArchives(const std::string& destination, const std::string& setFileName, int kept, ZipSetup& zip,
                   RunReporter& reporter) {
  reporter.Info("Traite les sauvegardes antérieures.");
  // Numbers have two digits; a count below 1 would delete every archive.
  if (kept < 1 || kept > 99) {
    reporter.Info("Le nombre de sauvegardes à conserver (" + std::to_string(kept) +
                  ") n'est pas valide : il doit être compris entre 1 et 99. Aucune sauvegarde n'a été modifiée.");
    return 0;
  }
  const std::string setName = StripExtension(setFileName);
  const std::string folder = StripTrailingBackslash(destination);

  std::vector<Archive> archives;
  if (!ListArchives(folder, setName, archives)) {
    reporter.Info(kListFailed);
    return 0;
  }
  Rank(archives);
  std::vector<const Archive*> byRank(archives.size());
  for (const auto& archive : archives) byRank[static_cast<std::size_t>(archive.rank)] = &archive;

  const int n = static_cast<int>(archives.size());
  const int remaining = n >= kept ? kept - 1 : n;
  for (int rank = n - 1; rank >= remaining; --rank) {
    if (::unlink(byRank[static_cast<std::size_t>(rank)]->path.c_str()) != 0) {
      reporter.Info(kAccessFailed);
      return 0;
    }
  }
  const auto temporary = [](const Archive& a) { return a.path.substr(0, a.path.size() - 1) + "_"; };
  for (int rank = 0; rank < remaining; ++rank) {
    const Archive& archive = *byRank[static_cast<std::size_t>(rank)];
    if (!RenameNoReplace(archive.path, temporary(archive))) {
      reporter.Info(kAccessFailed);
      return 0;
    }
  }
  for (int rank = 0; rank < remaining; ++rank) {
    const Archive& archive = *byRank[static_cast<std::size_t>(rank)];
    if (!RenameNoReplace(temporary(archive), archive.stem + TwoDigits(remaining - rank) + ".zip")) {
      reporter.Info(kAccessFailed);
      return 0;
    }
  }
  const int number = remaining + 1;
  zip.ZipFileName(JoinPath(folder, setName + TwoDigits(number) + ".zip"));
  return number;
}

}  // namespace zelvane
