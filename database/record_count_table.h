#pragma once
// CMDBHandle: one entry of the record-count table: an item (handle and parent handle)
// and the number of physical records it occupies in the data file. Entries are equal
// when both handles are.
//
// CMDBHandleTable: the record-count table, in memory only; it fills as records are
// read and written and lets the keyed store turn an update of an item never stored
// into an insert. The store looks counts up before it takes its database lock while
// readers enter counts under it, so the table guards itself with its own mutex and is
// safe from any thread; it owns its entries.

#include <cstddef>
#include <mutex>
#include <unordered_set>

#include "objectmodel/config_handle.h"

class CMDBHandle : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32712;

  CMDBHandle() = default;
  CMDBHandle(const CMConfigHandle& handle, const CMConfigHandle& parentHandle, int count)
      : parentHandle_(parentHandle), handle_(handle), count_(count) {}
  CMDBHandle(const CMDBHandle&) = default;
  CMDBHandle& operator=(const CMDBHandle&) = default;
  ~CMDBHandle() override = default;

  const CMConfigHandle& getHandle() const { return handle_; }
  const CMConfigHandle& getParentHandle() const { return parentHandle_; }
  int getNumDataBaseRecords() const { return count_; }
  void setNumDataBaseRecords(int count) { count_ = count; }

  bool operator==(const CMDBHandle& other) const {
    return handle_ == other.handle_ && parentHandle_ == other.parentHandle_;
  }
  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // The handle's hash: the entries of one item hash alike whatever the parent.
  unsigned hash() const override { return handle_.hash(); }
  bool isEqual(const CMCollectable* other) const override;

 private:
  CMConfigHandle parentHandle_;
  CMConfigHandle handle_;
  int count_ = 0;
};

class CMDBHandleTable : public CMMemoryManager {
 public:
  // The database's table: a prime bucket count for some thousands of items.
  static constexpr std::size_t kDataBaseBuckets = 7919;

  CMDBHandleTable() = default;
  explicit CMDBHandleTable(std::size_t buckets) : entries_(buckets) {}
  CMDBHandleTable(const CMDBHandleTable&) = delete;
  CMDBHandleTable& operator=(const CMDBHandleTable&) = delete;
  ~CMDBHandleTable() override = default;

  // Enters or changes the count of an item; a count of 0 removes its entry.
  void saveNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle, int count);
  // The item's count; 0 when it has no entry (never read or written since the start).
  int getNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle) const;
  // True when the item has an entry under any parent.
  bool hasEntryOf(const CMConfigHandle& handle) const;
  std::size_t entries() const;

 private:
  struct Hash {
    std::size_t operator()(const CMDBHandle& entry) const { return entry.hash(); }
  };

  mutable std::mutex mutex_;
  std::unordered_set<CMDBHandle, Hash> entries_;
};
