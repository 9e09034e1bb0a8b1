// What a progress display makes of the engine's Advance events: the step
// (writing, then the read-back check, a step of its own), the part of it
// done, the counts, the speed and the time left. Shared by the run window
// and zelvane-run's terminal bar; no clock of its own, the caller gives the time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "core/sizes.h"
#include "core/zip/mvkzip.h"

namespace zelvane {

class ProgressMeter {
 public:
  // Speed and time left are shown once a step has run this long.
  static constexpr double kWarmUp = 3.0;

  // `seconds`: on any steady clock, never going back.
  void Update(const ZipProgress& progress, double seconds);
  bool Started() const { return started_; }
  const ZipProgress& Last() const { return last_; }
  bool Checking() const { return last_.phase == ZipProgress::Phase::kChecking; }

  // "Compression" or "Vérification".
  std::string Step() const;
  // Of the step, from 0 to 1: below 1 until the check has read the whole
  // archive back (writing never reaches 1, the check follows).
  double Part() const;
  // "3 / 10 fichiers, 12,3 / 50,0 Mo" (the check: the archive's files and
  // stored bytes); `compact`: "3/10 fichiers 12,3/50,0 Mo".
  std::string Counts(bool compact = false) const;
  // Its two halves: "3 / 10 fichiers" and "12,3 / 50,0 Mo".
  std::string Files(bool compact = false) const;
  std::string Bytes(bool compact = false) const;
  // "4,2 Mo/s, reste 12 s" (`compact`: without the comma); "" during the
  // step's first seconds, while nothing moves, and once every byte is done.
  std::string Rate(bool compact = false) const;

 private:
  bool started_ = false;
  ZipProgress last_;
  double stepStart_ = 0;
  std::deque<std::pair<double, std::uint64_t>> samples_;  // (time, bytes) of the last seconds
  double now_ = 0;
};

// "12,3": bytes as mebibytes, one decimal, French comma.
std::string MegabytesText(std::uint64_t bytes);

}  // namespace zelvane
