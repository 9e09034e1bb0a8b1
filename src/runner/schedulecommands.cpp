/*
 * Turns the scheduling command lines into a Schedule and hands it to ApplySchedule, or prints the
 * schedules that exist. ScheduleCommand parses everything first, then checks the set's path and
 * file, then for a plugged schedule finds the destination's disk, and only then calls
 * ApplySchedule, so a refused command line or set changes nothing. The outcome becomes an exit
 * code and a message on standard error, while the list goes to standard output.
 */
#include "runner/schedulecommands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "core/paths.h"
#include "core/run/folderwait.h"
#include "core/run/plugged.h"
#include "core/run/runset.h"
#include "core/run/schedulelist.h"
#include "core/schedule.h"
#include "platform/settings.h"

namespace zelvane::runner {

// The first line starts with seven spaces so that it lines up under other usage lines; Usage()
// skips six of them, so a change of this indent must be made there too.
const char* const kScheduleHelp =
    "       zelvane-run --schedule FICHIER.zlv daily|weekly:JOUR HH:MM [--catch-up]\n"
    "                   [--wait-destination SECONDES] [--ac-only]\n"
    "       zelvane-run --schedule FICHIER.zlv plugged [daily|weekly]\n"
    "                   [--not-before HH:MM] [--ac-only]\n"
    "       zelvane-run --unschedule FICHIER.zlv\n"
    "       zelvane-run --schedules\n"
    "\n"
    "--schedule fait exécuter le set chaque jour (daily) ou chaque semaine le JOUR\n"
    "donné (weekly:lundi … weekly:dimanche, ou mon … sun) à l'heure HH:MM, par\n"
    "une minuterie systemd de l'utilisateur (~/.config/systemd/user/zelvane-*.timer)\n"
    "qui lance ce zelvane-run ; --catch-up rattrape au démarrage une sauvegarde\n"
    "manquée pendant que l'ordinateur était éteint. La sauvegarde planifiée\n"
    "tourne en priorité basse (processeur et disque) et attend au plus\n"
    "SECONDES (86400 par défaut, 0 : pas d'attente) que son répertoire\n"
    "destination apparaisse s'il est absent ; avec --ac-only, sur batterie,\n"
    "elle est reportée et attend le secteur. --unschedule la supprime.\n"
    "--schedule … plugged fait exécuter le set quand son disque de destination\n"
    "est branché (monté), au plus une fois par jour (daily, par défaut) ou par\n"
    "semaine (weekly), et pas avant HH:MM avec --not-before. La destination\n"
    "doit être sur un disque amovible, branché à ce moment, ou sur un partage\n"
    "réseau monté : le disque est reconnu par l'UUID de son système de\n"
    "fichiers (un partage par sa source) ; un autre disque monté au même\n"
    "endroit ne lance rien.\n"
    "--schedules liste toutes les planifications de l'utilisateur : chemin du\n"
    "set, quand, dernière sauvegarde et prochaine ; un set qui n'existe plus\n"
    "(déplacé, renommé ou supprimé) est signalé, sa planification se supprime\n"
    "avec --unschedule.\n"
    "\n"
    "Codes de sortie de --schedule et --unschedule :\n"
    "    0  terminé\n"
    "   64  ligne de commande incorrecte, ou chemin du set impossible à planifier\n"
    "   65  plugged : la destination n'est pas sur un disque amovible branché\n"
    "       ni sur un partage réseau\n"
    "   69  le gestionnaire systemd de l'utilisateur ne répond pas ou refuse :\n"
    "       rien n'a été modifié\n"
    "   73  impossible d'écrire les fichiers de la minuterie\n"
    "  100  fichier du set introuvable ou illisible\n";

namespace {

// These two values are also printed in the exit code table of kScheduleHelp, so they change
// together.
constexpr int kUsage = 64;
constexpr int kNotPluggable = 65;

// Keeps the set reader's questions off the terminal by answering Ok to each. A set that can't be
// read is still reported, through the message ReadSetForRun returns.
class QuietSink : public MessageSink {
 public:
  MsgAnswer Show(const std::string&, MsgIcon, MsgButtons) override { return MsgAnswer::Ok; }
};

// Drops carriage returns, which would send a terminal's cursor back to the start of the line; line
// feeds stay.
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// Prints the help on standard error and returns the code, so that callers can write "return
// Usage()". Skipping six of the seven leading spaces puts the first command right after "Usage :",
// one space away.
int Usage() {
  std::fputs("Usage :", stderr);
  std::fputs(kScheduleHelp + std::strlen("      "), stderr);
  return kUsage;
}

// The path of the running executable, read from the kernel's link rather than from argv[0], which
// may be relative or a bare name found through PATH. The result is empty when the link can't be
// read.
std::string OwnRunner() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

}  // namespace

// "plugged [daily|weekly] [--not-before HH:MM] [--ac-only]" from argv[3].
std::optional<Schedule> ParsePlugged(int argc, char** argv) {
  Schedule schedule;
  schedule.kind = Schedule::Kind::Plugged;
  // A plugged schedule starts when its disk is there, so there is no destination to wait for.
  schedule.waitSeconds = 0;
  // argv[3] is the word "plugged" itself, already matched by the caller.
  int i = 4;
  // The frequency is optional and accepted only in this place. The index moves on only when the
  // word is one of the two; otherwise the loop below reads the same word as an option.
  if (i < argc && (std::strcmp(argv[i], "daily") == 0 || std::strcmp(argv[i], "weekly") == 0))
    schedule.plugWeekly = std::strcmp(argv[i++], "weekly") == 0;
  for (; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--ac-only") {
      schedule.skipOnBattery = true;
    } else if (word == "--not-before" && i + 1 < argc) {
      // Borrows the parser of daily schedules to check HH:MM; only the hour and minute of its
      // result are kept.
      const auto time = ParseScheduleWords("daily", argv[++i], false);
      if (!time) return std::nullopt;
      schedule.notBefore = true;
      schedule.hour = time->hour;
      schedule.minute = time->minute;
    } else {
      // Also reached when --not-before is the last word and has no time after it.
      return std::nullopt;
    }
  }
  return schedule;
}

int ScheduleCommand(int argc, char** argv) {
  const bool scheduling = std::strcmp(argv[1], "--schedule") == 0;
  // The count is tested first because argv[3] exists only from four arguments on.
  const bool plugged = scheduling && argc >= 4 && std::strcmp(argv[3], "plugged") == 0;
  Schedule schedule;
  if (plugged) {
    const auto parsed = ParsePlugged(argc, argv);
    if (!parsed) return Usage();
    schedule = *parsed;
  } else if (scheduling) {
    // The shortest form, "--schedule FICHIER daily HH:MM", makes five arguments with the program's
    // name.
    if (argc < 5) return Usage();
    // Holds the options until the day and time are parsed, because ParseScheduleWords returns a
    // Schedule of its own. An option that is not given keeps the default of Schedule, except
    // catchUp, which is set to off here.
    Schedule options;
    options.catchUp = false;
    for (int i = 5; i < argc; ++i) {
      const std::string word = argv[i];
      if (word == "--catch-up") {
        options.catchUp = true;
      } else if (word == "--ac-only") {
        options.skipOnBattery = true;
      } else if (word == "--wait-destination" && i + 1 < argc) {
        const std::string value = argv[++i];
        // Digits only, and nine at most: 999999999 fits a 32-bit int, so std::stoi below can't
        // throw. This also turns away signs and spaces, which std::stoi would accept.
        if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
          return Usage();
        options.waitSeconds = std::stoi(value);
      } else {
        return Usage();
      }
    }
    const auto parsed = ParseScheduleWords(argv[3], argv[4], options.catchUp);
    if (!parsed) return Usage();
    schedule = *parsed;
    // The wait and the battery choice are copied over by hand, since only catchUp went through the
    // parser. A new option needs a line here as well.
    schedule.waitSeconds = options.waitSeconds;
    schedule.skipOnBattery = options.skipOnBattery;
  } else if (argc != 3) {
    return Usage();
  }
  // Each branch above has made sure that argv[2] exists.
  if (argv[2][0] == '\0') return Usage();
  if (const std::string refusal = ScheduledSetPathRefusal(argv[2]); !refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return kUsage;
  }
  // "./Daily.zlv" and "../sets/Daily.zlv" name the timer of the cleaned path.
  const std::string setPath = ScheduledSetPath(argv[2]);
  std::error_code ec;
  // Only --schedule needs a readable file. --unschedule must work for a set that was moved or
  // deleted, whose timer would otherwise stay.
  if (scheduling && (!std::filesystem::is_regular_file(setPath, ec) || access(setPath.c_str(), R_OK) != 0)) {
    std::fprintf(stderr, "Impossible d'ouvrir %s.\n", setPath.c_str());
    return kSetUnreadable;
  }
  if (plugged) {
    QuietSink quiet;
    // The set is read here only to learn its destination, which tells which disk to watch.
    const RunSetCheck check = ReadSetForRun(setPath, LoadCipherKeys(), quiet);
    if (!check.set) {
      std::fprintf(stderr, "%s\n", Plain(check.message).c_str());
      return kSetUnreadable;
    }
    const PlugChoice choice = DiskForPlugging(check.set->destination);
    if (!choice.disk) {
      std::fprintf(stderr, "%s\n", choice.refusal.c_str());
      return kNotPluggable;
    }
    // From here on the schedule carries the disk's identity and mount point, which the success
    // message prints.
    schedule.disk = *choice.disk;
  }

  SystemctlUserManager manager;
  // For --unschedule the schedule is still the default one, as no branch has filled it in.
  const ScheduleStatus status = ApplySchedule(setPath, schedule, OwnRunner(), manager);
  switch (status.failure) {
    case ScheduleStatus::Failure::None:
      std::fprintf(stderr, "%s : %s.\n", setPath.c_str(), DescribeSchedule(schedule).c_str());
      if (schedule.kind == Schedule::Kind::Plugged)
        std::fprintf(stderr, "Disque : %s, monté sur %s ; %s.\n", schedule.disk.identity.c_str(),
                     schedule.disk.mountPoint.c_str(),
                     schedule.skipOnBattery ? "seulement sur secteur" : "aussi sur batterie");
      else if (schedule.kind != Schedule::Kind::None)
        std::fprintf(stderr, "Répertoire destination absent : %s ; %s.\n",
                     schedule.waitSeconds > 0
                         ? ("attente au plus " + DescribeWait(std::chrono::seconds(schedule.waitSeconds))).c_str()
                         : "pas d'attente",
                     schedule.skipOnBattery ? "seulement sur secteur" : "aussi sur batterie");
      return 0;
    // Leaves the switch for the shared ending below, which prints the error and returns the usage
    // code.
    case ScheduleStatus::Failure::BadPath: break;
    case ScheduleStatus::Failure::NoManager:
    case ScheduleStatus::Failure::Manager:
      std::fprintf(stderr, "%s\n", Plain(status.error).c_str());
      return kNoUserManager;
    case ScheduleStatus::Failure::Write:
      std::fprintf(stderr, "%s\n", Plain(status.error).c_str());
      return kUnitsNotWritten;
  }
  std::fprintf(stderr, "%s\n", Plain(status.error).c_str());
  return kUsage;
}

// Takes no argument besides the command word. Having no schedule is a normal result with exit code
// 0.
int ListSchedulesCommand(int argc, char**) {
  if (argc != 2) return Usage();
  SystemctlUserManager manager;
  const std::vector<ScheduleLine> lines = ListScheduleLines(manager);
  if (lines.empty()) {
    std::puts("Aucune planification.");
    return 0;
  }
  for (const ScheduleLine& line : lines) {
    std::printf("%s%s\n", line.scheduled.setPath.c_str(), line.setMissing ? "  (le set n'existe plus)" : "");
    std::printf("    Quand : %s\n", line.when.c_str());
    std::printf("    Dernière sauvegarde : %s\n", line.last.c_str());
    std::printf("    Prochaine sauvegarde : %s\n", line.next.c_str());
  }
  return 0;
}

}  // namespace zelvane::runner
