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

CipherKeys LoadCipherKeys() {
  CipherKeys keys;
  keys.even = KeyOrDefault("EvenKey", CipherKeys::kDefaultEven);
  keys.odd = KeyOrDefault("OddKey", CipherKeys::kDefaultOdd);
  return keys;
}

}  // namespace zelvane
