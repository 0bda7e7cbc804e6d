/*
 * Lets an item stand in one place for a base object that lies elsewhere, answering for its name,
 * resource, authorization and updates by passing the question on. The base is found by a
 * remembered handle or, while there is none, by a signature kept in an attribute, after which the
 * handle is remembered. setBaseObject moves handle, signature and the base's in-use mark together,
 * and deleteFromConfig takes the mark back. The handle has a mutex of its own because const
 * lookups write it.
 */
#include "objectmodel/placeholder_object.h"

#include <cstring>
#include <optional>

#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"

namespace {

constexpr const char* kUnit = "ZEBCCMPH";
const zebhost::TraceUnit kTrace(kUnit);

}  // namespace

CMPlaceholderObject::CMPlaceholderObject(const CMConfigHandle& handle, CMConfigItem* parent,
                                         const char* attributeText, CMConfigurationPorts* configuration)
    : CMConfigItem(CMObjectType(CMObjectType::kPlaceholderObject), handle, parent, nullptr, attributeText,
                   configuration, 0) {
  createLock("Placeholder", 3);
}

// Reads the handle through baseHandle so that the other object's mutex is held; the copy starts
// with a mutex of its own.
CMPlaceholderObject::CMPlaceholderObject(const CMPlaceholderObject& other)
    : CMConfigItem(other), baseObjectHandle_(other.baseHandle()) {}

CMPlaceholderObject::~CMPlaceholderObject() = default;

CMConfigHandle CMPlaceholderObject::baseHandle() const {
  std::lock_guard<std::mutex> lock(baseMutex_);
  return baseObjectHandle_;
}

void CMPlaceholderObject::rememberBaseHandle(const CMConfigHandle& handle) const {
  std::lock_guard<std::mutex> lock(baseMutex_);
  baseObjectHandle_ = handle;
}

void CMPlaceholderObject::traceBaseHandle(const CMConfigHandle& handle) const {
  if (!kTrace.on(zebhost::kTraceDetail)) return;
  char text[CMConfigHandle::kExternCharSize] = {};
  handle.getExternChar(text, sizeof text);
  zebhost::tracePrintf(kUnit, "ReferencedObjectHandle is %s", text);
}

int CMPlaceholderObject::lockRequired() const { return 1; }

// Load 0 does not ask for the base to be loaded, so a length of 0 can also mean that the base was
// not found at hand.
int CMPlaceholderObject::getNameLength() const {
  const CMConfigItem* base = getBasedOn(0);
  return base != nullptr ? base->getNameLength() : 0;
}

void CMPlaceholderObject::getName(char* buffer, int size) const {
  if (const CMConfigItem* base = getBasedOn(0)) {
    base->getName(buffer, size);
  } else {
    CMCopyText(buffer, size, "");
  }
}

int CMPlaceholderObject::getResourceNameLength() const {
  const CMConfigItem* base = getBasedOn(0);
  return base != nullptr ? base->getResourceNameLength() : 0;
}

void CMPlaceholderObject::getResourceName(char* buffer, int size) const {
  if (const CMConfigItem* base = getBasedOn(0)) {
    base->getResourceName(buffer, size);
  } else {
    CMCopyText(buffer, size, "");
  }
}

CMResourceType CMPlaceholderObject::getResourceType() const {
  const CMConfigItem* base = getBasedOn(0);
  return base != nullptr ? base->getResourceType() : CMResourceType(0);
}

int CMPlaceholderObject::getApplicationId() const {
  const CMConfigItem* base = getBasedOn(0);
  return base != nullptr ? base->getApplicationId() : 0;
}

// The cast to const picks the other overload; without it this method would call itself without
// end.
CMConfigItem* CMPlaceholderObject::getBasedOn(int load) {
  return const_cast<CMConfigItem*>(static_cast<const CMPlaceholderObject*>(this)->getBasedOn(load));
}

const CMConfigItem* CMPlaceholderObject::getBasedOn(int load) const {
  CMConfigurationPorts* configuration = getConfiguration();
  const CMConfigHandle known = baseHandle();
  // A remembered handle decides alone: if the directory does not find it the answer is null, and
  // the signature is not tried.
  if (!known.isNull())
    return configuration != nullptr ? configuration->directory().find(known, {.load = load != 0})
                                    : nullptr;

  // Copied out so that the attribute lock is released before getItem goes looking for the base.
  std::optional<CMConfigItemSignature> signature;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (const CMAttribute* stored = attributes_.findAttrKey(CMAttributeKey(cmattr::kBaseSignature))) {
      if (stored->getCount() > 0) signature.emplace(*stored, 0);
    }
  }
  if (!signature) return nullptr;
  CMConfigItem* base = signature->getItem(load);
  if (base != nullptr) {
    // Later lookups go by the handle and need not read the attribute.
    rememberBaseHandle(base->getHandle());
    traceBaseHandle(base->getHandle());
  }
  return base;
}

unsigned CMPlaceholderObject::setBasedOn(const CMConfigItem* item) {
  return CMReturnCode(setBaseObject(const_cast<CMConfigItem*>(item)));
}

int CMPlaceholderObject::getNumPossibleAttributes() const { return 3; }

void CMPlaceholderObject::getPossibleAttibutes(int* keys) const {
  static constexpr int kKeys[] = {96, 95, 94};
  if (keys != nullptr) std::memcpy(keys, kKeys, sizeof kKeys);
}

int CMPlaceholderObject::getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const {
  if (!(key == CMAttributeKey(cmattr::kBaseName))) return CMConfigItem::getUnresolvedAttribute(attribute, key);
  // The base object's current name, never a stored copy that a rename would outdate.
  const CMConfigItem* base = getBasedOn(1);
  if (base == nullptr) return 0;
  char name[128] = {};
  base->getName(name, sizeof name);
  attribute = CMUnresolvedAttribute(key);
  attribute.setValue(name);
  return 1;
}

// Updates the base, with the caller's arguments passed on unchanged; without a base it fails with
// kNoBaseObject instead of reporting success.
unsigned CMPlaceholderObject::update(CMDefErrorSet& errors, int type, const CMConfigItem* actual,
                                     CMRCUpdateSet* set, RCMStatus* status, const unsigned* version) {
  CMConfigItem* base = getBasedOn(1);
  if (base == nullptr) return cmrc::wide(cmrc::kNoBaseObject);
  return CMReturnCode(base->update(errors, type, actual, set, status, version));
}

// Removes the placeholder alone. The base's in-use mark and the cross-group lock are left to
// deleteFromConfig, which calls this inside its work unit.
unsigned CMPlaceholderObject::deletePlaceholderItem(int mode, const unsigned* version, int reason,
                                                    CMSubstitutionText* text) {
  return CMConfigItem::deleteFromConfig(mode, version, reason, text);
}

unsigned CMPlaceholderObject::deleteFromConfig(int mode, const unsigned* version, int reason,
                                               CMSubstitutionText* text) {
  CMConfigurationPorts* configuration = getConfiguration();
  // The cross-group lock comes first and alone: the base may lie in another system.
  std::optional<CMCrossGroupHold> crossGroup;
  crossGroup.emplace(configuration, kLockExclusive);
  // Looked up before the delete, while the placeholder's handle and signature can still be relied
  // on.
  CMConfigItem* base = getBasedOn(1);
  CMWorkUnitScope unit(configuration);
  unsigned result = CMReturnCode(deletePlaceholderItem(mode, version, reason, text));
  // A failed delete leaves the base object's count as it was.
  if (result == 0 && base != nullptr) base->notInUse(this);
  crossGroup.reset();
  // The unit is ended with 1 after success and 0 after failure, outside the cross-group lock. If
  // ending fails, a success becomes kNotStored, while an earlier error keeps its own code.
  if (!unit.end(result == 0 ? 1 : 0) && result == 0) result = cmrc::wide(cmrc::kNotStored);
  return result;
}

int CMPlaceholderObject::isLeaf() const { return 1; }

int CMPlaceholderObject::isUpdatable() const {
  const CMConfigItem* base = getBasedOn(1);
  return base != nullptr ? base->isUpdatable() : 0;
}

void CMPlaceholderObject::getSecurityName(std::string& name) const {
  if (const CMConfigItem* base = getBasedOn(1)) base->getSecurityName(name);
}

unsigned CMPlaceholderObject::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int flag,
                                                   CMCollection* refused,
                                                   CMAuthorizationRequest::_Granularity granularity, int auditDenial,
                                                   CMSubstitutionText* text) {
  {
    // Held while the base is found and asked; the block ends before the fallback, so the
    // placeholder's own check runs without this lock.
    CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
    if (CMConfigItem* base = getBasedOn(1)) {
      return CMReturnCode(base->isAuthorizedToAccess(access, flag, refused, granularity, auditDenial, text));
    }
  }
  // A placeholder whose base is gone is still checked, as an item of its own, rather
  // than opened to everyone.
  return CMConfigItem::isAuthorizedToAccess(access, flag, refused, granularity, auditDenial, text);
}

CMAuthorizationRequest::_Granularity CMPlaceholderObject::getConfigAuthLevel() const {
  const CMConfigItem* base = getBasedOn(0);
  return base != nullptr ? base->getConfigAuthLevel() : CMAuthorizationRequest::kGranularityItem;
}

unsigned CMPlaceholderObject::setBaseObject(CMConfigItem* base) {
  // The old base must be found before the handle is overwritten, or it could not be told that it
  // is no longer in use.
  CMConfigItem* current = getBasedOn(1);
  // Setting the same base again changes no mark, though handle and signature are written anew.
  // Going from A to B calls notInUse on A and setInUse on B; going from A to null makes just the
  // first call.
  if (current != base) {
    if (current != nullptr) current->notInUse(this);
    if (base != nullptr) base->setInUse(this);
  }
  CMConfigHandle handle;
  if (base != nullptr) {
    handle = base->getHandle();
    rememberBaseHandle(handle);
    CMAttribute signature{CMAttributeKey(cmattr::kBaseSignature)};
    signature.setValue(CMConfigItemSignature(*base).convertToAttributeValue());
    (void)changeAttribute(signature, {.last = true});
  } else {
    rememberBaseHandle(handle);
    // Without this the old base would be found again by its signature, uncounted.
    forgetBaseSignature();
  }
  traceBaseHandle(handle);
  return 0;
}

void CMPlaceholderObject::forgetBaseSignature() {
  {
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    // With no signature stored, nothing is marked as changed.
    if (attributes_.findAttrKey(CMAttributeKey(cmattr::kBaseSignature)) == nullptr) return;
    attributes_.removeAndDestroy(CMAttributeKey(cmattr::kBaseSignature));
    // Set under the same lock as the removal; endAttributeChange runs after the block has released
    // it.
    attributesChanged_ = 1;
  }
  (void)endAttributeChange();
}
