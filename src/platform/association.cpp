/*
 * Ties *.zlv files to the program in the user's desktop settings. RegisterFileType writes a MIME
 * package and two desktop entries, one to run a set and one to edit it, makes the run entry the
 * default, then has the system tools rebuild their databases. It stops at the first step that
 * fails and leaves the earlier files in place. RegisterFileTypeIfUnknown calls it when no glob for
 * the files is found or when the run entry starts another program, and FileAssociationCommand
 * calls it after a question.
 */
#include "platform/association.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <filesystem>

#include "platform/dialogs.h"

namespace zelvane {
namespace {

constexpr const char* kTypeDescription = "Set de sauvegarde Zelvane";
constexpr const char* kIconName = "zelvane";
constexpr int kToolTimeoutMs = 60000;

QString DataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
QString ConfigHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }

// Replaces a file as a whole, or leaves it as it was.
bool WriteFile(const QString& path, const QByteArray& content) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  // The content goes to a temporary file that takes the real name at commit(), so the old file
  // stays whole until then.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(content) != content.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

// The glob weighs more than the usual 50, so that *.zlv is ours even where
// another package also claims it. A set file is text that begins with its
// header line, as the package's definition says too.
QByteArray MimePackage() {
  return QByteArray(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         kSetMimeType + "\">\n    <comment>" + kTypeDescription +
         "</comment>\n    <sub-class-of type=\"text/plain\"/>\n    <icon name=\"" + kIconName +
         "\"/>\n    <magic priority=\"60\">\n      <match type=\"string\" offset=\"0\" value=\"" + kTypeDescription +
         "\"/>\n    </magic>\n    <glob pattern=\"*.zlv\" weight=\"60\"/>\n  </mime-type>\n</mime-info>\n";
}

// `exec` is written as given, so a program path must go through ExecArgument first. The " %f" is
// added after that, because ExecArgument would double its percent sign.
QByteArray DesktopEntry(const std::string& name, const std::string& exec) {
  return QByteArray(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Version=1.0\n"
             "Name=") +
         name.c_str() + "\nComment=" + kTypeDescription + "\nIcon=" + kIconName + "\nExec=" + exec.c_str() +
         "\nMimeType=" + kSetMimeType + ";\nNoDisplay=true\nTerminal=false\n";
}

// The names are those "Open with" lists show.
QByteArray RunEntry(const std::string& program) { return DesktopEntry("Exécuter avec Zelvane", program + " %f"); }

// mimeapps.list with our run entry as the type's default; every other line is kept.
QByteArray WithDefault(const QByteArray& current) {
  const QByteArray section = "[Default Applications]";
  const QByteArray line = QByteArray(kSetMimeType) + "=" + kRunEntryFile;
  QList<QByteArray> lines = current.split('\n');
  // Text ending in a newline splits into a last empty part. It is dropped because the return adds
  // that newline again, and a blank line would otherwise be gained at each registration.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  QList<QByteArray> out;
  bool inSection = false, written = false;
  // Adds our line to a section that is ending without one. For a header, "a=b" and a blank line,
  // `at` goes from 3 to 2, so the line lands after "a=b" and the blank line still parts the
  // sections.
  auto closeSection = [&] {
    if (!inSection || written) return;
    int at = static_cast<int>(out.size());  // after the section's last non-empty line
    while (at > 0 && out[at - 1].trimmed().isEmpty()) --at;
    out.insert(at, line);
    written = true;
  };
  for (const QByteArray& l : lines) {
    const QByteArray t = l.trimmed();
    if (t.startsWith('[')) {
      closeSection();
      // Should the section appear twice, `written` carries over, so our line still goes in once.
      inSection = t == section;
    } else if (inSection && l.left(l.indexOf('=')).trimmed() == kSetMimeType) {
      if (!written) out.append(line);  // a repeated key is dropped
      written = true;
      continue;
    }
    out.append(l);
  }
  closeSection();
  // No such section was found: it is added at the end, after a blank line if there is text before
  // it.
  if (!written) {
    if (!out.isEmpty() && !out.back().trimmed().isEmpty()) out.append(QByteArray());
    out.append(section);
    out.append(line);
  }
  return out.join('\n') + '\n';
}

bool RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // Also false when the tool could not be started, for instance because it is not installed. The
  // second wait lets a killed process end before its QProcess is destroyed.
  if (!process.waitForFinished(kToolTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool HasZlvGlob(const QString& globs2) {
  QFile file(globs2);
  if (!file.open(QIODevice::ReadOnly)) return false;
  while (!file.atEnd()) {
    const QList<QByteArray> fields = file.readLine().trimmed().split(':');
    // weight:type:pattern[:flags]
    if (fields.size() >= 3 && !fields[0].startsWith('#') && fields[2].toLower() == "*.zlv") return true;
  }
  return false;
}

}  // namespace

// Empty when the link cannot be read; RegisterFileType refuses an empty path.
std::string RunningExecutable() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// Makes one argument of an Exec line in two passes, quoting and then string escaping. A plain
// /usr/bin/x is unchanged, while /a $b is first quoted as "/a \$b" and then written as "/a \\$b".
// An empty argument becomes a pair of quotes, so it still counts as one.
std::string ExecArgument(const std::string& argument) {
  // Quoted when it holds a reserved character, and then a backslash goes before
  // each ", `, $ and backslash inside the quotes. "%" is doubled in any case.
  const bool quote = argument.empty() || argument.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string quoted = quote ? "\"" : "";
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (quote) quoted += '"';
  // Then escaped as a desktop-entry string value.
  std::string value;
  for (char c : quoted) {
    // This pass also meets the backslashes added by the quoting, so one backslash in the argument
    // comes out as four.
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

bool RegisterFileType(const std::string& programPath) {
  const QString data = DataHome();
  const QString config = ConfigHome();
  if (data.isEmpty() || config.isEmpty() || programPath.empty()) return false;
  const std::string program = ExecArgument(programPath);
  const QString applications = data + "/applications";

  if (!WriteFile(data + "/mime/packages/" + kMimePackageFile, MimePackage())) return false;
  if (!WriteFile(applications + "/" + kRunEntryFile, RunEntry(program))) return false;
  if (!WriteFile(applications + "/" + kEditEntryFile, DesktopEntry("Editer avec Zelvane", program + " /e %f")))
    return false;

  const QString mimeapps = config + "/mimeapps.list";
  QByteArray current;
  if (QFile file(mimeapps); file.exists()) {
    // A list that exists but cannot be read ends the registration; taken as empty, it would be
    // replaced and the user's other defaults lost.
    if (!file.open(QIODevice::ReadOnly)) return false;
    current = file.readAll();
  }
  if (!WriteFile(mimeapps, WithDefault(current))) return false;

  // What makes the desktop reload its associations.
  if (!RunTool("update-mime-database", {data + "/mime"})) return false;
  return RunTool("update-desktop-database", {applications});
}

// Reads the compiled globs2 lists, not the packages, so a package counts once update-mime-database
// has processed it.
bool FileTypeKnown() {
  QStringList folders{DataHome()};
  folders += QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  for (const QString& folder : folders)
    if (HasZlvGlob(folder + "/mime/globs2")) return true;
  return false;
}

// A CMakeCache.txt beside the program marks a build folder; folders further up are not looked at.
bool IsInstalledProgram(const std::string& programPath) {
  if (programPath.empty()) return false;
  return !std::filesystem::exists(std::filesystem::path(programPath).parent_path() / "CMakeCache.txt");
}

bool AssociationWantsInstalledProgram(const std::string& programPath) {
  if (!IsInstalledProgram(programPath) || DataHome().isEmpty()) return false;
  QFile entry(DataHome() + "/applications/" + kRunEntryFile);
  if (!entry.open(QIODevice::ReadOnly)) return false;  // not ours to change
  // The Exec line tells which program the entry starts.
  const auto execOf = [](const QByteArray& content) {
    for (const QByteArray& line : content.split('\n'))
      if (line.startsWith("Exec=")) return line;
    return QByteArray();
  };
  const QByteArray registered = execOf(entry.readAll());
  // Compares with the Exec line that registering would write, so both sides carry the same
  // escaping. An entry for /old/x differs from one for /usr/bin/x and gives true; a program in a
  // build folder has already returned false above, so it does not displace the registered one.
  return !registered.isEmpty() && registered != execOf(RunEntry(ExecArgument(programPath)));
}

void RegisterFileTypeIfUnknown(const std::string& programPath) {
  if (!FileTypeKnown() || AssociationWantsInstalledProgram(programPath)) RegisterFileType(programPath);
}

void FileAssociationCommand(const std::string& programPath) {
  if (CurrentDialogs().Show(kAssociationQuestion, MsgIcon::Information, MsgButtons::OkCancel) == MsgAnswer::Ok)
    RegisterFileType(programPath);
}

}  // namespace zelvane
