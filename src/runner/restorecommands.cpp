/*
 * Lists and restores archives, found through a set file, in a plain folder, by their own path or
 * on an rclone remote. ListOrRestore sorts the arguments into one of these sources, brings the
 * chosen archive down to a local path and then either prints its content or runs a restore, with
 * TerminalEvents answering conflicts and drawing progress. A wrong password leads to one more
 * attempt with a typed one. The outcome is reported on stderr and condensed into the exit code,
 * while listings go to stdout.
 */
#include "runner/restorecommands.h"
#include "runner/terminalbar.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/offsite/offsite.h"
#include "core/paths.h"
#include "core/restore/archives.h"
#include "core/restore/folderarchives.h"
#include "core/restore/restore.h"
#include "core/run/runset.h"
#include "core/zip/reasons.h"
#include "platform/offsitesettings.h"
#include "platform/settings.h"

namespace zelvane::runner {

const char* const kRestoreHelp =
    "       zelvane-run --list FICHIER.zlv [N]\n"
    "       zelvane-run --restore FICHIER.zlv N [--to DOSSIER [--full-path]] [--existing=skip|replace|keep-both]\n"
    "                   [CHEMIN...]\n"
    "       zelvane-run --list DOSSIER | ARCHIVE.zip\n"
    "       zelvane-run --restore ARCHIVE.zip [--to DOSSIER [--full-path]] [--existing=...] [CHEMIN...]\n"
    "       zelvane-run --versions FICHIER.zlv CHEMIN\n"
    "       zelvane-run --missing FICHIER.zlv DOSSIER [--restore [--to DOSSIER]]\n"
    "       zelvane-run --search FICHIER.zlv TEXTE\n"
    "       zelvane-run --list FICHIER.zlv --remote [ARCHIVE]\n"
    "       zelvane-run --restore FICHIER.zlv --remote ARCHIVE [--to DOSSIER] [...] [CHEMIN...]\n"
    "       zelvane-run --list --remote NOM:DOSSIER [ARCHIVE]\n"
    "       zelvane-run --restore --remote NOM:DOSSIER ARCHIVE [--to DOSSIER] [...] [CHEMIN...]\n"
    "\n"
    "--list sans N donne les archives du set, la plus récente (1) en tête, avec\n"
    "leur date, leur taille et leur nombre de fichiers ; avec N (ou le nom de\n"
    "l'archive), son contenu. Une archive qu'une sauvegarde en cours ou\n"
    "interrompue a mise de côté (.Daily01.zip.zlv-aside) ou laissée entre deux\n"
    "noms (Daily03.zi_) y figure à son rang, sous ce nom et avec une mention ;\n"
    "elle se restaure comme les autres, sans être renommée.\n"
    "--restore restaure l'archive N : tout, ou les CHEMINs donnés (tels que\n"
    "--list les montre, ou par leur chemin d'origine ; un dossier compte pour tout\n"
    "ce qu'il contient), à leur emplacement d'origine, ou dans DOSSIER avec\n"
    "--to (créé au besoin, une fois le mot de passe vérifié) : chaque CHEMIN y\n"
    "arrive sous son propre nom, un dossier avec ce qu'il contient ; avec\n"
    "--full-path, sous son chemin d'origine complet. Un fichier déjà présent à\n"
    "l'identique (taille, date et CRC-32) est laissé tel quel sans question ; un\n"
    "autre fichier qui existe déjà est laissé tel quel (--existing=skip, par\n"
    "défaut), remplacé (replace) ou gardé à côté de la copie restaurée, qui prend\n"
    "le suffixe « (restauré) » (keep-both). Chaque fichier est écrit sous un nom\n"
    "temporaire et ne prend son nom qu'une fois complet et\n"
    "vérifié ; rien n'est écrit hors du dossier de restauration. Le mot de passe\n"
    "du set sert pour une archive chiffrée ; s'il ne convient pas, il est demandé\n"
    "sur le terminal.\n"
    "Sans le fichier du set (perdu avec l'ordinateur, ou jamais enregistré) :\n"
    "--list DOSSIER liste les archives de tous les sets de ce dossier, reconnues\n"
    "à leur nom (NOM suivi de deux chiffres et de .zip), set par set, la plus\n"
    "récente en tête, puis ses autres fichiers ZIP ; --list ARCHIVE.zip donne le\n"
    "contenu de cette archive (tout fichier ZIP) ; --restore ARCHIVE.zip la\n"
    "restaure comme ci-dessus, en demandant son mot de passe si elle est chiffrée\n"
    "(sur le terminal, sinon une ligne de l'entrée standard).\n"
    "Une archive endommagée (en-tête d'une entrée ou répertoire central abîmé,\n"
    "archive tronquée) est lue d'après les en-têtes locaux de ses entrées :\n"
    "--list le dit et n'en donne que les entrées lisibles, --restore restaure\n"
    "chacune dont les données se vérifient (CRC-32, ou code d'authentification\n"
    "et sceau d'une archive chiffrée) et nomme les autres (code 18). Sans\n"
    "répertoire central, les droits d'accès, qu'il est seul à garder, deviennent\n"
    "0600 (dossiers 0700), sauf ceux que le sceau d'une archive chiffrée donne.\n"
    "--versions liste les archives du set qui contiennent le fichier CHEMIN (tel\n"
    "que --list le montre, ou par son chemin d'origine), à leur rang N de --list :\n"
    "date de l'archive, date et taille du fichier, et s'il est identique au\n"
    "fichier sur le disque, différent (taille, puis somme CRC-32 des octets) ou\n"
    "absent du disque. --restore FICHIER.zlv N CHEMIN restaure cette version.\n"
    "--missing liste les fichiers manquants de DOSSIER : ceux qu'une archive du\n"
    "set contient sous ce dossier et que le disque n'a plus sous ce nom (un\n"
    "fichier présent, même modifié, ou un lien n'est pas manquant ; un fichier\n"
    "renommé l'est sous son ancien nom), chacun avec la date de son archive la\n"
    "plus récente et sa taille dans celle-ci. Avec --restore, ils sont tous\n"
    "restaurés, chacun depuis cette archive, à leur emplacement d'origine, ou\n"
    "dans DOSSIER avec --to sous leur chemin d'origine complet ; rien n'est\n"
    "remplacé : un fichier apparu entre-temps sous l'un de ces noms est laissé\n"
    "tel quel et nommé (code 18). Le mot de passe est celui du set, demandé sur\n"
    "le terminal s'il n'ouvre pas une archive.\n"
    "--search cherche dans toutes les archives du set les fichiers dont le nom\n"
    "(sans ses dossiers) contient TEXTE, sans tenir compte des majuscules ni des\n"
    "accents : pour chacun, ses versions, les copies identiques (même taille et\n"
    "même CRC-32) réunies, avec leur taille et les archives qui les contiennent\n"
    "(rang N de --list et date).\n"
    "Avec --remote, --list et --restore lisent la copie hors site du set (voir\n"
    "--remote plus bas) : ses archives, la plus récente (1) en tête, avec leur\n"
    "date et leur taille ; une archive (par son rang ou son nom) est téléchargée\n"
    "dans un fichier temporaire privé sur le disque du dossier de restauration\n"
    "(dans ~/.cache/zelvane pour l'emplacement d'origine), s'il y a la place,\n"
    "supprimé ensuite, puis lue ou restaurée comme une archive locale. Un\n"
    "stockage qui ne répond pas est abandonné après 30 s sans connexion ou 5 min\n"
    "sans progression. --remote NOM:DOSSIER, sans set (un ordinateur qui\n"
    "a tout perdu, la configuration de rclone mise à part), liste les archives de\n"
    "tous les sets de ce stockage et restaure l'une d'elles en demandant son mot\n"
    "de passe (sur le terminal, sinon une ligne de l'entrée standard).\n"
    "\n"
    "Codes de sortie de --list, --restore, --versions, --missing et --search :\n"
    "    0  terminé\n"
    "    9  restauration annulée (SIGINT, SIGTERM)\n"
    "   18  des fichiers n'ont pas été restaurés (ils sont listés), ou l'archive\n"
    "       est endommagée (--list n'en donne que les entrées lisibles) ;\n"
    "       --versions, --missing, --search : des archives n'ont pas pu être lues\n"
    "       en entier (elles sont listées) ; --missing : des fichiers apparus\n"
    "       entre-temps laissés tels quels\n"
    "   64  ligne de commande incorrecte ; --versions : aucune archive ne contient\n"
    "       CHEMIN ; --search : aucun fichier trouvé\n"
    "   65  des entrées d'une archive chiffrée ont été ajoutées ou modifiées sans le\n"
    "       mot de passe (elles sont listées, non restaurées ; les autres le sont)\n"
    "   77  mot de passe incorrect : rien n'a été restauré\n"
    "  100  rien n'a été restauré : set, archive ou dossier illisible, stockage\n"
    "       distant injoignable ; --versions, --missing, --search : set,\n"
    "       destination ou toutes les archives illisibles\n";

namespace {

constexpr int kUsage = kRestoreUsage;
constexpr int kCancelled = kRestoreCancelled;

int Usage() {
  std::fputs("Usage :\n", stderr);
  std::fputs(kRestoreHelp, stderr);
  return kUsage;
}

// The archive of `archives` (newest first) named by `which`: its rank (1 the
// newest) or its name.
template <typename Archive>
const Archive* FindArchive(const std::vector<Archive>& archives, const std::string& which) {
  // Names are tried before ranks, so an archive whose name is itself a number is still found by
  // that name.
  for (const auto& a : archives)
    if (a.name == which) return &a;
  char* end = nullptr;
  const long n = std::strtol(which.c_str(), &end, 10);
  // The whole text must be a number within the list. With 3 archives, "3" gives index 2, the
  // oldest, while "4", "0", "2x" and an empty text give nullptr. The pointer refers into
  // `archives` and lasts only as long as that vector is left alone.
  if (end == which.c_str() || *end != '\0' || n < 1 || n > static_cast<long>(archives.size())) return nullptr;
  return &archives[static_cast<std::size_t>(n - 1)];
}

const restore::ArchiveFile* Find(const restore::ArchiveListing& listing, const std::string& which) {
  return FindArchive(listing.archives, which);
}

std::string Count(std::size_t n, const char* one, const char* many) {
  // French uses the singular for zero as well as one: 0 gives "0 fichier", 2 gives "2 fichiers".
  return std::to_string(n) + " " + (n > 1 ? many : one);
}

}  // namespace

// Reads a password from stdin, with echo off on a terminal. When stdin is not a terminal, it reads
// one line if `orLine` is true and otherwise returns an empty string without touching the input.
// The prompt goes to stderr, which keeps it out of redirected output.
std::string AskPassword(bool orLine) {
  if (::isatty(STDIN_FILENO) != 1) {
    std::string line;
    if (orLine) std::getline(std::cin, line);
    return line;
  }
  std::fputs("Mot de passe de l'archive : ", stderr);
  termios before{};
  // Echo is changed, and later put back, only if the current settings could be read; `before`
  // would otherwise hold nothing worth restoring.
  const bool tty = ::tcgetattr(STDIN_FILENO, &before) == 0;
  if (tty) {
    termios quiet = before;
    // Clears the echo bit alone, on a copy, so the other terminal modes stay as they were and
    // `before` can be put back whole.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  // With echo off, the Enter key that ended the password did not move the cursor, so the line is
  // ended here.
  std::fputs("\n", stderr);
  return password;
}

namespace {

// Gives a restore its answers without asking the user: conflicts all get the answer chosen by
// --existing, and warnings are shown but accepted. It also owns the progress bar, which has to be
// cleared before a message is written to the terminal, or the two would share a line.
class TerminalEvents : public restore::RestoreEvents {
 public:
  explicit TerminalEvents(restore::Answer answer) : answer_(answer) {}
  restore::Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    // The answer is given for this conflict alone, not for the rest, which lets each skipped file
    // be named as it comes up.
    forAll = false;
    ClearBar();
    if (answer_ == restore::Answer::kSkip)
      std::fprintf(stderr, "Existe déjà, laissé tel quel : %s\n", zip::Shown(conflict.path).c_str());
    return answer_;
  }
  void Progress(std::uint64_t done, std::uint64_t total, const std::string& current) override {
    // A total of 0 would divide by zero; it is drawn as a full bar, since there is nothing to
    // write.
    bar_.Draw(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0, zip::Shown(current));
  }
  bool Unchecked(const std::string& warning) override {
    ClearBar();
    std::fprintf(stderr, "Attention : %s\n", warning.c_str());
    // Returning true accepts the warning and lets the restore go on; the user is told but not
    // asked.
    return true;
  }
  void ClearBar() { bar_.Clear(); }

 private:
  restore::Answer answer_;
  TerminalBar bar_;
};

// Declared ahead because List hands over to it when an archive is named.
int ListContent(const std::string& path);

// "2 fichiers, chiffrée", "endommagée, 6 fichiers lisibles", "illisible".
std::string ArchiveSummary(const restore::ArchiveContent& content) {
  // An unreadable archive gets this single word, as its counts and its encryption flag would mean
  // nothing.
  if (!content.ok) return "illisible";
  return (content.damaged ? "endommagée, " + Count(content.files, "fichier lisible", "fichiers lisibles")
                          : Count(content.files, "fichier", "fichiers")) +
         (content.encrypted ? ", chiffrée" : "");
}

// With an empty `which`, prints a line for each archive of the set; otherwise finds that archive
// and prints its content. Each line of the first form opens the archive to count its files, so the
// time taken grows with the number and size of the archives.
int List(const restore::ArchiveListing& listing, const RunSet& set, const std::string& which) {
  if (which.empty()) {
    std::printf("Archives du set « %s » dans %s :\n", set.setName.c_str(), set.destination.c_str());
    if (listing.archives.empty()) std::printf("  (aucune)\n");
    for (std::size_t i = 0; i < listing.archives.size(); ++i) {
      const auto& a = listing.archives[i];
      const restore::ArchiveContent content = restore::ReadContent(a.path);
      // The rank printed is i + 1, the same number that FindArchive turns back into an index, so
      // both must keep to the order of the listing.
      std::printf("%3zu  %s  %s  %s  %s%s\n", i + 1, a.name.c_str(), restore::ShownDate(a.modified).c_str(),
                  restore::ShownSize(a.size).c_str(),
                  ArchiveSummary(content).c_str(),
                  a.note.empty() ? "" : ("  (" + a.note + ")").c_str());
    }
    // Unreadable or damaged archives are marked in their own lines and do not change the exit code
    // here; only listing the content of one does.
    return 0;
  }
  const restore::ArchiveFile* archive = Find(listing, which);
  if (archive == nullptr) {
    std::fprintf(stderr, "Le set n'a pas d'archive « %s » (zelvane-run --list donne les archives).\n", which.c_str());
    return kUsage;
  }
  return ListContent(archive->path);
}

// The remote's archives, of one set or of every set.
void ListRemoteArchives(const offsite::Listing& listing, const std::string& location, const std::string& setName) {
  if (setName.empty()) std::printf("Archives sur « %s » :\n", location.c_str());
  else std::printf("Archives du set « %s » sur « %s » :\n", setName.c_str(), location.c_str());
  if (listing.archives.empty()) std::printf("  (aucune)\n");
  // Ranks run through the whole listing, even when it mixes several sets, because FindRemote
  // counts in that same order.
  for (std::size_t i = 0; i < listing.archives.size(); ++i) {
    const auto& a = listing.archives[i];
    // With a set given, only archives without an identity are marked, as "ancien nom". Without
    // one, each line also names its set and the identity found, so that archives of two computers
    // sharing a set name can be told apart.
    const std::string whose = !setName.empty() ? (a.identity.empty() ? "  (ancien nom)" : "")
                              : "  set « " + a.setName + " », " +
                                    (a.identity.empty() ? std::string("ancien nom") : "poste " + a.identity);
    std::printf("%3zu  %s  %s  %s%s\n", i + 1, a.name.c_str(), restore::ShownDate(a.when).c_str(),
                restore::ShownSize(a.size).c_str(), whose.c_str());
  }
}

// Whether the file at `path` begins as a ZIP archive does.
bool StartsAsZip(const std::string& path) {
  // Lets an archive be recognised by content when its name doesn't show it. A file that can't be
  // opened or has fewer than four bytes is not a ZIP.
  char head[4] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  // "PK" 3 4 opens the local header of a first entry; "PK" 5 6 is the end record, with which an
  // archive without entries begins.
  return read && head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// The archives of every set in `folder`, set by set, newest first.
int ListFolder(const std::string& folder) {
  const restore::FolderArchives found = restore::ListFolderArchives(folder);
  // A folder that can't be listed is an error, unlike one that holds no archives, which prints
  // "(aucune)" and returns 0.
  if (!found.ok) {
    std::fprintf(stderr, "%s\n", found.message.c_str());
    return kNothingRestored;
  }
  std::printf("Archives dans %s :\n", zip::Shown(folder).c_str());
  if (found.sets.empty()) std::printf("  (aucune)\n");
  for (const restore::SetArchives& set : found.sets) {
    // The group with an empty set name gathers the ZIP files that belong to no set.
    if (set.setName.empty()) std::printf("Autres archives ZIP :\n");
    else std::printf("Set « %s » :\n", zip::Shown(set.setName).c_str());
    for (const restore::ArchiveFile& a : set.archives) {
      const restore::ArchiveContent content = restore::ReadContent(a.path);
      // No rank is printed here: this form accepts an archive by its path, as the closing hint
      // shows, and a rank would be ambiguous between sets.
      std::printf("  %s  %s  %s  %s%s\n", zip::Shown(a.name).c_str(), restore::ShownDate(a.modified).c_str(),
                  restore::ShownSize(a.size).c_str(), ArchiveSummary(content).c_str(),
                  a.note.empty() ? "" : ("  (" + a.note + ")").c_str());
    }
  }
  if (!found.sets.empty())
    std::printf("zelvane-run --list %s/ARCHIVE.zip en donne le contenu, --restore %s/ARCHIVE.zip la restaure.\n",
                zip::Shown(folder).c_str(), zip::Shown(folder).c_str());
  return 0;
}

const offsite::RemoteArchive* FindRemote(const offsite::Listing& listing, const std::string& which) {
  return FindArchive(listing.archives, which);
}

// Prints the entries of one local archive and returns the exit code for the command. It serves the
// set, direct path and remote cases alike, the last with the downloaded copy.
int ListContent(const std::string& path) {
  const restore::ArchiveContent content = restore::ReadContent(path);
  if (!content.ok) {
    std::fprintf(stderr, "%s\n", content.message.c_str());
    return kNothingRestored;
  }
  // Damage is reported on stderr before the entries, with each unreadable one named, so stdout
  // carries only what could be read.
  if (content.damaged) {
    std::fprintf(stderr, "%s\n", restore::DamageNote(content).c_str());
    for (const auto& u : content.unreadable)
      std::fprintf(stderr, "Illisible : %s (%s)\n", zip::Shown(restore::ShownName(u)).c_str(), u.reason.c_str());
  }
  for (const auto& e : content.entries) {
    const bool folder = e.kind == restore::EntryKind::kFolder;
    // Folders get a blank size column and a trailing slash, links an arrow and their target.
    std::printf("%12s  %s  %s%s%s\n", folder ? "" : restore::ShownSize(e.size).c_str(),
                restore::ShownDate(e.modified).c_str(), zip::Shown(e.name).c_str(), folder ? "/" : "",
                e.kind == restore::EntryKind::kLink ? (" -> " + zip::Shown(e.linkTarget)).c_str() : "");
  }
  // A damaged archive has been listed in part, so the code is not 0 even though entries were
  // printed.
  return content.damaged ? kRestoreIncomplete : 0;
}

}  // namespace

// Runs --list when argv[1] is anything but --restore, so the caller must have chosen the command
// already and argc must be at least 2. `cancel` may be set from outside while this runs; it is
// polled during remote transfers and handed to the restore.
int ListOrRestore(int argc, char** argv, const std::atomic<bool>& cancel) {
  const bool restoring = std::strcmp(argv[1], "--restore") == 0;
  std::vector<std::string> args(argv + 2, argv + argc);
  std::string to;
  bool fullPath = false;
  restore::Answer existing = restore::Answer::kSkip;
  std::vector<std::string> positional;
  bool remote = false;   // the off-site copy instead of the destination
  std::string location;  // given on the command line: no set
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The options for restoring are matched only when `restoring` is true. With --list, or with
    // --to as the last argument and no folder after it, they reach the "--" branch below and give
    // the usage text.
    if (restoring && a == "--to" && i + 1 < args.size()) {
      to = args[++i];
    } else if (restoring && a == "--full-path") {
      fullPath = true;
    } else if (restoring && a.rfind("--existing=", 0) == 0) {
      // 11 is the length of "--existing=", so "--existing=replace" leaves "replace". Any other
      // word is refused and not taken as the default.
      const std::string v = a.substr(11);
      if (v == "skip") existing = restore::Answer::kSkip;
      else if (v == "replace") existing = restore::Answer::kReplace;
      else if (v == "keep-both") existing = restore::Answer::kKeepBoth;
      else return Usage();
    } else if (a == "--remote" && !remote) {
      remote = true;
      // The position decides the meaning. As the first argument, --remote is followed by a
      // location and no set is used; after a set file, it stands alone and the location comes from
      // that set's settings. So "--list --remote nas:zlv" reads nas:zlv, while "--list a.zlv
      // --remote" reads the copy of a.zlv.
      if (i == 0) {
        if (i + 1 >= args.size()) return Usage();
        location = args[++i];
        if (const std::string why = offsite::CheckLocation(location); !why.empty()) {
          std::fprintf(stderr, "%s\n", why.c_str());
          return kUsage;
        }
      }
    } else if (a.rfind("--", 0) == 0 && a != "--") {
      return Usage();
    } else {
      positional.push_back(a);
    }
  }
  // Without a set file: a folder of archives to list, or an archive by its path.
  std::string direct;  // that archive
  // The first argument is tried as a folder, then as a ZIP file; whatever is neither is taken for
  // a set file further down. With --remote this is skipped, as the first argument is then a set
  // file or a remote archive.
  if (location.empty() && !remote && !positional.empty() && !positional[0].empty()) {
    const std::string given = GetLongPath(positional[0]);
    struct stat st {};
    const bool folder = ::stat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (folder) {
      // A folder can be listed but not restored, and takes no second argument.
      if (restoring || positional.size() > 1 || fullPath) return Usage();
      return ListFolder(given);
    }
    if (restore::ZipName(given) || StartsAsZip(given)) {
      if (!restoring) return positional.size() > 1 ? Usage() : ListContent(given);
      // Without --to, files go back to their original places, so there is no folder in which
      // --full-path could change the layout.
      if (fullPath && to.empty()) return Usage();
      direct = given;
    }
  }
  // The set file comes first, except with a location of its own.
  const bool setless = !location.empty();
  // Index of the argument that names the archive: 1 after a set file, 0 with a location. In
  // "--restore a.zlv 2 docs", "2" is at index 1; in "--restore --remote nas:zlv A.zip docs",
  // "A.zip" is at 0.
  const std::size_t first = setless ? 0 : 1;
  if (!setless && (positional.empty() || positional[0].empty())) return Usage();
  // Restoring needs an archive named and may have paths after it; listing takes at most the
  // archive. An archive given by its path has had its count checked above.
  if (direct.empty() && (restoring ? positional.size() < first + 1 : positional.size() > first + 1)) return Usage();
  if (fullPath && to.empty()) return Usage();

  StderrMessages messages;
  // Stays empty for an archive given by its path or by a location, so the set name and password
  // used below are then empty too.
  RunSet set;
  std::string identity;  // the set file's on its remote
  if (!setless && direct.empty()) {
    const std::string setPath = GetLongPath(positional[0]);
    const RunSetCheck check = ReadSetForRun(setPath, LoadCipherKeys(), messages);
    if (!check.set) {
      std::fprintf(stderr, "%s\n", check.message.c_str());
      return kNothingRestored;
    }
    set = *check.set;
    if (remote) {
      const auto configured = LoadRemote(setPath);
      if (!configured) {
        std::fprintf(stderr, "Le set « %s » n'a pas de copie hors site (zelvane-run --remote %s NOM:DOSSIER).\n",
                     GetNamePart(setPath).c_str(), positional[0].c_str());
        return kUsage;
      }
      location = configured->location;
      // Passed to ListRemote together with the set name; with a location on the command line both
      // are empty and the listing covers all sets.
      identity = configured->identity;
    }
  }
  // Empty means that no archive was named, which the count check above allows only when listing.
  const std::string which = direct.empty() && positional.size() > first ? positional[first] : std::string();

  // The archive to read: in the destination, or brought from the remote to a
  // private temporary file that goes with this function, on the target's
  // file system.
  const std::string target = to.empty() ? "/" : GetLongPath(to);
  std::string archivePath;
  // Both stay 0 for downloaded archives and those given by path; only the listing of a set's
  // destination fills them.
  dev_t device = 0;
  ino_t inode = 0;
  offsite::Downloaded downloaded;
  if (!direct.empty()) {
    archivePath = direct;
  } else if (remote) {
    TerminalBar bar;
    offsite::Control control;
    // The atomic is read again at each call, so a cancellation that arrives in the middle of a
    // transfer is seen.
    control.cancelled = [&cancel] { return cancel.load(); };
    control.progress = [&bar](const offsite::Progress& p) {
      // An unknown total is drawn as an empty bar, the reverse of a restore, because bytes may
      // still be on their way.
      bar.Draw(p.total > 0 ? static_cast<double>(p.done) / static_cast<double>(p.total) : 0.0,
               p.current, "Téléchargement : ");
    };
    const offsite::Listing listing = offsite::ListRemote(location, set.setName, identity, control);
    // Shared by the listing and the download. It clears the bar before printing and keeps a
    // cancellation apart from other failures in the exit code.
    const auto failed = [&](const offsite::Result& r) {
      bar.Clear();
      std::fprintf(stderr, "%s\n", r.text.c_str());
      if (!r.detail.empty()) std::fprintf(stderr, "  Précisions : %s\n", zip::Shown(r.detail).c_str());
      return r.code == offsite::Result::Code::kCancelled ? kCancelled : kNothingRestored;
    };
    if (!listing.result.Ok()) return failed(listing.result);
    if (which.empty()) {
      ListRemoteArchives(listing, location, set.setName);
      return 0;
    }
    const offsite::RemoteArchive* archive = FindRemote(listing, which);
    if (archive == nullptr) {
      std::fprintf(stderr, "« %s » n'a pas d'archive « %s » (zelvane-run --list … --remote donne les archives).\n",
                   location.c_str(), which.c_str());
      return kUsage;
    }
    // Uses the name found in the listing and not `which`, since the user may have given a rank.
    const offsite::Result got = offsite::Download(location, archive->name, target, downloaded, control);
    bar.Clear();
    if (!got.Ok()) return failed(got);
    archivePath = downloaded.Path();
    // Returning here also drops `downloaded`, and the temporary file with it, once the content has
    // been printed.
    if (!restoring) return ListContent(archivePath);
  } else {
    const restore::ArchiveListing listing = restore::ListSetArchives(set.destination, set.setName);
    if (!listing.ok) {
      std::fprintf(stderr, "%s\n", listing.message.c_str());
      return kNothingRestored;
    }
    // For --list the set's listing is all that is needed; List deals with both the overview and a
    // named archive.
    if (!restoring) return List(listing, set, which);
    const restore::ArchiveFile* archive = Find(listing, which);
    if (archive == nullptr) {
      std::fprintf(stderr, "Le set n'a pas d'archive « %s » (zelvane-run --list donne les archives).\n",
                   which.c_str());
      return kUsage;
    }
    archivePath = archive->path;
    device = archive->device;  // a run may rename it meanwhile
    inode = archive->inode;
  }
  restore::RestoreRequest request;
  request.archive = archivePath;
  request.device = device;  // a run may rename it meanwhile
  request.inode = inode;
  request.target = target;
  // With a folder given by --to, each chosen path arrives under its own name unless --full-path
  // asks for its whole original path.
  request.ownNames = !fullPath;
  request.createTarget = true;
  // What follows the archive argument is the selection. For "a.zlv 2 docs" it starts at index 2,
  // for a direct "A.zip docs" at 1. With nothing after the archive it is empty, which stands for
  // everything.
  request.selection.assign(positional.begin() + static_cast<std::ptrdiff_t>(direct.empty() ? first + 1 : 1),
                           positional.end());
  request.cancel = &cancel;
  request.password = set.password;
  // The request now has its own copy, so the characters in `set` are overwritten at once; those in
  // the request have to last until the second attempt is over.
  std::fill(set.password.begin(), set.password.end(), '\0');

  TerminalEvents events(existing);
  // The first attempt uses the set's password, or an empty one without a set. An archive that
  // needs no password is therefore restored without a question.
  restore::RestoreResult result = restore::Restore(request, events);
  // Without a set, the password is asked in any case; from a terminal only otherwise.
  const bool asked = setless || !direct.empty();
  // Allows one retry, not a loop. Without a set, a line piped to stdin will do; with a set, a run
  // without a terminal, such as a scheduled one, goes straight to the wrong password result.
  if (result.wrongPassword && (asked || ::isatty(STDIN_FILENO) == 1)) {
    // Printed only if the set had a password that was tried; without one, the prompt alone is
    // enough.
    if (!request.password.empty()) std::fprintf(stderr, "Le mot de passe du set n'ouvre pas cette archive.\n");
    request.password = AskPassword(asked);
    // Replaces the first result altogether, so everything reported below belongs to the last
    // attempt.
    result = restore::Restore(request, events);
  }
  std::fill(request.password.begin(), request.password.end(), '\0');
  events.ClearBar();
  // libarchive's own words, in English, only as the precisions of a message.
  const auto precisions = [](const std::string& detail) {
    if (!detail.empty()) std::fprintf(stderr, "  Précisions : %s\n", zip::Shown(detail).c_str());
  };
  // When nothing was started there are no per-file lists to print, just the reason. A wrong
  // password has its own exit code, so scripts can tell it from an unreadable archive.
  if (!result.started) {
    std::fprintf(stderr, "%s\n", result.message.c_str());
    precisions(result.detail);
    return result.wrongPassword ? kWrongPassword : kNothingRestored;
  }
  // Each group below has its own wording: entries changed without the password, refused ones, then
  // those that failed.
  for (const auto& p : result.tampered)
    std::fprintf(stderr, "Entrée ajoutée ou modifiée sans le mot de passe : %s non restaurée (%s)\n",
                 zip::Shown(p.path).c_str(), p.reason.c_str());
  for (const auto& p : result.refused)
    std::fprintf(stderr, "Refusé : %s (%s)\n", zip::Shown(p.path).c_str(), p.reason.c_str());
  for (const auto& p : result.failed) {
    std::fprintf(stderr, "Non restauré : %s (%s)\n", zip::Shown(p.path).c_str(), p.reason.c_str());
    precisions(p.detail);
  }
  // These files were restored beside the existing ones, so they are mentioned but do not affect
  // the exit code.
  for (const auto& [path, copy] : result.keptBoth)
    std::fprintf(stderr, "Gardé à côté de %s : %s\n", zip::Shown(path).c_str(), zip::Shown(copy).c_str());
  if (!result.message.empty()) std::fprintf(stderr, "%s\n", result.message.c_str());
  precisions(result.detail);
  if (!result.damage.empty()) std::fprintf(stderr, "%s\n", result.damage.c_str());
  std::fprintf(stderr, "%s%s.\n", result.cancelled ? "Restauration annulée : " : "",
               restore::ShownCounts(result).c_str());
  // The order sets which code wins when several apply: a cancelled restore that also met altered
  // entries returns kCancelled, and altered entries win over ordinary failures.
  if (result.cancelled) return kCancelled;
  if (!result.tampered.empty()) return kTampered;
  // 0 needs all four to be empty: no failed or refused entry, no closing message and no damage
  // note. A damaged archive thus counts as incomplete even if each entry it could still show was
  // restored.
  return result.failed.empty() && result.refused.empty() && result.message.empty() && result.damage.empty()
             ? 0
             : kRestoreIncomplete;
}

}  // namespace zelvane::runner
