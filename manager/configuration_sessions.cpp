// The configuration's request bracket, thread bindings and work units (the request
// tracker), its user sessions (the session manager) and its background loop: the
// configuration owns one of each and plays the roles they ask of it.

#include <memory>

#include "database/data_base.h"
#include "database/export.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/return_codes.h"
#include "manager/auto_import.h"
#include "manager/background_transaction.h"
#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/session_item.h"

namespace {

constexpr int kExportRequestedMessage = 47;
constexpr int kExportSucceededMessage = 48;
constexpr int kExportFailedMessage = 49;
constexpr int kDataBaseErrorMessage = 41;
constexpr int kBackgroundTransactionType = 66;

}  // namespace

// ---- the bracket, bindings and work units ----

void CMConfiguration::startRequest(const void* token) { tracker_->startRequest(token); }

void CMConfiguration::endRequest(const void* token) { tracker_->endRequest(token); }

int CMConfiguration::activeRequestCount() const { return static_cast<int>(tracker_->activeRequestCount()); }

void CMConfiguration::setPendingExport(const char* fileName) { tracker_->setPendingExport(fileName); }

CMSessionItem* CMConfiguration::getActiveSession() const {
  // The thread's binding as it is: sessions bound as items (not by handle) are answered
  // too.
  const CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  return thread != nullptr ? thread->getActiveSession() : nullptr;
}

int CMConfiguration::setActiveSession(const CMConfigHandle& handle) {
  // A request thread's object lives only as long as its frames unless it carries
  // something: adopted first, it keeps the binding for the rest of the request.
  if (CMConfigMgrThread::getActiveThread() == nullptr) adoptCallingThread();
  return tracker_->setActiveSession(handle);
}

CMConfigHandle CMConfiguration::getActiveSessionHandle() const { return tracker_->getActiveSessionHandle(); }

void CMConfiguration::setActiveSession(CMSessionItem* session) {
  // Sessions that are no registered items (those of suites run on both configurations)
  // are bound as they are.
  CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  if (thread == nullptr) thread = adoptCallingThread();
  if (thread != nullptr) thread->setActiveSession(session);
}

std::string CMConfiguration::getActiveSessionUserId() const {
  const CMSessionItem* session = getActiveSession();
  if (session == nullptr) return "";
  char name[101] = "";
  session->getName(name, sizeof name);
  return name;
}

void CMConfiguration::indicateBackgroundThread() { tracker_->indicateBackgroundThread(); }

void CMConfiguration::setBackgroundOperation(int operation, const CMConfigItem* item) const {
  if (CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread()) thread->setBackgroundOperation(operation, item);
}

const CMConfigItem* CMConfiguration::getBackgroundSecondaryObject() const {
  const CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  return thread != nullptr ? thread->getBackgroundSecondaryObject() : nullptr;
}

CMItemWorkUnit* CMConfiguration::getWorkUnit() { return tracker_->getWorkUnit(); }

int CMConfiguration::doneWithWorkUnit(int success) { return tracker_->doneWithWorkUnit(success).OK(); }

int CMConfiguration::startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) {
  if (isQuiescing()) return 0;
  auto* thread = new CMConfigMgrThread(this, function, argument, argumentLength, 1);
  if (thread->start(nullptr) != 0) return 1;
  delete thread;
  return 0;
}

CMRecoverableThread* CMConfiguration::createThread() const {
  // The environment adopts host threads through this; the thread binds sessions and
  // opens work units of this configuration.
  auto* thread = new CMConfigMgrThread(const_cast<CMConfiguration*>(this));
  std::lock_guard<std::mutex> lock(adoptedMutex_);
  adopted_[thread] = CMThread::getCurrentThreadId();
  return thread;
}

void CMConfiguration::removeAdoptedThreads() {
  // Only the table says whether an object still lives: those removed earlier are gone.
  std::map<CMRecoverableThread*, std::uint32_t> adopted;
  {
    std::lock_guard<std::mutex> lock(adoptedMutex_);
    adopted.swap(adopted_);
  }
  for (const auto& [thread, id] : adopted) {
    if (getThreadTable().findThread(&id) == thread) removeThread(thread);
  }
}

CMConfigMgrThread* CMConfiguration::adoptCallingThread() {
  return dynamic_cast<CMConfigMgrThread*>(findThread(1));
}

void CMConfiguration::removeEndedThread(CMConfigMgrThread* thread) { removeThread(thread); }

// ---- the idle work ----

void CMConfiguration::testContraction(int) {
  // Contraction belongs to the handle references; without them nothing is contracted
  // (requestContraction answers 0), so there is nothing to relieve here.
}

void CMConfiguration::freeStorageDuringQuiesce() {}

void CMConfiguration::deleteRemovedItems() {
  // Taken out under the mutex and deleted outside it: a deleted session gives back
  // what it owns, which may remove further items.
  std::vector<CMConfigItem*> doomed;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    while (!removedItems_.isEmpty()) doomed.push_back(removedItems_.remove(removedItems_.at(0)));
  }
  for (CMConfigItem* item : doomed) delete item;
}

void CMConfiguration::exportTo(const char* fileName) {
  CMSymParmSet stored;
  {
    CMLockGuard hold(configLock(kGlobalVariablesLock), kLockShared);
    stored = globals_;
  }
  CMFileExport exporter(getDataBase(), stored, fileName);
  messages().LogMessage(kExportRequestedMessage, fileName);
  const CMReturnCode rc(exporter.exportFromConfiguration());
  if (rc.OK()) {
    messages().LogMessage(kExportSucceededMessage, fileName);
  } else {
    messages().LogMessage(kExportFailedMessage, fileName, static_cast<int>(rc.code()));
  }
}

// ---- thread owner ----

CMConfigItem* CMConfiguration::findRegisteredItem(const CMConfigHandle& handle, int load) {
  if (handle.isNull()) return nullptr;
  return find(handle, load, 1);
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
  if (quiescing_.load() || quiesced_.load()) return;
  if (auto* user = dynamic_cast<CMUserSession*>(&session)) user->requestIsActive();
}

void CMConfiguration::requestComplete(CMSessionItem& session) {
  if (quiescing_.load() || quiesced_.load()) return;
  if (auto* user = dynamic_cast<CMUserSession*>(&session)) user->requestComplete();
}

int CMConfiguration::isQuiescingBecauseOfError() const {
  return isQuiescing() && quiesceCode_.load() != CMReturnCode(kQuiesceNormal).code() ? 1 : 0;
}

void CMConfiguration::dataBaseError(const char* where) {
  messages().LogMessage(kDataBaseErrorMessage, where);
  startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
}

// ---- sessions ----

CMConfigItem* CMConfiguration::makeSessionItem(const ItemSpec& spec) {
  switch (spec.type.getType()) {
    case CMObjectType::kUserSession:
      return new CMUserSession(spec.handle, nullptr, CMAffinity(), 0, 0);
    case kBackgroundTransactionType:
      return new CMBackgroundSearchTransaction(spec.handle);
    default:
      return nullptr;
  }
}

CMSessionManager& CMConfiguration::sessionManager() {
  std::call_once(sessionManagerOnce_, [this] {
    sessionManager_ = std::make_unique<CMSessionManager>(*this, *this, *this, [this] {
      return sessionClock_ ? sessionClock_() : CMTime();
    });
  });
  return *sessionManager_;
}

unsigned CMConfiguration::defineNewSession(const char* userId, CMConfigHandle& handle, const char* clientTime,
                                           int background) {
  return sessionManager().defineNewSession(userId, handle, clientTime, background);
}

void CMConfiguration::endSession(const CMConfigHandle& handle) { sessionManager().endSession(handle); }

void CMConfiguration::scanForTimedOutSessions() { sessionManager().scanForTimedOutSessions(); }

CMConfigHandle CMConfiguration::getBackgroundSessionHandle() const { return backgroundSession_; }
