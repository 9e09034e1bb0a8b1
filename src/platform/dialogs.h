// The seam through which every message box of the desktop program goes. The
// program asks CurrentDialogs(); tests install a scripted double with
// SetDialogs() that records each text, icon and buttons and answers.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "core/messages.h"

class QWidget;

namespace zelvane {

class Dialogs : public MessageSink {
 public:
  // A modal message box titled "Zelvane" over the active window, with the
  // French button texts "OK", "Oui", "Non" and "Annuler".
  MsgAnswer Show(const std::string& text, MsgIcon icon, MsgButtons buttons) override;

  // The open and save file dialogs, opened in `folder`; "" when cancelled.
  // `filter` is written as "Name (*.ext)|*.ext|Other (*.*)|*.*". Saving asks
  // before overwriting.
  virtual QString GetOpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                  const QString& folder = QString());
  virtual QString GetSaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                  const QString& folder = QString());

  // A question (plain text) with buttons of its own (access keys with "&"),
  // the one at `defaultButton` the default, and a check box under the text
  // when `checkBox` is not empty. Returns the index of the button pressed, -1
  // when the box was closed.
  virtual int Choose(const QString& text, const QStringList& buttons, const QString& checkBox, bool& checked,
                     int defaultButton = 0);
  // Asks a password, hidden as typed; false when cancelled.
  virtual bool AskPassword(const QString& text, QString& password);
  // Asks a line of text, `value` proposed and answered; false when cancelled.
  virtual bool AskText(const QString& text, QString& value);

  // Lines under a heading in a report.
  struct ReportList {
    QString heading;
    QStringList lines;
  };
  // A report that may be long: `text` over its lists, each of which scrolls,
  // in a window that fits the screen, with "OK".
  virtual void ShowReport(const QString& text, const std::vector<ReportList>& lists, MsgIcon icon);
};

// Where an open or save dialog of a set starts: the folder of `setPath` (the
// set shown) when it exists, else the folder last chosen in such a dialog
// when it still exists, else the home folder.
QString FileDialogFolder(const QString& setPath);
// Remembers the folder of a path chosen in an open or save dialog.
void RememberFileDialogFolder(const QString& chosenPath);

// "Name (*.ext)|*.ext|…" as Qt writes filters: "Name (*.ext);;…", "*.*" as "*".
QString QtFileFilter(const QString& filter);

Dialogs& CurrentDialogs();
// Installs `dialogs` (not owned) as the seam; nullptr restores the real one.
void SetDialogs(Dialogs* dialogs);

}  // namespace zelvane
