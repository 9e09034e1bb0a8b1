/*
 * Lists the versions of one file held in a set's archives, as a table on standard output.
 * ListVersions reads the set to get its destination, name and password, lists the archives there,
 * then searches them for the file. Errors, unread archives and the closing restore hint go to
 * standard error, so the table can be redirected alone. The exit code also tells whether some
 * archives could not be read.
 */
#include "runner/versionscommand.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/restore/archives.h"
#include "core/restore/versions.h"
#include "core/run/runset.h"
#include "core/zip/reasons.h"
#include "platform/settings.h"
#include "runner/restorecommands.h"

namespace zelvane::runner {
namespace {

constexpr int kUsage = kRestoreUsage;
constexpr int kCancelled = kRestoreCancelled;

// Characters on a terminal, not bytes: UTF-8 continuation bytes take no room.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Pads by displayed characters, since the field widths of printf count bytes and would misalign
// accented names. Text wider than the column is left whole.
std::string Padded(const std::string& text, std::size_t width, bool right = false) {
  const std::string room(width > Width(text) ? width - Width(text) : 0, ' ');
  return right ? room + text : text + room;
}

// Builds the last column: the state on disk, then the reason when it is unknown, then the
// archive's note, each added only when present.
std::string State(const restore::FileVersion& v) {
  std::string text = restore::ShownState(v.onDisk);
  if (!v.unknownWhy.empty()) text += " (" + v.unknownWhy + ")";
  if (!v.archive.note.empty()) text += "  [archive " + v.archive.note + "]";
  return text;
}

}  // namespace

// Makes a word that can be pasted into a shell as one argument. Words made only of the listed
// characters stay as they are; others go between single quotes, where a quote inside has to close,
// escape and reopen: it's becomes 'it'\''s'. An empty word becomes '', as it would vanish
// otherwise.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int ListVersions(int argc, char** argv, const std::atomic<bool>& cancel) {
  std::vector<std::string> args(argv + 2, argv + argc);
  // Exactly a set and a file are expected. Words starting with "--" are refused, so that a
  // mistyped option isn't taken for a file name.
  if (args.size() != 2 || args[0].empty() || args[1].empty() ||
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--", 0) == 0; })) {
    std::fputs("Usage :\n", stderr);
    std::fputs(kRestoreHelp, stderr);
    return kUsage;
  }
  StderrMessages messages;
  const RunSetCheck check = ReadSetForRun(GetLongPath(args[0]), LoadCipherKeys(), messages);
  if (!check.set) {
    std::fprintf(stderr, "%s\n", check.message.c_str());
    return kNothingRestored;
  }
  RunSet set = *check.set;
  const restore::ArchiveListing listing = restore::ListSetArchives(set.destination, set.setName);
  if (!listing.ok) {
    std::fill(set.password.begin(), set.password.end(), '\0');
    std::fprintf(stderr, "%s\n", listing.message.c_str());
    return kNothingRestored;
  }
  // The search gets the address of the cancel flag, so an interruption can end it midway; a
  // cancelled search prints no partial table.
  const restore::FileVersions found = restore::ListVersions(listing.archives, args[1], set.password, &cancel);
  std::fill(set.password.begin(), set.password.end(), '\0');
  if (found.cancelled) {
    std::fputs("Recherche des versions annulée.\n", stderr);
    return kCancelled;
  }
  for (const auto& u : found.unread)
    std::fprintf(stderr, "Archive %zu non lue, elle contient peut-être une version : %s\n", u.rank, u.message.c_str());
  if (found.versions.empty()) {
    // No version found has three outcomes. If all of 3 archives were unread, nothing is known and
    // the code is kNothingRestored. If 1 of 3 was unread, the message is printed but the code is
    // kRestoreIncomplete, as that archive may hold the file. With none unread, the file named is
    // taken as a wrong argument: kUsage.
    if (!listing.archives.empty() && found.unread.size() == listing.archives.size()) return kNothingRestored;
    std::fprintf(stderr, "Aucune archive du set « %s » ne contient « %s ».\n", zip::Shown(set.setName).c_str(),
                 zip::Shown(found.diskPath).c_str());
    return found.unread.empty() ? kUsage : kRestoreIncomplete;
  }

  std::printf("Versions de « %s » dans les archives du set « %s » :\n", zip::Shown(found.diskPath).c_str(),
              zip::Shown(set.setName).c_str());
  // The list of versions is not empty from here on, which the front() below relies on.
  if (found.onDisk)
    std::printf("Sur le disque : %s, modifié le %s\n", restore::ShownSize(found.diskSize).c_str(),
                restore::ShownDate(found.diskModified).c_str());
  else
    std::printf("Sur le disque : %s\n", found.versions.front().onDisk == restore::OnDisk::kMissing
                                            ? "absent"
                                            : "pas un fichier, ou inaccessible");
  const std::string headers[] = {"N", "Archive", "Archivée le", "Modifié le", "Taille", "Sur le disque"};
  std::vector<std::vector<std::string>> rows;
  for (const auto& v : found.versions)
    rows.push_back({std::to_string(v.rank), zip::Shown(v.archive.name), restore::ShownDate(v.archive.modified),
                    restore::ShownDate(v.entry.modified), restore::ShownSize(v.entry.size), State(v)});
  std::size_t widths[6];
  for (std::size_t c = 0; c < 6; ++c) {
    // Each column starts as wide as its header and grows to its widest cell.
    widths[c] = Width(headers[c]);
    for (const auto& row : rows) widths[c] = std::max(widths[c], Width(row[c]));
  }
  // Takes a bare pointer to six cells so that the header array and the row vectors share one
  // layout; a new column has to be added to both, and to the bounds used here.
  const auto print = [&](const std::string* cells) {
    std::string line = Padded(cells[0], std::max<std::size_t>(widths[0], 3), true);
    // Column 4, the size, is aligned right like the rank. The last column is not padded, which
    // avoids trailing blanks.
    for (std::size_t c = 1; c < 5; ++c) line += "  " + Padded(cells[c], widths[c], c == 4);
    line += "  " + cells[5];
    std::printf("%s\n", line.c_str());
  };
  print(headers);
  for (const auto& row : rows) print(row.data());
  // The hint quotes the real path with ShellWord, not the form from zip::Shown, because it is
  // meant to be typed back.
  std::fprintf(stderr, "Pour restaurer la version N : zelvane-run --restore %s N %s [--to DOSSIER] "
                       "[--existing=replace|keep-both]\n",
               ShellWord(args[0]).c_str(), ShellWord(found.diskPath).c_str());
  // Even with versions listed, an unread archive makes the result incomplete.
  return found.unread.empty() ? 0 : kRestoreIncomplete;
}

}  // namespace zelvane::runner
