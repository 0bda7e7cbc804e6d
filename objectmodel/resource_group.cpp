/*
 * Passes work on a resource group to its members and answers name, type and copy questions with
 * the help of its parent or children. An update gathers one request for the updatable members,
 * fetches their actual resources in a single call, then updates them one after another in fast
 * mode. The public entry puts an update set or a work unit around that loop when the update type
 * needs one, and settles both afterwards. Name checks climb to the parent, while the search for a
 * matching object descends through the children.
 */
#include "objectmodel/resource_group.h"

#include <cstring>
#include <memory>
#include <optional>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/application_port.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/contraction_port.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/request_set_port.h"
#include "objectmodel/runtime_state_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMRG";
constexpr const char* kUpdateFunction = "CMResourceGroup::update";
// Internal error numbers of message 4 for the group's update.
constexpr int kNoSystemError = 20;
constexpr int kEmptyNameError = 21;
constexpr int kSeveralActualsError = 32;

// Types 2 and 10 need an update set to collect their changes, and they make the fetch in
// updateMembers pass 1 instead of 0.
bool changesActual(int type) { return type == 2 || type == 10; }
// Types 1 and 9 run inside a work unit, which update() ends with success or failure.
bool changesDefinition(int type) { return type == 1 || type == 9; }

// The system's fast mode for the whole member loop, reset on every way out.
class FastModeHold {
 public:
  // A null system is accepted and turns the hold into a no-op, so validate() need not check for
  // one first.
  explicit FastModeHold(CMManagedSystemItem* system) : system_(system) {
    if (system_ != nullptr) system_->setFastMode();
  }
  ~FastModeHold() {
    if (system_ != nullptr) system_->resetFastMode();
  }
  // A copy would reset the mode a second time, possibly while the first holder is still in its
  // loop.
  FastModeHold(const FastModeHold&) = delete;
  FastModeHold& operator=(const FastModeHold&) = delete;

 private:
  CMManagedSystemItem* system_;
};

// A collection of handles that this scope owns.
struct OwnedHandles {
  // Holds raw pointers that the destructor deletes, so no handle taken from here may be used after
  // the scope ends.
  CMCollection handles;
  ~OwnedHandles() {
    for (CMCollectable* handle : handles) delete handle;
  }
};

void logInternalError(CMConfigurationPorts* configuration, int error, int code) {
  if (configuration == nullptr) return;
  if (CM_Log* log = configuration->runtime().getLog()) {
    log->LogError(4, error, CM_Log::getSQLErrorName(error), kUpdateFunction, code);
  }
}

}  // namespace

CMResourceGroup::CMResourceGroup(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
                                 const char* attributeText, CMObjectType type,
                                 CMConfigurationPorts* configuration, int modelInherited)
    : CMConfigItem(type, handle, parent, basedOn, attributeText, configuration, modelInherited) {}

CMResourceGroup::~CMResourceGroup() = default;

int CMResourceGroup::lockRequired() const { return 0; }

CMAttributeKey CMResourceGroup::getNameAttributeKey() const { return CMAttributeKey(4); }

CMConfigHandle CMResourceGroup::getV100MigrationHandle() const {
  const CMConfigItem* parent = getParent();
  // An empty handle is the answer unless the group sits directly below a managed system and is
  // based on a prototype reference.
  if (parent == nullptr || parent->getType().getType() != CMObjectType::kManagedSystem) return CMConfigHandle();
  const CMConfigItem* prototype = getBasedOnPrototype(1);
  if (prototype == nullptr || prototype->getType().getType() != CMObjectType::kModelGroupRef) return CMConfigHandle();
  return CMConfigHandle::createPrototypeInheritedGroupHandle(parent->getHandle(), prototype->getHandle());
}

int CMResourceGroup::expandChildrenWhenCreated() const { return 0; }

CMResourceType CMResourceGroup::getResourceType() const {
  const CMConfigItem* parent = getParent();
  if (parent == nullptr) return CMResourceType(0);
  // Integer division drops the part below 4096 and keeps the application: a parent type of 8195
  // gives 2, and so 8192.
  return CMResourceType(parent->getResourceType().getType() / 4096 * 4096);
}

int CMResourceGroup::getNumPossibleAttributes() const { return 10; }

void CMResourceGroup::getPossibleAttibutes(int* keys) const {
  // The array length must stay equal to getNumPossibleAttributes(), because the caller's buffer
  // has to take all ten keys.
  static constexpr int kKeys[] = {4, 7, 1, 12, 14, 90, 91, 92, 81, 93};
  if (keys != nullptr) std::memcpy(keys, kKeys, sizeof kKeys);
}

void CMResourceGroup::validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity severity) {
  // Locals are destroyed in reverse order, so fast mode is reset before the shared lock is
  // released.
  CMItemHold hold(*this, kLockShared);
  FastModeHold fast(getManagedSystem());
  if (CMConfigItemSet* children = getChildren(1, nullptr)) children->validate(errors, severity);
}

unsigned CMResourceGroup::update(CMDefErrorSet& errors, int type, const CMConfigItem*, CMRCUpdateSet* set,
                                 RCMStatus*, const unsigned*) {
  // Type 8 is refused before a set or unit exists, so there is nothing to undo.
  if (type == 8) {
    errors.insert(new CMDefError(
        getHandle(), static_cast<int>(cmrc::wide(cmrc::kDiscoverRefused)), 0, nullptr,
        CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
    return cmrc::wide(cmrc::kDiscoverRefused);
  }
  CMConfigurationPorts* configuration = getConfiguration();
  CMOwnedUpdateSet ownSet;
  // A set handed in by the caller is used as it is and not sent from here; only a set made here is
  // executed below. Members receive this one set, so a nested group does not create its own.
  if (changesActual(type) && set == nullptr && configuration != nullptr) {
    CMActualPort& actuals = configuration->actuals();
    ownSet = CMOwnedUpdateSet(actuals.createUpdateSet(getApplicationId(), getManagedSystem(), &errors, 0),
                              CMUpdateSetDiscard(actuals.requestSets()));
    set = ownSet.get();
  }
  // The result is dropped on purpose: the call is made for its effect on the children, ahead of
  // the work unit and of the descendant walk in updateMembers.
  getChildren(1, nullptr);
  std::optional<CMWorkUnitScope> unit;
  if (changesDefinition(type)) unit.emplace(configuration);

  int abandoned = 0;
  // A CMException becomes an ordinary result code here, so the set and the unit are still settled
  // below. The flag stays 0 in that case, since it is set only right before a return.
  unsigned result = runRecoveryScope(
      kUnit, "update", [&]() -> unsigned { return updateMembers(errors, type, set, abandoned); },
      [](const CMException& caught) -> unsigned { return caught.code(); });
  if (abandoned) {
    // Nothing was updated: the set made here is dropped unsent and the unit backed out.
    if (unit) unit->setSuccess(0);
    return result;
  }
  // A set made here implies a configuration, so the pointer needs no second check. After a failed
  // member the set is not executed but discarded by the reset below.
  if (ownSet && result == 0) {
    CMActualPort& actuals = configuration->actuals();
    actuals.executeUpdate(actuals.requestSets().asRequestSet(ownSet.get()));
  }
  ownSet.reset();
  if (unit) {
    // The unit is ended even after a failure, with 0 so that it is not kept. A failure to store
    // replaces the result only if the members had succeeded; otherwise their code stays.
    if (!unit->end(result == 0 ? 1 : 0) && result == 0) result = cmrc::wide(cmrc::kNotStored);
    if (result != 0) {
      errors.insert(new CMDefError(
          getHandle(), static_cast<int>(cmrc::wide(cmrc::kUpdateFailed)), 0, nullptr,
          CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
    }
  }
  return result;
}

unsigned CMResourceGroup::updateMembers(CMDefErrorSet& errors, int type, CMRCUpdateSet* set, int& abandoned) {
  CMConfigurationPorts* configuration = getConfiguration();
  CMGetActualResourceRequest request;
  char name[100] = {};
  // The group's own resource, if it is updatable, comes first in the request and is therefore
  // updated before its descendants.
  if (isUpdatable()) {
    getResourceName(name, sizeof name);
    request.defineResourceRequest(name, getResourceType(), this);
  }
  OwnedHandles descendants;
  buildDescendantHandleSet(descendants.handles, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait);
  for (CMCollectable* entry : descendants.handles) {
    const auto* handle = static_cast<const CMConfigHandle*>(entry);
    CMConfigItem* item = configuration != nullptr ? configuration->directory().find(*handle) : nullptr;
    // Handles that no longer lead to an item, items that cannot be updated and those with a
    // nonzero affinity answer are left out without an error.
    if (item == nullptr || !item->isUpdatable() || item->isSessionAffinityOK(nullptr, nullptr) != 0) continue;
    // The buffer is shared by all members. Without this reset, a getResourceName that writes
    // nothing would leave the previous member's name in place and the empty check would miss it.
    name[0] = '\0';
    item->getResourceName(name, sizeof name);
    if (name[0] == '\0') {
      logInternalError(configuration, kEmptyNameError, 0);
      // One nameless member gives up the whole update. That leaves nothing half done, because up
      // to here requests were only collected.
      abandoned = 1;
      return cmrc::kNoResourceName;
    }
    request.defineResourceRequest(name, item->getResourceType(), item);
  }
  // Having nothing to update counts as success, and it is tested before the system is looked up,
  // so such a group needs no system.
  if (request.entries() == 0) return 0;

  CMManagedSystemItem* system = getManagedSystem();
  if (system == nullptr) {
    errors.insert(new CMDefError(
        getHandle(), static_cast<int>(cmrc::wide(cmrc::kActualNotFetched)), 0, nullptr,
        CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
    logInternalError(configuration, kNoSystemError, 0);
    abandoned = 1;
    return cmrc::kNoManagedSystemFound;
  }
  RCMStatus fetched;
  system->getAllResources(request, fetched, changesActual(type) ? 1 : 0, nullptr);
  // Unlike the two exits above, a failed fetch leaves the flag at 0, so update() takes its normal
  // failure path and, for types 1 and 9, adds its own error.
  if (fetched.getStatus() != 0) {
    if (CMDefError* error = getRCMDefError(fetched)) errors.insert(error);
    return cmrc::wide(fetched.getStatus());
  }

  unsigned result = 0;
  FastModeHold fast(system);
  for (std::size_t i = 0; i < request.entries(); ++i) {
    CMGetActualResourceRequestElement* element = request.at(i);
    const CMConfigItem* actual = nullptr;
    const std::size_t found = element->getActualItemCount();
    // Several matches are ambiguous, so none is chosen: with two found, the error is recorded, 2
    // is logged and the member is updated with a null actual. No match also passes null, but
    // without an error.
    if (found > 1) {
      errors.insert(new CMDefError(
          element->getDefinedItem()->getHandle(),
          static_cast<int>(cmrc::wide(cmrc::kActualNotFetched)), 0, nullptr,
          CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
      logInternalError(configuration, kSeveralActualsError, static_cast<int>(found));
    } else if (found == 1) {
      actual = element->getActualItem(0);
    }
    RCMStatus status = element->getStatus();
    const unsigned code = element->getDefinedItem()->update(errors, type, actual, set, &status, nullptr);
    if (code == 0) continue;
    // A report of discrepancies goes on after a failing member; the first failure stays
    // the group's answer, so that a later success does not hide it.
    if (result == 0) result = CMReturnCode(code);
    // Every type but 3 stops at the first failure. With type 3 and member codes 0, 5, 0, 7, all
    // four members run and the answer comes from the 5.
    if (type != 3) break;
  }
  return result;
}

int CMResourceGroup::contract(int flag) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  // Children go first; if they cannot be contracted, the group itself is left alone.
  if (contractChildren(flag) == 0) return 0;
  return configuration->contraction().contract(this);
}

int CMResourceGroup::isExpandable() const {
  {
    CMItemHold hold(*this, kLockShared);
    // Answers without expanding anything. The inner block releases the lock before the base method
    // runs.
    if (!childrenExpanded_) return 1;
  }
  return CMConfigItem::isExpandable();
}

int CMResourceGroup::getNumberChildren() {
  {
    CMItemHold hold(*this, kLockShared);
    // A client shows a group that was never expanded as one that can be.
    if (!childrenExpanded_ || childrenStale_) return 1;
  }
  return CMConfigItem::getNumberChildren();
}

void CMResourceGroup::nameNewObject() { rename("NEW_RESOURCE_GROUP"); }

CMAuthorizationRequest::_Granularity CMResourceGroup::getConfigAuthLevel() const {
  return CMAuthorizationRequest::kGranularityResourceGroup;
}

int CMResourceGroup::supportsDuplicateDescendantNames(const CMObjectType& type,
                                                      const CMResourceType& resourceType) const {
  // Groups are decided here; other types climb through the nested groups to the first ancestor
  // that is not a group. Without a parent, duplicates are allowed.
  if (type.getType() == CMObjectType::kResourceGroup) return 0;
  const CMConfigItem* parent = getParent();
  return parent != nullptr ? parent->supportsDuplicateDescendantNames(type, resourceType) : 1;
}

int CMResourceGroup::isNameInUse(const std::string& name, const CMObjectType& type,
                                 const CMResourceType& resourceType, const CMConfigItem* exclude) const {
  if (type.getType() == CMObjectType::kResourceGroup) return CMConfigItem::isNameInUse(name, type, resourceType, exclude);
  // Resource names are unique across the nested groups of one system: the system decides.
  const CMConfigItem* parent = getParent();
  return parent != nullptr ? parent->isNameInUse(name, type, resourceType, exclude) : 0;
}

const CMConfigItem* CMResourceGroup::returnObjectMatching(const std::string& name, const CMObjectType& type,
                                                          const CMResourceType& resourceType,
                                                          const CMConfigItem* exclude) const {
  // The base search goes first; only then is each child asked, depth first. A search for a group
  // ends after the base search.
  if (const CMConfigItem* found = CMConfigItem::returnObjectMatching(name, type, resourceType, exclude)) return found;
  if (type.getType() == CMObjectType::kResourceGroup) return nullptr;
  for (const CMConfigItem* child : childItems()) {
    // Skipping the excluded child also skips everything below it.
    if (child == exclude) continue;
    if (const CMConfigItem* found = child->returnObjectMatching(name, type, resourceType, exclude)) return found;
  }
  return nullptr;
}

int CMResourceGroup::couldRequireReexpansion() const {
  // One inherited ancestor is enough: the question climbs until a group is inherited or the
  // parents run out.
  if (isModelInherited()) return 1;
  const CMConfigItem* parent = getParent();
  return parent != nullptr ? parent->couldRequireReexpansion() : 0;
}

CMConfigItem::_CopyAsChildType CMResourceGroup::getCopyAsChildType(const CMObjectType& type,
                                                                   const CMResourceType& resourceType, int mode,
                                                                   const CMConfigItem* source) const {
  _CopyAsChildType answer = kCopyNotAllowed;
  switch (type.getType()) {
    case CMObjectType::kResourceGroup:
    case CMObjectType::kResource:
    case CMObjectType::kVirtualObject:
      answer = kCopy;
      break;
    case CMObjectType::kResourceGroupModel:
    case CMObjectType::kResourceModel:
      answer = kCopyBasedOnInstance;
      break;
    default:
      return kCopyNotAllowed;
  }
  const CMConfigItem* parent = getParent();
  // The parent can only veto. Its other answers are ignored, so a prototype dropped on a nested
  // group still becomes an instance based on it.
  if (parent != nullptr && parent->getCopyAsChildType(type, resourceType, mode, source) == kCopyNotAllowed) {
    return kCopyNotAllowed;
  }
  return answer;
}
