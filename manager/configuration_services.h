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
class CMBackgroundError;
class CMConfigItem;
class CMConfigWorkUnit;
class CMDataBaseServices;
class CMSymParmSet;
class CMSubstitutionText;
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
  // The prototype of the type with that name (the prototype root's findResource); null
  // when none.
  virtual CMConfigItem* findModel(const char* name, const CMObjectType& type, const CMResourceType& resourceType) = 0;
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
  // The text form of the item's signature as attributes store it (exported handles
  // joined by "$").
  virtual std::string getSignatureAttributeText(const CMConfigItem& item) const = 0;
  // Writes an audit record of the log type for the item directly to the audit log
  // (not through a work unit); nothing when auditing is not active.
  virtual void writeAuditRecordDirect(int logType, const CMConfigItem& item) = 0;
  // Starts the database backup to the file (after the access check of "ADMIN.BACKUP");
  // 0 or a widened code with inserts in `text`.
  virtual unsigned databaseBackup(const char* fileName, CMSubstitutionText* text) const = 0;
  // The name of the configuration agent through which the managed system is reached
  // (findConfigAgent), cut to size - 1 characters; the empty text when there is none.
  virtual void getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const = 0;
};
