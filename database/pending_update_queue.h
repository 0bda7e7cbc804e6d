#pragma once
// The database's queue of committed writes not yet applied to the store.
//
// CMCommittingUnit: a work unit between its commit and the end of its commit: its id
// (listed in attribute 153 of the root record), the writes still to apply and the audit
// records, written before the commit of the pass that applies its last write. Shared by its queued writes; its fields are
// guarded by the database's queue mutex.
//
// DataBase_PendingUpdateQueue: the queued writes under one parent, oldest first. A write
// leaves its queue only after it was applied, so a reader that holds the database lock
// while it takes a copy of the queue misses no write. A write that failed stays at the
// head and blocks its own queue only; the others go on.
//
// CMPendingUpdateSet: the queues by parent handle. Guarded by its owner.

#include <cstddef>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/work_unit_id.h"
#include "foundation/collectable.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/deferred_update.h"

class CMAuditLogRecord;

struct CMCommittingUnit {
  CMWorkUnitId id;
  std::size_t remaining = 0;
  int failed = 0;
  std::vector<std::unique_ptr<CMAuditLogRecord>> auditRecords;
  bool auditWritten = false;

  CMCommittingUnit();
  ~CMCommittingUnit();
};

struct CMQueuedWrite {
  // Built in its queue from the write handed over. Constructors, not an aggregate: a
  // compiler without parenthesized aggregate initialization must build it in place too.
  CMQueuedWrite(CMDeferredUpdate&& write, std::shared_ptr<CMCommittingUnit> unit)
      : write(std::move(write)), unit(std::move(unit)) {}
  CMQueuedWrite(const CMDeferredUpdate& write, std::shared_ptr<CMCommittingUnit> unit)
      : write(write), unit(std::move(unit)) {}

  CMDeferredUpdate write;
  std::shared_ptr<CMCommittingUnit> unit;
};

class DataBase_PendingUpdateQueue : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32720;

  explicit DataBase_PendingUpdateQueue(const CMConfigHandle& handle) : handle_(handle) {}

  ClassID isA() const override { return kClassId; }
  unsigned hash() const override { return handle_.hash(); }
  bool isEqual(const CMCollectable* other) const override;
  bool operator==(const DataBase_PendingUpdateQueue& other) const { return handle_ == other.handle_; }

  const CMConfigHandle& getHandle() const { return handle_; }
  std::deque<CMQueuedWrite>& writes() { return writes_; }
  const std::deque<CMQueuedWrite>& writes() const { return writes_; }
  // The head write failed: nothing of this queue is applied any more in this run.
  int isBlocked() const { return blocked_; }
  void block() { blocked_ = 1; }

 private:
  CMConfigHandle handle_;
  std::deque<CMQueuedWrite> writes_;
  int blocked_ = 0;
};

class CMPendingUpdateSet {
 public:
  CMPendingUpdateSet() = default;
  CMPendingUpdateSet(const CMPendingUpdateSet&) = delete;
  CMPendingUpdateSet& operator=(const CMPendingUpdateSet&) = delete;
  // Queues the write under its parent, built in place in the queue: a unit's writes are
  // queued by the hundred thousand under the database lock.
  void append(CMDeferredUpdate&& write, const std::shared_ptr<CMCommittingUnit>& unit) {
    place(std::move(write), unit);
  }
  void append(const CMDeferredUpdate& write, const std::shared_ptr<CMCommittingUnit>& unit) { place(write, unit); }
  // The queue of `parent`, or null. The pointer stays valid until that queue is taken.
  DataBase_PendingUpdateQueue* find(const CMConfigHandle& parent);
  // The queue of `parent` taken out of the set whole, its writes with it (empty when
  // there is none): the caller may destroy it anywhere, on another thread too.
  using Taken = std::unordered_map<CMConfigHandle, DataBase_PendingUpdateQueue>::node_type;
  Taken take(const CMConfigHandle& parent);
  // The writes queued under `parent`, oldest first.
  std::vector<CMDeferredUpdate> copyOf(const CMConfigHandle& parent) const;
  // The parents whose queue has a write that can be applied, in the byte order of their
  // handles, which is the keyed data file's order of their records: a long run of
  // writes then adds at the file's end, filling its pages, where an order by hash put
  // every parent's records between others and left split pages half empty.
  std::vector<CMConfigHandle> readyParents() const;
  // Whether readyParents() would name any: asked by waiters on every change of the
  // queue, so it builds no list.
  bool hasReadyParent() const;
  bool empty() const { return queues_.empty(); }
  std::size_t writeCount() const;

 private:
  template <typename Write>
  void place(Write&& write, const std::shared_ptr<CMCommittingUnit>& unit);

  std::unordered_map<CMConfigHandle, DataBase_PendingUpdateQueue> queues_;
  // The queue the last append went to (the map's entries stay put until taken); null
  // once it is taken.
  DataBase_PendingUpdateQueue* lastAppended_ = nullptr;
};
