/*
 * Gives a managed-system prototype its behaviour by choosing, method by method, between the
 * managed system, the plain configuration item and the prototype mix-in. Names, ordinary copies
 * and expandability go straight to CMConfigItem, past the managed system in between, while use
 * count, expansion and the check before a copy go to the mix-in or its helpers. The mix-in is
 * built on the attribute set of the managed-system base. Statuses from the helpers pass through
 * wideIfBare before they reach a caller.
 */
#include "agents/managed_system_model.h"

#include <algorithm>

#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "objectmodel/global_symbol_port.h"

namespace {

// Message 14: the prototype is in use.
constexpr int kInUseMessage = 14;
// A copy made for a prototype-reference request.
constexpr int kReferenceCopyKind = 17;

// Both the key list and its count come from this array, so a key added here changes both answers
// together.
constexpr int kPossible[] = {5, 6, 1, 10, 17, 90, 91, 92, 93, 151};

// The division drops the low twelve bits, so types that differ only there belong to one
// application: 8193 and 8200 both give 2.
int applicationOf(const CMResourceType& type) {
  return static_cast<std::int16_t>(type.getType() / 4096);
}

}  // namespace

// The mix-in receives attributes_ from the managed-system base, so that base has to stay first in
// the class's base list; otherwise the set would not be constructed yet.
CMManagedSystemModel::CMManagedSystemModel(const CMConfigHandle& handle, CMConfigItem* parent,
                                           CMConfigurationPorts* configuration, const char* attributeText,
                                           int applicationId, int modelInherited)
    : CMManagedSystem(handle, parent, nullptr, attributeText, CMObjectType(CMObjectType::kManagedSystemModel),
                      configuration, applicationId, modelInherited),
      CMModel(attributes_) {}

CMManagedSystemModel::~CMManagedSystemModel() = default;

CMAttributeKey CMManagedSystemModel::getNameAttributeKey() const {
  return CMAttributeKey(5);
}

int CMManagedSystemModel::arePreResolvedAttributesOK() const {
  return 0;
}

int CMManagedSystemModel::canContainUseCount() const {
  return 1;
}

int CMManagedSystemModel::expandChildrenWhenCreated() const {
  return 1;
}

int CMManagedSystemModel::getNameLength() const {
  return CMConfigItem::getNameLength();
}

void CMManagedSystemModel::getName(char* buffer, int size) const {
  CMConfigItem::getName(buffer, size);
}

// The length includes the terminating null, so a buffer of this size holds the whole name.
int CMManagedSystemModel::getResourceNameLength() const {
  return static_cast<int>(getPrototypeResourceName(*this).size()) + 1;
}

void CMManagedSystemModel::getResourceName(char* buffer, int size) const {
  CMCopyText(buffer, size, getPrototypeResourceName(*this));
}

int CMManagedSystemModel::getNumPossibleAttributes() const {
  return static_cast<int>(std::size(kPossible));
}

// The caller's array needs room for getNumPossibleAttributes() keys; a null pointer is accepted
// and nothing is written.
void CMManagedSystemModel::getPossibleAttibutes(int* keys) const {
  if (keys != nullptr) std::copy(std::begin(kPossible), std::end(kPossible), keys);
}

unsigned CMManagedSystemModel::copyItem(CMConfigItem& source, int mode, CMSubstitutionText* text, int uniqueName) {
  if (source.getType().getType() == CMObjectType::kManagedSystem)
    return cmrc::wideIfBare(copyDefinedToPrototype(*this, source, mode, text, uniqueName));
  return cmrc::wideIfBare(CMConfigItem::copyItem(source, mode, text, uniqueName));
}

unsigned CMManagedSystemModel::deleteFromConfig(int mode, const unsigned* version, int reason,
                                                CMSubstitutionText* text) {
  if (getConfiguration() == nullptr) return 0;
  return cmrc::wideIfBare(deleteUnlessInUse(*this, kInUseMessage, mode, version, reason, text));
}

void CMManagedSystemModel::getDefaultAttribute(CMAttribute&) const {}

int CMManagedSystemModel::isExpandable() const {
  return CMConfigItem::isExpandable();
}

// The count is left in the attribute for the caller and also returned, read back from the
// attribute's first value.
int CMManagedSystemModel::createUseCountAttribute(CMAttribute& attribute) const {
  getModelUseCountAttribute(const_cast<CMManagedSystemModel*>(this), attribute);
  int ok = 0;
  return static_cast<int>(attribute.getValue(ok, 0));
}

unsigned CMManagedSystemModel::stopUsingPrototype() {
  return cmrc::wideIfBare(CMModel::stopUsingPrototype(this));
}

void CMManagedSystemModel::expandChildrenFromModel(CMConfigItem* item, const CMConfigItemSignature* signature) const {
  expandFromModel(this, item, signature);
}

const CMConfigItem* CMManagedSystemModel::getAuthorizationItem(CMAuthorizationRequest::_Granularity) const {
  return this;
}

unsigned CMManagedSystemModel::okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) {
  return cmrc::wideIfBare(CMModel::okToCopyInto(*this, target, mode, text));
}

CMConfigItem::_CopyAsChildType CMManagedSystemModel::getCopyAsChildType(const CMObjectType& type,
                                                                        const CMResourceType& resourceType, int mode,
                                                                        const CMConfigItem* source) const {
  const bool sameApplication = applicationOf(resourceType) == applicationOf(getResourceType());
  CMConfigurationPorts* configuration = getConfiguration();
  // A reference is made either because this request asks for one or because the configuration's
  // global setting turns copies into references.
  const bool asReference =
      mode == kReferenceCopyKind ||
      (configuration != nullptr && configuration->globals().prototypeCopyBuildsReference() != 0);
  switch (type.getType()) {
    case CMObjectType::kResource:
      return sameApplication ? kCopyMakePrototype : kCopyNotAllowed;
    case CMObjectType::kModelGroupRef:
      return kCopy;
    case CMObjectType::kResourceGroupModel:
      // The base rules can still refuse a group prototype; only when they allow it is the choice
      // between copy and reference made.
      if (CMConfigItem::getCopyAsChildType(type, resourceType, mode, source) == kCopyNotAllowed) return kCopyNotAllowed;
      return asReference ? kCopyPrototypeReference : kCopy;
    case CMObjectType::kResourceModel:
      if (!sameApplication) return kCopyNotAllowed;
      return asReference ? kCopyPrototypeReference : kCopy;
    default:
      return kCopyNotAllowed;
  }
}
