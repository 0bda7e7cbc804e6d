#include "tests/support/role_parts.h"

#include "database/data_base.h"
#include "database/name_service.h"
#include "foundation/component_trace.h"
#include "manager/configuration.h"
#include "manager/config_mgr_item_set.h"
#include "manager/security_profile.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"

namespace zebtest {

void RecordingRequestHost::exportTo(const char* fileName) {
  std::lock_guard<std::mutex> hold(mutex_);
  exports_.emplace_back(fileName);
}

std::vector<std::string> RecordingRequestHost::exports() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return exports_;
}

int PartsErrorContext::isLoadingFromDatabase() const { return parts_.loadingFromDatabase.load(); }
int PartsErrorContext::isQuiescing() const { return parts_.quiesce.isQuiescing(); }

CMLock& PartsReferenceHost::registryLock() { return parts_.lock(CMConfiguration::kHandleRegistryLock); }
ConfigReference* PartsReferenceHost::lookupReference(const CMConfigHandle& handle) const {
  return parts_.registry.find(handle);
}
bool PartsReferenceHost::insertReference(ConfigReference* entry) { return parts_.registry.insert(entry); }
void PartsReferenceHost::referenceChanged(ConfigReference& entry) { parts_.registry.refresh(entry); }
void PartsReferenceHost::forEachReference(const std::function<bool(ConfigReference&)>& visit) {
  parts_.registry.forEach(visit);
}
CMLock& PartsReferenceHost::signatureLock() { return parts_.lock(CMConfiguration::kInheritedSignatureLock); }
CMDirectoryPort& PartsReferenceHost::directory() { return parts_.ports.buildDirectory(); }
CMMutex& PartsReferenceHost::requestMutex() { return parts_.tracker.requestMutex(); }
int PartsReferenceHost::activeRequestCount() const { return std::as_const(parts_.tracker).activeRequestCount(); }
bool PartsReferenceHost::callersOnlyRequest(const void*& token) const {
  return parts_.tracker.soleRequestOfCallingThread(token) != 0;
}
void PartsReferenceHost::endRequest(const void* token) { parts_.tracker.endRequest(token); }
void PartsReferenceHost::startRequest(const void* token) { parts_.tracker.startRequest(token); }
void PartsReferenceHost::keepRemovedItem(CMConfigItem* item) {
  std::lock_guard<std::mutex> hold(removedMutex_);
  removed_.push_back(item);
}
void PartsReferenceHost::deleteRemovedItems() {
  std::vector<CMConfigItem*> removed;
  {
    std::lock_guard<std::mutex> hold(removedMutex_);
    removed.swap(removed_);
  }
  for (CMConfigItem* item : removed) delete item;
}

CMDataBaseServices* PartsThreadOwner::getDataBase() const { return parts_.database.get(); }
int PartsThreadOwner::isQuiescingBecauseOfError() const { return parts_.quiesce.isQuiescingBecauseOfError(); }

RoleParts::RoleParts(TestPorts& testPorts)
    : ports(testPorts),
      quiesce({lock(CMConfiguration::kQuiesceLock), tracker, testPorts.getThreadTable(), backgroundLoop,
               backgroundErrors, database, nameService, sqlPath, {}, testPorts.getLog()}),
      handleTable(lock(CMConfiguration::kHandleIdLock), testPorts.buildStore(), quiesce, testPorts.getLog()),
      globalVariables(lock(CMConfiguration::kGlobalVariablesLock), handleTable, root, testPorts.buildSessions(),
                      ownership, testPorts.buildApplications(), quiesce) {
  handleTable.loadCounters(CMAttributeSet());
}

RoleParts::~RoleParts() {
  // The items go before the registry that lists them, as at the shutdown.
  registry.clear();
  rootSets.clear();
}

void RoleParts::makeRootSets() {
  for (std::size_t i = 0; i < CMConfiguration::kRootTypes.size(); ++i) {
    rootSets.push_back(std::make_unique<CMConfigMgrItemSet>());
  }
}

}  // namespace zebtest
