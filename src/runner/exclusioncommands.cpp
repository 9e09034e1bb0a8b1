/*
 * Shows or changes the exclusions kept for one backup set, from a single command line. The
 * arguments are sorted first into patterns to add, patterns to remove and flags, and a bad
 * combination ends with the usage text before the set or its settings are read. The set must then
 * prove readable; its stored settings are loaded, edited in memory and saved only if they differ.
 * Each successful call, with or without a change, ends by printing the settings.
 */
#include "runner/exclusioncommands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/run/exclusionrules.h"
#include "core/run/runset.h"
#include "platform/exclusionsettings.h"
#include "platform/settings.h"
#include "runner/restorecommands.h"

namespace zelvane::runner {

// The header's extern declaration gives this constant external linkage, which main.cpp needs to
// print it under --help; a const defined without it would be local to this file.
const char* const kExcludeHelp =
    "       zelvane-run --exclude FICHIER.zlv [MOTIF... | --list | --none | --remove MOTIF...]\n"
    "                   [--take-caches | --leave-caches]\n"
    "\n"
    "--exclude laisse de côté, dans les sauvegardes du set, des chemins et des\n"
    "motifs : *.iso, node_modules/, ~/Téléchargements, **/.git/objects. Les motifs\n"
    "suivent les règles du shell (* et ? dans un nom, ** pour tout nombre de\n"
    "dossiers), « ~ » est le dossier personnel ; un motif qui commence par / ou ~\n"
    "part de la racine, tout autre vaut à toute profondeur ; un / final ne vaut que\n"
    "pour les dossiers, qui sont alors laissés de côté avec tout leur contenu. Un\n"
    "fichier qu'une ligne du set nomme en entier, et le dossier d'une ligne, ne sont\n"
    "jamais laissés de côté. MOTIF... ajoute des motifs, --remove en retire, --none\n"
    "les retire tous, --list (ou rien) les montre.\n"
    "Les caches (le dossier ~/.cache et tout dossier marqué par un fichier\n"
    "CACHEDIR.TAG, ce fichier étant gardé) et les corbeilles sont laissés de côté\n"
    "par défaut ; --take-caches les fait sauvegarder avec le reste, --leave-caches\n"
    "revient au défaut. Les exclusions sont gardées dans les réglages de\n"
    "l'utilisateur, pour ce fichier de set ; le fichier lui-même ne change pas.\n"
    "\n"
    "Codes de sortie de --exclude :\n"
    "    0  terminé\n"
    "   64  ligne de commande incorrecte (motif non valable)\n"
    "  100  fichier du set introuvable ou illisible\n";

namespace {

// The help text above spells out both codes, so a change here must be made there too.
constexpr int kUsage = 64;
constexpr int kSetUnreadable = 100;

// Returns the exit code so that a caller can print the help and leave in one statement.
int Usage(const std::string& why = {}) {
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  std::fputs("Usage :\n", stderr);
  std::fputs(kExcludeHelp, stderr);
  return kUsage;
}

void Show(const std::string& setPath, const ExclusionSettings& settings) {
  const std::string name = GetNamePart(setPath);
  if (settings.patterns.empty()) {
    std::printf("Le set « %s » n'a pas d'exclusion.\n", name.c_str());
  } else {
    std::printf("Exclusions du set « %s » :\n", name.c_str());
    for (const std::string& p : settings.patterns) std::printf("  %s\n", p.c_str());
  }
  std::printf("%s\n", settings.takeCachesAndTrash ? "Les caches et la corbeille sont sauvegardés avec le reste."
                                                  : "Les caches et la corbeille sont laissés de côté.");
}

}  // namespace

int ExcludeCommand(int argc, char** argv) {
  // Needs argc of at least 2, which main ensures by testing argv[1]; with nothing after it the
  // vector is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (args.empty() || args[0].empty()) return Usage();
  const std::string setPath = GetLongPath(args[0]);
  std::vector<std::string> added, removed;
  bool none = false, list = false, removing = false, patternsOnly = false;
  int caches = -1;  // -1 unchanged, 1 taken, 0 left out
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after the first "--" is a pattern, even a word that starts with a dash.
    if (!patternsOnly && a == "--") {
      patternsOnly = true;
    } else if (!patternsOnly && a == "--none") {
      none = true;
    } else if (!patternsOnly && a == "--list") {
      list = true;
    } else if (!patternsOnly && a == "--remove") {
      // Holds for all later patterns, not just the next: "a --remove b c" adds a and removes b and
      // c.
      removing = true;
    } else if (!patternsOnly && (a == "--take-caches" || a == "--leave-caches")) {
      const int wanted = a == "--take-caches" ? 1 : 0;
      // Repeating the same choice is accepted; asking for both is not.
      if (caches >= 0 && caches != wanted) return Usage();
      caches = wanted;
    } else if (!patternsOnly && a.size() > 1 && a[0] == '-') {
      return Usage();
    } else {
      if (const std::string why = CheckPattern(a); !why.empty()) return Usage(why);
      (removing ? removed : added).push_back(a);
    }
  }
  if (removing && removed.empty()) return Usage();
  // --none may still go with a caches option, but not with patterns.
  if ((none || list) && (!added.empty() || !removed.empty())) return Usage();
  if (list && (none || caches >= 0)) return Usage();

  StderrMessages messages;
  // Only whether the set can be read matters here; its contents are not used.
  const RunSetCheck check = ReadSetForRun(setPath, LoadCipherKeys(), messages);
  if (!check.set) {
    std::fprintf(stderr, "%s\n", check.message.c_str());
    return kSetUnreadable;
  }
  ExclusionSettings settings = LoadExclusions(setPath);
  const ExclusionSettings before = settings;
  if (none) settings.patterns.clear();
  // Additions come before removals, so a pattern given both ways ends up absent. One already
  // present, compared as exact text, is not added twice.
  for (const std::string& p : added)
    if (std::find(settings.patterns.begin(), settings.patterns.end(), p) == settings.patterns.end())
      settings.patterns.push_back(p);
  // An unknown pattern is reported, yet the others are still removed and the exit code stays 0.
  for (const std::string& p : removed) {
    const auto at = std::find(settings.patterns.begin(), settings.patterns.end(), p);
    if (at == settings.patterns.end())
      std::fprintf(stderr, "Le set n'a pas d'exclusion « %s » : rien n'a été retiré pour elle.\n", p.c_str());
    else
      settings.patterns.erase(at);
  }
  if (caches >= 0) settings.takeCachesAndTrash = caches == 1;
  if (!(settings == before)) SaveExclusions(setPath, settings);
  // Loaded again so that the output reflects what is stored, not the copy in memory.
  Show(setPath, LoadExclusions(setPath));
  return 0;
}

}  // namespace zelvane::runner
