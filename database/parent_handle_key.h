#pragma once
// CMGetParentHandleKey: the key of a parent lookup. Built from an item's handle alone
// (its parent handle stays null); a read with it fills the set with one key-only record
// whose handle is the stored parent's, or with nothing. A value, like every key.

#include "objectmodel/data_base_record.h"

class CMGetParentHandleKey : public CMDataBaseKey {
 public:
  CMGetParentHandleKey() = default;
  explicit CMGetParentHandleKey(const CMConfigHandle& handle) : CMDataBaseKey(CMConfigHandle(), handle) {}
  // Both handles of any key.
  explicit CMGetParentHandleKey(const CMDataBaseKey& key) : CMDataBaseKey(key) {}

  // A parent lookup again, so that a background read posted with the clone looks up
  // the parent too.
  CMDataBaseKey* clone() const override;
  // Direct: asks the database for the parent; 1 with the parent's record in `set`, 0
  // (set untouched, the failure traced at the error class) when it is not found.
  // Otherwise posted like any background read.
  int Get(CMDataBaseServices* database, CMReturnedRecordSet& set, int direct) const override;
};
