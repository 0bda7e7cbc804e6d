// The configuration's thread bindings: over the request tracker and the host threads it
// adopted as manager threads, and what the tracker and the threads ask of it.

#include <memory>

#include "database/data_base.h"
#include "database/export.h"
#include "foundation/config_mgr_thread.h"
#include "manager/config_work_unit.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/security_profile.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/session_item.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr const char* kUnit = "ZEBCCONF";

}  // namespace

// ---- thread bindings ----

int CMConfiguration::bindSession(const CMConfigHandle& handle) {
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
  const int bound = runRecoveryScope(
      kUnit, "CMConfiguration::setActiveSession", [&] { return tracker_.setActiveSession(handle); },
      [](const CMException&) { return 0; });
  return bound;
}

void CMConfiguration::bindSession(CMSessionItem* session) {
  // Sessions that are no registered items (those of suites run on both configurations)
  // are bound as they are.
  CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  if (thread == nullptr && session != nullptr) thread = adoptCallingThread();
  if (thread == nullptr) return;
  thread->setActiveSession(session);
  if (session == nullptr) releaseIfIdle(thread);
}

// The host threads the configuration adopted, shared with a hook on each of those
// threads that runs when the thread ends: the object of a thread that ends carrying a
// binding leaves the thread table then (the shutdown waits for the table to empty).
// The configuration detaches the book when it goes, taking out those still listed.
class CMAdoptedThreads {
 public:
  explicit CMAdoptedThreads(CMConfiguration& configuration) : configuration_(&configuration) {}

  void add(CMRecoverableThread* thread, std::uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_[thread] = id;
  }
  void forget(CMRecoverableThread* thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.erase(thread);
  }
  void threadEnded(CMRecoverableThread* thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = threads_.find(thread);
    if (configuration_ == nullptr || it == threads_.end()) return;
    const std::uint32_t id = it->second;
    threads_.erase(it);
    removeIfListed(thread, id);
  }
  void detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [thread, id] : threads_) removeIfListed(thread, id);
    threads_.clear();
    configuration_ = nullptr;
  }

 private:
  // Only the table says whether an object still lives: pointers are compared, never
  // followed, until the table lists the object under its thread's id.
  void removeIfListed(CMRecoverableThread* thread, std::uint32_t id) {
    if (configuration_->findThread(&id) == thread) configuration_->removeThread(thread);
  }

  std::mutex mutex_;
  CMConfiguration* configuration_;
  std::map<CMRecoverableThread*, std::uint32_t> threads_;
};

namespace {

// One per host thread the configuration adopted; its destructor runs when the thread ends.
struct AdoptedThreadExit {
  std::shared_ptr<CMAdoptedThreads> book;
  CMRecoverableThread* thread = nullptr;
  ~AdoptedThreadExit() {
    if (book != nullptr) book->threadEnded(thread);
  }
};

thread_local AdoptedThreadExit adoptedThreadExit;

}  // namespace

std::shared_ptr<CMAdoptedThreads> CMConfiguration::makeAdoptedThreads(CMConfiguration& configuration) {
  return std::make_shared<CMAdoptedThreads>(configuration);
}

CMRecoverableThread* CMConfiguration::createThread() const {
  auto* self = const_cast<CMConfiguration*>(this);
  auto* thread = new CMConfigMgrThread(&self->threadOwner());
  self->adopted_->add(thread, CMThread::getCurrentThreadId());
  adoptedThreadExit.book = self->adopted_;
  adoptedThreadExit.thread = thread;
  return thread;
}

CMConfigMgrThread* CMConfiguration::adoptCallingThread() {
  return dynamic_cast<CMConfigMgrThread*>(findThread(1));
}

void CMConfiguration::removeEndedThread(CMConfigMgrThread* thread) {
  adopted_->forget(thread);
  removeThread(thread);
}

void CMConfiguration::releaseIfIdle(CMConfigMgrThread* thread) {
  // An adopted host thread that carries nothing more and has no frame open leaves the
  // thread table now; it is adopted again when it next needs to be.
  if (thread == nullptr || !thread->canBeDeleted()) return;
  adopted_->forget(thread);
  removeThread(thread);
}

void CMConfiguration::releaseAdoptedThreads() { adopted_->detach(); }

// ---- the idle work ----

void CMConfiguration::deleteRemovedItems() {
  items_.deleteRemovedItems();
}

// ---- thread owner ----

CMConfigItem* CMConfiguration::findRegisteredItem(const CMConfigHandle& handle, int load) {
  if (handle.isNull()) return nullptr;
  return directory_.find(handle, {.load = load != 0});
}

void CMConfiguration::setHeartbeat(CMSessionItem& session) {
  if (auto* user = dynamic_cast<CMUserSession*>(&session)) user->setHeartbeat();
}

CMSessionItem* CMConfiguration::findSession(const CMConfigHandle& handle) {
  CMConfigItem* item = findRegisteredItem(handle, 1);
  return item != nullptr && item->getType().getType() == CMObjectType::kUserSession ? item->asSession() : nullptr;
}

void CMConfiguration::requestIsActive(CMSessionItem& session) {
  // Once the shutdown freed the items, bindings still held by threads name nothing.
  if (isQuiesceComplete()) return;
  if (auto* user = dynamic_cast<CMUserSession*>(&session)) user->requestIsActive();
}

void CMConfiguration::requestComplete(CMSessionItem& session) {
  if (isQuiesceComplete()) return;
  if (auto* user = dynamic_cast<CMUserSession*>(&session)) user->requestComplete();
}
