#pragma once
// The application roles for tests: the applications, the global symbols, the SQL
// requests and the runtime state (CMApplicationPort, CMGlobalSymbolPort,
// CMSqlRequestPort, CMRuntimeStatePort), over plain tables the test fills
// (application names, affinities, resource ids, security-name prefixes, audit record
// makers) and global variables whose every change raises the version count. SQL
// requests are recorded and answered with none; the log is the environment's. For the
// test thread, but for the reads items make from any thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/time.h"
#include "objectmodel/application_port.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/sql_request_port.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/sym_parm.h"

namespace zebtest {

class FakeApplications : public CMApplicationPort,
                         public CMGlobalSymbolPort,
                         public CMSqlRequestPort,
                         public CMRuntimeStatePort {
 public:
  struct SqlCall {
    int type;
    std::string text1;
    std::string text2;
    int applicationId;
  };
  // Registered applications (those with a name) make the framework's application record
  // unless the test gives the application a record maker of its own.
  using AuditRecordMaker =
      std::function<CMAuditLogRecord*(const CMLogData& row, const char* details)>;

  void setApplicationName(int id, const char* name) { applicationNames_[id] = name; }
  void setApplicationAffinity(int id, const CMAffinity* affinity) { affinities_[id] = affinity; }
  void setResid(int objectType, int resourceType, int resid) {
    resids_[{objectType, resourceType}] = resid;
  }
  // The application's security name of an item is the prefix followed by its name.
  void setSecurityPrefix(int applicationId, const char* prefix) {
    securityPrefixes_[applicationId] = prefix;
  }
  void setAuditRecordMaker(int applicationId, AuditRecordMaker maker) {
    auditMakers_[applicationId] = std::move(maker);
  }
  const std::vector<SqlCall>& sqlCalls() const { return sqlCalls_; }
  // findSQLRequest lends what `lend` answers (null when none is set) and doneWith hands
  // requests to `giveBack`.
  using SqlLender = std::function<CM_SQL_Request*(int requestType, const char* text, const char* thruNode)>;
  void lendSqlRequests(SqlLender lend, std::function<void(CM_SQL_Request*)> giveBack) {
    lend_ = std::move(lend);
    giveBack_ = std::move(giveBack);
  }
  // Global variables: each change raises the global-parameter version count.
  void setGlobalVariable(const char* name, const char* value);
  void setGlobalParmVersionCount(int count);
  // A variable of any kind, with its description, as the configuration keeps it (a copy);
  // raises the version count too.
  void addGlobalVariable(const CMSymParm& parm);
  void setTimeVarsUpdated(CMTime time) { timeVarsUpdated_ = std::make_unique<CMTime>(time); }
  void setMemoryShortage(int on);
  // Read from run threads too.
  void setQuiescing(int on) { quiescing_.store(on); }

  const char* getApplicationName(int applicationId) const override;
  const CMAffinity* getApplicationAffinity(int applicationId) const override;
  int getResidForObjectType(const CMObjectType& type,
                            const CMResourceType& resourceType) const override;
  int getApplicationSecurityName(int applicationId, std::string& name, const char* itemName,
                                 const CMObjectType&, const CMResourceType&,
                                 const CMConfigItem*) const override;
  void getSymParms(CMSymParmSet& parms, const CMConfigItem* item) override;
  int getGlobalParmVersionCount() const override { return globalVersion_; }
  const CMTime* getTimeVarsUpdated() const override { return timeVarsUpdated_.get(); }
  int prototypeCopyBuildsReference() const override;
  std::string getBackgroundSchedUpdateName() const override;
  int isMemoryShortage() const override { return memoryShortage_; }
  int isQuiescing() const override { return quiescing_.load(); }
  CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2,
                                 int applicationId) override;
  void doneWith(CM_SQL_Request* request) override {
    if (giveBack_) giveBack_(request);
  }
  CMAuditLogRecord* createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                 const char* details) const override;
  CM_Log* getLog() override;

 private:
  std::map<int, std::string> applicationNames_;
  std::map<int, const CMAffinity*> affinities_;
  std::map<std::pair<int, int>, int> resids_;
  std::map<int, std::string> securityPrefixes_;
  std::map<int, AuditRecordMaker> auditMakers_;
  std::vector<SqlCall> sqlCalls_;
  SqlLender lend_;
  std::function<void(CM_SQL_Request*)> giveBack_;
  CMSymParmSet globals_;
  int globalVersion_ = 0;
  int memoryShortage_ = 0;
  std::atomic<int> quiescing_{0};
  std::unique_ptr<CMTime> timeVarsUpdated_;
};

}  // namespace zebtest
