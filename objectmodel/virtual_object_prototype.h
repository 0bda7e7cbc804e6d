#pragma once
// CMVirtualObjectPrototype: the prototype of virtual objects (object type 15). Virtual
// objects based on it inherit from it like any item based on a prototype; a change of
// the prototype starts its own notification and that of every virtual object (type 7)
// that uses it. A prototype in use refuses deletion.
//
// Ownership: as every item. Locking: the lock "VirtualObject" (level 3) of every
// virtual object, held exclusively while the use count is read for deletion. Safe
// from several threads.

#include <cstdint>

#include "objectmodel/model.h"
#include "objectmodel/virtual_object.h"

class CMVirtualObjectPrototype : public CMVirtualObject, public CMModel {
 public:
  CMVirtualObjectPrototype(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
                           CMConfigurationPorts* configuration);
  CMVirtualObjectPrototype(const CMVirtualObjectPrototype& other) = default;
  ~CMVirtualObjectPrototype() override;

  // ---- Slots that replace the virtual object's, in slot order ----
 protected:
  CMAttributeKey getNameAttributeKey() const override;
  int arePreResolvedAttributesOK() const override;
  int canContainUseCount() const override;

 public:
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  unsigned deleteFromConfig(int mode, const unsigned* version, int reason, CMSubstitutionText* text) override;
  int createUseCountAttribute(CMAttribute& attribute) const override;
  unsigned stopUsingPrototype() override;
  void expandChildrenFromModel(CMConfigItem* target, const CMConfigItemSignature* signature) const override;
  const CMConfigItem* getAuthorizationItem(CMAuthorizationRequest::_Granularity granularity) const override;
  using CMVirtualObject::notifyVirtualObjectChanged;
  void notifyVirtualObjectChanged() override;
};
