// Stopping the manager through its quiesce control: a quiesce request makes every
// lookup answer nothing; the completion stops and frees the parts once, the items
// (below) after the database.

#include "database/data_base.h"
#include "database/data_base_backup.h"
#include "database/name_service.h"
#include "foundation/component_trace.h"
#include "foundation/substitution_text.h"
#include "manager/config_work_unit.h"
#include "manager/configuration.h"

#include <cstdint>

#include "host/anchor.h"
#include "manager/saved_background_error.h"
#include "database/data_base.h"
#include "database/name_service.h"
#include "manager/application_registry.h"
#include "manager/config_work_unit.h"
#include "manager/security_profile.h"

int CMConfiguration::startQuiesce(const CMReturnCode& code) { return quiesce_.startQuiesce(code); }

CMReturnCode CMConfiguration::getTerminationReturnCode() {
  std::uint32_t code = 0;
  if (!zebhost::lastTerminationCode(&code)) return CMReturnCode();
  return CMQuiesceControl::getTerminationReturnCode();
}

int CMConfiguration::completeQuiesce() { return quiesce_.completeQuiesce(); }

int CMConfiguration::isQuiescing() const { return quiesce_.isQuiescing(); }

void CMConfiguration::runBackground() {
  if (CMBackgroundRunner* loop = backgroundLoop_.load(std::memory_order_acquire)) {
    quiesce_.runBackground(*loop);
  } else if (isQuiescing()) {
    // Without a loop there is nothing to wait for: a requested shutdown is carried out.
    quiesce_.completeQuiesceIfNeeded();
  }
}

void CMConfiguration::threadRemoved(int remaining) { quiesce_.threadRemoved(remaining); }

void CMConfiguration::deleteApplicationsAndItems() {
  realNodeName_.clear();
  originNodeName_.clear();
  {
    CMLockGuard hold(configLock(kApplicationListLock), kLockExclusive);
    applicationRegistry_.close();
  }
  {
    CMLockGuard hold(configLock(kHandleRegistryLock), kLockExclusive);
    registry_.clear();
  }
  // Sessions are root items too: their items go with the sets. The sets leave the
  // configuration first, so an item that takes itself out while it is deleted finds
  // no set half destroyed.
  auto sets = std::move(rootSets_);
  rootSets_.clear();
  sets.clear();
  items_.destroyRemovedItems();
}
