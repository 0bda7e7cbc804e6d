#include "manager/quiesce_control.h"

#include "database/data_base.h"
#include "database/name_service.h"
#include "foundation/config_mgr_event.h"
#include "foundation/lock.h"
#include "foundation/message_log.h"
#include "foundation/mutex.h"
#include "foundation/thread_table.h"
#include "host/anchor.h"
#include "host/trace.h"
#include "manager/background_error_queue.h"
#include "manager/opened_data_base.h"
#include "manager/opened_part.h"
#include "manager/request_tracker.h"
#include "objectmodel/sql_path_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCF";

using zebhost::terminationWord;
// The host program tells an ordinary stop from the others by this number alone.
static_assert(zebhost::kOrdinaryStop == static_cast<std::uint32_t>(cmrc::kQuiesceStop));

}  // namespace

int CMQuiesceControl::startQuiesce(const CMReturnCode& code) {
  CMLockGuard lock(parts_.quiesceLock, kLockExclusive);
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
    // The loop sees the quiesce and ends.
    if (CMBackgroundRunner* loop = parts_.backgroundLoop.load(std::memory_order_acquire)) loop->wake();
    parts_.log.LogMessage(38);
  }
  return 0;
}

int CMQuiesceControl::completeQuiesce() {
  {
    // The request mutex too: no request may start between the check and the mark.
    CMLockGuard lock(parts_.quiesceLock, kLockExclusive);
    CMMutexLock requests(parts_.tracker.requestMutex());
    if (complete_.load(std::memory_order_acquire) || underWay_.load(std::memory_order_acquire)) return 0;
    underWay_.store(1, std::memory_order_release);
  }
  parts_.log.LogMessage(33);
  // The waits below hold no configuration lock, so the threads waited for can finish
  // the requests they are in.
  parts_.backgroundErrors.quiesce();
  // A running export reads through the database: it ends first, and none starts later.
  parts_.tracker.finishExports();
  if (CMDataBase* dataBase = parts_.dataBase.get()) dataBase->quiesce();
  if (CMNameService* names = parts_.nameService.get()) {
    names->stop();
    parts_.nameService.close();
  }
  waitForAllThreadsToFinish();
  parts_.dataBase.close();
  if (parts_.releaseItems) parts_.releaseItems();
  parts_.sqlPath.close();
  parts_.log.LogMessage(34);
  {
    CMLockGuard lock(parts_.quiesceLock, kLockExclusive);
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
  parts_.log.LogMessage(41, where);
  parts_.dataBase.diagDump();
  startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
}

void CMQuiesceControl::waitForAllThreadsToFinish() {
  // Threads that only keep their objects between their pieces of work leave when asked.
  parts_.threads.askKeepersToLetGo(true);
  parts_.threads.lock();
  // The waiting thread cannot finish while it waits: its own object is not waited for.
  const std::uint32_t self = CMThread::getCurrentThreadId();
  const int own = parts_.threads.findThread(&self) != nullptr ? 1 : 0;
  if (parts_.threads.numThreads() <= own) {
    parts_.threads.release();
    return;
  }
  CMConfigMgrEvent finished;
  allThreadsFinished_ = &finished;
  waiterListed_ = own;
  parts_.threads.release();
  finished.wait();
  // threadRemoved posts under the table's lock, so the event stays until it is done.
  parts_.threads.lock();
  allThreadsFinished_ = nullptr;
  waiterListed_ = 0;
  parts_.threads.release();
}

void CMQuiesceControl::threadRemoved(int remaining) {
  if (remaining > 1) return;
  parts_.threads.lock();
  if (allThreadsFinished_ != nullptr && parts_.threads.numThreads() <= waiterListed_) {
    allThreadsFinished_->post();
    allThreadsFinished_ = nullptr;
  }
  parts_.threads.release();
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
