// Keeping a program's memory out of core dumps: both programs may hold a
// set's password, which a core file would keep on disk for anyone who can
// read it.
#pragma once

namespace zelvane {

// Makes this process not dumpable (no core file, no ptrace by other
// processes of the same user; the kernel gives its /proc/PID to root). Called
// first in main; a program it executes is dumpable again. False when the
// system refused.
bool KeepOutOfCoreDumps();

}  // namespace zelvane
