// Internal: what the engine says of a file it could not take, in French for
// the user, and names made safe to show on one line.
#pragma once

#include <string>
#include <string_view>

namespace zelvane::zip {

// The French reason for an errno value ("fichier introuvable", "accès refusé", …).
std::string FrenchReason(int error);

// `name` with control characters shown escaped ("\n" as "\x0A"), so that a
// file name cannot break or forge a line of the messages.
std::string Shown(std::string_view name);

}  // namespace zelvane::zip
