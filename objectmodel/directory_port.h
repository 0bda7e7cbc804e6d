#pragma once
// Names and handles, as items see them.
//
// CMNameRegistry: the index from item names (qualified by the name of the owning
// managed system) to item signatures, so that a resource is found by name without
// walking the tree. The name service (database/name_service.h) implements it. While it
// is not running every call answers CMNameRegistry::kNotRunning. Safe from any thread.
//
// CMDirectoryPort: the configuration's role as keeper of the registered items: finding
// an item by handle or signature, the handles and their aliases, the root sets of the
// object types and their locks, the cross-group lock taken before any item lock, and
// the name registry. Implementations are safe from any thread and take their own locks.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/lock_types.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMConfigItem;

class CMNameRegistry {
 public:
  virtual ~CMNameRegistry() = default;

  // Queues the update of the entry (name, qualifier, type, resource type) to name the
  // signature; 0, or kNotRunning.
  virtual unsigned registerName(const char* name, const char* qualifier, const CMObjectType& type,
                                const CMResourceType& resourceType, const CMConfigItemSignature& signature) = 0;
  // Queues the removal of the entry; 0, or kNotRunning.
  virtual unsigned unregisterName(const char* name, const char* qualifier, const CMObjectType& type,
                                  const CMResourceType& resourceType) = 0;
  // Appends to `list` the signatures registered under the name and qualifier for the
  // type and, with `types` and a count above 0, one of those resource types. 0, or
  // kNotRunning.
  virtual unsigned findSignatures(std::vector<CMConfigItemSignature>& list, const char* name,
                                  const char* qualifier, const CMObjectType& type, const CMResourceType* types,
                                  int count) = 0;
};

class CMDirectoryPort {
 public:
  virtual ~CMDirectoryPort() = default;

  // The item registered under the handle or an alias; with load 1 a missing item and its
  // ancestors are read from the database. Null when not found or while quiescing.
  virtual CMConfigItem* find(const CMConfigHandle& handle, int load, int flag) const = 0;
  // The item a signature names: the handle from the signature's getHandle (0), else the
  // one remembered for it (getHandleFromSignature), else with load 1 the signature's
  // getHandle (1), found by handle as above; null when no handle is found.
  CMConfigItem* find(const CMConfigItemSignature& signature, int load, int flag) const;
  // The handle remembered for a prototype-inherited signature; null when none.
  virtual CMConfigHandle getHandleFromSignature(const CMConfigItemSignature& signature) const = 0;
  // Remembers the handle for the signature; a signature remembered before keeps its
  // first handle.
  virtual void rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                                   const CMConfigHandle& handle) = 0;
  // Makes the item known under `existing` findable under `alias` too, unless `alias`
  // is known already.
  virtual void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) = 0;
  // The next handle of the type (temporary or permanent); null when none is left or
  // while stopping.
  virtual CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) = 0;
  // Marks the item contracted and tells its parent (childIsContracted); non-zero when
  // it was contracted, 0 when it is unknown or already contracted.
  virtual int contract(CMConfigItem* item) = 0;
  // Contracts the item's children when exactly one request is active on this thread.
  virtual int requestContraction(CMConfigItem* item) = 0;
  // 1 when a root item of the type answers returnObjectMatching with the values,
  // `exclude` skipped.
  virtual int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                          const CMConfigItem* exclude) const = 0;
  // 0 for managed-system groups (1) and scheduled updates (33), whose root names must
  // be unique; 1 for every other type.
  static int supportsDuplicateObjectNames(const CMObjectType& type);
  // Takes the lock of the root set of the type: 0 when granted, non-zero when refused
  // or when the type has no root set. unlockConfigItems releases it.
  virtual int lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) = 0;
  virtual void unlockConfigItems(const CMObjectType& type, _LockRequestType kind) = 0;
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
  // The name registry; null while there is none (callers then act as when it is not
  // running).
  virtual CMNameRegistry* getNameService() const = 0;
  // The configuration-wide "Cross Group Lock", taken before any item lock
  // (CMCrossGroupHold in objectmodel/item_hold.h brackets it).
  virtual _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) = 0;
  virtual void releaseCrossGroupLock(_LockRequestType kind) = 0;
};
