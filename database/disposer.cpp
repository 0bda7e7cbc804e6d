/*
 * Moves destruction to a second thread: hand appends under the mutex, and serve swaps the whole
 * list out and destroys it unlocked.
 */
#include "database/disposer.h"

bool CMDisposer::start() {
  if (running_) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the thread starts, or a restart after stop would end at once.
    stopping_ = false;
  }
  running_ = thread_.start(&CMDisposer::run, this) == 0;
  return running_;
}

void CMDisposer::stop() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.joinOrDetach();
  running_ = false;
}

void CMDisposer::hand(std::unique_ptr<Garbage> garbage) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = handed_.empty();
    handed_.push_back(std::move(garbage));
  }
  // A thread that has garbage still is not waiting: it looks again before it does.
  if (wake) wake_.notify_one();
}

void CMDisposer::run(void* self) { static_cast<CMDisposer*>(self)->serve(); }

void CMDisposer::serve() {
  std::vector<std::unique_ptr<Garbage>> working;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !handed_.empty() || stopping_; });
    // Stopping ends the loop only when nothing is left, so garbage handed over earlier is still
    // destroyed.
    if (handed_.empty()) return;
    working.swap(handed_);
    // Destructors run without the mutex, so hand does not wait for them.
    lock.unlock();
    working.clear();
    lock.lock();
  }
}
