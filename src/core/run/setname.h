// Set names that every destination can hold. A set's name (its file's name
// without ".zlv") names its archives and its lock in the destination, which
// may be a FAT, exFAT or NTFS disk: the editor refuses to save a set under a
// name such disks cannot hold, and a run refuses to start with one.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// Why `name` cannot be a set's name, as one French sentence that names the
// character or the reserved name ("" when it can): one of \ / : * ? " < > |,
// a control character (below 0x20, and 0x7F), a dot or space at its end, or
// a device name that Windows reserves (CON, PRN, AUX, NUL, COM1 to COM9, LPT1
// to LPT9, whatever the case, also before a dot: "con.old").
std::string SetNameProblem(std::string_view name);

}  // namespace zelvane
