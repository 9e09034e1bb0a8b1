// The remote chooser's calls of setup.h over the rclone driver.
#include "core/offsite/setup.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/offsite/rclone.h"

namespace zelvane::offsite {
namespace {

Result Failure(Result::Code code, std::string text, std::string detail = {}) {
  Result r;
  r.code = code;
  r.text = std::move(text);
  r.detail = std::move(detail);
  return r;
}

// `text` for a call that failed, unless the storage of `location` did not
// answer or rclone's message tells why (see Classify).
Result FromRun(const RcloneRun& run, std::string text, const std::string& location = {}) {
  // The order of the tests decides which text wins. A program that did not start and a cancelled
  // run are settled first, since neither says anything about the storage; `text` is left for a
  // failure that no later test explains.
  if (!run.started)
    return Failure(Result::Code::kNoRclone,
                   "rclone n'est pas installé : la copie hors site en a besoin (paquet Debian « rclone »).");
  if (run.cancelled) return Failure(Result::Code::kCancelled, "L'essai a été annulé.");
  // Without a location there is no storage to name, as in ListRemotes, so even a stalled run then
  // goes on to the tests below.
  if (!location.empty() && run.NoAnswer())
    return Failure(Result::Code::kFailed, NoAnswerText(location, run), run.error);
  if (std::string trouble = TroubleText(location, run); !trouble.empty()) {
    Result r = Failure(Result::Code::kFailed, std::move(trouble), run.error);
    // A flag beside the text, so that a caller can tell a password problem from other failures
    // without comparing French sentences.
    r.configPassword = Classify(run) == Trouble::kConfigPassword;
    return r;
  }
  return Failure(Result::Code::kFailed, std::move(text), run.error);
}

// French keeps the singular for 0 as well as 1: "0 fichier", "1 fichier", "2 fichiers". Only words
// that take a plain "s" fit.
std::string Plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n > 1 ? "s" : "");
}

// The position of the colon that ends the remote part, npos when none.
std::size_t RemoteEnd(std::string_view location) {
  if (location.empty()) return std::string_view::npos;
  // A leading colon opens the remote part and does not end it, so the search starts behind it:
  // ":webdav:x" gives 7, "nas:a" gives 3.
  return location.find(':', location.front() == ':' ? 1 : 0);
}

// A private folder (0700) holding the small file that is sent.
class TrialFile {
 public:
  // mkdtemp writes the final name into `pattern` itself. When it fails, both strings stay empty,
  // and an empty Path() is how TryLocation learns of it.
  TrialFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zelvane-essai-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    path_ = folder_ + "/essai.txt";
    std::ofstream(path_) << "Zelvane : fichier d'essai d'écriture, supprimé aussitôt.\n";
  }
  ~TrialFile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string folder_, path_;
};

std::string TrialName() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = ".zelvane-essai-";
  // sizeof counts the NUL that ends the literal; one less keeps the index within the 62 letters
  // and digits.
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

Remotes ListRemotes(const Control& control) {
  Remotes remotes;
  const RcloneRun run = RunRclone(control, {"listremotes"});
  if (!run.Ok()) {
    remotes.result = FromRun(run, "La liste des stockages de rclone n'a pas pu être lue.");
    return remotes;
  }
  std::size_t start = 0;
  while (start < run.output.size()) {
    std::size_t end = run.output.find('\n', start);
    // A last line without a line feed still counts: `end` becomes the size, and `start` then moves
    // past it and ends the loop.
    if (end == std::string::npos) end = run.output.size();
    std::string line = run.output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) remotes.names.push_back(line);
    start = end + 1;
  }
  return remotes;
}

LocationParts SplitLocation(std::string_view location) {
  const std::size_t end = RemoteEnd(location);
  // No colon means no folder either: "nas" gives {"nas", ""}, and JoinLocation adds the colon
  // later.
  if (end == std::string_view::npos) return {std::string(location), {}};
  return {std::string(location.substr(0, end + 1)), std::string(location.substr(end + 1))};
}

std::string JoinLocation(std::string_view remote, std::string_view folder) {
  std::string location(remote);
  if (location.empty()) return std::string(folder);
  if (RemoteEnd(location) == std::string::npos) location += ':';
  if (folder.empty()) return location;
  // A slash goes in only where neither side brings a separator: "nas:" and "b" give "nas:b",
  // "nas:a" and "b" give "nas:a/b". The early return above makes front() valid here.
  if (location.back() != ':' && location.back() != '/' && folder.front() != '/') location += '/';
  return location + std::string(folder);
}

// Three steps, each needing the one before: list, write, delete. The first failure decides the
// result, but once the write has been tried its clean-up is asked for before anything is reported.
Result TryLocation(const std::string& location, const std::string& setName, const Control& control) {
  const RcloneRun list = RunRclone(control, {"lsjson", "--files-only", "--no-mimetype", location});
  // 3: the folder does not exist yet; the first copy creates it.
  const bool existed = !(list.started && !list.cancelled && list.exitCode == 3);
  std::size_t files = 0, archives = 0;
  if (existed) {
    // A listing that was cancelled, stalled or never started also comes here, because `existed` is
    // false only for exit code 3. It yields no JSON, and FromRun then words the cause.
    const auto json = list.Ok() ? ParseJson(list.output) : std::nullopt;
    if (!json || json->kind != Json::Kind::kArray)
      return FromRun(list, "Le stockage « " + location + " » ne peut pas être joint ou lu.", location);
    for (const Json& item : json->array) {
      ++files;
      // A name that does not parse, or that belongs to another set, counts as a file only.
      const auto parts = ParseRemoteName(item.String("Name"));
      if (parts && parts->setName == setName) ++archives;
    }
  }

  TrialFile local;
  if (local.Path().empty())
    return Failure(Result::Code::kFailed, "Aucun dossier temporaire n'a pu être créé pour l'essai.");
  const std::string remotePath = RemotePath(location, TrialName());
  const RcloneRun write = RunRclone(control, {"copyto", "--no-check-dest", local.Path(), remotePath});
  // Whatever the copy did, nothing of the trial stays behind; after a cancel
  // or a stall, removed by a thread that nobody waits for.
  std::vector<std::vector<std::string>> undo = {{"deletefile", remotePath}};
  // Must come after the deletion, as rmdir takes only an empty folder. A folder that was there
  // before the trial is never put on the list.
  if (!existed) undo.push_back({"rmdir", location});
  const std::vector<RcloneRun> removed = CleanUp(control, write, undo);
  if (!write.Ok())
    return FromRun(write, "Le stockage « " + location + " » peut être lu, mais aucun fichier n'a pu y être écrit.",
                   location);
  // No run made at once means that the deletion went to a thread of its own, so its outcome is
  // unknown here. The test also protects front() below.
  if (removed.empty()) return Failure(Result::Code::kCancelled, "L'essai a été annulé.");
  // Only the deletion of the file is judged; a failed rmdir does not make the trial fail.
  if (!removed.front().Ok())
    return FromRun(removed.front(),
                   "Un fichier a pu être écrit sur « " + location + " », mais pas supprimé : la copie hors "
                   "site ne pourra pas y retirer les archives en trop.",
                   location);

  Result ok;
  ok.text = "« " + location + " » est joignable et accepte l'écriture. ";
  ok.text += existed ? "Le dossier contient " + Plural(files, "fichier") + ", dont " + Plural(archives, "archive") +
                           " de ce set."
                     : "Le dossier n'existe pas encore : la première copie le créera.";
  return ok;
}

}  // namespace zelvane::offsite
