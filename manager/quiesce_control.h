#pragma once
// CMQuiesceControl: the shutdown of the configuration manager. startQuiesce records why
// (the code also goes to the process anchor "ZEBRC" for the front end, which reads it
// after the configuration is gone), stops new requests through isQuiescing and wakes
// the background loop; completeQuiesce carries the shutdown out exactly once over the
// parts the configuration lends it, made before or after it: the quiesce lock (lock 5),
// the request tracker, the thread table, the slot of the background loop, the queue of
// background errors and the owners of the database, the name service and the SQL path.
// Safe from any thread: the flags change under the quiesce lock and are read without it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "foundation/return_code.h"
#include "host/anchor.h"
#include "manager/global_attribute_ports.h"

class CMBackgroundErrorQueue;
class CMBackgroundRunner;
class CMConfigMgrEvent;
class CMLock;
class CMNameService;
class CMOpenedDataBase;
class CMRequestTracker;
class CMSQLPathPort;
class CMThreadTable;
class CM_Log;
template <typename T>
class CMOpened;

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

  // Everything lent outlives this object and is used only once a quiesce is asked for.
  struct Parts {
    CMLock& quiesceLock;
    // Its mutex keeps requests from starting while the shutdown begins; its exports end
    // before the database stops.
    CMRequestTracker& tracker;
    CMThreadTable& threads;
    // The loop the first startQuiesce wakes; null while there is none.
    const std::atomic<CMBackgroundRunner*>& backgroundLoop;
    CMBackgroundErrorQueue& backgroundErrors;
    CMOpenedDataBase& dataBase;
    CMOpened<CMNameService>& nameService;
    CMOpened<CMSQLPathPort>& sqlPath;
    // What the configuration frees itself once the database is gone and before the SQL
    // path closes: every application, item and session. Empty: nothing.
    std::function<void()> releaseItems;
    const CM_Log& log;
  };
  explicit CMQuiesceControl(Parts parts) : parts_(std::move(parts)) {}
  CMQuiesceControl(const CMQuiesceControl&) = delete;
  CMQuiesceControl& operator=(const CMQuiesceControl&) = delete;

  // Asks for the shutdown with `code`; only 6710 leaves the configuration healthy, and
  // every call sets the mark and the anchor anew. The first call also wakes the loop
  // and writes message 38. Answers 0; waits only while another thread holds lock 5.
  int startQuiesce(const CMReturnCode& code);

  // Carries the shutdown out: 1 when it did, 0 when it was under way or done already.
  // In this order: readers of background errors are released; exports end and the
  // database applies its queued writes and ends its threads; the name service stops and
  // is deleted; every other registered thread ends; the database is deleted; the items
  // are released; the SQL path is deleted, which closes the host SQL path.
  int completeQuiesce() override;

  // What the destructor of the configuration runs: the shutdown when nobody ran it.
  // Answers as completeQuiesce.
  int completeQuiesceIfNeeded();

  // Runs the loop unless the shutdown is complete already (a start-up that failed),
  // then completes the quiesce when one was asked for.
  void runBackground(CMBackgroundRunner& loop);

  // Reports a database failure met at `where` (message 41, the database's dump when
  // there is a database) and starts the quiesce with 6711.
  void dataBaseError(const char* where);

  // Returns when no registered thread remains in the thread table but the calling
  // thread's own (a host thread the manager adopted, or the one running the loop).
  void waitForAllThreadsToFinish();
  // Told by the configuration, still under the table's hold, after it removed a thread
  // from the table, with the count it answered: the last one wakes
  // waitForAllThreadsToFinish.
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
  Parts parts_;
  std::atomic<int> requested_{0};
  std::atomic<int> underWay_{0};
  std::atomic<int> complete_{0};
  std::atomic<int> healthy_{0};
  CMConfigMgrEvent* allThreadsFinished_ = nullptr;  // under the thread table's lock
  int waiterListed_ = 0;                            // under the thread table's lock
};
