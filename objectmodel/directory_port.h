#pragma once
// CMDirectoryPort: the configuration's role as keeper of the registered items: finding
// an item by handle or signature, the signatures remembered for prototype-inherited
// items, and the root sets of the object types and their walks. Handles, contraction,
// the locks above the items and names are roles of their own (handle_port.h,
// contraction_port.h, item_lock_port.h, name_port.h). Implementations are safe from any
// thread and take their own locks.

#include "foundation/lock_types.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMConfigItem;

// How find treats an item that is not in memory as it is.
struct CMFindOptions {
  // Read a missing item and its ancestors from the database and re-expand a contracted
  // one; without it only what is in memory is answered.
  bool load = true;
  // Make sure an item that may need re-expansion still exists (verifyItemExists).
  bool verify = true;
};

class CMDirectoryPort {
 public:
  virtual ~CMDirectoryPort() = default;

  // The item registered under the handle or an alias; with options.load a missing item
  // and its ancestors are read from the database. Null when not found or while quiescing.
  // Overrides repeat the default so a call through either type means the same.
  virtual CMConfigItem* find(const CMConfigHandle& handle, CMFindOptions options = {}) const = 0;
  // The item a signature names: the handle from the signature's getHandle (0), else the
  // one remembered for it (getHandleFromSignature), else with options.load the
  // signature's getHandle (1), found by handle as above; null when no handle is found.
  CMConfigItem* find(const CMConfigItemSignature& signature, CMFindOptions options = {}) const;
  // The handle remembered for a prototype-inherited signature; null when none.
  virtual CMConfigHandle getHandleFromSignature(const CMConfigItemSignature& signature) const = 0;
  // Remembers the handle for the signature; a signature remembered before keeps its
  // first handle.
  virtual void rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                                   const CMConfigHandle& handle) = 0;
  // The item at `index` in the root set of the type; null when absent.
  virtual CMConfigItem* getObject(CMObjectType type, int index) = 0;
  // The prototype of the type with the name: the findResource of the type's prototype
  // root (the type with bits 8 and 16), shared, waiting; null when there is none.
  virtual CMConfigItem* findModel(const char* name, const CMObjectType& type, const CMResourceType& resourceType);
  // The callback for the items of the root sets (type 0: all sets) through each
  // item's forEach; the first non-zero answer ends the walk and is answered.
  virtual int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                      const CMResourceType* types, int count, int recurse, _LockRequestType kind,
                      _WaitRequestType wait, int tree) = 0;
  // Calls `function` for every scheduled update (object type 33) of the configuration,
  // each locked shared while it is visited; stops at the first non-zero answer and
  // answers it.
  virtual int forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) = 0;
};
