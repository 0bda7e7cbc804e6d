#pragma once
// CMDBHandle: one entry of the record-count table: an item (handle and parent handle)
// and the number of physical records it occupies in the data file. Entries are equal
// when both handles are.
//
// CMDBHandleTable: the record-count table, in memory only; it fills as records are
// read and written and lets the keyed store turn an update of an item never stored
// into an insert. The store looks counts up before it takes its database lock while
// readers enter counts under it, so the table guards itself with its own mutex and is
// safe from any thread. It holds one entry for every item a start-up reads, so its
// entries lie in one open-addressed array (linear probing, placed by the item's handle
// alone, so that the entries of one item lie in one run) rather than one allocation
// each.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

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
  // The database's table: the slots it starts with, for some thousands of items.
  static constexpr std::size_t kDataBaseBuckets = 7919;

  CMDBHandleTable() = default;
  explicit CMDBHandleTable(std::size_t buckets);
  CMDBHandleTable(const CMDBHandleTable&) = delete;
  CMDBHandleTable& operator=(const CMDBHandleTable&) = delete;
  ~CMDBHandleTable() override = default;

  // Enters or changes the count of an item; a count of 0 removes its entry.
  void saveNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle, int count);
  // The count of one item, as a read found it.
  struct Count {
    CMConfigHandle handle;
    CMConfigHandle parentHandle;
    int count;
  };
  // The same for all the items of one read, in one hold of the mutex; the slots of later
  // items are fetched while earlier ones go in, since a start-up enters every stored
  // item into a table far larger than the processor's caches.
  void saveNumRecordsRequired(std::span<const Count> counts);
  // The item's count; 0 when it has no entry (never read or written since the start).
  int getNumRecordsRequired(const CMConfigHandle& handle, const CMConfigHandle& parentHandle) const;
  // True when the item has an entry under any parent.
  bool hasEntryOf(const CMConfigHandle& handle) const;
  // getNumRecordsRequired and hasEntryOf in one walk of the item's run: a write asks both.
  struct Lookup {
    int count = 0;
    bool itemHasEntry = false;
  };
  Lookup lookUp(const CMConfigHandle& handle, const CMConfigHandle& parentHandle) const;
  // Starts fetching the slot where the item's run begins, for a lookUp a little later:
  // the table outgrows the caches, and the database thread knows its next write's item
  // one write ahead.
  void prefetch(const CMConfigHandle& handle) const;
  std::size_t entries() const;
  // Makes room for `count` entries at once, so that a start-up that enters one for every
  // stored item moves no entry; the table is then sized to the count, with room for some
  // more, not to a power of two. Entries stay.
  void reserve(std::size_t count);
  // The entries the table holds before it grows again.
  std::size_t capacity() const;

 private:
  // A slot; count 0 marks it free (no entry holds a count of 0). Packed to the 20
  // bytes it holds: the table has a slot and a half for every stored item.
  struct [[gnu::packed, gnu::aligned(4)]] Slot {
    std::uint64_t handle = 0;
    std::uint64_t parent = 0;
    std::int32_t count = 0;
  };

  // The first slot of the run where entries of `handle` lie.
  std::size_t homeOf(std::uint64_t handle) const;
  // The slot of the entry, or the free slot that ends its run; slots_ not empty.
  std::size_t find(std::uint64_t handle, std::uint64_t parent) const;
  void grow();
  // saveNumRecordsRequired with the mutex held.
  void save(std::uint64_t item, std::uint64_t parent, int count);
  // Moves every entry into a new array of `slots` slots.
  void rehash(std::size_t slots);
  // Frees the slot and moves later entries of its run back, so no run has a gap.
  void erase(std::size_t slot);

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;  // at most 3/4 full
  std::size_t used_ = 0;
};
