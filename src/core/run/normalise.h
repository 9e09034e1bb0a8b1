// The engine's progress texts as the run window and zelvane-run show them.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// An engine message in the line form of the messages panel: every LF becomes
// CR LF, then the last character goes (the LF that ended the message).
std::string NormaliseMessage(std::string text);

// What one progress text of the engine is: "  adding: NAME" as it takes an
// entry, then " (deflated 42%)" or " (stored 0%)"; anything else is a message
// for the user (a warning, an error).
// A text that begins with kNoteMark is a note of the run: shown with the
// messages, but no warning (what caches and exclusions left out).
struct ProgressText {
  enum class Kind { kEntry, kRatio, kMessage, kNote };
  Kind kind = Kind::kMessage;
  std::string entry;  // kEntry: the entry's name, safe to show (zip::Shown); kNote: the text without its mark
};
inline constexpr std::string_view kNoteMark = "\x1e";
ProgressText DecodeProgress(const std::string& text);

// One message line of the engine ("zip warning: could not open for reading:
// /a (fichier introuvable)") in the user's words ("Impossible de lire /a
// (fichier introuvable)"), for what is read away from the messages window
// (a notification); a line that is not the engine's comes back as it is.
std::string FrenchEngineMessage(const std::string& line);

}  // namespace zelvane
