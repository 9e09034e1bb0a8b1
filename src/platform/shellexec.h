// ShellExec: opens a document, a web page or a mail address through the
// desktop, and can tell the user in French why it could not.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace zelvane {

inline constexpr long kShellExecOk = 42;  // any result above 32 is a success
inline constexpr int SW_SHOWDEFAULT = 10;

// The message for a result of 32 or less.
std::string ShellExecErrorText(long result);

// Opens `file` with `operation` ("open" or "" for the default action) and
// answers a result code: above 32 on success, otherwise the closest code of
// the table of ShellExecErrorText. With `showErrors`, a failure is reported
// in a message box (error icon). Parameters, directory and show command have
// no meaning for the desktop's openers and are not used.
long ShellExec(const std::string& file, const std::string& operation, const std::string& parameters,
               const std::string& directory, int showCommand, QWidget* owner, bool showErrors);

// The opener behind ShellExec (the desktop's by default); tests install their own.
using ShellOpener = std::function<long(const std::string& file, const std::string& operation)>;
void SetShellOpener(ShellOpener opener);  // an empty function restores the desktop's

}  // namespace zelvane
