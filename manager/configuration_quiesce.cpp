// Stopping the manager: a quiesce request makes every lookup answer nothing; the
// completion stops the threads and frees what the configuration holds, once.

#include "database/data_base.h"
#include "database/name_service.h"
#include "manager/application_registry.h"
#include "manager/config_work_unit.h"
#include "manager/configuration.h"
#include "manager/security_profile.h"

int CMConfiguration::startQuiesce(const CMReturnCode& code) {
  std::uint32_t none = 0;
  quiesceCode_.compare_exchange_strong(none, code.code());
  quiesceRequested_.store(1);
  return 1;
}

void CMConfiguration::completeQuiesce() {
  {
    CMLockGuard hold(configLock(kQuiesceLock), kLockExclusive);
    if (quiesced_.load() || quiescing_.exchange(1)) return;
  }
  messages().LogMessage(33);
  if (database_ != nullptr) database_->quiesce();
  if (nameService_ != nullptr) nameService_->stop();
  nameService_.reset();
  database_.reset();
  {
    CMLockGuard hold(configLock(kApplicationListLock), kLockExclusive);
    applicationRegistry_.reset();
  }
  {
    CMLockGuard hold(configLock(kHandleRegistryLock), kLockExclusive);
    registry_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    removedItems_.clearAndDestroy();
    workUnits_.clear();
  }
  // Sessions are root items too: their items go with the sets.
  rootSets_.clear();
  sqlPath_.reset();
  quiesced_.store(1);
  messages().LogMessage(34);
}
