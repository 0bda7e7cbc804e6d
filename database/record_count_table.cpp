#include "database/record_count_table.h"

#include <algorithm>

bool CMDBHandle::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && *this == *static_cast<const CMDBHandle*>(other);
}

void CMDBHandleTable::saveNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle,
                                             int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const CMDBHandle probe(handle, parentHandle, count);
  const auto it = entries_.find(probe);
  // Every read enters the count it found, mostly the one the table holds already: that
  // costs a lookup, not a new entry.
  if (it != entries_.end() && it->getNumDataBaseRecords() == count) return;
  if (it != entries_.end()) entries_.erase(it);
  if (count != 0) entries_.insert(probe);
}

int CMDBHandleTable::getNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(CMDBHandle(handle, parentHandle, 0));
  return it == entries_.end() ? 0 : it->getNumDataBaseRecords();
}

bool CMDBHandleTable::hasEntryOf(const CMConfigHandle& handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The entries of one item hash alike whatever the parent: they share a bucket.
  const std::size_t bucket = entries_.bucket(CMDBHandle(handle, CMConfigHandle(), 0));
  return std::any_of(entries_.begin(bucket), entries_.end(bucket),
                     [&](const CMDBHandle& entry) { return entry.getHandle() == handle; });
}

std::size_t CMDBHandleTable::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
