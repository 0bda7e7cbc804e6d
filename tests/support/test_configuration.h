#pragma once
// A configuration for tests of items: the test runtime environment that also offers
// the configuration's services to items, backed by plain tables the test fills
// (registered items, application names and affinities, resource ids) and by an
// in-memory record store that can be told to fail. SQL requests and background errors
// are recorded. Make one per test (it is the process's one environment while it lives).
//
// ScopedItemClock: a settable clock for item attribute sets while it lives.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agents/rc_update_set.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/time.h"
#include "manager/config_ownership_table.h"
#include "manager/config_work_unit.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/application_port.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/data_base_services.h"
#include "objectmodel/deferred_update.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/test_environment.h"

namespace zebtest {

// Queues an insert of the item's record (no attribute text) through the calling
// thread's work unit, as a store of the item queues its record, for doubles that stand
// in for the store: what the unit commits with the write, such as audit records, is then
// committed as it would be. 1 when queued and the unit's level ended well.
int queueRecordOf(const CMConfigItem& item);

class TestRecordStore : public CMDataBaseServices {
 public:
  // Stores (replaces) the record of `handle` below `parent` with the attribute text.
  void put(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& attributeText);
  // Stores (replaces) a full record of `handle` below `parent`: type, based-on handle,
  // attribute text (null: none) and deleted flag.
  // Every read fails while set.
  void setFailReads(bool fail) { failReads_ = fail; }
  int readCount() const { return reads_; }

  int readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) override;
  // kParentNotStored when no record of the handle is stored (or reads fail).
  CMReturnCode getParentHandle(const CMConfigHandle& handle, CMConfigHandle& parent) override;
  // Applies a batch strictly, all or nothing: an insert of a stored record, an update or
  // a delete of a missing one fails the batch, as does an injected failure.
  int applyWrites(const std::vector<CMDeferredUpdate>& writes,
                  const std::vector<const CMAuditLogRecord*>& auditRecords) override;

  // Stores (replaces) a whole record.
  void putRecord(const CMReturnedDataRecord& record);
  // A second record under a key already used, as a damaged store may hold: reads answer
  // it besides the stored one; writes never touch it.
  void putDuplicate(const CMReturnedDataRecord& record);
  // The stored data of a record, if any.
  std::optional<CMRecordData> record(const CMConfigHandle& parent, const CMConfigHandle& handle) const;
  std::size_t recordCount() const;
  // The batch number n (from 1) fails, and every batch while failAll is set.
  void failBatch(int n) { failBatch_ = n; }
  void setFailWrites(bool failAll) { failWrites_ = failAll; }
  // Runs at the start of every batch, before the store takes it (a test's latch).
  void setBeforeApply(std::function<void()> hook) { beforeApply_ = std::move(hook); }
  int batchCount() const { return batches_; }
  // Every write applied, in order, and the audit records committed (clones).
  const std::vector<CMDeferredUpdate>& appliedWrites() const { return applied_; }
  const std::vector<std::unique_ptr<CMAuditLogRecord>>& auditRecords() const { return audit_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<CMConfigHandle, CMConfigHandle>, CMRecordData> records_;
  std::vector<CMReturnedDataRecord> duplicates_;
  bool failReads_ = false;
  int reads_ = 0;
  int failBatch_ = 0;
  bool failWrites_ = false;
  int batches_ = 0;
  std::vector<CMDeferredUpdate> applied_;
  std::vector<std::unique_ptr<CMAuditLogRecord>> audit_;
  std::function<void()> beforeApply_;
};

class TestConfiguration : public TestEnvironment,
                          public CMConfigurationPorts,
                          public CMStorePort,
                          public CMSessionPort,
                          public CMBackgroundPort,
                          public CMDirectoryPort,
                          public CMItemFactoryPort,
                          public CMApplicationPort,
                          public CMActualPort,
                          public CMRequestGate {
 public:
  struct SqlCall {
    int type;
    std::string text1;
    std::string text2;
    int applicationId;
  };
  // One request of an update set as it was sent: update type, item and parent handles,
  // resource name, attribute text ("" without attributes) and qualifier; the log type of
  // its audit record (-1 without one) and, for a settings-change record, the text forms
  // of the values before and after.
  struct SentRequest {
    int updateType;
    CMConfigHandle item;
    CMConfigHandle parent;
    std::string resourceName;
    std::string attributeText;
    std::string qualifier;
    int auditType = -1;
    std::string auditOldValues = {};
    std::string auditNewValues = {};
  };
  // When set, answers createNewItem in place of the item factory.
  using NewItemFactory = std::function<CMConfigItem*(CMConfigItem* parent, const char* attributeText)>;

  // What createItem and createItemFromDatabase build an item from.
  using ItemSpec = CMItemSpec;
  using ItemFactory = std::function<CMConfigItem*(const ItemSpec&)>;

  TestConfiguration();
  ~TestConfiguration() override;

  // Every role is played by the test configuration itself.
  CMStorePort& store() override { return *this; }
  CMSessionPort& sessions() override { return *this; }
  CMBackgroundPort& background() override { return *this; }
  CMDirectoryPort& directory() override { return *this; }
  CMItemFactoryPort& items() override { return *this; }
  CMApplicationPort& applications() override { return *this; }
  CMActualPort& actuals() override { return *this; }

  void registerItem(CMConfigItem* item);
  // Makes a registered item unknown again (as when it is not in memory).
  void unregisterItem(CMConfigItem* item) { items_.erase(item->getHandle()); }
  void setApplicationName(int id, const char* name) { applicationNames_[id] = name; }
  void setApplicationAffinity(int id, const CMAffinity* affinity) { affinities_[id] = affinity; }
  void setResid(int objectType, int resourceType, int resid) { resids_[{objectType, resourceType}] = resid; }
  // Whether getDataBase answers the store (it does unless told otherwise).
  void setDataBaseAvailable(bool on) { dataBaseAvailable_ = on; }
  TestRecordStore& records() { return store_; }
  const std::vector<SqlCall>& sqlCalls() const { return sqlCalls_; }
  int backgroundErrorCount() const { return backgroundErrors_; }
  // Copies of the errors posted, with the backgroundOnly flag each came with.
  const std::vector<std::pair<CMBackgroundError, int>>& backgroundErrors() const { return postedErrors_; }
  // Global variables: each change raises the global-parameter version count.
  void setGlobalVariable(const char* name, const char* value);
  void setMemoryShortage(int on) override { memoryShortage_ = on; }
  void setActiveSessionUserId(const std::string& user) { sessionUser_ = user; }
  void setAuditLogActive(bool on) { auditLog_ = on; }
  // Prototypes that findModel answers: by name, object type and resource type.
  void addModel(const std::string& name, int objectType, int resourceType, CMConfigItem* model) {
    models_[{name, objectType, resourceType}] = model;
  }
  // Work units created from now on, and the calling thread's, refuse writes while set.
  void setStoppingOnError(bool on);
  // getWorkUnit answers null while set.
  void setNoWorkUnit(bool none) { noWorkUnit_ = none; }
  // Outermost work-unit levels that ended in a commit or a back-out.
  int workUnitsCommitted() const { return committed_; }
  int workUnitsBackedOut() const { return backedOut_; }
  // The calling thread's work-unit nesting depth.
  int workUnitDepth();
  // Items are built by the factory (a plain CMConfigItem without one).
  void setItemFactory(ItemFactory factory) { factory_ = std::move(factory); }
  void setV100MigrationMode(int on) { migrationMode_ = on; }
  // Items handed to remove, in order; deleted with the configuration.
  const std::vector<CMConfigItem*>& removedItems() const { return removed_; }
  int contractionRequests() const { return contractions_; }
  // The calling thread's work unit, null when it has none yet.
  CMConfigWorkUnit* currentWorkUnit();
  CMConfigMgrLock& crossGroupLock() { return crossGroupLock_; }
  // Update sets: how many were made and sent, and the requests of every sent set in order.
  int updateSetsCreated() const { return updateSetsCreated_; }
  int updateSetsExecuted() const { return static_cast<int>(executedSets_.size()); }
  const std::vector<std::vector<SentRequest>>& executedSets() const { return executedSets_; }
  // The next sends each add a definition error of this code to the set's error set.
  void failExecuteWith(unsigned errorType) { executeFailure_ = errorType; }
  void setAutoValidate(int on) { autoValidate_ = on; }
  void setTimeVarsUpdated(CMTime time) { timeVarsUpdated_ = std::make_unique<CMTime>(time); }
  void setNewItemFactory(NewItemFactory factory) { newItemFactory_ = std::move(factory); }
  int contractCount() const { return static_cast<int>(contracted_.size()); }
  // Snapshot of a set's requests in the form executeUpdate records them.
  static std::vector<SentRequest> describe(const CMRCRequestSet& set);

  CMConfigItem* find(const CMConfigHandle& handle, int load, int flag) const override;
  const char* getApplicationName(int applicationId) const override;
  const CMAffinity* getApplicationAffinity(int applicationId) const override;
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const override;
  CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2, int applicationId) override;
  void doneWith(CM_SQL_Request*) override {}
  void postBackgroundError(const CMBackgroundError& error, int backgroundOnly) override {
    ++backgroundErrors_;
    postedErrors_.emplace_back(error, backgroundOnly);
  }
  CMDataBaseServices* getDataBase() const override;
  CM_Log* getLog() override { return &CMConfigEnvironment::getLog(); }
  CMConfigWorkUnit* getWorkUnit() override;
  int doneWithWorkUnit(int success) override;
  void getSymParms(CMSymParmSet& parms, const CMConfigItem* item) override;
  int getGlobalParmVersionCount() const override { return globalVersion_; }
  int isMemoryShortage() const override { return memoryShortage_; }
  // The bound session's name when the calling thread has one, else the user id set.
  std::string getActiveSessionUserId() const override;
  CMConfigItem* findModel(const char* name, const CMObjectType& type, const CMResourceType& resourceType) override;
  int hasAuditLog() const override { return auditLog_ ? 1 : 0; }
  _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) override;
  void releaseCrossGroupLock(_LockRequestType kind) override { crossGroupLock_.release(kind); }

  // ---- Sessions, access, scheduled updates, audit, backup ----
  using ProfileRule = std::function<CMAuthorizationRequest::_AccessCheckResult(
      const CMSessionItem&, const std::string&, CMAuthorizationRequest::_TypeOfAccessRequired)>;
  struct AuditCall {
    int logType;
    CMConfigHandle item;
    bool direct;  // written at once rather than through the work unit
  };

  // Binds the session to the calling thread (null unbinds).
  void setActiveSession(CMSessionItem* session);
  void setAccessChecking(bool on) { accessChecking_ = on; }
  // Decides every profile question; without a rule every name has no profile.
  void setProfileRule(ProfileRule rule) { profileRule_ = std::move(rule); }
  int profileQuestions() const { return profileQuestions_; }
  // The application's security name of an item is the prefix followed by its name.
  void setSecurityPrefix(int applicationId, const char* prefix) { securityPrefixes_[applicationId] = prefix; }
  // Configuration ownership is kept by the configuration's own table, gated by the
  // requests started and not yet ended here.
  CMConfigOwnershipTable& ownershipTable() { return ownership_; }
  int crossGroupTakes() const { return crossGroupTakes_; }
  const std::vector<AuditCall>& auditCalls() const { return auditCalls_; }
  void setBackupAnswer(unsigned code, const char* insert) {
    backupCode_ = code;
    backupInsert_ = insert;
  }
  const std::vector<std::string>& backupFiles() const { return backupFiles_; }
  void setConfigAgentName(const CMConfigHandle& system, const char* name) { agentNames_[system] = name; }

  CMSessionItem* getActiveSession() const override;
  CMConfigItem* createItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                           const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                           int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;
  CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                              const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                              int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent, int, int) override;
  void remove(CMConfigItem* item) override;
  int isV100MigrationMode() const override { return migrationMode_; }
  int requestContraction(CMConfigItem*) override {
    ++contractions_;
    return 0;
  }
  void removeFromConfig(const CMConfigItem* item) override;
  int isAccessCheckingEnabled() const override { return accessChecking_ ? 1 : 0; }
  CMAuthorizationRequest::_AccessCheckResult checkSecurityProfile(
      const CMSessionItem& session, const std::string& securityName,
      CMAuthorizationRequest::_TypeOfAccessRequired access) const override;
  int getApplicationSecurityName(int applicationId, std::string& name, const char* itemName, const CMObjectType&,
                                 const CMResourceType&, const CMConfigItem*) const override;
  unsigned acquireConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) override {
    return ownership_.acquireConfigurationOwnership(kind, session);
  }
  unsigned releaseConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) override {
    return ownership_.releaseConfigurationOwnership(kind, session);
  }
  int isConfigurationOwnedBySomeoneElse(_ConfigType kind, const CMSessionItem& session,
                                        std::string* ownerName) const override {
    return ownership_.isConfigurationOwnedBySomeoneElse(kind, session, ownerName);
  }
  void lockRequests() override { requestMutex_.lock(); }
  void unlockRequests() override { requestMutex_.unlock(); }
  // Requests started and not yet ended, on every thread.
  int activeRequestCount() const override;
  int forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) override;
  void writeAuditRecordDirect(int logType, const CMConfigItem& item) override;
  const CMConfigItem* getBackgroundSecondaryObject() const override;
  // Registered applications (those with a name) make the framework's application record
  // unless the test gives the application a record maker of its own.
  using AuditRecordMaker = std::function<CMAuditLogRecord*(const CMLogData& row, const char* details)>;
  void setAuditRecordMaker(int applicationId, AuditRecordMaker maker) { auditMakers_[applicationId] = std::move(maker); }
  CMAuditLogRecord* createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                 const char* details) const override;
  void saveGlobalAttributes(int force) override { ++globalSaves_; }
  int globalSaves() const { return globalSaves_; }
  unsigned databaseBackup(const char* fileName, CMSubstitutionText* text) const override;
  void getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const override;

  // The tree, handles, names and signatures. Root items are the test's (not owned);
  // each root type gets a lock of its own.
  void addRoot(CMConfigItem* item);
  void setNameService(CMNameRegistry* service) { nameService_ = service; }
  void setGlobalParmVersionCount(int count) { globalVersion_ = count; }
  // The code isAuthorizedToCreate answers from now on.
  void setCreateRefusal(unsigned code) { createRefusal_ = code; }
  // assignNewHandleId answers the null handle while set.
  void setHandlesExhausted(bool on) { handlesExhausted_ = on; }
  const std::vector<std::pair<CMConfigHandle, CMConfigHandle>>& aliases() const { return aliasCalls_; }
  const std::vector<CMConfigItem*>& contracted() const { return contracted_; }
  CMConfigMgrLock* rootLock(int type);

  using CMDirectoryPort::find;
  CMConfigHandle getHandleFromSignature(const CMConfigItemSignature& signature) const override;
  void rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                           const CMConfigHandle& handle) override;
  void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) override;
  CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) override;
  int contract(CMConfigItem* item) override;
  int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                  const CMConfigItem* exclude) const override;
  int lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) override;
  void unlockConfigItems(const CMObjectType& type, _LockRequestType kind) override;
  CMConfigItem* getObject(CMObjectType type, int index) override;
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type, const CMResourceType* types,
              int count, int recurse, _LockRequestType kind, _WaitRequestType wait, int tree) override;
  CMNameRegistry* getNameService() const override { return nameService_; }
  unsigned isAuthorizedToCreate(const char*, const CMObjectType&, const CMResourceType&, CMConfigItem*) override {
    return createRefusal_;
  }
  CMRCUpdateSet* createUpdateSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors,
                                 int type) override;
  CMRCResourceUpdate* createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                           const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                                           const CMAttributeSet* attributes, const char* resourceName,
                                           CMAuditLogRecord* auditRecord, const char* qualifier) override;
  CMRCActionSet* createActionSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors) override;
  CMRCActionRequest* createActionRequest(int actionType, const CMConfigHandle& itemHandle,
                                         const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                                         const CMAttributeSet* attributes, const char* resourceName,
                                         CMAuditLogRecord* auditRecord, const char* qualifier) override;
  void executeUpdate(CMRCRequestSet* set) override;
  int isAutoValidate() const override { return autoValidate_; }
  const CMRequestSetPort& requestSets() const override { return requestSets_; }
  const CMTime* getTimeVarsUpdated() const override { return timeVarsUpdated_.get(); }

  // ---- Requests and background work ----
  // What a thread asked of the configuration as a background worker, in order.
  struct BackgroundCall {
    std::thread::id thread;
    std::string what;  // "start", "end", "background", "operation"
    const void* token;
    int operation;
    CMConfigHandle item;
  };
  std::vector<BackgroundCall> backgroundCalls() const;
  // Blocks until `count` calls of the kind were recorded.
  void waitForBackgroundCalls(const std::string& what, std::size_t count) const;
  // Blocks until `count` threads have left the thread table in all.
  void waitForThreadsDeregistered(int count) const;
  int deregisterThread(CMRecoverableThread* thread) override;
  void startRequest(const void* token) override;
  void endRequest(const void* token) override;
  void indicateBackgroundThread() override;
  void setBackgroundOperation(int operation, const CMConfigItem* item) const override;
  // A configuration-manager thread, as the configuration starts one.
  int startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) override;
  int prototypeCopyBuildsReference() const override;

 private:
  std::map<CMConfigHandle, CMConfigItem*> items_;
  std::map<int, std::string> applicationNames_;
  std::map<int, const CMAffinity*> affinities_;
  std::map<std::pair<int, int>, int> resids_;
  std::vector<SqlCall> sqlCalls_;
  int backgroundErrors_ = 0;
  bool dataBaseAvailable_ = true;
  mutable TestRecordStore store_;
  std::vector<std::pair<CMBackgroundError, int>> postedErrors_;
  CMSymParmSet globals_;
  int globalVersion_ = 0;
  int memoryShortage_ = 0;
  std::string sessionUser_;
  bool auditLog_ = true;
  std::map<std::tuple<std::string, int, int>, CMConfigItem*> models_;
  std::mutex unitsMutex_;
  std::map<std::thread::id, std::unique_ptr<CMConfigWorkUnit>> units_;
  bool stoppingOnError_ = false;

  mutable std::mutex sessionsMutex_;
  std::map<std::thread::id, CMSessionItem*> sessions_;
  bool accessChecking_ = false;
  ProfileRule profileRule_;
  mutable int profileQuestions_ = 0;
  std::map<int, std::string> securityPrefixes_;
  std::recursive_mutex requestMutex_;
  mutable CMConfigOwnershipTable ownership_{*this, *this};
  CMConfigMgrLock crossGroupLock_{"Cross Group Lock", nullptr, CMConfigMgrLock::kCrossGroupLevel};
  int crossGroupTakes_ = 0;
  std::vector<AuditCall> auditCalls_;
  unsigned backupCode_ = 0;
  std::string backupInsert_;
  mutable std::vector<std::string> backupFiles_;
  std::map<CMConfigHandle, std::string> agentNames_;
  std::map<CMConfigHandle, CMConfigHandle> aliasTable_;
  std::vector<std::pair<CMConfigHandle, CMConfigHandle>> aliasCalls_;
  std::map<std::string, CMConfigHandle> signatures_;
  std::map<std::pair<int, int>, unsigned long> nextIds_;
  std::map<int, std::vector<CMConfigItem*>> roots_;
  std::map<int, std::unique_ptr<CMConfigMgrLock>> rootLocks_;
  std::vector<CMConfigItem*> contracted_;
  CMNameRegistry* nameService_ = nullptr;
  unsigned createRefusal_ = 0;
  bool handlesExhausted_ = false;
  bool noWorkUnit_ = false;
  int committed_ = 0;
  int backedOut_ = 0;
  ItemFactory factory_;
  int migrationMode_ = 0;
  std::vector<CMConfigItem*> removed_;
  // Contracted items their parent let go of; deleted with the configuration.
  std::vector<CMConfigItem*> released_;
  int contractions_ = 0;
  int updateSetsCreated_ = 0;
  std::vector<std::vector<SentRequest>> executedSets_;
  unsigned executeFailure_ = 0;
  int autoValidate_ = 0;
  CMRequestSets requestSets_;
  std::unique_ptr<CMTime> timeVarsUpdated_;
  NewItemFactory newItemFactory_;
  mutable std::mutex backgroundMutex_;
  mutable std::condition_variable backgroundChanged_;
  int threadsDeregistered_ = 0;
  mutable std::vector<BackgroundCall> backgroundCalls_;
  mutable std::map<std::thread::id, const CMConfigItem*> secondaryObjects_;
  std::map<int, AuditRecordMaker> auditMakers_;
  int globalSaves_ = 0;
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
