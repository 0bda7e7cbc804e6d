#include "foundation/thread_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/thread.h"
#include "host/setting_report.h"
#include "host/settings.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMTM";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);
constexpr int kBadEventCreate = 16;

void threadIsDone(CMThreadManager* manager, CMThread* thread) { manager->ThreadIsDone(*thread); }
const CM_Log* logOf(const CMThreadManager* manager) { return manager->getLog(); }
const CMThreadManagerCalls kManagerCalls = {&threadIsDone, &logOf};

struct ManagerCallsInstaller {
  ManagerCallsInstaller() { CMThread::setThreadManagerCalls(&kManagerCalls); }
} installManagerCalls;

// The operations pass their failures on to the caller's frame.
void passOn(const CMException& caught) { passOnFailure(caught); }

}  // namespace

// The manager's mutex for the life of a scope, given up around kills and waits.
class CMThreadManager::Hold : public CMMutexLock {
 public:
  explicit Hold(CMMutex& mutex) : CMMutexLock(mutex) {}
};

std::atomic<int> CMThreadManager::DefaultMaxExecutingThreads{0};

int CMThreadManager::getDefaultMaxExecutingThreads() {
  CMTraceScope trace(kTrace, "CMThreadManager::getDefaultMaxExecutingThreads", kTraceLevelMinor);
  int known = DefaultMaxExecutingThreads.load(std::memory_order_acquire);
  if (known > 0) return known;
  int limit = kBuiltInMaxExecutingThreads;
  if (auto value = zebhost::findSetting("ZEB_MAX_TM_THREADS"); value && !value->empty()) {
    // A limit below 1 (0, negative, not a number) would never let a thread run; the C
    // library's leading-digits reading is kept, but a number beyond an int is never
    // wrapped into some small limit.
    errno = 0;
    char* end = nullptr;
    long long read = std::strtoll(value->c_str(), &end, 10);
    bool inRange = errno != ERANGE && read > 0 && read <= std::numeric_limits<int>::max();
    if (inRange) limit = static_cast<int>(read);
    if (!inRange || end == value->c_str() || *end != '\0') {
      zebhost::reportSettingNotUnderstood("ZEB_MAX_TM_THREADS", *value, std::to_string(limit));
    }
  }
  DefaultMaxExecutingThreads.store(limit, std::memory_order_release);
  return limit;
}

void CMThreadManager::forgetDefaultMaxExecutingThreads() {
  DefaultMaxExecutingThreads.store(0, std::memory_order_release);
}

CMThreadManager::CMThreadManager(const CM_Log* log, int limit) {
  CMTraceScope trace(kTrace, "CMThreadManager Constructor", kTraceLevelMinor);
  if (event_.OK() && mutex_.OK()) {
    ok_ = 1;
    log_ = log;
    maxExecutingThreads_ = limit > 0 ? limit : getDefaultMaxExecutingThreads();
    return;
  }
  if (log == nullptr) return;
  const char* name = CM_Log::getSQLErrorName(kBadEventCreate);
  if (!event_.OK()) {
    log->LogError(4, kBadEventCreate, name, "CMThreadManager Constructor", static_cast<int>(event_.getErrorCode()));
  }
  if (!mutex_.OK()) {
    log->LogError(4, kBadEventCreate, name, "CMThreadManager Constructor", static_cast<int>(mutex_.getErrorCode()));
  }
}

CMThreadManager::~CMThreadManager() {
  killAllThreads();
  // A killed thread may be listed twice (killed, then ended); delete each object once.
  // Deleting a killed thread waits for its operating-system thread to end.
  std::set<CMThread*> deleted;
  auto deleteOnce = [&deleted](CMThread* thread) {
    if (deleted.insert(thread).second) delete thread;
  };
  for (CMThread* thread : completedThreads_) deleteOnce(thread);
  for (CMThread* thread : waitingThreads_) deleteOnce(thread);
}

int CMThreadManager::OK() const {
  CMTraceScope trace(kTrace, "CMThreadManager::OK", kTraceLevelMinor);
  CMMutexLock hold(mutex_);
  return ok_;
}

int CMThreadManager::getMaxExecutingThreads() const {
  CMTraceScope trace(kTrace, "CMThreadManager::getMaxExecutingThreads", kTraceLevelMinor);
  CMMutexLock hold(mutex_);
  return maxExecutingThreads_;
}

bool CMThreadManager::startOrQueue(CMThread& thread, Hold& hold) {
  CMTraceScope trace(kTrace, "CMThreadManager::startOrQueue", kTraceLevelPrivate);
  // The slot is taken first, so the thread counts as running while the mutex is given
  // up for the start, and its end (which may come before the mutex is ours again)
  // finds it in the list.
  runningThreads_.push_back(&thread);
  hold.unlock();
  const int started = thread.start(this);
  hold.lock();
  if (started) return false;
  auto it = std::find(runningThreads_.begin(), runningThreads_.end(), &thread);
  if (it == runningThreads_.end()) return false;  // killed meanwhile: already completed
  runningThreads_.erase(it);
  waitingThreads_.push_back(&thread);
  if (runningThreads_.empty()) return true;
  // The queued thread starts when one of the running ones ends.
  maxExecutingThreads_ = static_cast<int>(runningThreads_.size());
  return false;
}

void CMThreadManager::executeNewThread(CMThread& thread) {
  CMTraceScope trace(kTrace, "executeNewThread", kTraceLevelPublic);
  runRecoveryScope(
      kUnit, "executeNewThread",
      [&] {
        Hold hold(mutex_);
        if (!ok_) return;
        event_.reset();
        if (static_cast<int>(runningThreads_.size()) < maxExecutingThreads_) {
          if (startOrQueue(thread, hold)) {
            hold.unlock();
            killAllThreads();
          }
        } else {
          waitingThreads_.push_back(&thread);
        }
      },
      passOn);
}

void CMThreadManager::ThreadIsDone(CMThread& thread) {
  CMTraceScope trace(kTrace, "ThreadIsDone", kTraceLevelPublic);
  runRecoveryScope(
      kUnit, "ThreadIsDone",
      [&] {
        Hold hold(mutex_);
        if (!ok_) return;
        // By object, not by thread id: a thread killed before it ran has id 0, like
        // every other thread that has not run yet.
        auto it = std::find(runningThreads_.begin(), runningThreads_.end(), &thread);
        if (it != runningThreads_.end()) {
          runningThreads_.erase(it);
          completedThreads_.push_back(&thread);
        }
        if (waitingThreads_.empty()) {
          if (runningThreads_.empty()) event_.post();
          return;
        }
        if (static_cast<int>(runningThreads_.size()) < maxExecutingThreads_) {
          CMThread* next = waitingThreads_.front();
          waitingThreads_.pop_front();
          if (startOrQueue(*next, hold)) {
            hold.unlock();
            killAllThreads();
          }
        }
      },
      passOn);
}

void CMThreadManager::waitForAllThreads() {
  CMTraceScope trace(kTrace, "waitForAllThreads", kTraceLevelPublic);
  runRecoveryScope(
      kUnit, "waitForAllThreads",
      [&] {
        Hold hold(mutex_);
        if (!ok_) return;
        while (!runningThreads_.empty() || !waitingThreads_.empty()) {
          hold.unlock();
          event_.wait();
          hold.lock();
        }
        event_.reset();
      },
      passOn);
}

void CMThreadManager::killAllThreads() {
  CMTraceScope trace(kTrace, "killAllThreads", kTraceLevelPublic);
  runRecoveryScope(
      kUnit, "killAllThreads",
      [&] {
        Hold hold(mutex_);
        maxExecutingThreads_ = 0;
        while (!waitingThreads_.empty()) {
          CMThread* thread = waitingThreads_.back();
          waitingThreads_.pop_back();
          hold.unlock();
          thread->kill();
          hold.lock();
          completedThreads_.push_back(thread);
        }
        const bool wereRunning = !runningThreads_.empty();
        while (!runningThreads_.empty()) {
          CMThread* thread = runningThreads_.back();
          hold.unlock();
          thread->kill();
          hold.lock();
          // The kill (or the thread's own end) reports through ThreadIsDone; a thread
          // still listed here was not reported, and is moved so the loop ends.
          if (!runningThreads_.empty() && runningThreads_.back() == thread) {
            runningThreads_.pop_back();
            completedThreads_.push_back(thread);
          }
        }
        ok_ = 0;
        // Every kill above reported synchronously, so nothing is left to wait for; the
        // post of the last report is consumed here instead of by a wait that another
        // waiter could empty first.
        if (wereRunning) {
          event_.reset();
        } else {
          event_.post();
        }
      },
      passOn);
}
