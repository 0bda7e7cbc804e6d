// What a managed system does when it is compared with, or made equal to, the real
// system: the update that matches the defined resources below it with the actual ones
// its agent reports, by name and resource type, and then changes the definitions, queues
// changes of the real system into one update set, or only reports the differences; the
// definitions made from actual resources; the deletion of the real system; actions on
// actual resources through the agent's action table; and the validation of the
// system's resource names.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/agent_exchange.h"
#include "agents/config_agent.h"
#include "agents/managed_system.h"
#include "agents/rc_update_set.h"
#include "foundation/config_environment.h"
#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "host/trace.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/background_error.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/cached_resource.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/request_set_port.h"
#include "objectmodel/resource_holds.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCMMS");
constexpr const char* kUnit = "ZEBCCMMS";

constexpr int kNameSize = 200;
constexpr int kResourceNameSize = 100;
// Buckets of the hash set of one fetch's actual resources.
constexpr std::size_t kActualBuckets = 997;
// Audit log types written here: an actual resource or the real system deleted, and a
// definition made from an actual resource.
constexpr auto kActualDeletedAudit = CMAuditLogRecord::kActualDeleted;
constexpr auto kCreatedFromActualAudit = static_cast<CMAuditLogRecord::_LogType>(11);
// The severity of the notice that discovery found nothing new.
constexpr auto kSeverityNotice = static_cast<CMDefError::_Severity>(0);
// VALDUP: 2 switches the duplicate-name check of the validation off.
constexpr short kValidateDuplicates = 15;
constexpr long kNoDuplicateCheck = 2;

// Types 1 and 9 take the same branches throughout this code, and so do 2 and 10. A new type that
// should behave like one of these pairs has to be added to the predicate, because the functions
// below ask the predicate rather than the number.
bool changesDefinition(int type) { return type == 1 || type == 9; }
bool changesActual(int type) { return type == 2 || type == 10; }
bool isComparison(int type) { return type >= 21 && type <= 24; }
// The types that match the defined resources with the actual ones.
bool matchesResources(int type) { return changesDefinition(type) || changesActual(type) || type == 3 || type == 8; }

// What an update type asks of the session and the database.
struct UpdateKind {
  // The access that is checked before anything else, and that also picks which refusal code the
  // caller gets.
  CMAuthorizationRequest::_TypeOfAccessRequired access;
  // Used twice, to acquire and to release, so both calls name the same ownership.
  CMConfigItem::_ObjectOwnershipType ownership;
  // True for the types that write definitions; the others run without a unit of work.
  bool workUnit;
};

// The tests run from special to general. Types 1, 8 and 9 write definitions: modify access,
// exclusive ownership, a work unit. Type 3 only reads and shares the system. Types 21 to 24 share
// it too but need access to the real system. The rest, 2 and 10 among them, fall to the last line:
// exclusive, without a work unit.
UpdateKind kindOf(int type) {
  using A = CMAuthorizationRequest;
  if (changesDefinition(type) || type == 8) return {A::kAccessModify, CMConfigItem::kOwnExclusive, true};
  if (type == 3) return {A::kAccessRead, CMConfigItem::kOwnShared, false};
  if (isComparison(type)) return {A::kAccessModifyActual, CMConfigItem::kOwnShared, false};
  return {A::kAccessModifyActual, CMConfigItem::kOwnExclusive, false};
}

// A definition error about an item: the code, reason 0, no attribute differences.
CMDefError* itemError(const CMConfigHandle& handle, unsigned code,
                      CMDefError::_Severity severity = CMDefError::kSeverityDefault) {
  return new CMDefError(handle, static_cast<int>(code), 0, nullptr, severity, CMResourceType(0), CMObjectType(0), 0);
}

// The system's fast mode (its names saved) for a scope.
class FastMode {
 public:
  // Setting the mode in the constructor and resetting it in the destructor covers early returns
  // and exceptions alike. The reference means that the system must outlive this object.
  explicit FastMode(CMManagedSystem& system) : system_(system) { system_.setFastMode(); }
  ~FastMode() { system_.resetFastMode(); }
  FastMode(const FastMode&) = delete;
  FastMode& operator=(const FastMode&) = delete;

 private:
  CMManagedSystem& system_;
};

// The buffer is zeroed first, so an item that writes no name gives an empty string.
std::string resourceNameOf(const CMConfigItem& item) {
  char name[256] = {};
  item.getResourceName(name, sizeof name);
  return name;
}

}  // namespace

// ---- Update ----

unsigned CMManagedSystem::update(CMDefErrorSet& errors, int type, const CMConfigItem* item, CMRCUpdateSet* set,
                                 RCMStatus* status, const unsigned* version) {
  // Without a configuration there are no sessions, ports or work units to use, so this return
  // comes before anything is acquired and adds no error to the set.
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  const UpdateKind kind = kindOf(type);
  // A refusal is told three ways: the code, an error for the system and a background
  // error.
  auto refuse = [&](CMReturnCode code) -> unsigned {
    errors.insert(itemError(getHandle(), code));
    postError(code);
    return code;
  };
  // Access is checked before ownership is taken, so a refused caller leaves without having claimed
  // the system.
  CMReturnCode refused(isAuthorizedToAccess(kind.access, 1, nullptr, CMAuthorizationRequest::kGranularityItem, 1,
                                            nullptr));
  if (refused.bad()) {
    // Only the general refusal is made more exact, by the kind of access that was asked for. For
    // type 3, which asks for read access, it stays as it is, and other bad codes pass through
    // unchanged.
    if (refused == CMReturnCode(cmrc::kAccessRefused)) {
      if (kind.access == CMAuthorizationRequest::kAccessModifyActual) refused = cmrc::kModifyActualRefused;
      if (kind.access == CMAuthorizationRequest::kAccessModify) refused = cmrc::kModifyRefused;
    }
    return refuse(refused);
  }
  CMSessionItem* owner = configuration->sessions().getActiveSession();
  // With no active session nothing is acquired, and the same null test at the end skips the
  // release.
  if (owner != nullptr) {
    // Access was checked just now: the session only records that it owns the system.
    refused = CMReturnCode(
        owner->acquireOwnership(this, kind.ownership, nullptr, CMAuthorizationRequest::kAccessNone, nullptr));
    if (refused.bad()) return refuse(refused);
  }

  // A set is made here only when types 2 or 10 come without one. From then on set points into
  // ownSet, so it must not be used after a reset. If the caller passed a set, ownSet stays empty
  // and the changes are only queued: sending them is left to the caller.
  CMOwnedUpdateSet ownSet;
  if (changesActual(type) && set == nullptr) {
    CMActualPort& actuals = configuration->actuals();
    ownSet = CMOwnedUpdateSet(actuals.createUpdateSet(getApplicationId(), this, &errors, 0),
                              CMUpdateSetDiscard(actuals.requestSets()));
    set = ownSet.get();
  }
  // The unit is declared outside the recovery scope so that it can be ended with the final code,
  // whether that came from a normal return or from a caught exception.
  std::optional<CMWorkUnitScope> unit;
  if (kind.workUnit) unit.emplace(configuration);
  int created = 0;
  // Exceptions of type CMException become a return code here, so the cleanup after the scope (own
  // set, unit, ownership) is reached on that path too.
  CMReturnCode code(runRecoveryScope(
      kUnit, "update",
      [&]() -> unsigned {
        // A null version means that the caller does not ask for the check. With one, a mismatch
        // ends the update before the agent is approached or any definition is changed.
        if (version != nullptr &&
            !isVersionNumberOK(VersionNumber(static_cast<long>(*version)), VersionNumber::kStructure)) {
          errors.insert(itemError(getHandle(), cmrc::wide(cmrc::kVersionMismatch)));
          postError(cmrc::kVersionMismatch);
          // The own set goes unsent.
          ownSet.reset();
          return cmrc::wide(cmrc::kVersionMismatch);
        }
        // The hold lives until the lambda returns, so it spans the fetch, the matching and the
        // sending of the set. Its result has to be tested before any of these steps.
        CMAgentAccessHold agent(*this, nullptr);
        if (agent.result() != 0) {
          const CMReturnCode denied = cmrc::wideIfBare(agent.result());
          char origin[kNameSize] = {};
          buildRCAOriginNodeName(origin, sizeof origin);
          errors.insert(new CMDefError(getHandle(), static_cast<int>(denied.code()), 0, nullptr,
                                       CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 5, "", "",
                                       "", "", origin));
          postError(denied);
          return denied;
        }
        unsigned result = 0;
        // The type decides the path. Type 21 only compares. Type 2 updates the system itself, then
        // matches its resources, then sends its own set. Type 8 leaves the system's own attributes
        // alone and goes straight to the matching. A type that no predicate knows stops after
        // updateResource.
        if (isComparison(type)) {
          result = compareResource(errors, type, item, status);
        } else {
          if (type != 8) result = updateResource(errors, type, item, set, status, nullptr);
          // The resources are looked at only when the system's own update returned 0; a failure
          // there is returned without touching them.
          if (result == 0 && matchesResources(type)) result = matchResources(errors, type, set, created);
        }
        // The queued changes go out together, and only after a clean result. On a failure the set
        // is dropped unsent by the reset below.
        if (ownSet && result == 0) {
          CMActualPort& actuals = configuration->actuals();
          actuals.executeUpdate(actuals.requestSets().asRequestSet(ownSet.get()));
        }
        return result;
      },
      [](const CMException& caught) -> unsigned { return caught.code(); }));
  // The set is discarded first, then the unit ends, then the ownership goes, so other sessions
  // cannot take the system while this update still has work open.
  ownSet.reset();
  if (unit) unit->end(code.OK() ? 1 : 0);
  if (owner != nullptr) owner->releaseOwnership(this, kind.ownership);

  // This comes after the unit has ended on purpose: finding nothing new replaces a good code with
  // a notice code, and had that happened earlier, the unit would have been ended with 0 as if the
  // discovery had failed.
  if (type == 8 && code.OK() && created == 0) {
    code = cmrc::wide(cmrc::kNothingDiscovered);
    const std::string name = systemName();
    errors.insert(new CMDefError(getHandle(), static_cast<int>(code.code()), 0, nullptr, kSeverityNotice,
                                 CMResourceType(0), CMObjectType(0), 1, name.c_str()));
    if (kTrace.on(zebhost::kTraceDetail))
      zebhost::tracePrintf(kTrace.name(), "No new resources discovered for configured system %s", name.c_str());
  }
  return code;
}

// ---- Matching defined with actual resources ----

namespace {

// A collection of handles that this scope owns.
struct OwnedHandles {
  CMCollection handles;
  OwnedHandles() = default;
  OwnedHandles(const OwnedHandles&) = delete;
  OwnedHandles& operator=(const OwnedHandles&) = delete;
  ~OwnedHandles() {
    for (CMCollectable* handle : handles) delete handle;
  }
};

// The actual resources of one fetch: the entries and the items inside them are this
// scope's until they are taken out.
struct FetchedResources {
  CMCachedResourceSet entries{kActualBuckets};
  FetchedResources() = default;
  FetchedResources(const FetchedResources&) = delete;
  FetchedResources& operator=(const FetchedResources&) = delete;
  ~FetchedResources() { entries.clearAndDestroyItems(); }
};

}  // namespace

// Matching takes two walks. The first goes over the defined resources and takes each matched entry
// out of the fetched set; the second handles the entries that are left. The order is essential,
// because before the first walk ends an entry cannot be told from one without a definition. The
// count in created is only added to, so the caller sets it to 0.
unsigned CMManagedSystem::matchResources(CMDefErrorSet& errors, int type, CMRCUpdateSet* set, int& created) {
  CMConfigurationPorts* configuration = getConfiguration();
  FastMode fast(*this);
  FetchedResources actuals;
  RCMStatus fetched;
  // The last argument is 1 only for the types that change the real system.
  getAllResources(actuals.entries, fetched, changesActual(type) ? 1 : 0);
  if (fetched.getStatus() != 0) {
    // Without the actual side nothing can be matched; the update reports the failure
    // rather than success for work it did not do.
    CMReturnCode code = cmrc::wideIfBare(fetched.getStatus());
    // A failed fetch may or may not come with a detailed error. If it does, the code of that error
    // replaces the plain status code and the error itself goes to the caller; otherwise the status
    // stays the answer.
    if (CMDefError* error = getRCMDefError(fetched)) {
      code = cmrc::wideIfBare(error->getErrorType());
      errors.insert(error);
    }
    if (kTrace.on(zebhost::kTraceError))
      zebhost::tracePrintf(kTrace.name(), "Get Actual failed for object %s  Status code =  %i", systemName().c_str(),
                           static_cast<int>(fetched.getStatus()));
    return code;
  }

  OwnedHandles descendants;
  // The walk collects handles, not item pointers, since it deletes definitions as it goes. Each
  // handle is looked up again, and one that no longer leads to an item is skipped.
  buildDescendantHandleSet(descendants.handles, CMObjectType(0), nullptr, 1, 1, kLockShared, kLockWait);
  CMReturnCode code;
  for (CMCollectable* entry : descendants.handles) {
    const auto* handle = static_cast<const CMConfigHandle*>(entry);
    CMConfigItem* defined = configuration->directory().find(*handle);
    if (defined == nullptr || !defined->isUpdatable() || defined->isSessionAffinityOK(nullptr, nullptr) != 0) continue;
    char handleText[17] = {};
    defined->getHandle().getExternChar(handleText, sizeof handleText);
    // Both texts are copied before the branches below, where the definition may be updated or
    // deleted.
    const std::string name = resourceNameOf(*defined);
    // A resource of the same name but another resource type is no counterpart: both
    // count as missing.
    CMCachedResource* found = actuals.entries.find(CMCachedResource(defined));
    if (found != nullptr && found->getResourceType() == defined->getResourceType()) {
      // Taking the entry out makes this block the owner of both the entry and the item inside it:
      // the set's destructor no longer reaches them, and the second walk will not see them. The
      // item is declared last and therefore goes first. For type 8 a match needs nothing more, as
      // the definition already exists.
      std::unique_ptr<CMCachedResource> entry = actuals.entries.remove(found);
      const std::unique_ptr<CMConfigItem> actual(entry->getResource());
      if (kTrace.on(zebhost::kTraceDetail))
        zebhost::tracePrintf(kTrace.name(), "Found actual resource %s  Defined resource handle is %s", name.c_str(),
                             handleText);
      // The last pair's code is the answer; the walk goes on.
      if (type != 8) code = CMReturnCode(defined->update(errors, type, actual.get(), set, nullptr, nullptr));
      continue;
    }
    if (kTrace.on(zebhost::kTraceDetail))
      zebhost::tracePrintf(kTrace.name(), "Could not find actual resource %s  Defined resource handle is %s",
                           name.c_str(), handleText);
    // A definition without an actual resource is deleted for types 1 and 9, queued for creation
    // for types 2 and 10 and reported for type 3. Type 8 only looks for new resources, so it falls
    // through and leaves the definition as it is.
    if (changesDefinition(type)) {
      (void)defined->deleteItem({.audit = CMAuditLogRecord::kDeletedByScheduledUpdate});
    } else if (changesActual(type)) {
      // A result of 0 means that the real system can hold such an object. Otherwise the reason is
      // recorded as an error of the definition and the walk goes on; the returned code is not
      // changed by it.
      const unsigned cannot = defined->canActualObjectExist();
      if (cannot == 0) {
        if (set != nullptr) defined->createActual(*set, 1);
      } else {
        errors.insert(itemError(defined->getHandle(), cmrc::wideIfBare(cannot)));
      }
    } else if (type == 3) {
      errors.insert(itemError(defined->getHandle(), cmrc::wide(cmrc::kActualDoesNotExist)));
    }
  }

  const std::string system = systemName();
  // From here the vector owns the entries but not the items inside them, which are plain pointers.
  // The loop therefore has to take over or delete each item itself.
  std::vector<std::unique_ptr<CMCachedResource>> left = actuals.entries.takeAll();
  for (std::size_t i = 0; i < left.size(); ++i) {
    const std::unique_ptr<CMConfigItem> actual(left[i]->getResource());
    const std::string name = resourceNameOf(*actual);
    if (kTrace.on(zebhost::kTraceDetail))
      zebhost::tracePrintf(kTrace.name(), "Could not find defined resource %s ", name.c_str());
    unsigned result = 0;
    // Each definition made is counted; for type 8 a count of 0 is what later produces the notice
    // that nothing was discovered.
    if (changesDefinition(type) || type == 8) {
      CMConfigItem* made = nullptr;
      result = createDefinedFromActual(*actual, errors, made);
      if (result == 0) ++created;
    } else if (changesActual(type)) {
      // Resources the application makes and removes by itself are left alone.
      if (!actual->isDynamic() && set != nullptr) {
        if (kTrace.on(zebhost::kTraceDetail))
          zebhost::tracePrintf(kTrace.name(), "Deleting actual resource %s ", name.c_str());
        result = deleteActualResource(*actual, *set, 1, &errors);
      }
    } else if (type == 3) {
      // There is no defined item whose handle could be used, so the error carries the resource's
      // name and types along with the name and handle of the system.
      errors.insert(new CMDefError(name.c_str(), system.c_str(), getHandle(),
                                   static_cast<int>(cmrc::wide(cmrc::kDefinedDoesNotExist)), 0,
                                   CMDefError::kSeverityDefault, actual->getResourceType(), actual->getType(), 0));
    }
    // With five entries left and a failure at index 1, items 0 and 1 are freed by their own
    // pointers and the loop deletes items 2, 3 and 4. The entries themselves go with the vector.
    if (result != 0) {
      // The walk stops here: the actual items not looked at go with their entries.
      for (std::size_t j = i + 1; j < left.size(); ++j) delete left[j]->getResource();
      return cmrc::wideIfBare(result);
    }
  }
  // Reached when the second walk had no failure, so the code is the one the first walk ended with.
  return code;
}

// ---- Definitions made from actual resources ----

unsigned CMManagedSystem::createResourceFromActual(CMDefErrorSet& errors, const char* name, CMResourceType& type,
                                                   const unsigned* version, CMSubstitutionText* text) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  CMSessionItem* owner = configuration->sessions().getActiveSession();
  if (owner != nullptr) {
    // Unlike update(), which checks access beforehand, this call leaves the check to the
    // acquisition by passing an access context and the caller's text. The general refusal is then
    // turned into the one for this operation.
    CMReturnCode refused(
        owner->acquireOwnership(this, kOwnExclusive, nullptr, CMAuthorizationRequest::kAccessContext, text));
    if (refused == CMReturnCode(cmrc::kAccessRefused)) refused = cmrc::kCreateFromActualRefused;
    if (refused.bad()) return refused;
  }
  CMReturnCode code;
  {
    // The inner block makes sure that the unit and the lock on the system are gone before the
    // session gives up its ownership.
    CMWorkUnitScope unit(configuration);
    // No scope object releases the ownership, so this early return has to do it by hand.
    if (unit.unit() == nullptr) {
      if (owner != nullptr) owner->releaseOwnership(this, kOwnExclusive);
      return cmrc::kNoWorkUnit;
    }
    if (kTrace.on(zebhost::kTraceDetail))
      zebhost::tracePrintf(kTrace.name(), "Creating resource %s from actual", name);
    // The number of errors so far is also the index of the first new one. If the caller's set
    // holds 2 errors and ends with 3, errors.at(2) is the one whose text is handed back.
    const std::size_t before = errors.entries();
    // The exclusive lock is taken after the unit is opened and is still held when the unit is
    // ended below.
    CMItemHold hold(*this, kLockExclusive);
    code = CMReturnCode(runRecoveryScope(
        kUnit, "createResourceFromActual",
        [&]() -> unsigned {
          // The system's name is needed only to fill the caller's text, so it is not fetched when
          // there is none.
          const std::string system = text != nullptr ? systemName() : std::string();
          if (version != nullptr &&
              !isVersionNumberOK(VersionNumber(static_cast<long>(*version)), VersionNumber::kStructure)) {
            if (text != nullptr) *text = CMSubstitutionText(1, system.c_str());
            return cmrc::wide(cmrc::kVersionMismatch);
          }
          CMConfigItem* group = findDefaultGroup(type, name);
          if (group == nullptr) {
            if (text != nullptr) *text = CMSubstitutionText(1, system.c_str());
            return cmrc::wide(cmrc::kNoDefaultGroup);
          }
          // The right to create depends on the name, the resource type and the group, which is why
          // the group has to be found first. A refusal keeps the loop below from running at all.
          CMReturnCode result(configuration->sessions().isAuthorizedToCreate(
              name, CMObjectType(CMObjectType::kResource), type, group));
          // The flag starts at 1 only to enter the loop and is cleared at the top of each pass. If
          // the update sets it in the first pass and not in the second, two definitions of the
          // same name are made. A bad result ends the loop even if the flag is set.
          int repeat = 1;
          while (result.OK() && repeat != 0) {
            repeat = 0;
            const CMItemMade creation = configuration->items().createNewItem(
                {.parent = group, .type = CMObjectType::kResource, .resourceType = type, .checkAffinity = true});
            // The loop runs only while the result is good: the creation's refusal replaces it.
            result = creation.code;
            CMConfigItem* made = creation.item;
            // With no item there is nothing to rename or update; the result already holds the
            // creation's code.
            if (made == nullptr) break;
            // The name has to be in place before the audit record is made from the item, and
            // before the update, which is handed no actual resource to work from.
            made->rename(name);
            if (made->shouldBeAudited() && configuration->store().hasAuditLog())
              unit.unit()->saveAuditLogRecord(CMAuditLogRecord(kCreatedFromActualAudit, made));
            auto* resource = dynamic_cast<CMConfigResource*>(made);
            // Only a resource that passes both tests gets the flag; any other item leaves it at 0
            // and the loop ends after one pass.
            if (resource != nullptr && resource->canBeQSGDISP()) {
              // One name may stand for several actual resources: the update asks for
              // one more definition through the repeat flag.
              result = CMReturnCode(resource->update(errors, 1, nullptr, nullptr, nullptr, nullptr, &repeat));
            } else {
              result = CMReturnCode(made->update(errors, 1, nullptr, nullptr, nullptr, nullptr));
            }
          }
          return result;
        },
        [](const CMException& caught) -> unsigned { return caught.code(); }));
    // The unit commits what was made, also after a failure.
    unit.end(1);
    // This replaces a text set earlier with that of the first error added by this call, and leaves
    // the caller's text alone when there was none.
    if (text != nullptr && errors.entries() > before) *text = *errors.at(before)->getSubText();
  }
  if (owner != nullptr) owner->releaseOwnership(this, kOwnExclusive);
  if (code.bad()) postError(code);
  return code;
}

unsigned CMManagedSystem::createDefinedFromActual(const CMConfigItem& actual, CMDefErrorSet& errors,
                                                  CMConfigItem*& created) {
  // Cleared first, so that the returns before the creation leave the caller with null.
  created = nullptr;
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  char name[kResourceNameSize] = {};
  actual.getResourceName(name, sizeof name);
  if (kTrace.on(zebhost::kTraceDetail))
    zebhost::tracePrintf(kTrace.name(), "Creating new defined resource %s from actual", name);
  const CMResourceType type = actual.getResourceType();
  // Dynamic resources have their own way of finding a group. The cast only allows the call on a
  // const reference.
  CMConfigItem* group = const_cast<CMConfigItem&>(actual).isDynamic() ? findDefaultGroupForDynamics(type, name)
                                                                      : findDefaultGroup(type, name);
  // The code returned here also ends the second walk of matchResources, so one resource without a
  // group stops the rest from being defined.
  if (group == nullptr) {
    const CMReturnCode code = cmrc::wide(cmrc::kNoDefaultGroup);
    errors.insert(itemError(getHandle(), code));
    return code;
  }
  // This unit covers a single definition. When update() runs types 1, 8 or 9, its own unit is
  // already open around it.
  CMWorkUnitScope unit(configuration);
  // The definition takes the actual attributes but those that only the real system has,
  // and records that the actual resource exists.
  CMAttributeSet attributes;
  {
    // The lock is needed only while the set is copied. All changes below are made to the copy, so
    // the actual item keeps its attributes.
    CMAttributeSetHold hold(actual.getAttributeSet(), kLockShared);
    attributes = actual.getAttributeSet();
  }
  // The keys are gathered first and removed once the iterator is gone, since removing an attribute
  // during the walk would change the set under it.
  std::vector<CMAttributeKey> actualOnly;
  {
    CMAttributeSetIterator walk(attributes, kLockShared);
    while (const CMAttribute* attribute = walk.getNext()) {
      if (actual.existsInActualOnly(attribute->getAttrKey())) actualOnly.push_back(attribute->getAttrKey());
    }
  }
  for (const CMAttributeKey& key : actualOnly) delete attributes.remove(key);
  // An existing value is taken out before the new one goes in, so the set holds this attribute
  // once, with the value 1.
  delete attributes.remove(CMAttributeKey(cmattr::kActualExists));
  auto* exists = new CMAttribute(CMAttributeKey(cmattr::kActualExists));
  exists->setValue(1L);
  attributes.insert(exists);
  // The attributes travel to the creation as one text. The set gives the size itself, and the
  // string keeps a terminator after those bytes, so c_str() is valid even for a size of 0.
  const int size = attributes.getCharAttributeSize();
  std::string text(static_cast<std::size_t>(size), '\0');
  attributes.getCharAttribute(text.data(), size);

  const CMItemMade creation = configuration->items().createNewItem({.parent = group,
                                                                    .type = CMObjectType::kResource,
                                                                    .resourceType = type,
                                                                    .attributeText = text.c_str(),
                                                                    .checkAffinity = true});
  created = creation.item;
  CMReturnCode code = creation.code;
  // Good code but no item counts as not stored, and so does an item that the database did not
  // take. The order matters: the null test has to come before the item is used. After a failed
  // store created may still be set, so callers go by the code, not by the pointer.
  if (code.OK() && created == nullptr) code = cmrc::wide(cmrc::kNotStored);
  if (code.OK() && !created->updateDataBase(0)) code = cmrc::wide(cmrc::kNotStored);
  if (code.bad()) {
    errors.insert(itemError(getHandle(), code));
    postError(code);
  } else if (created->shouldBeAudited() && configuration->store().hasAuditLog()) {
    // The record joins the same unit as the definition and is made only after the definition was
    // stored.
    unit.unit()->saveAuditLogRecord(CMAuditLogRecord(kCreatedFromActualAudit, created));
  }
  unit.setSuccess(code.OK() ? 1 : 0);
  return code;
}

// ---- The real system and its resources ----

unsigned CMManagedSystem::deleteActual(CMDefErrorSet* errors, CMRCUpdateSet*) {
  // The update set parameter has no name because it is not used: the deletion is sent at once as a
  // system command and is not queued with other changes.
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  const std::string name = systemName();
  CMSubstitutionText text;
  CMReturnCode code;
  RCMStatus status;
  CMConfigAgent* agent = findConfigAgent(1);
  char agentName[kNameSize] = {};
  // The name is fetched before the checks because the failure texts below need it; without an
  // agent it stays empty.
  if (agent != nullptr) agent->getNodeName(agentName, sizeof agentName);
  if (agent == nullptr) {
    code = cmrc::wide(cmrc::kNoAgent);
  } else if (!agent->supportsConfiguredSystemStopAndDelete()) {
    code = cmrc::wide(cmrc::kAgentCannotDoThis);
    text = CMSubstitutionText(5, "", "", "", "", agentName);
  } else {
    status = sendSysCommand(kDelete);
    if (status.getStatus() != 0) code = cmrc::wideIfBare(status.getStatus());
  }
  if (code.bad()) {
    postError(code, status.getReturnCode(), status.getReasonCode());
    if (errors != nullptr) {
      // An error derived from the command's status replaces the code and is inserted as it is.
      // Failures found before any command was sent, and statuses that yield no such error, get an
      // error made here. Without an error set the caller has only the code.
      if (CMDefError* error = status.getStatus() != 0 ? getRCMDefError(status) : nullptr) {
        code = CMReturnCode(error->getErrorType());
        errors->insert(error);
      } else {
        if (text.c_str()[0] == '\0') {
          const std::string rc = std::to_string(status.getReturnCode());
          const std::string reason = std::to_string(status.getReasonCode());
          // The positions are fixed: return code first, reason code second, system name fourth,
          // agent name fifth. The third is left empty so that the last two keep their places.
          text = CMSubstitutionText(5, rc.c_str(), reason.c_str(), "", name.c_str(), agentName);
        }
        CMDefError* failure = itemError(getHandle(), code);
        failure->setSubText(text);
        errors->insert(failure);
      }
    }
  }
  // The record is built from names and types and written straight to the store, as no work unit is
  // open here. A failed deletion leaves no record.
  if (code.OK() && shouldBeAudited() && configuration->store().hasAuditLog()) {
    configuration->store().writeAuditRecord(CMAuditLogRecord(kActualDeletedAudit, getApplicationName(), name, name,
                                                             CMObjectType(CMObjectType::kManagedSystem),
                                                             getResourceType()));
  }
  return code;
}

unsigned CMManagedSystem::performActionOnActual(const CMConfigItem& item, CMDefErrorSet& errors, int action,
                                                const CMAttributeSet& input, CMAttributeSet& output,
                                                CMRCActionSet* set) {
  // An attached exchange stands for the agent (the agent layer's, or a test's).
  if (CMAgentExchange* exchange = exchange_.load())
    return CMReturnCode(exchange->performActionOnActual(item, errors, action, input, output, set));
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  CMConfigAgent* agent = findConfigAgent(1);
  CMReturnCode code;
  // Each test relies on the ones before it: the agent must exist before it is asked anything. A
  // system that is not online is not yet a failure, since one attempt is made to bring it online,
  // and only if that fails too is the code set.
  if (agent == nullptr) {
    code = cmrc::wide(cmrc::kNoAgent);
  } else if (agent->isOnline().getStatus() != 0) {
    code = cmrc::wide(cmrc::kAgentNotOnline);
  } else if (!agent->supportsActionTable()) {
    code = cmrc::wide(cmrc::kAgentCannotDoThis);
  } else if (isMgSysOnline().getStatus() != 0 && bringMgSysOnline(0).getStatus() != 0) {
    code = cmrc::wide(cmrc::kCannotConnectSystem);
  }
  // The optional delays the hold until the checks have passed and yet keeps it until the method
  // returns, so it also covers the execution of the request.
  std::optional<CMAgentAccessHold> access;
  if (code.OK()) {
    access.emplace(*this, nullptr);
    if (access->result() != 0) code = cmrc::wideIfBare(access->result());
  }
  // The checks above and a refused hold share this exit. The error belongs to the item and names
  // the system and the agent; with no agent, the system builds the name of the origin instead.
  if (code.bad()) {
    const std::string name = systemName();
    char agentName[kNameSize] = {};
    if (agent != nullptr) {
      agent->getNodeName(agentName, sizeof agentName);
    } else {
      buildRCAOriginNodeName(agentName, sizeof agentName);
    }
    errors.insert(new CMDefError(item.getHandle(), static_cast<int>(code.code()), 0, nullptr,
                                 CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 5, "", "", "",
                                 name.c_str(), agentName));
    return code;
  }
  CMActualPort& actuals = configuration->actuals();
  std::unique_ptr<CMRCActionSet> ownSet;
  // Who made the set decides what happens next. A set made here is executed before the return.
  // With the caller's set the request is only added: output stays untouched and the code says no
  // more than that the request was queued.
  if (set == nullptr) {
    ownSet.reset(actuals.createActionSet(getApplicationId(), this, &errors));
    set = ownSet.get();
    if (set == nullptr) {
      code = cmrc::wide(cmrc::kNoActionSet);
      errors.insert(itemError(item.getHandle(), code));
      return code;
    }
  }
  // Counted before the request is made, so an error added by its creation or by its execution
  // shows up as growth of the set.
  const std::size_t before = errors.entries();
  // Kept in a local string because the request gets a plain pointer to its characters; the string
  // lasts until the method returns, past the execution.
  const std::string qualifier = item.obtainActualQualifier();
  CMRCActionRequest* request = actuals.createActionRequest(action, item.getHandle(), item.getResourceType(),
                                                           CMConfigHandle(), &input, nullptr, nullptr,
                                                           qualifier.c_str());
  if (request == nullptr) {
    code = cmrc::wide(cmrc::kNoActionRequest);
    errors.insert(itemError(item.getHandle(), code));
    return code;
  }
  set->insert(request);
  if (ownSet) {
    actuals.executeUpdate(ownSet.get());
    // Success is read from the error set, not from the execute call. Output is filled only if no
    // error was added; otherwise the first new error supplies the code. The request is still
    // readable here because ownSet lives until the return.
    if (errors.entries() == before) {
      output = request->getOutAttrs();
    } else if (const auto* first = dynamic_cast<const CMDefError*>(errors.at(before))) {
      code = CMReturnCode(first->getErrorType());
    }
  }
  return code;
}

// ---- Validation ----

void CMManagedSystem::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                               CMDefError::_Severity severity) {
  const std::size_t before = errors.entries();
  FastMode fast(*this);
  // The table is there for the whole validation and is given back at the end; the duplicate check
  // builds and destroys its own in between.
  buildResourceTable(1, nullptr, 1);
  CMAttribute check(kValidateDuplicates, 0);
  int numeric = 0;
  const bool asked = getResolvedAttributeOrDefault(check, CMAttributeKey(kValidateDuplicates, 0)) != 0;
  // The check is skipped only when the attribute resolves to a numeric 2. An unresolved attribute,
  // a value of 1 or a value that is not numeric all lead to the check. The operands run from left
  // to right, so getValue has filled numeric before it is tested.
  if (!asked || check.getValue(numeric, 0) != kNoDuplicateCheck || numeric == 0) checkDuplicateResourceNames(errors);
  // Reports 1 only if the duplicate check added no error. It comes before the general item
  // validation, so errors from that do not count here.
  validateComplete(errors.entries() == before ? 1 : 0);
  CMConfigItem::validate(errors, attributes, severity);
  destroyResourceTable();
}

void CMManagedSystem::checkDuplicateResourceNames(CMDefErrorSet& errors) {
  if (allowDuplicateResourceNames()) return;
  CMItemHold hold(*this, kLockShared);
  // A result of 0 means that there is no table to search, so the method leaves without destroying
  // one.
  if (buildResourceTable(1, nullptr, 1) == 0) return;
  // Each resource that shares its name, and the group that holds the other; the errors
  // are made after the table's mutex is given back (an error looks its item up).
  std::vector<std::pair<CMConfigHandle, std::string>> found;
  {
    std::lock_guard<std::mutex> lock(resourceTableMutex_);
    // The pointer is shared, so it is tested only once the mutex is held.
    if (resourceTable_ != nullptr) {
      resourceTable_->forEach([&](CMCachedResource& entry) {
        for (CMCachedResource* other : resourceTable_->findAll(entry)) {
          // An entry finds itself, and one resource may appear in more than one entry; neither is
          // a duplicate. Real ones are found from both sides: two resources with one name give two
          // errors, each naming the other's group, and three give six.
          if (other == &entry || other->getResource() == entry.getResource()) continue;
          // An entry may have no item, and an item no parent; the group's name is then left empty
          // and the duplicate is still reported.
          const CMConfigItem* parent = other->getResource() ? other->getResource()->getParent() : nullptr;
          found.emplace_back(entry.getHandle(), parent != nullptr ? parent->getNameText(kNameSize) : "");
          if (kTrace.on(zebhost::kTraceDetail))
            zebhost::tracePrintf(kTrace.name(), "Found duplicate resource %s ", entry.getName());
        }
      });
    }
  }
  destroyResourceTable();
  // The handles and names in the vector are copies, so they stay valid after the table has been
  // destroyed.
  for (const auto& [handle, parentName] : found) {
    errors.insert(new CMDefError(handle, static_cast<int>(cmrc::wide(cmrc::kDuplicateResourceName)), 0, nullptr,
                                 CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 1,
                                 parentName.c_str()));
  }
}
