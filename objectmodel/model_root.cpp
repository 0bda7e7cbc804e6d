// The roots of the three prototype trees.

#include "objectmodel/model_root.h"

#include "foundation/text_utils.h"

#include <algorithm>
#include <cstring>

namespace {

// The longest name has 28 characters, 29 bytes with its zero; a literal of more than 30 bytes
// would not compile.
constexpr int kRootNameSize = 30;
// Ordered 28, 27, 26, as the roots' types count down from the resource prototypes.
constexpr char kRootNames[3][kRootNameSize] = {
    "Resource Prototypes",
    "Resource Group Prototypes",
    "Configured System Prototypes",
};

// Type 28 takes entry 0, 27 entry 1 and 26 entry 2. Other types get null, which getNameLength
// answers with 0 and getName with an empty string.
const char* rootNameOf(const CMObjectType& type) {
  switch (type.getType()) {
    case CMObjectType::kResourceModelRoot:
      return kRootNames[0];
    case CMObjectType::kGroupModelRoot:
      return kRootNames[1];
    case CMObjectType::kSystemModelRoot:
      return kRootNames[2];
    default:
      return nullptr;
  }
}

}  // namespace

CMModelRoot::CMModelRoot(CMObjectType type, const CMConfigHandle& handle, CMConfigurationPorts* configuration)
    : CMConfigItem(type, handle, nullptr, nullptr, nullptr, configuration, 0),
      rootName_(rootNameOf(type)),
      rootConfiguration_(configuration) {
  createLock("ModelRoot", 2);
}

// The name pointer can be shared, as it points into the constant table or is null.
CMModelRoot::CMModelRoot(const CMModelRoot& other)
    : CMConfigItem(other), rootName_(other.rootName_), rootConfiguration_(other.rootConfiguration_) {}

CMModelRoot::~CMModelRoot() = default;

CMCollectable* CMModelRoot::copy() const { return new CMModelRoot(*this); }

CMAttributeKey CMModelRoot::getNameAttributeKey() const { return CMAttributeKey(0); }

int CMModelRoot::canPassSymParmsToChild() const { return 0; }

// Counts the terminating zero: "Resource Prototypes" has 19 characters and gives 20.
int CMModelRoot::getNameLength() const {
  return rootName_ ? static_cast<int>(std::strlen(rootName_)) + 1 : 0;
}

void CMModelRoot::getName(char* buffer, int size) const {
  CMCopyText(buffer, size, rootName_ ? rootName_ : "");
}

CMConfigurationPorts* CMModelRoot::getConfiguration() const { return rootConfiguration_; }

const CMConfigItem* CMModelRoot::getAuthorizationItem(CMAuthorizationRequest::_Granularity) const { return this; }

int CMModelRoot::supportsDuplicateDescendantNames(const CMObjectType&, const CMResourceType&) const { return 0; }

int CMModelRoot::isNameInUse(const std::string& name, const CMObjectType&, const CMResourceType&,
                             const CMConfigItem* exclude) const {
  // Prototypes of every kind share one name space below a root.
  return CMConfigItem::isNameInUse(name, CMObjectType(0), CMResourceType(0), exclude);
}

// Each root takes in one kind, either as a live item that is turned into a prototype or as a
// prototype that is copied as it is. Below root 27 a group (3) gives kCopyMakePrototype, a group
// prototype (11) kCopy, and a resource (4) kCopyNotAllowed. The resource type, the mode and the
// source play no part.
CMConfigItem::_CopyAsChildType CMModelRoot::getCopyAsChildType(const CMObjectType& type, const CMResourceType&, int,
                                                               const CMConfigItem*) const {
  const int root = getType().getType();
  switch (type.getType()) {
    case CMObjectType::kManagedSystem:
      return root == CMObjectType::kSystemModelRoot ? kCopyMakePrototype : kCopyNotAllowed;
    case CMObjectType::kResourceGroup:
      return root == CMObjectType::kGroupModelRoot ? kCopyMakePrototype : kCopyNotAllowed;
    case CMObjectType::kResource:
      return root == CMObjectType::kResourceModelRoot ? kCopyMakePrototype : kCopyNotAllowed;
    case CMObjectType::kManagedSystemModel:
      return root == CMObjectType::kSystemModelRoot ? kCopy : kCopyNotAllowed;
    case CMObjectType::kResourceGroupModel:
      return root == CMObjectType::kGroupModelRoot ? kCopy : kCopyNotAllowed;
    case CMObjectType::kResourceModel:
      return root == CMObjectType::kResourceModelRoot ? kCopy : kCopyNotAllowed;
    default:
      return kCopyNotAllowed;
  }
}

// Clearing bit 16 of the root's type leaves the prototype kind it holds: 26 becomes 10, 27 becomes
// 11 and 28 becomes 12. A group prototype (11) is thus accepted below 27, while a plain group (3)
// is refused.
int CMModelRoot::canBeImportedWithin(const CMObjectType& type, const CMResourceType&) const {
  return type.getType() == (getType().getType() & ~CMObjectType::kModelRootBit) ? 1 : 0;
}
