/*
 * Turns a set file's bytes, or the editor's current state, into a RunSet ready for a run, or into
 * the French sentence that refuses it. Both routes fill a local RunSet and pass it through
 * CheckFields, which also tidies the destination and derives the set's name. The set is moved into
 * the result only when no message came back, so a caller gets one or the other. ReadSetForRun
 * merely loads the file and hands its bytes on.
 */
#include "core/run/runset.h"

#include "core/paths.h"
#include "core/run/setname.h"

namespace zelvane {
namespace {

// Starts with a space because it is appended to a finished sentence.
constexpr const char* kNothingChanged = " Aucune sauvegarde n'a été modifiée.";

// The checks that a set file and the editor's set share; "" when they pass.
std::string CheckFields(RunSet& set, const std::string& setFileName, const std::string& where) {
  if (set.destination.empty())
    return "Le set de sauvegarde n'indique pas de répertoire destination." + std::string(kNothingChanged);
  // System calls take C strings and would stop at the null: "/a", a null, then "b" would be used
  // as "/a".
  if (set.destination.find('\0') != std::string::npos)
    return where + " : le répertoire destination contient un caractère nul." + kNothingChanged;
  if (set.destination[0] != '/')
    return "Le répertoire destination « " + set.destination +
           " » n'est pas un chemin absolu : il doit commencer par « / »." + kNothingChanged;
  set.destination = StripTrailingBackslash(set.destination);
  // Messages count from 1, so sources[0] is reported as "source n° 1".
  for (std::size_t i = 0; i < set.sources.size(); ++i)
    if (set.sources[i].path.find('\0') != std::string::npos)
      return where + " : la source n° " + std::to_string(i + 1) + " contient un caractère nul." + kNothingChanged;
  // "Quotidien.zlv" gives "Quotidien". The empty name needs its own test because SetNameProblem
  // finds nothing wrong with it.
  set.setName = StripExtension(setFileName);
  if (set.setName.empty())
    return "Le set de sauvegarde « " + setFileName +
           " » n'a pas de nom : renommez le fichier (par exemple Quotidien.zlv) avant de l'exécuter." +
           kNothingChanged;
  // Checked before the destination is looked at: its disk may be FAT, exFAT or NTFS.
  if (const std::string problem = SetNameProblem(set.setName); !problem.empty())
    return problem + " Renommez le fichier du set." + kNothingChanged;
  if (set.kept < 1 || set.kept > 9)
    return "Le nombre de sauvegardes à conserver (" + std::to_string(set.kept) +
           ") n'est pas valide : il doit être compris entre 1 et 9." + kNothingChanged;
  return {};
}

}  // namespace

// Index 0 gives 9, 1 gives 6, 2 gives 2 and 3 gives 0. Since 0 is a real level, an index outside
// the table (-1 or 4) gives -1, which leaves the engine its default.
int ZipLevelOfIndex(int index) {
  constexpr int kLevels[] = {9, 6, 2, 0};
  return index >= 0 && index < 4 ? kLevels[index] : -1;
}

RunSetCheck ReadSetForRun(const std::string& path, const CipherKeys& keys, MessageSink& ui) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes) return {std::nullopt, "Une erreur s'est produite lors de l'accès à " + path + "."};
  return CheckSetFileForRun(*bytes, path, keys, ui);
}

RunSetCheck CheckSetFileForRun(std::string_view bytes, const std::string& path, const CipherKeys& keys,
                               MessageSink& ui) {
  RunSetCheck check;
  const std::string accessFailed = "Une erreur s'est produite lors de l'accès à " + path + ".";
  const SetFileLoad load = ParseSetFile(bytes, keys, [&ui](std::string_view v) { return TestVersion(v, ui); });
  switch (load.status) {
    case SetFileLoad::Status::Ok:
      break;
    case SetFileLoad::Status::BadHeader:
      check.message = "Erreur dans l'en-tête du fichier " + path;
      return check;
    case SetFileLoad::Status::Incomplete:
      // A refusedLine of 0 means that no line can be named, so the general access message is used.
      check.message = load.refusedLine == 0
                          ? accessFailed
                          : "Le fichier " + path + " est endommagé : la valeur de sa ligne " +
                                std::to_string(load.refusedLine) + " n'est pas admise." + kNothingChanged;
      return check;
    case SetFileLoad::Status::CannotOpen:
      check.message = accessFailed;
      return check;
  }
  const BackupSet& read = load.set;
  RunSet set;
  set.destination = read.destination;
  set.kept = read.kept;
  // Only the four texts the program writes give a level.
  set.level = load.levelAsWritten ? ZipLevelOfIndex(read.compression) : -1;
  set.encrypt = read.encrypt;
  set.password = read.password;
  // Left unset rather than false for a file of another version, so that "not stated" stays
  // distinct from "no".
  if (load.sameVersion) set.includeEmptyFolders = read.includeEmptyFolders != 0;
  set.sources = read.sources;
  check.message = CheckFields(set, GetNamePart(path), "Le fichier " + path + " est endommagé");
  if (check.message.empty()) check.set = std::move(set);
  return check;
}

RunSetCheck CheckEditorSet(const EditorSet& editor) {
  RunSetCheck check;
  RunSet set;
  set.destination = editor.destination;
  set.kept = editor.kept;
  set.level = ZipLevelOfIndex(editor.compressionIndex);
  set.encrypt = editor.encrypt;
  // Text still in the password box while encryption is off does not travel with the set.
  set.password = editor.encrypt ? editor.password : std::string();
  set.includeEmptyFolders = editor.includeEmptyFolders != 0;
  // The folder-tree image wins over the kind letter; without it, a letter other than kFile's makes
  // the row a plain folder.
  for (const auto& row : editor.rows)
    set.sources.push_back({row.folderTree            ? SourceEntry::kFolderTree
                           : row.kind == SourceEntry::kFile ? SourceEntry::kFile
                                                            : SourceEntry::kFolder,
                           row.text});
  check.message = CheckFields(set, editor.setFileName, "Le set de sauvegarde");
  if (check.message.empty()) check.set = std::move(set);
  return check;
}

}  // namespace zelvane
