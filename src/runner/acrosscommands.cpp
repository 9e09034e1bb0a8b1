/*
 * Carries out two commands over the archives of one backup set: listing, and on request restoring,
 * the files missing from a folder, and searching the archives for a file name. Both check their
 * arguments, then have ReadSet load the set and list its archives, and leave with its exit code
 * when that fails. Results go to stdout; errors, unread archives and hints go to stderr. For a
 * restore, MissingFiles turns its list into steps, one archive's entries at a time, and
 * RestoreSteps carries them out and boils the outcomes down to one exit code.
 */
#include "runner/acrosscommands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/restore/acrossarchives.h"
#include "core/restore/archives.h"
#include "core/restore/restore.h"
#include "core/run/runset.h"
#include "core/zip/reasons.h"
#include "platform/settings.h"
#include "runner/restorecommands.h"
#include "runner/terminalbar.h"
#include "runner/versionscommand.h"

namespace zelvane::runner {
namespace {

constexpr int kUsage = kRestoreUsage;
constexpr int kCancelled = kRestoreCancelled;

int Usage() {
  std::fputs("Usage :\n", stderr);
  std::fputs(kRestoreHelp, stderr);
  return kUsage;
}

// The set and its archives; nothing with the message said (`code` set).
struct SetArchives {
  RunSet set;
  std::vector<restore::ArchiveFile> archives;
};

// The code is set to kNothingRestored before anything is checked and stays so on success too, so
// callers look at it only when the result is empty. The reason is already printed by then.
std::optional<SetArchives> ReadSet(const std::string& setFile, int& code) {
  StderrMessages messages;
  const RunSetCheck check = ReadSetForRun(GetLongPath(setFile), LoadCipherKeys(), messages);
  code = kNothingRestored;
  if (!check.set) {
    std::fprintf(stderr, "%s\n", check.message.c_str());
    return std::nullopt;
  }
  SetArchives out{*check.set, {}};
  restore::ArchiveListing listing = restore::ListSetArchives(out.set.destination, out.set.setName);
  if (!listing.ok) {
    std::fill(out.set.password.begin(), out.set.password.end(), '\0');
    std::fprintf(stderr, "%s\n", listing.message.c_str());
    return std::nullopt;
  }
  out.archives = std::move(listing.archives);
  return out;
}

void ReportUnread(const std::vector<restore::UnreadArchive>& unread) {
  for (const auto& u : unread)
    std::fprintf(stderr, "Archive %zu (%s) lue en partie ou pas du tout, la liste peut être incomplète : %s\n",
                 u.rank, zip::Shown(u.archive.name).c_str(), u.message.c_str());
}

// Never a file on disk replaced: missing files only are restored, and one
// that appeared meanwhile is left as it is.
class KeepEvents : public restore::RestoreEvents {
 public:
  // Leaving forAll false makes the answer hold for this one file, so a later conflict is asked
  // about, and reported, in its turn. The bar is cleared first so that the message does not land
  // on its line.
  restore::Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    forAll = false;
    bar_.Clear();
    std::fprintf(stderr, "Apparu entre-temps, laissé tel quel : %s\n", zip::Shown(conflict.path).c_str());
    return restore::Answer::kSkip;
  }
  // The division is done on doubles, as integers would give 0 until the very end: 50 of 200 draws
  // 0.25. A total of zero draws a full bar instead of dividing by it.
  void Progress(std::uint64_t done, std::uint64_t total, const std::string& current) override {
    bar_.Draw(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0, zip::Shown(current));
  }
  bool Unchecked(const std::string& warning) override {
    bar_.Clear();
    std::fprintf(stderr, "Attention : %s\n", warning.c_str());
    return true;
  }
  void Clear() { bar_.Clear(); }

 private:
  TerminalBar bar_;
};

// Restores `steps`, each archive's entries, to their places (or below
// `target`, under their whole path). Returns the exit code.
int RestoreSteps(const std::vector<restore::RestoreStep>& steps, std::string password, const std::string& target,
                 bool someUnread, const std::atomic<bool>& cancel) {
  // The password is this function's own copy: a typed one may replace it along the way, and it is
  // overwritten at the end.
  KeepEvents events;
  restore::RestoreResult total;
  // Starting from someUnread means that even a flawless restore ends as incomplete when some
  // archive could not be fully listed, since files may be missing from the plan itself.
  bool wrongPassword = false, tampered = false, incomplete = someUnread, cancelled = false;
  const auto precisions = [](const std::string& detail) {
    if (!detail.empty()) std::fprintf(stderr, "  Précisions : %s\n", zip::Shown(detail).c_str());
  };
  for (const restore::RestoreStep& step : steps) {
    // Covers a cancel that arrives between two archives; within one, Restore gets the same flag
    // through request.cancel.
    if (cancel.load()) {
      cancelled = true;
      break;
    }
    restore::RestoreRequest request;
    request.archive = step.archive.path;
    request.device = step.archive.device;  // a run may rename it meanwhile
    request.inode = step.archive.inode;
    request.target = target;
    request.ownNames = false;
    request.createTarget = true;
    request.selection = step.entries;
    request.cancel = &cancel;
    request.password = password;
    restore::RestoreResult result = restore::Restore(request, events);
    // Asks only when someone can type an answer; with stdin redirected the failure stands and is
    // reported below. There is one retry per archive, and its result replaces the first.
    if (result.wrongPassword && ::isatty(STDIN_FILENO) == 1) {
      events.Clear();
      std::fprintf(stderr, "Le mot de passe %s n'ouvre pas l'archive %s.\n",
                   password.empty() ? "vide" : "donné", zip::Shown(step.archive.name).c_str());
      std::fill(request.password.begin(), request.password.end(), '\0');
      request.password = AskPassword();
      result = restore::Restore(request, events);
      // A second wrong password is not kept, so the next archive starts again from the earlier one
      // and may ask again.
      if (!result.wrongPassword) password = request.password;  // for the next archives
    }
    std::fill(request.password.begin(), request.password.end(), '\0');
    events.Clear();
    // Nothing was read from this archive, so every entry of the step is counted as failed for the
    // final totals. The reason is printed once for the archive rather than once per entry, and the
    // next archives are still tried.
    if (!result.started) {
      std::fprintf(stderr, "Archive %s : %s\n", zip::Shown(step.archive.name).c_str(), result.message.c_str());
      precisions(result.detail);
      wrongPassword = wrongPassword || result.wrongPassword;
      incomplete = true;
      total.failed.insert(total.failed.end(), result.failed.begin(), result.failed.end());
      for (const std::string& entry : step.entries) total.failed.push_back({entry, result.message, {}});
      continue;
    }
    for (const auto& p : result.tampered)
      std::fprintf(stderr, "Entrée ajoutée ou modifiée sans le mot de passe : %s non restaurée (%s)\n",
                   zip::Shown(p.path).c_str(), p.reason.c_str());
    for (const auto& p : result.refused)
      std::fprintf(stderr, "Refusé : %s (%s)\n", zip::Shown(p.path).c_str(), p.reason.c_str());
    for (const auto& p : result.failed) {
      std::fprintf(stderr, "Non restauré : %s (%s)\n", zip::Shown(p.path).c_str(), p.reason.c_str());
      precisions(p.detail);
    }
    if (!result.message.empty()) std::fprintf(stderr, "Archive %s : %s\n", zip::Shown(step.archive.name).c_str(),
                                              result.message.c_str());
    precisions(result.detail);
    if (!result.damage.empty())
      std::fprintf(stderr, "Archive %s : %s\n", zip::Shown(step.archive.name).c_str(), result.damage.c_str());
    // Added up before the cancel test below, so that files restored before an interruption are
    // still counted in the last line.
    total.restored += result.restored;
    total.skipped += result.skipped;
    total.alreadyThere += result.alreadyThere;
    total.failed.insert(total.failed.end(), result.failed.begin(), result.failed.end());
    total.refused.insert(total.refused.end(), result.refused.begin(), result.refused.end());
    tampered = tampered || !result.tampered.empty();
    // Files already there do not make the restore incomplete, while skipped ones do. Tampered
    // entries are left out here because they have an exit code of their own.
    incomplete = incomplete || !result.failed.empty() || !result.refused.empty() || !result.message.empty() ||
                 !result.damage.empty() || result.skipped > 0;
    if (result.cancelled) {
      cancelled = true;
      break;
    }
  }
  std::fill(password.begin(), password.end(), '\0');
  std::fprintf(stderr, "%s%s.\n", cancelled ? "Restauration annulée : " : "", restore::ShownCounts(total).c_str());
  // The order ranks the outcomes: a cancel hides all the others, and tampering hides a wrong
  // password. A wrong password has its own code only if nothing at all was restored; with 3 files
  // restored from another archive the code is kRestoreIncomplete, as that flag was set along with
  // it.
  if (cancelled) return kCancelled;
  if (tampered) return kTampered;
  if (wrongPassword && total.restored == 0) return kWrongPassword;
  return incomplete ? kRestoreIncomplete : 0;
}

}  // namespace

int MissingFiles(int argc, char** argv, const std::atomic<bool>& cancel) {
  std::vector<std::string> positional;
  bool restoring = false;
  std::string to;
  // Options may stand anywhere among the two paths. A repeated option, or a --to without a value,
  // fails its own test and falls through to the "--" case, which shows the usage.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--restore" && !restoring) restoring = true;
    else if (a == "--to" && to.empty() && i + 1 < argc && argv[i + 1][0] != '\0') to = argv[++i];
    else if (a.rfind("--", 0) == 0 || a.empty()) return Usage();
    else positional.push_back(a);
  }
  if (positional.size() != 2 || (!to.empty() && !restoring)) return Usage();
  int code = 0;
  std::optional<SetArchives> set = ReadSet(positional[0], code);
  if (!set) return code;
  const std::string folder = GetLongPath(positional[1]);
  const restore::MissingFiles missing = restore::ListMissingFiles(set->archives, folder, &cancel);
  if (missing.cancelled) {
    std::fill(set->set.password.begin(), set->set.password.end(), '\0');
    std::fputs("Recherche des fichiers manquants annulée.\n", stderr);
    return kCancelled;
  }
  ReportUnread(missing.unread);
  // True when not one archive could be read. Reports starting with "Archive endommagée" are not
  // counted: with 3 archives, 3 reports and one of them such, the count is 2 and the result false.
  // The test for an empty set is needed because 0 would equal 0. The prefix must stay in step with
  // the text of those messages.
  const bool allUnread = !set->archives.empty() &&
                         std::count_if(missing.unread.begin(), missing.unread.end(), [](const auto& u) {
                           return u.message.rfind("Archive endommagée", 0) != 0;
                         }) == static_cast<std::ptrdiff_t>(set->archives.size());
  if (missing.files.empty()) {
    std::fill(set->set.password.begin(), set->set.password.end(), '\0');
    // With no archive read, saying that no file is missing would have no ground, so only the
    // reports above are shown.
    if (allUnread) return kNothingRestored;
    std::printf("Aucun fichier manquant dans %s d'après les archives du set « %s ».\n", zip::Shown(folder).c_str(),
                zip::Shown(set->set.setName).c_str());
    return missing.unread.empty() ? 0 : kRestoreIncomplete;
  }
  std::printf("Fichiers manquants dans %s d'après les archives du set « %s » : %zu\n", zip::Shown(folder).c_str(),
              zip::Shown(set->set.setName).c_str(), missing.files.size());
  for (const restore::MissingFile& f : missing.files)
    std::printf("%s  %10s  %s  (archive %zu, %s)\n", restore::ShownDate(f.newest.archive.modified).c_str(),
                restore::ShownSize(f.newest.entry.size).c_str(), zip::Shown(f.diskPath).c_str(), f.newest.rank,
                zip::Shown(f.newest.archive.name).c_str());
  if (!restoring) {
    std::fill(set->set.password.begin(), set->set.password.end(), '\0');
    std::fprintf(stderr, "Pour les restaurer, chacun depuis son archive la plus récente : zelvane-run --missing %s %s "
                         "--restore [--to DOSSIER]\n",
                 ShellWord(positional[0]).c_str(), ShellWord(positional[1]).c_str());
    return missing.unread.empty() ? 0 : kRestoreIncomplete;
  }
  // The list may still sit in stdout's buffer, and would otherwise come out after the messages the
  // restore writes to stderr.
  std::fflush(stdout);
  return RestoreSteps(restore::PlanRestore(missing.files), std::move(set->set.password),
                      to.empty() ? "/" : GetLongPath(to), !missing.unread.empty(), cancel);
}

int SearchArchives(int argc, char** argv, const std::atomic<bool>& cancel) {
  // The count is tested first, so the later tests can read argv[2] and argv[3]. Only the set may
  // not begin with "--"; the searched text may.
  if (argc != 4 || argv[2][0] == '\0' || argv[3][0] == '\0' || std::string(argv[2]).rfind("--", 0) == 0)
    return Usage();
  int code = 0;
  std::optional<SetArchives> set = ReadSet(argv[2], code);
  if (!set) return code;
  const restore::FoundFiles found = restore::SearchAllArchives(set->archives, argv[3], set->set.password, &cancel);
  std::fill(set->set.password.begin(), set->set.password.end(), '\0');
  if (found.cancelled) {
    std::fputs("Recherche annulée.\n", stderr);
    return kCancelled;
  }
  ReportUnread(found.unread);
  if (found.files.empty()) {
    // Same rule as in MissingFiles: damaged archives do not count as wholly unread.
    const bool allUnread = !set->archives.empty() &&
                           std::count_if(found.unread.begin(), found.unread.end(), [](const auto& u) {
                             return u.message.rfind("Archive endommagée", 0) != 0;
                           }) == static_cast<std::ptrdiff_t>(set->archives.size());
    if (allUnread) return kNothingRestored;
    std::fprintf(stderr, "Aucun fichier des archives du set « %s » n'a « %s » dans son nom.\n",
                 zip::Shown(set->set.setName).c_str(), argv[3]);
    // No match shares the usage error's code when every archive was read; otherwise the name may
    // be in an unread one, and the answer is only incomplete.
    return found.unread.empty() ? kUsage : kRestoreIncomplete;
  }
  std::printf("Fichiers dont le nom contient « %s » dans les archives du set « %s » : %zu\n", argv[3],
              zip::Shown(set->set.setName).c_str(), found.files.size());
  for (const restore::FoundFile& f : found.files) {
    std::printf("%s\n", zip::Shown(f.diskPath).c_str());
    for (const restore::SameCopies& v : f.versions) {
      // Archives holding the same copy share one line: ranks 2 and 5 give "archives 2 (date), 5
      // (date)".
      std::string where;
      for (const restore::Holder& h : v.holders)
        where += (where.empty() ? "" : ", ") + std::to_string(h.rank) + " (" + restore::ShownDate(h.archive.modified) +
                 ")";
      std::printf("  %10s  %s %s\n", restore::ShownSize(v.size).c_str(),
                  v.holders.size() > 1 ? "archives" : "archive", where.c_str());
    }
  }
  std::fprintf(stderr, "Pour restaurer la copie de l'archive N : zelvane-run --restore %s N CHEMIN [--to DOSSIER]\n",
               ShellWord(argv[2]).c_str());
  return found.unread.empty() ? 0 : kRestoreIncomplete;
}

}  // namespace zelvane::runner
