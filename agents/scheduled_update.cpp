#include "agents/scheduled_update.h"

#include <string>

#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"

CMScheduledUpdate::CMScheduledUpdate(const CMConfigHandle& handle, CMConfigItem* parent,
                                     const char* attributeText)
    : CMScheduledUpdateItem(CMObjectType(CMObjectType::kScheduledUpdate), handle, parent, nullptr,
                            attributeText, nullptr, 0) {
  createLock("ScheduledUpdate", kLockLevel);
}

int CMScheduledUpdate::getUpdateType() const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  return attributes_.getNumericAttributeValue(CMAttributeKey(cmattr::kScheduleUpdateType, 0));
}

int CMScheduledUpdate::isEnabled() const {
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* enabled = attributes_.findAttrKey(cmattr::kScheduleEnabled, 0);
  if (enabled == nullptr) return 0;
  int ok = 0;
  return enabled->getValue(ok, 0) == 1 && ok && enabled->getCount() > 0 ? 1 : 0;
}

int CMScheduledUpdate::isSignatureListed(const CMConfigHandle& handle, short attribute) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* list = attributes_.findAttrKey(attribute, 0);
  if (list == nullptr) return 0;
  const CMConfigItem* item = configuration->directory().find(handle);
  if (item == nullptr) return 0;
  const std::string signature = CMConfigItemSignature(*item).convertToAttributeValue();
  return list->doesValueExist(signature.c_str()) ? 1 : 0;
}

int CMScheduledUpdate::isHandleATarget(const CMConfigHandle& handle) const {
  return isSignatureListed(handle, cmattr::kScheduleTargets);
}

int CMScheduledUpdate::isHandleAnAncestor(const CMConfigHandle& handle) const {
  return isSignatureListed(handle, cmattr::kScheduleTargetAncestors);
}

int CMScheduledUpdate::shouldTargetsBeLocked() {
  int lockTargets = 0;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    lockTargets = attributes_.getNumericAttributeValue(CMAttributeKey(cmattr::kScheduleLocksTargets, 0)) == 1;
    const CMAttribute* latest = attributes_.findAttrKey(cmattr::kScheduleLatestTime, 0);
    if (latest != nullptr) {
      const CMTime latestTime(*latest, 0);
      // A latest time that is not set puts no end to the lock.
      if (latestTime.isValid() && latestTime - CMConfigItemAttributeSet::now() < 0) latestTimePassed_.store(1);
    }
  }
  return isEnabled() && !latestTimePassed_.load() && lockTargets ? 1 : 0;
}

void CMScheduledUpdate::getDBBackup(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  buffer[0] = '\0';
  CMAttributeSetHold hold(attributes_, kLockShared);
  if (const CMAttribute* backup = attributes_.findAttrKey(cmattr::kBackupFile, 0)) backup->getValue(buffer, size, 0);
}
