/*
 * Keeps per-user settings in an INI file, opening a fresh QSettings for each read or write and
 * joining section and key with a slash. Text passes through as QString, while byte values have a
 * pair of functions of their own that choose the stored type. The cipher keys are read through the
 * text functions, with a built-in value to fall back on.
 */
#include "platform/settings.h"

#include <QSettings>

#include "core/cp1252.h"

namespace zelvane {
namespace {

QSettings Store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(kSettingsApplication));
}

std::string KeyOrDefault(const QString& key, std::string_view fallback) {
  const auto bytes = Utf8ToCp1252(GetSetting("Cipher", key).toStdString());
  return bytes && !bytes->empty() ? *bytes : std::string(fallback);
}

}  // namespace

QString GetSetting(const QString& section, const QString& key, const QString& defaultValue) {
  return Store().value(section + '/' + key, defaultValue).toString();
}

void SaveSetting(const QString& section, const QString& key, const QString& value) {
  Store().setValue(section + '/' + key, value);
}

std::string GetBytesSetting(const QString& section, const QString& key) {
  const QVariant value = Store().value(section + '/' + key);
  // Entries may hold either type: a byte array is returned as it is, since going through toString
  // would decode it as UTF-8 and lose what does not fit.
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  return value.toString().toStdString();
}

void SaveBytesSetting(const QString& section, const QString& key, const std::string& value) {
  const QByteArray bytes = QByteArray::fromStdString(value);
  // Bytes that are not UTF-8 go as a byte array, which the INI file writes
  // as "@ByteArray(…)" with escapes.
  if (bytes.isValidUtf8()) Store().setValue(section + '/' + key, QString::fromUtf8(bytes));
  else Store().setValue(section + '/' + key, bytes);
}

CipherKeys LoadCipherKeys() {
  CipherKeys keys;
  keys.even = KeyOrDefault("EvenKey", CipherKeys::kDefaultEven);
  keys.odd = KeyOrDefault("OddKey", CipherKeys::kDefaultOdd);
  return keys;
}

}  // namespace zelvane
