#pragma once
// CMModelReference: an item inside a prototype that stands for another prototype (its
// `basedOn`), so that one resource or resource-group prototype can be part of several
// prototypes. Its name ("Ref.to." and the prototype's name), resource name, resource
// type and version come from the referenced prototype; expanding an item based on the
// containing prototype turns the reference into an item of the referenced kind.
// CMModelGroupRef (object type 5) refers to a resource-group prototype,
// CMModelResourceRef (type 6) to a resource prototype.
// Ownership: as every item; the referenced prototype is not owned. Locking: no lock of
// its own, the parent's guards it. Thread-safe as items are.

#include "objectmodel/config_item.h"

class CMModelReference : public CMConfigItem {
 public:
  CMModelReference(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent,
                   const CMConfigItem* basedOn, const char* attributeText);
  CMModelReference(const CMModelReference& other);
  ~CMModelReference() override;

  CMCollectable* copy() const override;

  // The items inherited from `prototype` (which lies inside another prototype) in the
  // users of the prototype that contains it. 0 or the failure of the container's
  // getAllReferencing.
  static unsigned getIndirectReferences(CMConfigItem& prototype, CMCollection& out);

  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  int getResourceNameLength() const override;
  void getResourceName(char* buffer, int size) const override;
  CMResourceType getResourceType() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  unsigned deleteFromConfig(int mode, const unsigned* flags, int flag, CMSubstitutionText* text) override;
  int isLeaf() const override;
  long getVersionNumber() const override;
  const CMConfigItem* getAuthorizationItem(CMAuthorizationRequest::_Granularity granularity) const override;
  int isVersionNumberOK(const VersionNumber& remembered, VersionNumber::_VersionNumberType kind) const override;
  unsigned getAllReferencing(CMCollection& found) override;

 protected:
  int lockRequired() const override;
  CMAttributeKey getNameAttributeKey() const override;
};

class CMModelGroupRef : public CMModelReference {
 public:
  CMModelGroupRef(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
                  const char* attributeText);
  CMModelGroupRef(const CMModelGroupRef& other) = default;
  CMCollectable* copy() const override;

  void expandChildrenFromModel(CMConfigItem* target, const CMConfigItemSignature* signature) const override;
};

class CMModelResourceRef : public CMModelReference {
 public:
  CMModelResourceRef(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
                     const char* attributeText);
  CMModelResourceRef(const CMModelResourceRef& other) = default;
  CMCollectable* copy() const override;
};
