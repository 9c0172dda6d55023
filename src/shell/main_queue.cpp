/*
 * Queues posted functions under one lock; each scheduled turn pops one and runs it outside the
 * lock, so it may post again.
 */
#include "shell/main_queue.h"

#include <utility>

namespace pellucor::shell {

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  pending_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    schedule_([this] { return run_next(); });
  }
}

void MainQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.clear();
}

bool MainQueue::run_next() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      // Clearing this under the lock lets the next post schedule a new turn.
      scheduled_ = false;
      return false;
    }
    fn = std::move(pending_.front());
    pending_.pop_front();
  }
  fn();
  return true;
}

}  // namespace pellucor::shell
