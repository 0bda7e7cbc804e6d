#pragma once
// CMSavedBackgroundError: the item (object type 38) that keeps one queued background
// error across a restart. The queue's save pass makes it and links the error to it;
// loading it at the next start posts its error again; deleting the taken error deletes
// it. It has no name, no children, no audit and no access checks. Owned by the
// configuration like every item; its attributes are guarded by the item's own locks.
//
// CMSavedBackgroundErrorStore: the background-error set's store over the configuration's
// ports: items made by the item factory, written through the calling thread's work unit.
// Used by one save pass at a time (the set runs it under its mutex).

#include <optional>

#include "manager/background_error_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/item_hold.h"

class CMSavedBackgroundError : public CMConfigItem, public CMSavedErrorItem {
 public:

  // An item of the application's saved errors with the stored attribute text (null for
  // a new one).
  CMSavedBackgroundError(const CMConfigHandle& handle, int applicationId, const char* attributeText);

  // Sets the eight attributes from the error, each on its own (the set links the error
  // to the item).
  void setAttributesFromBackgroundError(const CMBackgroundError& error);
  // The error as stored: the attributes present, the item's application, linked to this
  // item. Absent attributes keep an empty error's values.
  CMBackgroundError buildBackgroundError() const;

  // A loaded item posts its error again (it is queued because loading is in progress);
  // the queued copy keeps the link, the local one gives it up.
  void finishedLoadingFromDatabase() override;
  // Takes the item out of the configuration and the database.
  void deleteSavedError() override;

  int getNumPossibleAttributes() const override { return 8; }
  void getPossibleAttibutes(int* keys) const override;
  CMResourceType getResourceType() const override;
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(); }
  int lockRequired() const override { return 1; }
  int expandChildrenWhenCreated() const override { return 0; }
  int isLeaf() const override { return 1; }
  int getApplicationId() const override { return applicationId_; }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    return 0;
  }
  int shouldBeAudited() const override { return 0; }
  unsigned registerWithNameServer(const char*) const override { return 0; }
  unsigned removeFromNameServer() const override { return 0; }

 private:
  int applicationId_;
};

class CMSavedBackgroundErrorStore : public CMBackgroundErrorStore {
 public:
  // The ports outlive the store.
  explicit CMSavedBackgroundErrorStore(CMConfigurationPorts& configuration) : configuration_(configuration) {}

  CMSavedErrorItem* createSavedError(const CMBackgroundError& error) override;
  void beginSaving() override { unit_.emplace(&configuration_); }
  int writeSavedError(CMSavedErrorItem* item) override;
  int endSaving(int success) override;

 private:
  CMConfigurationPorts& configuration_;
  std::optional<CMWorkUnitScope> unit_;
};
