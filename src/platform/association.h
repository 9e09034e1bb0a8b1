// The ".zlv" file type on the freedesktop desktop: a shared-mime-info package
// "Set de sauvegarde Zelvane" for *.zlv, a run entry ("Exécuter avec
// Zelvane", the program and the path) made the type's default and an edit
// entry ("Editer avec Zelvane", "/e" and the path), all in the user's XDG
// folders.
#pragma once

#include <string>

namespace zelvane {

inline constexpr const char* kSetMimeType = "application/x-zelvane-set";
inline constexpr const char* kMimePackageFile = "zelvane.xml";      // in $XDG_DATA_HOME/mime/packages
inline constexpr const char* kRunEntryFile = "zelvane-executer.desktop";  // in $XDG_DATA_HOME/applications
// Sorts after the run entry: where no mimeapps.list names a default (the
// package's system-wide type), desktops take the first entry by name.
inline constexpr const char* kEditEntryFile = "zelvane-set-editer.desktop";
inline constexpr const char* kAssociationQuestion =
    "Zelvane va actualiser ou recréer son association avec les fichiers zlv.";

// Path of the running executable.
std::string RunningExecutable();

// One argument of a desktop entry's Exec line, quoted where the format requires
// it and escaped, so that the desktop hands it over unchanged whatever
// characters it holds.
std::string ExecArgument(const std::string& argument);

// Writes the MIME package, the two entries and the default, then has the
// desktop rebuild its databases. Stops at the first failure; answers whether
// everything was done. Callers report nothing.
bool RegisterFileType(const std::string& programPath = RunningExecutable());

// Whether the desktop already maps *.zlv to some type (whoever registered it).
bool FileTypeKnown();

// Whether `programPath` is an installed program: one started from its build
// folder (CMakeCache.txt beside it) is not.
bool IsInstalledProgram(const std::string& programPath);

// Whether this user's association is the program's own but starts another
// program than `programPath`, which is installed: a build registered itself
// before the program was installed, and the association should follow it.
bool AssociationWantsInstalledProgram(const std::string& programPath);

// Start without arguments: registers the file type when the desktop does not
// know it yet, or points the association at `programPath` when
// AssociationWantsInstalledProgram; nothing is reported.
void RegisterFileTypeIfUnknown(const std::string& programPath = RunningExecutable());

// The editor's "Association de fichiers..." command: asks, then registers on OK.
void FileAssociationCommand(const std::string& programPath = RunningExecutable());

}  // namespace zelvane
