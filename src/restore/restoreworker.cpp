/*
 * Runs a restore on its own thread and brings its questions and its end back to the window's
 * thread. Events receives the calls of the restore: questions block its thread until the window
 * answers or a cancel comes, and progress is stored under the mutex for Now() to copy.
 */
#include "restore/restoreworker.h"

#include <QString>
#include <QStringList>
#include <algorithm>

#include "platform/dialogs.h"

namespace zelvane {

// Only the first button, index 0, counts as a yes.
bool ConfirmUnchecked(const std::string& warning) {
  bool unused = false;
  return CurrentDialogs().Choose(QString::fromStdString(warning) + QStringLiteral("\n\nRestaurer quand même ?"),
                                 {QStringLiteral("&Restaurer quand même"), QStringLiteral("&Annuler")}, QString(),
                                 unused, 1) == 0;
}

class RestoreWorker::Events : public restore::RestoreEvents {
 public:
  explicit Events(RestoreWorker& worker) : worker_(worker) {}

  restore::Answer Exists(const restore::Conflict& conflict, bool& forAll) override {
    using Answered = std::pair<restore::Answer, bool>;
    // The callback holds copies of the question and the conflict: after a cancel this call returns
    // "skip" at once, while the queued question may still run later.
    const auto [a, all] = AskOnWindowThread<Answered>(
        worker_.window_,
        [ask = worker_.ask_, conflict] {
          bool all = false;
          const restore::Answer a = ask(conflict, all);
          return Answered{a, all};
        },
        worker_.cancel_, Answered{restore::Answer::kSkip, false});
    forAll = all;
    return a;
  }

  bool Unchecked(const std::string& warning) override {
    return AskOnWindowThread<bool>(worker_.window_, [warning] { return ConfirmUnchecked(warning); }, worker_.cancel_,
                                   false);
  }

  void Progress(std::uint64_t done, std::uint64_t total, const std::string& current) override {
    std::lock_guard lock(worker_.mutex_);
    worker_.progress_ = {done, total, current};
  }

 private:
  RestoreWorker& worker_;
};

RestoreWorker::RestoreWorker(QObject* window, Ask ask)
    : window_(window), ask_(std::move(ask)), events_(std::make_unique<Events>(*this)) {}

RestoreWorker::~RestoreWorker() {
  // Set before the join: a restore waiting for an answer from this very thread sees the flag
  // within 50 ms, where it would otherwise wait forever.
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

bool RestoreWorker::Start(restore::RestoreRequest request, Ended ended) {
  // The thread stays joinable until its end is handled on the window's thread, so a new restore is
  // refused until then.
  if (thread_.joinable()) return false;
  cancel_ = false;
  {
    std::lock_guard lock(mutex_);
    progress_ = {};
  }
  request.cancel = &cancel_;
  thread_ = std::thread([this, request = std::move(request), ended = std::move(ended)]() mutable {
    restore::RestoreResult result = restore::Restore(request, *events_);
    std::fill(request.password.begin(), request.password.end(), '\0');
    // The thread is joined on the window's thread before the end is told.
    QMetaObject::invokeMethod(
        window_,
        [this, ended = std::move(ended), result = std::move(result)] {
          // Joined first, so that `ended` finds Running() false and may start another restore.
          if (thread_.joinable()) thread_.join();
          ended(result);
        },
        Qt::QueuedConnection);
  });
  return true;
}

RestoreWorker::Progress RestoreWorker::Now() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

}  // namespace zelvane
