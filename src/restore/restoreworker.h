// RestoreWorker: runs one restore at a time on a thread of its own for a
// window. Progress is kept for the window to read on a timer; a question
// about a file that exists is asked on the window's thread while the restore
// waits (a cancel meanwhile answers it "skip"); the end is handed to the
// window's thread.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/restore/restore.h"

namespace zelvane {

// Runs `ask` on `window`'s thread while a restore's thread waits for the
// answer; `otherwise` when `cancel` is set meanwhile or the window is gone.
template <typename T>
T AskOnWindowThread(QObject* window, std::function<T()> ask, const std::atomic<bool>& cancel, T otherwise) {
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  const bool asked = QMetaObject::invokeMethod(
      window, [ask = std::move(ask), answer] { answer->set_value(ask()); }, Qt::QueuedConnection);
  if (!asked) return otherwise;
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (cancel) return otherwise;
  return future.get();
}

// Asks, on the window's thread, whether an archive whose entries cannot be
// checked (`warning`) is restored all the same; "Annuler" is the default.
bool ConfirmUnchecked(const std::string& warning);

class RestoreWorker {
 public:
  using Ask = std::function<restore::Answer(const restore::Conflict& conflict, bool& forAll)>;
  using Ended = std::function<void(const restore::RestoreResult&)>;

  struct Progress {
    std::uint64_t done = 0, total = 0;
    std::string current;  // the entry being written
  };

  // `ask` and `ended` run on `window`'s thread; `window` owns the worker.
  RestoreWorker(QObject* window, Ask ask);
  ~RestoreWorker();  // cancels a restore under way and waits for it
  RestoreWorker(const RestoreWorker&) = delete;
  RestoreWorker& operator=(const RestoreWorker&) = delete;

  // Starts `request` (its cancel flag is the worker's); false while another runs.
  bool Start(restore::RestoreRequest request, Ended ended);
  bool Running() const { return thread_.joinable(); }
  void Cancel() { cancel_ = true; }
  Progress Now() const;

 private:
  class Events;

  QObject* window_;  // lives longer than the worker, which it owns
  Ask ask_;
  std::unique_ptr<Events> events_;
  mutable std::mutex mutex_;
  Progress progress_;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace zelvane
