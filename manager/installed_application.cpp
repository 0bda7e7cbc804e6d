/*
 * Builds an installed application's item from its attribute text, keeps the application a registry
 * defines for it, and reads its library file name under the attribute lock.
 */
#include "manager/installed_application.h"

#include "foundation/text_utils.h"
#include "manager/application_registry.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/framework_attributes.h"

CMInstalledApplication::CMInstalledApplication(const CMConfigHandle& handle, const char* attributeText,
                                               CMApplicationRegistry* registry)
    : CMConfigItem(CMObjectType(kObjectType), handle, nullptr, nullptr, attributeText, nullptr, 0) {
  // The base is already built from the attribute text here; the framework's item factory passes
  // null, so application_ stays null.
  if (registry != nullptr) registerApplication(*registry);
}

CMApplication* CMInstalledApplication::registerApplication(CMApplicationRegistry& registry) {
  application_ = registry.defineNewApplication(*this);
  return application_;
}

void CMInstalledApplication::getPossibleAttibutes(int* keys) const {
  const int possible[] = {cmattr::kApplicationName, cmattr::kApplicationVersion, cmattr::kApplicationFileName,
                          cmattr::kApplicationDescription, cmattr::kApplicationCapabilities};
  // Nothing bounds the write: keys needs room for five ints, the count getNumPossibleAttributes
  // returns, so change both together.
  for (int key : possible) *keys++ = key;
}

void CMInstalledApplication::getExecutableFileName(char* buffer, int size) const {
  // Held until return, because file points into the set while its value is read.
  CMAttributeSetHold hold(getAttributeSet(), kLockShared);
  const CMAttribute* file = getAttributeSet().findAttrKey(cmattr::kApplicationFileName, 0);
  std::string name;
  if (file != nullptr) file->getValue(name, 0);
  CMCopyText(buffer, size, name);
}
