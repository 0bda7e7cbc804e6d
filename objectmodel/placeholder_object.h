#pragma once
// CMPlaceholderObject: an item (object type 64) that stands in one place of the tree for
// an item elsewhere, its base object. Name, resource name and type, application,
// security name and authorization come from the base object, and updates are passed on
// to it. The base object is named by its signature in attribute 94, so the reference
// survives storing and reloading, and it counts the placeholder as one of its users.
//
// Ownership: as every item; the base object is not owned. Locking: its own lock
// "Placeholder" (level 3) guards it; deletion and the access check take the
// configuration's cross-group lock first, since the base object may lie in another
// configured system. The remembered base handle has a mutex of its own, as const
// readers fill it. Safe from several threads.

#include <cstdint>
#include <mutex>

#include "objectmodel/config_item.h"

class CMPlaceholderObject : public CMConfigItem {
 public:
  CMPlaceholderObject(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
                      CMConfigurationPorts* configuration);
  CMPlaceholderObject(const CMPlaceholderObject& other);
  ~CMPlaceholderObject() override;

  // ---- Slots that replace the item's, in slot order ----
 protected:
  int lockRequired() const override;

 public:
  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  int getResourceNameLength() const override;
  void getResourceName(char* buffer, int size) const override;
  CMResourceType getResourceType() const override;
  int getApplicationId() const override;
  CMConfigItem* getBasedOn(int load) override;
  const CMConfigItem* getBasedOn(int load) const override;
  unsigned setBasedOn(const CMConfigItem* item) override;
  using CMConfigItem::setBasedOn;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  int getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const override;
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                  RCMStatus* status, const unsigned* version) override;
  unsigned deleteFromConfig(int mode, const unsigned* version, int reason, CMSubstitutionText* text) override;
  int isLeaf() const override;
  int isUpdatable() const override;
  void getSecurityName(std::string& name) const override;
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int flag,
                                CMCollection* refused, CMAuthorizationRequest::_Granularity granularity,
                                int auditDenial, CMSubstitutionText* text) override;
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override;

  // ---- Slots it adds ----
  // Makes `base` (null: none) the base object, moving the use from the old base to the
  // new one; always 0.
  virtual unsigned setBaseObject(CMConfigItem* base);

 protected:
  // The deletion of the placeholder item itself, the item's deleteFromConfig; the
  // bookkeeping of the base object's use around it stays in deleteFromConfig.
  virtual unsigned deletePlaceholderItem(int mode, const unsigned* version, int reason, CMSubstitutionText* text);

 private:
  CMConfigHandle baseHandle() const;
  void rememberBaseHandle(const CMConfigHandle& handle) const;
  void traceBaseHandle(const CMConfigHandle& handle) const;
  // Removes attribute 94 and stores the placeholder.
  void forgetBaseSignature();

  mutable std::mutex baseMutex_;
  mutable CMConfigHandle baseObjectHandle_;
};
