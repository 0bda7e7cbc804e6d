#pragma once
// A configuration for tests of items: the test runtime environment that also offers
// the configuration's services to items, backed by plain tables the test fills
// (registered items, application names and affinities, resource ids) and by an
// in-memory record store that can be told to fail. SQL requests and background errors
// are recorded. Make one per test (it is the process's one environment while it lives).
//
// ScopedItemClock: a settable clock for item attribute sets while it lives.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "database/data_base_services.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/time.h"
#include "manager/configuration_services.h"
#include "objectmodel/config_handle.h"
#include "tests/support/test_environment.h"

namespace zebtest {

class TestRecordStore : public CMDataBaseServices {
 public:
  // Stores (replaces) the record of `handle` below `parent` with the attribute text.
  void put(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& attributeText);
  // Every read fails while set.
  void setFailReads(bool fail) { failReads_ = fail; }
  int readCount() const { return reads_; }

  int readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<CMConfigHandle, CMConfigHandle>, std::string> records_;
  bool failReads_ = false;
  int reads_ = 0;
};

class TestConfiguration : public TestEnvironment, public CMConfigurationServices {
 public:
  struct SqlCall {
    int type;
    std::string text1;
    std::string text2;
    int applicationId;
  };

  TestConfiguration() = default;

  void registerItem(CMConfigItem* item);
  void setApplicationName(int id, const char* name) { applicationNames_[id] = name; }
  void setApplicationAffinity(int id, const CMAffinity* affinity) { affinities_[id] = affinity; }
  void setResid(int objectType, int resourceType, int resid) { resids_[{objectType, resourceType}] = resid; }
  // Whether getDataBase answers the store (it does unless told otherwise).
  void setDataBaseAvailable(bool on) { dataBaseAvailable_ = on; }
  TestRecordStore& store() { return store_; }
  const std::vector<SqlCall>& sqlCalls() const { return sqlCalls_; }
  int backgroundErrorCount() const { return backgroundErrors_; }

  CMConfigItem* find(const CMConfigHandle& handle, int load, int flag) const override;
  const char* getApplicationName(int applicationId) const override;
  const CMAffinity* getApplicationAffinity(int applicationId) const override;
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const override;
  CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2, int applicationId) override;
  void doneWith(CM_SQL_Request*) override {}
  void postBackgroundError(const CMBackgroundError&, int) override { ++backgroundErrors_; }
  CMDataBaseServices* getDataBase() const override;
  CM_Log* getLog() override { return &CMConfigEnvironment::getLog(); }

  // ---- Sessions, access, scheduled updates, audit, backup ----
  using ProfileRule = std::function<CMAuthorizationRequest::_AccessCheckResult(
      const CMUserSession&, const std::string&, CMAuthorizationRequest::_TypeOfAccessRequired)>;
  struct AuditCall {
    int logType;
    CMConfigHandle item;
    bool direct;  // written at once rather than through the work unit
  };

  // Binds the session to the calling thread (null unbinds).
  void setActiveSession(CMUserSession* session);
  void setAccessChecking(bool on) { accessChecking_ = on; }
  // Decides every profile question; without a rule every name has no profile.
  void setProfileRule(ProfileRule rule) { profileRule_ = std::move(rule); }
  int profileQuestions() const { return profileQuestions_; }
  // The application's security name of an item is the prefix followed by its name.
  void setSecurityPrefix(int applicationId, const char* prefix) { securityPrefixes_[applicationId] = prefix; }
  void setConfigurationOwner(const CMConfigHandle& owner) { configurationOwner_ = owner; }
  CMConfigMgrLock& crossGroupLock() { return crossGroupLock_; }
  int crossGroupTakes() const { return crossGroupTakes_; }
  const std::vector<AuditCall>& auditCalls() const { return auditCalls_; }
  int workUnitsCommitted() const { return commits_; }
  int workUnitsBackedOut() const { return backouts_; }
  int workUnitDepth() const { return workUnitDepth_; }
  void setBackupAnswer(unsigned code, const char* insert) {
    backupCode_ = code;
    backupInsert_ = insert;
  }
  const std::vector<std::string>& backupFiles() const { return backupFiles_; }
  void setConfigAgentName(const CMConfigHandle& system, const char* name) { agentNames_[system] = name; }

  CMUserSession* getActiveSession() const override;
  int isAccessCheckingEnabled() const override { return accessChecking_ ? 1 : 0; }
  CMAuthorizationRequest::_AccessCheckResult checkSecurityProfile(
      const CMUserSession& session, const std::string& securityName,
      CMAuthorizationRequest::_TypeOfAccessRequired access) const override;
  int getApplicationSecurityName(int applicationId, std::string& name, const char* itemName, const CMObjectType&,
                                 const CMResourceType&, const CMConfigItem*) const override;
  CMConfigHandle getConfigurationOwner() const override { return configurationOwner_; }
  _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) override;
  void releaseCrossGroupLock(_LockRequestType kind) override { crossGroupLock_.release(kind); }
  int forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) override;
  std::string getSignatureAttributeText(const CMConfigItem& item) const override;
  void writeAuditRecordDirect(int logType, const CMConfigItem& item) override;
  void openWorkUnit() override { ++workUnitDepth_; }
  void closeWorkUnit(int success) override;
  void saveAuditLogRecord(int logType, const CMConfigItem& item) override;
  unsigned databaseBackup(const char* fileName, CMSubstitutionText* text) const override;
  void getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const override;

 private:
  std::map<CMConfigHandle, CMConfigItem*> items_;
  std::map<int, std::string> applicationNames_;
  std::map<int, const CMAffinity*> affinities_;
  std::map<std::pair<int, int>, int> resids_;
  std::vector<SqlCall> sqlCalls_;
  int backgroundErrors_ = 0;
  bool dataBaseAvailable_ = true;
  mutable TestRecordStore store_;

  mutable std::mutex sessionsMutex_;
  std::map<std::thread::id, CMUserSession*> sessions_;
  bool accessChecking_ = false;
  ProfileRule profileRule_;
  mutable int profileQuestions_ = 0;
  std::map<int, std::string> securityPrefixes_;
  CMConfigHandle configurationOwner_;
  CMConfigMgrLock crossGroupLock_{"Cross Group Lock", nullptr, CMConfigMgrLock::kCrossGroupLevel};
  int crossGroupTakes_ = 0;
  std::vector<AuditCall> auditCalls_;
  int workUnitDepth_ = 0;
  bool workUnitFailed_ = false;
  int commits_ = 0;
  int backouts_ = 0;
  unsigned backupCode_ = 0;
  std::string backupInsert_;
  mutable std::vector<std::string> backupFiles_;
  std::map<CMConfigHandle, std::string> agentNames_;
};

class ScopedItemClock {
 public:
  explicit ScopedItemClock(CMTime start);
  ~ScopedItemClock();
  ScopedItemClock(const ScopedItemClock&) = delete;
  ScopedItemClock& operator=(const ScopedItemClock&) = delete;

  void advance(CMTime::Seconds seconds);
  CMTime now() const;
};

}  // namespace zebtest
