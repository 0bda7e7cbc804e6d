// Applying the differences between a defined resource and its actual twin: the update
// entry with its access and ownership checks, the update in either direction or as a
// report, and the requests that create, change and delete real resources. Requests are
// only queued here; whoever made the update set sends it.

#include <memory>
#include <optional>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/request_set_port.h"
#include "objectmodel/resource_holds.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMRU";

// The direct and the scheduled variant count as one direction, so access, locking and the choice
// of visitor never differ between them.
bool changesDefinition(int type) {
  return type == CMConfigResource::kUpdateDefinedFromActual ||
         type == CMConfigResource::kUpdateDefinedFromActualScheduled;
}

bool changesActual(int type) {
  return type == CMConfigResource::kUpdateActualFromDefined ||
         type == CMConfigResource::kUpdateActualFromDefinedScheduled;
}

// A range test, so it holds only while every comparison type is numbered between these two
// enumerators. A new type placed between them would be treated as a comparison and get read access
// and shared ownership.
bool isComparison(int type) {
  return type >= CMConfigResource::kCompareDefinedDefined &&
         type <= CMConfigResource::kCompareActualActual;
}

// A copy of an item's own attributes, read under the set's hook.
void copyAttributesOf(const CMConfigItem& item, CMAttributeSet& out) {
  const CMAttributeSet& set = item.getAttributeSet();
  CMAttributeSetHold hold(set, kLockShared);
  out = set;
}

}  // namespace

// Without a status, as for refusals raised on this side before an agent answers, both agent codes
// are posted as 0.
void CMConfigResource::postResourceError(const CMReturnCode& code, const RCMStatus* status) {
  postBackgroundError(CMBackgroundError(code, this,
                                        {.agentReturnCode = status ? status->getReturnCode() : 0,
                                         .agentReasonCode = status ? status->getReasonCode() : 0}));
}

// Yields 1 only when the item wants auditing, a configuration exists and its store has an audit
// log. Callers test this before they build a record, so the cost of collecting old values is
// avoided otherwise.
int CMConfigResource::isAuditActive() const {
  CMConfigurationPorts* configuration = getConfiguration();
  return shouldBeAudited() && configuration != nullptr && configuration->store().hasAuditLog() ? 1 : 0;
}

// Entry for every kind of update. Authorization comes first, then runUpdate does the work inside a
// recovery scope, and ownership taken there is given back here. A refused request therefore ends
// before any session ownership, agent access or item lock is taken.
unsigned CMConfigResource::update(CMDefErrorSet& errors, int type, const CMConfigItem* actual,
                                  CMRCUpdateSet* set, RCMStatus* status, const unsigned* version,
                                  int* alternate) {
  if (getConfiguration() == nullptr) return cmrc::kNoConfiguration;
  if (type == kDiscover) {
    reportError(errors, cmrc::kDiscoverRefused);
    return cmrc::wideIfBare(cmrc::kDiscoverRefused);
  }
  // The strictest case is the starting value: a type that is neither a report, a comparison nor a
  // change of the definition needs modify access to the real resource and exclusive ownership.
  CMAuthorizationRequest::_TypeOfAccessRequired access =
      CMAuthorizationRequest::kAccessModifyActual;
  _ObjectOwnershipType ownership = kOwnExclusive;
  if (type == kReportDiscrepancies || isComparison(type)) {
    access = CMAuthorizationRequest::kAccessRead;
    ownership = kOwnShared;
  } else if (changesDefinition(type)) {
    access = CMAuthorizationRequest::kAccessModify;
  }
  CMReturnCode refused = CMReturnCode(isAuthorizedToAccess(
      access, 1, nullptr, CMAuthorizationRequest::kGranularityItem, 1, nullptr));
  if (refused.bad()) {
    // Only the general refusal is replaced by one that names what was refused, changing the real
    // resource or changing the definition. Read refusals and other failure codes pass through as
    // they came.
    if (refused == CMReturnCode(cmrc::kAccessRefused)) {
      if (access == CMAuthorizationRequest::kAccessModifyActual)
        refused = cmrc::wideIfBare(cmrc::kModifyActualRefused);
      if (access == CMAuthorizationRequest::kAccessModify) refused = cmrc::wideIfBare(cmrc::kModifyRefused);
    }
    reportError(errors, refused);
    postResourceError(refused, nullptr);
    return refused;
  }
  // Lives outside the recovery scope so that the release below is reached even when runUpdate ends
  // in a CMException, which the scope turns into a return code. It stays null if ownership was
  // never obtained, and then nothing is released.
  CMSessionItem* owner = nullptr;
  const unsigned code = runRecoveryScope(
      kUnit, "update",
      [&]() -> unsigned {
        return runUpdate(errors, type, actual, set, status, version, alternate, owner);
      },
      [](const CMException& caught) -> unsigned { return caught.code(); });
  if (owner != nullptr) owner->releaseOwnership(this, ownership);
  return code;
}

unsigned CMConfigResource::runUpdate(CMDefErrorSet& errors, int type, const CMConfigItem* actual,
                                     CMRCUpdateSet* set, RCMStatus* status, const unsigned* version,
                                     int* alternate, CMSessionItem*& owner) {
  // Must give the same answer as the choice in update(), which releases with its own copy of the
  // value. If the two rules drift apart, ownership would be acquired in one mode and released in
  // another.
  const _ObjectOwnershipType ownership =
      (type == kReportDiscrepancies || isComparison(type)) ? kOwnShared : kOwnExclusive;
  // With no active session the update goes on without recorded ownership, and owner stays null.
  if (CMSessionItem* session = getConfiguration()->sessions().getActiveSession()) {
    // The access was checked by the caller already: the session only records the owner.
    const CMReturnCode refused = CMReturnCode(session->acquireOwnership(
        this, ownership, nullptr, CMAuthorizationRequest::kAccessNone, nullptr));
    if (refused.bad()) {
      reportError(errors, refused);
      postResourceError(refused, nullptr);
      return refused;
    }
    // Set only after the acquisition succeeded; this is what tells update() that there is
    // something to release.
    owner = session;
  }
  // A caller that passes a version wants the update only if the item's structure is still the one
  // it saw. The test follows the ownership step, and returning here still releases ownership
  // because owner is already set. A null version skips the test.
  if (version != nullptr &&
      !isVersionNumberOK(VersionNumber(static_cast<long>(*version)), VersionNumber::kStructure)) {
    reportError(errors, cmrc::kVersionMismatch);
    postResourceError(cmrc::wideIfBare(cmrc::kVersionMismatch), nullptr);
    return cmrc::wideIfBare(cmrc::kVersionMismatch);
  }
  // Comparisons leave before agent access is requested, so they neither wait for it nor fail
  // because of it.
  if (isComparison(type)) return compareResource(errors, type, actual, status);
  CMAgentAccessHold agent(*this, nullptr);
  if (agent.result() != 0) return agent.result();
  return updateResource(errors, type, actual, set, status, alternate);
}

// Sets up what the chosen direction needs: the system's bracket, validation and a request set for
// changes to the real resource, or an exclusive item lock and a work unit for changes to the
// definition. The comparison itself is left to runUpdateResource.
unsigned CMConfigResource::updateResource(CMDefErrorSet& errors, int type,
                                          const CMConfigItem* actual, CMRCUpdateSet* set,
                                          RCMStatus* status, int* alternate) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  // Declared before the request set and the item hold, so it is destroyed after them: the bracket
  // around changes to the real resource stays closed until the item lock is gone and the set has
  // been discarded.
  std::optional<CMUpdateActualHold> updating;
  CMOwnedUpdateSet ownSet;
  if (changesActual(type)) {
    updating.emplace(*this, kLockExclusive, kLockWait);
    // A change of the real resource outside the system's bracket could interleave with
    // another one; the update stops instead.
    if (updating->result() != 0) {
      const CMReturnCode refused = cmrc::wideIfBare(static_cast<std::uint32_t>(updating->result()));
      reportError(errors, refused);
      postResourceError(refused, nullptr);
      return refused;
    }
    // A definition that fails validation must not reach the real resource, so this stops before
    // any request is built. The detailed findings stay in the local set; the caller's errors
    // receive the single kDefinitionNotValid entry, while the return value is
    // kAutoValidationFailed.
    if (configuration->actuals().isAutoValidate() && isValidateNecessary(0)) {
      CMDefErrorSet validation;
      validate(validation, nullptr, CMDefError::kSeverityDefault);
      if (!validation.isEmpty()) {
        reportError(errors, cmrc::kDefinitionNotValid);
        postResourceError(CMReturnCode(static_cast<int>(cmrc::kAutoValidationFailed)), nullptr);
        return cmrc::kAutoValidationFailed;
      }
    }
    // A caller's set is only filled, which lets it gather requests from several resources and send
    // them together. Without one, a private set is made here, and then this method has to send and
    // discard it itself.
    if (set == nullptr) {
      CMActualPort& actuals = configuration->actuals();
      ownSet = CMOwnedUpdateSet(actuals.createUpdateSet(getApplicationId(), getManagedSystem(), &errors, 0),
                                CMUpdateSetDiscard(actuals.requestSets()));
      set = ownSet.get();
    }
  }
  const bool definition = changesDefinition(type);
  // Changing the definition writes the item's attributes and so needs the exclusive lock. Reports
  // and changes to the real resource only read them and can share the item with other readers.
  CMItemHold hold(*this, definition ? kLockExclusive : kLockShared);
  std::optional<CMWorkUnitScope> unit;
  if (definition) unit.emplace(configuration);
  const unsigned code = runRecoveryScope(
      kUnit, "updateResource",
      [&]() -> unsigned {
        const unsigned result = runUpdateResource(errors, type, actual, set, status, alternate,
                                                  unit ? unit->unit() : nullptr);
        // Only the private set is sent here, and only after a clean result. After an error or a
        // caught exception, requests already queued in it are dropped by the reset below.
        if (ownSet && result == 0) {
          CMActualPort& actuals = configuration->actuals();
          actuals.executeUpdate(actuals.requestSets().asRequestSet(ownSet.get()));
        }
        return result;
      },
      [](const CMException& caught) -> unsigned { return caught.code(); });
  ownSet.reset();
  // Reached after caught exceptions too, since the scope returns their code. Any nonzero code
  // marks the unit as unsuccessful.
  if (unit) unit->setSuccess(code == 0 ? 1 : 0);
  return code;
}

// Finds the actual twin, collects the differences in the form the update type calls for, and hands
// them to the matching apply or report method. With no differences it returns 0 without calling
// preUpdate or postUpdate.
unsigned CMConfigResource::runUpdateResource(CMDefErrorSet& errors, int type,
                                             const CMConfigItem* actual, CMRCUpdateSet* set,
                                             RCMStatus* status, int* alternate,
                                             CMItemWorkUnit* unit) {
  // The twin is looked for in a fixed order: the caller's, then the cached one, then a fresh read.
  // This pointer only borrows; a freshly read item is owned by fetched and lives until the method
  // returns.
  const CMConfigItem* twin = actual;
  std::unique_ptr<const CMConfigItem> fetched;
  RCMStatus local;
  const RCMStatus* fetchStatus = &local;
  if (twin == nullptr) {
    if (cachedActual_) {
      twin = cachedActual_.get();
    } else if (status != nullptr) {
      // A status without a twin means the caller has the outcome of its own attempt, so no second
      // read is made and that status explains the absence.
      fetchStatus = status;
    } else {
      Actual read = readActual({.forUpdate = changesActual(type), .alternate = alternate});
      local = read.status;
      fetched = std::move(read.item);
      twin = fetched.get();
    }
  }
  if (twin == nullptr) return handleMissingTwin(errors, type, *fetchStatus, set);

  setActualObjectExists(1);
  CMAttributeSet actualSet;
  CMAttributeSet definedSet;
  // Both sides are compared as local copies. The visitors can then alter the item's own attributes
  // during the walk without disturbing the sets being walked.
  copyAttributesOf(*twin, actualSet);
  getResolvedAttributesOrDefaults(definedSet);
  if (twin->getResourceType().getResourceType() == 0) {
    if (CMManagedSystemItem* system = getManagedSystem()) {
      char altHost[100] = {};
      system->getAltHostName(altHost, sizeof altHost);
      if (altHost[0] != '\0') {
        if (CMAttribute* hostName = definedSet.findAttrKey(CMAttributeKey(cmattr::kAltHostName))) {
          hostName->clearValues();
          hostName->setValue(altHost);
        } else {
          auto* added = new CMAttribute(CMAttributeKey(cmattr::kAltHostName));
          added->setValue(altHost);
          actualSet.insert(added);
        }
      }
    }
  }

  CMAttributeSet changes;
  CMAttributeErrorSet differences;
  if (changesDefinition(type)) {
    // Makes the definition follow the real resource. With A=1, B=2 defined and A=3, C=4 actual,
    // the visitor collects A=3 and C=4, and takes B out of the definition at once unless B is the
    // name.
    struct DefinitionChanges : PairingVisitor {
      CMConfigResource& item;
      CMAttributeSet& changes;
      DefinitionChanges(CMConfigResource& i, CMAttributeSet& c) : item(i), changes(c) {}
      void changed(CMAttribute&, const CMAttribute& actual) override {
        changes.insert(new CMAttribute(actual));
      }
      void definedOnly(CMAttribute& defined) override {
        // A real resource that does not report the name it is known by leaves the name
        // alone: without it the item would be nameless and unreachable by its agent.
        const CMAttributeKey nameKey = item.getNameAttributeKey();
        if (nameKey.getFullAttrKey() != 0 && defined.getAttrKey() == nameKey) return;
        item.removeDefinedAttribute(defined.getAttrKey());
      }
      void actualOnly(const CMAttribute& actual) override {
        changes.insert(new CMAttribute(actual));
      }
    } visitor(*this, changes);
    walkPairs(definedSet, actualSet, type, visitor);
  } else if (changesActual(type)) {
    // Makes the real resource follow the definition. With A=1, B=2 defined and A=3, C=4 actual, it
    // collects A=1 and B=2; C is left alone because the definition holds no value to send for it.
    struct ActualChanges : PairingVisitor {
      const CMConfigResource& item;
      CMAttributeSet& changes;
      ActualChanges(const CMConfigResource& i, CMAttributeSet& c) : item(i), changes(c) {}
      void changed(CMAttribute& defined, const CMAttribute&) override { take(defined); }
      void definedOnly(CMAttribute& defined) override { take(defined); }
      void actualOnly(const CMAttribute&) override {}
      void take(const CMAttribute& defined) {
        // Attributes that cannot be set in the real resource are dropped here. If only such
        // attributes differ, the change set stays empty and no request is queued.
        if (item.canBeSetInActual(defined.getAttrKey().getFullAttrKey()))
          changes.insert(new CMAttribute(defined));
      }
    } visitor(*this, changes);
    walkPairs(definedSet, actualSet, type, visitor);
  } else if (type == kReportDiscrepancies) {
    collectDiscrepancies(definedSet, actualSet, type, differences);
  } else {
    struct NothingCollected : PairingVisitor {
      void changed(CMAttribute&, const CMAttribute&) override {}
      void definedOnly(CMAttribute&) override {}
      void actualOnly(const CMAttribute&) override {}
    } visitor;
    walkPairs(definedSet, actualSet, type, visitor);
  }

  if (changesDefinition(type) && !changes.isEmpty())
    return applyToDefinition(errors, type, *twin, definedSet, changes, unit);
  if (changesActual(type) && !changes.isEmpty() && set != nullptr) {
    return applyToActual(errors, type, *twin, changes, *set);
  }
  if (type == kReportDiscrepancies) reportDiscrepancies(errors, differences);
  return 0;
}

// The attribute is unlinked under the exclusive hook but deleted only after the hook is released
// and cached attributes are invalidated. A key that is not present leaves the item untouched and
// unmarked.
void CMConfigResource::removeDefinedAttribute(const CMAttributeKey& key) {
  CMAttribute* removed = nullptr;
  {
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    removed = attributes_.remove(key);
  }
  if (removed == nullptr) return;
  invalidateAttributes();
  delete removed;
  attributesChanged_ = 1;
}

// Decides what an absent twin means. Only a status saying that the resource does not exist counts
// as proof; any other status is handled as a failed read.
unsigned CMConfigResource::handleMissingTwin(CMDefErrorSet& errors, int type,
                                             const RCMStatus& status, CMRCUpdateSet* set) {
  // Without this test, an agent that could not answer would look like a deleted resource, and an
  // update of the definition would then delete the item.
  if (status.getStatus() != RCMStatus::kResourceDoesNotExist) {
    CMDefError* error = getRCMDefError(status);
    if (error == nullptr) return 0;
    // The code is taken before the insertion, since the error belongs to the set afterwards.
    const CMReturnCode code = cmrc::wideIfBare(error->getErrorType());
    errors.insert(error);
    postResourceError(code, &status);
    return code;
  }
  setActualObjectExists(0);
  if (changesDefinition(type)) {
    const CMReturnCode code =
        cmrc::wideIfBare(deleteItem({.audit = CMAuditLogRecord::kDeletedByScheduledUpdate}).code());
    if (code.bad()) {
      reportError(errors, code);
      postResourceError(code, nullptr);
    }
    return code;
  }
  if (changesActual(type)) {
    // Creation is refused for items that can have no real counterpart, and for dynamic ones. The
    // refusal is found in errors only: the return value is 0 in this branch whether or not a
    // request was queued.
    CMReturnCode cannot = cmrc::wideIfBare(canActualObjectExist());
    if (cannot.OK() && isDynamic()) cannot = cmrc::wideIfBare(cmrc::kDynamicNotCreatable);
    if (cannot.bad()) {
      reportError(errors, cannot);
    } else if (set != nullptr) {
      createActual(*set, 1);
      CMAttributeSet none;
      postUpdate(type, none, errors);
    }
    return 0;
  }
  if (type == kReportDiscrepancies) reportError(errors, cmrc::kActualDoesNotExist);
  return 0;
}

// Two ways to the same end: if canAlter accepts the changes they are set one by one and stored,
// otherwise the item is deleted and a new definition is made from them.
unsigned CMConfigResource::applyToDefinition(CMDefErrorSet& errors, int type,
                                             const CMConfigItem& twin, CMAttributeSet& definedSet,
                                             CMAttributeSet& changes, CMItemWorkUnit* unit) {
  CMReturnCode code;
  if (canAlter(changes)) {
    preUpdate(type, changes);
    CMAttributeSetIterator walk(changes, kLockShared);
    while (const CMAttribute* change = walk.getNext()) setAttributeDirect(*change, 0, 0, nullptr);
    // The store is written only if an attribute really changed. Cached attributes are invalidated
    // first.
    if (attributesChanged_) {
      invalidateAttributes();
      if (!updateDataBase(0)) code = cmrc::wideIfBare(cmrc::kNotStored);
    }
  } else {
    // The item cannot take the changes in place: it is replaced by a new definition
    // made from the changes, under the name it had when the changes leave it out.
    preUpdate(type, changes);
    // A copy, because the name may be added to it, while the original change set is still needed
    // for the audit record and postUpdate.
    CMAttributeSet made(changes);
    const CMAttributeKey nameKey = getNameAttributeKey();
    if (nameKey.getFullAttrKey() != 0 && made.findAttrKey(nameKey) == nullptr) {
      CMAttributeSetHold hold(attributes_, kLockShared);
      if (const CMAttribute* name = attributes_.findAttrKey(nameKey)) made.insert(new CMAttribute(*name));
    }
    // Fetched before the deletion, since the replacement has to be created under the same parent.
    CMConfigItem* parent = getParent();
    (void)deleteItem();
    const int size = made.getCharAttributeSize();
    std::string text(static_cast<std::size_t>(size), '\0');
    made.getCharAttribute(text.data(), size);
    CMConfigItem* replacement = getConfiguration()
                                    ->items()
                                    .createNewItem({.parent = parent,
                                                    .type = CMObjectType::kResource,
                                                    .resourceType = twin.getResourceType(),
                                                    .attributeText = text.c_str(),
                                                    .checkAffinity = true})
                                    .item;
    if (replacement != nullptr && !replacement->updateDataBase(0))
      code = cmrc::wideIfBare(cmrc::kNotStored);
  }
  if (code.bad()) {
    reportError(errors, code);
    postResourceError(code, nullptr);
  }
  if (code.OK() && unit != nullptr && isAuditActive()) {
    // The old values come from definedSet, which was filled before the changes were applied; the
    // item's own attributes already hold the new ones by now. Only successful changes are audited.
    std::unique_ptr<CMAttributeSet> old(getOrigAttributes(changes, definedSet));
    unit->saveAuditLogRecord(CMSettingsChangeAuditLogRecord(
        CMAuditLogRecord::kDefinedUpdatedFromActual, this, old.get(), &changes));
  }
  postUpdate(type, changes, errors);
  return code;
}

// Queues either one update request or a deletion followed by a creation, depending on whether
// canAlter accepts the changes. Nothing is sent from here.
unsigned CMConfigResource::applyToActual(CMDefErrorSet& errors, int type, const CMConfigItem& twin,
                                         CMAttributeSet& changes, CMRCUpdateSet& set) {
  CMReturnCode code;
  if (canAlter(changes)) {
    preUpdate(type, changes);
    // Stays null when auditing is off. Otherwise the record travels with the queued request
    // instead of being saved here, because the change has not happened yet.
    CMAuditLogRecord* audit = nullptr;
    if (isAuditActive()) {
      CMAttributeSet twinAttributes;
      copyAttributesOf(twin, twinAttributes);
      // Old values are those of the twin, not of the definition, because the real resource is what
      // changes.
      std::unique_ptr<CMAttributeSet> old(getOrigAttributes(changes, twinAttributes));
      audit = new CMSettingsChangeAuditLogRecord(CMAuditLogRecord::kActualUpdatedFromDefined,
                                                 this, old.get(), &changes);
    }
    updateActual(changes, set, audit);
  } else {
    // The real resource cannot take the changes in place: it is deleted and created anew.
    preUpdate(type, changes);
    CMManagedSystemItem* system = getManagedSystem();
    code = system ? cmrc::wideIfBare(system->deleteActualResource(const_cast<CMConfigItem&>(twin), set, 1,
                                                         &errors))
                  : cmrc::wideIfBare(cmrc::kNoManagedSystem);
    // The creation is queued only after the deletion was accepted, and into the same set behind
    // it. If the deletion is refused, no creation follows, as the old resource would still be
    // there.
    if (code.OK()) createActual(set, 1);
  }
  CMAttributeSet none;
  postUpdate(type, none, errors);
  return code;
}

// Default step after an update: it ignores its arguments and reports success. The callers here do
// not use the result.
int CMConfigResource::postUpdate(int, CMAttributeSet&, CMDefErrorSet&) {
  return 1;
}

// Queues a request carrying the attributes that identify the resource together with the changed
// ones. Returns 1 once queued and 0 without a configuration; 1 says nothing about the outcome at
// the agent.
int CMConfigResource::updateActual(const CMAttributeSet& changes, CMRCUpdateSet& set,
                                   CMAuditLogRecord* audit) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  CMItemHold hold(*this, kLockShared);
  CMAttributeSet attributes;
  // Identifying attributes go in first and the changes are added to them. The changes alone would
  // not tell the agent which resource is meant.
  getRCAUpdateIdentifierAttributes(attributes);
  attributes.copyInto(changes);
  char name[256] = {};
  getResourceName(name, sizeof name);
  const std::string qualifier = obtainActualQualifier();
  CMActualPort& actuals = configuration->actuals();
  actuals.requestSets().insert(set, actuals.createResourceUpdate(CMRequestSetPort::kUpdate, getHandle(),
                                                                 getRCAResourceType(), getParentHandle(),
                                                                 &attributes, name, audit, qualifier.c_str()));
  return 1;
}

// Unlike updateActual, this passes no attributes and no qualifier: the request refers to the item
// by handle, resource type, parent handle and name.
int CMConfigResource::createActual(CMRCUpdateSet& set, int) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  CMItemHold hold(*this, kLockShared);
  char name[256] = {};
  getResourceName(name, sizeof name);
  CMAuditLogRecord* audit =
      isAuditActive() ? new CMAuditLogRecord(CMAuditLogRecord::kActualCreated, this) : nullptr;
  CMActualPort& actuals = configuration->actuals();
  actuals.requestSets().insert(set, actuals.createResourceUpdate(CMRequestSetPort::kCreate, getHandle(),
                                                                 getRCAResourceType(), getParentHandle(), nullptr,
                                                                 name, audit, nullptr));
  return 1;
}

// Queues the deletion of the real resource; the definition stays. An item that cannot have a real
// counterpart is refused before its system is asked, and a refusal from the system skips
// postUpdate.
unsigned CMConfigResource::deleteActual(CMRCUpdateSet& set) {
  const CMReturnCode cannot = cmrc::wideIfBare(canActualObjectExist());
  if (cannot.bad()) return cannot;
  if (CMManagedSystemItem* system = getManagedSystem()) {
    const CMReturnCode code = cmrc::wideIfBare(system->deleteActualResource(*this, set, 1, nullptr));
    if (code.bad()) return code;
  }
  // This method has no error set from its caller, so postUpdate gets a temporary one whose
  // contents are dropped.
  CMDefErrorSet discarded;
  CMAttributeSet none;
  postUpdate(kDeleteActualType, none, discarded);
  return 0;
}

// The managed system carries out the action, since it is the link to the agent; this item only
// names itself as the target. Errors, output and the optional action set are passed through
// unchanged.
unsigned CMConfigResource::performActionOnActual(CMDefErrorSet& errors, int action,
                                                 const CMAttributeSet& input,
                                                 CMAttributeSet& output, CMRCActionSet* set) {
  CMManagedSystemItem* system = getManagedSystem();
  if (system == nullptr) return cmrc::wideIfBare(cmrc::kNoManagedSystemFound);
  return cmrc::wideIfBare(system->performActionOnActual(*this, errors, action, input, output, set));
}
