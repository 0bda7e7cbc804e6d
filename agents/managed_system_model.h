#pragma once
// CMManagedSystemModel: the managed-system prototype (object type 10), from which
// managed systems inherit their definitions. A managed system in shape, so that it holds
// the same children and attributes as a real system, and a prototype in behaviour (the
// prototype mix-in as second base): use count, expansion into the items based on it,
// copy rules. It is never connected to an agent, is named by its own name (attribute 5)
// even when systems are host-qualified, and has no default attribute values. A prototype
// in use refuses deletion (6025, message 14). An application derives its system
// prototype from it and creates it through its item factory.
//
// Ownership: as every item. Locking: the managed system's item lock; deletion holds it
// exclusively while the use count is read. Safe from several threads.

#include "agents/managed_system.h"
#include "objectmodel/model.h"

class CMManagedSystemModel : public CMManagedSystem, public CMModel {
 public:
  CMManagedSystemModel(const CMConfigHandle& handle, CMConfigItem* parent, CMConfigurationPorts* configuration,
                       const char* attributeText, int applicationId, int modelInherited);
  ~CMManagedSystemModel() override;

 protected:
  CMAttributeKey getNameAttributeKey() const override;
  int arePreResolvedAttributesOK() const override;
  int canContainUseCount() const override;

 public:
  int expandChildrenWhenCreated() const override;
  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  int getResourceNameLength() const override;
  void getResourceName(char* buffer, int size) const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  // From a defined managed system: the system's definition becomes the prototype's;
  // from anything else: the ordinary item copy.
  unsigned copyItem(CMConfigItem& source, int mode, CMSubstitutionText* text, int uniqueName) override;
  unsigned deleteFromConfig(int mode, const unsigned* version, int reason, CMSubstitutionText* text) override;
  void getDefaultAttribute(CMAttribute& attribute) const override;
  int isExpandable() const override;
  int createUseCountAttribute(CMAttribute& attribute) const override;
  unsigned stopUsingPrototype() override;
  void expandChildrenFromModel(CMConfigItem* item, const CMConfigItemSignature* signature) const override;
  const CMConfigItem* getAuthorizationItem(CMAuthorizationRequest::_Granularity granularity) const override;
  unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;
};
