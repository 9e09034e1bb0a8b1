#include "core/offsite/localnames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "core/offsite/filehashes.h"

namespace zelvane::offsite {

std::string ArchiveFingerprint(const std::string& path) {
  constexpr off_t kTail = 64 * 1024;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  struct stat st {};
  std::string bytes;
  bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (read) {
    const off_t from = std::max<off_t>(0, st.st_size - kTail);
    bytes.resize(static_cast<std::size_t>(st.st_size - from));
    std::size_t got = 0;
    while (read && got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
      if (n <= 0) read = false;
      else got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!read) return {};
  return Sha256Hex(std::to_string(st.st_size) + '\n' + bytes);
}

std::vector<LocalName> NameLocalArchives(const std::vector<LocalArchive>& local,
                                         const std::vector<std::string>& fingerprints, std::string_view setName,
                                         std::string_view identity, const std::vector<HeldCopy>& held) {
  std::map<std::string, const HeldCopy*> byName;
  for (const HeldCopy& h : held) byName.emplace(h.name, &h);
  std::vector<LocalName> names(local.size());
  std::vector<bool> named(local.size(), false);
  std::set<std::string> taken;
  const auto print = [&](std::size_t i) { return i < fingerprints.size() ? fingerprints[i] : std::string(); };

  // Named by its time and held under that name, unless the upload recorded
  // under it was another archive.
  for (std::size_t i = 0; i < local.size(); ++i) {
    const std::string name = RemoteName(setName, identity, local[i].modified);
    const auto h = byName.find(name);
    if (h == byName.end() || taken.count(name) != 0) continue;
    const std::string& recorded = h->second->fingerprint;
    if (!recorded.empty() && !print(i).empty() && recorded != print(i)) continue;
    names[i] = {name, h->second->when, true};
    named[i] = true;
    taken.insert(name);
  }
  // Held under another name: the one its upload recorded with its fingerprint.
  for (std::size_t i = 0; i < local.size(); ++i) {
    if (named[i] || print(i).empty()) continue;
    for (const HeldCopy& h : held)
      if (h.fingerprint == print(i) && taken.insert(h.name).second) {
        names[i] = {h.name, h.when, true};
        named[i] = true;
        break;
      }
  }
  // Not on the remote yet: by its time, a second earlier while another
  // archive has the name, and never later than a newer archive's name
  // (`local` is newest first): copied times must not make an old archive
  // the newest of the remote, and the newest copies there the ones pruned.
  std::time_t ceiling = std::numeric_limits<std::time_t>::max();
  for (std::size_t i = 0; i < local.size(); ++i) {
    if (named[i]) {
      ceiling = std::min(ceiling, names[i].when);
      continue;
    }
    std::time_t when = std::min(local[i].modified, ceiling == std::numeric_limits<std::time_t>::max() ? ceiling : ceiling - 1);
    std::string name = RemoteName(setName, identity, when);
    while (taken.count(name) != 0 || byName.count(name) != 0) name = RemoteName(setName, identity, --when);
    names[i] = {name, when, false};
    taken.insert(name);
    ceiling = std::min(ceiling, when);
  }
  return names;
}

}  // namespace zelvane::offsite
