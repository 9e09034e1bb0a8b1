/*
 * Clears the process's dumpable flag and reports whether prctl succeeded.
 */
#include "platform/nodump.h"

#include <sys/prctl.h>

namespace zelvane {

bool KeepOutOfCoreDumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace zelvane
