/*
 * Answers for a resource prototype where it differs from an ordinary resource, mostly by handing
 * the call to the prototype mix-in or to the plain item base and passing the result through
 * CMReturnCode. The one longer path is a copy from a resource: copyItem picks it by the source's
 * type, and copyFromResource merges attributes, renames and stores within one work unit. Both
 * bases work on the same attributes_.
 */
#include "objectmodel/resource_model.h"

#include <cstring>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/resource_holds.h"

namespace {
constexpr const char* kUnit = "ZEBCCMRM";
}  // namespace

// CMConfigResource stands first in the base list, so attributes_ is already built when CMModel
// receives it.
CMResourceModel::CMResourceModel(const CMConfigHandle& handle, CMConfigItem* parent,
                                 CMConfigurationPorts* configuration, const char* attributeText,
                                 int applicationId)
    : CMConfigResource(CMObjectType(CMObjectType::kResourceModel), handle, parent, nullptr,
                       attributeText, configuration, applicationId, 0, 0),
      CMModel(attributes_) {
  createLock("ResourceModel", 4);
}

CMResourceModel::~CMResourceModel() = default;

CMAttributeKey CMResourceModel::getNameAttributeKey() const {
  return CMAttributeKey(5);
}
int CMResourceModel::arePreResolvedAttributesOK() const {
  return 0;
}
int CMResourceModel::canContainUseCount() const {
  return 1;
}
int CMResourceModel::getNameLength() const {
  return CMConfigItem::getNameLength();
}
void CMResourceModel::getName(char* buffer, int size) const {
  CMConfigItem::getName(buffer, size);
}

// The length counts the terminating null: a name of 5 characters answers 6.
int CMResourceModel::getResourceNameLength() const {
  return static_cast<int>(getPrototypeResourceName(*this).size()) + 1;
}

void CMResourceModel::getResourceName(char* buffer, int size) const {
  CMCopyText(buffer, size, getPrototypeResourceName(*this));
}

int CMResourceModel::getNumPossibleAttributes() const {
  return 8;
}

// Writes eight ints, so the array needs room for getNumPossibleAttributes() entries; that number
// and the table must change together. A null array is left untouched.
void CMResourceModel::getPossibleAttibutes(int* keys) const {
  static constexpr int kKeys[] = {5, 6, 1, 17, 90, 91, 92, 93};
  if (keys != nullptr) std::memcpy(keys, kKeys, sizeof kKeys);
}

unsigned CMResourceModel::copyItem(CMConfigItem& source, int mode, CMSubstitutionText* text,
                                   int uniqueName) {
  // A copy from a resource uses neither mode, text nor uniqueName.
  if (source.getType().getType() == CMObjectType::kResource) return copyFromResource(source);
  return CMReturnCode(CMConfigItem::copyItem(source, mode, text, uniqueName));
}

// The work unit comes before the locks, so a missing one returns with nothing held. Both holds
// last until the function returns and therefore still cover work.end.
unsigned CMResourceModel::copyFromResource(CMConfigItem& source) {
  CMWorkUnitScope work(getConfiguration());
  if (work.unit() == nullptr) return cmrc::kNoWorkUnit;
  CMItemHold prototypeHold(*this, kLockExclusive);
  CMItemHold sourceHold(source, kLockShared);
  const unsigned code = runRecoveryScope(
      kUnit, "copyItem",
      [&]() -> unsigned {
        CMAttributeSet resolved;
        source.getResolvedAttributes(resolved, nullptr, CMAttributeKey(0));
        {
          // The inner block limits the attribute lock to the merge; it is given back before the
          // rename and the store.
          CMAttributeSetHold hold(attributes_, kLockExclusive);
          attributes_.copyInto(resolved);
        }
        char name[100] = {};
        source.getName(name, sizeof name);
        rename(name);
        attributesChanged_ = 1;
        updateDataBase(0);
        return 0;
      },
      [](const CMException& caught) -> unsigned { return caught.code(); });
  // A commit that failed leaves the prototype unstored: the copy failed.
  if (!work.end(code == 0 ? 1 : 0) && code == 0) return cmrc::wide(cmrc::kNotStored);
  // work.end stands left of the && so that it also runs, with 0, after a failed copy; the earlier
  // failure code is then returned instead of kNotStored.
  return code;
}

unsigned CMResourceModel::deleteFromConfig(int mode, const unsigned* version, int reason, CMSubstitutionText* text) {
  return deleteUnlessInUse(*this, 13, mode, version, reason, text);
}

const CMConfigItem* CMResourceModel::getAuthorizationItem(
    CMAuthorizationRequest::_Granularity) const {
  return this;
}

int CMResourceModel::createUseCountAttribute(CMAttribute& attribute) const {
  getModelUseCountAttribute(const_cast<CMResourceModel*>(this), attribute);
  int ok = 0;
  return static_cast<int>(attribute.getValue(ok, 0));
}

unsigned CMResourceModel::stopUsingPrototype() {
  return CMReturnCode(CMModel::stopUsingPrototype(this));
}

unsigned CMResourceModel::okToCopyInto(const CMConfigItem& target, int mode,
                                       CMSubstitutionText* text) {
  return CMReturnCode(CMModel::okToCopyInto(*this, target, mode, text));
}

// Without a parent, or directly below a model root, the ordinary item search answers; below any
// other model the prototype search does.
unsigned CMResourceModel::getAllReferencing(CMCollection& found) {
  const CMConfigItem* parent = getParent();
  if (parent != nullptr && parent->getType().isModel() && !parent->getType().isModelRoot())
    return CMReturnCode(getAllReferencingPrototype(*this, found));
  return CMReturnCode(CMConfigItem::getAllReferencing(found));
}
