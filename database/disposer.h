#pragma once
// CMDisposer: a thread that destroys what another thread is done with, so that a busy
// thread does not spend its time freeing memory. The database thread hands it the
// queued writes each pass has applied: a large unit's writes cost about a tenth of the
// pass to destroy, their memory made on the thread that queued them. Whatever the
// thread has not destroyed yet goes when it stops. Without a thread (it could not
// start, or was stopped) the caller destroys what it hands over itself.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/os_thread.h"

class CMDisposer {
 public:
  CMDisposer() = default;
  ~CMDisposer() { stop(); }
  CMDisposer(const CMDisposer&) = delete;
  CMDisposer& operator=(const CMDisposer&) = delete;

  // False when the system gave no thread.
  bool start();
  // Destroys everything handed over and waits for the thread's end.
  void stop();

  // Takes `garbage` to destroy it on the thread.
  template <typename T>
  void dispose(T&& garbage) {
    if (!running_) return;  // the caller's copy goes with it
    hand(std::make_unique<Held<std::decay_t<T>>>(std::forward<T>(garbage)));
  }

 private:
  struct Garbage {
    virtual ~Garbage() = default;
  };
  template <typename T>
  struct Held : Garbage {
    explicit Held(T&& held) : value(std::move(held)) {}
    T value;
  };

  static void run(void* self);
  void serve();
  void hand(std::unique_ptr<Garbage> garbage);

  zebhost::OsThread thread_;
  bool running_ = false;  // the owner's

  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_;
  std::vector<std::unique_ptr<Garbage>> handed_;
  bool stopping_ = false;
};
