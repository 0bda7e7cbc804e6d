// Prototype references: items inside a prototype that stand for another prototype.

#include "objectmodel/model_reference.h"

#include <algorithm>
#include <cstring>

#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/found_object.h"
#include "objectmodel/found_object_list.h"
#include "objectmodel/item_hold.h"

namespace {

constexpr char kPrefix[] = "Ref.to.";
constexpr int kPrefixBytes = sizeof kPrefix;  // with its terminating zero
constexpr int kPossibleAttributes[] = {1, 12, 90, 91, 92, 81, 93};

// Leaves an empty string at once, so the early returns of getName and getResourceName still hand
// back terminated text; a null buffer or a size of 0 or less is left alone.
void clearBuffer(char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

}  // namespace

CMModelReference::CMModelReference(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent,
                                   const CMConfigItem* basedOn, const char* attributeText)
    : CMConfigItem(type, handle, parent, basedOn, attributeText, nullptr, 0) {}

CMModelReference::CMModelReference(const CMModelReference& other) = default;

CMModelReference::~CMModelReference() = default;

CMCollectable* CMModelReference::copy() const { return new CMModelReference(*this); }

int CMModelReference::lockRequired() const { return 0; }

CMAttributeKey CMModelReference::getNameAttributeKey() const { return CMAttributeKey(0); }

int CMModelReference::getNameLength() const {
  const CMConfigItem* prototype = getBasedOn(1);
  return prototype ? prototype->getNameLength() + 8 : 0;
}

void CMModelReference::getName(char* buffer, int size) const {
  clearBuffer(buffer, size);
  const CMConfigItem* prototype = getBasedOn(1);
  if (prototype == nullptr || buffer == nullptr || size <= 0) return;
  const int copied = std::min(kPrefixBytes, size - 1);
  std::memcpy(buffer, kPrefix, static_cast<std::size_t>(copied));
  // At size 8 or less the copy left out the prefix's zero, so it is set here. Size 5 copies four
  // characters and gives "Ref."; size 8 gives "Ref.to." with no room for the prototype's name.
  if (size <= kPrefixBytes) {
    buffer[copied] = '\0';
    return;
  }
  // Writing starts at offset 7, over the prefix's zero, which still ends the text if the prototype
  // writes nothing. At size 20 the prototype gets a limit of 12 bytes.
  prototype->getName(buffer + kPrefixBytes - 1, size - kPrefixBytes);
}

// The prototype decides which attribute carries the resource name, but the value is resolved on
// this reference. A missing prototype, an unresolved attribute and a null value each give 0.
int CMModelReference::getResourceNameLength() const {
  const CMConfigItem* prototype = getBasedOn(1);
  if (prototype == nullptr) return 0;
  const CMAttributeKey key = prototype->getModelledResourceNameAttributeKey();
  CMAttribute attribute(key);
  if (getResolvedAttribute(attribute, key) == 0 || attribute.isNull()) return 0;
  return attribute.getValueLength(0);
}

void CMModelReference::getResourceName(char* buffer, int size) const {
  clearBuffer(buffer, size);
  const CMConfigItem* prototype = getBasedOn(1);
  if (prototype == nullptr) return;
  const CMAttributeKey key = prototype->getModelledResourceNameAttributeKey();
  CMAttribute attribute(key);
  if (getResolvedAttribute(attribute, key) == 0 || attribute.isNull()) return;
  attribute.getValue(buffer, size, 0);
}

CMResourceType CMModelReference::getResourceType() const {
  const CMConfigItem* prototype = getBasedOn(1);
  return prototype ? prototype->getResourceType() : CMResourceType(0);
}

int CMModelReference::getNumPossibleAttributes() const {
  return static_cast<int>(std::size(kPossibleAttributes));
}

// `keys` needs room for as many numbers as getNumPossibleAttributes answers, seven here.
void CMModelReference::getPossibleAttibutes(int* keys) const {
  std::copy(std::begin(kPossibleAttributes), std::end(kPossibleAttributes), keys);
}

unsigned CMModelReference::deleteFromConfig(int mode, const unsigned* flags, int flag, CMSubstitutionText* text) {
  return CMReturnCode(CMConfigItem::deleteFromConfig(mode, flags, flag, text));
}

int CMModelReference::isLeaf() const { return 1; }

// Adds the prototype's number to the item's own, so a change of either shows here: 5 and 7 give
// 12. The sum is made unsigned because signed overflow is undefined; 2147483647 plus 1 wraps to
// -2147483648.
long CMModelReference::getVersionNumber() const {
  std::int32_t sum = static_cast<std::int32_t>(CMConfigItem::getVersionNumber());
  if (const CMConfigItem* prototype = getBasedOn(1)) {
    sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                    static_cast<std::uint32_t>(prototype->getVersionNumber()));
  }
  return sum;
}

const CMConfigItem* CMModelReference::getAuthorizationItem(CMAuthorizationRequest::_Granularity) const {
  return this;
}

int CMModelReference::isVersionNumberOK(const VersionNumber& remembered, VersionNumber::_VersionNumberType kind) const {
  return VersionNumber(getVersionNumber()).isOK(remembered, kind);
}

unsigned CMModelReference::getAllReferencing(CMCollection& found) {
  return CMReturnCode(getIndirectReferences(*this, found));
}

// Takes the users of the containing prototype, then looks among each user's children for the one
// inherited from `prototype`. An item without a parent lies in no prototype, so it adds nothing
// and gives 0.
unsigned CMModelReference::getIndirectReferences(CMConfigItem& prototype, CMCollection& out) {
  CMConfigItem* container = prototype.getParent();
  if (container == nullptr) return 0;
  CMFoundObjectList users;
  const unsigned rc = container->getAllReferencing(users.hits);
  if (rc != 0) return CMReturnCode(rc);
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return 0;
  for (const CMCollectable* hit : users.hits) {
    const auto& found = static_cast<const CMFoundReferencingObject&>(*hit);
    CMConfigItem* user = configuration->directory().find(found.getSignature());
    // Drops signatures the directory cannot resolve and users that are prototypes themselves: a
    // group (3) goes on, a group prototype (11 = 8 + 3) does not.
    if (user == nullptr || !user->getType().livesInDefinedTree()) continue;
    // Held to the end of this round, as the child list and the children's links are read below.
    CMItemHold hold(*user, kLockShared);
    const CMConfigItemSignature signature(*user, prototype);
    CMConfigItemSet* children = user->getChildren(1, &signature);
    if (children == nullptr) continue;
    for (CMConfigItem* child : *children) {
      // Compared by address, so `prototype` must be the item in the tree and not a copy. The first
      // match ends the search, giving at most one hit per user.
      if (child->getBasedOnPrototype(1) == &prototype) {
        out.push_back(new CMFoundReferencingObject(*child, &prototype, 1));
        break;
      }
    }
  }
  return 0;
}

CMModelGroupRef::CMModelGroupRef(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
                                 const char* attributeText)
    : CMModelReference(CMObjectType::kModelGroupRef, handle, parent, basedOn, attributeText) {}

CMCollectable* CMModelGroupRef::copy() const { return new CMModelGroupRef(*this); }

// The target receives the children of the referenced group prototype, as the reference itself is a
// leaf; without a prototype nothing is expanded.
void CMModelGroupRef::expandChildrenFromModel(CMConfigItem* target, const CMConfigItemSignature* signature) const {
  if (const CMConfigItem* prototype = getBasedOn(1)) prototype->expandChildrenFromModel(target, signature);
}

CMModelResourceRef::CMModelResourceRef(const CMConfigHandle& handle, CMConfigItem* parent,
                                       const CMConfigItem* basedOn, const char* attributeText)
    : CMModelReference(CMObjectType::kModelResourceRef, handle, parent, basedOn, attributeText) {}

CMCollectable* CMModelResourceRef::copy() const { return new CMModelResourceRef(*this); }
