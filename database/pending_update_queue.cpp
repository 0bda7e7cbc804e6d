#include "database/pending_update_queue.h"

#include <utility>

#include "objectmodel/audit_log_record.h"

CMCommittingUnit::CMCommittingUnit() = default;
CMCommittingUnit::~CMCommittingUnit() = default;

bool DataBase_PendingUpdateQueue::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId &&
         *this == *static_cast<const DataBase_PendingUpdateQueue*>(other);
}

void CMPendingUpdateSet::append(CMDeferredUpdate write, const std::shared_ptr<CMCommittingUnit>& unit) {
  const CMConfigHandle parent = write.getRecord().getKey().getParentHandle();
  auto found = queues_.try_emplace(parent, parent).first;
  found->second.writes().push_back({std::move(write), unit});
}

DataBase_PendingUpdateQueue* CMPendingUpdateSet::find(const CMConfigHandle& parent) {
  auto found = queues_.find(parent);
  return found != queues_.end() ? &found->second : nullptr;
}

std::vector<CMDeferredUpdate> CMPendingUpdateSet::copyOf(const CMConfigHandle& parent) const {
  std::vector<CMDeferredUpdate> copy;
  auto found = queues_.find(parent);
  if (found == queues_.end()) return copy;
  copy.reserve(found->second.writes().size());
  for (const CMQueuedWrite& queued : found->second.writes()) copy.push_back(queued.write);
  return copy;
}

std::vector<CMConfigHandle> CMPendingUpdateSet::readyParents() const {
  std::vector<CMConfigHandle> ready;
  for (const auto& [parent, queue] : queues_) {
    if (!queue.isBlocked() && !queue.writes().empty()) ready.push_back(parent);
  }
  return ready;
}

std::size_t CMPendingUpdateSet::writeCount() const {
  std::size_t count = 0;
  for (const auto& entry : queues_) count += entry.second.writes().size();
  return count;
}
