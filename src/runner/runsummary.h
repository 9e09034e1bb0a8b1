// What zelvane-run says when a run ends: counts, duration, archive and
// warnings in a few lines, whatever the number of files, so that a run under
// systemd leaves a short entry in the journal (per-file lines only with -v).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/zip/mvkzip.h"

namespace zelvane::runner {

class RunSummary {
 public:
  // At most this many warnings are listed; the kept log has them all.
  static constexpr std::size_t kListed = 10;

  RunSummary() : start_(std::chrono::steady_clock::now()) {}
  void Totals(std::uint64_t files, std::uint64_t bytes) {
    files_ = files;
    bytes_ = bytes;
  }
  // The engine's latest Advance: what is in the archive, how far the run got.
  void Advance(const ZipProgress& progress) { progress_ = progress; }
  void Kept(const std::string& archive) { archive_ = archive; }
  // One message of the engine (a warning, an error), maybe of several lines.
  void Warning(const std::string& text);
  void Waited(std::chrono::seconds time) { waited_ = time; }

  std::size_t WarningCount() const { return warnings_.size(); }
  // The first line of the first warning, "" without any.
  std::string FirstWarning() const;
  // "Résumé : …" (the files and bytes the kept archive holds; without one,
  // how far the run got) and, when `listWarnings`, the warnings (at most kListed,
  // then how many more and where they are: `logPath`).
  std::vector<std::string> Lines(bool listWarnings, const std::string& logPath) const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  ZipProgress progress_;
  std::string archive_;
  std::chrono::seconds waited_{0};
  std::vector<std::string> warnings_;
};

// "12,3 Mo".
std::string Megabytes(std::uint64_t bytes);

}  // namespace zelvane::runner
