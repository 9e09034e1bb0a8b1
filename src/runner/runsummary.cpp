/*
 * Collects figures while a run goes on and words them as a few French lines at its end. The
 * setters only store values; Lines does the arithmetic on demand, against the steady clock started
 * in the constructor. Whether Kept gave a non-empty archive path decides between reporting the
 * stored files and reporting how far the run got.
 */
#include "runner/runsummary.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/run/folderwait.h"
#include "core/run/progressmeter.h"
#include "core/run/runend.h"

namespace zelvane::runner {

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  // The largest 64-bit count gives 17592186044416.0, which fits the buffer.
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '.') *p = ',';
  return std::string(text) + " Mo";
}

void RunSummary::Warning(const std::string& text) {
  const std::string line = FirstMessage(text);
  if (!line.empty()) warnings_.push_back(line);
}

std::string RunSummary::FirstWarning() const { return warnings_.empty() ? std::string() : warnings_.front(); }

std::vector<std::string> RunSummary::Lines(bool listWarnings, const std::string& logPath) const {
  // Time spent waiting for the destination is not run time: 90 s elapsed with 30 s waited gives 60
  // s. The wait comes from the caller, so the difference can be negative; it is printed as zero
  // then.
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_) - waited_;
  std::string summary = "Résumé : ";
  if (!archive_.empty()) {
    summary += FilesText(progress_.storedFiles) + ", " + Megabytes(progress_.storedBytes);
  } else if (files_ == 0) {
    summary += "aucun fichier sauvegardé";
  } else {
    // Nothing kept: what was written before the run stopped is not saved.
    const bool writing = progress_.phase == ZipProgress::Phase::kWriting;
    // Outside kWriting the totals stand on both sides, as in "10 sur 10".
    const std::uint64_t files = writing ? progress_.files : files_, bytes = writing ? progress_.bytes : bytes_;
    summary += "aucun fichier sauvegardé (" + std::to_string(files) + " sur " + std::to_string(files_) +
               (files_ > 1 ? " fichiers" : " fichier") + " et " + MegabytesText(bytes) + " sur " + Megabytes(bytes_) +
               " traités)";
  }
  summary += " en " + DescribeWait(took < std::chrono::seconds(0) ? std::chrono::seconds(0) : took);
  if (waited_.count() > 0) summary += " (après " + DescribeWait(waited_) + " d'attente du répertoire destination)";
  struct stat st {};
  if (!archive_.empty() && ::stat(archive_.c_str(), &st) == 0)
    summary += " ; archive " + archive_ + " (" + Megabytes(static_cast<std::uint64_t>(st.st_size)) + ")";
  summary += ".";
  std::vector<std::string> lines{summary};
  if (warnings_.empty()) return lines;
  lines.push_back("Avertissements : " + std::to_string(warnings_.size()));
  if (!listWarnings) return lines;
  // With 13 warnings, ten are listed and the next line counts 3 more.
  for (std::size_t i = 0; i < warnings_.size() && i < kListed; ++i) lines.push_back("  " + warnings_[i]);
  if (warnings_.size() > kListed)
    lines.push_back("  … et " + std::to_string(warnings_.size() - kListed) + " autres" +
                    (logPath.empty() ? std::string(".") : " : voir " + logPath));
  return lines;
}

}  // namespace zelvane::runner
