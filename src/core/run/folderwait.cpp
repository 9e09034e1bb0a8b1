/*
 * Waits in a loop that places a watch, checks the folder, then sleeps in ppoll until inotify, the
 * mount table, a signal or a timeout wakes it. What woke it is never trusted as an answer: each
 * turn checks the folder again. The watch follows the nearest existing parent, so it moves down as
 * missing levels of the path appear.
 */
#include "core/run/folderwait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zelvane {
namespace {

// Mounts without inotify (network and automounted file systems) are still
// seen within this time.
constexpr std::chrono::seconds kRecheck{60};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The closest folder above `folder` that exists ("/" at worst).
std::string NearestExistingParent(const std::string& folder) {
  std::string path = folder;
  // Starts above `folder` itself, even when that exists: "/media/u/disk/" loses its last slash,
  // then its last component, and "/media/u" is tried first.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    path.resize(slash);
    if (IsFolder(path)) return path;
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FolderWait WaitForFolder(const std::string& folder, std::chrono::seconds limit, const std::atomic<bool>& cancel,
                         const void* signalsAllowed, const std::function<bool()>& ready) {
  const auto present = [&] { return ready ? ready() : IsFolder(folder); };
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the limit right when the system time is changed.
  const auto deadline = Clock::now() + limit;
  // Either may fail (no inotify instances left, no /proc): the recheck remains.
  const Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const Fd mounts(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  int watch = -1;
  std::string watched;
  for (;;) {
    // Watch first, then look: an entry made in between still wakes the poll.
    const std::string parent = NearestExistingParent(folder);
    if (inotify.get() >= 0 && parent != watched) {
      if (watch >= 0) ::inotify_rm_watch(inotify.get(), watch);
      watch = ::inotify_add_watch(inotify.get(), parent.c_str(),
                                  IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
      // Left empty when the watch fails, so the next turn tries again.
      watched = watch >= 0 ? parent : std::string();
    }
    // Asked before cancel and deadline: a folder already there is Present even with a limit of
    // zero.
    if (present()) return FolderWait::Present;
    if (cancel) return FolderWait::Cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return FolderWait::TimedOut;
    const auto left = std::min<Clock::duration>(deadline - now, kRecheck);
    // Rounded up, so that a last fraction of a millisecond does not become a zero timeout and a
    // busy loop. 1500.2 ms gives 1501, that is 1 s and 501000000 ns.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // poll ignores a negative descriptor, so one that failed to open needs no special case; the
    // kernel signals a changed mount table with POLLPRI.
    pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {mounts.get(), POLLPRI, 0}};
    const int woken = ::ppoll(fds, 2, &timeout, static_cast<const sigset_t*>(signalsAllowed));
    // An interrupting signal is no failure: the next turn sees the cancel flag its handler may
    // have set.
    if (woken < 0 && errno != EINTR) return present() ? FolderWait::Present : FolderWait::TimedOut;
    if (woken > 0 && (fds[0].revents & POLLIN) != 0) {
      char events[4096];
      // Drains the queue, as unread events would wake the next poll at once; the non-blocking read
      // ends the loop.
      while (::read(inotify.get(), events, sizeof events) > 0) {
      }
    }
    // The watched folder may have gone (an unmount): the next turn looks again.
    if (woken > 0 && (fds[0].revents & POLLIN) != 0 && !IsFolder(watched)) watched.clear();
  }
}

std::string DescribeWait(std::chrono::seconds time) {
  const long long total = time.count();
  const long long hours = total / 3600, minutes = total % 3600 / 60, seconds = total % 60;
  std::string text;
  if (hours > 0) text = std::to_string(hours) + " h";
  if (minutes > 0) text += (text.empty() ? "" : " ") + std::to_string(minutes) + " min";
  // Seconds are dropped once there are hours: 3661 s gives "1 h 1 min", 90 s "1 min 30 s".
  if (seconds > 0 && hours == 0) text += (text.empty() ? "" : " ") + std::to_string(seconds) + " s";
  return text.empty() ? "0 s" : text;
}

}  // namespace zelvane
