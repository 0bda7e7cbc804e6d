#pragma once
// CMConfigurationServices: what configuration items and their attribute sets ask of the
// one process-wide configuration. Items never keep a pointer to it: `current` finds it
// as the runtime environment, so the configuration (CMConfiguration) derives from both
// CMConfigEnvironment and this class, and every operation here is one of its own. The
// interface grows with what later item work needs; it carries no state.
// Implementations are safe to call from any thread and take their own locks.

#include <string>

#include "foundation/lock_types.h"
#include "manager/authorization_request.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CM_Log;
class CM_SQL_Request;
class CMAffinity;
class CMAttributeSet;
class CMAuditLogRecord;
class CMBackgroundError;
class CMAuditLog;
class CMConfigItem;
class CMConfigWorkUnit;
class CMDataBaseServices;
class CMSymParmSet;
class CMSubstitutionText;
class CMUserSession;
class CMConfigItemSignature;
class CMReturnCode;
class CMReturnedDataRecord;
class CMNameService;
class CMDefErrorSet;
class CMManagedSystem;
class CMRCRequestSet;
class CMRCResourceUpdate;
class CMRCUpdateSet;
class CMReturnCode;
class CMTime;
struct CMLogData;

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

  // The calling thread's database work unit, one nesting level deeper; created on first
  // use; never null.
  virtual CMConfigWorkUnit* getWorkUnit() = 0;
  // Ends one nesting level of the calling thread's work unit: at the outermost level it
  // commits when every level succeeded and backs out otherwise. 1 when the level ended
  // without a back-out or a failed commit, else 0.
  virtual int doneWithWorkUnit(int success) = 0;
  // Appends the configuration-wide symbolic parameters for the item: the global
  // variables, CFGSYSNM, HOSTNAME, APPLNAME, then the item's getGlobalSymParms.
  virtual void getSymParms(CMSymParmSet& parms, const CMConfigItem* item) = 0;
  // Grows by one whenever a global variable is updated, merged in or deleted.
  virtual int getGlobalParmVersionCount() const = 0;
  // Set while storage is short: items then drop their resolved caches after every read.
  virtual int isMemoryShortage() const = 0;
  // The user id of the session active on the calling thread; empty without one.
  virtual std::string getActiveSessionUserId() const = 0;
  // Whether auditing is active (the audit log's file is open).
  virtual int hasAuditLog() const = 0;
  // The configuration-wide "Cross Group Lock", taken before any item lock.
  virtual _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) = 0;
  virtual void releaseCrossGroupLock(_LockRequestType kind) = 0;
  // ---- Sessions, access and ownership ----
  // The session bound to the calling thread; null when the thread has none (background
  // work).
  virtual CMUserSession* getActiveSession() const = 0;
  // Non-zero when authorization checks are on (external security configured).
  virtual int isAccessCheckingEnabled() const = 0;
  // The security profiles' answer for the session's access to a security name:
  // allowed, not allowed, or no profile for that name.
  virtual CMAuthorizationRequest::_AccessCheckResult checkSecurityProfile(
      const CMUserSession& session, const std::string& securityName,
      CMAuthorizationRequest::_TypeOfAccessRequired access) const = 0;
  // The security name the item's application gives an item of that name and type
  // (findApplication and the application's getSecurityName); 0, the name untouched,
  // when there is no such application.
  virtual int getApplicationSecurityName(int applicationId, std::string& name, const char* itemName,
                                         const CMObjectType& type, const CMResourceType& resourceType,
                                         const CMConfigItem* parent) const = 0;
  // The session that owns the whole configuration; the null handle when none does.
  virtual CMConfigHandle getConfigurationOwner() const = 0;

  // ---- Scheduled updates, audit, backup ----
  // Calls `function` for every scheduled update (object type 33) of the configuration,
  // each locked shared while it is visited; stops at the first non-zero answer and
  // answers it.
  virtual int forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) = 0;
  // Writes an audit record of the log type for the item directly to the audit log
  // (not through a work unit); nothing when auditing is not active.
  virtual void writeAuditRecordDirect(int logType, const CMConfigItem& item) = 0;
  // The item the calling thread's background work is about (setBackgroundOperation);
  // null when none. Audit records name a scheduled update's run by it.
  virtual const CMConfigItem* getBackgroundSecondaryObject() const = 0;
  // The record the registered application with that id makes of an audit row and its
  // details text (findApplication and the application's createAuditRecord); owned by
  // the caller. Null when no such application is registered.
  virtual CMAuditLogRecord* createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                         const char* details) const = 0;
  // Stores the global attributes (next-handle counters, global variables); with force 0
  // only when they changed. The audit log saves them before it writes a record, so a
  // record's handle is never handed out again after a restart.
  virtual void saveGlobalAttributes(int force) = 0;
  // Starts the database backup to the file (after the access check of "ADMIN.BACKUP");
  // 0 or a widened code with inserts in `text`.
  virtual unsigned databaseBackup(const char* fileName, CMSubstitutionText* text) const = 0;
  // The name of the configuration agent through which the managed system is reached
  // (findConfigAgent), cut to size - 1 characters; the empty text when there is none.
  virtual void getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const = 0;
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
  // 0 when the active session may create an item of the type with the name below the
  // parent; otherwise the refusal's code.
  virtual unsigned isAuthorizedToCreate(const char* name, const CMObjectType& type,
                                        const CMResourceType& resourceType, CMConfigItem* parent) = 0;

  // ---- Item creation, registration and prototypes ----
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
  // Unregisters the item and keeps it for deletion when the last active request ends.
  virtual void remove(CMConfigItem* item) = 0;
  // 1 while a release-1.0.0 store is converted.
  virtual int isV100MigrationMode() const = 0;
  // Contracts the item's children when exactly one request is active on this thread.
  virtual int requestContraction(CMConfigItem* item) = 0;
  // Takes a root item out of the root set of its object type; nothing without that set.
  virtual void removeFromConfig(const CMConfigItem* item) = 0;

  // Changes to actual resources. A new update set for the managed system, built by the
  // application with the id and reporting into `errors`; owned by the caller.
  virtual CMRCUpdateSet* createUpdateSet(int applicationId, CMManagedSystem* system, CMDefErrorSet* errors,
                                         int type) = 0;
  // One request (update type 0 create, 1 delete, 2 update) for an actual resource; the
  // caller inserts it into an update set, which then owns it with the audit record.
  virtual CMRCResourceUpdate* createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                                   const CMResourceType& resourceType,
                                                   const CMConfigHandle& parentHandle,
                                                   const CMAttributeSet* attributes, const char* resourceName,
                                                   CMAuditLogRecord* auditRecord, const char* qualifier) = 0;
  // Sends a set that is ready; failures end as definition errors in the set's error set.
  // The caller still owns the set.
  virtual void executeUpdate(CMRCRequestSet* set) = 0;
  // Non-zero when definitions are validated before actual resources are updated.
  virtual int isAutoValidate() const = 0;
  // When the global symbolic variables last changed; null when never.
  virtual const CMTime* getTimeVarsUpdated() const = 0;

  // ---- Requests and background work ----
  // Registers a request of the calling thread under the token; items removed while
  // requests are active are released when the last one ends (endRequest).
  virtual void startRequest(const void* token) = 0;
  virtual void endRequest(const void* token) = 0;
  // Binds the calling thread to the background session and marks it as background work.
  virtual void indicateBackgroundThread() = 0;
  // Records the operation and the secondary item on the calling thread; background
  // errors posted later with the unknown operation take them over.
  virtual void setBackgroundOperation(int operation, const CMConfigItem* item) const = 0;
  // 1 when the global variable "ZEB_COPY_PROTO_SEMANTICS" holds "REF", else 0.
  virtual int prototypeCopyBuildsReference() const = 0;
};
