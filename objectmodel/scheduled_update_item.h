#pragma once
// CMScheduledUpdateItem: the item of a scheduled update (object type 33), as the items
// it targets see it: its update type, whether it names an item as a target or as an
// ancestor of a target, whether it locks its targets now, and the backup file of a
// database-backup update. The scheduled update of the agent layer
// (agents/scheduled_update.h) implements it; a visited item answers asScheduledUpdate.
// Owned by the configuration like every item; implementations are safe from any thread.
//
// CMSchedUpdateErrorSet: the definition errors of one target of a scheduled update.

#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"

class CMSchedUpdateErrorSet : public CMDefErrorSet {
 public:
  CMSchedUpdateErrorSet() = default;
};

class CMScheduledUpdateItem : public CMConfigItem {
 public:
  // Update types (attribute 69).
  enum _UpdateType : int {
    kDefinedFromActual = 1,
    kActualFromDefined = 2,
    kViewDiscrepancies = 3,
    kValidate = 4,
    kDeleteDefined = 5,
    kDeleteActual = 6,
    kDeleteBoth = 7,
    kDiscover = 8,
    kDefinedFromActualAlt = 9,
    kActualFromDefinedAlt = 10,
    kDatabaseBackup = 11,
  };

  using CMConfigItem::CMConfigItem;

  CMScheduledUpdateItem* asScheduledUpdate() override { return this; }

  // Non-zero when the item with the handle is one of the update's targets, or an
  // ancestor of one; 0 when the item is missing.
  virtual int isHandleATarget(const CMConfigHandle& handle) const = 0;
  virtual int isHandleAnAncestor(const CMConfigHandle& handle) const = 0;
  // Non-zero while the update locks its targets against edits.
  virtual int shouldTargetsBeLocked() = 0;
  // The backup file name of a database-backup update, or an empty text.
  virtual void getDBBackup(char* buffer, int size) const = 0;
};
