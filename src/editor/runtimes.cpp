/*
 * Fills two labels with the last and next run of the set given to ShowSet. A new set, new sources,
 * a change in a watched folder and the timer all end in Refresh, which reads everything again
 * instead of keeping earlier results. Each Refresh calls Watch first, so a folder made since the
 * last one is picked up.
 */
#include "editor/runtimes.h"

#include <filesystem>

#include "core/run/lastrun.h"

namespace zelvane {

RunTimes::RunTimes(QLabel* last, QLabel* next, QObject* parent)
    : QObject(parent),
      last_(last),
      next_(next),
      manager_(std::make_unique<SystemctlUserManager>()),
      recordFolder_(LastRunFolder()),
      unitFolder_(UserUnitFolder()) {
  timRefresh_.setObjectName("timQuand");
  timRefresh_.setInterval(60 * 1000);
  connect(&timRefresh_, &QTimer::timeout, this, &RunTimes::Refresh);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &RunTimes::Refresh);
  timRefresh_.start();
  Refresh();
}

void RunTimes::SetSources(std::unique_ptr<UserManager> manager, const std::string& recordFolder,
                          const std::string& unitFolder) {
  manager_ = std::move(manager);
  recordFolder_ = recordFolder;
  unitFolder_ = unitFolder;
  // Without this, changes in the former folders would go on causing refreshes.
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  Refresh();
}

void RunTimes::ShowSet(const std::string& setPath) {
  setPath_ = setPath;
  Refresh();
}

// The record folder is the program's own: made here so that the first run's
// record is seen at once. The unit folder is watched once it exists, and
// until then the nearest folder above it, where it will appear.
void RunTimes::Watch() {
  std::error_code ec;
  std::filesystem::create_directories(recordFolder_, ec);
  for (std::filesystem::path folder : {recordFolder_, unitFolder_}) {
    while (!std::filesystem::is_directory(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    const QString path = QString::fromStdString(folder.string());
    if (!path.isEmpty() && !watcher_.directories().contains(path)) watcher_.addPath(path);
  }
}

void RunTimes::Refresh() {
  Watch();
  if (setPath_.empty()) {
    last_->setText(QStringLiteral("Dernière sauvegarde : aucune (le set n'est pas enregistré)"));
    next_->setText(QString::fromStdString(DescribeNextRun(Schedule{}, std::nullopt)));
    return;
  }
  last_->setText(QString::fromStdString(DescribeLastRun(ReadLastRun(setPath_, recordFolder_))));
  const Schedule schedule = ReadSchedule(setPath_, unitFolder_);
  // Without a schedule the service manager is not asked at all.
  const auto elapse = schedule.kind == Schedule::Kind::None ? std::nullopt
                                                             : NextElapse(setPath_, *manager_, unitFolder_);
  next_->setText(QString::fromStdString(DescribeNextRun(schedule, elapse)));
}

}  // namespace zelvane
