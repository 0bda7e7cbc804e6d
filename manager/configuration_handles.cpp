// Handle counters and the global attributes that keep them: one permanent and one
// temporary counter per row of the next-handle table, under configuration lock 3.

#include <algorithm>

#include "database/data_base.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/framework_attributes.h"

const std::array<int, CMConfiguration::kNextHandleRows> CMConfiguration::kNextHandleTypes = {
    1, 2, 3, 4, 5, 6, 65, 12, 11, 10, 28, 27, 26, 32, 34, 33, 35, 36, 37, 38, 39, 64, 7, 15, 66, 40,
};

int CMConfiguration::nextHandleRow(int type) {
  auto it = std::find(kNextHandleTypes.begin(), kNextHandleTypes.end(), type);
  return it == kNextHandleTypes.end() ? -1 : static_cast<int>(it - kNextHandleTypes.begin());
}

CMConfigHandle CMConfiguration::assignNewHandleId(const CMObjectType& type, int temporary) {
  CMLockGuard hold(configLock(kHandleIdLock), kLockExclusive);
  if (isQuiescing()) return CMConfigHandle();
  const int row = nextHandleRow(type.getType());
  if (row < 0) return CMConfigHandle();
  std::int32_t& counter = (temporary ? nextTemporary_ : nextPermanent_)[static_cast<std::size_t>(row)];
  if (counter == -1) {
    messages().LogError(28, type.getType());
    return CMConfigHandle();
  }
  const unsigned long id = static_cast<std::uint32_t>(counter);
  // The counter reads -1 once the last id was handed out, so no id is given twice.
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
  if (!temporary && savedRow_[static_cast<std::size_t>(row)]) globalsChanged_.store(1);
  return temporary ? CMConfigHandle::createTemporaryHandle(type, id) : CMConfigHandle::createPermanentHandle(type, id);
}

void CMConfiguration::resetNewHandleId(int type) {
  CMLockGuard hold(configLock(kHandleIdLock), kLockExclusive);
  const int row = nextHandleRow(type);
  if (row < 0) return;
  savedRow_[static_cast<std::size_t>(row)] = 0;
  nextPermanent_[static_cast<std::size_t>(row)] = 1;
}

std::uint32_t CMConfiguration::rebuildNextHandleTable(const CMConfigHandle& parent) {
  CMReturnedRecordSet records;
  if (!CMDataBaseKey(parent, CMConfigHandle()).Get(database_.get(), records, 1)) return CMReturnCode(6039u).code();
  records.waitForAllRecords();
  std::vector<CMConfigHandle> children;
  while (CMReturnedDataRecord* record = records.get()) {
    children.push_back(record->getKey().getHandle());
    delete record;
  }
  for (const CMConfigHandle& child : children) {
    const int row = nextHandleRow(child.getType().getType());
    const auto id = static_cast<std::int32_t>(child.getId());
    if (row >= 0 && id >= nextPermanent_[static_cast<std::size_t>(row)]) {
      nextPermanent_[static_cast<std::size_t>(row)] = id + 1;
    }
    if (const std::uint32_t rc = rebuildNextHandleTable(child); rc != 0) return rc;
  }
  return 0;
}

void CMConfiguration::saveGlobalAttributes(int force) {
  if (database_ == nullptr) return;
  CMLockGuard hold(configLock(kHandleIdLock), kLockExclusive);
  if (!force && !globalsChanged_.load()) return;
  CMAttributeSet set;
  auto* counters = new CMAttribute(cmattr::kNextHandleId, 0);
  for (std::int32_t counter : nextPermanent_) counters->setValue(static_cast<long>(counter));
  set.insert(counters);
  {
    CMLockGuard variables(configLock(kGlobalVariablesLock), kLockShared);
    if (!globals_.isEmpty()) set.insert(new CMAttribute(globals_));
  }
  database_->saveGlobalAttributes(set);
  globalsChanged_.store(0);
}
