#pragma once
// CMScheduledUpdateItem: the item of a scheduled update (object type 33), as the items
// it targets see it: its update type, whether it names an item as a target or as an
// ancestor of a target, whether it locks its targets now, and the backup file of a
// database-backup update. The scheduled update of the agent layer
// (agents/scheduled_update.h) implements it; a visited item answers asScheduledUpdate.
// Owned by the configuration like every item; implementations are safe from any thread.
//
// CMScheduledRun: what the configuration asks of a scheduled update to launch it: whether
// it runs on demand, is enabled, is due now or has expired, the run itself on the
// calling thread, and the resets after a run. The scheduled update that runs updates
// answers it from asScheduledRun; an update that answers null is never launched.

#include "objectmodel/config_item.h"
#include "objectmodel/sched_update_error_set.h"

class CMTime;

class CMScheduledRun {
 public:
  virtual ~CMScheduledRun() = default;

  // 1 for an update run on demand.
  virtual int areYouOnDemand() const = 0;
  // 1 when its attribute 60 holds the number 1.
  virtual int isEnabled() const = 0;
  // 1 when it is enabled, waiting to run and its run time has come. A target that no
  // longer exists disables the schedule, posts background error 6501 and answers 0.
  virtual int areYouReadyToRun() = 0;
  // 1 when its expiration has passed.
  virtual int areYouExpired() const = 0;
  // Runs the update on the calling thread; 0 or a return code.
  virtual unsigned execute() = 0;
  virtual void resetStatus(int status) = 0;
  // A null time clears the expiration date.
  virtual void resetExpirationDate(const CMTime* time) = 0;
  // The user id of whoever scheduled it, cut to length - 1 characters.
  virtual void getSchedulerID(char* buffer, int length) const = 0;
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
  // The update's launching role; null for an update that cannot be launched.
  virtual CMScheduledRun* asScheduledRun() { return nullptr; }

  // Non-zero when the item with the handle is one of the update's targets, or an
  // ancestor of one; 0 when the item is missing.
  virtual int isHandleATarget(const CMConfigHandle& handle) const = 0;
  virtual int isHandleAnAncestor(const CMConfigHandle& handle) const = 0;
  // Non-zero while the update locks its targets against edits.
  virtual int shouldTargetsBeLocked() = 0;
  // The backup file name of a database-backup update, or an empty text.
  virtual void getDBBackup(char* buffer, int size) const = 0;
};
