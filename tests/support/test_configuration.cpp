#include "tests/support/attribute_texts.h"
#include "tests/support/test_configuration.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "agents/rc_update_set.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "foundation/text_utils.h"
#include "manager/global_variables.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/item_hold.h"

namespace zebtest {

int queueRecordOf(const CMConfigItem& item) {
  CMWorkUnitScope work(item.getConfiguration());
  const CMConfigHandle parent = item.getParent() != nullptr ? item.getParent()->getHandle() : CMConfigHandle();
  const CMRecordData data(item.getType(), CMConfigHandle(), item.getResourceType(), "", 0, "");
  const int queued =
      work.unit() != nullptr && work.unit()->insert(CMReturnedDataRecord(CMDataBaseKey(parent, item.getHandle()), data));
  return work.end(queued) && queued ? 1 : 0;
}

void TestRecordStore::put(const CMConfigHandle& parent, const CMConfigHandle& handle,
                          const std::string& attributeText) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.insert_or_assign({parent, handle}, CMRecordData(CMObjectType(), CMConfigHandle(), CMResourceType(),
                                                           attributeText.c_str(), 0, ""));
}

void TestRecordStore::putRecord(const CMReturnedDataRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.insert_or_assign({record.getKey().getParentHandle(), record.getKey().getHandle()}, record.getData());
}

std::optional<CMRecordData> TestRecordStore::record(const CMConfigHandle& parent,
                                                    const CMConfigHandle& handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find({parent, handle});
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

std::size_t TestRecordStore::recordCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

int TestRecordStore::readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_;
  if (failReads_) return 0;
  // The records of one parent are neighbours in the map, the null handle (all zero
  // bytes) ordered first: stores of many records are read without a full scan.
  for (auto it = records_.lower_bound({key.getParentHandle(), CMConfigHandle()});
       it != records_.end() && it->first.first == key.getParentHandle(); ++it) {
    const auto& [where, data] = *it;
    if (!key.getHandle().isNull() && where.second != key.getHandle()) continue;
    set.add(std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(where.first, where.second), data));
  }
  for (const CMReturnedDataRecord& duplicate : duplicates_) {
    const CMDataBaseKey& at = duplicate.getKey();
    if (at.getParentHandle() != key.getParentHandle()) continue;
    if (!key.getHandle().isNull() && at.getHandle() != key.getHandle()) continue;
    set.add(std::make_unique<CMReturnedDataRecord>(duplicate));
  }
  return 1;
}

void TestRecordStore::putDuplicate(const CMReturnedDataRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  duplicates_.push_back(record);
}

CMReturnCode TestRecordStore::getParentHandle(const CMConfigHandle& handle, CMConfigHandle& parent) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_;
  if (!failReads_) {
    for (const auto& entry : records_) {
      if (entry.first.second != handle) continue;
      parent = entry.first.first;
      return CMReturnCode();
    }
  }
  return CMReturnCode(kParentNotStored);
}

int TestRecordStore::applyWrites(const std::vector<CMDeferredUpdate>& writes,
                                 const std::vector<const CMAuditLogRecord*>& auditRecords) {
  if (beforeApply_) beforeApply_();
  std::lock_guard<std::mutex> lock(mutex_);
  ++batches_;
  if (failWrites_ || batches_ == failBatch_) return 0;
  auto next = records_;
  for (const CMDeferredUpdate& write : writes) {
    const CMDataBaseKey& key = write.getRecord().getKey();
    const std::pair<CMConfigHandle, CMConfigHandle> where{key.getParentHandle(), key.getHandle()};
    const bool stored = next.count(where) != 0;
    switch (write.getKind()) {
      case CMDeferredUpdate::kInsert:
        if (stored) return 0;
        next.insert_or_assign(where, write.getRecord().getData());
        break;
      case CMDeferredUpdate::kUpdate:
        if (!stored) return 0;
        next.insert_or_assign(where, write.getRecord().getData());
        break;
      case CMDeferredUpdate::kDelete:
        if (!stored) return 0;
        next.erase(where);
        break;
    }
  }
  records_.swap(next);
  applied_.insert(applied_.end(), writes.begin(), writes.end());
  for (const CMAuditLogRecord* record : auditRecords) audit_.emplace_back(record->clone());
  return 1;
}

void TestConfiguration::registerItem(CMConfigItem* item) { items_[item->getHandle()] = item; }

TestConfiguration::TestConfiguration() = default;

TestConfiguration::~TestConfiguration() {
  for (CMConfigItem* item : removed_) delete item;
  for (CMConfigItem* item : released_) delete item;
}

CMConfigItem* TestConfiguration::find(const CMConfigHandle& handle, int, int) const {
  auto it = items_.find(handle);
  if (it == items_.end()) {
    auto alias = aliasTable_.find(handle);
    if (alias != aliasTable_.end()) it = items_.find(alias->second);
  }
  return it == items_.end() ? nullptr : it->second;
}

CMConfigItem* TestConfiguration::createItem(CMConfigItem* parent, CMObjectType type,
                                            const CMResourceType& resourceType, const CMConfigHandle& handle,
                                            const char* attributeText, const CMConfigItem* basedOn,
                                            int keepNullHandle, CMReturnCode* rc, int, int modelInherited) {
  CMConfigHandle itemHandle = handle;
  if (itemHandle.isNull() && !keepNullHandle) {
    itemHandle = assignNewHandleId(type, 0);
    if (itemHandle.isNull()) {
      if (rc != nullptr) *rc = CMReturnCode::_ReturnCode(6150);
      return nullptr;
    }
  }
  const ItemSpec spec{parent, type, resourceType, itemHandle, attributeText, basedOn, modelInherited};
  CMConfigItem* item = factory_ ? factory_(spec)
                                : new CMConfigItem(type, itemHandle, parent, basedOn, attributeText, this,
                                                   modelInherited);
  if (item != nullptr) registerItem(item);
  return item;
}

CMConfigItem* TestConfiguration::createNewItem(CMConfigItem* parent, CMObjectType type,
                                               const CMResourceType& resourceType, const CMConfigHandle& handle,
                                               const char* attributeText, const CMConfigItem* basedOn,
                                               int keepNullHandle, CMReturnCode* rc, int checkAffinity,
                                               int modelInherited) {
  if (newItemFactory_) return newItemFactory_(parent, attributeText);
  CMConfigItem* item = createItem(parent, type, resourceType, handle, attributeText, nullptr, keepNullHandle, rc,
                                  checkAffinity, modelInherited);
  if (item == nullptr) return nullptr;
  if (basedOn != nullptr) {
    const unsigned code = item->setBasedOn(basedOn);
    if (code != 0 && rc != nullptr) *rc = CMReturnCode(code);
  }
  if (parent != nullptr) parent->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  item->setAttributesChanged(1);
  return item;
}

CMConfigItem* TestConfiguration::createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent,
                                                        int, int) {
  const CMRecordData& data = record->getData();
  CMConfigItem* inherited = nullptr;
  if (!data.getBasedOnHandle().isNull()) {
    for (CMConfigItem* child : parent->childItems()) {
      const CMConfigItem* prototype = child->getBasedOn(1);
      if (child->isModelInherited() && prototype != nullptr && prototype->getHandle() == data.getBasedOnHandle()) {
        inherited = child;
        break;
      }
    }
  }
  if (data.getDeletedFlag() == 1) {
    // A deletion mark removes the inherited child it stands for from memory.
    if (inherited != nullptr) inherited->deleteForReExpansion();
    return nullptr;
  }
  if (inherited != nullptr) {
    if (data.getAttributeString() != nullptr) inherited->getAttributeSet() = data.getAttributeString();
    inherited->setInDatabase(1);
    return inherited;
  }
  const CMConfigItem* basedOn = data.getBasedOnHandle().isNull() ? nullptr : find(data.getBasedOnHandle(), 1, 1);
  CMConfigItem* item = createItem(parent, data.getObjectType(), data.getResourceType(), record->getKey().getHandle(),
                                  data.getAttributeString(), basedOn, 1, nullptr, 0, 0);
  if (item != nullptr) item->setInDatabase(1);
  return item;
}

void TestConfiguration::remove(CMConfigItem* item) {
  for (auto it = items_.begin(); it != items_.end();) {
    it = it->second == item ? items_.erase(it) : std::next(it);
  }
  for (auto it = aliasTable_.begin(); it != aliasTable_.end();) {
    it = it->second == item->getHandle() ? aliasTable_.erase(it) : std::next(it);
  }
  auto& roots = roots_[item->getType().getType()];
  roots.erase(std::remove(roots.begin(), roots.end(), item), roots.end());
  // Only deferred deletions wait for the end of the requests; the others stay the caller's.
  if (item->isDeferDelete() != 0) removed_.push_back(item);
}

void TestConfiguration::removeFromConfig(const CMConfigItem* item) {
  auto it = roots_.find(item->getType().getType());
  if (it == roots_.end()) return;
  it->second.erase(std::remove(it->second.begin(), it->second.end(), item), it->second.end());
}

namespace {

struct Walk {
  int (*function)(CMConfigItem*, void*);
  void* context;
  int type;
  int recurse;
};

int walkItem(const Walk& walk, CMConfigItem* item) {
  if (walk.type == 0 || item->getType().getType() == walk.type) {
    const int rc = walk.function(item, walk.context);
    if (rc != 0) return rc;
  }
  if (!walk.recurse) return 0;
  for (CMConfigItem* child : item->childItems()) {
    const int rc = walkItem(walk, child);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

const char* TestConfiguration::getApplicationName(int applicationId) const {
  auto it = applicationNames_.find(applicationId);
  return it == applicationNames_.end() ? nullptr : it->second.c_str();
}

const CMAffinity* TestConfiguration::getApplicationAffinity(int applicationId) const {
  auto it = affinities_.find(applicationId);
  return it == affinities_.end() ? nullptr : it->second;
}

int TestConfiguration::getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const {
  auto it = resids_.find({type.getType(), resourceType.getType()});
  return it == resids_.end() ? 0 : it->second;
}

CM_SQL_Request* TestConfiguration::findSQLRequest(int requestType, const char* text1, const char* text2,
                                                  int applicationId) {
  sqlCalls_.push_back({requestType, text1 ? text1 : "", text2 ? text2 : "", applicationId});
  return nullptr;
}

CMDataBaseServices* TestConfiguration::getDataBase() const { return dataBaseAvailable_ ? &store_ : nullptr; }

void TestConfiguration::setGlobalVariable(const char* name, const char* value) {
  if (CMSymParm* parm = globals_.findSymbolName(name)) {
    parm->setValue(value);
  } else {
    globals_.insert(new CMSymParm(name, value, CMSymParm::kUserParm, 0, nullptr));
  }
  ++globalVersion_;
}

void TestConfiguration::setStoppingOnError(bool on) {
  std::lock_guard<std::mutex> lock(unitsMutex_);
  stoppingOnError_ = on;
  for (auto& [thread, unit] : units_) unit->setStoppingOnError(on ? 1 : 0);
}

CMConfigWorkUnit* TestConfiguration::currentWorkUnit() {
  std::lock_guard<std::mutex> lock(unitsMutex_);
  auto it = units_.find(std::this_thread::get_id());
  return it == units_.end() ? nullptr : it->second.get();
}

CMConfigWorkUnit* TestConfiguration::getWorkUnit() {
  if (noWorkUnit_) return nullptr;
  std::lock_guard<std::mutex> lock(unitsMutex_);
  auto& unit = units_[std::this_thread::get_id()];
  if (!unit) {
    unit = std::make_unique<CMConfigWorkUnit>();
    unit->setStoppingOnError(stoppingOnError_ ? 1 : 0);
  }
  unit->enterLevel();
  return unit.get();
}

int TestConfiguration::doneWithWorkUnit(int success) {
  CMConfigWorkUnit* unit = currentWorkUnit();
  if (unit == nullptr) return 0;
  // The unit belongs to this thread alone, so it is ended outside the map's mutex.
  const int ended = unit->leaveLevel(success, getDataBase());
  if (unit->getLevel() == 0) ++(ended ? committed_ : backedOut_);
  return ended;
}

int TestConfiguration::workUnitDepth() {
  CMConfigWorkUnit* unit = currentWorkUnit();
  return unit ? unit->getLevel() : 0;
}

void TestConfiguration::getSymParms(CMSymParmSet& parms, const CMConfigItem* item) {
  for (const CMSymParm* parm : globals_) parms.insert(new CMSymParm(*parm));
  CMGlobalVariables::appendItemSymParms(parms, item, *this);
}

CMConfigItem* TestConfiguration::findModel(const char* name, const CMObjectType& type,
                                           const CMResourceType& resourceType) {
  auto it = models_.find({name ? name : "", type.getType(), resourceType.getType()});
  return it == models_.end() ? nullptr : it->second;
}

void TestConfiguration::setActiveSession(CMSessionItem* session) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  if (session == nullptr) {
    sessions_.erase(std::this_thread::get_id());
  } else {
    sessions_[std::this_thread::get_id()] = session;
  }
}

std::string TestConfiguration::getActiveSessionUserId() const {
  const CMSessionItem* session = getActiveSession();
  if (session == nullptr) return sessionUser_;
  char name[200] = "";
  session->getName(name, sizeof name);
  return name;
}

CMSessionItem* TestConfiguration::getActiveSession() const {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  auto it = sessions_.find(std::this_thread::get_id());
  return it == sessions_.end() ? nullptr : it->second;
}

CMAuthorizationRequest::_AccessCheckResult TestConfiguration::checkSecurityProfile(
    const CMSessionItem& session, const std::string& securityName,
    CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  ++profileQuestions_;
  return profileRule_ ? profileRule_(session, securityName, access) : CMAuthorizationRequest::kCheckMissingProfile;
}

int TestConfiguration::getApplicationSecurityName(int applicationId, std::string& name, const char* itemName,
                                                  const CMObjectType&, const CMResourceType&,
                                                  const CMConfigItem*) const {
  auto it = securityPrefixes_.find(applicationId);
  if (it == securityPrefixes_.end()) return 0;
  name = it->second + itemName;
  return 1;
}

_LockResult TestConfiguration::getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) {
  const int rc = crossGroupLock_.get(kind, wait);
  if (rc == 0) ++crossGroupTakes_;
  return static_cast<_LockResult>(rc);
}

int TestConfiguration::forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) {
  for (const auto& [handle, item] : items_) {
    if (item->getType().getType() != CMObjectType::kScheduledUpdate) continue;
    item->okToUse(kLockShared, kLockWait);
    const int rc = function(item, context);
    item->doneWith(kLockShared);
    if (rc != 0) return rc;
  }
  return 0;
}

void TestConfiguration::writeAuditRecordDirect(int logType, const CMConfigItem& item) {
  auditCalls_.push_back({logType, item.getHandle(), true});
}

unsigned TestConfiguration::databaseBackup(const char* fileName, CMSubstitutionText* text) const {
  backupFiles_.push_back(fileName ? fileName : "");
  if (backupCode_ != 0 && text != nullptr) *text = CMSubstitutionText(1, backupInsert_.c_str());
  return backupCode_;
}

void TestConfiguration::getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const {
  auto it = agentNames_.find(managedSystem.getHandle());
  CMCopyText(buffer, size, it == agentNames_.end() ? std::string() : it->second);
}

void TestConfiguration::addRoot(CMConfigItem* item) {
  const int type = item->getType().getType();
  roots_[type].push_back(item);
  rootLock(type);
  registerItem(item);
}

CMConfigMgrLock* TestConfiguration::rootLock(int type) {
  auto& lock = rootLocks_[type];
  if (!lock) lock = std::make_unique<CMConfigMgrLock>("Config Mgr Item Lock", nullptr, 0);
  return lock.get();
}

CMConfigHandle TestConfiguration::getHandleFromSignature(const CMConfigItemSignature& signature) const {
  auto it = signatures_.find(signature);
  return it == signatures_.end() ? CMConfigHandle() : it->second;
}

void TestConfiguration::rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                                            const CMConfigHandle& handle) {
  signatures_.emplace(signature, handle);
}

void TestConfiguration::defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) {
  aliasCalls_.emplace_back(alias, existing);
  if (items_.count(alias) == 0) aliasTable_.emplace(alias, existing);
}

CMConfigHandle TestConfiguration::assignNewHandleId(const CMObjectType& type, int temporary) {
  if (handlesExhausted_) return CMConfigHandle();
  unsigned long& next = nextIds_[{type.getType(), temporary ? 1 : 0}];
  ++next;
  return temporary ? CMConfigHandle::createTemporaryHandle(type, next) : CMConfigHandle::createPermanentHandle(type, next);
}

int TestConfiguration::contract(CMConfigItem* item) {
  if (items_.count(item->getHandle()) == 0) return 0;
  if (std::find(contracted_.begin(), contracted_.end(), item) != contracted_.end()) return 0;
  contracted_.push_back(item);
  if (CMConfigItem* parent = item->getParent()) {
    parent->childIsContracted(item);
    // As the configuration does, this one deletes what the parent let go.
    const CMConfigItemSet* children = parent->getChildren(0, nullptr);
    if (children == nullptr || !children->contains(item)) released_.push_back(item);
  }
  return 1;
}

int TestConfiguration::isNameInUse(const std::string& name, const CMObjectType& type,
                                   const CMResourceType& resourceType, const CMConfigItem* exclude) const {
  auto it = roots_.find(type.getType());
  if (it == roots_.end()) return 0;
  for (const CMConfigItem* root : it->second) {
    if (root == exclude) continue;
    if (root->returnObjectMatching(name, type, resourceType, exclude) != nullptr) return 1;
  }
  return 0;
}

int TestConfiguration::lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) {
  auto it = rootLocks_.find(type.getType());
  if (it == rootLocks_.end()) return 1;
  return it->second->get(kind, wait);
}

void TestConfiguration::unlockConfigItems(const CMObjectType& type, _LockRequestType kind) {
  auto it = rootLocks_.find(type.getType());
  if (it != rootLocks_.end()) it->second->release(kind);
}

CMConfigItem* TestConfiguration::getObject(CMObjectType type, int index) {
  auto it = roots_.find(type.getType());
  if (it == roots_.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size()) return nullptr;
  return it->second[index];
}

int TestConfiguration::forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                               const CMResourceType* types, int count, int recurse, _LockRequestType kind,
                               _WaitRequestType wait, int) {
  for (auto& [rootType, roots] : roots_) {
    if (type.getType() != 0 && rootType != type.getType()) continue;
    for (CMConfigItem* root : roots) {
      const int rc = root->forEach(function, context, type, types, count, recurse, kind, wait);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

CMRCUpdateSet* TestConfiguration::createUpdateSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors,
                                                  int) {
  ++updateSetsCreated_;
  return new CMRCUpdateSet(applicationId,
                           CMConfigHandle::createTemporaryHandle(CMObjectType::kRemoteRequestSet,
                                                                 static_cast<unsigned long>(updateSetsCreated_)),
                           system, errors);
}

CMRCResourceUpdate* TestConfiguration::createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                                            const CMResourceType& resourceType,
                                                            const CMConfigHandle& parentHandle,
                                                            const CMAttributeSet* attributes,
                                                            const char* resourceName, CMAuditLogRecord* auditRecord,
                                                            const char* qualifier) {
  return new CMRCResourceUpdate(static_cast<CMRCResourceUpdate::_UpdateType>(updateType), itemHandle, resourceType,
                                parentHandle, attributes, resourceName, auditRecord, qualifier);
}

CMRCActionSet* TestConfiguration::createActionSet(int, CMManagedSystemItem* system, CMDefErrorSet* errors) {
  ++updateSetsCreated_;
  return new CMRCActionSet(CMConfigHandle::createTemporaryHandle(CMObjectType::kRemoteRequestSet,
                                                                 static_cast<unsigned long>(updateSetsCreated_)),
                           system, errors);
}

CMRCActionRequest* TestConfiguration::createActionRequest(int actionType, const CMConfigHandle& itemHandle,
                                                          const CMResourceType& resourceType,
                                                          const CMConfigHandle& parentHandle,
                                                          const CMAttributeSet* attributes, const char* resourceName,
                                                          CMAuditLogRecord* auditRecord, const char* qualifier) {
  return new CMRCActionRequest(actionType, itemHandle, resourceType, parentHandle, attributes, resourceName,
                               auditRecord, qualifier);
}

std::vector<TestConfiguration::SentRequest> TestConfiguration::describe(const CMRCRequestSet& set) {
  std::vector<SentRequest> requests;
  for (std::size_t i = 0; i < set.entries(); ++i) {
    const auto* update = dynamic_cast<const CMRCResourceUpdate*>(set.at(i));
    if (update == nullptr) continue;
    const std::string text = update->getAttributes() ? attributeText(*update->getAttributes()) : "";
    SentRequest request{update->getUpdateType(), update->getItemHandle(), update->getParentHandle(),
                        update->getResourceName(), text, update->getQualifier()};
    if (const CMAuditLogRecord* audit = update->getAuditRecord()) {
      request.auditType = audit->getAction();
      if (const auto* change = dynamic_cast<const CMSettingsChangeAuditLogRecord*>(audit)) {
        CMAttributeSet values;
        change->getOrigAttributes(values);
        request.auditOldValues = attributeText(values);
        change->getNewAttributes(values);
        request.auditNewValues = attributeText(values);
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

void TestConfiguration::executeUpdate(CMRCRequestSet* set) {
  if (set == nullptr || !set->isReadyToExecute()) return;
  executedSets_.push_back(describe(*set));
  if (executeFailure_ != 0 && set->getErrorSet() != nullptr) {
    set->getErrorSet()->insert(new CMDefError(CMConfigHandle(), static_cast<int>(executeFailure_), 0, nullptr,
                                              CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
  }
}

std::vector<TestConfiguration::BackgroundCall> TestConfiguration::backgroundCalls() const {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  return backgroundCalls_;
}

void TestConfiguration::startRequest(const void* token) {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  backgroundCalls_.push_back({std::this_thread::get_id(), "start", token, 0, CMConfigHandle()});
  backgroundChanged_.notify_all();
}

void TestConfiguration::endRequest(const void* token) {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  backgroundCalls_.push_back({std::this_thread::get_id(), "end", token, 0, CMConfigHandle()});
  backgroundChanged_.notify_all();
}

int TestConfiguration::activeRequestCount() const {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  int active = 0;
  for (const BackgroundCall& call : backgroundCalls_) {
    if (call.what == "start") ++active;
    if (call.what == "end") --active;
  }
  return active;
}

void TestConfiguration::waitForBackgroundCalls(const std::string& what, std::size_t count) const {
  std::unique_lock<std::mutex> lock(backgroundMutex_);
  backgroundChanged_.wait(lock, [&] {
    return static_cast<std::size_t>(std::count_if(backgroundCalls_.begin(), backgroundCalls_.end(),
                                                  [&](const BackgroundCall& call) { return call.what == what; })) >=
           count;
  });
}

void TestConfiguration::waitForThreadsDeregistered(int count) const {
  std::unique_lock<std::mutex> lock(backgroundMutex_);
  backgroundChanged_.wait(lock, [&] { return threadsDeregistered_ >= count; });
}

int TestConfiguration::deregisterThread(CMRecoverableThread* thread) {
  const int left = TestEnvironment::deregisterThread(thread);
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  ++threadsDeregistered_;
  backgroundChanged_.notify_all();
  return left;
}

void TestConfiguration::indicateBackgroundThread() {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  backgroundCalls_.push_back({std::this_thread::get_id(), "background", nullptr, 0, CMConfigHandle()});
}

void TestConfiguration::setBackgroundOperation(int operation, const CMConfigItem* item) const {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  secondaryObjects_[std::this_thread::get_id()] = item;
  backgroundCalls_.push_back(
      {std::this_thread::get_id(), "operation", nullptr, operation, item ? item->getHandle() : CMConfigHandle()});
}

const CMConfigItem* TestConfiguration::getBackgroundSecondaryObject() const {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  auto it = secondaryObjects_.find(std::this_thread::get_id());
  return it == secondaryObjects_.end() ? nullptr : it->second;
}

CMAuditLogRecord* TestConfiguration::createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                                  const char* details) const {
  if (auto maker = auditMakers_.find(applicationId); maker != auditMakers_.end()) return maker->second(row, details);
  if (applicationNames_.count(applicationId) == 0) return nullptr;
  return new CMApplicationSpecificAuditLogRecord(row, details);
}

int TestConfiguration::prototypeCopyBuildsReference() const {
  const CMSymParm* parm = globals_.findSymbolName("ZEB_COPY_PROTO_SEMANTICS");
  return parm != nullptr && std::string(parm->getValue()) == "REF" ? 1 : 0;
}

int TestConfiguration::startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) {
  auto* thread = new CMConfigMgrThread(nullptr, function, argument, argumentLength, 1);
  if (thread->start(nullptr) != 0) return 1;
  delete thread;
  return 0;
}

namespace {
std::atomic<CMTime::Seconds> clockSeconds{0};
CMTime testClock() { return CMTime(clockSeconds.load()); }
}  // namespace

ScopedItemClock::ScopedItemClock(CMTime start) {
  clockSeconds.store(start.seconds());
  CMConfigItemAttributeSet::setClock(testClock);
}

ScopedItemClock::~ScopedItemClock() { CMConfigItemAttributeSet::setClock(nullptr); }

void ScopedItemClock::advance(CMTime::Seconds seconds) { clockSeconds.fetch_add(seconds); }

CMTime ScopedItemClock::now() const { return CMTime(clockSeconds.load()); }

}  // namespace zebtest
