// Making items: by the owning application, the maker the configuration was given, or
// the framework's own classes; turning stored records into items; and taking items out
// of the configuration, kept until the last active request ends.

#include "manager/item_factory_role.h"

#include "agents/config_agent.h"
#include "agents/managed_system_group.h"
#include "agents/plain_agent.h"
#include "agents/scheduled_update.h"
#include "agents/selection_group.h"
#include "database/auto_imported_data.h"
#include "host/trace.h"
#include "manager/application.h"
#include "manager/application_role.h"
#include "manager/background_transaction.h"
#include "manager/directory_role.h"
#include "manager/installed_application.h"
#include "manager/saved_background_error.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/model_reference.h"
#include "objectmodel/model_root.h"
#include "objectmodel/resource_group.h"
#include "objectmodel/resource_group_model.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");

template <typename... Args>
void trace(unsigned traceClass, const char* format, Args... args) {
  if (kTrace.on(traceClass)) zebhost::tracePrintf(kTrace.name(), format, args...);
}

// The framework's own class for an object type no application claimed; null for a type
// the framework has no class for (system groups live with the applications that build
// them).
CMConfigItem* makeFrameworkItem(CMConfigurationPorts* configuration, CMConfigItem* parent, CMObjectType type,
                                const CMResourceType& resourceType, const CMConfigHandle& handle, const char* text,
                                const CMConfigItem* basedOn, int modelInherited) {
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
    case CMObjectType::kManagedSystemGroup:
      return new CMManagedSystemGroup(handle, parent, text, configuration);
    case CMObjectType::kScheduledUpdate:
      return new CMScheduledUpdate(handle, parent, text);
    case CMObjectType::kSelectionGroup:
      return new CMSelectionGroup(handle, text, configuration);
    case CMObjectType::kConfigAgent:
      return new CMConfigAgent(handle, resourceType.getApplId(), text, configuration, 0);
    case CMObjectType::kVantorAgent:
      return new CMVantorAgent(handle, resourceType.getApplId(), text, configuration);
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

CMConfigItem* CMItemFactoryRole::createItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                                            const CMConfigHandle& handle, const char* attributeText,
                                            const CMConfigItem* basedOn, int keepNullHandle, CMReturnCode* rc,
                                            int checkAffinity, int modelInherited) {
  auto refuse = [rc](std::uint32_t code) -> CMConfigItem* {
    if (rc != nullptr) *rc = CMReturnCode::_ReturnCode(code);
    return nullptr;
  };
  // A plug-in's resource types are made by their application, which must be registered.
  CMApplication* application = nullptr;
  // An agent stands for a node of the environment, known whether or not its application
  // is loaded here: without the application the framework's agent class makes it.
  const bool isAgent = type.getType() == CMObjectType::kConfigAgent || type.getType() == CMObjectType::kVantorAgent;
  if (!parts_.applications.applicationOfResourceType(resourceType, application, isAgent ? nullptr : rc) && !isAgent)
    return nullptr;
  CMConfigHandle itemHandle = handle;
  if (itemHandle.isNull() && !keepNullHandle) {
    // A selection group lives for one request and is never stored: its handle is
    // temporary, so nothing ever looks for it in the database.
    itemHandle = parts_.directory.assignNewHandleId(type, type.getType() == CMObjectType::kSelectionGroup ? 1 : 0);
    if (itemHandle.isNull()) {
      trace(zebhost::kTraceDetail, "Unable to create new handle");
      return refuse(6150);
    }
  }
  if (application != nullptr && checkAffinity) {
    const CMSessionItem* session = parts_.sessions.getActiveSession();
    const CMAffinity* needed = parts_.applications.getApplicationAffinity(resourceType.getApplId());
    const CMAffinity* held = session != nullptr ? session->getAffinity() : nullptr;
    if (session != nullptr && needed != nullptr && (held == nullptr || !needed->isIncluded(*held))) {
      trace(zebhost::kTraceDetail, "User %s cannot create configuration item for application %s",
            parts_.sessions.getActiveSessionUserId().c_str(),
            parts_.applications.getApplicationName(resourceType.getApplId()));
      return refuse(6072);
    }
  }
  const CMItemSpec spec{parent, type, resourceType, itemHandle, attributeText, basedOn, modelInherited};
  CMConfigItem* item = nullptr;
  if (application != nullptr) {
    item = application->createNewItem(&parts_.configuration, parent, type, resourceType, itemHandle, attributeText,
                                      basedOn, keepNullHandle, modelInherited);
  }
  if (item == nullptr && type.getType() == CMObjectType::kInstalledApplication)
    item = parts_.applications.makeInstalledApplication(spec);
  // The installed maker stands for the framework's own items that have no class table
  // of their own yet; what it leaves (null) the framework's classes build.
  if (item == nullptr) {
    std::shared_ptr<const CMItemMaker> maker;
    {
      std::lock_guard<std::mutex> hold(makerMutex_);
      maker = maker_;
    }
    if (*maker) item = (*maker)(spec);
  }
  if (item == nullptr) {
    item = makeFrameworkItem(&parts_.configuration, parent, type, resourceType, itemHandle, attributeText, basedOn,
                             modelInherited);
  }
  if (item == nullptr) {
    trace(zebhost::kTraceDetail, "Unable to create new item - Type = %i  Resource Type = %i", type.getType(),
          resourceType.getType());
    return refuse(6151);
  }
  if (!item->isActual() && !item->getHandle().isNull()) {
    parts_.directory.addToConfig(*item);
    if (parent == nullptr) {
      if (CMConfigMgrItemSet* set = parts_.directory.getConfigItemSet(type)) {
        CMLockGuard hold(set->getLock(), kLockExclusive);
        set->insert(item);
      }
    }
  }
  return item;
}

void CMItemFactoryRole::setItemMaker(CMItemMaker maker) {
  auto replacement = std::make_shared<const CMItemMaker>(std::move(maker));
  std::lock_guard<std::mutex> hold(makerMutex_);
  maker_.swap(replacement);
}

CMConfigItem* CMItemFactoryRole::createNewItem(CMConfigItem* parent, CMObjectType type,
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
  // A handle handed out just now has nothing stored below it: the first child made under
  // the item (an import makes hundreds) need not ask the store, which would wait for the
  // database thread's pass to read nothing.
  if (handle.isNull() && !keepNullHandle) item->expandWithNothingStored();
  // The item keeps the name its attribute text gives; a client that creates an item
  // names it itself (nameNewObject) once the item exists.
  item->ensureNameIsUnique();
  item->setAttributesChanged(1);
  return item;
}

CMConfigItem* CMItemFactoryRole::createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent,
                                                        CMRecordLoad how) {
  const CMRecordData& data = record->getData();
  const CMConfigHandle handle = record->getKey().getHandle();
  const CMConfigHandle parentHandle = record->getKey().getParentHandle();
  const CMObjectType type = data.getObjectType();
  if (parent == nullptr && !parentHandle.isNull()) parent = parts_.directory.find(parentHandle);
  // Without a parent the item would stand at the top level, where only the types with a
  // root set are held; any other would be registered and owned by nothing: never walked,
  // exported or freed. The record stays: its parent may only be unloadable for now (an
  // application missing).
  if (parent == nullptr && parts_.directory.getConfigItemSet(type) == nullptr) {
    if (parentHandle.isNull()) {
      trace(zebhost::kTraceError, "Data base record with handle %s names no parent, which its type %d needs - ignored",
            handle.externText().c_str(), type.getType());
    } else {
      trace(zebhost::kTraceError, "Data base record with handle %s refers to non-existant parent %s - ignored",
            handle.externText().c_str(), parentHandle.externText().c_str());
    }
    return nullptr;
  }
  // The item's own record is being read now: looking it up must not load it again.
  CMConfigItem* existing = parts_.directory.find(handle, {.load = false});

  const CMConfigHandle& prototypeHandle = data.getBasedOnHandle();
  const CMConfigItem* prototype = nullptr;
  if (!prototypeHandle.isNull() || type.isModelReference()) {
    prototype = prototypeHandle.isNull() ? nullptr : parts_.directory.find(prototypeHandle);
    if (prototype == nullptr) {
      CMWorkUnitScope work(&parts_.configuration);
      const int deleted = work.unit() != nullptr ? work.unit()->Delete(*record) : 0;
      work.end(deleted);
      trace(zebhost::kTraceDetail, "Data base record with handle %s refers to non-existant handle %s - deleted",
            handle.externText().c_str(), prototypeHandle.externText().c_str());
      return nullptr;
    }
  }
  if (prototype != nullptr && parent != nullptr && existing == nullptr) {
    const CMConfigItem* prototypeParent = prototype->getParent();
    const bool inheritsHere = prototype->getType().isModelReference() ||
                              (prototypeParent != nullptr && prototypeParent->getType().isModel() &&
                               !prototypeParent->getType().isModelRoot());
    if (inheritsHere) {
      const CMConfigHandle expanded =
          parts_.directory.getHandleFromSignature(CMConfigItemSignature(*parent, *prototype));
      if (!expanded.isNull()) existing = parts_.directory.find(expanded, {.verify = how.verifyFound});
    }
  }

  if (existing != nullptr) {
    const CMConfigItem* existingParent = existing->getParent();
    const CMConfigHandle existingParentHandle =
        existingParent != nullptr ? existingParent->getHandle() : CMConfigHandle();
    if (!(existing->getType() == type) || !(existingParentHandle == parentHandle) ||
        existing->getResourceType().getType() != data.getResourceType().getType()) {
      return nullptr;
    }
    trace(zebhost::kTraceFlow, "Duplicate data base record read for handle %s", handle.externText().c_str());
    if (data.getDeletedFlag() == 1) {
      // The deletion mark wins only over an inherited item that was not changed since.
      CMAttributeSet stored;
      if (data.getAttributeString() != nullptr) stored = data.getAttributeString();
      if (const CMAttribute* deletedAt = stored.findAttrKey(CMAttributeKey(cmattr::kTimeLastModified, 0))) {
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
    if (!how.asNew) existing->setInDatabase(1);
    return existing;
  }

  if (data.getDeletedFlag() == 1) return nullptr;
  // A record made as new is checked against the session's affinity like a client's item.
  const CMNewItem wanted{.parent = parent,
                         .type = type,
                         .resourceType = data.getResourceType(),
                         .handle = handle,
                         .attributeText = data.getAttributeString(),
                         .basedOn = prototype,
                         .keepNullHandle = true,
                         .checkAffinity = how.asNew};
  CMConfigItem* item = (how.asNew ? createNewItem(wanted) : createItem(wanted)).item;
  if (item == nullptr) return nullptr;
  // An item made as new from a record of an import file has no record in the store yet:
  // its first write must add the record, which a store without one refuses to update.
  if (!how.asNew) item->setInDatabase(1);
  if (item->isAttributesChanged()) item->updateDataBase(0);
  // Asked first: the handle's text would cost every item of a start-up an allocation.
  if (kTrace.on(zebhost::kTraceDetail)) {
    trace(zebhost::kTraceDetail, "Item with handle %s loaded from data base", handle.externText().c_str());
  }
  return item;
}

// ---- taking items out ----

void CMItemFactoryRole::remove(CMConfigItem* item) {
  if (item == nullptr) return;
  if (parts_.directory.unregister(*item) && item->isDeferDelete()) keepRemovedItem(item);
}

void CMItemFactoryRole::removeFromConfig(const CMConfigItem* item) {
  if (item != nullptr) parts_.directory.removeFromRootSet(*item);
}

void CMItemFactoryRole::keepRemovedItem(CMConfigItem* item) {
  std::lock_guard<std::mutex> lock(removedMutex_);
  removedItems_.insert(item);
}

void CMItemFactoryRole::deleteRemovedItems() {
  // Taken out under the mutex and deleted outside it: a deleted session gives back what
  // it owns, which may remove further items.
  std::vector<CMConfigItem*> removed;
  {
    std::lock_guard<std::mutex> lock(removedMutex_);
    while (!removedItems_.isEmpty()) removed.push_back(removedItems_.remove(removedItems_.at(0)));
  }
  // A session a thread is still bound to waits for a later idle point: a background
  // thread took over its creator's binding and lets go of it only when it runs, after
  // the client may have ended the session. (Asked outside the mutex: the count takes the
  // session's lock.)
  std::vector<CMConfigItem*> kept;
  std::vector<CMConfigItem*> doomed;
  for (CMConfigItem* item : removed) {
    const auto* session = dynamic_cast<const CMUserSession*>(item);
    (session != nullptr && session->getBoundThreadCount() > 0 ? kept : doomed).push_back(item);
  }
  if (!kept.empty()) {
    std::lock_guard<std::mutex> lock(removedMutex_);
    for (CMConfigItem* item : kept) removedItems_.insert(item);
  }
  for (CMConfigItem* item : doomed) delete item;
}

std::size_t CMItemFactoryRole::removedItemCount() const {
  std::lock_guard<std::mutex> lock(removedMutex_);
  return removedItems_.entries();
}

void CMItemFactoryRole::destroyRemovedItems() {
  std::lock_guard<std::mutex> lock(removedMutex_);
  removedItems_.clearAndDestroy();
}
