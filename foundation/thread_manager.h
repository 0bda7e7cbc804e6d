#pragma once
// CMThreadManager: runs a batch of thread objects with a limit on how many run at once,
// queues the rest first in first out, starts a queued thread whenever a running one
// ends, lets its owner wait until all have ended, and keeps the ended threads so the
// owner can read their results. It owns every thread handed to it (queued, running and
// completed) and deletes them at its own destruction.
// Locking: `mutex_` guards the three lists, the limit and `ok_`. Each managed thread
// reports its end (and kill reports a killed one) through ThreadIsDone while holding
// its own thread mutex: thread mutex, then manager mutex. So the manager never takes a
// thread's mutex while it holds its own: it is released around every start (the
// thread's slot in the running list is taken first), every kill and every wait. The
// owner's thread calls executeNewThread, waitForAllThreads and killAllThreads.

#include <atomic>
#include <deque>
#include <vector>

#include "foundation/event.h"
#include "foundation/memory_manager.h"
#include "foundation/mutex.h"

class CM_Log;
class CMThread;

class CMThreadManager : public CMMemoryManager {
 public:
  // The limit used when neither the constructor nor ZEB_MAX_TM_THREADS gives one.
  static constexpr int kBuiltInMaxExecutingThreads = 20;

  // A limit of 0 (or less) takes the process-wide default. `log` receives the start
  // failures; it may be null.
  explicit CMThreadManager(const CM_Log* log = nullptr, int limit = 0);
  // Kills all threads, then deletes every thread object it holds, each once.
  ~CMThreadManager() override;
  CMThreadManager(const CMThreadManager&) = delete;
  CMThreadManager& operator=(const CMThreadManager&) = delete;

  // Starts the thread now or queues it; the manager owns it from then on. An unusable
  // manager neither starts nor takes over the thread.
  void executeNewThread(CMThread& thread);
  // Told by a thread of this manager when it has ended or been killed.
  void ThreadIsDone(CMThread& thread);
  // Returns when no thread is running or queued.
  void waitForAllThreads();
  // Stops the manager: queued threads never run, running ones are killed; afterwards
  // the manager is inert.
  void killAllThreads();

  // The ended and killed threads in the order in which they ended; read it once the
  // threads have ended (after waitForAllThreads or killAllThreads).
  const std::vector<CMThread*>* getCompetedThreads() const { return &completedThreads_; }
  const CM_Log* getLog() const { return log_; }
  int OK() const;
  int getMaxExecutingThreads() const;

  // The default limit: 20, or the decimal value of ZEB_MAX_TM_THREADS when that is
  // above 0; computed by the first manager made without a limit, then kept.
  static int getDefaultMaxExecutingThreads();
  // Test hook: the next manager made without a limit computes the default again.
  static void forgetDefaultMaxExecutingThreads();

 private:
  class Hold;

  // With `mutex_` held (released around the start itself): starts the thread or, when
  // it cannot be started, queues it at the end and lowers the limit to the number
  // running. Answers true when nothing runs at all, in which case the caller must
  // release the mutex and kill all threads.
  bool startOrQueue(CMThread& thread, Hold& hold);

  std::vector<CMThread*> completedThreads_;
  std::vector<CMThread*> runningThreads_;
  std::deque<CMThread*> waitingThreads_;
  CMEvent event_;
  mutable CMMutex mutex_;
  int maxExecutingThreads_ = 0;
  const CM_Log* log_ = nullptr;
  int ok_ = 0;

  static std::atomic<int> DefaultMaxExecutingThreads;
};
