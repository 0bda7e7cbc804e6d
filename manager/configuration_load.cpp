// Loading the stored items at start-up: the installed applications first (the
// applications make the other items), then the prototype roots, then the rest.

#include <algorithm>

#include "database/data_base.h"
#include "foundation/lock.h"
#include "manager/configuration.h"
#include "objectmodel/attribute_block_arena.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/item_hold.h"

namespace {

constexpr int kPrototypeRootTypes[] = {CMObjectType::kResourceModelRoot, CMObjectType::kGroupModelRoot,
                                       CMObjectType::kSystemModelRoot};

}  // namespace

CMConfigItem* CMConfiguration::createStoredItem(CMObjectType type, const CMResourceType& resourceType,
                                                const char* attributeText) {
  CMConfigItem* item =
      items_.createNewItem({.type = type, .resourceType = resourceType, .attributeText = attributeText}).item;
  if (item == nullptr) return nullptr;
  item->setAttributesChanged(1);
  item->updateDataBase(0);
  return item;
}

void CMConfiguration::createAutoImportRecord(const char* name) {
  CMConfigItem* record = items_.createNewItem({.type = CMObjectType::kAutoImportedData}).item;
  if (record == nullptr) return;
  record->rename(name);
  record->setAttributesChanged(1);
  record->updateDataBase(0);
}

bool CMConfiguration::loadConfigurationFromDatabase() {
  loadingFromDatabase_.store(1);
  // The registry keeps every table it outgrows (lock-free readers may still be in one):
  // sized for all stored items at once, it outgrows none while they load.
  if (database_ != nullptr) {
    directory_.reserveRegistered(database_->storedItemCount());
    // Every item's children are read as it loads, and most items are leaves: once the
    // database knows which parents hold records, a read of an item's children tells which
    // of them have none, and those are not read again.
    database_->learnStoredParents();
  }
  CMWorkUnitScope work(this);
  // Each item loaded keeps its stored attribute text unread until its first use: most
  // items of a large configuration are not read for long after start-up. A set read
  // while the load runs (an item class that reads its attributes as it is made) lives as
  // long as its item: the arena places those blocks one after another.
  CMAttributeBlockArena::Scope attributeBlocks;
  CMConfigItemAttributeSet::DeferParsing unreadTexts;
  const int migration = store_.isV100MigrationMode();
  std::vector<CMConfigItem*> postLoad;
  // Items that ask for it wait until everything is loaded; the others are told at once.
  auto loaded = [&postLoad](CMConfigItem* item) {
    if (item->IsPostLoadProcessingNecessary()) {
      postLoad.push_back(item);
    } else {
      item->finishedLoadingFromDatabase();
    }
  };

  CMReturnedRecordSet records;
  const bool read = CMDataBaseKey(CMConfigHandle(), CMConfigHandle()).Get(database_.get(), records, 1) != 0;
  if (read) {
    records.waitForAllRecords();
    // Every item made below registers its handle under the registry lock; held here for
    // the whole load, each of those holds is only one more of this thread's own, and
    // start-up does not pay a lock and a release for every stored item.
    CMLockGuard registering(configLock(kHandleRegistryLock), kLockExclusive);
    // The records stay the set's; these lists only order them.
    std::vector<CMReturnedDataRecord*> pending;
    while (CMReturnedDataRecord* record = records.next()) pending.push_back(record);
    auto takeType = [&pending](int type) {
      std::vector<CMReturnedDataRecord*> taken;
      auto split = std::stable_partition(pending.begin(), pending.end(), [type](const CMReturnedDataRecord* record) {
        return record->getData().getObjectType().getType() != type;
      });
      std::move(split, pending.end(), std::back_inserter(taken));
      pending.erase(split, pending.end());
      return taken;
    };

    const auto applications = takeType(CMObjectType::kInstalledApplication);
    for (CMReturnedDataRecord* record : applications) {
      if (CMConfigItem* item = items_.createItemFromDatabase(record, nullptr, {.verifyFound = true})) loaded(item);
    }
    if (applications.empty()) {
      createStoredItem(CMObjectType(CMObjectType::kInstalledApplication), CMResourceType(),
                       "<100;0;1;QJ;><104;0;1;1;>");
      if (migration) {
        createStoredItem(CMObjectType(CMObjectType::kInstalledApplication), CMResourceType(),
                         "<100;0;1;VZ;><102;0;1;QUILLET;>");
        createAutoImportRecord("VORQJ001");
      }
    }

    int prototypeChildren = 0;
    for (const int rootType : kPrototypeRootTypes) {
      for (CMReturnedDataRecord* record : takeType(rootType)) {
        CMConfigItem* item = items_.createItemFromDatabase(record, nullptr, {});
        if (item == nullptr) continue;
        if (migration || item->expandChildrenWhenCreated()) item->expandChildren(nullptr, nullptr);
        prototypeChildren += static_cast<int>(item->childItems().size());
        loaded(item);
      }
    }
    if (migration && prototypeChildren > 0) createAutoImportRecord("VORQJ002");

    for (CMReturnedDataRecord* record : pending) {
      CMRecordData& data = record->getData();
      if (data.getObjectType().getType() == CMObjectType::kConfigAgent && data.getResourceType().getApplId() == 0) {
        data.setResourceType(CMResourceType(1, data.getResourceType().getType()));
      }
      CMConfigItem* item = items_.createItemFromDatabase(record, nullptr, {});
      if (item == nullptr) continue;
      if (migration || item->expandChildrenWhenCreated()) {
        CMCollection expanded;
        item->expandChildren(&expanded, nullptr);
        for (CMCollectable* child : expanded) {
          auto* childItem = dynamic_cast<CMConfigItem*>(child);
          if (childItem != nullptr && childItem->IsPostLoadProcessingNecessary()) postLoad.push_back(childItem);
        }
      }
      loaded(item);
    }
  }

  for (const int rootType : kPrototypeRootTypes) {
    const CMConfigMgrItemSet* set = directory_.getConfigItemSet(CMObjectType(rootType));
    if (set != nullptr && !set->isEmpty()) continue;
    createStoredItem(CMObjectType(rootType), CMResourceType(), nullptr);
  }
  for (CMConfigItem* item : postLoad) item->finishedLoadingFromDatabase();
  loadingFromDatabase_.store(0);
  work.end(1);
  if (!read) return false;
  messages().LogMessage(9);
  return true;
}
