#pragma once
// CMFoundObjectList: search hits collected by a caller that keeps them only for the
// length of one operation; it owns the hits and deletes each when it ends. Hits taken
// out of it must be replaced by null. One thread at a time.

#include "foundation/collectable.h"
#include "objectmodel/config_item.h"

class CMFoundObjectList {
 public:
  CMFoundObjectList() = default;
  CMFoundObjectList(const CMFoundObjectList&) = delete;
  CMFoundObjectList& operator=(const CMFoundObjectList&) = delete;
  ~CMFoundObjectList() {
    for (CMCollectable* hit : hits) delete hit;
  }

  CMCollection hits;
};
