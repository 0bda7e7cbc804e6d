#pragma once
// CMHandlePort: the configuration's role as giver of item handles: new handles per
// object type, and aliases under which an item known by one handle is found by another.
// Implementations are safe from any thread and take their own locks.

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"

class CMHandlePort {
 public:
  virtual ~CMHandlePort() = default;

  // Makes the item known under `existing` findable under `alias` too, unless `alias`
  // is known already.
  virtual void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) = 0;
  // The next handle of the type (temporary or permanent); null when none is left or
  // while stopping.
  virtual CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) = 0;
};
