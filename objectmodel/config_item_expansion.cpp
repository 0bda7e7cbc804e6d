// Prototype expansion of configuration items: the children set built lazily from the
// prototype's children and the stored records, its re-expansion when the prototype
// changed, the "based on" relation seen from the using item, and the removal of the
// inherited children when an item changes prototype.

#include <algorithm>
#include <exception>
#include <memory>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/handle_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/resolved_cache.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCO";
// "Item not found", as the configuration answers a handle it does not know.

}  // namespace

void CMConfigItem::expandChildren(CMCollection* loaded, const CMConfigItemSignature* only) {
  CMItemHold hold(*this, kLockExclusive);
  if (childrenExpanded_ && !childrenStale_) return;

  childrenEverExpanded_ = 1;
  // Marked built from here on, for this thread's own nested calls (the children made
  // below join the set); the item's lock keeps other threads out until it ends. One that
  // ends by an exception leaves the set partly built, for the next one to complete.
  childrenExpanded_ = 1;
  struct PartlyBuiltWhenThrown {
    std::uint8_t& stale;
    const int exceptions = std::uncaught_exceptions();
    ~PartlyBuiltWhenThrown() {
      if (std::uncaught_exceptions() > exceptions) stale = 1;
    }
  } partly{childrenStale_};
  if (children_ && only != nullptr && childrenStale_) {
    for (CMConfigItem* child : *children_) {
      if (CMConfigItemSignature(*child) == *only) return;
    }
  }

  if (basedOn_ != nullptr) {
    // The prototype side is asked for everything: a limited expansion only limits what
    // is read from the database, and the completion later skips what is present.
    basedOn_->expandChildrenFromModel(this, nullptr);
    seldomMade().basedOnVersionAtExpand = basedOn_->getVersionNumber();
  }

  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration != nullptr) {
    CMDataBaseServices* database = configuration->store().getDataBase();
    if (database != nullptr && inDatabase_ && !storedHandle().isNull()) {
      readStoredChildren(*configuration, loaded, only);
    }
    if (only == nullptr && database != nullptr) migrateV100Children(*configuration, loaded);
  }

  if (only != nullptr) {
    childrenStale_ = 1;
    return;
  }
  const int migrating = configuration != nullptr && configuration->store().isV100MigrationMode();
  for (CMConfigItem* child : childItems()) {
    if (child->expandsWithParent(migrating)) child->expandChildren(loaded, nullptr);
  }
  childrenStale_ = 0;
}

bool CMConfigItem::expandsWithParent(int migrating) const {
  return (expandChildrenWhenCreated() == 1 || migrating) && isActual() == 0;
}

void CMConfigItem::expandWithNothingStored() {
  CMItemHold hold(*this, kLockExclusive);
  // Only where expandChildren would find nothing either: no prototype to take children
  // from, nothing kept under an old handle, no child yet that needs expanding.
  if (childrenExpanded_ || basedOn_ != nullptr || (children_ && !children_->isEmpty()) ||
      !getV100MigrationHandle().isNull()) {
    return;
  }
  childrenEverExpanded_ = 1;
  childrenExpanded_ = 1;
  childrenStale_ = 0;
}

void CMConfigItem::finishLoadedChild(CMConfigItem& child, CMCollection* loaded) {
  if (child.IsPostLoadProcessingNecessary() == 0) {
    child.finishedLoadingFromDatabase();
  } else if (loaded != nullptr) {
    loaded->push_back(&child);
  }
}

void CMConfigItem::readStoredChildren(CMConfigurationPorts& configuration, CMCollection* loaded,
                                      const CMConfigItemSignature* only) {
  const bool inheritedOnly = only != nullptr && only->isPrototypeInherited();
  // A one-element signature names the stored child by its own handle.
  const CMConfigHandle wanted = only == nullptr ? CMConfigHandle() : only->getLastHandle();
  const CMDataBaseKey key(storedHandle(), only != nullptr && !inheritedOnly ? wanted : CMConfigHandle());
  CMReturnedRecordSet records;
  if (!key.Get(configuration.store().getDataBase(), records, 0)) return;
  while (CMReturnedDataRecord* record = records.next()) {
    CMConfigItem* item = nullptr;
    if (only == nullptr) {
      const CMConfigHandle& recorded = record->getKey().getHandle();
      const bool represented =
          childrenStale_ && children_ &&
          std::any_of(children_->begin(), children_->end(), [&](const CMConfigItem* child) {
            return !child->modelInherited_ && child->getHandle() == recorded;
          });
      if (!represented && record->getData().getAttributeString() != nullptr) {
        item = configuration.items().createItemFromDatabase(record, this, {});
        // The read has just seen that nothing is stored below the child: when this
        // expansion goes on to expand it, the store need not be asked again (a start-up
        // would ask once for every leaf).
        if (item != nullptr && record->nothingStoredBelow() &&
            item->expandsWithParent(configuration.store().isV100MigrationMode())) {
          item->expandWithNothingStored();
        }
      }
    } else if (inheritedOnly ? record->getData().getBasedOnHandle() == wanted
                             : record->getKey().getHandle() == wanted) {
      item = configuration.items().createItemFromDatabase(record, this, {});
    }
    if (item != nullptr) finishLoadedChild(*item, loaded);
    if (item != nullptr && only != nullptr) {
      records.waitForAllRecords();
      records.clearAndDestroy();
      return;
    }
  }
}

void CMConfigItem::migrateV100Children(CMConfigurationPorts& configuration, CMCollection* loaded) {
  const CMConfigHandle oldHandle = getV100MigrationHandle();
  if (oldHandle.isNull()) return;
  CMReturnedRecordSet records;
  if (!CMDataBaseKey(oldHandle, CMConfigHandle()).Get(configuration.store().getDataBase(), records, 0)) return;
  if (records.entries() == 0) return;
  CMWorkUnitScope work(&configuration);
  if (work.unit() == nullptr) return;
  const int success = runRecoveryScope(
      kUnit, "expandChildren",
      [&] {
        while (CMReturnedDataRecord* record = records.next()) {
          CMConfigItem* item = configuration.items().createItemFromDatabase(record, this, {});
          if (item == nullptr) continue;
          item->seldomMade().permanentHandle = configuration.handles().assignNewHandleId(item->getType(), 0);
          item->inDatabase_ = 0;
          item->attributesChanged_ = 1;
          finishLoadedChild(*item, loaded);
          if (item->updateDataBase(0) == 0) return 0;
          work.unit()->Delete(*record);
        }
        return 1;
      },
      [](const CMException&) { return 0; });
  work.setSuccess(success);
}

void CMConfigItem::reExpandChildren(int keepVersion, const CMConfigItemSignature* only) {
  CMItemHold hold(*this, kLockExclusive);
  if (reExpanding_) return;
  reExpanding_ = 1;
  struct ClearGuard {
    std::uint8_t& flag;
    ~ClearGuard() { flag = 0; }
  } clear{reExpanding_};
  if (children_) {
    while (!children_->isEmpty()) {
      // Each removal takes the child out of the set.
      if (children_->at(children_->entries() - 1)->deleteForReExpansion() == 0) return;
    }
    children_.reset();
  }
  childrenStale_ = 0;
  childrenExpanded_ = 0;
  expandChildren(nullptr, only);
  if (keepVersion == 0) incrementVersionNumber(VersionNumber::kStructure);
}

int CMConfigItem::deleteForReExpansion() {
  std::unique_ptr<CMItemHold> parentHold;
  if (parent_ != nullptr) parentHold = std::make_unique<CMItemHold>(*parent_, kLockExclusive);
  CMItemHold hold(*this, kLockExclusive);
  int answer = 1;
  if (children_) {
    while (answer == 1 && !children_->isEmpty()) {
      CMConfigItem* child = children_->remove(children_->at(children_->entries() - 1));
      answer = child->deleteForReExpansion();
    }
    children_.reset();
  }
  attributes_.clearAndDestroy();
  replaceSymParms(CMSymParmSet());
  if (parent_ != nullptr && parent_->children_) parent_->children_->remove(this);
  if (CMConfigurationPorts* configuration = getConfiguration()) configuration->items().remove(this);
  return answer;
}

int CMConfigItem::isExpandable() const {
  CMItemHold hold(*this, kLockShared);
  for (const CMConfigItem* child : childItems()) {
    if (child->isLeaf() == 0) return 1;
  }
  return 0;
}

int CMConfigItem::isUsingPrototype() const { return getBasedOnPrototype(1) != nullptr ? 1 : 0; }

int CMConfigItem::determineDefinedType(CMObjectType& type, CMResourceType&, const CMConfigItem&) const {
  type = CMObjectType(type.getType() & ~CMObjectType::kModelBit);
  return 1;
}

unsigned CMConfigItem::setBasedOn(const CMConfigItem* item) {
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  CMItemHold hold(*this, kLockExclusive);
  if (item == basedOn_) return 0;
  if (basedOn_ != nullptr) {
    const unsigned rc = deleteModelInheritedChildren();
    if (rc != 0) return CMReturnCode(rc);
    const_cast<CMConfigItem*>(basedOn_)->notInUse(this);
  }
  basedOn_ = item;
  CMResolvedCache::sourcesChanged();
  if (item != nullptr) const_cast<CMConfigItem*>(item)->setInUse(this);
  attributesChanged_ = 1;
  invalidateAttributes();
  if (childrenExpanded_) reExpandChildren(0, nullptr);
  return 0;
}

unsigned CMConfigItem::setBasedOn(CMConfigHandle handle) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  CMCrossGroupHold crossGroup(configuration, kLockExclusive);
  CMItemHold hold(*this, kLockExclusive);
  const CMConfigItem* found = nullptr;
  if (!handle.isNull()) {
    // Only the null handle takes the prototype away; a handle that names nothing is a
    // failure, not a request to stand alone.
    found = configuration->directory().find(handle);
    if (found == nullptr) return CMReturnCode(cmrc::kItemNotFound);
  }
  return CMReturnCode(setBasedOn(found));
}

unsigned CMConfigItem::deleteModelInheritedChildren() {
  CMItemHold hold(*this, kLockExclusive);
  getChildren(1, nullptr);
  // A copy: each deletion takes the child out of the set.
  const std::vector<CMConfigItem*> children = childItems();
  if (children.empty()) return 0;
  CMConfigurationPorts* configuration = getConfiguration();
  CMWorkUnitScope work(configuration);
  unsigned answer = 0;
  for (auto it = children.rbegin(); it != children.rend() && answer == 0; ++it) {
    if ((*it)->isModelInherited()) answer = CMReturnCode((*it)->deleteItem({.cascade = true}).code());
  }
  // The local deletions of inherited children belong to the old prototype.
  if (configuration != nullptr && configuration->store().getDataBase() != nullptr && work.unit() != nullptr) {
    CMReturnedRecordSet records;
    if (CMDataBaseKey(storedHandle(), CMConfigHandle()).Get(configuration->store().getDataBase(), records, 1)) {
      while (CMReturnedDataRecord* record = records.next()) {
        if (record->getData().getDeletedFlag() == 1) work.unit()->Delete(*record);
      }
    }
  }
  work.setSuccess(answer == 0);
  return answer;
}

void CMConfigItem::getInheritedObjects(CMCollection& found, const CMObjectType* type,
                                       const CMResourceType* resourceType, const char* attributeText) {
  CMAttributeSet filter;
  if (attributeText != nullptr) filter = attributeText;
  getInheritedObjects(found, type, resourceType, filter);
}

void CMConfigItem::getInheritedObjects(CMCollection& found, const CMObjectType* type,
                                       const CMResourceType* resourceType, const CMAttributeSet& attributes) {
  // The visit never stops the walk.
  (void)forEachItem(
      [&](CMConfigItem& item) {
        if (attributes.isEmpty() || item.testReturnFilter(&attributes) != 0) {
          found.push_back(new CMConfigHandle(item.getHandle()));
        }
        return 0;
      },
      {.type = type != nullptr ? *type : CMObjectType(0),
       .types = resourceType,
       .count = resourceType != nullptr ? 1 : 0,
       .recurse = true});
}
