/*
 * Turns a checked set into the zip engine's options and file specs. Both entry points name the set
 * file to the run, get a checked set and go through Prepare, which begins the run before it hands
 * over any source. Once the run has begun, an exception on the way abandons it, so the caller gets
 * false and a message rather than a run left half prepared.
 */
#include "core/run/prepare.h"

#include <cerrno>

#include "core/paths.h"
#include "core/run/volumes.h"

namespace zelvane {
namespace {

// `levelFirst`: a set file's level is handed before the rotation, the
// editor's after it.
bool Prepare(const RunSetCheck& check, BackupRun& run, ZipSetup& zip, RunReporter& reporter, std::string& password,
             const std::string& failureText, bool levelFirst) {
  // Without a set nothing has begun yet: the check's own message is the reason given, and the run
  // only learns the kind of refusal.
  if (!check.set) {
    reporter.Info(check.message);
    run.Abandon(BackupRun::Refusal::Set);
    return false;
  }
  const RunSet& set = *check.set;
  // A negative level leaves the engine's level untouched, here and after Begin.
  if (levelFirst && set.level >= 0) zip.CompressionLevel(set.level);
  // Begin gets the reporter, and a false from it is passed on without Abandon or a further
  // message.
  if (!run.Begin(set, zip, reporter)) return false;
  try {
    if (!levelFirst && set.level >= 0) zip.CompressionLevel(set.level);
    if (set.encrypt) {
      password = set.password;
      zip.Encrypt(true);
    }
    if (set.includeEmptyFolders) zip.IncludeEmptyFolders(*set.includeEmptyFolders);
    reporter.Info("Etablit la liste des fichiers à sauvegarder.");
    for (const SourceEntry& entry : set.sources) {
      // A source on a disk that is not there is missing, not empty.
      const std::string folder = GetFolderPart(entry.path);
      // Tested before the folder is walked: the bare mount point of an unplugged disk could pass
      // for an empty source. The entry is still begun, so that the ENOMEDIUM problem belongs to
      // it, and the other sources go on.
      if (const auto absent = AbsentDisk(folder, run.Remembered(folder), run.Mounts())) {
        zip.BeginSource(entry.kind, entry.path);
        zip.SourceProblem(folder, ENOMEDIUM);
        continue;
      }
      run.NoteSource(folder);
      AddSourceEntry(entry.kind, entry.path, zip, &run.Excluded(), run.LeftOut());
    }
    return true;
  } catch (const std::exception&) {  // out of memory while walking a huge tree, …
    run.Abandon(BackupRun::Refusal::Preparation);
    reporter.Info(failureText);
    return false;
  }
}

}  // namespace

void AddSourceEntry(char kind, const std::string& text, ZipSetup& zip, const Exclusions* excluded,
                    LeaveOut* leaveOut) {
  zip.BeginSource(kind, text);
  // Told of every entry, even one handed over unwalked below.
  if (leaveOut != nullptr) leaveOut->BeginRow(kind, text);
  // A path holding "." or ".." is refused by the engine, unwalked.
  if (kind != SourceEntry::kFolderTree || HasDotComponent(text)) {
    zip.AddFileSpec(text);
    return;
  }
  const std::string mask = GetNamePart(text);
  std::vector<WalkProblem> problems;
  FolderSkip skip;
  // With nothing to leave out, skip stays an empty function. Otherwise either rule alone is enough
  // to skip a folder; the lambda's pointers need only last for the walk below.
  if ((excluded != nullptr && !excluded->Empty()) || leaveOut != nullptr)
    skip = [excluded, leaveOut](const std::string& path, const struct stat& folder) {
      return (excluded != nullptr && excluded->LeavesOut(folder)) ||
             (leaveOut != nullptr && leaveOut->SkipFolder(path, folder));
    };
  for (const auto& folder : ListSubfolders(GetFolderPart(text), &problems, skip))
    zip.AddFileSpec(JoinPath(folder, mask));
  // Folders the walk had trouble with are reported once the specs are handed over, so they do not
  // hold back the rest.
  for (const auto& problem : problems) zip.SourceProblem(problem.path, problem.error);
}

bool PrepareFromSetFile(const RunInputs& inputs, BackupRun& run, ZipSetup& zip, RunReporter& reporter,
                        MessageSink& ui, std::string& password) {
  // Set before the file is read, so the run knows its set file even when the set is refused.
  run.RecordFor(inputs.setPath);
  return Prepare(ReadSetForRun(inputs.setPath, inputs.keys, ui), run, zip, reporter, password,
                 "Une erreur s'est produite lors de l'accès à " + inputs.setPath + ".", true);
}

bool PrepareFromEditor(const EditorSet& set, BackupRun& run, ZipSetup& zip, RunReporter& reporter,
                       std::string& password) {
  run.RecordFor(set.setPath);
  return Prepare(CheckEditorSet(set), run, zip, reporter, password,
                 "Une erreur s'est produite lors de la préparation de la sauvegarde.", false);
}

}  // namespace zelvane
