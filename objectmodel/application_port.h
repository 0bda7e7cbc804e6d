#pragma once
// CMApplicationPort: the configuration's role as host of the applications and of what
// every item shares: the registered applications (names, affinities, resource ids,
// security names), the global symbolic variables, the pooled requests of the SQL path,
// the message log and the storage state. Implementations are safe from any thread and
// take their own locks.

#include <string>

class CM_Log;
class CMAuditLogRecord;
struct CMLogData;
class CM_SQL_Request;
class CMAffinity;
class CMConfigItem;
class CMObjectType;
class CMResourceType;
class CMSymParmSet;
class CMTime;

class CMApplicationPort {
 public:
  virtual ~CMApplicationPort() = default;

  // The name of the registered application with that id; null when none.
  virtual const char* getApplicationName(int applicationId) const = 0;
  // The affinity of the registered application with that id; null when there is no such
  // application.
  virtual const CMAffinity* getApplicationAffinity(int applicationId) const = 0;
  // The database resource id that the owning application gives the type; 0 without it.
  virtual int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const = 0;
  // The security name the item's application gives an item of that name and type; 0,
  // the name untouched, when there is no such application.
  virtual int getApplicationSecurityName(int applicationId, std::string& name, const char* itemName,
                                         const CMObjectType& type, const CMResourceType& resourceType,
                                         const CMConfigItem* parent) const = 0;
  // Appends the configuration-wide symbolic parameters for the item: the global
  // variables, CFGSYSNM, HOSTNAME, APPLNAME, then the item's getGlobalSymParms.
  virtual void getSymParms(CMSymParmSet& parms, const CMConfigItem* item) = 0;
  // Grows by one whenever a global variable is updated, merged in or deleted.
  virtual int getGlobalParmVersionCount() const = 0;
  // When the global symbolic variables last changed; null when never.
  virtual const CMTime* getTimeVarsUpdated() const = 0;
  // 1 when the global variable "ZEB_COPY_PROTO_SEMANTICS" holds "REF", else 0.
  virtual int prototypeCopyBuildsReference() const = 0;
  // Set while storage is short: items then drop their resolved caches after every read.
  virtual int isMemoryShortage() const = 0;
  // A pooled prepared request of the SQL path; null when stopping or without a path.
  virtual CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2,
                                         int applicationId) = 0;
  // Hands a request back to its pool.
  virtual void doneWith(CM_SQL_Request* request) = 0;
  // The record the registered application with that id makes of an audit row and its
  // details text (findApplication and the application's createAuditRecord); owned by
  // the caller. Null when no such application is registered.
  virtual CMAuditLogRecord* createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                         const char* details) const = 0;
  // The message log.
  virtual CM_Log* getLog() = 0;
};
