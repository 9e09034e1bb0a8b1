// Internal: what the engine says of a file it could not take, in French for
// the user, and names made safe to show on one line.
#pragma once

#include <string>
#include <string_view>

namespace zelvane::zip {

// The French reason for an errno value ("fichier introuvable", "accès refusé", …).
std::string FrenchReason(int error);
// The same for a failure in the destination (the archive being written): says
// so where that tells more ("le disque de destination est en lecture seule").
std::string FrenchDestinationReason(int error);

// `name` as it may be shown on a terminal, in a log or in a window: control
// characters (C0, DEL, C1), the line and paragraph separators, the
// bidirectional embeddings, overrides and isolates, and bytes that are not
// UTF-8, each shown as "\xNN" per byte ("\n" as "\x0A"), so that a file name
// can neither break nor forge a line, nor drive a terminal, nor read reversed.
// Valid UTF-8 text otherwise stays as it is.
std::string Shown(std::string_view name);

}  // namespace zelvane::zip
