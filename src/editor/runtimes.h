// The editor's "when" lines: the last run of the open set, from its last-run
// record, and its next scheduled run, from its timer and the user's service
// manager. Kept current while the window is open: the record and unit folders
// are watched, and a one-minute timer catches what no folder change shows
// (time passing, a folder made later).
#pragma once

#include <QFileSystemWatcher>
#include <QLabel>
#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "core/schedule.h"

namespace zelvane {

class RunTimes : public QObject {
  Q_OBJECT
 public:
  // Fills `last` and `next`; the folders are those of the user unless given.
  RunTimes(QLabel* last, QLabel* next, QObject* parent = nullptr);

  // Where records, units and the manager's answers come from (tests).
  void SetSources(std::unique_ptr<UserManager> manager, const std::string& recordFolder,
                  const std::string& unitFolder);
  // The set shown: its path as bytes, "" for a set never saved.
  void ShowSet(const std::string& setPath);
  // Reads the record, the timer and the manager's date again.
  void Refresh();
  // The manager and unit folder the lines are read from, which the editor's
  // other schedule changes go through too.
  UserManager& Manager() { return *manager_; }
  const std::string& UnitFolder() const { return unitFolder_; }

 private:
  void Watch();

  QLabel* last_;
  QLabel* next_;
  std::unique_ptr<UserManager> manager_;
  std::string recordFolder_;
  std::string unitFolder_;
  std::string setPath_;
  QFileSystemWatcher watcher_;
  QTimer timRefresh_;
};

}  // namespace zelvane
