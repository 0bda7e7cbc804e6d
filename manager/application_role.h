#pragma once
// CMApplicationRole: the configuration's application port (objectmodel/application_port.h)
// and the host a plug-in's entry sees (CMApplicationHost), over the parts that answer:
// the application registry under the application-list lock, the global variables, the
// SQL path's request pools, the handle references (the storage state) and the message
// log; the agent layer asks it who claims a node and how agents are named. It also
// registers an installed application's plug-in while that item is made, so that the
// plug-in can ask for its product's stored version. The configuration owns the
// role and the parts, made before the role; start-up opens the SQL path later and the
// shutdown takes the registry and the path away, so the role reads those each time it
// is asked. Safe from any thread.

#include <memory>
#include <string>

#include "agents/agent_discovery.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/message_log.h"
#include "foundation/time.h"
#include "manager/application_entry.h"
#include "manager/opened_part.h"
#include "objectmodel/affinity.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/application_port.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/sql_request_port.h"

class CMApplication;
class CMApplicationRegistry;
class CMGlobalVariables;
class CMHandleReferences;
class CMQuiesceControl;
class CMReturnCode;
class CMSQLPathPort;
class CMSessionItem;
class CMSessionPort;

class CMApplicationRole : public CMApplicationPort,
                          public CMGlobalSymbolPort,
                          public CMSqlRequestPort,
                          public CMRuntimeStatePort,
                          public CMAgentApplicationPort,
                          public CMAgentClaims,
                          public CMApplicationHost {
 public:
  struct Parts {
    CMConfigMgrLock& applicationListLock;
    const CMOpened<CMApplicationRegistry>& registry;
    CMGlobalVariables& globalVariables;
    const CMOpened<CMSQLPathPort>& sqlPath;
    CMHandleReferences& references;
    const CMQuiesceControl& quiesce;
    CM_Log& log;
  };
  // The version the framework's own product answers ("QJ" and "XN").
  CMApplicationRole(const Parts& parts, const char* productVersion) : parts_(parts), productVersion_(productVersion) {}
  CMApplicationRole(const CMApplicationRole&) = delete;
  CMApplicationRole& operator=(const CMApplicationRole&) = delete;

  // ---- the port ----
  const char* getApplicationName(int applicationId) const override;
  const CMAffinity* getApplicationAffinity(int applicationId) const override;
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const override;
  int getApplicationSecurityName(int applicationId, std::string& name, const char* itemName, const CMObjectType& type,
                                 const CMResourceType& resourceType, const CMConfigItem* parent) const override;
  void getSymParms(CMSymParmSet& parms, const CMConfigItem* item) override;
  int getGlobalParmVersionCount() const override;
  const CMTime* getTimeVarsUpdated() const override { return &timeVarsUpdated_; }
  int prototypeCopyBuildsReference() const override;
  std::string getBackgroundSchedUpdateName() const override;
  int isMemoryShortage() const override;
  CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2, int applicationId) override;
  void doneWith(CM_SQL_Request* request) override;
  CMAuditLogRecord* createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                 const char* details) const override;
  CM_Log* getLog() override { return &parts_.log; }

  // ---- the agent layer's ----
  // Asked in registration order under the application-list lock, taken exclusive
  // without waiting (kBusy while another holds it).
  _Claim whoseAgent(const char* node, int& applicationId) override;
  int getAgentNameSuffix(int applicationId, std::string& suffix) const override;
  int getApplicationId(const char* productCode) const override;

  // ---- the affinity a user may carry in a session ----
  // The affinity of every registered application whose profile "AFFINITY.<product
  // code>" allows the session's user read access in `profiles`. A missing profile grants
  // nothing: an affinity is a limit, and no profile means nobody asked to lift it. A
  // client's logon and a scheduled update's run both take their user's affinity from
  // here.
  CMAffinity profileAffinity(const CMSessionItem& session, const CMSessionPort& profiles) const;
  // The affinity of every registered application: what a session may reach when access
  // is not checked.
  CMAffinity installedAffinity() const;

  // ---- the plug-ins' host ----
  // The product's version text into the buffer (cut to length - 1); 1, or 0 when the
  // product is not known ("XN" answers without a lookup). A registered application
  // answers its own version; while an installed item registers its application, the
  // item's stored version answers for its product code.
  int getProductVersion(const char* productCode, char* buffer, int length) const override;

  // ---- for the item factory ----
  // The application of a resource type when it is not the framework's: 6086 into `rc`
  // and false when that application is not registered, else true with the application
  // (null for the framework's types).
  bool applicationOfResourceType(const CMResourceType& resourceType, CMApplication*& application,
                                 CMReturnCode* rc) const;
  // An installed-application item; it registers its application while it is made.
  CMConfigItem* makeInstalledApplication(const CMItemSpec& spec);

 private:
  int isQuiescing() const override;

  Parts parts_;
  const char* productVersion_;
  CMTime timeVarsUpdated_;
};
