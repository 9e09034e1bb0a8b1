#pragma once

#include <string>

namespace zelvane {

// An engine message in the line form of the messages panel: every LF becomes
// CR LF, then the last character goes (the LF that ended the message).
std::string NormaliseMessage(std::string text);

}  // namespace zelvane
