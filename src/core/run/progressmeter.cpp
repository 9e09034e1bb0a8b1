/*
 * Keeps the latest progress event and a short queue of (time, bytes) samples, from which the
 * display texts are computed on demand. Update must be called with times that do not go back; a
 * change of phase starts the warm-up and the samples afresh.
 */
#include "core/run/progressmeter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/run/folderwait.h"

namespace zelvane {
namespace {

constexpr double kWindow = 5.0;  // the speed is that of the last seconds

}  // namespace

std::string MegabytesText(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  // The decimal sign depends on the locale: a point becomes a comma, and a comma already there
  // stays. 12897485 bytes give "12,3".
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '.') *p = ',';
  return text;
}

void ProgressMeter::Update(const ZipProgress& progress, double seconds) {
  // Byte counts of two phases must not mix in one speed.
  if (!started_ || progress.phase != last_.phase) {
    stepStart_ = seconds;
    samples_.clear();
  }
  started_ = true;
  last_ = progress;
  now_ = seconds;
  samples_.emplace_back(seconds, progress.bytes);
  while (samples_.size() > 2 && samples_.front().first < seconds - kWindow) samples_.pop_front();
}

std::string ProgressMeter::Step() const { return Checking() ? "Vérification" : "Compression"; }

double ProgressMeter::Part() const {
  const ZipProgress& p = last_;
  // Bytes decide when there are any; a set of empty files goes by its file count, and no total at
  // all gives 0.
  double part = p.bytesTotal > 0   ? static_cast<double>(p.bytes) / static_cast<double>(p.bytesTotal)
                : p.filesTotal > 0 ? static_cast<double>(p.files) / static_cast<double>(p.filesTotal)
                                   : 0.0;
  part = std::clamp(part, 0.0, 1.0);
  const bool over = Checking() && p.files >= p.filesTotal && p.bytes >= p.bytesTotal;
  // 1.0 is kept for a finished check: 100 of 100 bytes written still shows 0.99.
  return over ? 1.0 : std::min(part, 0.99);
}

std::string ProgressMeter::Files(bool compact) const {
  const ZipProgress& p = last_;
  return std::to_string(p.files) + (compact ? "/" : " / ") + std::to_string(p.filesTotal) +
         (p.filesTotal > 1 ? " fichiers" : " fichier");
}

std::string ProgressMeter::Bytes(bool compact) const {
  const ZipProgress& p = last_;
  return MegabytesText(p.bytes) + (compact ? "/" : " / ") + MegabytesText(p.bytesTotal) + " Mo";
}

std::string ProgressMeter::Counts(bool compact) const { return Files(compact) + (compact ? " " : ", ") + Bytes(compact); }

std::string ProgressMeter::Rate(bool compact) const {
  if (!started_ || now_ - stepStart_ < kWarmUp || samples_.size() < 2) return {};
  const auto& [t0, b0] = samples_.front();
  const auto& [t1, b1] = samples_.back();
  // Also keeps the unsigned difference from wrapping and the speed above zero.
  if (t1 <= t0 || b1 <= b0) return {};
  const double speed = static_cast<double>(b1 - b0) / (t1 - t0);
  const std::uint64_t left = last_.bytesTotal > last_.bytes ? last_.bytesTotal - last_.bytes : 0;
  if (left == 0) return {};
  // Rounded to the nearest second: from 10 to 30 MiB in 5 s is 4 MiB/s, so 50 MiB left take 12.5
  // s, shown as 13. Below half a second it still says 1.
  const auto seconds = static_cast<long long>(static_cast<double>(left) / speed + 0.5);
  return MegabytesText(static_cast<std::uint64_t>(speed)) + (compact ? " Mo/s reste " : " Mo/s, reste ") +
         DescribeWait(std::chrono::seconds(std::max(1LL, seconds)));
}

}  // namespace zelvane
