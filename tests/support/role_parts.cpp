/*
 * Wires the manager's parts together for role tests and implements the small recorders and
 * adapters they run over. RoleParts builds the parts in member order; the error context and thread
 * owner read its state back at call time, so they must not outlive it. The recorders guard their
 * lists with a mutex and hand out copies.
 */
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

void RecordingExports::exportTo(const char* fileName) {
  std::lock_guard<std::mutex> hold(mutex_);
  files_.emplace_back(fileName);
}

std::vector<std::string> RecordingExports::files() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return files_;
}

void RemovedItems::keepRemovedItem(CMConfigItem* item) {
  std::lock_guard<std::mutex> hold(mutex_);
  removed_.push_back(item);
}

void RemovedItems::deleteRemovedItems() {
  // The list is emptied under the lock but the items are deleted outside it: the mutex is not
  // recursive, so a destructor that came back to this list would otherwise deadlock.
  std::vector<CMConfigItem*> removed;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    removed.swap(removed_);
  }
  for (CMConfigItem* item : removed) delete item;
  // Counted after the deletes, so deletedCount never runs ahead of them.
  std::lock_guard<std::mutex> hold(mutex_);
  deleted_ += static_cast<int>(removed.size());
}

std::vector<CMConfigItem*> RemovedItems::kept() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return removed_;
}

int RemovedItems::deletedCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return deleted_;
}

int PartsErrorContext::isLoadingFromDatabase() const { return parts_.loadingFromDatabase.load(); }
int PartsErrorContext::isQuiescing() const { return parts_.quiesce.isQuiescing(); }

CMDataBaseServices* PartsThreadOwner::getDataBase() const { return parts_.database.get(); }
int PartsThreadOwner::isQuiescingBecauseOfError() const { return parts_.quiesce.isQuiescingBecauseOfError(); }

// Members are built in the header's order, not this list's. The tracker is made earlier and is
// handed quiesce, references and globalVariables before they are constructed, so it may bind them
// but not use them yet.
RoleParts::RoleParts(TestPorts& testPorts)
    : ports(testPorts),
      quiesce({lock(CMConfiguration::kQuiesceLock), tracker, testPorts.getThreadTable(), backgroundLoop,
               backgroundErrors, database, nameService, sqlPath, {}, testPorts.getLog()}),
      references({registry, lock(CMConfiguration::kHandleRegistryLock), lock(CMConfiguration::kInheritedSignatureLock),
                  cleanupLock, testPorts.buildDirectory(), tracker, testPorts.buildBackground(), removedItems, clock}),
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
  // Appends without clearing, so a second call would leave two sets per root type.
  for (std::size_t i = 0; i < CMConfiguration::kRootTypes.size(); ++i) {
    rootSets.push_back(std::make_unique<CMConfigMgrItemSet>());
  }
}

}  // namespace zebtest
