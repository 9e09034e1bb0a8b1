/*
 * Decides from the sysfs power supply folder whether the computer runs on battery, and lets a run
 * wait for mains by looking again at each step. A small file per set holds the time of the first
 * run put off, as decimal text. FirstLine reads both kinds of file, so a file that cannot be read
 * counts as empty. PutOffSince trusts only a plain number, and RecordPutOff relies on it to keep
 * an earlier time.
 */
#include "core/run/power.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/paths.h"
#include "core/run/lastrun.h"
#include "core/schedule.h"

namespace zelvane {
namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Beside the last-run records, one file per set, named as its units are.
std::string PutOffFile(const std::string& setPath) {
  // substr throws when the unit name is shorter than the eight characters dropped here.
  return JoinPath(JoinPath(GetFolderPart(LastRunFolder()), "putoff"), UnitBaseName(setPath).substr(8));
}

}  // namespace

bool OnBattery(const std::string& folder) {
  bool mains = false, online = false;
  std::error_code ec;
  // A folder that cannot be listed ends the loop at once, and the answer is then "not on battery".
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (FirstLine((it->path() / "type").string()) != "Mains") continue;
    mains = true;
    if (FirstLine((it->path() / "online").string()) == "1") online = true;
  }
  return mains && !online;
}

PowerWait WaitForMains(std::chrono::seconds limit, const std::atomic<bool>& cancel, const void* signalsAllowed,
                       std::chrono::seconds step, const std::string& folder) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Cancel is looked at first, and mains before the deadline, so even a limit of 0 checks the
    // supplies once.
    if (cancel) return PowerWait::Cancelled;
    if (!OnBattery(folder)) return PowerWait::Mains;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return PowerWait::TimedOut;
    const auto wait = std::min<std::chrono::milliseconds>(left, step);
    // 2500 ms becomes 2 s and 500000000 ns; tv_nsec must stay below one second.
    timespec timeout{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000};
    ::ppoll(nullptr, 0, &timeout, static_cast<const sigset_t*>(signalsAllowed));  // a signal ends it early
  }
}

void RecordPutOff(const std::string& setPath, std::int64_t when) {
  const std::string file = PutOffFile(setPath);
  if (PutOffSince(setPath)) return;  // the first run put off is the one that counts
  std::error_code ec;
  std::filesystem::create_directories(GetFolderPart(file), ec);
  std::ofstream(file) << when << "\n";
}

void ClearPutOff(const std::string& setPath) { ::unlink(PutOffFile(setPath).c_str()); }

std::optional<std::int64_t> PutOffSince(const std::string& setPath) {
  const std::string line = FirstLine(PutOffFile(setPath));
  // Eighteen digits always fit in 64 bits, so stoll cannot throw here.
  if (line.empty() || line.size() > 18 || line.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(line);
}

}  // namespace zelvane
