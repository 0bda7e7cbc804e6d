// How an item stores its record: through the calling thread's work unit, never
// directly; which write (insert, update, delete or none) the item's state asks for; and
// the deletion of the stored records of a whole subtree.

#include "objectmodel/config_item.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/config_environment.h"
#include "host/trace.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kTraceUnit = "ZEBCCMCO";
// The name read for the record: one character more than a store holds, so that a longer
// name shows as too long and the write is refused instead of storing a cut name.
constexpr int kStoredNameSize = static_cast<int>(CMRecordData::kMaxObjectName) + 2;

}  // namespace

CMItemWorkUnit* CMConfigItem::createWorkUnit() const {
  CMConfigurationPorts* configuration = getConfiguration();
  return configuration ? configuration->store().getWorkUnit() : nullptr;
}

int CMConfigItem::doneWithWorkUnit(CMItemWorkUnit* unit, int success) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (unit == nullptr || configuration == nullptr) return success ? 1 : 0;
  return configuration->store().doneWithWorkUnit(success);
}

int CMConfigItem::updateDataBase(int force) {
  if (!attributesChanged_) return 1;
  // A released attribute set that could not be read back is empty: writing it would
  // wipe the stored attributes. It is read back first, or nothing is written.
  if (attributes_.isRestoreRequired() && !attributes_.restoreFromDataBase()) {
    char handle[CMConfigHandle::kExternCharSize];
    zebhost::tracePrintf(kTraceUnit, "Record of item %s not written: its attributes could not be read back",
                         getHandle().getExternChar(handle, sizeof handle));
    return 0;
  }
  CMItemHold hold(*this, kLockExclusive);
  // Decided before the stamps of the change are added, which would otherwise always
  // count as defined attributes of their own.
  const bool prototypeOnly = modelInherited_ && attributesAreNull() && !force;
  if (prototypeOnly && !inDatabase_) {
    // Fully described by its prototype: no record.
    attributesChanged_ = 0;
    return 1;
  }
  CMWorkUnitScope work(getConfiguration());
  CMItemWorkUnit* unit = work.unit();
  if (unit == nullptr) return 0;
  const bool deleteRecord = prototypeOnly && isLeaf();
  if (!deleteRecord) setUpdateTime();

  const int wasInDatabase = inDatabase_;
  int nowInDatabase = 1;
  // The values before the change, handed back should the write be backed out.
  std::unique_ptr<CMAttributeSet> original;
  // Shared with the back-out step when there are such values.
  std::shared_ptr<std::unique_ptr<CMAttributeSet>> kept;
  int result = runRecoveryScope(
      kTraceUnit, "updateDataBase",
      [&]() -> int {
        // A record is kept under permanent handles only: a parent that has none yet gets
        // one and is stored first, so the record can be found again after a restart.
        const CMDataBaseKey key(parent_ ? parent_->getPermanentHandle(1) : CMConfigHandle(), getPermanentHandle(0));
        std::string text;
        {
          // The change is taken as written in the same hold of the attribute set that
          // reads the text: a change made after the read marks the item again, so its
          // own store writes it, never lost to this one's end.
          CMAttributeSetHold attributesHold(attributes_, kLockExclusive);
          attributesChanged_ = 0;
          if (change_) {
            original = std::move(change_->originalAttributes);
            dropEmptyChangeState();
          }
          if (!deleteRecord) {
            // Read through the plain set: the hold above covers the reading.
            const CMAttributeSet& plain = attributes_;
            text.resize(static_cast<std::size_t>(plain.CMAttributeSet::getCharAttributeSize()));
            plain.CMAttributeSet::getCharAttribute(text.data(), static_cast<int>(text.size()));
            text.resize(std::strlen(text.c_str()));
          }
        }
        if (deleteRecord) {
          // The stored record is gone afterwards: the next change must insert again.
          nowInDatabase = 0;
          return unit->Delete(CMReturnedDataRecord(key, CMRecordData()));
        }
        char name[kStoredNameSize] = {};
        getName(name, sizeof name);
        name[kStoredNameSize - 1] = '\0';
        // The text moves on into the unit's write: a big set is not copied again.
        CMRecordData data(objectType_, basedOn_ ? basedOn_->getHandle() : CMConfigHandle(), getResourceType(),
                          nullptr, 0, name);
        data.adoptAttributeString(std::move(text));
        CMReturnedDataRecord record(key, std::move(data));
        return inDatabase_ ? unit->update(std::move(record)) : unit->insert(std::move(record));
      },
      [](const CMException&) { return 0; });
  if (result) {
    // Should the unit back out at an outer level, the record was never written: the
    // change is due again and the stored state is the one before.
    const auto backOut = [](CMConfigItem& item, int storedBefore, std::unique_ptr<CMAttributeSet>& before) {
      CMItemHold again(item, kLockExclusive);
      CMAttributeSetHold attributesHold(item.attributes_, kLockExclusive);
      item.attributesChanged_ = 1;
      item.inDatabase_ = storedBefore;
      if (before && item.originalAttributes() == nullptr) item.changeState().originalAttributes = std::move(before);
    };
    if (original == nullptr) {
      // A new item has no values before: a step this small is kept without an
      // allocation of its own, which counts when a unit makes every item of a file.
      unit->onBackOut([this, wasInDatabase, backOut] {
        std::unique_ptr<CMAttributeSet> none;
        backOut(*this, wasInDatabase, none);
      });
    } else {
      kept = std::make_shared<std::unique_ptr<CMAttributeSet>>(std::move(original));
      unit->onBackOut([this, wasInDatabase, backOut, kept] { backOut(*this, wasInDatabase, *kept); });
    }
  }
  if (!work.end(result)) result = 0;
  if (result) {
    inDatabase_ = nowInDatabase;
  } else {
    // The change stays due (and its original values kept), so that memory and store
    // are told apart and the next store writes it.
    CMAttributeSetHold attributesHold(attributes_, kLockExclusive);
    attributesChanged_ = 1;
    std::unique_ptr<CMAttributeSet> before = kept ? std::move(*kept) : std::move(original);
    if (before && originalAttributes() == nullptr) changeState().originalAttributes = std::move(before);
  }
  return result;
}

int CMConfigItem::deleteFromDataBase(int force) {
  if (modelInherited_) return deletePrototypeInheritedFromDataBase(force);
  if (!inDatabase_) return 1;
  CMWorkUnitScope work(getConfiguration());
  CMItemWorkUnit* unit = work.unit();
  if (unit == nullptr) return 0;
  int result = 0;
  {
    CMItemHold hold(*this, kLockExclusive);
    result = runRecoveryScope(
        kTraceUnit, "deleteFromDataBase",
        [&]() -> int {
          // The key the record was stored under: permanent handles, the parent's stored
          // first when it has none yet (as updateDataBase builds it).
          const CMConfigHandle own = getPermanentHandle(0);
          const CMDataBaseKey key(parent_ ? parent_->getPermanentHandle(1) : CMConfigHandle(), own);
          int deleted = unit->Delete(CMReturnedDataRecord(key, CMRecordData()));
          if (deleted && basedOn_ != nullptr) deleted = deleteChildRecordsFromDatabase(getConfiguration(), own);
          return deleted;
        },
        [](const CMException&) { return 0; });
  }
  if (result) {
    unit->onBackOut([this] {
      CMItemHold again(*this, kLockExclusive);
      inDatabase_ = 1;
    });
  }
  if (!work.end(result)) result = 0;
  if (result) inDatabase_ = 0;
  return result;
}

int CMConfigItem::deleteChildRecordsFromDatabase(CMConfigurationPorts* configuration,
                                                 const CMConfigHandle& handle) {
  CMWorkUnitScope work(configuration);
  CMItemWorkUnit* unit = work.unit();
  int result = 1;
  CMDataBaseServices* database = configuration ? configuration->store().getDataBase() : nullptr;
  if (database != nullptr) {
    CMReturnedRecordSet records;
    result = CMDataBaseKey(handle, CMConfigHandle()).Get(database, records, 0) ? 1 : 0;
    records.waitForAllRecords();
    while (result) {
      std::unique_ptr<CMReturnedDataRecord> record(records.get());
      if (!record) break;
      // Grandchildren first: a failure then never leaves records below a deleted one.
      result = deleteChildRecordsFromDatabase(configuration, record->getKey().getHandle());
      if (result) result = unit ? unit->Delete(CMReturnedDataRecord(record->getKey(), CMRecordData())) : 0;
    }
  }
  if (!work.end(result)) result = 0;
  return result;
}
