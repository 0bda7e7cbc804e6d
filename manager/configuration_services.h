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
class CMAuditLog;
class CMConfigItem;
class CMConfigWorkUnit;
class CMDataBaseServices;
class CMReturnCode;
class CMReturnedDataRecord;
class CMUserSession;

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

  // ---- Prototypes, expansion and use counts ----
  // The configuration-wide "Cross Group Lock", taken before any item lock by operations
  // that follow based-on links between trees.
  virtual _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) = 0;
  virtual void releaseCrossGroupLock(_LockRequestType kind) = 0;
  // Builds and registers an item of the type below `parent`: a null handle becomes a new
  // permanent one unless keepNullHandle is set. Null (code in rc) when it cannot be made.
  virtual CMConfigItem* createItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                                   const CMConfigHandle& handle, const char* attributeText,
                                   const CMConfigItem* basedOn, int keepNullHandle, CMReturnCode* rc,
                                   int checkAffinity, int modelInherited) = 0;
  // createItem without basedOn, then the item's setBasedOn (a failure lands in rc, the
  // item is still answered); raises the parent's structure counter, makes the name
  // unique and marks the item for storing.
  virtual CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                                      const CMConfigHandle& handle, const char* attributeText,
                                      const CMConfigItem* basedOn, int keepNullHandle, CMReturnCode* rc,
                                      int checkAffinity, int modelInherited) = 0;
  // Turns a stored record below `parent` into an item, or applies it to the
  // prototype-inherited child it stands for; a deletion mark creates nothing. Answers the
  // item created or updated, or null.
  virtual CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent, int flag1,
                                               int flag2) = 0;
  // The next temporary or permanent handle of the type; the null handle when none is left.
  virtual CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) = 0;
  // Makes `alias` a second handle of the item known under `existing`.
  virtual void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) = 0;
  // Unregisters the item and keeps it for deletion when the last active request ends.
  virtual void remove(CMConfigItem* item) = 0;
  // The item at `index` of the configuration's item set of the type; null when absent.
  virtual CMConfigItem* getObject(CMObjectType type, int index) = 0;
  // The handle remembered for a prototype-inherited signature (text form), the null
  // handle when none; a signature remembered twice keeps its first handle.
  virtual CMConfigHandle getHandleFromSignature(const std::string& signature) const = 0;
  virtual void rememberPrototypeInheritedSignature(const std::string& signature, const CMConfigHandle& handle) = 0;
  // Calls `function` for the items of the per-type item sets (type 0: all; tree 0: the
  // defined and the prototype trees) and, with recurse, their subtrees; stops at the
  // first non-zero answer and answers it.
  virtual int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                      const CMResourceType* resourceTypes, int count, int recurse, _LockRequestType kind,
                      _WaitRequestType wait, int tree) = 0;
  // 1 while a release-1.0.0 store is converted.
  virtual int isV100MigrationMode() const = 0;
  // The calling thread's database work unit, one nesting level deeper, and the end of
  // that level (commit at the outermost level when every level succeeded).
  virtual CMConfigWorkUnit* getWorkUnit() = 0;
  virtual void doneWithWorkUnit(int success) = 0;
  // The session bound to the calling thread; null for background work.
  virtual CMUserSession* getActiveSession() = 0;
  // The audit log while auditing is active, else null.
  virtual CMAuditLog* getAuditLog() = 0;
  // Contracts the item's children when exactly one request is active on this thread.
  virtual int requestContraction(CMConfigItem* item) = 0;
};
