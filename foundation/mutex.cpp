/*
 * Lets the owner re-enter by counting holds; its id is cleared before unlocking, lest it erase the
 * next owner's.
 */
#include "foundation/mutex.h"

void CMMutex::get() {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) != self) {
    section_.lock();
    owner_.store(self, std::memory_order_relaxed);
  }
  ++holdCount_;
}

void CMMutex::release() {
  if (--holdCount_ == 0) {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    section_.unlock();
  }
}
