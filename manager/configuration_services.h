#pragma once
// CMConfigurationServices: what configuration items and their attribute sets ask of the
// one process-wide configuration. Items never keep a pointer to it: `current` finds it
// as the runtime environment, so the configuration (CMConfiguration) derives from both
// CMConfigEnvironment and this class, and every operation here is one of its own. The
// interface grows with what later item work needs; it carries no state.
// Implementations are safe to call from any thread and take their own locks.

#include <string>

#include "foundation/lock_types.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CM_Log;
class CM_SQL_Request;
class CMAffinity;
class CMBackgroundError;
class CMConfigItem;
class CMConfigItemSignature;
class CMDataBaseServices;
class CMNameService;

class CMConfigurationServices {
 public:
  virtual ~CMConfigurationServices() = default;

  // The configuration of the process: the runtime environment when it is one; null
  // before it exists (and in processes that run only the foundation).
  static CMConfigurationServices* current();

  // The item registered under the handle or an alias; with load 1 a missing item and its
  // ancestors are read from the database. Null when not found or while quiescing.
  virtual CMConfigItem* find(const CMConfigHandle& handle, int load, int flag) const = 0;
  // The name of the registered application with that id; null when none.
  virtual const char* getApplicationName(int applicationId) const = 0;
  // The affinity of the registered application with that id (findApplication and the
  // application's affinity); null when there is no such application.
  virtual const CMAffinity* getApplicationAffinity(int applicationId) const = 0;
  // The database resource id that the owning application gives the type; 0 without it.
  virtual int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const = 0;
  // A pooled prepared request of the SQL path; null when stopping or without a path.
  virtual CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2,
                                         int applicationId) = 0;
  // Hands a request back to its pool.
  virtual void doneWith(CM_SQL_Request* request) = 0;
  // Queues a copy of the error for clients; with backgroundOnly 1 only for work of a
  // background session.
  virtual void postBackgroundError(const CMBackgroundError& error, int backgroundOnly) = 0;
  // The configuration database; null before it exists.
  virtual CMDataBaseServices* getDataBase() const = 0;
  // The message log.
  virtual CM_Log* getLog() = 0;

  // ---- The item tree, handles, names and signatures ----
  // The item a signature names: the handle from the signature's getHandle (0), else the
  // one remembered for it (getHandleFromSignature), else with load 1 the signature's
  // getHandle (1), found by handle as above; null when no handle is found.
  virtual CMConfigItem* find(const CMConfigItemSignature& signature, int load, int flag) const;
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
  // The name service; null while there is none (callers then act as when it is not
  // running).
  virtual CMNameService* getNameService() const = 0;
  // Grows by one whenever a global variable changes; resolved caches remember it.
  virtual int getGlobalParmVersionCount() const = 0;
  // 0 when the active session may create an item of the type with the name below the
  // parent; otherwise the refusal's code.
  virtual unsigned isAuthorizedToCreate(const char* name, const CMObjectType& type,
                                        const CMResourceType& resourceType, CMConfigItem* parent) = 0;
};
