#include "manager/config_work_unit.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "foundation/slot_table.h"
#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/data_base_services.h"
#include "objectmodel/handle_bits.h"

namespace {

constexpr const char* kTraceUnit = "ZEBCCMWU";
// The writes a unit's lists may have room for and still be kept for the thread's next
// unit (a request of an import writes a few hundred), and the slots of a kept index.
constexpr std::size_t kSpareWrites = 1024;
constexpr std::size_t kKeptSlots = 4 * kSpareWrites;
constinit const zebhost::TraceUnit kTrace(kTraceUnit);

using Kind = CMDeferredUpdate::_Kind;

// The one write that takes a record from its state before the unit to its state after
// the latest write. A record whose first write in the unit is an update or a delete was
// stored before; one whose first write is an insert was not. So the latest write decides
// whether the record is there at the end, and the first one whether the store has it
// now: stored and kept is an update with the latest image, stored and deleted a delete,
// new and kept an insert, new and deleted nothing at all (`drop`). Taking the kinds in
// pairs instead would turn an update, a delete and an insert into a delete, losing the
// record, or write an insert over a stored record, which a relational store refuses.
Kind finalKind(Kind first, Kind latest, bool& drop) {
  const bool storedBefore = first != Kind::kInsert;
  const bool keptAfter = latest != Kind::kDelete;
  drop = !storedBefore && !keptAfter;
  if (keptAfter) return storedBefore ? Kind::kUpdate : Kind::kInsert;
  return Kind::kDelete;
}

void traceWrite(const char* what, const CMReturnedDataRecord& record, int kind) {
  char handle[CMConfigHandle::kExternCharSize];
  char parent[CMConfigHandle::kExternCharSize];
  zebhost::tracePrintf(kTraceUnit, "%s CMDeferredDBUpdate for Handle=%s ParentHandle=%s Type=%i", what,
                       record.getKey().getHandle().getExternChar(handle, sizeof handle),
                       record.getKey().getParentHandle().getExternChar(parent, sizeof parent), kind);
}

const CMDataBaseKey& keyAt(const std::vector<CMDeferredUpdate>& writes, std::size_t position) {
  return writes[position].getRecord().getKey();
}

bool sameRecord(const CMDataBaseKey& a, const CMDataBaseKey& b) {
  return a.getHandle() == b.getHandle() && a.getParentHandle() == b.getParentHandle();
}

}  // namespace

// ---- the index of the writes ----

std::uint64_t CMConfigWorkUnit::WriteIndex::hashOf(const CMDataBaseKey& key) {
  const std::uint64_t mixed = (handleBits(key.getParentHandle()) * 0x9E3779B97F4A7C15ull) ^ handleBits(key.getHandle());
  return mixed * 0xC2B2AE3D27D4EB4Full;
}

std::size_t CMConfigWorkUnit::WriteIndex::find(const CMDataBaseKey& key,
                                               const std::vector<CMDeferredUpdate>& writes) const {
  if (used_ == 0) return kNone;
  const std::uint64_t hash = hashOf(key);
  const std::uint8_t tag = zebslots::tag(hash);
  for (std::size_t i = zebslots::home(hash, slots_.size());; i = zebslots::next(i, slots_.size())) {
    const std::uint8_t found = tags_[i];
    if (found == 0) return kNone;
    if (found != tag) continue;
    const Slot& slot = slots_[i];
    if (slot.hash == hash && sameRecord(keyAt(writes, slot.held - 1), key)) return slot.held - 1;
  }
}

void CMConfigWorkUnit::WriteIndex::put(std::size_t i, const Slot& slot) {
  slots_[i] = slot;
  tags_[i] = slot.held != 0 ? zebslots::tag(slot.hash) : 0;
}

void CMConfigWorkUnit::WriteIndex::place(const Slot& slot) {
  std::size_t i = zebslots::home(slot.hash, slots_.size());
  while (tags_[i] != 0) i = zebslots::next(i, slots_.size());
  put(i, slot);
}

void CMConfigWorkUnit::WriteIndex::resize(std::size_t length) {
  std::vector<Slot> old(length);
  old.swap(slots_);
  tags_.assign(length, 0);
  for (const Slot& slot : old) {
    if (slot.held != 0) place(slot);
  }
}

void CMConfigWorkUnit::WriteIndex::addLast(const std::vector<CMDeferredUpdate>& writes) {
  if (slots_.empty() || zebslots::overfull(used_ + 1, slots_.size())) resize(zebslots::lengthFor(2 * (used_ + 1)));
  place(Slot{hashOf(keyAt(writes, writes.size() - 1)), writes.size()});
  ++used_;
}

void CMConfigWorkUnit::WriteIndex::dropAt(std::size_t position, const std::vector<CMDeferredUpdate>& writes) {
  std::size_t hole = zebslots::home(hashOf(keyAt(writes, position)), slots_.size());
  while (slots_[hole].held != position + 1) hole = zebslots::next(hole, slots_.size());
  // The run after the hole moves back wherever its entries' probes pass the hole.
  const std::size_t length = slots_.size();
  for (std::size_t at = zebslots::next(hole, length); tags_[at] != 0; at = zebslots::next(at, length)) {
    if (zebslots::mayFill(hole, at, zebslots::home(slots_[at].hash, length))) {
      put(hole, slots_[at]);
      hole = at;
    }
  }
  put(hole, Slot{});
  --used_;
  for (Slot& slot : slots_) {
    if (slot.held > position + 1) --slot.held;
  }
}

void CMConfigWorkUnit::WriteIndex::rebuild(const std::vector<CMDeferredUpdate>& writes) {
  used_ = writes.size();
  slots_.assign(zebslots::lengthFor(writes.size()), Slot{});
  tags_.assign(slots_.size(), 0);
  for (std::size_t i = 0; i < writes.size(); ++i) place(Slot{hashOf(keyAt(writes, i)), i + 1});
}

void CMConfigWorkUnit::WriteIndex::reserve(std::size_t entries) {
  if (zebslots::overfull(entries, slots_.size())) resize(zebslots::lengthFor(entries));
}

void CMConfigWorkUnit::WriteIndex::clear() {
  used_ = 0;
  if (slots_.size() <= kKeptSlots) {
    // The slots are cleared too: growing the index places again every slot that holds a
    // position, whatever its tag.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    std::fill(tags_.begin(), tags_.end(), std::uint8_t{0});
    return;
  }
  slots_.clear();
  slots_.shrink_to_fit();
  tags_.clear();
  tags_.shrink_to_fit();
}

// ---- the storage a thread keeps ----

// A unit's lists grow from nothing, and each growth moves what they hold and touches
// fresh pages. A request that writes many records (an import's) would pay for that
// every time, so a unit that ends leaves its emptied lists to its thread, and the
// thread's next unit starts with them. Lists past a usual size are freed instead: a
// thread does not keep the room of one very large unit for good.
struct CMConfigWorkUnit::Storage {
  std::vector<CMDeferredUpdate> writes;
  std::vector<CMDeferredUpdate::_Kind> firstKinds;
  WriteIndex positions;
  std::vector<std::function<void()>> backOutActions;
};

// Frees the thread's storage when the thread ends. Units that end later on the thread
// (during the destruction of its other objects) keep nothing: the plain pointer and flag
// below stay readable until the thread is gone.
struct CMConfigWorkUnit::SpareOwner {
  ~SpareOwner() {
    delete spare_;
    spare_ = nullptr;
    threadEnding_ = true;
  }
};

thread_local CMConfigWorkUnit::Storage* CMConfigWorkUnit::spare_ = nullptr;
thread_local bool CMConfigWorkUnit::threadEnding_ = false;

void CMConfigWorkUnit::swapStorage(Storage& other) {
  writes_.swap(other.writes);
  firstKinds_.swap(other.firstKinds);
  std::swap(positions_, other.positions);
  backOutActions_.swap(other.backOutActions);
}

void CMConfigWorkUnit::takeSpareStorage() {
  if (spare_ != nullptr) swapStorage(*spare_);
}

void CMConfigWorkUnit::keepStorageAsSpare() {
  if (threadEnding_ || writes_.capacity() > kSpareWrites || backOutActions_.capacity() > kSpareWrites) return;
  // Registered with the thread when it first keeps storage.
  static thread_local SpareOwner owner;
  if (spare_ == nullptr) {
    spare_ = new Storage;
  } else if (spare_->writes.capacity() >= writes_.capacity()) {
    return;
  }
  writes_.clear();
  firstKinds_.clear();
  positions_.clear();
  backOutActions_.clear();
  swapStorage(*spare_);
}

// ---- the unit ----

CMConfigWorkUnit::CMConfigWorkUnit() { takeSpareStorage(); }
CMConfigWorkUnit::CMConfigWorkUnit(CMWorkUnitOwner* owner) : owner_(owner) { takeSpareStorage(); }
CMConfigWorkUnit::~CMConfigWorkUnit() { keepStorageAsSpare(); }

int CMConfigWorkUnit::insert(CMReturnedDataRecord record) {
  return queue(CMDeferredUpdate::kInsert, std::move(record), "insert");
}

int CMConfigWorkUnit::update(CMReturnedDataRecord record) {
  return queue(CMDeferredUpdate::kUpdate, std::move(record), "update");
}

int CMConfigWorkUnit::Delete(CMReturnedDataRecord record) {
  return queue(CMDeferredUpdate::kDelete, std::move(record), "delete");
}

int CMConfigWorkUnit::isStopping() const {
  return stoppingOnError_ || (owner_ != nullptr && owner_->isQuiescingBecauseOfError());
}

int CMConfigWorkUnit::queue(Kind kind, CMReturnedDataRecord&& record, const char* operation) {
  if (!isActive() || failed_ || isStopping()) {
    char handle[CMConfigHandle::kExternCharSize];
    zebhost::tracePrintf(kTraceUnit, "%s of record %s refused: %s", operation,
                         record.getKey().getHandle().getExternChar(handle, sizeof handle),
                         !isActive() ? "the work unit is not active"
                         : failed_   ? "the work unit failed"
                                     : "the configuration is stopping");
    return 0;
  }
  // A name no store would take is refused before the unit logs anything: refused only
  // when the store applies it, the committed unit would fail after its commit.
  if (kind != CMDeferredUpdate::kDelete && !record.getData().nameFits()) {
    char handle[CMConfigHandle::kExternCharSize];
    zebhost::tracePrintf(kTraceUnit, "%s of record %s refused: a name of %zu characters is longer than %zu", operation,
                         record.getKey().getHandle().getExternChar(handle, sizeof handle),
                         record.getData().getName().size(), CMRecordData::kMaxObjectName);
    return 0;
  }
  if (kTrace.on(zebhost::kTraceDetail)) traceWrite("Creating", record, kind);
  const std::size_t index = positions_.find(record.getKey(), writes_);
  if (index == WriteIndex::kNone) {
    writes_.emplace_back(kind, std::move(record));
    firstKinds_.push_back(kind);
    positions_.addLast(writes_);
    return 1;
  }
  bool drop = false;
  const Kind merged = finalKind(firstKinds_[index], kind, drop);
  if (part_.open && index < part_.writes) {
    part_.changed.push_back({index, writes_[index], firstKinds_[index], drop});
    if (drop) --part_.writes;
  }
  if (drop) {
    positions_.dropAt(index, writes_);
    writes_.erase(writes_.begin() + static_cast<std::ptrdiff_t>(index));
    firstKinds_.erase(firstKinds_.begin() + static_cast<std::ptrdiff_t>(index));
  } else {
    writes_[index].replace(merged, std::move(record));
  }
  return 1;
}

void CMConfigWorkUnit::saveAuditLogRecord(const CMAuditLogRecord& record) {
  auditRecords_.emplace_back(record.clone());
}

void CMConfigWorkUnit::onBackOut(std::function<void()> action) { backOutActions_.push_back(std::move(action)); }

void CMConfigWorkUnit::beginPart() {
  part_ = Part{true, writes_.size(), auditRecords_.size(), backOutActions_.size(), failed_, {}};
}

void CMConfigWorkUnit::endPart() { part_ = Part{}; }

void CMConfigWorkUnit::backOutPart() {
  if (!part_.open) return;
  // The part's steps run while its writes are still queued; anything they queue in turn
  // is taken back with the rest.
  std::vector<std::function<void()>> steps(
      std::make_move_iterator(backOutActions_.begin() + static_cast<std::ptrdiff_t>(part_.backOutActions)),
      std::make_move_iterator(backOutActions_.end()));
  backOutActions_.resize(part_.backOutActions);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
  backOutActions_.resize(part_.backOutActions);
  // Writes only ever append or change in place or drop one: the earlier writes still
  // there are the front of the list.
  writes_.erase(writes_.begin() + static_cast<std::ptrdiff_t>(part_.writes), writes_.end());
  firstKinds_.erase(firstKinds_.begin() + static_cast<std::ptrdiff_t>(part_.writes), firstKinds_.end());
  for (auto it = part_.changed.rbegin(); it != part_.changed.rend(); ++it) {
    const auto at = static_cast<std::ptrdiff_t>(it->index);
    if (it->dropped) {
      writes_.insert(writes_.begin() + at, it->write);
      firstKinds_.insert(firstKinds_.begin() + at, it->firstKind);
    } else {
      writes_[it->index] = it->write;
      firstKinds_[it->index] = it->firstKind;
    }
  }
  positions_.rebuild(writes_);
  auditRecords_.erase(auditRecords_.begin() + static_cast<std::ptrdiff_t>(part_.auditRecords), auditRecords_.end());
  failed_ = part_.failed;
  part_ = Part{};
}

void CMConfigWorkUnit::carryGlobalVariables(const CMSymParmSet& variables) { variables_.merge(variables); }

void CMConfigWorkUnit::reserve(std::size_t writes) {
  writes_.reserve(writes_.size() + writes);
  firstKinds_.reserve(firstKinds_.size() + writes);
  positions_.reserve(writes_.size() + writes);
  // A writer keeps a back-out step with each write.
  backOutActions_.reserve(backOutActions_.size() + writes);
}

void CMConfigWorkUnit::enterLevel() { ++level_; }

int CMConfigWorkUnit::endLevel(int success, CMDataBaseServices* database, CMReturnCode& result) {
  result = CMReturnCode();
  if (level_ == 0) return 0;
  if (!success) failed_ = 1;
  if (--level_ > 0) return 0;
  if (failed_ || isStopping()) {
    backout();
    result = CMReturnCode::kWorkEnded;
  } else {
    result = commit(database);
  }
  return 1;
}

CMReturnCode CMConfigWorkUnit::commit(CMDataBaseServices* database) {
  // A unit that writes nothing commits nothing: its audit records, which tell of
  // changes that were to be stored, are dropped unwritten. Variables alone are stored.
  if (writes_.empty() && variables_.isEmpty()) {
    clear();
    backOutActions_.clear();
    return CMReturnCode();
  }
  if (database == nullptr) {
    zebhost::tracePrintf(kTraceUnit, "commit of %zu writes failed: no database", writes_.size());
    backout();
    return CMReturnCode::kNotStored;
  }
  std::vector<const CMAuditLogRecord*> audit;
  audit.reserve(auditRecords_.size());
  for (const auto& record : auditRecords_) audit.push_back(record.get());
  int committed = 0;
  // The writes are cleared once committed: the database may take them rather than copy.
  if (variables_.isEmpty()) {
    committed = database->applyWritesTaking(writes_, audit, variables_);
  } else {
    auto store = [&] { return database->applyWritesTaking(writes_, audit, variables_); };
    committed = owner_ != nullptr ? owner_->commitGlobalVariables(variables_, store) : store();
  }
  if (committed == 0 && database->hasStopped() != 0) {
    // The configuration is stopping and its database took no more units: the work ends
    // as work refused while stopping does, not as a failure of the store.
    zebhost::tracePrintf(kTraceUnit, "commit of %zu writes refused: the database has stopped", writes_.size());
    backout();
    return CMReturnCode::kWorkEnded;
  }
  if (committed == 0) {
    zebhost::tracePrintf(kTraceUnit, "commit of %zu writes refused by the database", writes_.size());
    backout();
    if (owner_ != nullptr) owner_->dataBaseError("commit");
    return CMReturnCode::kNotStored;
  }
  clear();
  backOutActions_.clear();
  return CMReturnCode();
}

void CMConfigWorkUnit::backout() {
  pendingBackOut_.insert(pendingBackOut_.end(), std::make_move_iterator(backOutActions_.begin()),
                         std::make_move_iterator(backOutActions_.end()));
  backOutActions_.clear();
  clear();
}

void CMConfigWorkUnit::runBackOutActions() {
  // The steps may start new work on this thread; they find the unit empty.
  std::vector<std::function<void()>> actions;
  actions.swap(pendingBackOut_);
  // Newest first, as an undo goes: a later writer may depend on what an earlier one did.
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
}

int CMConfigWorkUnit::endThreadLevel(int success, CMReturnCode& result) {
  return endLevel(success, owner_ != nullptr ? owner_->getDataBase() : nullptr, result);
}

int CMConfigWorkUnit::leaveLevel(int success, CMDataBaseServices* database) {
  if (level_ == 0) return 0;
  CMReturnCode result;
  if (!endLevel(success, database, result)) return success ? 1 : 0;
  runBackOutActions();
  return result.OK() ? 1 : 0;
}

void CMConfigWorkUnit::abandon() {
  level_ = 0;
  backout();
}

void CMConfigWorkUnit::clear() {
  writes_.clear();
  firstKinds_.clear();
  positions_.clear();
  auditRecords_.clear();
  variables_.clear();
  failed_ = 0;
  part_ = Part{};
}
