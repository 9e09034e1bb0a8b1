// The last run of each set, as every run leaves it (the run window's and
// zelvane-run's alike): one small record per set under the user's state
// folder, keyed by the set's cleaned absolute path as bytes and replaced as a
// whole. Also the French words the editor shows for the last and next runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "core/run/volumes.h"
#include "core/schedule.h"

namespace zelvane {

struct LastRun {
  static constexpr int kNotStarted = -1;  // result of a run refused before its engine started

  std::int64_t endedAt = 0;  // seconds since the epoch
  int result = kNotStarted;  // the engine's result code
  bool warnings = false;     // the run reported something besides progress
  std::optional<std::uint64_t> archiveBytes;  // the size of the archive it kept, if it kept one
  // The newest archive kept by a run that ended well (this one or an earlier):
  // a run that ends with an error never deletes it.
  struct Archive {
    std::int64_t seconds = 0;  // modification time
    long nanoseconds = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Archive&) const = default;
  };
  std::optional<Archive> goodArchive;
  // Where the destination and each source folder were (their disks), so that
  // a disk unplugged since is noticed.
  std::vector<RememberedVolume> volumes;
  bool operator==(const LastRun&) const = default;
};

// $XDG_STATE_HOME/zelvane/lastrun, else ~/.local/state/zelvane/lastrun.
std::string LastRunFolder();
// The record's file for a set path (made absolute and cleaned first).
std::string LastRunFile(const std::string& setPath, const std::string& folder = LastRunFolder());

// Replaces the set's record; false when it cannot be written (the old record
// then stays as it was).
bool WriteLastRun(const std::string& setPath, const LastRun& run, const std::string& folder = LastRunFolder());
// The set's record; nothing when there is none or it is not one of ours.
std::optional<LastRun> ReadLastRun(const std::string& setPath, const std::string& folder = LastRunFolder());

// "mercredi 16 décembre 2026 à 23:30", in the local time zone.
std::string FrenchDateTime(std::int64_t secondsSinceEpoch);
// The result in words: "réussie", "annulée", "échouée"…
std::string LastRunWords(const LastRun& run);
// "Dernière sauvegarde : mardi 15 décembre 2026 à 23:30, réussie, 12,3 Mo",
// or "Dernière sauvegarde : aucune".
std::string DescribeLastRun(const std::optional<LastRun>& run);
// "Prochaine sauvegarde : mercredi 16 décembre 2026 à 23:30 (chaque jour à
// 23:30)", the whole schedule alone when the service manager cannot tell the
// date, "Prochaine sauvegarde : au prochain branchement de « SAUVE », au plus
// une fois par jour" for a disk, or "Prochaine sauvegarde : aucune planification".
std::string DescribeNextRun(const Schedule& schedule, std::optional<std::int64_t> nextElapse);

}  // namespace zelvane
