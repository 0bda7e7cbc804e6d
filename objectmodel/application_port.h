#pragma once
// CMApplicationPort: the configuration's role as host of the registered applications:
// their names, affinities, resource ids, security names and audit records. The global
// symbolic variables, the SQL path's requests and the runtime state are roles of their
// own (global_symbol_port.h, sql_request_port.h, runtime_state_port.h). Implementations
// are safe from any thread and take their own locks.

#include <string>

class CMAuditLogRecord;
struct CMLogData;
class CMAffinity;
class CMConfigItem;
class CMObjectType;
class CMResourceType;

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
  // The record the registered application with that id makes of an audit row and its
  // details text (findApplication and the application's createAuditRecord); owned by
  // the caller. Null when no such application is registered.
  virtual CMAuditLogRecord* createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                         const char* details) const = 0;
};
