// Making items and loading the stored items: the installed applications first (the
// applications make the other items), then the prototype roots, then the rest.

#include <algorithm>

#include "agents/scheduled_update.h"
#include "agents/selection_group.h"
#include "database/auto_imported_data.h"
#include "database/data_base.h"
#include "host/trace.h"
#include "manager/background_transaction.h"
#include "manager/application.h"
#include "manager/configuration.h"
#include "manager/installed_application.h"
#include "manager/saved_background_error.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/model_reference.h"
#include "objectmodel/model_root.h"
#include "objectmodel/resource_group.h"
#include "objectmodel/resource_group_model.h"
#include "objectmodel/session_item.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");

template <typename... Args>
void trace(unsigned traceClass, const char* format, Args... args) {
  if (kTrace.on(traceClass)) zebhost::tracePrintf(kTrace.name(), format, args...);
}

constexpr int kPrototypeRootTypes[] = {CMObjectType::kResourceModelRoot, CMObjectType::kGroupModelRoot,
                                       CMObjectType::kSystemModelRoot};

// The framework's own class for an object type no application claimed; null for a type
// the framework has no class for (agents and system groups live with the applications
// that build them).
CMConfigItem* makeFrameworkItem(CMConfigurationPorts* configuration, CMConfigItem* parent, CMObjectType type,
                                const CMResourceType& resourceType, const CMConfigHandle& handle,
                                const char* text, const CMConfigItem* basedOn, int modelInherited) {
  CMConfigItem* item = nullptr;
  switch (type.getType()) {
    case CMObjectType::kResourceGroup:
      return new CMResourceGroup(handle, parent, basedOn, text, type, configuration, modelInherited);
    case CMObjectType::kModelGroupRef:
      return new CMModelGroupRef(handle, parent, basedOn, text);
    case CMObjectType::kModelResourceRef:
      return new CMModelResourceRef(handle, parent, basedOn, text);
    case CMObjectType::kResourceGroupModel:
      return new CMResourceGroupModel(handle, parent, text, configuration);
    case CMObjectType::kSystemModelRoot:
    case CMObjectType::kGroupModelRoot:
    case CMObjectType::kResourceModelRoot:
      item = new CMModelRoot(type, handle, configuration);
      break;
    case CMObjectType::kScheduledUpdate:
      return new CMScheduledUpdate(handle, parent, text);
    case CMObjectType::kSelectionGroup:
      return new CMSelectionGroup(handle, text, configuration);
    case CMObjectType::kUserSession:
      item = new CMUserSession(handle, "", CMAffinity(), 0, 0);
      break;
    case CMObjectType::kInstalledApplication:
      return new CMInstalledApplication(handle, text, nullptr);
    case CMObjectType::kAutoImportedData:
      return new CMAutoImportedData(handle, text, configuration);
    case CMObjectType::kSavedBackgroundError:
      return new CMSavedBackgroundError(handle, resourceType.getApplId(), text);
    case CMObjectType::kBackgroundSearchTransaction:
      item = new CMBackgroundSearchTransaction(handle);
      break;
    default:
      return nullptr;
  }
  if (text != nullptr) item->getAttributeSet() = text;
  return item;
}

}  // namespace

CMConfigItem* CMConfiguration::createItem(CMConfigItem* parent, CMObjectType type,
                                          const CMResourceType& resourceType, const CMConfigHandle& handle,
                                          const char* attributeText, const CMConfigItem* basedOn,
                                          int keepNullHandle, CMReturnCode* rc, int checkAffinity,
                                          int modelInherited) {
  auto refuse = [rc](std::uint32_t code) -> CMConfigItem* {
    if (rc != nullptr) *rc = CMReturnCode::_ReturnCode(code);
    return nullptr;
  };
  // A plug-in's resource types are made by their application, which must be registered.
  CMApplication* application = nullptr;
  if (!applicationOfResourceType(resourceType, application, rc)) return nullptr;
  CMConfigHandle itemHandle = handle;
  if (itemHandle.isNull() && !keepNullHandle) {
    // A selection group lives for one request and is never stored: its handle is
    // temporary, so nothing ever looks for it in the database.
    itemHandle = assignNewHandleId(type, type.getType() == CMObjectType::kSelectionGroup ? 1 : 0);
    if (itemHandle.isNull()) {
      trace(zebhost::kTraceDetail, "Unable to create new handle");
      return refuse(6150);
    }
  }
  if (application != nullptr && checkAffinity) {
    const CMSessionItem* session = getActiveSession();
    const CMAffinity* needed = getApplicationAffinity(resourceType.getApplId());
    const CMAffinity* held = session != nullptr ? session->getAffinity() : nullptr;
    if (session != nullptr && needed != nullptr && (held == nullptr || !needed->isIncluded(*held))) {
      trace(zebhost::kTraceDetail, "User %s cannot create configuration item for application %s",
            getActiveSessionUserId().c_str(), getApplicationName(resourceType.getApplId()));
      return refuse(6072);
    }
  }
  const ItemSpec spec{parent, type, resourceType, itemHandle, attributeText, basedOn, modelInherited};
  CMConfigItem* item = nullptr;
  if (application != nullptr) {
    item = application->createNewItem(this, parent, type, resourceType, itemHandle, attributeText, basedOn,
                                      keepNullHandle, modelInherited);
  }
  if (item == nullptr && type.getType() == CMObjectType::kInstalledApplication) item = makeInstalledApplication(spec);
  // The installed maker stands for the framework's own items that have no class table
  // of their own yet; what it leaves (null) the framework's classes build.
  if (item == nullptr) {
    ItemMaker maker;
    {
      CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
      maker = itemMaker_;
    }
    if (maker) item = maker(spec);
  }
  if (item == nullptr) {
    item = makeFrameworkItem(this, parent, type, resourceType, itemHandle, attributeText, basedOn, modelInherited);
  }
  if (item == nullptr) {
    trace(zebhost::kTraceDetail, "Unable to create new item - Type = %i  Resource Type = %i", type.getType(),
          resourceType.getType());
    return refuse(6151);
  }
  if (!item->isActual() && !item->getHandle().isNull()) {
    addToConfig(*item);
    if (parent == nullptr) {
      if (CMConfigMgrItemSet* set = getConfigItemSet(type)) {
        CMLockGuard hold(set->getLock(), kLockExclusive);
        set->insert(item);
      }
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
    if (code != 0) {
      if (rc != nullptr) *rc = CMReturnCode(code);
      return item;
    }
  }
  if (parent != nullptr) parent->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  // The item keeps the name its attribute text gives; a client that creates an item
  // names it itself (nameNewObject) once the item exists.
  item->ensureNameIsUnique();
  item->setAttributesChanged(1);
  return item;
}

CMConfigItem* CMConfiguration::createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent,
                                                      int createAsNew, int findFlag) {
  const CMRecordData& data = record->getData();
  const CMConfigHandle handle = record->getKey().getHandle();
  const CMConfigHandle parentHandle = record->getKey().getParentHandle();
  const CMObjectType type = data.getObjectType();
  if (parent == nullptr && !parentHandle.isNull()) {
    parent = find(parentHandle, 1, 1);
    // Without its parent the item would stand at the top level, where only the types
    // with a root set are held; any other would be registered and owned by nothing. The
    // record stays: its parent may only be unloadable for now (an application missing).
    if (parent == nullptr && getConfigItemSet(type) == nullptr) {
      trace(zebhost::kTraceError, "Data base record with handle %s refers to non-existant parent %s - ignored",
            handle.externText().c_str(), parentHandle.externText().c_str());
      return nullptr;
    }
  }
  // The item's own record is being read now: looking it up must not load it again.
  CMConfigItem* existing = find(handle, 0, 1);

  const CMConfigHandle& prototypeHandle = data.getBasedOnHandle();
  const CMConfigItem* prototype = nullptr;
  if (!prototypeHandle.isNull() || type.isModelReference()) {
    prototype = prototypeHandle.isNull() ? nullptr : find(prototypeHandle, 1, 1);
    if (prototype == nullptr) {
      CMWorkUnitScope work(this);
      const int deleted = work.unit() != nullptr ? work.unit()->Delete(*record) : 0;
      work.end(deleted);
      trace(zebhost::kTraceDetail, "Data base record with handle %s refers to non-existant handle %s - deleted",
            handle.externText().c_str(), prototypeHandle.externText().c_str());
      return nullptr;
    }
  }
  if (prototype != nullptr && parent != nullptr && existing == nullptr) {
    const CMConfigItem* prototypeParent = prototype->getParent();
    const bool inheritsHere =
        prototype->getType().isModelReference() ||
        (prototypeParent != nullptr && prototypeParent->getType().isModel() &&
         !prototypeParent->getType().isModelRoot());
    if (inheritsHere) {
      const CMConfigHandle expanded = getHandleFromSignature(CMConfigItemSignature(*parent, *prototype));
      if (!expanded.isNull()) existing = find(expanded, 1, findFlag);
    }
  }

  if (existing != nullptr) {
    const CMConfigItem* existingParent = existing->getParent();
    const CMConfigHandle existingParentHandle = existingParent != nullptr ? existingParent->getHandle() : CMConfigHandle();
    if (!(existing->getType() == type) || !(existingParentHandle == parentHandle) ||
        existing->getResourceType().getType() != data.getResourceType().getType()) {
      return nullptr;
    }
    trace(zebhost::kTraceFlow, "Duplicate data base record read for handle %s", handle.externText().c_str());
    if (data.getDeletedFlag() == 1) {
      // The deletion mark wins only over an inherited item that was not changed since.
      CMAttributeSet stored;
      if (data.getAttributeString() != nullptr) stored = data.getAttributeString();
      if (const CMAttribute* deletedAt =
              stored.findAttrKey(CMAttributeKey(cmattr::kTimeLastModified, 0))) {
        if (existing->getTimeLastModified().seconds() < CMTime(*deletedAt, 0).seconds()) {
          existing->deleteInheritedObject();
        }
      }
      return nullptr;
    }
    existing->setPermanentHandle(handle);
    const CMConfigItem* recordPrototype = prototypeHandle.isNull() ? nullptr : prototype;
    existing->setBasedOn(recordPrototype);
    existing->replaceAttributes(data.getAttributeString() != nullptr ? data.getAttributeString() : "");
    // A record read from the store is stored; one taken from elsewhere (an import file)
    // leaves the item as stored as it was.
    if (!createAsNew) existing->setInDatabase(1);
    return existing;
  }

  if (data.getDeletedFlag() == 1) return nullptr;
  CMConfigItem* item = nullptr;
  if (createAsNew) {
    item = createNewItem(parent, type, data.getResourceType(), handle, data.getAttributeString(), prototype, 1,
                         nullptr, 1, 0);
  } else {
    item = createItem(parent, type, data.getResourceType(), handle, data.getAttributeString(), prototype, 1,
                      nullptr, 0, 0);
  }
  if (item == nullptr) return nullptr;
  // An item made as new from a record of an import file has no record in the store yet:
  // its first write must add the record, which a store without one refuses to update.
  if (!createAsNew) item->setInDatabase(1);
  if (item->isAttributesChanged()) item->updateDataBase(0);
  trace(zebhost::kTraceDetail, "Item with handle %s loaded from data base", handle.externText().c_str());
  return item;
}

CMConfigItem* CMConfiguration::createStoredItem(CMObjectType type, const CMResourceType& resourceType,
                                                const char* attributeText) {
  CMConfigItem* item =
      createNewItem(nullptr, type, resourceType, CMConfigHandle(), attributeText, nullptr, 0, nullptr, 0, 0);
  if (item == nullptr) return nullptr;
  item->setAttributesChanged(1);
  item->updateDataBase(0);
  return item;
}

void CMConfiguration::createAutoImportRecord(const char* name) {
  CMConfigItem* record = createNewItem(nullptr, CMObjectType(CMObjectType::kAutoImportedData), CMResourceType(),
                                       CMConfigHandle(), nullptr, nullptr, 0, nullptr, 0, 0);
  if (record == nullptr) return;
  record->rename(name);
  record->setAttributesChanged(1);
  record->updateDataBase(0);
}

bool CMConfiguration::loadConfigurationFromDatabase() {
  loadingFromDatabase_.store(1);
  CMWorkUnitScope work(this);
  const int migration = isV100MigrationMode();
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
    std::vector<std::unique_ptr<CMReturnedDataRecord>> pending;
    while (CMReturnedDataRecord* record = records.get()) pending.emplace_back(record);
    auto takeType = [&pending](int type) {
      std::vector<std::unique_ptr<CMReturnedDataRecord>> taken;
      auto split = std::stable_partition(pending.begin(), pending.end(), [type](const auto& record) {
        return record->getData().getObjectType().getType() != type;
      });
      std::move(split, pending.end(), std::back_inserter(taken));
      pending.erase(split, pending.end());
      return taken;
    };

    const auto applications = takeType(CMObjectType::kInstalledApplication);
    for (const auto& record : applications) {
      if (CMConfigItem* item = createItemFromDatabase(record.get(), nullptr, 0, 1)) loaded(item);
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
      for (const auto& record : takeType(rootType)) {
        CMConfigItem* item = createItemFromDatabase(record.get(), nullptr, 0, 0);
        if (item == nullptr) continue;
        if (migration || item->expandChildrenWhenCreated()) item->expandChildren(nullptr, nullptr);
        prototypeChildren += static_cast<int>(item->childItems().size());
        loaded(item);
      }
    }
    if (migration && prototypeChildren > 0) createAutoImportRecord("VORQJ002");

    for (const auto& record : pending) {
      CMRecordData& data = record->getData();
      if (data.getObjectType().getType() == CMObjectType::kConfigAgent && data.getResourceType().getApplId() == 0) {
        data.setResourceType(CMResourceType(1, data.getResourceType().getType()));
      }
      CMConfigItem* item = createItemFromDatabase(record.get(), nullptr, 0, 0);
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
    const CMConfigMgrItemSet* set = getConfigItemSet(CMObjectType(rootType));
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
