/*
 * Counts the CPUs the scheduler lets this process run on, then lowers that to the tightest cgroup
 * quota. UsableCpus joins the two: CgroupCpus climbs from the process's own cgroup to the root,
 * and CpusOfQuota turns each cpu.max text into a count. Where no quota is found, the affinity
 * count stands.
 */
#include "core/zip/usablecpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

namespace zelvane::zip {
namespace {

// The cgroup v2 path of this process ("0::/…" in /proc/self/cgroup).
std::optional<std::string> OwnCgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  return std::nullopt;
}

unsigned AffinityCpus() {
  // Masks grow until one holds every CPU the kernel knows of.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool ok = ::sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return static_cast<unsigned>(std::max(count, 1));
    // EINVAL is how the kernel refuses a mask too small for it, so only that error is worth a
    // doubled size.
    if (errno != EINVAL) break;
  }
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::optional<unsigned> CpusOfQuota(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
  const std::size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quotaText = cpuMax.substr(0, space), periodText = cpuMax.substr(space + 1);
  if (quotaText == "max") return std::nullopt;
  unsigned long long quota = 0, period = 0;
  const auto q = std::from_chars(quotaText.data(), quotaText.data() + quotaText.size(), quota);
  const auto p = std::from_chars(periodText.data(), periodText.data() + periodText.size(), period);
  if (q.ec != std::errc() || q.ptr != quotaText.data() + quotaText.size() || p.ec != std::errc() ||
      p.ptr != periodText.data() + periodText.size() || quota == 0 || period == 0)
    return std::nullopt;
  // Rounds up: "150000 100000" gives 249999 / 100000 = 2, and "50000 100000" gives 1.
  return static_cast<unsigned>(std::max<unsigned long long>(1, (quota + period - 1) / period));
}

std::optional<unsigned> CgroupCpus(const std::string& root, const std::string& cgroup) {
  std::optional<unsigned> least;
  std::string at = cgroup;
  for (;;) {
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    // From "/a/b" this reads the files of "/a/b", "/a" and "/" in turn. One that cannot be opened
    // leaves the text empty, which counts as no limit, and the climb goes on.
    std::ifstream in(root + (at == "/" ? std::string() : at) + "/cpu.max");
    std::stringstream text;
    if (in) text << in.rdbuf();
    // A parent's quota also binds its children, so the smallest one wins.
    if (const auto cpus = CpusOfQuota(text.str())) least = least ? std::min(*least, *cpus) : *cpus;
    if (at.empty() || at == "/") break;
    const std::size_t slash = at.rfind('/');
    at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
  }
  return least;
}

unsigned UsableCpus() {
  unsigned cpus = AffinityCpus();
  if (const auto cgroup = OwnCgroup())
    if (const auto quota = CgroupCpus("/sys/fs/cgroup", *cgroup)) cpus = std::min(cpus, *quota);
  return std::max(1u, cpus);
}

}  // namespace zelvane::zip
