#pragma once
// OsThread: a joinable operating-system thread. The owner joins it (or, when the owner
// is the thread itself, detaches it) before the thread's data goes away. One owner;
// start, join and detach are not called concurrently on one object.
//
// failNextThreadStarts: fault injection for tests; the next `count` starts fail with
// `error` as if the system had refused them.

#include <cstdint>
#include <pthread.h>

namespace zebhost {

class OsThread {
 public:
  using Procedure = void (*)(void* argument);

  OsThread() = default;
  ~OsThread();  // a thread still joinable here is detached
  OsThread(const OsThread&) = delete;
  OsThread& operator=(const OsThread&) = delete;

  // Starts `procedure(argument)` on a new thread; answers 0 or the system's error number.
  int start(Procedure procedure, void* argument);
  bool joinable() const { return joinable_; }
  // True when the calling thread is this thread.
  bool isCurrent() const;
  // Waits for the thread's end; from the thread itself, detaches instead.
  void joinOrDetach();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

void failNextThreadStarts(int count, int error);

// The calling thread's scheduling priority: background work runs one step below the
// process's normal priority (on Linux, the main thread's nice value plus one). Lowering
// needs no privilege. 0 when set, else the system's error number.
int setCurrentThreadBelowNormal();
// True when the calling thread runs below the normal priority.
bool isCurrentThreadBelowNormal();

}  // namespace zebhost
