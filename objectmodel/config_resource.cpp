// The configured resource: its class, the actual twin and the comparison of defined and
// actual attributes that every update, discrepancy report and comparison is built on.

#include "objectmodel/config_resource.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "host/trace.h"
#include "objectmodel/application_port.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/contraction_port.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/resource_holds.h"
#include "objectmodel/runtime_state_port.h"

namespace {

// Reads the real object behind a configured resource through its managed system and compares it
// with the definition. getActual finds the one matching actual object, and getActualAttribute
// keeps such a twin between the calls of a sequence so that a series of attributes costs one read.
// walkPairs matches two attribute sets by key and hands each difference to a visitor, from which
// compareResource builds its error report. The validation flag and the two time stamps together
// decide whether the item has to be validated again.
constexpr const char* kUnit = "ZEBCCMRS";
constinit zebhost::TraceUnit traceUnit(kUnit);

// Internal error numbers of message 4.
constexpr int kCantFindManagedSystem = 20;
constexpr int kNoResourceName = 21;
constexpr int kTooManyActualItems = 32;

void logInternalError(CMConfigurationPorts* configuration, int error, const char* function,
                      int value) {
  // Without a configuration or a log the error is dropped, so callers can report from any failure
  // path without checking first.
  if (configuration == nullptr || configuration->runtime().getLog() == nullptr) return;
  configuration->runtime().getLog()->LogMessage(4, error, CM_Log::getSQLErrorName(error), function, value);
}

CMTime now() {
  return CMConfigItemAttributeSet::now();
}

}  // namespace

// The validation flag and both times keep their zero defaults, so isValidateNecessary answers 1
// for a new resource until validateComplete stores a good result.
CMConfigResource::CMConfigResource(CMObjectType type, const CMConfigHandle& handle,
                                   CMConfigItem* parent, const CMConfigItem* basedOn,
                                   const char* attributeText,
                                   CMConfigurationPorts* configuration, int applicationId,
                                   int actual, int modelInherited)
    : CMConfigItem(type, handle, parent, basedOn, attributeText, configuration, modelInherited),
      actual_(actual),
      applicationId_(applicationId) {}

// The two stamps usually fall in the same second, and isValidateNecessary counts a tie as changed,
// so such a copy is due for validation even when the flag was copied as good.
CMConfigResource::CMConfigResource(const CMConfigResource& other)
    : CMConfigItem(other),
      actual_(other.actual_),
      validatedOK_(other.isValidatedOK()),
      applicationId_(other.applicationId_),
      timeLastUpdated_(now()),
      timeValidated_(now()) {}

CMConfigResource::~CMConfigResource() = default;

int CMConfigResource::lockRequired() const {
  return 0;
}
CMAttributeKey CMConfigResource::getNameAttributeKey() const {
  return CMAttributeKey(8);
}
CMAttributeKey CMConfigResource::getAuthAttributeKey() const {
  return CMAttributeKey(0);
}

void CMConfigResource::setUpdateTime() {
  CMConfigItem::setUpdateTime();
  // Moving this time past the last validation is what makes isValidateNecessary answer 1 again.
  timeLastUpdated_ = now();
}

void CMConfigResource::validateComplete(int ok) {
  // The time is stored before the flag, so a thread that reads this new flag through isValidatedOK
  // also sees the time that belongs to it. The time is stamped for a failed validation as well.
  timeValidated_ = now();
  std::atomic_ref<int>(validatedOK_).store(ok);
}

// Builds a handle only for a resource that sits in a group directly under a managed system and is
// based on a model resource reference; in other positions the answer is an empty handle.
CMConfigHandle CMConfigResource::getV100MigrationHandle() const {
  const CMConfigItem* group = getParent();
  if (group == nullptr || group->getType().getType() != CMObjectType::kResourceGroup)
    return CMConfigHandle();
  const CMConfigItem* system = group->getParent();
  if (system == nullptr || system->getType().getType() != CMObjectType::kManagedSystem)
    return CMConfigHandle();
  const CMConfigItem* resourceRef = getBasedOnPrototype(1);
  if (resourceRef == nullptr ||
      resourceRef->getType().getType() != CMObjectType::kModelResourceRef) {
    return CMConfigHandle();
  }
  const CMConfigItem* groupPrototype = group->getBasedOnPrototype(1);
  if (groupPrototype == nullptr) return CMConfigHandle();
  // A group based on a group reference is identified by the system and that reference. Otherwise
  // the system part stays empty and the group's own handle takes the second place.
  if (groupPrototype->getType().getType() == CMObjectType::kModelGroupRef) {
    return CMConfigHandle::createPrototypeInheritedResourceHandle(
        system->getHandle(), groupPrototype->getHandle(), resourceRef->getHandle());
  }
  return CMConfigHandle::createPrototypeInheritedResourceHandle(
      CMConfigHandle(), group->getHandle(), resourceRef->getHandle());
}

int CMConfigResource::getNameLength() const {
  return getResourceNameLength();
}
void CMConfigResource::getName(char* buffer, int size) const {
  getResourceName(buffer, size);
}

int CMConfigResource::getResourceNameLength() const {
  CMItemHold hold(*this, kLockShared);
  const int saved = getSavedResourceNameLength();
  // A saved length of 0 or 1 counts as no saved name, and the item's own name is measured instead,
  // matching the fallback in getResourceName.
  return saved <= 1 ? CMConfigItem::getNameLength() : saved;
}

void CMConfigResource::getResourceName(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  CMItemHold hold(*this, kLockShared);
  // The buffer is cleared first because the test below takes an empty first character as the sign
  // that no saved name was delivered.
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  getSavedResourceName(buffer, size);
  if (buffer[0] == '\0') CMConfigItem::getName(buffer, size);
}

CMResourceType CMConfigResource::getResourceType() const {
  // The application id selects a block of type numbers; the value returned is the start of that
  // block.
  return CMResourceType(applicationId_ * CMResourceType::kApplicationFactor);
}

int CMConfigResource::getApplicationId() const {
  return applicationId_;
}
int CMConfigResource::getNumPossibleAttributes() const {
  return 9;
}

void CMConfigResource::getPossibleAttibutes(int* keys) const {
  // The caller's array needs room for all nine keys. getNumPossibleAttributes returns the same
  // count and has to change together with this list.
  static constexpr int kKeys[] = {8, 1, 12, 14, 90, 91, 92, 81, 93};
  if (keys != nullptr) std::memcpy(keys, kKeys, sizeof kKeys);
}

// ---- The actual twin ----

const CMConfigItem* CMConfigResource::getActual(RCMStatus& status, int forUpdate,
                                                CMSubstitutionText* text, int* alternate) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) {
    status = cmrc::kNoEnvironment;
    return nullptr;
  }
  // The shared hold spans the whole read, so it is still in place while the agent answers and the
  // candidates are compared.
  CMItemHold hold(*this, kLockShared);
  CMManagedSystemItem* system = getManagedSystem();
  if (system == nullptr) {
    status = cmrc::kNoManagedSystem;
    logInternalError(configuration, kCantFindManagedSystem, "CMConfigResource::getActual", 0);
    return nullptr;
  }
  char name[100] = {};
  getResourceName(name, sizeof name);
  if (name[0] == '\0') {
    logInternalError(configuration, kNoResourceName, "CMConfigResource::getActual", 0);
    return nullptr;
  }
  auto* self = const_cast<CMConfigResource*>(this);
  // Access to the agent has to be obtained before the request is sent; a refusal ends the read
  // with no actual object.
  CMAgentAccessHold access(*self, text);
  if (access.result() != 0) {
    // Only the low 16 bits go into the status: a result of 0x00030011 is stored as 0x0011.
    status = access.result() & 0xFFFFu;
    return nullptr;
  }
  CMGetActualResourceRequest request;
  request.defineResourceRequest(name, getResourceType(), self);
  system->getAllResources(request, status, forUpdate, text);
  if (status.getStatus() != 0) return nullptr;
  if (request.entries() == 0) return nullptr;
  CMGetActualResourceRequestElement& element = *request.at(0);
  // From here the status is that of this one resource, replacing the status of the request as a
  // whole, which was zero.
  status = element.getStatus();
  if (text != nullptr) *text = element.getInsertText();

  const std::size_t count = element.getActualItemCount();
  // No item means no twin, and a single item is returned at once. Two items may be told apart
  // below; three or more are ambiguous whatever the alternate flag says.
  if (count == 0) return nullptr;
  if (count == 1) return element.removeActualItem(0);
  std::size_t chosen = 0;
  bool ambiguous = count > 2;
  if (count == 2) {
    bool decided = false;
    // A zero flag means the first of two possible reads. If one of the two objects already matches
    // another item under this system, the other object is taken to be this item's.
    if (alternate != nullptr && *alternate == 0) {
      CMCollection handles;
      system->buildDescendantHandleSet(handles, CMObjectType(0), nullptr, 0, 1, kLockShared,
                                       kLockWait);
      for (CMCollectable* entry : handles) {
        if (decided) break;
        const auto* handle = dynamic_cast<const CMConfigHandle*>(entry);
        const CMConfigItem* descendant = handle ? configuration->directory().find(*handle) : nullptr;
        // This item is passed over, since a match with itself would make its own actual object
        // look as if it belonged to another item.
        if (descendant == nullptr || descendant == this) continue;
        if (element.getActualItem(0)->isDuplicateObject(*descendant, nullptr)) {
          // Object 0 belongs to the other item, so object 1 is left for this one.
          chosen = 1;
          decided = true;
        } else if (element.getActualItem(1)->isDuplicateObject(*descendant, nullptr)) {
          chosen = 0;
          decided = true;
        }
      }
      // The handles collected above are owned here. The loop before stops with break, not return,
      // so that they are freed on every outcome.
      for (CMCollectable* entry : handles) delete entry;
    }
    // When the second object has no name, the choice made so far stands and the flag is left
    // alone. Otherwise the flag steps through the pair: called with 0 and nothing decided, object
    // 0 is returned and the flag becomes 1; called again with 1, object 1 is returned and the flag
    // goes back to 0.
    if (element.getActualItem(1)->getNameLength() != 0) {
      if (alternate == nullptr) {
        // A caller that passes no flag has no way to ask for the second object, so two named
        // objects count as ambiguous.
        ambiguous = true;
      } else if (*alternate != 0) {
        chosen = 1;
        *alternate = 0;
      } else if (!decided) {
        chosen = 0;
        *alternate = 1;
      }
    }
  }
  // No guess is made between ambiguous objects: the count is logged, their names are traced when
  // dumps are on, and the caller gets null.
  if (ambiguous) {
    logInternalError(configuration, kTooManyActualItems, "CMConfigResource::getActual",
                     static_cast<int>(count));
    if (traceUnit.on(zebhost::kTraceDump)) {
      for (std::size_t i = 0; i < count; ++i) {
        const CMConfigItem* item = element.getActualItem(i);
        char itemName[200] = {};
        char resourceName[200] = {};
        item->getName(itemName, sizeof itemName);
        item->getResourceName(resourceName, sizeof resourceName);
        zebhost::tracePrintf(kUnit, "        Name(%d,%d) = '%s'", static_cast<int>(i),
                             item->getNameLength(), itemName);
        zebhost::tracePrintf(kUnit, "ResourceName(%d,%d) = '%s'", static_cast<int>(i),
                             item->getResourceNameLength(), resourceName);
      }
    }
    return nullptr;
  }
  // The request is local to this call, so the chosen item is taken out of it to outlive the
  // return; the other one stays behind with the request.
  return element.removeActualItem(chosen);
}

unsigned CMConfigResource::getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key,
                                              _CallSequence sequence, CMSubstitutionText* text) {
  // The hold is exclusive because the call may replace or release the cached twin. A sequence
  // reads the twin on its first call, answers later calls from it and drops it on the last;
  // kOnlyCall does all three at once.
  CMItemHold hold(*this, kLockExclusive);
  char name[200] = {};
  if (text != nullptr) getName(name, sizeof name);
  CMReturnCode code;
  if (sequence == kFirstCall || sequence == kOnlyCall) {
    // The old twin goes first, so a failed read cannot leave attributes of an earlier sequence to
    // be served.
    cachedActual_.reset();
    Actual read = readActual({.text = text});
    cachedActual_ = std::move(read.item);
    const RCMStatus& status = read.status;
    // A resource that does not exist is not turned into an agent error here; it leaves the code
    // good and ends in the kNotSupported branch below.
    if (status.getStatus() != 0 && status.getStatus() != RCMStatus::kResourceDoesNotExist) {
      std::unique_ptr<CMDefError> error(getRCMDefError(status));
      if (error) code = CMReturnCode(error->getErrorType());
    }
  }
  if (cachedActual_) {
    if (canExistInActual(key.getFullAttrKey())) {
      const CMAttributeSet& actualSet = cachedActual_->getAttributeSet();
      // The attribute found is a pointer into the set, so the set stays held until its value has
      // been copied out.
      CMAttributeSetHold setHold(actualSet, kLockShared);
      if (const CMAttribute* found = actualSet.findAttrKey(key)) {
        attribute = *found;
      } else {
        code = CMReturnCode::_ReturnCode(cmrc::kAttributeNotAvailable);
      }
    } else if (isInvisible(key)) {
      // An invisible attribute cannot come from the twin, so it is answered from this item's own
      // unresolved attributes, though still only while a twin is held.
      CMUnresolvedAttribute unresolved(key);
      if (getUnresolvedAttribute(unresolved, key)) {
        attribute = unresolved;
      } else {
        code = CMReturnCode::_ReturnCode(cmrc::kAttributeNotAvailable);
      }
    } else {
      code = CMReturnCode::_ReturnCode(cmrc::kAttributeNotAvailable);
    }
    if (sequence == kLastCall || sequence == kOnlyCall) cachedActual_.reset();
  } else if (code.OK()) {
    // Reached when the resource does not exist, and also when a later call of a sequence finds no
    // twin held. A read error keeps its own code instead.
    code = CMReturnCode::_ReturnCode(cmrc::kNotSupported);
    if (text != nullptr) *text = CMSubstitutionText(1, name);
  }
  return code;
}

// ---- Comparing defined and actual attributes ----

void CMConfigResource::walkPairs(CMAttributeSet& defined, CMAttributeSet& actual, int type,
                                 PairingVisitor& visitor) {
  {
    // The first pass goes through the defined set and removes each partner it finds, so that the
    // second pass meets only what has none. With A=1, B=2 defined and A=1, B=3, C=4 actual, B is
    // reported as changed and C as actual only, provided the predicates agree. The inner block
    // ends the walk over the defined set before the second one starts.
    CMAttributeSetIterator definedWalk(defined, kLockShared);
    while (CMAttribute* d = definedWalk.getNext()) {
      const CMAttributeKey key = d->getAttrKey();
      // A key skipped here is not removed from the actual set either, so a partner it may have
      // there is still judged in the second pass.
      if (!canExistInActual(key.getFullAttrKey())) continue;
      if (CMAttribute* a = actual.findAttrKey(key)) {
        if (!(*d == *a) && shouldBeTreatedAsDiscrepancy(key, d, a, type)) visitor.changed(*d, *a);
        // Removed whether or not the values differed. The visitor has been given a reference to
        // this attribute, which ends here, so it must not hold on to it.
        actual.removeAndDestroy(key);
      } else if (!d->isNull() && shouldBeTreatedAsDiscrepancy(key, d, nullptr, type)) {
        // Reached only for a value that is not null: a null definition with no actual partner
        // counts as agreement.
        visitor.definedOnly(*d);
      }
    }
  }
  CMAttributeSetIterator actualWalk(actual, kLockShared);
  while (CMAttribute* a = actualWalk.getNext()) {
    const CMAttributeKey key = a->getAttrKey();
    // An actual value equal to its default says nothing the definition lacks, and keys that exist
    // only in actual have no defined side to differ from.
    if (isDefault(*a) || existsInActualOnly(key)) continue;
    if (shouldBeTreatedAsDiscrepancy(key, nullptr, a, type)) visitor.actualOnly(*a);
  }
}

namespace {

// The report: one attribute error per difference whose key can be set in actual.
class DiscrepancyCollector : public CMConfigResource::PairingVisitor {
 public:
  DiscrepancyCollector(const CMConfigResource& judge, CMAttributeErrorSet& errors)
      : judge_(judge), errors_(errors) {}
  void changed(CMAttribute& defined, const CMAttribute& actual) override { add(&defined, &actual); }
  void definedOnly(CMAttribute& defined) override { add(&defined, nullptr); }
  void actualOnly(const CMAttribute& actual) override { add(nullptr, &actual); }

 private:
  void add(const CMAttribute* defined, const CMAttribute* actual) {
    // At most one side is null, and both carry the same key when present, so either one can supply
    // it.
    const CMAttribute& either = defined ? *defined : *actual;
    if (judge_.canBeSetInActual(either.getAttrKey().getFullAttrKey())) {
      errors_.insert(new CMAttributeError(defined, actual));
    }
  }
  const CMConfigResource& judge_;
  CMAttributeErrorSet& errors_;
};

}  // namespace

void CMConfigResource::collectDiscrepancies(CMAttributeSet& defined, CMAttributeSet& actual,
                                            int type, CMAttributeErrorSet& errors) {
  DiscrepancyCollector collector(*this, errors);
  walkPairs(defined, actual, type, collector);
}

bool CMConfigResource::addToActualTwin(CMAttributeSet& values) {
  if (!cachedActual_) return false;
  // The twin is this item's own copy of what the agent reported, read only through it;
  // it is held as const so that readers cannot change it by mistake.
  CMAttributeSet& twin = const_cast<CMConfigItem&>(*cachedActual_).getAttributeSet();
  // Exclusive, because attributes are inserted into the twin while the source set is only read.
  CMAttributeSetHold twinHold(twin, kLockExclusive);
  CMAttributeSetIterator walk(values, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    // What the agent reported wins: a key already in the twin keeps its value, and only absent
    // keys get a copy.
    if (twin.findAttrKey(attribute->getAttrKey()) == nullptr) twin.insert(new CMAttribute(*attribute));
  }
  return true;
}

void CMConfigResource::reportError(CMDefErrorSet& errors, unsigned code,
                                   const CMAttributeErrorSet* differences) const {
  errors.insert(new CMDefError(getHandle(), static_cast<int>(CMReturnCode(code).code()), 0,
                               differences, CMDefError::kSeverityDefault, CMResourceType(0),
                               CMObjectType(0), 0));
}

void CMConfigResource::reportDiscrepancies(CMDefErrorSet& errors,
                                           const CMAttributeErrorSet& differences) const {
  if (differences.entries() > 0) reportError(errors, cmrc::kDiscrepancies, &differences);
}

unsigned CMConfigResource::compareResource(CMDefErrorSet& errors, int type,
                                           const CMConfigItem* other, RCMStatus*) {
  if (getConfiguration() == nullptr) return cmrc::kNoConfiguration;
  CMItemHold hold(*this, kLockShared);
  return runRecoveryScope(
      kUnit, "compareResource",
      [&]() -> unsigned {
        // The type says which sides are read from the agent. With kCompareActualDefined this
        // item's twin is set against the definition of the other; with kCompareDefinedActual it is
        // the reverse.
        const bool firstActual = type == kCompareActualDefined || type == kCompareActualActual;
        const bool secondActual = type == kCompareDefinedActual || type == kCompareActualActual;
        // These own the twins for the whole comparison, because first and second are plain
        // pointers that may refer to them.
        std::unique_ptr<const CMConfigItem> firstTwin;
        std::unique_ptr<const CMConfigItem> secondTwin;
        const CMConfigItem* first = this;
        const CMConfigItem* second = other;
        // An actual object that cannot be read is reported below as missing.
        if (firstActual) {
          firstTwin = readActual().item;
          first = firstTwin.get();
        }
        if (secondActual && other != nullptr) {
          secondTwin = other->readActual().item;
          second = secondTwin.get();
        }
        // Both sides are checked before leaving, so one call can report two missing objects. The
        // return value is still 0; findings travel in the error set.
        if (first == nullptr) reportError(errors, cmrc::kNotSupported);
        if (second == nullptr) {
          errors.insert(new CMDefError(
              other ? other->getHandle() : CMConfigHandle(),
              static_cast<int>(cmrc::wide(cmrc::kNotSupported)), 0, nullptr,
              CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
        }
        if (first == nullptr || second == nullptr) return 0;
        // Both sets are local working copies, which matters because the pairing removes attributes
        // from the second one.
        CMAttributeSet defined;
        CMAttributeSet actual;
        first->getResolvedAttributesOrDefaults(defined);
        second->getResolvedAttributesOrDefaults(actual);
        CMAttributeErrorSet differences;
        collectDiscrepancies(defined, actual, type, differences);
        reportDiscrepancies(errors, differences);
        // Zero means the comparison ran, not that the two sides agree. An exception caught by the
        // scope gives its own code instead.
        return 0;
      },
      [](const CMException& caught) -> unsigned { return caught.code(); });
}

// ---- Small answers ----

unsigned CMConfigResource::update(CMDefErrorSet& errors, int type, const CMConfigItem* actual,
                                  CMRCUpdateSet* set, RCMStatus* status, const unsigned* version) {
  return update(errors, type, actual, set, status, version, nullptr);
}

unsigned CMConfigResource::resetExistsAll(CMConfigItem* item) {
  // A null item starts the walk at this resource.
  CMConfigItem* target = item ? item : this;
  target->resetExists();
  const CMConfigItemSet* children = target->getChildren(1, nullptr);
  if (children == nullptr) return 0;
  for (CMConfigItem* child : *children) {
    child->resetExists();
    const CMConfigItemSet* grandchildren = child->getChildren(1, nullptr);
    // Recursion stops at items without children. A child that has some is reset twice, here and as
    // the target of the next call, with the same result.
    if (grandchildren != nullptr && !grandchildren->isEmpty()) resetExistsAll(child);
  }
  return 0;
}

int CMConfigResource::isValidateNecessary(int) const {
  if (!isValidatedOK()) return 1;
  const auto notEarlier = [this](const CMTime& t) {
    // Times are compared in whole seconds and a tie counts as changed: validated at 100, an update
    // at 100 asks for validation and one at 99 does not. A change made later in the same second is
    // therefore not missed.
    return t.seconds() >= timeValidated_.seconds();
  };
  if (notEarlier(timeLastUpdated_)) return 1;
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    if (const CMTime* varsUpdated = configuration->globals().getTimeVarsUpdated();
        varsUpdated && notEarlier(*varsUpdated)) {
      return 1;
    }
  }
  // Without a prototype there is no further source of change, and the validation still holds.
  const CMConfigItem* prototype = getBasedOnPrototype(1);
  if (prototype == nullptr) return 0;
  if (const CMTime* t = prototype->getTimeLastUpdated(); t && notEarlier(*t)) return 1;
  // A reference only points at the real model resource, so the time of that resource is checked
  // too; otherwise a change made there would go unnoticed.
  if (prototype->getType().getType() == CMObjectType::kModelResourceRef) {
    if (const CMConfigItem* referenced = prototype->getBasedOnPrototype(1)) {
      if (const CMTime* t = referenced->getTimeLastUpdated(); t && notEarlier(*t)) return 1;
    }
  }
  return 0;
}

int CMConfigResource::isLeaf() const {
  return 1;
}
int CMConfigResource::isActual() const {
  return actual_;
}

int CMConfigResource::contract(int permit) {
  CMConfigurationPorts* configuration = getConfiguration();
  // A caller that does not permit contraction gets 0, the same answer as without a configuration.
  if (permit == 0 || configuration == nullptr) return 0;
  return configuration->contraction().contract(this);
}

const CMTime* CMConfigResource::getTimeLastUpdated() const {
  // The pointer leads into this item: it is valid only as long as the item lives and shows later
  // updates.
  return &timeLastUpdated_;
}
int CMConfigResource::isUpdatable() const {
  return 1;
}

CMAuthorizationRequest::_Granularity CMConfigResource::getConfigAuthLevel() const {
  return CMAuthorizationRequest::kGranularityResource;
}

// A resource that is not inherited itself can still sit below something that is, so the question
// goes up through the parents.
int CMConfigResource::couldRequireReexpansion() const {
  if (isModelInherited()) return 1;
  const CMConfigItem* parent = getParent();
  return parent ? parent->couldRequireReexpansion() : 0;
}

int CMConfigResource::freeAttributeStorage(const CMTime& time, int idleSeconds) {
  // The lock is tried without waiting, so this housekeeping gives up with 0 when the attributes
  // are in use.
  if (attributes_.okToUse(kLockExclusive, kLockNoWait, 0) != kLockGranted) return 0;
  int result = 0;
  // Storage with a restore still due is kept.
  if (!attributes_.isRestoreRequired()) {
    result = attributes_.freeStorage(time, idleSeconds);
    // The resolved cache is dropped only when storage was really freed, and while the exclusive
    // lock is still held.
    if (result != 0) dropResolvedCache();
  }
  attributes_.doneWith(kLockExclusive);
  return result;
}

// ---- The managed system's brackets ----

int CMConfigResource::isResourceMissing(int, int) {
  return 0;
}

int CMConfigResource::okToUpdateActual(_LockRequestType kind, _WaitRequestType wait) {
  CMManagedSystemItem* system = getManagedSystem();
  return system ? system->okToUpdateActual(kind, wait) : 0;
}

void CMConfigResource::doneUpdatingActual(_LockRequestType kind) {
  if (CMManagedSystemItem* system = getManagedSystem()) system->doneUpdatingActual(kind);
}

unsigned CMConfigResource::okToAccessAgent(CMSubstitutionText* text) {
  CMManagedSystemItem* system = getManagedSystem();
  // Without a managed system the answer is 0, which getActual's check reads as access granted;
  // doneAccessingAgent then does nothing either, so the pair stays balanced.
  if (system == nullptr) return 0;
  return CMReturnCode(system->okToAccessAgent(text));
}

void CMConfigResource::doneAccessingAgent() {
  if (CMManagedSystemItem* system = getManagedSystem()) system->doneAccessingAgent();
}

int CMConfigResource::canBeSetInActual(int key) const {
  // By default whatever can exist in actual can also be set there. A class that overrides this
  // narrows the discrepancy report, which asks it for each difference.
  return canExistInActual(key);
}
int CMConfigResource::canBeQSGDISP() const {
  return 0;
}

CMAttributeSet* CMConfigResource::getOrigAttributes(const CMAttributeSet& changes,
                                                    const CMAttributeSet& from) {
  auto* old = new CMAttributeSet;
  // The iterator takes a set that is not const, hence the cast; the changes are only read.
  CMAttributeSetIterator walk(const_cast<CMAttributeSet&>(changes), kLockShared);
  while (const CMAttribute* change = walk.getNext()) {
    // A changed key with no old value gets no entry, so the result can be smaller than the set of
    // changes.
    if (const CMAttribute* found = from.findAttrKey(change->getAttrKey()))
      old->insert(new CMAttribute(*found));
  }
  return old;
}
