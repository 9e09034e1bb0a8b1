/*
 * Reads and writes one optional remote per set in the user's INI settings. Load and save build
 * their keys through the same helper, so they agree only while its encoding stays unchanged. An
 * empty or absent location means that the set has no remote.
 */
#include "platform/offsitesettings.h"

#include <QSettings>

#include "platform/settings.h"

namespace zelvane {
namespace {

QSettings Store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(kSettingsApplication));
}

// A set path as one key: "/" would start a subsection, so the path is
// percent-encoded (bytes, so that any file name round-trips).
QString Key(const std::string& setPath, const char* field) {
  // "/a b.zlv" gives "Offsite/%2Fa%20b.zlv|Remote"; a "|" in the path becomes %7C, so the
  // separator stays unambiguous.
  const QByteArray bytes(setPath.data(), static_cast<qsizetype>(setPath.size()));
  return QStringLiteral("Offsite/") + QString::fromLatin1(bytes.toPercentEncoding()) + QLatin1Char('|') +
         QLatin1String(field);
}

}  // namespace

std::optional<offsite::Remote> LoadRemote(const std::string& setPath) {
  QSettings store = Store();
  const QByteArray location = store.value(Key(setPath, "Remote")).toString().toUtf8();
  if (location.isEmpty()) return std::nullopt;
  offsite::Remote remote;
  remote.location = location.toStdString();
  bool number = false;
  const int keep = store.value(Key(setPath, "Keep"), 0).toInt(&number);
  // Text that is no number, or a count CheckKeep rejects, falls back to 0.
  remote.keep = number && offsite::CheckKeep(keep).empty() ? keep : 0;
  return remote;
}

void SaveRemote(const std::string& setPath, const std::optional<offsite::Remote>& remote) {
  QSettings store = Store();
  if (!remote) {
    // Both fields go, so no old count awaits a later remote.
    store.remove(Key(setPath, "Remote"));
    store.remove(Key(setPath, "Keep"));
    return;
  }
  store.setValue(Key(setPath, "Remote"), QString::fromStdString(remote->location));
  store.setValue(Key(setPath, "Keep"), remote->keep);
}

}  // namespace zelvane
