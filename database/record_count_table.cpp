#include "database/record_count_table.h"

bool CMDBHandle::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && *this == *static_cast<const CMDBHandle*>(other);
}

void CMDBHandleTable::saveNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle,
                                             int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const CMDBHandle probe(handle, parentHandle, count);
  entries_.erase(probe);
  if (count != 0) entries_.insert(probe);
}

int CMDBHandleTable::getNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(CMDBHandle(handle, parentHandle, 0));
  return it == entries_.end() ? 0 : it->getNumDataBaseRecords();
}

std::size_t CMDBHandleTable::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
