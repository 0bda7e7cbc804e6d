// Making items and loading the stored root items: the installed applications first (the
// applications make the other items), then the prototype roots, then the rest.

#include <algorithm>

#include "database/data_base.h"
#include "manager/application.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"

CMConfigItem* CMConfiguration::createItem(CMConfigItem* parent, CMObjectType type,
                                          const CMResourceType& resourceType, const CMConfigHandle& handle,
                                          const char* attributeText, const CMConfigItem* basedOn,
                                          int keepNullHandle, CMReturnCode* rc, int, int modelInherited) {
  // A plug-in's resource types are made by their application, which must be registered.
  CMApplication* application = nullptr;
  if (!applicationOfResourceType(resourceType, application, rc)) return nullptr;
  CMConfigHandle itemHandle = handle;
  if (itemHandle.isNull() && !keepNullHandle) {
    itemHandle = assignNewHandleId(type, 0);
    if (itemHandle.isNull()) {
      if (rc != nullptr) *rc = CMReturnCode::_ReturnCode(6150);
      return nullptr;
    }
  }
  const ItemSpec spec{parent, type, resourceType, itemHandle, attributeText, basedOn, modelInherited};
  CMConfigItem* item = nullptr;
  if (application != nullptr) {
    item = application->createNewItem(this, parent, type, resourceType, itemHandle, attributeText, basedOn,
                                      keepNullHandle, modelInherited);
  }
  if (item == nullptr && type.getType() == CMObjectType::kInstalledApplication) item = makeInstalledApplication(spec);
  if (item == nullptr) {
    ItemMaker maker;
    {
      CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
      maker = itemMaker_;
    }
    item = maker ? maker(spec)
                 : new CMConfigItem(type, itemHandle, parent, basedOn, attributeText, this, modelInherited);
  }
  if (item == nullptr) return nullptr;
  if (!item->getHandle().isNull()) addToConfig(*item);
  if (parent == nullptr) {
    if (CMConfigMgrItemSet* set = getConfigItemSet(type)) {
      CMLockGuard hold(set->getLock(), kLockExclusive);
      set->insert(item);
    }
  }
  return item;
}

void CMConfiguration::setItemMaker(ItemMaker maker) {
  CMLockGuard hold(configLock(kApplicationListLock), kLockExclusive);
  itemMaker_ = std::move(maker);
}

CMConfigItem* CMConfiguration::createNewItem(CMConfigItem* parent, CMObjectType type,
                                             const CMResourceType& resourceType, const CMConfigHandle& handle,
                                             const char* attributeText, const CMConfigItem* basedOn,
                                             int keepNullHandle, CMReturnCode* rc, int checkAffinity,
                                             int modelInherited) {
  CMConfigItem* item = createItem(parent, type, resourceType, handle, attributeText, nullptr, keepNullHandle, rc,
                                  checkAffinity, modelInherited);
  if (item == nullptr) return nullptr;
  if (basedOn != nullptr) {
    const unsigned code = item->setBasedOn(basedOn);
    if (code != 0 && rc != nullptr) *rc = CMReturnCode(code);
  }
  if (parent != nullptr) parent->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  item->nameNewObject();
  item->ensureNameIsUnique();
  item->setAttributesChanged(1);
  return item;
}

CMConfigItem* CMConfiguration::createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent, int,
                                                      int) {
  const CMRecordData& data = record->getData();
  CMConfigItem* inherited = nullptr;
  if (parent != nullptr && !data.getBasedOnHandle().isNull()) {
    for (CMConfigItem* child : parent->childItems()) {
      const CMConfigItem* prototype = child->getBasedOn(1);
      if (child->isModelInherited() && prototype != nullptr && prototype->getHandle() == data.getBasedOnHandle()) {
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
    if (data.getAttributeString() != nullptr) inherited->getAttributeSet() = data.getAttributeString();
    inherited->setInDatabase(1);
    return inherited;
  }
  const CMConfigItem* basedOn = data.getBasedOnHandle().isNull() ? nullptr : find(data.getBasedOnHandle(), 1, 1);
  CMConfigItem* item = createItem(parent, data.getObjectType(), data.getResourceType(), record->getKey().getHandle(),
                                  data.getAttributeString(), basedOn, 1, nullptr, 0, 0);
  if (item != nullptr) item->setInDatabase(1);
  return item;
}

bool CMConfiguration::loadConfigurationFromDatabase() {
  CMReturnedRecordSet records;
  if (!CMDataBaseKey(CMConfigHandle(), CMConfigHandle()).Get(database_.get(), records, 1)) return false;
  records.waitForAllRecords();
  std::vector<std::unique_ptr<CMReturnedDataRecord>> roots;
  while (CMReturnedDataRecord* record = records.get()) roots.emplace_back(record);
  // Installed applications first, then the prototype roots (resources, groups, systems),
  // so that every later item finds its application and its prototype.
  auto rank = [](const std::unique_ptr<CMReturnedDataRecord>& record) {
    switch (record->getData().getObjectType().getType()) {
      case CMObjectType::kInstalledApplication:
        return 0;
      case CMObjectType::kResourceModelRoot:
        return 1;
      case CMObjectType::kGroupModelRoot:
        return 2;
      case CMObjectType::kSystemModelRoot:
        return 3;
      default:
        return 4;
    }
  };
  std::stable_sort(roots.begin(), roots.end(),
                   [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  for (const auto& record : roots) {
    CMConfigItem* item = createItemFromDatabase(record.get(), nullptr, 0, 0);
    if (item != nullptr) item->finishedLoadingFromDatabase();
  }
  return true;
}
