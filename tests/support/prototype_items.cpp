/*
 * Configuration items for prototype tests that keep real attributes in memory, while storing,
 * deleting and authorization give answers the test sets in fields and, for the first two, count
 * their calls. A lookup tries the item's own set and then the item it is based on, and the name is
 * read the same way. TestPrototype adds the CMModel side by handing its calls on to CMModel and
 * the shared model functions. prototypeItemFactory chooses the class for a type, and
 * copyAsChildFast makes its copies through the configuration's item factory.
 */
#include "tests/support/prototype_items.h"

#include <algorithm>
#include <cstring>

#include "foundation/text_utils.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/model_reference.h"

namespace zebtest {

namespace {
constexpr short kName = 2;
constexpr int kPossible[] = {1, 2, 5, 12};
}  // namespace

PrototypeTestItem::PrototypeTestItem(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
                   const char* attributeText, int modelInherited)
    : CMConfigItem(type, handle, parent, basedOn, attributeText, nullptr, modelInherited) {}

// The old name goes and the new one comes under one exclusive hold, so a reader with a shared hold
// does not find the item between the two.
void PrototypeTestItem::setName(const std::string& name) {
  CMAttributeSetHold hold(attributes_, kLockExclusive);
  attributes_.removeAndDestroy(CMAttributeKey(kName, 0));
  auto* attribute = new CMAttribute(kName, 0);
  attribute->setValue(name);
  attributes_.insert(attribute);
}

// Goes through the resolved lookup: an item without a name of its own answers its prototype's, and
// the text is empty if neither has one.
std::string PrototypeTestItem::name() const {
  CMAttribute attribute(kName, 0);
  std::string value;
  if (getResolvedAttribute(attribute, attribute.getAttrKey())) attribute.getValue(value, 0);
  return value;
}

// Looks at the item's own set and not at the prototype. Answers -1 for a missing attribute or one
// without values, so a stored -1 looks the same.
long PrototypeTestItem::numberOf(short key) const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* attribute = attributes_.findAttrKey(key, 0);
  if (attribute == nullptr || attribute->getCount() == 0) return -1;
  int ok = 0;
  return attribute->getValue(ok, 0);
}

// 0 is an attribute without values, -1 no attribute of the item's own.
int PrototypeTestItem::valueCount(short key) const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* attribute = attributes_.findAttrKey(key, 0);
  return attribute ? attribute->getCount() : -1;
}

int PrototypeTestItem::getNameLength() const { return static_cast<int>(name().size()) + 1; }

void PrototypeTestItem::getName(char* buffer, int size) const {
  CMCopyText(buffer, size, name());
}

int PrototypeTestItem::rename(const char* name) {
  setName(name);
  return 1;
}

// Every call counts, but the changed mark is cleared only when storeResult is not 0, so a store
// set to fail leaves the item changed.
int PrototypeTestItem::updateDataBase(int) {
  ++stores;
  if (storeResult) attributesChanged_ = 0;
  return storeResult;
}

// Counts the call and does nothing else; the base class is not called.
void PrototypeTestItem::invalidateAttributes() { ++invalidations; }

// Puts a copy into the set, so the caller keeps its own attribute. The exclusive hold ends with
// the inner block, before the parameters are replaced.
unsigned PrototypeTestItem::setAttribute(const CMAttribute& attribute, int last, int, CMSubstitutionText*) {
  {
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    attributes_.removeAndDestroy(attribute.getAttrKey());
    attributes_.insert(new CMAttribute(attribute));
  }
  // The item's parameters follow attribute 1, as the full item keeps them.
  if (attribute.getApplAttrKey() == 1) {
    CMSymParmSet parms(getSymParms());
    parms = attribute;
    replaceSymParms(parms);
  }
  if (last) ++lastAttributeCalls;
  return 0;
}

// The item's own attribute wins; otherwise the prototype is asked, which may ask its own in turn.
// The shared hold is released before that step. A value found there is marked as resolved in the
// model, however deep it came from.
int PrototypeTestItem::getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const {
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (const CMAttribute* own = attributes_.findAttrKey(key)) {
      // The cast assigns the CMAttribute part alone and leaves the rest of the unresolved
      // attribute as it was.
      static_cast<CMAttribute&>(attribute) = *own;
      return 1;
    }
  }
  const CMConfigItem* prototype = getBasedOn(1);
  if (prototype == nullptr || !prototype->getUnresolvedAttribute(attribute, key)) return 0;
  attribute.setResolvedInModel(1);
  return 1;
}

// Same search without the mark of where the value came from. When nothing is found, `attribute`
// stays untouched.
int PrototypeTestItem::getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const {
  CMUnresolvedAttribute found(key);
  if (!getUnresolvedAttribute(found, key)) return 0;
  attribute = found;
  return 1;
}

int PrototypeTestItem::canExistWithin(const CMObjectType&, const CMResourceType*, int) const { return 1; }

unsigned PrototypeTestItem::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                        CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) {
  return authorizationResult;
}

// A deleteResult other than 0 is returned with the item left as it is, though the call is counted.
// Otherwise the prototype is told first that the item no longer uses it, except for a
// model-inherited item, and then the item is taken down.
unsigned PrototypeTestItem::deleteFromConfig(int, const unsigned*, int, CMSubstitutionText*) {
  ++deletes;
  if (deleteResult != 0) return deleteResult;
  if (basedOn_ != nullptr && !modelInherited_) const_cast<CMConfigItem*>(basedOn_)->notInUse(this);
  deleteForReExpansion();
  return 0;
}

// Visits the item before its children; type 0 matches every type. The first answer other than 0
// from the function stops the whole walk and is returned.
int PrototypeTestItem::forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type, const CMResourceType*,
                      int, int recurse, _LockRequestType, _WaitRequestType) {
  if (type.getType() == 0 || getType().getType() == type.getType()) {
    if (int rc = function(this, context)) return rc;
  }
  if (!recurse) return 0;
  getChildren(1, nullptr);
  for (CMConfigItem* child : childItems()) {
    if (int rc = child->forEach(function, context, type, nullptr, 0, recurse, kLockShared, kLockWait)) return rc;
  }
  return 0;
}

// Callers of getPossibleAttibutes need room for this many keys, since it copies them all without a
// size.
int PrototypeTestItem::getNumPossibleAttributes() const { return static_cast<int>(std::size(kPossible)); }

void PrototypeTestItem::getPossibleAttibutes(int* keys) const { std::copy(std::begin(kPossible), std::end(kPossible), keys); }

// Carries the attributes over as text and has the factory make an item of the same type below
// `target`; children are not copied here. `rc` is written only for a bad code, so a caller's
// earlier value stays otherwise.
CMConfigItem* PrototypeTestItem::copyAsChildFast(CMConfigItem& target, CMReturnCode* rc, CMCollection*, void*, int, int*,
                                        CMSubstitutionText*, int) {
  CMConfigurationPorts* configuration = getConfiguration();
  char text[512];
  attributes_.getCharAttribute(text, sizeof text);
  const CMItemMade made = configuration->items().createItem(
      {.parent = &target, .type = getType(), .resourceType = getResourceType(), .attributeText = text});
  if (rc != nullptr && made.code.bad()) *rc = made.code;
  return made.item;
}

// A prototype is itself based on nothing, and its CMModel part is given the item's own attribute
// set.
TestPrototype::TestPrototype(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent,
                             const char* attributeText)
    : PrototypeTestItem(type, handle, parent, nullptr, attributeText), CMModel(attributes_) {}

void TestPrototype::expandChildrenFromModel(CMConfigItem* target, const CMConfigItemSignature* signature) const {
  expandFromModel(this, target, signature);
}

// The count goes out twice, as the attribute's value and as the return value read back from it.
int TestPrototype::createUseCountAttribute(CMAttribute& attribute) const {
  getModelUseCountAttribute(const_cast<TestPrototype*>(this), attribute);
  int ok = 0;
  return static_cast<int>(attribute.getValue(ok, 0));
}

unsigned TestPrototype::stopUsingPrototype() { return CMReturnCode(CMModel::stopUsingPrototype(this)); }

unsigned TestPrototype::okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) {
  return CMReturnCode(CMModel::okToCopyInto(*this, target, mode, text));
}

// A prototype below a model item other than the root takes the prototype search; one directly
// below the root, or without a parent, takes the general one.
unsigned TestPrototype::getAllReferencing(CMCollection& found) {
  const CMConfigItem* parent = getParent();
  if (parent != nullptr && parent->getType().isModel() && !parent->getType().isModelRoot()) {
    return getAllReferencingPrototype(*this, found);
  }
  return CMConfigItem::getAllReferencing(found);
}

// Unlike PrototypeTestItem, it tells its prototype even when model-inherited, counts nothing and
// cannot be set to refuse.
unsigned TestResourceRef::deleteFromConfig(int, const unsigned*, int, CMSubstitutionText*) {
  if (basedOn_ != nullptr) const_cast<CMConfigItem*>(basedOn_)->notInUse(this);
  deleteForReExpansion();
  return 0;
}

CMConfigItem* prototypeItemFactory(const FakeItemFactory::ItemSpec& spec) {
  // The reference types are picked out before the isModel test, so they get their own classes
  // whatever isModel answers.
  switch (spec.type.getType()) {
    case CMObjectType::kModelGroupRef:
      return new CMModelGroupRef(spec.handle, spec.parent, spec.basedOn, spec.attributeText);
    case CMObjectType::kModelResourceRef:
      return new TestResourceRef(spec.handle, spec.parent, spec.basedOn, spec.attributeText);
    default:
      break;
  }
  // spec.basedOn and spec.modelInherited are not passed on for a prototype.
  if (spec.type.isModel()) return new TestPrototype(spec.type, spec.handle, spec.parent, spec.attributeText);
  return new PrototypeTestItem(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, spec.modelInherited);
}

}  // namespace zebtest
