#pragma once
// CMResourceGroup: a group of resources (object type 3) below one configured system,
// possibly nested in other groups. It passes updates, validation and name checks on to
// its members: one agent request fetches the actual resources of every updatable member,
// and the system stays in fast mode while the members are updated. The framework's group
// is not updatable itself; an application subclass may make it so. Its children are
// expanded on first use, not at creation.
//
// Ownership: as every item. Locking: no lock of its own; the lock of its configured
// system (or the nearest ancestor with one) guards it. `update` takes no lock of the
// group: each member locks itself. Safe from several threads.

#include <cstdint>

#include "objectmodel/config_item.h"

class CMManagedSystemItem;

class CMResourceGroup : public CMConfigItem {
 public:
  CMResourceGroup(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
                  const char* attributeText, CMObjectType type, CMConfigurationPorts* configuration,
                  int modelInherited);
  CMResourceGroup(const CMResourceGroup& other) = default;
  ~CMResourceGroup() override;

  // ---- Slots that replace the item's, in slot order ----
 protected:
  int lockRequired() const override;
  CMAttributeKey getNameAttributeKey() const override;
  CMConfigHandle getV100MigrationHandle() const override;

 public:
  int expandChildrenWhenCreated() const override;
  CMResourceType getResourceType() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                  RCMStatus* status, const unsigned* version) override;
  int contract(int flag) override;
  int isExpandable() const override;
  int getNumberChildren() override;
  void nameNewObject() override;
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override;
  int supportsDuplicateDescendantNames(const CMObjectType& type, const CMResourceType& resourceType) const override;
  int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                  const CMConfigItem* exclude) const override;
  const CMConfigItem* returnObjectMatching(const std::string& name, const CMObjectType& type,
                                           const CMResourceType& resourceType,
                                           const CMConfigItem* exclude) const override;
  int couldRequireReexpansion() const override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;

 private:
  unsigned updateMembers(CMDefErrorSet& errors, int type, CMRCUpdateSet* set, int& abandoned);
};
