#include "foundation/config_environment.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "foundation/lock.h"
#include "foundation/mutex.h"
#include "foundation/recoverable_thread.h"
#include "host/fault_signals.h"
#include "host/thread_id.h"
#include "host/trace.h"

namespace {

const char kUnit[] = "ZEBCCMFR";
const zebhost::TraceUnit errorTrace("ZEBCCMER");

// The run time's terminate handler is process-wide, not per thread as on the old
// platform. So it is installed once with the environment and acts as the thread's own
// handler only while the terminating thread has a frame open; the earlier handler then
// ends the process.
std::terminate_handler previousTerminateHandler = nullptr;

// The calling thread's object when its thread-local slot holds a recoverable thread, as
// the first step of findThread does: every frame opens and closes without the table.
CMRecoverableThread* ownRecoverableThread() {
  CMThread* own = CMThread::getCurrentThread();
  return own != nullptr ? own->getRecoverableThread() : nullptr;
}

[[noreturn]] void terminateDispatcher() {
  const CMRecoverableThread* thread = CMConfigEnvironment::getActiveThread();
  if (thread != nullptr && thread->getRecoveryDepth() > 0) ZEBTerminateHandler();
  if (previousTerminateHandler != nullptr) previousTerminateHandler();
  std::abort();
}

// Runs inside the fault signal handler on the faulting thread: only reads, and writes
// through FaultLine. A fault counts as the framework's (exception 6006) only while the
// thread has a frame open and error recovery is on.
bool reportFault(const zebhost::FaultReport& fault) {
  if (!CMConfigEnvironment::isErrorRecoveryEnabled()) return false;
  const CMRecoverableThread* thread = CMConfigEnvironment::getActiveThread();
  if (thread == nullptr || thread->getRecoveryDepth() == 0) return false;

  const CMThreadRecoveryEnvironmentElement* inner = thread->getRecoveryElement(0);
  zebhost::FaultLine()
      .text("ZEBCM037E Program exception caught Exception caught in Unit ")
      .text(inner->getUnit())
      .text("  Function ")
      .text(inner->getFunction())
      .write();
  zebhost::FaultLine()
      .text("Exception 6006 (0X421776) not recoverable: signal ")
      .decimal(fault.signal)
      .text(" code ")
      .decimal(fault.code)
      .text(" in thread id ")
      .decimal(thread->getThreadId())
      .write();
  zebhost::FaultLine().text("ZEBCM052E Exception Type = ").text(CMException::exceptionName(fault.exceptionCode)).write();
  zebhost::FaultLine().text("ZEBCM053E Exception Address = 0X").hex(fault.instructionAddress, 8).write();
  if (fault.exceptionCode == CMException::kAccessViolation) {
    zebhost::FaultLine().text("ZEBCM054E Storage Access Address = 0X").hex(fault.faultAddress, 8).write();
  }
  zebhost::FaultLine().text("   Recovery stack follows").write();
  for (int i = 0; i < thread->getRecoveryDepth(); ++i) {
    const CMThreadRecoveryEnvironmentElement* frame = thread->getRecoveryElement(i);
    zebhost::FaultLine().text(frame->getUnit()).text(" ").text(frame->getFunction()).write();
  }
  zebhost::FaultLine().text("Configuration manager stopped by exception 6006 (quiesce code 0X421A38)").write();
  return true;
}

}  // namespace

// ---- recovery frames ----

void CMThreadRecoveryEnvironmentElement::throwException(const CMException& e) {
  if (errorTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(errorTrace.name(), "Exception %i thrown.  Recoverable = %i", static_cast<int>(e.code()),
                         e.isRecoverable());
  }
  setException(e);
  throw CMException(*currentException_);
}

void CMRecoveryStack::push(const char* unit, const char* function) {
  if (depth_ < size()) {
    frames_[static_cast<std::size_t>(depth_)]->reuse(unit, function);
  } else {
    frames_.push_back(std::make_unique<CMThreadRecoveryEnvironmentElement>(unit, function));
    if (depth_ < kNear) frames_.back()->bindTo(near_[depth_]);
    kept_ = static_cast<int>(frames_.size());
  }
  ++depth_;
}

void CMConfigEnvironment::endThreadIfUnkept(CMRecoverableThread& thread) {
  // Only a thread with no frame left can go; the common inner frame stops here.
  if (thread.getRecoveryDepth() == 0 && thread.canBeDeleted()) removeThread(&thread);
}

bool CMRecoveryStack::popOutermost() {
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (depth_ != 1 || env == nullptr) return false;
  depth_ = 0;
  // Last: it may delete the owner, and this stack with it.
  env->endThreadIfUnkept(owner_);
  return true;
}

// ---- the environment ----

std::atomic<CMConfigEnvironment*> CMConfigEnvironment::pEnvironment{nullptr};
std::atomic<int> CMConfigEnvironment::currentTraceFlags_{0};

CMConfigEnvironment::CMConfigEnvironment(bool takesMemoryNotices) : memoryNotices_(takesMemoryNotices) {
  pEnvironment.store(this, std::memory_order_release);
  currentTraceFlags_.store(0, std::memory_order_relaxed);
  tlsIndex_ = 0;  // the thread_local slot exists from now on
  previousTerminateHandler = std::set_terminate(terminateDispatcher);
  zebhost::installFaultSignalHandlers(reportFault);
}

CMConfigEnvironment::~CMConfigEnvironment() {
  zebhost::removeFaultSignalHandlers();
  std::set_terminate(previousTerminateHandler);
  CMConfigEnvironment* self = this;
  if (pEnvironment.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) {
    currentTraceFlags_.store(0, std::memory_order_relaxed);
  }
  tlsIndex_ = kNoTlsIndex;
}

void CMConfigEnvironment::setTraceFlags(int flags) {
  traceFlags_.store(flags, std::memory_order_relaxed);
  if (pEnvironment.load(std::memory_order_acquire) == this) currentTraceFlags_.store(flags, std::memory_order_relaxed);
}

void CMConfigEnvironment::noteMemoryShortage(int on) {
  notedShortage_.store(on, std::memory_order_release);
  if (takesMemoryNotices()) setMemoryShortage(on);
}

void CMConfigEnvironment::openMemoryNotices() {
  memoryNotices_.store(true, std::memory_order_release);
  if (notedShortage_.load(std::memory_order_acquire) != 0) setMemoryShortage(1);
}

std::uint32_t CMConfigEnvironment::getTlsIndex() {
  CMConfigEnvironment* env = getConfigEnvironment();
  return env ? env->tlsIndex_ : kNoTlsIndex;
}

int CMConfigEnvironment::isErrorRecoveryEnabled() {
  CMConfigEnvironment* env = getConfigEnvironment();
  return env ? env->recoveryEnabled_.load(std::memory_order_relaxed) : 0;
}

CMRecoverableThread* CMConfigEnvironment::getActiveThread() {
  CMConfigEnvironment* env = getConfigEnvironment();
  if (env == nullptr) return nullptr;
  return env->threadTable_.findCurrentThread();
}

CMRecoverableThread* CMConfigEnvironment::findThread(const std::uint32_t* threadId) const {
  return threadTable_.findThread(threadId);
}

CMRecoverableThread* CMConfigEnvironment::findThread() const { return threadTable_.findCurrentThread(); }

CMRecoverableThread* CMConfigEnvironment::findThread(int create) {
  CMRecoverableThread* thread = findThread();
  if (thread == nullptr && create != 0) {
    thread = createThread();
    thread->setState(CMThread::kRunning);
    threadTable_.insert(thread);
  }
  return thread;
}

CMRecoverableThread* CMConfigEnvironment::createThread() const { return new CMRecoverableThread(); }

namespace {

// A lock's deadlock walk finds the threads that hold a lock in the table and reads their
// records while it holds the locks' mutex. Taken and given back once a record has left
// the table, the mutex waits for every walk that may still read it; a later walk cannot
// find it. Neither mutex is held while the other is taken: the dumps take them the other
// way round.
void waitForDeadlockWalks() { CMMutexLock walks(CMLock::lockMutex()); }

}  // namespace

int CMConfigEnvironment::removeThread(CMRecoverableThread* thread) {
  thread->prepareToDelete();
  // Told under the table's hold: a shutdown woken by another thread leaving meanwhile
  // would go on and may free this environment while the notice still runs in it.
  threadTable_.lock();
  const int left = threadTable_.remove(thread);
  threadRemoved(left);
  threadTable_.release();
  waitForDeadlockWalks();
  delete thread;
  return left;
}

void CMConfigEnvironment::setRecoveryEnvironment(const char* unit, const char* function) {
  CMConfigEnvironment* env = getConfigEnvironment();
  if (env == nullptr) return;
  CMRecoverableThread* thread = ownRecoverableThread();
  if (thread == nullptr) thread = env->findThread(1);
  thread->pushRecoveryEnvironment(unit, function);
}

int CMConfigEnvironment::deleteRecoveryEnvironment() {
  CMConfigEnvironment* env = getConfigEnvironment();
  if (env == nullptr) return 0;
  // A thread without an object has no frame to close; adopting it only to delete the
  // new object again would change nothing.
  CMRecoverableThread* thread = ownRecoverableThread();
  if (thread == nullptr) thread = env->findThread();
  if (thread == nullptr) return 1;
  thread->popRecoveryEnvironment();
  env->endThreadIfUnkept(*thread);
  return 1;
}


CMThreadRecoveryEnvironmentElement* CMConfigEnvironment::getCurrentRecoveryElement() const {
  CMRecoverableThread* thread = getActiveThread();
  return thread ? thread->getCurrentRecoveryElement() : nullptr;
}

void CMConfigEnvironment::displayException(const char* unit, const char* function) const {
  CMThreadRecoveryEnvironmentElement* frame = getCurrentRecoveryElement();
  if (frame != nullptr && frame->getCurrentException().displayOK()) return;
  if (frame != nullptr) {
    const CMException& e = frame->getCurrentException();
    getLog().LogError(37, e.getExceptionType(), unit, function);
    e.logExceptionMessage(getLog());
  }
  if (traceFlags_.load(std::memory_order_relaxed) > 0) {
    if (const CMRecoverableThread* thread = getActiveThread()) thread->printInternalTrace();
  }
  diagDump();
}

void CMConfigEnvironment::saveTraceEntry(const char* unit, const char* function, _ZEBInternalTraceType type,
                                         int value) {
  if (CMRecoverableThread* thread = getActiveThread()) thread->saveTraceEntry(unit, function, type, value);
}

void CMConfigEnvironment::registerThread(CMRecoverableThread* thread) {
  threadTable_.insert(thread, thread->isExpected());
}

void CMConfigEnvironment::threadNotStarted() {
  threadTable_.lock();
  threadRemoved(threadTable_.cancelExpected());
  threadTable_.release();
}

int CMConfigEnvironment::deregisterThread(CMRecoverableThread* thread) {
  thread->prepareToDelete();
  threadTable_.lock();
  const int remaining = threadTable_.remove(thread);
  threadRemoved(remaining);
  threadTable_.release();
  // Its owner deletes the record once this returns.
  waitForDeadlockWalks();
  return remaining;
}

void CMConfigEnvironment::diagDump() const {
  // A failure inside the dump is displayed, which dumps again; one dump per thread at
  // a time keeps that from recursing without end.
  static thread_local bool dumping = false;
  if (dumping) return;
  dumping = true;
  runRecoveryScope(
      kUnit, "CMConfigEnvironment::diagDump",
      [this] {
        CMMemoryManager::displayMemoryUse(1);
        zebhost::tracePrintf(kUnit, "Dump of all registered threads follows");
        threadTable_.diagDump();
        return 0;
      },
      [](const CMException&) { return 0; });
  dumping = false;
}

int CMConfigEnvironment::startQuiesce(const CMReturnCode& code) { return 1; }

int CMConfigEnvironment::getSourceFileAndFunctionName(std::string& unit, std::string& function, int level) const {
  const CMRecoverableThread* thread = getActiveThread();
  return thread ? thread->getSourceFileAndFunctionName(unit, function, level) : 0;
}

// ---- recovery scopes ----

CMException CMConfigEnvironment::catchInScope(const CMException& e, const char* unit, const char* function) {
  CMException caught;
  CMConfigEnvironment* env = getConfigEnvironment();
  if (env == nullptr) return caught;
  CMThreadRecoveryEnvironmentElement* frame = env->getCurrentRecoveryElement();
  if (frame == nullptr) return caught;
  frame->setException(e);
  env->displayException(unit, function);
  caught = frame->getCurrentException();
  if (!caught.isRecoverable()) env->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceUnrecoverable));
  return caught;
}

CMException CMConfigEnvironment::catchAllocationFailure(const char* unit, const char* function) {
  return catchInScope(CMException(CMReturnCode::kKitOutOfStorage, 1), unit, function);
}

void passOnFailure(const CMException& caught) {
  CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment();
  if (env == nullptr) return;
  if (CMThreadRecoveryEnvironmentElement* frame = env->getCurrentRecoveryElement()) frame->throwException(caught);
}

// ---- traced functions ----

void CMTraceScope::enter(const zebhost::TraceUnit& unit, const char* function, int level) {
  unit_ = &unit;
  function_ = function;
  result_ = 0;
  hasResult_ = false;
  if (unit.on(zebhost::kTraceFlow)) {
    zebhost::traceEvent(unit.name(), function, 0, 0);
    flowed_ = true;
  }
  if (!CMConfigEnvironment::recordsTraceAt(level)) return;
  if (CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment()) {
    env->saveTraceEntry(unit.name(), function, kZEBTraceEntry, 0);
    recorded_ = true;
  }
}

void CMTraceScope::leave() {
  if (flowed_) zebhost::traceEvent(unit_->name(), function_, hasResult_ ? 1 : 2, result_);
  if (recorded_) {
    if (CMConfigEnvironment* env = CMConfigEnvironment::getConfigEnvironment()) {
      env->saveTraceEntry(unit_->name(), function_, kZEBTraceExit, result_);
    }
  }
}
