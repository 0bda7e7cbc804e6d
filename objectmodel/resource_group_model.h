#pragma once
// CMResourceGroupModel: a resource-group prototype (object type 11). Its children
// (resource prototypes, prototype references and nested group prototypes) are expanded
// into every group based on it. It gives the groups made from it their resource name
// (attribute 4) and learns its application (attribute 29) from its first child with
// one, or from the first group made from it under a configured system. A prototype in
// use refuses deletion.
//
// Ownership: as every item. Locking: its own lock "ResourceGroupPrototype" (level 4),
// held exclusively while the use count is read for deletion. Safe from several threads.

#include <string>

#include "objectmodel/model.h"
#include "objectmodel/resource_group.h"

class CMResourceGroupModel : public CMResourceGroup, public CMModel {
 public:
  CMResourceGroupModel(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
                       CMConfigurationPorts* configuration);
  CMResourceGroupModel(const CMResourceGroupModel& other) = default;
  ~CMResourceGroupModel() override;

  // ---- Slots that replace those inherited, in slot order ----
 protected:
  CMAttributeKey getNameAttributeKey() const override;
  unsigned copyPostProcessor(CMConfigItem* copied, CMCollection* results, void* context) const override;
  int arePreResolvedAttributesOK() const override;
  int canContainUseCount() const override;

 public:
  int expandChildrenWhenCreated() const override;
  int getResourceNameLength() const override;
  void getResourceName(char* buffer, int size) const override;
  CMResourceType getResourceType() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  // A defined group becomes this prototype's content; any other source is copied as
  // items are.
  unsigned copyItem(CMConfigItem& source, int mode, CMSubstitutionText* text, int uniqueName) override;
  unsigned deleteFromConfig(int mode, const unsigned* version, int reason, CMSubstitutionText* text) override;
  int isExpandable() const override;
  int getNumberChildren() override;
  CMAttributeKey getModelledResourceNameAttributeKey() const override;
  int createUseCountAttribute(CMAttribute& attribute) const override;
  void nameNewObject() override;
  unsigned stopUsingPrototype() override;
  void expandChildrenFromModel(CMConfigItem* target, const CMConfigItemSignature* signature) const override;
  const CMConfigItem* getAuthorizationItem(CMAuthorizationRequest::_Granularity granularity) const override;
  int supportsDuplicateDescendantNames(const CMObjectType& type, const CMResourceType& resourceType) const override;
  int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                  const CMConfigItem* exclude) const override;
  const CMConfigItem* returnObjectMatching(const std::string& name, const CMObjectType& type,
                                           const CMResourceType& resourceType,
                                           const CMConfigItem* exclude) const override;
  unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;
  unsigned getAllReferencing(CMCollection& found) override;

  // ---- Slot it adds ----
  // Gives the prototype the resource name for its groups unless it has one already.
  virtual void setNewPrototypeResourceName(const std::string& name);

 protected:
  // Stores the application id as attribute 29; the setAttribute result, widened.
  unsigned setApplidAttribute(int applicationId);
};
