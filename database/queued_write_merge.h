#pragma once
// CMQueuedWriteMerge: corrects the records a store read returned by the writes still
// queued for them, so that a read never brings back a deleted item or an old image:
// queued inserts are added (or replace the stored version), updates replace the
// stored version they concern, deletes drop it; in queue order, the latest write
// winning. A write concerns a read of the children of a parent (a key with the null
// handle) when it is under that parent, and a read of one item when it is for that
// item. Pure; the caller holds whatever guards the queue while it passes its writes.

#include <memory>
#include <span>
#include <vector>

#include "objectmodel/deferred_update.h"

class CMQueuedWriteMerge {
 public:
  static void apply(std::vector<std::unique_ptr<CMReturnedDataRecord>>& records, const CMDataBaseKey& key,
                    std::span<const CMDeferredUpdate> queued);
};
