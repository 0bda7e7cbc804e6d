/*
 * Implements a test item whose overrides look at its public knobs when called, so a test can
 * change an answer between two calls. Copying, storing and use counting fall through to the base
 * item; access questions are answered from the knobs alone.
 */
#include "tests/support/copy_test_items.h"

#include <vector>

namespace zebtest {

namespace {

// The name A becomes <5;0;1;A;>, whose first number is the one in kNameKey; an empty name gives no
// attribute text.
std::string nameText(const std::string& name) {
  if (name.empty()) return std::string();
  return "<5;0;1;" + name + ";>";
}

}  // namespace

CopyItem::CopyItem(int type, unsigned long id, CMConfigItem* parent, const std::string& name,
                   int lockLevel, const CMConfigItem* basedOn, int modelInherited, int resourceType)
    : CMConfigItem(CMObjectType(type), handleOf(type, id), parent, basedOn, nameText(name).c_str(),
                   nullptr, modelInherited),
      resourceTypeValue(resourceType) {
  if (lockLevel > 0) createLock("CopyItem", lockLevel);
}

CopyItem::CopyItem(const FakeItemFactory::ItemSpec& spec)
    : CMConfigItem(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr,
                   spec.modelInherited),
      resourceTypeValue(spec.resourceType.getType()) {}

std::string CopyItem::name() const {
  // The extra zeroed byte leaves room for the terminator.
  std::vector<char> buffer(static_cast<std::size_t>(getNameLength()) + 1, '\0');
  getName(buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

int CopyItem::store() {
  setAttributesChanged(1);
  return updateDataBase(0);
}

CMConfigItem::_CopyAsChildType CopyItem::getCopyAsChildType(const CMObjectType& type,
                                                            const CMResourceType& resourceType,
                                                            int mode,
                                                            const CMConfigItem* source) const {
  // kCopyNotAllowed doubles as the unset state and leaves the decision to the base, so this knob
  // cannot force a refusal.
  if (accept == kCopyNotAllowed)
    return CMConfigItem::getCopyAsChildType(type, resourceType, mode, source);
  return accept;
}

unsigned CopyItem::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int,
                                        CMCollection*, CMAuthorizationRequest::_Granularity, int,
                                        CMSubstitutionText*) {
  // A nonzero accessAnswer wins over modifyAnswer, for Modify questions too.
  if (accessAnswer != 0) return accessAnswer;
  return access == CMAuthorizationRequest::kAccessModify ? modifyAnswer : 0;
}

int CopyItem::updateDataBase(int force) {
  // Without the empty check, an unnamed item would match the default knob and fail each store.
  if (!failStoreNamed.empty() && name() == failStoreNamed) return 0;
  return CMConfigItem::updateDataBase(force);
}

void CopyItem::setInUse(const CMConfigItem* user) {
  ++inUseCalls;
  CMConfigItem::setInUse(user);
}

void CopyItem::notInUse(const CMConfigItem* user) {
  ++notInUseCalls;
  CMConfigItem::notInUse(user);
}

CMConfigItem* copyItemFactory(const FakeItemFactory::ItemSpec& spec) {
  return new CopyItem(spec);
}

}  // namespace zebtest
