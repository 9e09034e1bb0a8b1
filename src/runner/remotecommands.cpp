/*
 * Handles --remote, which shows, sets or removes the off-site copy recorded for a set file.
 * RemoteCommand parses the arguments and checks the form of the location, reads the set, asks
 * rclone whether it knows the remote, and writes the setting after that. Both changes and plain
 * queries end in Show, which prints what is then stored. Because saving comes last, a run that
 * stops on an error leaves the earlier setting as it was.
 */
#include "runner/remotecommands.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/offsite/offsite.h"
#include "core/offsite/setup.h"
#include "core/paths.h"
#include "core/run/runset.h"
#include "platform/offsitesettings.h"
#include "platform/settings.h"
#include "runner/restorecommands.h"

namespace zelvane::runner {

// The text repeats numbers that the code holds elsewhere, the exit codes 64 and 100 below and the
// upper limit on N, so a change to one has to be made in both.
const char* const kRemoteHelp =
    "       zelvane-run --remote FICHIER.zlv [NOM:DOSSIER [--remote-keep N] | --none]\n"
    "\n"
    "--remote donne au set une copie hors site : après chaque sauvegarde gardée,\n"
    "rclone envoie l'archive vers NOM:DOSSIER (un stockage ajouté avec\n"
    "« rclone config » : SFTP, WebDAV, S3 et compatibles, B2, Google Drive,\n"
    "OneDrive, SMB…), sous le nom du set suivi de sa date et de son heure UTC\n"
    "(Quotidien_2026-12-15_233012.zip), d'abord sous un nom temporaire, puis sous\n"
    "son nom une fois sa taille et sa somme de contrôle vérifiées. Le stockage\n"
    "garde N archives du set (par défaut autant que le set, au plus 99) : les plus\n"
    "anciennes en sont supprimées ; rien d'autre n'y est touché. Les archives que\n"
    "le stockage n'a pas encore (copie échouée, stockage ajouté plus tard) y sont\n"
    "envoyées aussi. Sans NOM:DOSSIER, --remote dit la copie du set ; --none la\n"
    "supprime. Comptes et clés restent dans la configuration de rclone : Zelvane\n"
    "n'en garde aucun, et le mot de passe du set n'est jamais donné à rclone.\n"
    "Une archive non chiffrée est lisible par quiconque accède au stockage :\n"
    "donnez un mot de passe au set, ou utilisez un stockage rclone « crypt ».\n"
    "\n"
    "Codes de sortie de --remote :\n"
    "    0  terminé\n"
    "   64  ligne de commande incorrecte (stockage non valable ou absent de la\n"
    "       configuration de rclone, nombre non valable)\n"
    "  100  fichier du set introuvable ou illisible\n";

namespace {

constexpr int kUsage = 64;
constexpr int kSetUnreadable = 100;

// Prints the reason first, if there is one, then the whole help on stderr, and hands back the exit
// code so that callers can write "return Usage(...)".
int Usage(const std::string& why = {}) {
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  std::fputs("Usage :\n", stderr);
  std::fputs(kRemoteHelp, stderr);
  return kUsage;
}

// "" when rclone's configuration names the remote of `location` (one of an
// on-the-spot backend, ":webdav:…", is not looked for); otherwise the French
// reason, with rclone's words when it could not say.
std::string CheckConfigured(const std::string& location) {
  const offsite::LocationParts parts = offsite::SplitLocation(location);
  // The emptiness test has to come first: front() here and the size() - 1 further down both need
  // at least one character.
  if (parts.remote.empty() || parts.remote.front() == ':') return {};
  const offsite::Remotes remotes = offsite::ListRemotes(offsite::Control{});
  if (!remotes.result.Ok()) {
    std::string why = "Le stockage « " + location + " » n'a pas pu être vérifié : " + remotes.result.text;
    if (!remotes.result.detail.empty()) why += "\nPrécisions : " + remotes.result.detail;
    return why;
  }
  for (const std::string& name : remotes.names)
    if (name == parts.remote) return {};
  // Drops the last character, the colon of a name such as "nas:", so the message says "nas". The
  // comparison above needs the name with it.
  const std::string name = parts.remote.substr(0, parts.remote.size() - 1);
  std::string why = "Le stockage « " + name +
                    " » n'existe pas dans la configuration de rclone : ajoutez-le avec « rclone config », ou "
                    "choisissez-en un autre.";
  if (remotes.names.empty()) {
    why += "\nLa configuration de rclone ne décrit encore aucun stockage.";
  } else {
    why += "\nStockages connus :";
    for (const std::string& known : remotes.names) why += " " + known;
  }
  return why;
}

void Show(const std::string& setPath, const std::optional<offsite::Remote>& remote, int setKept) {
  const std::string name = GetNamePart(setPath);
  if (!remote) {
    std::printf("Le set « %s » n'a pas de copie hors site.\n", name.c_str());
    return;
  }
  // A stored keep of 0 means "as many as the set", so the number to print is worked out from the
  // set's own count.
  const int keep = offsite::KeptOnRemote(*remote, setKept);
  // The two plural endings follow the count: 1 gives "1 archive conservée", 7 gives "7 archives
  // conservées".
  std::printf("Copie hors site du set « %s » : %s, %d archive%s conservée%s%s.\n", name.c_str(),
              remote->location.c_str(), keep, keep > 1 ? "s" : "", keep > 1 ? "s" : "",
              remote->keep == 0 ? " (autant que le set)" : "");
  std::printf("Ses archives y portent le nom du set et l'identité de ce fichier de set sur ce poste : %s_%s_….zip.\n",
              name.c_str(), remote->identity.c_str());
}

}  // namespace

int RemoteCommand(int argc, char** argv) {
  // Needs argc to be at least 2, since argv[1] is the option itself.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (args.empty() || args[0].empty()) return Usage();
  const std::string setPath = GetLongPath(args[0]);
  std::string location;
  std::optional<int> keep;
  bool none = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--none") {
      none = true;
    } else if (a == "--remote-keep" && i + 1 < args.size()) {
      char* end = nullptr;
      const long n = std::strtol(args[++i].c_str(), &end, 10);
      // Refuses an empty value, trailing characters ("12x") and anything outside 1 to kMaxKeep. 0
      // has to be refused too, as it is the stored value for "same as the set".
      if (end == args[i].c_str() || *end != '\0' || n < 1 || n > offsite::kMaxKeep)
        return Usage("Le nombre d'archives à conserver sur le stockage distant doit être compris entre 1 et " +
                     std::to_string(offsite::kMaxKeep) + ".");
      keep = static_cast<int>(n);
    } else if (location.empty() && !a.empty() && a[0] != '-') {
      location = a;
    } else {
      return Usage();
    }
  }
  if (none && (!location.empty() || keep)) return Usage();
  if (keep && location.empty()) return Usage();
  if (!location.empty()) {
    if (const std::string why = offsite::CheckLocation(location); !why.empty()) return Usage(why);
  }

  StderrMessages messages;
  // The set is read even for --none, so nothing is changed for a file that can't be read as a set.
  const RunSetCheck check = ReadSetForRun(setPath, LoadCipherKeys(), messages);
  if (!check.set) {
    std::fprintf(stderr, "%s\n", check.message.c_str());
    return kSetUnreadable;
  }
  if (!location.empty()) {
    if (const std::string why = CheckConfigured(location); !why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return kUsage;
    }
  }
  if (none) {
    SaveRemote(setPath, std::nullopt);
  } else if (!location.empty()) {
    SaveRemote(setPath, offsite::Remote{location, keep.value_or(0)});
  }
  // Loads the setting again instead of printing the arguments, so the output is what was stored,
  // including the identity, which is not given when saving.
  Show(setPath, LoadRemote(setPath), check.set->kept);
  return 0;
}

}  // namespace zelvane::runner
