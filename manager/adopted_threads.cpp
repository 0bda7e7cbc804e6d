#include "manager/adopted_threads.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "host/adaptive_mutex.h"
#include "manager/global_variables.h"
#include "manager/quiesce_control.h"
#include "manager/request_tracker.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCONF";

}  // namespace

// The adopted threads with their ids, shared with a hook on each of those threads: the
// object of a thread that ends carrying something leaves the thread table then. The
// owner detaches the book when it goes, taking out those still listed.
class CMAdoptedThreadBook {
 public:
  explicit CMAdoptedThreadBook(CMConfigEnvironment& environment) : environment_(&environment) {}

  void add(CMRecoverableThread* thread, std::uint32_t id) {
    std::lock_guard<zebhost::AdaptiveMutex> lock(mutex_);
    threads_[thread] = id;
  }
  void forget(CMRecoverableThread* thread) {
    std::lock_guard<zebhost::AdaptiveMutex> lock(mutex_);
    threads_.erase(thread);
  }
  void threadEnded(CMRecoverableThread* thread) {
    std::lock_guard<zebhost::AdaptiveMutex> lock(mutex_);
    auto it = threads_.find(thread);
    if (environment_ == nullptr || it == threads_.end()) return;
    const std::uint32_t id = it->second;
    threads_.erase(it);
    removeIfListed(thread, id);
  }
  void detach() {
    std::lock_guard<zebhost::AdaptiveMutex> lock(mutex_);
    if (environment_ == nullptr) return;
    for (const auto& [thread, id] : threads_) removeIfListed(thread, id);
    threads_.clear();
    environment_ = nullptr;
  }

 private:
  // Only the table says whether an object still lives: pointers are compared, never
  // followed, until the table lists the object under its thread's id.
  void removeIfListed(CMRecoverableThread* thread, std::uint32_t id) {
    if (environment_->findThread(&id) == thread) environment_->removeThread(thread);
  }

  zebhost::AdaptiveMutex mutex_;
  CMConfigEnvironment* environment_;
  std::map<CMRecoverableThread*, std::uint32_t> threads_;
};

namespace {

// One per host thread adopted; its destructor runs when the thread ends.
struct AdoptedThreadExit {
  std::shared_ptr<CMAdoptedThreadBook> book;
  CMRecoverableThread* thread = nullptr;
  ~AdoptedThreadExit() {
    if (book != nullptr) book->threadEnded(thread);
  }
};

thread_local AdoptedThreadExit adoptedThreadExit;

}  // namespace

CMAdoptedThreads::CMAdoptedThreads(const Parts& parts)
    : parts_(parts), book_(std::make_shared<CMAdoptedThreadBook>(parts.environment)) {}

CMAdoptedThreads::~CMAdoptedThreads() { release(); }

CMConfigMgrThread* CMAdoptedThreads::makeThread() {
  auto* thread = new CMConfigMgrThread(this);
  book_->add(thread, CMThread::getCurrentThreadId());
  adoptedThreadExit.book = book_;
  adoptedThreadExit.thread = thread;
  return thread;
}

CMConfigMgrThread* CMAdoptedThreads::adoptCallingThread() {
  return dynamic_cast<CMConfigMgrThread*>(parts_.environment.findThread(1));
}

void CMAdoptedThreads::removeEndedThread(CMConfigMgrThread* thread) {
  book_->forget(thread);
  parts_.environment.removeThread(thread);
}

void CMAdoptedThreads::releaseIfIdle(CMConfigMgrThread* thread) {
  if (thread == nullptr || !thread->canBeDeleted()) return;
  removeEndedThread(thread);
}

void CMAdoptedThreads::release() { book_->detach(); }

// ---- session binding ----

int CMAdoptedThreads::bindSession(const CMConfigHandle& handle) {
  if (handle.isNull()) {
    if (CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread()) {
      thread->setActiveSession(static_cast<CMSessionItem*>(nullptr));
      releaseIfIdle(thread);
    }
    return 0;
  }
  // A host thread's object lives as long as its frames unless it carries something:
  // this frame keeps the adopted object while the session is looked up and bound, and
  // the binding keeps it afterwards.
  return runRecoveryScope(
      kUnit, "CMConfiguration::setActiveSession", [&] { return parts_.tracker.setActiveSession(handle); },
      [](const CMException&) { return 0; });
}

void CMAdoptedThreads::bindSession(CMSessionItem* session) {
  // Sessions that are no registered items (those of suites run on both configurations)
  // are bound as they are.
  CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  if (thread == nullptr && session != nullptr) thread = adoptCallingThread();
  if (thread == nullptr) return;
  thread->setActiveSession(session);
  if (session == nullptr) releaseIfIdle(thread);
}

// ---- thread owner ----

CMDataBaseServices* CMAdoptedThreads::getDataBase() const { return parts_.store.getDataBase(); }

int CMAdoptedThreads::isQuiescingBecauseOfError() const { return parts_.quiesce.isQuiescingBecauseOfError(); }

void CMAdoptedThreads::dataBaseError(const char* where) { parts_.quiesce.dataBaseError(where); }

int CMAdoptedThreads::commitGlobalVariables(const CMSymParmSet& variables, const std::function<int()>& commit) {
  return parts_.globalVariables.mergeCommitted(variables, commit);
}

CMSessionItem* CMAdoptedThreads::findSession(const CMConfigHandle& handle) {
  if (handle.isNull()) return nullptr;
  CMConfigItem* item = parts_.directory.find(handle, {.load = true});
  return item != nullptr && item->getType().getType() == CMObjectType::kUserSession ? item->asSession() : nullptr;
}

void CMAdoptedThreads::requestIsActive(CMSessionItem& session) {
  if (parts_.quiesce.isQuiesceComplete()) return;
  if (auto* user = dynamic_cast<CMUserSession*>(&session)) user->requestIsActive();
}

void CMAdoptedThreads::requestComplete(CMSessionItem& session) {
  if (parts_.quiesce.isQuiesceComplete()) return;
  if (auto* user = dynamic_cast<CMUserSession*>(&session)) user->requestComplete();
}
