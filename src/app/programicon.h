// The program's icon for its windows: the installed theme icon "zelvane",
// else the copy built into the program.
#pragma once

#include <QIcon>

namespace zelvane {

QIcon ProgramIcon();

}  // namespace zelvane
