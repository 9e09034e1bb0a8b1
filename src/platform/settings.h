// The per-user settings store: an INI file in the user's configuration folder
// under the application name "Morvek App Zelvane", by section and key.
#pragma once

#include <QString>

#include <string>

#include "core/cipher.h"

namespace zelvane {

inline constexpr const char* kSettingsApplication = "Morvek App Zelvane";

QString GetSetting(const QString& section, const QString& key, const QString& defaultValue = {});
void SaveSetting(const QString& section, const QString& key, const QString& value);
// A value that is bytes, such as a file path: kept as text when it is UTF-8,
// so the file stays readable, else as the bytes themselves; an entry written
// as text (by SaveSetting too) reads back as its UTF-8 bytes.
std::string GetBytesSetting(const QString& section, const QString& key);
void SaveBytesSetting(const QString& section, const QString& key, const std::string& value);

// The two keys of the password cipher (section "Cipher", keys "EvenKey" and
// "OddKey"). A key that is missing, empty or not Windows-1252 text is replaced
// by its default, so that every part of the program reads the same keys.
CipherKeys LoadCipherKeys();

}  // namespace zelvane
