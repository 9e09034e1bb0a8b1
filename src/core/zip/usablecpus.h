// Internal: how many CPUs this process may keep busy, which sizes the
// writer's workers, its work in flight and the read-back's readers. Not the
// CPUs online: those it may run on (its affinity, as taskset, a unit's
// AllowedCPUs= or a container's cpuset leave it), and no more than its
// cgroup's CPU quota (cgroup v2 cpu.max, of its cgroup and every one above)
// lets it use, rounded up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvane::zip {

// At least 1.
unsigned UsableCpus();

// The CPUs a cpu.max line ("QUOTA PERIOD", QUOTA "max" for none) allows,
// rounded up; nothing when it sets no limit or cannot be read.
std::optional<unsigned> CpusOfQuota(std::string_view cpuMax);

// The least CPUs allowed by the cpu.max files from the cgroup `cgroup`
// (as /proc/self/cgroup names it, "/…") up to the hierarchy's root, mounted
// at `root`; nothing when none sets a limit.
std::optional<unsigned> CgroupCpus(const std::string& root, const std::string& cgroup);

}  // namespace zelvane::zip
