#include "runner/schedulecommands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/paths.h"
#include "core/schedule.h"

namespace zelvane::runner {

const char* const kScheduleHelp =
    "       zelvane-run --schedule FICHIER.zlv daily|weekly:JOUR HH:MM [--catch-up]\n"
    "       zelvane-run --unschedule FICHIER.zlv\n"
    "\n"
    "--schedule fait exécuter le set chaque jour (daily) ou chaque semaine le JOUR\n"
    "donné (weekly:lundi … weekly:dimanche, ou mon … sun) à l'heure HH:MM, par\n"
    "une minuterie systemd de l'utilisateur (~/.config/systemd/user/zelvane-*.timer)\n"
    "qui lance ce zelvane-run ; --catch-up rattrape au démarrage une sauvegarde\n"
    "manquée pendant que l'ordinateur était éteint. --unschedule la supprime.\n"
    "\n"
    "Codes de sortie de --schedule et --unschedule :\n"
    "    0  terminé\n"
    "   64  ligne de commande incorrecte, ou chemin du set impossible à planifier\n"
    "   69  le gestionnaire systemd de l'utilisateur ne répond pas ou refuse :\n"
    "       rien n'a été modifié\n"
    "   73  impossible d'écrire les fichiers de la minuterie\n"
    "  100  fichier du set introuvable ou illisible\n";

namespace {

constexpr int kUsage = 64;

std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

int Usage() {
  std::fputs("Usage :", stderr);
  std::fputs(kScheduleHelp + std::strlen("      "), stderr);
  return kUsage;
}

std::string OwnRunner() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

}  // namespace

int ScheduleCommand(int argc, char** argv) {
  const bool scheduling = std::strcmp(argv[1], "--schedule") == 0;
  Schedule schedule;
  if (scheduling) {
    const bool catchUp = argc == 6 && std::strcmp(argv[5], "--catch-up") == 0;
    if (argc != 5 && !catchUp) return Usage();
    const auto parsed = ParseScheduleWords(argv[3], argv[4], catchUp);
    if (!parsed) return Usage();
    schedule = *parsed;
  } else if (argc != 3) {
    return Usage();
  }
  if (argv[2][0] == '\0') return Usage();
  if (const std::string refusal = ScheduledSetPathRefusal(argv[2]); !refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return kUsage;
  }
  // "./Daily.zlv" and "../sets/Daily.zlv" name the timer of the cleaned path.
  const std::string setPath = ScheduledSetPath(argv[2]);
  std::error_code ec;
  if (scheduling && (!std::filesystem::is_regular_file(setPath, ec) || access(setPath.c_str(), R_OK) != 0)) {
    std::fprintf(stderr, "Impossible d'ouvrir %s.\n", setPath.c_str());
    return kSetUnreadable;
  }

  SystemctlUserManager manager;
  const ScheduleStatus status = ApplySchedule(setPath, schedule, OwnRunner(), manager);
  switch (status.failure) {
    case ScheduleStatus::Failure::None:
      std::fprintf(stderr, "%s : %s.\n", setPath.c_str(), DescribeSchedule(schedule).c_str());
      return 0;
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

}  // namespace zelvane::runner
