#include "core/run/prepare.h"

#include <algorithm>

#include "core/cp1252.h"
#include "core/paths.h"
#include "core/run/rotation.h"
#include "core/setfile.h"

namespace zelvane {

int ZipLevelOfIndex(int index) {
  constexpr int kLevels[] = {9, 6, 2, 0};
  return index >= 0 && index < 4 ? kLevels[index] : -1;
}

void AddSourceEntry(char kind, const std::string& text, ZipSetup& zip) {
  if (kind != SourceEntry::kFolderTree) {
    zip.AddFileSpec(text);
    return;
  }
  const std::string mask = GetNamePart(text);
  for (const auto& folder : ListSubfolders(GetFolderPart(text))) zip.AddFileSpec(JoinPath(folder, mask));
}

bool PrepareFromSetFile(const RunInputs& inputs, ZipSetup& zip, RunReporter& reporter, MessageSink& ui,
                        std::string& password) {
  const std::string& path = inputs.setPath;
  const auto accessFailed = [&] {
    reporter.Info("Une erreur s'est produite lors de l'accès à " + path + ".");
    return false;
  };
  try {
    const auto bytes = ReadWholeFile(path);
    if (!bytes) return accessFailed();
    const auto lines = SplitSetFileLines(*bytes);
    std::size_t next = 0;
    const auto read = [&](std::string& line) {
      if (next >= lines.size()) return false;
      line = lines[next++];
      return true;
    };
    std::string line;
    if (!read(line)) return accessFailed();
    if (line != kSetFileHeader) {
      reporter.Info("Erreur dans l'en-tête du fichier " + path);
      return false;
    }
    if (!read(line)) return accessFailed();
    const bool sameVersion = TestVersion(line, ui);

    std::string destination;
    if (!read(destination)) return accessFailed();
    destination = Cp1252ToUtf8(destination);
    if (!read(line)) return accessFailed();
    // Compared as text: only these four lines give a level.
    for (int index = 0; index < 4; ++index)
      if (line == std::to_string(index)) zip.CompressionLevel(ZipLevelOfIndex(index));
    if (!read(line)) return accessFailed();
    const long long kept = NumericValue(line);

    const int keptCount = static_cast<int>(std::clamp(kept, -1LL, 100LL));  // out of range either way
    if (RotateArchives(destination, GetNamePart(path), keptCount, zip, reporter) == 0) return false;

    if (!read(line)) return accessFailed();
    if (line.empty() || line[0] != '0') {
      password = Cp1252ToUtf8(DecryptPwd(std::string_view(line).substr(line.empty() ? 0 : 1), inputs.keys));
      zip.Encrypt(true);
    }
    if (sameVersion) {
      if (!read(line)) return accessFailed();
      zip.IncludeEmptyFolders(NumericValue(line) != 0);
    }
    reporter.Info("Etablit la liste des fichiers à sauvegarder.");
    while (read(line)) {
      const char kind = line.empty() ? '\0' : line[0];
      AddSourceEntry(kind, Cp1252ToUtf8(std::string_view(line).substr(line.empty() ? 0 : 1)), zip);
    }
    return true;
  } catch (const std::exception&) {  // out of memory while walking a huge tree, …
    return accessFailed();
  }
}

bool PrepareFromEditor(const EditorSet& set, ZipSetup& zip, RunReporter& reporter, std::string& password) {
  // The counter holds 1..9; anything else is refused by the rotation.
  if (RotateArchives(set.destination, set.setFileName, set.kept, zip, reporter) == 0) return false;
  try {
    if (const int level = ZipLevelOfIndex(set.compressionIndex); level >= 0) zip.CompressionLevel(level);
    if (set.encrypt) {
      password = set.password;
      zip.Encrypt(true);
    }
    zip.IncludeEmptyFolders(set.includeEmptyFolders != 0);
    reporter.Info("Etablit la liste des fichiers à sauvegarder.");
    for (const auto& row : set.rows)
      AddSourceEntry(row.folderTree ? SourceEntry::kFolderTree : SourceEntry::kFolder, row.text, zip);
    return true;
  } catch (const std::exception&) {  // out of memory while walking a huge tree, …
    reporter.Info("Une erreur s'est produite lors de la préparation de la sauvegarde.");
    return false;
  }
}

}  // namespace zelvane
