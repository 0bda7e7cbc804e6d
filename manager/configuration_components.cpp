// The plain forms of the configuration's operations that belong to its components
// (sessions and ownership, the request bracket and work units, background errors,
// applications and plug-ins, contraction and aliases, agents): each keeps the least
// state that serves the items, in one member function, so that a component can take
// its place by forwarding.

#include <algorithm>
#include <cstring>

#include "database/audit_log.h"
#include "database/data_base.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "foundation/config_mgr_thread.h"
#include "manager/config_work_unit.h"
#include "manager/configuration.h"

#include "manager/config_ownership_table.h"
#include "manager/security_profile.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/rc_update_set.h"
#include "objectmodel/session_item.h"

// ---- sessions ----

CMSessionItem* CMConfiguration::getActiveSession() const {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  auto it = activeSessions_.find(std::this_thread::get_id());
  return it == activeSessions_.end() ? nullptr : it->second;
}

void CMConfiguration::setActiveSession(CMSessionItem* session) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  if (session == nullptr) {
    activeSessions_.erase(std::this_thread::get_id());
  } else {
    activeSessions_[std::this_thread::get_id()] = session;
  }
}

std::string CMConfiguration::getActiveSessionUserId() const {
  const CMSessionItem* session = getActiveSession();
  if (session == nullptr) return "";
  char name[101] = "";
  session->getName(name, sizeof name);
  return name;
}

CMAuthorizationRequest::_AccessCheckResult CMConfiguration::checkSecurityProfile(
    const CMSessionItem& session, const std::string& securityName,
    CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  if (security_ == nullptr) return CMAuthorizationRequest::kCheckMissingProfile;
  return security_->determineAccess(session, securityName, access);
}

unsigned CMConfiguration::isAuthorizedToCreate(const char*, const CMObjectType&, const CMResourceType&,
                                               CMConfigItem*) {
  return 0;
}

CMConfigOwnershipTable& CMConfiguration::ownershipTable() const {
  std::call_once(ownershipOnce_, [this] {
    auto* self = const_cast<CMConfiguration*>(this);
    requestGate_ = std::make_unique<RequestGate>(*self);
    ownership_ = std::make_unique<CMConfigOwnershipTable>(*self, *requestGate_);
  });
  return *ownership_;
}

unsigned CMConfiguration::acquireConfigurationOwnership(::_ConfigType kind, const CMSessionItem& session) {
  return ownershipTable().acquireConfigurationOwnership(kind, session);
}

unsigned CMConfiguration::releaseConfigurationOwnership(::_ConfigType kind, const CMSessionItem& session) {
  return ownershipTable().releaseConfigurationOwnership(kind, session);
}

int CMConfiguration::isConfigurationOwnedBySomeoneElse(::_ConfigType kind, const CMSessionItem& session,
                                                       std::string* ownerName) const {
  return ownershipTable().isConfigurationOwnedBySomeoneElse(kind, session, ownerName);
}

// ---- requests and work units ----

CMItemWorkUnit* CMConfiguration::getWorkUnit() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  auto& unit = workUnits_[std::this_thread::get_id()];
  if (!unit) unit = std::make_unique<CMConfigWorkUnit>();
  unit->enterLevel();
  return unit.get();
}

int CMConfiguration::doneWithWorkUnit(int success) {
  CMConfigWorkUnit* unit = nullptr;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    auto it = workUnits_.find(std::this_thread::get_id());
    if (it == workUnits_.end()) return 0;
    unit = it->second.get();
  }
  // The next-handle counters are stored ahead of the records that carry the handles: a
  // unit whose commit a crash cuts short is completed at the next start, and its handles
  // must not be handed out again.
  if (unit->getLevel() == 1 && success && !unit->hasFailed()) saveGlobalAttributes(0);
  // The unit belongs to this thread alone, so it ends outside the table's mutex.
  const int ended = unit->leaveLevel(success, database_.get());
  if (unit->getLevel() == 0) saveGlobalAttributes(0);
  return ended;
}

void CMConfiguration::startRequest(const void*) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  ++activeRequests_;
}

void CMConfiguration::endRequest(const void*) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  if (activeRequests_ > 0) --activeRequests_;
  // Items removed while requests ran may still be in a request's hands until now.
  if (activeRequests_ == 0) removedItems_.clearAndDestroy();
}

int CMConfiguration::activeRequestCount() const {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  return activeRequests_;
}

std::size_t CMConfiguration::removedItemCount() const {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  return removedItems_.entries();
}

void CMConfiguration::indicateBackgroundThread() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  backgroundThreads_[std::this_thread::get_id()] = 1;
}

void CMConfiguration::setBackgroundOperation(int, const CMConfigItem* item) const {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  secondaryObjects_[std::this_thread::get_id()] = item;
}

const CMConfigItem* CMConfiguration::getBackgroundSecondaryObject() const {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  auto it = secondaryObjects_.find(std::this_thread::get_id());
  return it == secondaryObjects_.end() ? nullptr : it->second;
}

int CMConfiguration::startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) {
  if (isQuiescing()) return 0;
  auto* thread = new CMConfigMgrThread(nullptr, function, argument, argumentLength, 1);
  if (thread->start(nullptr) != 0) return 1;
  delete thread;
  return 0;
}

// ---- contraction, aliases, inherited signatures ----

int CMConfiguration::contract(CMConfigItem* item) {
  {
    CMLockGuard hold(configLock(kHandleRegistryLock), kLockExclusive);
    RegistryEntry* entry = registry_.findOwn(CMHandleRegistry::keyOf(item->getHandle()));
    if (entry == nullptr || entry->item != item || entry->contracted) return 0;
    entry->contracted = 1;
  }
  if (CMConfigItem* parent = item->getParent()) parent->childIsContracted(item);
  return 1;
}

int CMConfiguration::deContract(RegistryEntry& entry) const {
  // This configuration contracts without freeing the item, so re-expansion only has
  // to take the entry back into use.
  if (entry.item == nullptr) return 0;
  entry.contracted = 0;
  return 1;
}

int CMConfiguration::requestContraction(CMConfigItem*) { return 0; }

void CMConfiguration::defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) {
  CMLockGuard hold(configLock(kHandleRegistryLock), kLockExclusive);
  registry_.addAlias(alias, existing);
}

CMConfigHandle CMConfiguration::getHandleFromSignature(const CMConfigItemSignature& signature) const {
  CMLockGuard hold(configLock(kInheritedSignatureLock), kLockShared);
  auto it = inheritedSignatures_.find(signature);
  return it == inheritedSignatures_.end() ? CMConfigHandle() : it->second;
}

void CMConfiguration::rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                                          const CMConfigHandle& handle) {
  CMLockGuard hold(configLock(kInheritedSignatureLock), kLockExclusive);
  inheritedSignatures_.emplace(signature, handle);
}


// ---- store extras ----

int CMConfiguration::hasAuditLog() const { return auditLog_ != nullptr ? auditLog_->IsLogAvailable() : 0; }

void CMConfiguration::writeAuditRecordDirect(int logType, const CMConfigItem& item) {
  if (!hasAuditLog()) return;
  const CMAuditLogRecord record(static_cast<CMAuditLogRecord::_LogType>(logType), &item);
  auditLog_->writeToAuditLog(record, nullptr);
}

// ---- actual resources ----

void CMConfiguration::getConfigAgentName(const CMConfigItem&, char* buffer, int size) const {
  CMCopyText(buffer, size, "");
}
