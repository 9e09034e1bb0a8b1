// Every schedule of the user in one list, as "Planifier..." and
// `zelvane-run --schedules` show it: the set, when it runs, how its last run
// ended and when it runs next, and whether its set file is still there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/run/lastrun.h"
#include "core/schedule.h"

namespace zelvane {

struct ScheduleLine {
  ScheduledSet scheduled;
  bool setMissing = false;  // nothing at the path the service runs
  std::string when;         // "chaque jour à 20:00, avec rattrapage des sauvegardes manquées"
  std::string last;         // "lundi 4 janvier 2027 à 20:00, réussie, 12,3 Mo", or "aucune"
  std::string next;         // a date, "inconnue" when the manager cannot tell, or "aucune"
};

// The schedules of the unit folder with their last and next runs; the manager
// is asked once for every timer.
std::vector<ScheduleLine> ListScheduleLines(UserManager& manager, const std::string& unitFolder = UserUnitFolder(),
                                            const std::string& recordFolder = LastRunFolder());

// "Le set … n'existe plus": the words for a set whose file is gone.
std::string SetGoneText(const std::string& setPath, const Schedule& schedule);

}  // namespace zelvane
