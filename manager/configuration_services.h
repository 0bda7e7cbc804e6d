#pragma once
// CMConfigurationServices: what configuration items and their attribute sets ask of the
// one process-wide configuration. Items never keep a pointer to it: `current` finds it
// as the runtime environment, so the configuration (CMConfiguration) derives from both
// CMConfigEnvironment and this class, and every operation here is one of its own. The
// interface grows with what later item work needs; it carries no state.
// Implementations are safe to call from any thread and take their own locks.

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CM_Log;
class CM_SQL_Request;
class CMAffinity;
class CMAttributeSet;
class CMAuditLogRecord;
class CMBackgroundError;
class CMConfigItem;
class CMDataBaseServices;
class CMDefErrorSet;
class CMManagedSystem;
class CMRCRequestSet;
class CMRCResourceUpdate;
class CMRCUpdateSet;
class CMReturnCode;
class CMTime;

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
  // Releases the item's memory until its next find; non-zero when contracted.
  virtual int contract(CMConfigItem* item) = 0;
  // A new item below `parent`, registered, named uniquely and marked for storing; null
  // (the reason in rc) when it cannot be made.
  virtual CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                                      const CMConfigHandle& handle, const char* attributeText,
                                      const CMConfigItem* basedOn, int keepNullHandle, CMReturnCode* rc,
                                      int checkAffinity, int modelInherited) = 0;
};
