/*
 * Keeps each set's exclusions in the user's INI settings, as one key per set path and field.
 * Loading and saving build their keys with the same function and percent-encode patterns the same
 * way, so both sides must change together. Default values are stored as absent keys.
 */
#include "platform/exclusionsettings.h"

#include <QSettings>
#include <QStringList>

#include "platform/settings.h"

namespace zelvane {
namespace {

// A set path as one key: "/" would start a subsection, so the path is
// percent-encoded (bytes, so that any file name round-trips).
QString Key(const std::string& setPath, const char* field) {
  // "/a b" with "Patterns" becomes "Exclusions/%2Fa%20b|Patterns". A "|" in the path is encoded as
  // "%7C", so the separator stays unambiguous.
  const QByteArray path(setPath.data(), static_cast<qsizetype>(setPath.size()));
  return QStringLiteral("Exclusions/") + QString::fromLatin1(path.toPercentEncoding()) + QLatin1Char('|') +
         QLatin1String(field);
}

QSettings Store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(kSettingsApplication));
}

}  // namespace

ExclusionSettings LoadExclusions(const std::string& setPath) {
  QSettings store = Store();
  ExclusionSettings settings;
  for (const QString& line : store.value(Key(setPath, "Patterns")).toStringList()) {
    const QByteArray pattern = QByteArray::fromPercentEncoding(line.toLatin1());
    if (!pattern.isEmpty()) settings.patterns.push_back(pattern.toStdString());
  }
  settings.takeCachesAndTrash = store.value(Key(setPath, "TakeCachesAndTrash"), false).toBool();
  return settings;
}

void SaveExclusions(const std::string& setPath, const ExclusionSettings& settings) {
  QSettings store = Store();
  QStringList lines;
  for (const std::string& p : settings.patterns)
    lines << QString::fromLatin1(QByteArray(p.data(), static_cast<qsizetype>(p.size())).toPercentEncoding());
  // Removing the key, not just skipping the write, clears patterns saved earlier.
  if (lines.isEmpty())
    store.remove(Key(setPath, "Patterns"));
  else
    store.setValue(Key(setPath, "Patterns"), lines);
  if (settings.takeCachesAndTrash)
    store.setValue(Key(setPath, "TakeCachesAndTrash"), true);
  else
    store.remove(Key(setPath, "TakeCachesAndTrash"));
}

}  // namespace zelvane
