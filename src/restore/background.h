// Work for an object of the window's thread, on a thread of its own: the
// latest result asked for is handed to that object's thread; work asked for
// before is told to stop (its flag) and its result dropped. Nobody waits for
// a thread: one still running when the object goes stops at its next check,
// and what it holds goes with it.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zelvane {

class Background {
 public:
  explicit Background(QObject* owner) : shared_(std::make_shared<Shared>()) { shared_->owner = owner; }
  ~Background() {
    Cancel();
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Runs `work` on a thread; `done` on the owner's thread with its result,
  // unless other work was asked for or Cancel called meanwhile.
  template <typename Result>
  void Run(std::function<Result(const std::atomic<bool>& cancel)> work, std::function<void(Result&)> done) {
    Cancel();
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t generation = ++generation_;
    busy_ = true;
    std::thread([this, shared = shared_, cancel = cancel_, generation, work = std::move(work),
                 done = std::move(done)]() mutable {
      auto result = std::make_shared<Result>(work(*cancel));
      std::lock_guard lock(shared->mutex);
      if (shared->owner == nullptr || cancel->load()) return;
      // Run on the owner's thread while it lives, hence while this does.
      QMetaObject::invokeMethod(
          shared->owner,
          [this, generation, result, done = std::move(done)] {
            if (generation != generation_) return;
            busy_ = false;
            done(*result);
          },
          Qt::QueuedConnection);
    }).detach();
  }

  void Cancel() {
    if (cancel_) cancel_->store(true);
    ++generation_;
    busy_ = false;
  }
  bool Busy() const { return busy_; }

 private:
  struct Shared {
    std::mutex mutex;
    QObject* owner = nullptr;
  };
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::uint64_t generation_ = 0;  // of the owner's thread only
  bool busy_ = false;
};

}  // namespace zelvane
