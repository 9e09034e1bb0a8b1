// File names as the system holds them (bytes) and as the controls hold them
// (QString), without loss: a byte that is not part of valid UTF-8 becomes the
// lone code unit U+DC80 + (byte - 0x80) and turns back into that byte, so a
// folder whose name is not UTF-8 can still be listed and opened. Such names
// are shown with the replacement mark and cannot go into a set file.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace zelvane {

QString FromFileName(std::string_view bytes);
std::string ToFileName(const QString& name);
// Whether `name` came from valid UTF-8 (holds no byte kept as a lone code unit).
bool IsValidNameText(const QString& name);
// `name` as the user sees it: each byte that is not UTF-8 shown as U+FFFD.
QString ShownName(const QString& name);
// The refusal of a path that a set file cannot hold, naming its first name
// that is not UTF-8; "" when every name is valid.
QString NotUtf8Refusal(const QString& path);
// `folder`, "/" and `name`, never doubling the "/" after the root.
QString JoinName(const QString& folder, const QString& name);

}  // namespace zelvane
