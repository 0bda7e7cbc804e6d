#pragma once
// CMScheduledUpdate: the item of a scheduled update (object type 33); it implements what
// the items it targets ask of it (objectmodel/scheduled_update_item.h) from its
// attributes: its update type (attribute 69), its targets (signatures in attribute 42)
// and the ancestors of its targets (attribute 43), whether it locks its targets now,
// and the backup file of a database-backup update. Its own lock ("ScheduledUpdate",
// level 6) guards it as an item; its attributes are read under the attribute set's lock.
// Owned by the configuration like every item; safe from any thread.

#include <atomic>

#include "objectmodel/framework_attributes.h"
#include "objectmodel/scheduled_update_item.h"

class CMScheduledUpdate : public CMScheduledUpdateItem {
 public:
  static constexpr int kLockLevel = 6;

  CMScheduledUpdate(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText);
  ~CMScheduledUpdate() override = default;

  // The update type; 0 when attribute 69 is missing or no number.
  int getUpdateType() const;
  // 1 when attribute 60 holds the number 1.
  int isEnabled() const;
  // Non-zero when the text form of the signature of the item with the handle is one of
  // the values of attribute 42 (targets) or 43 (ancestors of the targets); 0 when the
  // item or the attribute is missing.
  int isHandleATarget(const CMConfigHandle& handle) const override;
  int isHandleAnAncestor(const CMConfigHandle& handle) const override;
  // Non-zero while the update is enabled, its latest start time (attribute 49) has not
  // passed and attribute 71 is 1. Once the latest time has passed the update stays
  // marked as such.
  int shouldTargetsBeLocked() override;
  int isLatestTimePassed() const { return latestTimePassed_.load(); }
  // The first value of attribute 201 (the backup file name), or an empty text.
  void getDBBackup(char* buffer, int size) const override;

 private:
  int isSignatureListed(const CMConfigHandle& handle, short attribute) const;

  std::atomic<int> latestTimePassed_{0};
};
