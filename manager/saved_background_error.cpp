/*
 * Turns a background error into the attributes of an item and back again. On the way out a save
 * pass runs beginSaving, then createSavedError and writeSavedError for its errors, then endSaving,
 * all inside the one work unit the store holds. On the way in finishedLoadingFromDatabase rebuilds
 * the error from the loaded attributes and posts it with a link to its item. The application id is
 * no attribute: it travels as a member and shows in the item's resource type.
 */
#include "manager/saved_background_error.h"

#include "objectmodel/attribute.h"
#include "objectmodel/background_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

namespace {

// getPossibleAttibutes copies this whole list through the caller's pointer without a bound, so its
// length must stay equal to the 8 that getNumPossibleAttributes answers.
constexpr int kAttributeKeys[] = {
    cmattr::kErrorReturnCode,    cmattr::kErrorOperation,
    cmattr::kErrorApplicationOperation, cmattr::kErrorTimeOccurred,
    cmattr::kErrorPrimaryHandle, cmattr::kErrorSecondaryHandle,
    cmattr::kErrorAgentCode,     cmattr::kErrorReasonCode,
};

CMAttribute numberAttribute(short key, long value) {
  CMAttribute attribute(key, 0);
  attribute.setValue(value);
  return attribute;
}

CMAttribute handleAttribute(short key, const CMConfigHandle& handle) {
  CMAttribute attribute(key, 0);
  attribute.setHandleValue(handle);
  return attribute;
}

// The saved errors of an application are a resource type of their own.
CMResourceType savedErrorType(int applicationId) {
  // Only the low 16 bits count, read as signed: 5 stays 5, while 40000 becomes -25536 before the
  // factor is applied.
  return CMResourceType(static_cast<std::int32_t>(static_cast<short>(applicationId & 0xFFFF)) *
                        CMResourceType::kApplicationFactor);
}

}  // namespace

CMSavedBackgroundError::CMSavedBackgroundError(const CMConfigHandle& handle, int applicationId,
                                               const char* attributeText)
    : CMConfigItem(CMObjectType(CMObjectType::kSavedBackgroundError), handle, nullptr, nullptr, attributeText,
                   nullptr, 0),
      applicationId_(applicationId) {}

void CMSavedBackgroundError::getPossibleAttibutes(int* keys) const {
  for (int key : kAttributeKeys) *keys++ = key;
}

CMResourceType CMSavedBackgroundError::getResourceType() const { return savedErrorType(applicationId_); }

void CMSavedBackgroundError::setAttributesFromBackgroundError(const CMBackgroundError& error) {
  CMAttribute time(cmattr::kErrorTimeOccurred, 0);
  error.getTime().getAttr(time);
  const CMAttribute attributes[] = {
      numberAttribute(cmattr::kErrorReturnCode, static_cast<long>(error.getReturnCode().code())),
      numberAttribute(cmattr::kErrorOperation, error.getOperation()),
      numberAttribute(cmattr::kErrorApplicationOperation, error.getApplicationSpecificOperation()),
      time,
      handleAttribute(cmattr::kErrorPrimaryHandle, error.getItemHandle()),
      handleAttribute(cmattr::kErrorSecondaryHandle, error.getSecondaryHandle()),
      numberAttribute(cmattr::kErrorAgentCode, error.getAgentReturnCode()),
      numberAttribute(cmattr::kErrorReasonCode, error.getAgentReasonCode()),
  };
  // The results are dropped, so an attribute that cannot be changed does not keep the later ones
  // from being set.
  for (const CMAttribute& attribute : attributes) (void)changeAttribute(attribute);
  // This also decides what getResourceType answers; createSavedError gave the factory the type of
  // the same id, so the two agree.
  applicationId_ = error.getApplicationId();
}

CMBackgroundError CMSavedBackgroundError::buildBackgroundError() const {
  // The shared hold spans the whole rebuild, because findAttrKey gives pointers into the set and
  // the values must belong to one state of it.
  CMAttributeSetHold hold(getAttributeSet(), kLockShared);
  const CMAttributeSet& set = getAttributeSet();
  // The fallback serves both a missing attribute and one whose value cannot be read; a stored 0
  // comes back as 0. So a missing operation becomes kApplicationSpecific, while the other numbers
  // fall back to 0.
  const auto number = [&set](short key, long absent) {
    const CMAttribute* attribute = set.findAttrKey(CMAttributeKey(key, 0));
    int ok = 0;
    const long value = attribute != nullptr ? attribute->getValue(ok, 0) : 0;
    return attribute != nullptr && ok ? value : absent;
  };
  const auto handle = [&set](short key) {
    const CMAttribute* attribute = set.findAttrKey(CMAttributeKey(key, 0));
    return attribute != nullptr ? attribute->getHandleValue(0) : CMConfigHandle();
  };
  const CMAttribute* time = set.findAttrKey(CMAttributeKey(cmattr::kErrorTimeOccurred, 0));
  // The stored code is the whole 32-bit value: never widened again.
  const CMReturnCode code(static_cast<int>(number(cmattr::kErrorReturnCode, 0)));
  CMBackgroundError error(code, handle(cmattr::kErrorPrimaryHandle), applicationId_,
                          time != nullptr ? CMTime(*time, 0) : CMTime(), handle(cmattr::kErrorSecondaryHandle),
                          static_cast<int>(number(cmattr::kErrorApplicationOperation, 0)),
                          static_cast<int>(number(cmattr::kErrorAgentCode, 0)),
                          static_cast<int>(number(cmattr::kErrorReasonCode, 0)),
                          static_cast<CMBackgroundError::_BackgroundOperation>(
                              number(cmattr::kErrorOperation, CMBackgroundError::kApplicationSpecific)));
  // The cast is needed because this method is const, while the holder of the link may delete the
  // item through it.
  error.setSavedError(const_cast<CMSavedBackgroundError*>(this));
  return error;
}

void CMSavedBackgroundError::finishedLoadingFromDatabase() {
  CMBackgroundError error = buildBackgroundError();
  // Without a configuration there is no queue to post to; the item then stays as loaded and its
  // error is not queued.
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    configuration->background().postBackgroundError(error, 1);
  }
  error.setSavedError(nullptr);
}

void CMSavedBackgroundError::deleteSavedError() { (void)deleteItem(); }

CMSavedErrorItem* CMSavedBackgroundErrorStore::createSavedError(const CMBackgroundError& error) {
  CMConfigItem* item = configuration_.items()
                           .createNewItem({.type = CMObjectType::kSavedBackgroundError,
                                           .resourceType = savedErrorType(error.getApplicationId()),
                                           .checkAffinity = true})
                           .item;
  // The cast gives null both when no item was made and when the factory made one of another class,
  // so one check covers both.
  auto* saved = dynamic_cast<CMSavedBackgroundError*>(item);
  if (saved == nullptr) return nullptr;
  saved->setAttributesFromBackgroundError(error);
  return saved;
}

int CMSavedBackgroundErrorStore::writeSavedError(CMSavedErrorItem* item) {
  // The cast is unchecked: the item must be one that createSavedError returned, and not null.
  return static_cast<CMSavedBackgroundError*>(item)->updateDataBase(0);
}

int CMSavedBackgroundErrorStore::endSaving(int success) {
  // Without an open unit, such as on a second call, there is nothing to end and the answer is 0.
  if (!unit_) return 0;
  // The unit is ended explicitly to learn its outcome before reset destroys the scope and leaves
  // the store ready for the next beginSaving.
  const int ended = unit_->end(success);
  unit_.reset();
  return ended;
}
