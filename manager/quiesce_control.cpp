#include "manager/quiesce_control.h"

#include "foundation/config_mgr_event.h"
#include "foundation/lock.h"
#include "foundation/message_log.h"
#include "foundation/mutex.h"
#include "foundation/thread_table.h"
#include "host/anchor.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCF";

using zebhost::terminationWord;
// The host program tells an ordinary stop from the others by this number alone.
static_assert(zebhost::kOrdinaryStop == static_cast<std::uint32_t>(cmrc::kQuiesceStop));

}  // namespace

CMQuiesceControl::CMQuiesceControl(CMLock& quiesceLock, CMMutex& requestMutex, CMThreadTable& threads,
                                   CMShutdownSteps& steps, const CM_Log& log)
    : quiesceLock_(quiesceLock), requestMutex_(requestMutex), threads_(threads), steps_(steps), log_(log) {}

int CMQuiesceControl::startQuiesce(const CMReturnCode& code) {
  CMLockGuard lock(quiesceLock_, kLockExclusive);
  healthy_.store(code.code() == CMReturnCode(CMReturnCode::kQuiesceStop).code() ? 1 : 0,
                 std::memory_order_release);

  void* anchor = nullptr;
  const int rc = zebhost::locateCreateAnchor(kAnchorName, kAnchorSize, &anchor);
  if ((rc == zebhost::kAnchorFound || rc == zebhost::kAnchorCreated) && anchor != nullptr) {
    *terminationWord(anchor) = code.code();
  } else {
    zebhost::tracePrintf(kUnit, "ANC1_LocateCreateAnchor failed - RC %i Reason %i", rc, 0);
  }

  if (!isQuiescing()) {
    requested_.store(1, std::memory_order_release);
    steps_.wakeBackgroundLoop();
    log_.LogMessage(38);
  }
  return 0;
}

int CMQuiesceControl::completeQuiesce() {
  {
    // The request mutex too: no request may start between the check and the mark.
    CMLockGuard lock(quiesceLock_, kLockExclusive);
    CMMutexLock requests(requestMutex_);
    if (complete_.load(std::memory_order_acquire) || underWay_.load(std::memory_order_acquire)) return 0;
    underWay_.store(1, std::memory_order_release);
  }
  log_.LogMessage(33);
  // The waits below hold no configuration lock, so the threads waited for can finish
  // the requests they are in.
  steps_.quiesceBackgroundErrors();
  steps_.quiesceDataBase();
  steps_.stopNameService();
  waitForAllThreadsToFinish();
  steps_.deleteDataBase();
  steps_.deleteApplicationsAndItems();
  steps_.closeSQLPath();
  log_.LogMessage(34);
  {
    CMLockGuard lock(quiesceLock_, kLockExclusive);
    underWay_.store(0, std::memory_order_release);
    requested_.store(0, std::memory_order_release);
    complete_.store(1, std::memory_order_release);
  }
  return 1;
}

int CMQuiesceControl::completeQuiesceIfNeeded() {
  if (complete_.load(std::memory_order_acquire) || underWay_.load(std::memory_order_acquire)) return 0;
  return completeQuiesce();
}

void CMQuiesceControl::runBackground(CMBackgroundRunner& loop) {
  // After a failed start-up the database, item sets and applications are gone already.
  if (isQuiesceComplete()) return;
  loop.run();
  if (isQuiescing()) completeQuiesce();
}

void CMQuiesceControl::dataBaseError(const char* where) {
  log_.LogMessage(41, where);
  steps_.dumpDataBase();
  startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
}

void CMQuiesceControl::waitForAllThreadsToFinish() {
  threads_.lock();
  // The waiting thread cannot finish while it waits: its own object is not waited for.
  const std::uint32_t self = CMThread::getCurrentThreadId();
  const int own = threads_.findThread(&self) != nullptr ? 1 : 0;
  if (threads_.numThreads() <= own) {
    threads_.release();
    return;
  }
  CMConfigMgrEvent finished;
  allThreadsFinished_ = &finished;
  waiterListed_ = own;
  threads_.release();
  finished.wait();
  // threadRemoved posts under the table's lock, so the event stays until it is done.
  threads_.lock();
  allThreadsFinished_ = nullptr;
  waiterListed_ = 0;
  threads_.release();
}

void CMQuiesceControl::threadRemoved(int remaining) {
  if (remaining > 1) return;
  threads_.lock();
  if (allThreadsFinished_ != nullptr && threads_.numThreads() <= waiterListed_) {
    allThreadsFinished_->post();
    allThreadsFinished_ = nullptr;
  }
  threads_.release();
}

CMReturnCode CMQuiesceControl::getTerminationReturnCode() {
  void* anchor = nullptr;
  const int rc = zebhost::locateAnchor(kAnchorName, &anchor);
  if (rc != zebhost::kAnchorFound || anchor == nullptr) {
    zebhost::tracePrintf(kUnit, "ANC1_LocateAnchorAddress failed - RC %i Reason %i", rc, 0);
    return CMReturnCode(CMReturnCode::kTerminationCodeUnavailable);
  }
  return CMReturnCode(static_cast<int>(*terminationWord(anchor)));  // as stored, never widened
}

int CMQuiesceControl::isHVSShuttingDown(int serverState) {
  return serverState == 4 || serverState == 8 || serverState == 16 ? 1 : 0;
}
