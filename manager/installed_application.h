#pragma once
// CMInstalledApplication: the item (object type 36, top level, no children) that
// records an installed application: its product code (the name, attribute 100),
// version, library file name (stored in upper case), description and capabilities.
// Creating it registers its application, which may load the plug-in library it names.
// Owned by the configuration like every item; its attribute set's lock guards the
// attributes, so it is safe from any thread.

#include <string>

#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"

class CMApplication;
class CMApplicationRegistry;

class CMInstalledApplication : public CMConfigItem {
 public:
  static constexpr int kObjectType = 36;

  // With a registry the item registers its application there at once.
  CMInstalledApplication(const CMConfigHandle& handle, const char* attributeText, CMApplicationRegistry* registry);
  CMInstalledApplication(const CMInstalledApplication& other) = default;

  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(cmattr::kApplicationName, 0); }
  int expandChildrenWhenCreated() const override { return 0; }
  int getNumPossibleAttributes() const override { return 5; }
  void getPossibleAttibutes(int* keys) const override;
  int isLeaf() const override { return 1; }
  // Every access is allowed: the record names a product, nothing to protect.
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    return 0;
  }

  // The first value of attribute 102, cut to size - 1 and terminated; empty when absent.
  void getExecutableFileName(char* buffer, int size) const;
  // Registers the item's application in the registry (the constructor does it when
  // given one); the application or null.
  CMApplication* registerApplication(CMApplicationRegistry& registry);
  // The application registered when the item was made; null when none was.
  CMApplication* getApplication() const { return application_; }

 private:
  CMApplication* application_ = nullptr;
};
