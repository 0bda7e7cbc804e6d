/*
 * Keeps the import time as an attribute of the item, written under the item's exclusive lock and
 * read back under a shared hold on its attribute set.
 */
#include "database/auto_imported_data.h"

#include <cstring>

#include "objectmodel/attribute.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/framework_attributes.h"

CMAutoImportedData::CMAutoImportedData(const CMConfigHandle& handle, const char* attributeText,
                                       CMConfigurationPorts* configuration)
    : CMConfigItem(CMObjectType(CMObjectType::kAutoImportedData), handle, nullptr, nullptr, attributeText,
                   configuration, 0) {}

void CMAutoImportedData::getPossibleAttibutes(int* keys) const {
  // The caller's array needs room for both keys, the number getNumPossibleAttributes answers.
  static constexpr int kKeys[] = {cmattr::kImportedFileName, cmattr::kImportedTime};
  if (keys != nullptr) std::memcpy(keys, kKeys, sizeof kKeys);
}

void CMAutoImportedData::setTimeImported() {
  okToUse(kLockExclusive, kLockWait);
  CMAttribute stamp(cmattr::kImportedTime, 0);
  CMTime().getAttr(stamp);
  setAttribute(stamp, 1, 0, nullptr);
  doneWith(kLockExclusive);
}

CMTime CMAutoImportedData::getTimeImported() const {
  const CMConfigItemAttributeSet& attributes = getAttributeSet();
  CMAttributeSetHold hold(attributes, kLockShared);
  const CMAttribute* stamp = attributes.findAttrKey(CMAttributeKey(cmattr::kImportedTime, 0));
  // The stamp points into the attribute set, so the returned time is built from it before the hold
  // ends.
  return stamp != nullptr ? CMTime(*stamp, 0) : CMTime(0);
}
