#pragma once
// CMQuiesceControl: the shutdown of the configuration manager. startQuiesce records why
// (the code also goes to the process anchor "ZEBRC" for the front end, which reads it
// after the configuration is gone), stops new requests through isQuiescing and wakes
// the background loop; completeQuiesce carries the shutdown out exactly once through
// CMShutdownSteps. The configuration owns one and lends it its quiesce lock (lock 5),
// its request mutex and its thread table. Safe from any thread: the flags change under
// the quiesce lock and are read without it.
//
// CMShutdownSteps: what the shutdown stops and frees, each step called once, in order.

#include <atomic>
#include <cstdint>

#include "foundation/return_code.h"
#include "host/anchor.h"
#include "manager/global_attribute_ports.h"

class CMConfigMgrEvent;
class CMLock;
class CMMutex;
class CMThreadTable;
class CM_Log;

class CMShutdownSteps {
 public:
  virtual ~CMShutdownSteps() = default;
  // Posts the background event: the loop sees the quiesce and ends.
  virtual void wakeBackgroundLoop() = 0;
  // Readers of background errors are released.
  virtual void quiesceBackgroundErrors() = 0;
  // Queued writes are applied and the database threads end.
  virtual void quiesceDataBase() = 0;
  // Shuts the name service down and deletes it, when there is one.
  virtual void stopNameService() = 0;
  // Frees the node names and deletes the database.
  virtual void deleteDataBase() = 0;
  // Clears and destroys the application list, the handle registry, the per-type item
  // sets and the removed-item list: every item, session and application goes.
  virtual void deleteApplicationsAndItems() = 0;
  // Deletes the SQL manager, which closes the host SQL path.
  virtual void closeSQLPath() = 0;
  // The database's diagnostic dump, when there is a database.
  virtual void dumpDataBase() = 0;
};

// The loop that runBackground runs (the background loop of the configuration).
class CMBackgroundRunner {
 public:
  virtual ~CMBackgroundRunner() = default;
  // Returns when the configuration quiesces.
  virtual void run() = 0;
  // Wakes the loop at once (the quiesce was asked for).
  virtual void wake() = 0;
};

class CMQuiesceControl : public CMShutdownGate {
 public:
  // The anchor that keeps the termination code (its second 32-bit word) for the front end.
  static constexpr const char* kAnchorName = zebhost::kTerminationAnchor;
  static constexpr std::size_t kAnchorSize = zebhost::kTerminationAnchorSize;

  // Everything lent outlives this object.
  CMQuiesceControl(CMLock& quiesceLock, CMMutex& requestMutex, CMThreadTable& threads, CMShutdownSteps& steps,
                   const CM_Log& log);
  CMQuiesceControl(const CMQuiesceControl&) = delete;
  CMQuiesceControl& operator=(const CMQuiesceControl&) = delete;

  // Asks for the shutdown with `code`; only 6710 leaves the configuration healthy, and
  // every call sets the mark and the anchor anew. The first call also wakes the loop
  // and writes message 38. Answers 0; waits only while another thread holds lock 5.
  int startQuiesce(const CMReturnCode& code);

  // Carries the shutdown out: 1 when it did, 0 when it was under way or done already.
  int completeQuiesce() override;

  // What the destructor of the configuration runs: the shutdown when nobody ran it.
  // Answers as completeQuiesce.
  int completeQuiesceIfNeeded();

  // Runs the loop unless the shutdown is complete already (a start-up that failed),
  // then completes the quiesce when one was asked for.
  void runBackground(CMBackgroundRunner& loop);

  // Reports a database failure met at `where` (message 41, the database's dump) and
  // starts the quiesce with 6711.
  void dataBaseError(const char* where);

  // Returns when no registered thread remains in the thread table but the calling
  // thread's own (a host thread the manager adopted, or the one running the loop).
  void waitForAllThreadsToFinish();
  // Told by the configuration after it removed a thread from the table, with the count
  // it answered: the last one wakes waitForAllThreadsToFinish.
  void threadRemoved(int remaining);

  // The code in the anchor "ZEBRC", or 6713 (widened) when there is no anchor.
  static CMReturnCode getTerminationReturnCode();

  // Whether a host server state means that the host server is shutting down.
  static int isHVSShuttingDown(int serverState);

  int isQuiescing() const {
    return requested_.load(std::memory_order_acquire) || underWay_.load(std::memory_order_acquire) ||
           complete_.load(std::memory_order_acquire);
  }
  int isShutdownRequested() const override { return isQuiescing(); }
  int isQuiescingBecauseOfError() const { return isQuiescing() && !healthy_.load(std::memory_order_acquire); }
  int isQuiesceComplete() const { return complete_.load(std::memory_order_acquire); }
  int isHealthy() const { return healthy_.load(std::memory_order_acquire); }
  // Start-up marks the configuration healthy when it succeeded.
  void setHealthy(int healthy) { healthy_.store(healthy, std::memory_order_release); }

 private:
  CMLock& quiesceLock_;
  CMMutex& requestMutex_;
  CMThreadTable& threads_;
  CMShutdownSteps& steps_;
  const CM_Log& log_;
  std::atomic<int> requested_{0};
  std::atomic<int> underWay_{0};
  std::atomic<int> complete_{0};
  std::atomic<int> healthy_{0};
  CMConfigMgrEvent* allThreadsFinished_ = nullptr;  // under the thread table's lock
  int waiterListed_ = 0;                            // under the thread table's lock
};
