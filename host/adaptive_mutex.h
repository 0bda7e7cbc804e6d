#pragma once
// AdaptiveMutex: a std::mutex stand-in for the locks every statement of every
// connection takes for a few instructions (the request book, the request tracker, the
// thread table, the trace's spare entries). A waiter spins a little before it sleeps:
// with eight connections those locks are often taken, but never for long, and a sleep
// and a wake-up cost far more than the hold they wait for. Meets Lockable, so
// std::lock_guard and std::unique_lock take it; it cannot wait with
// std::condition_variable (use std::condition_variable_any there).

#include <pthread.h>

namespace zebhost {

class AdaptiveMutex {
 public:
  AdaptiveMutex() = default;
  ~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace zebhost
