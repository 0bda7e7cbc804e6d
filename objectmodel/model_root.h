#pragma once
// CMModelRoot: the root of one of the three prototype trees (object types 26
// "Configured System Prototypes", 27 "Resource Group Prototypes", 28 "Resource
// Prototypes"): an item without a parent, created by the configuration when it loads
// the prototype roots and kept for the configuration's lifetime. Its name is fixed, it
// passes no symbolic parameters down, and any child's name is taken for every kind.
// Ownership: as every item (owns its subtree); the configuration it was given is not
// owned. Locking: its own "ModelRoot" lock of level 2 guards it and the prototypes
// below it. Thread-safe as items are.

#include "objectmodel/config_item.h"

class CMModelRoot : public CMConfigItem {
 public:
  CMModelRoot(CMObjectType type, const CMConfigHandle& handle, CMConfigurationPorts* configuration);
  CMModelRoot(const CMModelRoot& other);
  ~CMModelRoot() override;

  CMCollectable* copy() const override;

  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  CMConfigurationPorts* getConfiguration() const override;
  const CMConfigItem* getAuthorizationItem(CMAuthorizationRequest::_Granularity granularity) const override;
  int supportsDuplicateDescendantNames(const CMObjectType& type, const CMResourceType& resourceType) const override;
  int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                  const CMConfigItem* exclude) const override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;
  int canBeImportedWithin(const CMObjectType& type, const CMResourceType& resourceType) const override;

 protected:
  CMAttributeKey getNameAttributeKey() const override;
  int canPassSymParmsToChild() const override;

 private:
  const char* rootName_ = nullptr;
  CMConfigurationPorts* rootConfiguration_ = nullptr;
};
