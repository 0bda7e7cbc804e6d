/*
 * Makes a virtual object serve as a model for others and passes its changes on to them. Most model
 * work is delegated to CMModel and shared helpers, with this object handed in as the item
 * concerned. A change first runs the inherited notification for the prototype's own dependants,
 * then looks up the virtual objects that reference it and starts theirs.
 */
#include "objectmodel/virtual_object_prototype.h"

#include <cstring>

#include "foundation/message_log.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/found_object.h"
#include "objectmodel/item_hold.h"

CMVirtualObjectPrototype::CMVirtualObjectPrototype(const CMConfigHandle& handle, CMConfigItem* parent,
                                                   const char* attributeText, CMConfigurationPorts* configuration)
    : CMVirtualObject(CMObjectType(CMObjectType::kVirtualObjectPrototype), handle, parent, nullptr, attributeText,
                      configuration, 0),
      CMModel(attributes_) {}

CMVirtualObjectPrototype::~CMVirtualObjectPrototype() = default;

CMAttributeKey CMVirtualObjectPrototype::getNameAttributeKey() const { return CMAttributeKey(5); }
int CMVirtualObjectPrototype::arePreResolvedAttributesOK() const { return 0; }
int CMVirtualObjectPrototype::canContainUseCount() const { return 1; }
int CMVirtualObjectPrototype::getNumPossibleAttributes() const { return 2; }

void CMVirtualObjectPrototype::getPossibleAttibutes(int* keys) const {
  static constexpr int kKeys[] = {5, 97};
  // This copies both keys at once, so the array needs room for two ints, and the table must stay
  // as long as getNumPossibleAttributes says.
  if (keys != nullptr) std::memcpy(keys, kKeys, sizeof kKeys);
}

unsigned CMVirtualObjectPrototype::deleteFromConfig(int mode, const unsigned* version, int reason, CMSubstitutionText* text) {
  return deleteUnlessInUse(*this, 13, mode, version, reason, text);
}

int CMVirtualObjectPrototype::createUseCountAttribute(CMAttribute& attribute) const {
  // The helper fills the caller's attribute, and the number is then read back from it as the
  // return value. The cast is needed because the helper takes a non-const item.
  getModelUseCountAttribute(const_cast<CMVirtualObjectPrototype*>(this), attribute);
  int ok = 0;
  return static_cast<int>(attribute.getValue(ok, 0));
}

unsigned CMVirtualObjectPrototype::stopUsingPrototype() { return CMReturnCode(CMModel::stopUsingPrototype(this)); }

void CMVirtualObjectPrototype::expandChildrenFromModel(CMConfigItem* target,
                                                       const CMConfigItemSignature* signature) const {
  expandFromModel(this, target, signature);
}

const CMConfigItem* CMVirtualObjectPrototype::getAuthorizationItem(CMAuthorizationRequest::_Granularity) const {
  return this;
}

void CMVirtualObjectPrototype::notifyVirtualObjectChanged() {
  // This may return early because a notification is pending or the list is empty; the users below
  // are told regardless.
  CMVirtualObject::notifyVirtualObjectChanged();
  CMCollection users;
  const unsigned rc = getAllReferencing(users);
  CMConfigurationPorts* configuration = getConfiguration();
  if (rc == 0 && configuration != nullptr) {
    for (CMCollectable* entry : users) {
      const auto* record = static_cast<const CMFoundReferencingObject*>(entry);
      // Records hold handles, so the user is looked up now and may be gone, which gives null.
      CMConfigItem* user = configuration->directory().find(static_cast<const CMConfigHandle&>(*record));
      // Only plain virtual objects pass. Another prototype that references this one is skipped, so
      // the call does not spread from prototype to prototype.
      if (user == nullptr || user->getType().getType() != CMObjectType::kVirtualObject) continue;
      // The user's own pending flag applies, so one that is already notifying starts nothing new.
      if (auto* object = dynamic_cast<CMVirtualObject*>(user)) object->notifyVirtualObjectChanged();
    }
  }
  // The collection does not free its entries, so they are deleted here, also when the lookup
  // failed or there was no configuration.
  for (CMCollectable* entry : users) delete entry;
}
