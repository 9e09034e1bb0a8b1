#include "platform/offsitesettings.h"

#include <unistd.h>

#include <QSettings>
#include <QStringList>

#include <cstdlib>
#include <fstream>

#include "platform/settings.h"

namespace zelvane {
namespace {

QSettings Store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(kSettingsApplication));
}

QString Encoded(const std::string& bytes) {
  return QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding());
}
std::string Decoded(const QString& text) { return QByteArray::fromPercentEncoding(text.toLatin1()).toStdString(); }

// A set path as one key: "/" would start a subsection, so the path is
// percent-encoded (bytes, so that any file name round-trips).
QString Key(const std::string& setPath, const char* field) {
  return QStringLiteral("Offsite/") + Encoded(setPath) + QLatin1Char('|') + QLatin1String(field);
}

// One line an upload: name, size, hash type, hash and the local archive's
// fingerprint when known, names percent-encoded. Lines of four fields (from
// before fingerprints) are read as well.
QStringList UploadLines(const std::vector<offsite::UploadedCopy>& copies) {
  QStringList lines;
  for (const offsite::UploadedCopy& c : copies) {
    QString line = Encoded(c.name) + ' ' + QString::number(c.size) + ' ' + Encoded(c.hashType) + ' ' + Encoded(c.hash);
    if (!c.fingerprint.empty()) line += ' ' + Encoded(c.fingerprint);
    lines << line;
  }
  return lines;
}

std::vector<offsite::UploadedCopy> Uploads(const QStringList& lines) {
  std::vector<offsite::UploadedCopy> copies;
  for (const QString& line : lines) {
    const QStringList fields = line.split(' ');
    bool number = false;
    const qulonglong size = fields.value(1).toULongLong(&number);
    if ((fields.size() != 4 && fields.size() != 5) || fields[0].isEmpty() || !number) continue;
    copies.push_back({Decoded(fields[0]), size, Decoded(fields[2]), Decoded(fields[3]), Decoded(fields.value(4))});
  }
  return copies;
}

std::string HostName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

}  // namespace

std::string MachineId() {
  const char* given = std::getenv("ZELVANE_MACHINE_ID_FILE");
  for (const char* path : {given, "/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (path == nullptr || *path == '\0') continue;
    std::ifstream file(path);
    std::string id;
    if (std::getline(file, id) && !id.empty()) return id;
    if (path == given) break;  // a file given is the only one asked
  }
  return {};
}

std::optional<offsite::Remote> LoadRemote(const std::string& setPath) {
  QSettings store = Store();
  const QByteArray location = store.value(Key(setPath, "Remote")).toString().toUtf8();
  if (location.isEmpty()) return std::nullopt;
  offsite::Remote remote;
  remote.location = location.toStdString();
  bool number = false;
  const int keep = store.value(Key(setPath, "Keep"), 0).toInt(&number);
  remote.keep = number && offsite::CheckKeep(keep).empty() ? keep : 0;
  remote.identity = store.value(Key(setPath, "Identity")).toString().toStdString();
  if (remote.identity.empty()) {
    remote.identity = offsite::MakeIdentity(HostName(), MachineId(), setPath);
    store.setValue(Key(setPath, "Identity"), QString::fromStdString(remote.identity));
  }
  remote.uploaded = Uploads(store.value(Key(setPath, "Uploaded")).toStringList());
  return remote;
}

void SaveRemote(const std::string& setPath, const std::optional<offsite::Remote>& remote) {
  QSettings store = Store();
  if (!remote) {
    for (const char* field : {"Remote", "Keep", "Identity", "Uploaded"}) store.remove(Key(setPath, field));
    return;
  }
  store.setValue(Key(setPath, "Remote"), QString::fromStdString(remote->location));
  store.setValue(Key(setPath, "Keep"), remote->keep);
}

void SaveUploads(const std::string& setPath, const std::vector<offsite::UploadedCopy>& copies) {
  Store().setValue(Key(setPath, "Uploaded"), UploadLines(copies));
}

}  // namespace zelvane
