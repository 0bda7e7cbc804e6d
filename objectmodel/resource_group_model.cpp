/*
 * Implements the prototype from which resource groups are made, replacing group behaviour that
 * relies on a configured system above. Its application is read from a stored attribute or, if that
 * is absent, learned from a child and then stored, so a const query can change the item. A copy
 * made from the prototype can teach it the application too. Name checks and searches go straight
 * to the item's own versions, and copy rules consult enclosing prototypes up to the model root.
 */
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/resource_group_model.h"

#include <algorithm>
#include <cstring>

#include "foundation/message_log.h"
#include "foundation/text_utils.h"
#include "objectmodel/application_port.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"

namespace {

// The application part of a resource type.
int applicationOf(const CMResourceType& type) { return type.getType() / 4096; }

// Stops at the first child whose resource type names an application and hands it back.
int FindChildApplid(CMConfigItem* child, void* found) {
  const int application = applicationOf(child->getResourceType());
  // Zero lets the walk continue. If no child names an application, the caller's variable is left
  // untouched, so it must start at 0.
  if (application == 0) return 0;
  *static_cast<int*>(found) = application;
  return 1;
}

}  // namespace

CMResourceGroupModel::CMResourceGroupModel(const CMConfigHandle& handle, CMConfigItem* parent,
                                           const char* attributeText,
                                           CMConfigurationPorts* configuration)
    : CMResourceGroup(handle, parent, nullptr, attributeText,
                      CMObjectType(CMObjectType::kResourceGroupModel), configuration, 0),
      CMModel(attributes_) {
  createLock("ResourceGroupPrototype", 4);
  // Called from a constructor, this runs the version of this class even if a subclass overrides
  // it. A resource name that is already present is kept.
  setNewPrototypeResourceName("NEW_RESOURCE_GROUP");
}

CMResourceGroupModel::~CMResourceGroupModel() = default;

// The prototype's own name has key 5, because key 4 holds the resource name meant for its groups.
CMAttributeKey CMResourceGroupModel::getNameAttributeKey() const { return CMAttributeKey(5); }

unsigned CMResourceGroupModel::copyPostProcessor(CMConfigItem* copied, CMCollection*, void*) const {
  // This query may itself learn and store the application from a child; the copied group is
  // consulted only if it still gives 0.
  if (applicationOf(getResourceType()) != 0) return 0;
  if (copied == nullptr || copied->getType().getType() != CMObjectType::kResourceGroup) return 0;
  const int application = applicationOf(copied->getResourceType());
  // A copy without an application, such as one outside any system, teaches nothing, and a later
  // copy can still do so.
  if (application == 0) return 0;
  // The prototype learns its application from the first group made from it in a system.
  return const_cast<CMResourceGroupModel*>(this)->setApplidAttribute(application);
}

int CMResourceGroupModel::arePreResolvedAttributesOK() const { return 0; }
int CMResourceGroupModel::canContainUseCount() const { return 1; }
int CMResourceGroupModel::expandChildrenWhenCreated() const { return 1; }

int CMResourceGroupModel::getResourceNameLength() const {
  // The extra one is room for the terminating null, so a buffer of this length fits the name that
  // getResourceName copies.
  return static_cast<int>(getPrototypeResourceName(*this).size()) + 1;
}

void CMResourceGroupModel::getResourceName(char* buffer, int size) const {
  CMCopyText(buffer, size, getPrototypeResourceName(*this));
}

CMResourceType CMResourceGroupModel::getResourceType() const {
  int application = 0;
  bool stored = false;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (const CMAttribute* applid = attributes_.findAttrKey(CMAttributeKey(cmattr::kApplicationId))) {
      int ok = 0;
      application = static_cast<int>(applid->getValue(ok, 0));
      // Presence counts, not the value: even a stored 0 ends the search and the children are not
      // asked.
      stored = true;
    }
  }
  // The shared hold has ended by now, before the children are walked and before setApplidAttribute
  // changes the same attributes.
  if (!stored) {
    auto* self = const_cast<CMResourceGroupModel*>(this);
    if (CMConfigItemSet* children = self->getChildren(1, nullptr)) {
      children->forEach(FindChildApplid, &application, CMObjectType(0), nullptr, 0, 0, kLockShared, kLockWait);
    }
    // Storing spares later calls the walk. A first child of type 8195 yields 2, which is stored,
    // and 8192 is returned. If nothing was found, nothing is stored and the next call looks again.
    if (application != 0) self->setApplidAttribute(application);
  }
  return CMResourceType(application * 4096);
}

int CMResourceGroupModel::getNumPossibleAttributes() const { return 10; }

void CMResourceGroupModel::getPossibleAttibutes(int* keys) const {
  // Must keep as many entries as getNumPossibleAttributes() reports, since callers size their
  // buffer by that number.
  static constexpr int kKeys[] = {5, 6, 4, 7, 1, 17, 90, 91, 92, 93};
  if (keys != nullptr) std::memcpy(keys, kKeys, sizeof kKeys);
}

unsigned CMResourceGroupModel::deleteFromConfig(int mode, const unsigned* version, int reason, CMSubstitutionText* text) {
  return deleteUnlessInUse(*this, 12, mode, version, reason, text);
}

// Both methods bypass the group's versions, which answer 1 for unexpanded children. A prototype
// asks for expansion at creation, so it needs no such placeholder.
int CMResourceGroupModel::isExpandable() const { return CMConfigItem::isExpandable(); }
int CMResourceGroupModel::getNumberChildren() { return CMConfigItem::getNumberChildren(); }

CMAttributeKey CMResourceGroupModel::getModelledResourceNameAttributeKey() const { return CMAttributeKey(4); }

int CMResourceGroupModel::createUseCountAttribute(CMAttribute& attribute) const {
  // The helper fills the caller's attribute, and the count returned is read back from it, so the
  // caller gets both.
  getModelUseCountAttribute(const_cast<CMResourceGroupModel*>(this), attribute);
  int ok = 0;
  return static_cast<int>(attribute.getValue(ok, 0));
}

void CMResourceGroupModel::nameNewObject() { rename("NEW_RESOURCE_GROUP_PROTOTYPE"); }

unsigned CMResourceGroupModel::stopUsingPrototype() { return CMReturnCode(CMModel::stopUsingPrototype(this)); }

void CMResourceGroupModel::expandChildrenFromModel(CMConfigItem* target,
                                                   const CMConfigItemSignature* signature) const {
  expandFromModel(this, target, signature);
}

const CMConfigItem* CMResourceGroupModel::getAuthorizationItem(CMAuthorizationRequest::_Granularity) const {
  // The prototype answers for itself whatever granularity is asked for.
  return this;
}

int CMResourceGroupModel::supportsDuplicateDescendantNames(const CMObjectType&, const CMResourceType&) const {
  return 0;
}

int CMResourceGroupModel::isNameInUse(const std::string& name, const CMObjectType& type,
                                      const CMResourceType& resourceType, const CMConfigItem* exclude) const {
  // The group's version would pass resource names on to the parent; here the check stays with the
  // item's own rule.
  return CMConfigItem::isNameInUse(name, type, resourceType, exclude);
}

const CMConfigItem* CMResourceGroupModel::returnObjectMatching(const std::string& name, const CMObjectType& type,
                                                               const CMResourceType& resourceType,
                                                               const CMConfigItem* exclude) const {
  // Skips the group's version as well, so this override does not go on to ask each child in turn.
  return CMConfigItem::returnObjectMatching(name, type, resourceType, exclude);
}

unsigned CMResourceGroupModel::okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) {
  return CMReturnCode(CMModel::okToCopyInto(*this, target, mode, text));
}

CMConfigItem::_CopyAsChildType CMResourceGroupModel::getCopyAsChildType(const CMObjectType& type,
                                                                        const CMResourceType& resourceType, int mode,
                                                                        const CMConfigItem* source) const {
  _CopyAsChildType answer = kCopyNotAllowed;
  switch (type.getType()) {
    case CMObjectType::kModelGroupRef:
    case CMObjectType::kModelResourceRef:
      answer = kCopy;
      break;
    case CMObjectType::kResourceGroupModel:
    case CMObjectType::kResourceModel: {
      CMConfigurationPorts* configuration = getConfiguration();
      // Mode 17 forces a reference. Otherwise the global setting decides, and without a
      // configuration the prototype is copied.
      const bool reference =
          mode == 17 || (configuration != nullptr &&
                         configuration->globals().prototypeCopyBuildsReference());
      answer = reference ? kCopyPrototypeReference : kCopy;
      break;
    }
    default:
      return kCopyNotAllowed;
  }
  const CMConfigItem* parent = getParent();
  // Directly below the model root, or without a parent, the local answer is final. A nested
  // prototype asks the one around it, which may refuse but cannot change the kind of copy.
  if (parent == nullptr || parent->getType().isModelRoot()) return answer;
  return parent->getCopyAsChildType(type, resourceType, mode, source) != kCopyNotAllowed ? answer : kCopyNotAllowed;
}

unsigned CMResourceGroupModel::getAllReferencing(CMCollection& found) {
  const CMConfigItem* parent = getParent();
  // Only a prototype nested in another one takes the special search; one directly below the model
  // root uses the item's.
  if (parent != nullptr && parent->getType().isModel() && !parent->getType().isModelRoot()) {
    return getAllReferencingPrototype(*this, found);
  }
  return CMConfigItem::getAllReferencing(found);
}

void CMResourceGroupModel::setNewPrototypeResourceName(const std::string& name) {
  const CMAttributeKey key = getModelledResourceNameAttributeKey();
  // A subclass whose key is 0 has no resource name to set, so it is left unchanged.
  if (name.empty() || key.getFullAttrKey() == 0) return;
  CMUnresolvedAttribute current(key);
  // Needs both an attribute and at least one value: an attribute with a count of 0 does not count
  // as a name and is filled.
  if (getUnresolvedAttribute(current, key) != 0 && current.getCount() > 0) return;
  CMAttribute attribute(key);
  attribute.setValue(name);
  (void)changeAttribute(attribute);
}

unsigned CMResourceGroupModel::setApplidAttribute(int applicationId) {
  CMAttribute attribute{CMAttributeKey(cmattr::kApplicationId)};
  // The plain application number is stored, for example 2 and not the resource type 8192;
  // getResourceType multiplies it again.
  attribute.setValue(static_cast<long>(applicationId));
  return CMReturnCode(changeAttribute(attribute, {.last = true}).code());
}

unsigned CMResourceGroupModel::copyItem(CMConfigItem& source, int mode, CMSubstitutionText* text, int uniqueName) {
  // Only a defined group takes this path; another group prototype has a different type and is
  // copied as an item.
  if (source.getType().getType() == CMObjectType::kResourceGroup) {
    return CMReturnCode(copyDefinedToPrototype(*this, source, mode, text, uniqueName));
  }
  return CMReturnCode(CMConfigItem::copyItem(source, mode, text, uniqueName));
}
