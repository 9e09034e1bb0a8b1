/*
 * Joins the schedules found in the unit folder with the record of each set's last run and the
 * timers known to the user manager, giving one display line per schedule. The manager is queried
 * once before the loop, and not at all when there are no schedules.
 */
#include "core/run/schedulelist.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/paths.h"
#include "core/run/power.h"

namespace zelvane {

std::vector<ScheduleLine> ListScheduleLines(UserManager& manager, const std::string& unitFolder,
                                            const std::string& recordFolder) {
  std::vector<ScheduleLine> lines;
  const std::vector<ScheduledSet> schedules = ListSchedules(unitFolder);
  if (schedules.empty()) return lines;
  const auto elapses = ReadTimerElapses(manager);
  for (const ScheduledSet& scheduled : schedules) {
    ScheduleLine line;
    line.scheduled = scheduled;
    struct stat st {};
    // Other errors, such as a refused permission, do not prove that the file is gone, so they
    // leave the flag false.
    line.setMissing = ::stat(scheduled.setPath.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    line.when = DescribeSchedule(scheduled.schedule);
    const std::string last = DescribeLastRun(ReadLastRun(scheduled.setPath, recordFolder));
    // Drops the label up to the first " : ", whose length is 3; the colon in "20:00" has no spaces
    // and does not match.
    line.last = last.substr(last.find(" : ") + 3);
    if (const auto since = PutOffSince(scheduled.setPath))
      line.last += " ; reportée depuis le " + FrenchDateTime(*since) + " (sur batterie)";
    // This kind takes its text from DescribeNextRun instead of a timer; the label is cut by
    // length, so both wordings must agree.
    if (scheduled.schedule.kind == Schedule::Kind::Plugged) {
      line.next = DescribeNextRun(scheduled.schedule, std::nullopt).substr(std::string("Prochaine sauvegarde : ").size());
    } else if (!elapses) {
      line.next = "inconnue";
    } else {
      // A timer absent from the map is inactive, while one present without a time has no next run.
      const auto timer = elapses->find(scheduled.unitBase + ".timer");
      line.next = timer == elapses->end() ? "inconnue (minuterie inactive)"
                  : timer->second        ? FrenchDateTime(*timer->second)
                                         : "aucune";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string SetGoneText(const std::string& setPath, const Schedule& schedule) {
  struct stat st {};
  // If the folder cannot be reached either, the text adds that the disk may be absent.
  const bool folderGone = ::stat(GetFolderPart(setPath).c_str(), &st) != 0;
  return "Le set « " + setPath + " » n'existe plus (déplacé, renommé ou supprimé" +
         (folderGone ? ", ou sur un disque absent" : "") + ") : sa sauvegarde planifiée (" + DescribeSchedule(schedule) +
         ") n'a pas eu lieu. Supprimez la planification, ou planifiez le set là où il se trouve maintenant.";
}

}  // namespace zelvane
