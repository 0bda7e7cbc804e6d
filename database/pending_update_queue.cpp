/*
 * Files committed writes under their parent handle and hands them out again parent by parent.
 * Writes enter at the back of a queue, the ready checks pick out queues that are neither blocked
 * nor empty, and a queue leaves the set only as a whole. The remembered last queue saves map
 * lookups and must not outlive its place in the set.
 */
#include "database/pending_update_queue.h"

#include <algorithm>
#include <utility>

#include "objectmodel/audit_log_record.h"

// Defined here, where CMAuditLogRecord is complete: destroying the unique_ptr elements needs the
// full type.
CMCommittingUnit::CMCommittingUnit() = default;
CMCommittingUnit::~CMCommittingUnit() = default;

bool DataBase_PendingUpdateQueue::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId &&
         *this == *static_cast<const DataBase_PendingUpdateQueue*>(other);
}

template <typename Write>
void CMPendingUpdateSet::place(Write&& write, const std::shared_ptr<CMCommittingUnit>& unit) {
  const CMConfigHandle& parent = write.getRecord().getKey().getParentHandle();
  // A unit's writes come in runs under one parent (the children of an item follow one
  // another): the run's queue is looked up once.
  if (lastAppended_ == nullptr || !(lastAppended_->getHandle() == parent)) {
    // try_emplace keeps a queue that already exists, and map elements keep their address through a
    // rehash, so the pointer holds across later appends.
    lastAppended_ = &queues_.try_emplace(parent, parent).first->second;
  }
  // `parent` refers into `write`, so the write is moved only after the last use of `parent`.
  lastAppended_->writes().emplace_back(std::forward<Write>(write), unit);
}

template void CMPendingUpdateSet::place(CMDeferredUpdate&&, const std::shared_ptr<CMCommittingUnit>&);
template void CMPendingUpdateSet::place(const CMDeferredUpdate&, const std::shared_ptr<CMCommittingUnit>&);

CMPendingUpdateSet::Taken CMPendingUpdateSet::take(const CMConfigHandle& parent) {
  // Otherwise the next append for this parent would go to a queue no longer in the set.
  if (lastAppended_ != nullptr && lastAppended_->getHandle() == parent) lastAppended_ = nullptr;
  return queues_.extract(parent);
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
  std::sort(ready.begin(), ready.end());
  return ready;
}

bool CMPendingUpdateSet::hasReadyParent() const {
  for (const auto& entry : queues_) {
    // The same condition as in readyParents(); the two must change together.
    if (!entry.second.isBlocked() && !entry.second.writes().empty()) return true;
  }
  return false;
}

std::size_t CMPendingUpdateSet::writeCount() const {
  std::size_t count = 0;
  for (const auto& entry : queues_) count += entry.second.writes().size();
  return count;
}
