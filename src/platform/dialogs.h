// The seam through which every message box of the desktop program goes. The
// program asks CurrentDialogs(); tests install a scripted double with
// SetDialogs() that records each text, icon and buttons and answers.
#pragma once

#include <QString>

#include "core/messages.h"

class QWidget;

namespace zelvane {

class Dialogs : public MessageSink {
 public:
  // A modal message box titled "Zelvane" over the active window, with the
  // French button texts "OK", "Oui", "Non" and "Annuler".
  MsgAnswer Show(const std::string& text, MsgIcon icon, MsgButtons buttons) override;

  // The open and save file dialogs; "" when cancelled. `filter` is written as
  // "Name (*.ext)|*.ext|Other (*.*)|*.*". Saving asks before overwriting.
  virtual QString GetOpenFileName(QWidget* parent, const QString& title, const QString& filter);
  virtual QString GetSaveFileName(QWidget* parent, const QString& title, const QString& filter);
};

// "Name (*.ext)|*.ext|…" as Qt writes filters: "Name (*.ext);;…", "*.*" as "*".
QString QtFileFilter(const QString& filter);

Dialogs& CurrentDialogs();
// Installs `dialogs` (not owned) as the seam; nullptr restores the real one.
void SetDialogs(Dialogs* dialogs);

}  // namespace zelvane
