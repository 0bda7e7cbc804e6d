#include "manager/request_tracker.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "foundation/config_environment.h"
#include "host/trace.h"
#include "foundation/config_mgr_thread.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/config_work_unit.h"
#include "manager/user_session.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/object_type.h"
#include "objectmodel/session_item.h"

namespace {

constexpr const char* kUnit = "ZEBCCMRQ";
constinit const zebhost::TraceUnit kTrace(kUnit);

// A failure inside the bracket goes to the caller's frame after the mutex was released.
void passOn(const CMException& caught) { passOnFailure(caught); }

void traceToken(const char* format, const void* token) {
  if (kTrace.on(zebhost::kTraceFlow)) {
    zebhost::tracePrintf(kUnit, format, static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(token)));
  }
}

}  // namespace

bool CMRequestTracker::retakeRegistered(const void* token) {
  if (parts_.shutdown.isShutdownRequested()) return true;
  // A null token names no request: every bracket opened with it is a request of its own.
  if (token == nullptr) return false;
  auto it = std::find_if(requests_.begin(), requests_.end(),
                         [&](const ActiveRequest& request) { return request.token == token; });
  if (it == requests_.end()) return false;
  it->threadId = CMThread::getCurrentThreadId();
  return true;
}

void CMRequestTracker::startRequest(const void* token) {
  {
    // Every call of a request after its first finds its token registered: nothing of
    // that can fail, so it needs no recovery scope of its own (the front end brackets
    // each row with this).
    CMMutexLock hold(mutex_);
    if (retakeRegistered(token)) return;
  }
  runRecoveryScope(
      kUnit, "CMConfiguration::startRequest",
      [&] {
        CMMutexLock hold(mutex_);
        if (retakeRegistered(token)) return;
        requests_.push_back({token, CMThread::getCurrentThreadId()});
        traceToken("Request registered with token %" PRIXMAX, token);
      },
      passOn);
}

void CMRequestTracker::endRequest(const void* token) {
  std::string exportFile;
  runRecoveryScope(
      kUnit, "CMConfiguration::endRequest",
      [&] {
        CMMutexLock hold(mutex_);
        auto it = std::find_if(requests_.begin(), requests_.end(),
                               [&](const ActiveRequest& request) { return request.token == token; });
        if (token == nullptr) {
          // Of the null brackets, the calling thread's own ends first.
          const auto own = std::find_if(requests_.begin(), requests_.end(), [&](const ActiveRequest& request) {
            return request.token == nullptr && request.threadId == CMThread::getCurrentThreadId();
          });
          if (own != requests_.end()) it = own;
        }
        if (it != requests_.end()) {
          requests_.erase(it);
          traceToken("Request deregistered with token %" PRIXMAX, token);
        }
        if (!requests_.empty()) return;
        runIdleWork();
        // A caller that holds the mutex further out (contraction restarting its own
        // request) would keep every request out for the whole export: it stays pending.
        if (mutex_.holdCount() == 1) exportFile = takeExport(false);
      },
      passOn);
  if (!exportFile.empty()) runExports(std::move(exportFile));
}

void CMRequestTracker::runIdleWork() {
  if (parts_.storage.isMemoryShortage()) parts_.storage.testContraction(1);
  parts_.removedItems.deleteRemovedItems();
  if (parts_.storage.isMemoryShortage()) parts_.storage.freeStorageDuringQuiesce();
}

std::string CMRequestTracker::takeExport(bool afterExport) {
  std::lock_guard<std::mutex> hold(exportMutex_);
  if (exportsFinished_) pendingExport_.clear();
  const bool runNow = requests_.empty() && !pendingExport_.empty() && (afterExport || !exportRunning_);
  if (!runNow) {
    if (afterExport) {
      exportRunning_ = false;
      exportIdle_.notify_all();
    }
    return {};
  }
  exportRunning_ = true;
  exportThread_ = std::this_thread::get_id();
  // Taken before it runs: the export runs once even when it fails or throws.
  return std::exchange(pendingExport_, std::string());
}

void CMRequestTracker::runExports(std::string fileName) {
  // One frame around the whole run: the shutdown, which waits for the threads it knows,
  // also waits until this one let go of the tracker.
  runRecoveryScope(
      kUnit, "CMConfiguration::exportTo",
      [&] {
        try {
          while (!fileName.empty()) {
            parts_.exports.exportTo(fileName.c_str());
            CMMutexLock hold(mutex_);
            fileName = takeExport(true);
          }
        } catch (...) {
          exportEnded();
          throw;
        }
      },
      passOn);
}

void CMRequestTracker::exportEnded() {
  std::lock_guard<std::mutex> hold(exportMutex_);
  exportRunning_ = false;
  exportIdle_.notify_all();
}

void CMRequestTracker::finishExports() {
  std::unique_lock<std::mutex> hold(exportMutex_);
  exportsFinished_ = true;
  if (exportRunning_ && exportThread_ == std::this_thread::get_id()) return;
  exportIdle_.wait(hold, [&] { return !exportRunning_; });
}

void CMRequestTracker::setPendingExport(const char* fileName) {
  CMMutexLock hold(mutex_);
  pendingExport_ = fileName != nullptr ? fileName : "";
}

int CMRequestTracker::soleRequestOfCallingThread(const void*& token) const {
  CMMutexLock hold(mutex_);
  if (requests_.size() != 1 || requests_.front().threadId != CMThread::getCurrentThreadId()) return 0;
  token = requests_.front().token;
  return 1;
}

std::size_t CMRequestTracker::activeRequestCount() {
  return static_cast<std::size_t>(std::as_const(*this).activeRequestCount());
}

int CMRequestTracker::activeRequestCount() const {
  CMMutexLock hold(mutex_);
  return static_cast<int>(requests_.size());
}

int CMRequestTracker::setActiveSession(const CMConfigHandle& handle) {
  if (parts_.shutdown.isShutdownRequested()) return 0;
  CMSessionItem* session = findSession(handle, 0);
  if (session == nullptr) return 0;
  if (auto* user = dynamic_cast<CMUserSession*>(session)) user->setHeartbeat();
  // A thread the framework never adopted has no object to carry the binding.
  if (CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread()) thread->setActiveSession(session);
  return 1;
}

CMConfigHandle CMRequestTracker::getActiveSessionHandle() const {
  const CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  if (thread == nullptr || thread->getActiveSession() == nullptr) return CMConfigHandle();
  return thread->getActiveSession()->getHandle();
}

CMSessionItem* CMRequestTracker::getActiveSession() const {
  const CMConfigHandle handle = getActiveSessionHandle();
  if (handle.isNull()) return nullptr;
  return findSession(handle, 1);
}

CMSessionItem* CMRequestTracker::findSession(const CMConfigHandle& handle, int load) const {
  if (handle.isNull()) return nullptr;
  CMConfigItem* item = parts_.directory.find(handle, {.load = load != 0});
  if (item == nullptr || item->getType().getType() != CMObjectType::kUserSession) return nullptr;
  return item->asSession();
}

void CMRequestTracker::indicateBackgroundThread() {
  // The session is bound before the thread may be adopted, so a thread new to the
  // framework gets its binding only from its next call.
  const CMConfigHandle background = parts_.backgroundSession ? parts_.backgroundSession() : CMConfigHandle();
  if (!background.isNull()) setActiveSession(background);
  CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  if (thread == nullptr) thread = parts_.threads.adoptCallingThread();
  if (thread != nullptr) thread->indicateBackground();
}

CMConfigWorkUnit* CMRequestTracker::getWorkUnit() {
  CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  if (thread == nullptr) thread = parts_.threads.adoptCallingThread();
  return thread != nullptr ? getConfigWorkUnit(*thread) : nullptr;
}

CMReturnCode CMRequestTracker::doneWithWorkUnit(int success) {
  CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  if (thread == nullptr || thread->currentWorkUnit() == nullptr) return CMReturnCode::kNoWorkUnit;
  // The next-handle counters need no save ahead of the commit: the database stores them
  // in the write that lists the unit, before any of its records.
  CMReturnCode result;
  if (!thread->doneWithWorkUnit(success, &result)) {
    return success ? CMReturnCode() : CMReturnCode(CMReturnCode::kWorkEnded);
  }
  parts_.globalAttributes.saveGlobalAttributes(0);
  // The save's own frame may have taken an adopted thread out already: look it up anew.
  thread = CMConfigMgrThread::getActiveThread();
  if (thread != nullptr && thread->canBeDeleted()) parts_.threads.removeEndedThread(thread);
  return result;
}
