// The seam through which every message box of the desktop program goes. The
// program asks CurrentDialogs(); tests install a scripted double with
// SetDialogs() that records each text, icon and buttons and answers.
#pragma once

#include "core/messages.h"

namespace zelvane {

class Dialogs : public MessageSink {
 public:
  // A modal message box titled "Zelvane" over the active window, with the
  // French button texts "OK", "Oui", "Non" and "Annuler".
  MsgAnswer Show(const std::string& text, MsgIcon icon, MsgButtons buttons) override;
};

Dialogs& CurrentDialogs();
// Installs `dialogs` (not owned) as the seam; nullptr restores the real one.
void SetDialogs(Dialogs* dialogs);

}  // namespace zelvane
