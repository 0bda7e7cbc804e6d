#include "manager/import_service.h"

#include <string>

#include "agents/config_agent.h"
#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/application_role.h"
#include "manager/auto_import.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/config_work_unit.h"
#include "manager/directory_role.h"
#include "manager/global_variables.h"
#include "manager/item_factory_role.h"
#include "manager/store_role.h"
#include "manager/user_session.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sym_parm.h"

namespace {

// The longest parent name a refusal names.
constexpr int kMostParentName = 120;
// Enough for every item's name.
constexpr int kNameText = 49;

std::string resid(int number) { return "%" + std::to_string(number); }

// A handle as the export file writes it, so that the words match the file's text.
std::string fileForm(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExportCharSize];
  handle.exportChr(text, sizeof text);
  return text;
}

}  // namespace

class CMImportService::Part {
 public:
  explicit Part(CMImportService& service)
      : service_(service), unit_(service.unit()), from_(service.made_.size()) {
    if (unit_ != nullptr) unit_->beginPart();
  }
  ~Part() {
    if (kept_) return;
    // The items' own back-out steps run first, while the items are still there; an item
    // of a part is based on no prototype yet, so its leaving queues nothing in the unit.
    if (unit_ != nullptr) unit_->backOutPart();
    service_.backOutMade(from_);
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  void keep() {
    if (unit_ != nullptr) unit_->endPart();
    kept_ = true;
  }

 private:
  CMImportService& service_;
  CMItemWorkUnit* unit_;
  std::size_t from_;
  bool kept_ = false;
};

CMImportService::CMImportService(const Parts& parts, const Options& options)
    : parts_(parts),
      options_(options),
      names_(parts.nameService.get(),
             options.deferNames ? CMNameService::UpdateHold::End::kDefer : CMNameService::UpdateHold::End::kWake) {}

CMImportService::~CMImportService() {
  if (unit_) {
    (void)endUnit(1);
  } else {
    releaseParent();
  }
}

// ---- the records of an export file ----

CMConfigItem* CMImportService::getObject(const CMObjectType& type) { return parts_.directory.getObject(type, 0); }

CMConfigItem* CMImportService::findByName(const char* name, const CMObjectType& type) {
  return parts_.directory.find(name, type, CMResourceType(0));
}

CMConfigItem* CMImportService::findAgent(const char* node, const CMObjectType& type) {
  // Without waiting for the agents' set: a scan that holds it while it makes an agent
  // must not wait on this import's unit in turn.
  return CMConfigAgent::findItem(parts_.configuration, type, node, 0, 0, 0, 0);
}

CMConfigItem* CMImportService::find(const CMConfigHandle& handle) { return parts_.directory.find(handle); }

CMConfigHandle CMImportService::assignNewHandleId(const CMObjectType& type) {
  return parts_.directory.assignNewHandleId(type, 0);
}

void CMImportService::mergeNewSymParms(const CMSymParmSet& parms) {
  if (CMConfigWorkUnit* unit = activeConfigWorkUnit()) {
    // They travel in the unit: stored by the write that commits it and added to the
    // configuration's only then, so after a crash the items and the variables are both
    // there or neither.
    unit->carryGlobalVariables(parms);
  } else {
    // No unit to travel in (an import outside one): they are added and saved at once.
    parts_.globalVariables.mergeNewSymParms(parms);
  }
}

CMConfigItem* CMImportService::createItemFromDatabase(const CMReturnedDataRecord& record, CMConfigItem* parent) {
  const CMConfigHandle& parentHandle = record.getKey().getParentHandle();
  if (!parentHandle.isNull() && parent == nullptr) {
    // Made without its parent it would become a top-level item that no tree holds.
    char text[17];
    zebhost::tracePrintf(options_.traceUnit, "Parent %s of an imported item not found",
                         parentHandle.getExternChar(text, sizeof text));
    return nullptr;
  }
  // Kept before the item is made: whatever registers under the new handle belongs to
  // this import, also when the making fails half-way. An inherited record may meet an
  // expansion that was there before; it leaves with its parent when that was imported.
  const CMConfigHandle& handle = record.getKey().getHandle();
  if (!handle.isModelInherited()) made_.push_back(handle);
  // The parent the import found is handed on, not looked up again.
  if (record.getData().getObjectType().getType() == CMObjectType::kScheduledUpdate) {
    const CMReturnedDataRecord own = withImportingScheduler(record);
    return parts_.items.createItemFromDatabase(&own, parent, {.asNew = true, .verifyFound = true});
  }
  return parts_.items.createItemFromDatabase(&record, parent, {.asNew = true, .verifyFound = true});
}

unsigned CMImportService::whyNotMade(const CMReturnedDataRecord& record, CMConfigItem* parent, std::string& why) {
  const CMRecordData& data = record.getData();
  // A deletion mark takes an item away, or finds none to take: no item was due.
  if (data.getDeletedFlag() == 1) return 0;
  const CMConfigHandle& parentHandle = record.getKey().getParentHandle();
  // Below an item left out: left out with it, as the records below one that got no handle.
  if (parent == nullptr && !parentHandle.isNull() && leftOut_.count(parentHandle) != 0) {
    leftOut_.insert(record.getKey().getHandle());
    return 0;
  }
  if (parent == nullptr && parentHandle.isNull()) {
    if (parts_.directory.getConfigItemSet(data.getObjectType()) == nullptr) {
      why = "has no parent, and an item of its type cannot stand at the top of the configuration";
      return kNotAtTop;
    }
  } else if (parent == nullptr) {
    why = "names a parent " + fileForm(parentHandle) +
          " that neither the file before it nor the configuration holds";
    return kNotCreated;
  }
  const CMConfigHandle& prototype = data.getBasedOnHandle();
  if (!prototype.isNull() && parts_.directory.find(prototype) == nullptr) {
    why = "is based on a prototype " + fileForm(prototype) +
          " that neither the file before it nor the configuration holds";
    return kNotCreated;
  }
  // Declined for another reason (no class here makes the type): left out as before, as
  // the example files rely on.
  leftOut_.insert(record.getKey().getHandle());
  return 0;
}

CMReturnedDataRecord CMImportService::withImportingScheduler(const CMReturnedDataRecord& record) {
  // A scheduled update runs with the rights of its scheduler. The file's scheduler is a
  // user of the system that wrote it: here the update is the importing client's, as one
  // it made itself would be, and background work names nobody.
  CMAttributeSet attributes;
  if (const char* text = record.getData().getAttributeString()) attributes = text;
  attributes.removeAndDestroy(CMAttributeKey(kSchedulerAttribute, 0));
  const CMSessionItem* session = parts_.configuration.sessions().getActiveSession();
  if (session != nullptr && !session->isBackgroundSession()) {
    char name[kSessionNameSize] = "";
    session->getName(name, sizeof name);
    auto* scheduler = new CMAttribute(kSchedulerAttribute, 0);
    scheduler->setValue(name);
    attributes.insert(scheduler);
  }
  std::string text(static_cast<std::size_t>(attributes.getCharAttributeSize()), '\0');
  attributes.getCharAttribute(text.data(), static_cast<int>(text.size()));
  text.resize(std::char_traits<char>::length(text.c_str()));
  CMReturnedDataRecord own = record;
  own.getData().adoptAttributeString(std::move(text));
  return own;
}

void CMImportService::expectItems(std::size_t items) {
  // Each item queues its record's write in the unit and registers its handle.
  if (CMConfigWorkUnit* unit = activeConfigWorkUnit()) unit->reserve(items);
  parts_.directory.reserveRegistered(items);
}

void CMImportService::comingItem(const CMConfigHandle& handle) { parts_.directory.prefetchRegistered(handle); }

void CMImportService::endOfImportUnit(int committed) {
  if (!committed) backOutMade(0);
  made_.clear();
}

void CMImportService::backOutMade(std::size_t from) {
  // Newest first: children leave before their parents.
  while (made_.size() > from) {
    const CMConfigHandle handle = made_.back();
    made_.pop_back();
    // Not find: a commit the database refused has started the configuration's stop, and
    // find answers nothing while it stops; the items must leave all the same.
    CMConfigItem* item = parts_.directory.findRegistered(handle);
    if (item == nullptr) continue;
    // The prototypes and base objects the item used are not released here: the unit's
    // (or the part's) back-out has already put their use counts back as they were, and a
    // release now would lower them a second time, in a unit of its own that commits.
    item->removeFromNameServer();
    // A top-level item is held by its type's set as well as by the registry; left in the
    // set, it would be listed after it is deleted.
    if (item->getParent() == nullptr) parts_.items.removeFromConfig(item);
    item->deleteForReExpansion();
  }
}

// ---- new items ----

CMImportService::Made CMImportService::makeItem(NewItem item) {
  Made made;
  if (item.parent != nullptr) made.rc = ownParent(item.parent);
  if (made.rc == 0) made.rc = translate(item, made.inserts);
  if (made.rc == 0) made.rc = place(item, made.inserts);
  if (made.rc != 0) return made;
  made.resourceType = item.resourceType;

  Part part(*this);
  const CMItemMade created = parts_.items.createNewItem(
      {.parent = item.parent, .type = item.type, .resourceType = item.resourceType, .checkAffinity = true});
  CMConfigItem* const newItem = created.item;
  if (newItem == nullptr) {
    const unsigned rc = static_cast<unsigned>(created.code);
    zebhost::tracePrintf(options_.traceUnit, "Object Not Created, rc=%d", static_cast<int>(rc));
    const std::string types[] = {std::to_string(item.type.getType()), std::to_string(item.resourceType.getType()),
                                 std::to_string(rc)};
    made.rc = kNotCreated;
    made.inserts = CMSubstitutionText(3, types[0].c_str(), types[1].c_str(), types[2].c_str());
    return made;
  }
  made_.push_back(newItem->getHandle());
  made.rc = setAttributes(*newItem, item.attributes, made);
  if (made.rc != 0) return made;
  // The right to create is judged by the name the item now carries.
  const std::string name = newItem->getNameText(kNameText);
  made.rc = CMReturnCode(
      CMAuthorizationRequest::isAuthorizedToCreate(name.c_str(), item.type, item.resourceType, item.parent));
  if (made.rc != 0) {
    made.inserts = CMSubstitutionText(1, name.c_str());
    return made;
  }
  if (newItem->updateDataBase(0) == 0) {
    made.rc = cmrc::kNotStored;
    made.inserts = CMSubstitutionText();
    return made;
  }
  part.keep();
  made.item = newItem;
  return made;
}

unsigned CMImportService::translate(NewItem& item, CMSubstitutionText& inserts) const {
  const CMApplication* application =
      parts_.applicationRegistry->findApplication(item.resourceType.getType() / CMResourceType::kApplicationFactor);
  if (application == nullptr) {
    // Attributes of no known application are not taken.
    item.attributes.clear();
    return 0;
  }
  CMAttributeSet set;
  for (CMAttribute& attribute : item.attributes) {
    CMReturnCode rc;
    CMSubstitutionText text;
    attribute = application->translateImportedAttribute(attribute, item.type, item.resourceType, rc, text);
    if (static_cast<unsigned>(rc) != 0) {
      inserts = text;
      return static_cast<unsigned>(rc);
    }
    set.insert(new CMAttribute(attribute));
  }
  item.resourceType = application->determineResourceTypeFromAttributes(item.resourceType, set);
  return 0;
}

unsigned CMImportService::place(const NewItem& item, CMSubstitutionText& inserts) const {
  if (item.parent == nullptr) {
    if (item.type.getType() == CMObjectType::kManagedSystemGroup) return 0;
    inserts = CMSubstitutionText(1, resid(parts_.applications.getResidForObjectType(item.type, item.resourceType)).c_str());
    return kNotAtTop;
  }
  if (item.parent->canBeImportedWithin(item.type, item.resourceType) != 0) return 0;
  const std::string own = resid(parts_.applications.getResidForObjectType(item.type, item.resourceType));
  const std::string parents = resid(item.parent->getResidForObjectType());
  const std::string parentName = item.parent->getNameText(kMostParentName + 1);
  inserts = CMSubstitutionText(3, own.c_str(), parents.c_str(), parentName.c_str());
  return kParentRefuses;
}

unsigned CMImportService::setAttributes(CMConfigItem& item, const std::vector<CMAttribute>& attributes,
                                        Made& made) const {
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const CMAttribute& attribute = attributes[i];
    const bool last = i + 1 == attributes.size();
    CMReturnCode rc;
    CMSubstitutionText text;
    const int taken = item.shouldBeImported(attribute.getAttrKey(), rc, text);
    if (taken != 0 && attribute.getAttrKey().getFullAttrKey() == cmattr::kBasedOn) {
      made.prototypes.push_back(attribute);
      if (last) (void)item.endAttributeChange();
      continue;
    }
    if (taken != 0) {
      if (const CMConfigItem::Result set = item.changeAttribute(attribute, {.last = last, .text = &text}); !set.ok()) {
        made.inserts = text;
        return CMReturnCode(set.code());
      }
    } else if (static_cast<unsigned>(rc) != 0) {
      zebhost::tracePrintf(options_.traceUnit, "Inappropriate attribute found rc=%i  SubText=%s",
                           static_cast<int>(static_cast<unsigned>(rc)), static_cast<const char*>(text));
      made.inserts = text;
      return static_cast<unsigned>(rc);
    } else if (last) {
      (void)item.endAttributeChange();
    }
  }
  return 0;
}

unsigned CMImportService::linkPrototype(CMConfigItem& item, const CMAttribute& basedOn, CMSubstitutionText& inserts) {
  Part part(*this);
  if (const CMConfigItem::Result set = item.changeAttribute(basedOn, {.last = true, .text = &inserts}); !set.ok())
    return CMReturnCode(set.code());
  if (item.updateDataBase(0) == 0) {
    inserts = CMSubstitutionText();
    return cmrc::kNotStored;
  }
  part.keep();
  return 0;
}

unsigned CMImportService::defineVariable(const char* name, const char* value, const char* description) {
  return CMReturnCode(parts_.globalVariables.updateGlobalVariable(name, value, description));
}

// ---- the unit and the parent ----

unsigned CMImportService::importInOneUnit(const char* function, const std::function<unsigned()>& body) {
  return ::importInOneUnit(parts_.store, *this, options_.traceUnit, function, body);
}

CMItemWorkUnit* CMImportService::unit() {
  if (!unit_) unit_.emplace(&parts_.configuration);
  return unit_->unit();
}

int CMImportService::endUnit(int success) {
  // Given back before the unit ends: a unit that backs out deletes the items it made,
  // the parent among them.
  releaseParent();
  if (!unit_) return 1;
  const int committed = unit_->end(success);
  unit_.reset();
  endOfImportUnit(committed);
  return committed;
}

unsigned CMImportService::ownParent(CMConfigItem* parent) {
  // Kept while the items that follow have the same parent: a system's hundreds of
  // resources come one after the other, and owning the parent afresh for each cost more
  // than making the item. Shared: the session's mode need not allow exclusive ownership
  // to add children.
  if (parent == ownedParent_ || options_.session == nullptr) return 0;
  releaseParent();
  const unsigned rc = CMReturnCode(options_.session->acquireOwnership(parent, CMConfigItem::kOwnShared, nullptr,
                                                                      CMAuthorizationRequest::kAccessContext, nullptr));
  if (rc == 0) ownedParent_ = parent;
  return rc;
}

void CMImportService::releaseParent() {
  if (ownedParent_ != nullptr) options_.session->releaseOwnership(ownedParent_, CMConfigItem::kOwnShared);
  ownedParent_ = nullptr;
}
