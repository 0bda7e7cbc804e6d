/*
 * Builds the configuration items tests ask for and makes them findable in the fake directory.
 * createNewItem and createItemFromDatabase both build through createItem; the first then marks the
 * item and its parent as changed, the second first looks for a model-inherited child that the
 * record already stands for. remove takes an item out of the directory again and queues it if its
 * deletion is deferred, and deleteRemoved empties that queue, at the latest on destruction.
 */
#include "tests/support/fake_item_factory.h"

#include "foundation/return_code.h"
#include "objectmodel/config_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/data_base_record.h"

namespace zebtest {

FakeItemFactory::~FakeItemFactory() {
  deleteRemoved();
}

void FakeItemFactory::deleteRemoved() {
  // The queue is swapped into a local so the deletes run without the mutex; it is not recursive,
  // so a destructor that led back to remove would otherwise deadlock.
  std::vector<CMConfigItem*> removed;
  {
    std::lock_guard<std::mutex> lock(removedMutex_);
    removed.swap(removed_);
  }
  for (CMConfigItem* item : removed) delete item;
}

CMConfigItem* FakeItemFactory::createItem(CMConfigItem* parent, CMObjectType type,
                                          const CMResourceType& resourceType,
                                          const CMConfigHandle& handle, const char* attributeText,
                                          const CMConfigItem* basedOn, int keepNullHandle,
                                          CMReturnCode* rc, int, int modelInherited) {
  CMConfigHandle itemHandle = handle;
  // A null handle is replaced by a fresh one unless the caller insists on keeping it, as
  // createItemFromDatabase does. If the directory has none to give, the result is null and 6150
  // goes to rc, which may itself be null.
  if (itemHandle.isNull() && !keepNullHandle) {
    itemHandle = directory_.assignNewHandleId(type, 0);
    if (itemHandle.isNull()) {
      if (rc != nullptr) *rc = CMReturnCode::_ReturnCode(6150);
      return nullptr;
    }
  }
  const ItemSpec spec{parent,        type,    resourceType,  itemHandle,
                      attributeText, basedOn, modelInherited};
  CMConfigItem* item = factory_ ? factory_(spec)
                                : new CMConfigItem(type, itemHandle, parent, basedOn, attributeText,
                                                   CMConfigurationPorts::current(), modelInherited);
  // A null from the test's factory is passed on unregistered, and rc is left as it was.
  if (item != nullptr) directory_.registerItem(item);
  return item;
}

CMConfigItem* FakeItemFactory::createNewItem(CMConfigItem* parent, CMObjectType type,
                                             const CMResourceType& resourceType,
                                             const CMConfigHandle& handle,
                                             const char* attributeText, const CMConfigItem* basedOn,
                                             int keepNullHandle, CMReturnCode* rc,
                                             int checkAffinity, int modelInherited) {
  // This shortcut skips registration, the based-on link and the change marks, so the test's
  // factory must do whatever of these its test needs.
  if (newItemFactory_) return newItemFactory_(parent, attributeText);
  // The prototype is withheld here and linked by setBasedOn below, whose code can then be
  // reported. A nonzero code does not undo the creation: the registered item is still returned, so
  // callers must check rc as well as the pointer.
  CMConfigItem* item = createItem(parent, type, resourceType, handle, attributeText, nullptr,
                                  keepNullHandle, rc, checkAffinity, modelInherited);
  if (item == nullptr) return nullptr;
  if (basedOn != nullptr) {
    const unsigned code = item->setBasedOn(basedOn);
    if (code != 0 && rc != nullptr) *rc = CMReturnCode(code);
  }
  // Reached only once the item exists, so a failed creation leaves the parent's structure version
  // alone.
  if (parent != nullptr) parent->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  item->setAttributesChanged(1);
  return item;
}

CMConfigItem* FakeItemFactory::createItemFromDatabase(const CMReturnedDataRecord* record,
                                                      CMConfigItem* parent, CMRecordLoad) {
  const CMRecordData& data = record->getData();
  CMConfigItem* inherited = nullptr;
  if (!data.getBasedOnHandle().isNull()) {
    // The child must be both model-inherited and based on the record's prototype; the first such
    // child wins. The parent must not be null when the record names a prototype.
    for (CMConfigItem* child : parent->childItems()) {
      const CMConfigItem* prototype = child->getBasedOn(1);
      if (child->isModelInherited() && prototype != nullptr &&
          prototype->getHandle() == data.getBasedOnHandle()) {
        inherited = child;
        break;
      }
    }
  }
  if (data.getDeletedFlag() == 1) {
    // A deletion mark removes the inherited child it stands for from memory.
    if (inherited != nullptr) inherited->deleteForReExpansion();
    return nullptr;
  }
  if (inherited != nullptr) {
    // A record without attribute text leaves the inherited child's attributes as they are.
    if (data.getAttributeString() != nullptr)
      inherited->getAttributeSet() = data.getAttributeString();
    inherited->setInDatabase(1);
    return inherited;
  }
  const CMConfigItem* basedOn =
      data.getBasedOnHandle().isNull() ? nullptr : directory_.find(data.getBasedOnHandle());
  CMConfigItem* item =
      createItem(parent, data.getObjectType(), data.getResourceType(), record->getKey().getHandle(),
                 data.getAttributeString(), basedOn, 1, nullptr, 0, 0);
  if (item != nullptr) item->setInDatabase(1);
  return item;
}

void FakeItemFactory::remove(CMConfigItem* item) {
  // Done for both kinds of item, so neither can be found in the directory while it awaits
  // deletion.
  directory_.forget(item);
  // Only deferred deletions wait for the end of the requests; the others stay the caller's.
  if (item->isDeferDelete() != 0) {
    std::lock_guard<std::mutex> lock(removedMutex_);
    removed_.push_back(item);
  }
}

}  // namespace zebtest
