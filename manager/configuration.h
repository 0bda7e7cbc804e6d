#pragma once
// CMConfiguration: the one configuration manager of the process. Its constructor is the
// whole start-up: it becomes the runtime environment, reads its settings, opens the
// database, restores the handle counters and the global variables, checks and stamps
// the stored product, creates the 13 root sets, opens the host SQL path, names its node
// and loads the stored configuration. A step that fails ends start-up there with its
// message; the object is then quiesced and not healthy (isConfigOK 0) and never throws.
//
// It plays every role the object model declares (objectmodel/*_port.h) and the
// database's trace role, and keeps every item reachable by handle (the registry), by
// type (the root sets) and by name. Owns the database, the SQL path, the name service,
// the root sets with their items and the work units. Safe from any thread: the registry,
// the root sets and the counters are guarded by the configuration locks named below,
// the per-thread tables by their own mutex.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/data_base_internal_trace.h"
#include "foundation/component_trace.h"
#include "foundation/config_environment.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/time.h"
#include "manager/config_mgr_item_set.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/application_entry.h"
#include "manager/config_ownership_table.h"
#include "manager/configuration_settings.h"
#include "manager/global_attribute_ports.h"
#include "manager/handle_references.h"
#include "manager/handle_registry.h"
#include "manager/background_error_queue.h"
#include "manager/diagnostics.h"
#include "manager/quiesce_control.h"
#include "manager/request_tracker.h"
#include "manager/session_manager.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/application_port.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/store_port.h"
#include "objectmodel/sym_parm.h"

class CMAdoptedThreads;
class CMEvent;
class CMManagerBackgroundLoop;
class CMAffinity;
class CMApplication;
class CMApplicationRegistry;
class CMAttributeSet;
class CMAuditLog;
class CMConfigOwnershipTable;
class CMConfigWorkUnit;
class CMDataBase;
class CMExternalSecurity;
class CMGlobalVariables;
class CMNextHandleTable;
class CMNameService;
class CMRCActionRequest;
class CMRCActionSet;
class CMScheduledUpdateItem;

namespace zebhost {
class HostContext;
class ProgressReport;
}

class CMConfiguration : public CMConfigEnvironment,
                        public CMConfigurationPorts,
                        public CMStorePort,
                        public CMSessionPort,
                        public CMBackgroundPort,
                        public CMDirectoryPort,
                        public CMItemFactoryPort,
                        public CMApplicationPort,
                        public CMActualPort,
                        public CMDataBaseTraceServices,
                        public CMBackgroundErrorContext,
                        public CMApplicationHost,
                        public CMRequestHost,
                        public CMConfigMgrThreadOwner {
 public:
  // The configuration locks by number (_ConfigLockType); 7 to 9 exist and are unused.
  enum _ConfigLockType {
    kApplicationListLock = 1,
    kHandleRegistryLock = 2,
    kHandleIdLock = 3,
    kGlobalVariablesLock = 4,
    kQuiesceLock = 5,
    kInheritedSignatureLock = 6,
    kSpareLock7 = 7,
    kSpareLock8 = 8,
    kSpareLock9 = 9,
  };
  // The tree selector of forEach.
  enum _ConfigType { kAllConfig = 0, kDefinedConfig = 1, kPrototypeConfig = 2, kGlobalVariablesConfig = 3 };

  static constexpr const char* kProductCode = "QJ";
  static constexpr const char* kProductVersion = "03.70.01";
  static constexpr const char* kOldestProductVersion = "03.00.00";
  static constexpr int kNextHandleRows = 26;
  static constexpr int kRootSetCount = 13;
  // The object types of the root sets, in the order of the sets.
  static const std::array<int, kRootSetCount> kRootTypes;

  // What start-up reached; kStarted when the configuration was loaded.
  enum _StartStep {
    kNotStarted = 0,
    kDataBaseNotOpen,
    kRecoveryFailed,
    kRepairFailed,
    kIncompatibleVersion,
    kSqlPathClosed,
    kRealNodeMissing,
    kLoadFailed,
    kStarted,
  };

  // Builds the framework's own items of a stored or new record (a plug-in's resource types
  // go to their application first). Without one a plain CMConfigItem is built.
  using ItemSpec = CMItemSpec;
  using ItemMaker = std::function<CMConfigItem*(const ItemSpec&)>;

  struct Options {
    const zebhost::HostContext* host = nullptr;  // the process's context when null
    ItemMaker itemMaker;
    // Sends an update set to the agents; without one a set fails with kNoAgent.
    std::function<void(CMRCRequestSet*)> sendUpdateSet;
    // The background loop's clock (the system clock when empty).
    std::function<CMTime()> loopClock;
  };

  // Start-up, as above. The name is copied; `probeTrace` is owned (deleted at once when
  // the probe trace is off); `sqlPath` opens the host SQL path (null: the path is closed).
  CMConfiguration(const char* dataBaseName, const char* serverInfo, CMComponentTrace* probeTrace,
                  CMSQLPathFactory sqlPath, Options options);
  CMConfiguration(const char* dataBaseName, const char* serverInfo, CMComponentTrace* probeTrace,
                  CMSQLPathFactory sqlPath)
      : CMConfiguration(dataBaseName, serverInfo, probeTrace, std::move(sqlPath), Options()) {}
  ~CMConfiguration() override;
  CMConfiguration(const CMConfiguration&) = delete;
  CMConfiguration& operator=(const CMConfiguration&) = delete;

  // The configuration of the process; null before construction and after destruction.
  static CMConfiguration* getConfiguration();
  // The host's value of the setting into `result`, else the default when one is given;
  // unchanged when there is neither.
  static void getEnvironmentVariable(std::string& result, const char* name, const char* defaultValue);

  // ---- roles ----
  CMStorePort& store() override { return *this; }
  CMSessionPort& sessions() override { return *this; }
  CMBackgroundPort& background() override { return *this; }
  CMDirectoryPort& directory() override { return *this; }
  CMItemFactoryPort& items() override { return *this; }
  CMApplicationPort& applications() override { return *this; }
  CMActualPort& actuals() override { return *this; }

  // ---- state and accessors ----
  // 1 once start-up loaded the configuration and while no quiesce other than the
  // ordinary stop (6710) was asked for.
  int isConfigOK() const { return configOK_.load() && quiesce_.isHealthy() ? 1 : 0; }
  _StartStep getStartStep() const { return startStep_; }
  const CMConfigurationSettings& getSettings() const { return settings_; }
  CMDataBase* getRealDataBase() const { return database_.get(); }
  CMSQLPathPort* getSQLManager() const { return sqlPath_.get(); }
  CMComponentTrace* getProbeLayerTraceTable() const { return probeTrace_.get(); }
  const std::string& getOriginNodeName() const { return originNodeName_; }
  const std::string& getRealNodeName() const { return realNodeName_; }
  int isAccessCheckingEnabled() const override;
  int isQuiescing() const override;
  int isQuiesced() const { return quiesce_.isQuiesceComplete(); }
  // The product's version text into the buffer (cut to length - 1); 1, or 0 when the
  // product is not known ("XN" answers without a lookup). A registered application
  // answers its own version; while an installed item registers its application, the
  // item's stored version answers for its product code.
  int getProductVersion(const char* productCode, char* buffer, int length) const override;
  int isSQLPathOpen() const;
  void* getSQLPathHandle() const;
  int startConfigurationUpdate(_ConfigLockType lock, _LockRequestType kind, _WaitRequestType wait) const;
  void endConfigurationUpdate(_ConfigLockType lock, _LockRequestType kind) const;
  CMNameService* getNameServiceObject() const { return nameService_.get(); }

  // ---- the registry and the root sets ----
  CMConfigMgrItemSet* getConfigItemSet(CMObjectType type);
  const CMConfigMgrItemSet* getConfigItemSet(CMObjectType type) const;
  using CMDirectoryPort::find;
  CMConfigItem* find(const CMConfigHandle& handle, int load, int verify) const override;
  CMConfigItem* find(const char* name, const CMObjectType& type, const CMResourceType& resourceType) const;
  CMConfigItem* getObject(CMObjectType type, int index) override;
  // Appends a new handle (owned by the caller) of every matching item at any depth.
  void getObjects(CMCollection& found, const CMObjectType* type, const CMResourceType* resourceType,
                  const char* filter);
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type, const CMResourceType* types,
              int count, int recurse, _LockRequestType kind, _WaitRequestType wait, int tree) override;
  CMConfigItem* findManagedSystem(const char* name, int applicationId, _LockRequestType kind,
                                  _WaitRequestType wait);
  // The systems of the name chosen by host name (the items stay the configuration's);
  // nothing when there is no set of managed-system groups.
  std::optional<std::vector<CMConfigItem*>> findManagedSystem(const char* name, const char* hostName, int unused,
                                                              _LockRequestType kind, _WaitRequestType wait);
  CMConfigItem* findModel(const char* name, const CMObjectType& type, const CMResourceType& resourceType) override;
  int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                  const CMConfigItem* exclude) const override;
  void addToConfig(CMConfigItem& item);
  void remove(CMConfigItem* item) override;
  void removeFromConfig(const CMConfigItem* item) override;
  int lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) override;
  void unlockConfigItems(const CMObjectType& type, _LockRequestType kind) override;
  int getNumberReferences(const CMConfigItem& item);
  // Items waiting for the end of the last active request.
  std::size_t removedItemCount() const;

  // ---- store ----
  CMDataBaseServices* getDataBase() const override;
  CMItemWorkUnit* getWorkUnit() override;
  int doneWithWorkUnit(int success) override;
  int isV100MigrationMode() const override { return migrationMode_; }
  int hasAuditLog() const override;
  void writeAuditRecordDirect(int logType, const CMConfigItem& item) override;
  void saveGlobalAttributes(int force) override;
  unsigned databaseBackup(const char* fileName, CMSubstitutionText* text) const override;
  CMAuditLog* getAuditLog() const { return hasAuditLog() ? auditLog_.get() : nullptr; }

  // ---- sessions ----
  CMSessionItem* getActiveSession() const override;
  // Binds the session to the calling thread (null unbinds).
  void setActiveSession(CMSessionItem* session);
  std::string getActiveSessionUserId() const override;
  CMAuthorizationRequest::_AccessCheckResult checkSecurityProfile(
      const CMSessionItem& session, const std::string& securityName,
      CMAuthorizationRequest::_TypeOfAccessRequired access) const override;
  unsigned isAuthorizedToCreate(const char* name, const CMObjectType& type, const CMResourceType& resourceType,
                                CMConfigItem* parent) override;
  unsigned acquireConfigurationOwnership(::_ConfigType kind, const CMSessionItem& session) override;
  unsigned releaseConfigurationOwnership(::_ConfigType kind, const CMSessionItem& session) override;
  int isConfigurationOwnedBySomeoneElse(::_ConfigType kind, const CMSessionItem& session,
                                        std::string* ownerName) const override;

  // ---- background ----
  void postBackgroundError(const CMBackgroundError& error, int backgroundOnly) override;
  void startRequest(const void* token) override;
  void endRequest(const void* token) override;
  int activeRequestCount() const;
  void indicateBackgroundThread() override;
  void setBackgroundOperation(int operation, const CMConfigItem* item) const override;
  const CMConfigItem* getBackgroundSecondaryObject() const override;
  int startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) override;

  // ---- handles, names, signatures ----
  CMConfigHandle getHandleFromSignature(const CMConfigItemSignature& signature) const override;
  void rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                           const CMConfigHandle& handle) override;
  void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) override;
  CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) override;
  int contract(CMConfigItem* item) override;
  int requestContraction(CMConfigItem* item) override;
  int forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) override;
  CMNameRegistry* getNameService() const override;
  _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) override;
  void releaseCrossGroupLock(_LockRequestType kind) override;

  // ---- items ----
  CMConfigItem* createItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                           const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                           int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;
  CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                              const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                              int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent, int flag1,
                                       int flag2) override;

  // ---- applications ----
  // Replaces the maker of the framework's own items.
  void setItemMaker(ItemMaker maker);
  const char* getApplicationName(int applicationId) const override;
  const CMAffinity* getApplicationAffinity(int applicationId) const override;
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const override;
  int getApplicationSecurityName(int applicationId, std::string& name, const char* itemName,
                                 const CMObjectType& type, const CMResourceType& resourceType,
                                 const CMConfigItem* parent) const override;
  void getSymParms(CMSymParmSet& parms, const CMConfigItem* item) override;
  int getGlobalParmVersionCount() const override;
  const CMTime* getTimeVarsUpdated() const override { return &timeVarsUpdated_; }
  int prototypeCopyBuildsReference() const override;
  // Storage shortage: a shortage starts the storage clean-up thread unless one runs.
  int isMemoryShortage() const override;
  void setMemoryShortage(int on) override;
  CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2,
                                 int applicationId) override;
  void doneWith(CM_SQL_Request* request) override;
  CMAuditLogRecord* createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                 const char* details) const override;
  CM_Log* getLog() override { return &CMConfigEnvironment::getLog(); }

  // ---- actual resources ----
  CMRCUpdateSet* createUpdateSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors,
                                 int type) override;
  CMRCResourceUpdate* createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                           const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                                           const CMAttributeSet* attributes, const char* resourceName,
                                           CMAuditLogRecord* auditRecord, const char* qualifier) override;
  void executeUpdate(CMRCRequestSet* set) override;
  int isAutoValidate() const override;
  void getConfigAgentName(const CMConfigItem& managedSystem, char* buffer, int size) const override;

  // ---- database trace ----
  int isDataBaseTraceActive() const override { return settings_.dataBaseTrace; }
  CMDataBase_InternalTraceTable* getDataBaseInternalTrace() override;

  // ---- quiesce ----
  // Asks the manager to stop with the code: from now on nothing is found.
  int startQuiesce(const CMReturnCode& code) override;
  // Stops everything the configuration runs and frees what it holds, once: 1 when this
  // call did it.
  int completeQuiesce();

  // ---- background errors, quiesce and shutdown, diagnostics ----
  // The next background error for a reader (owned by the caller); null while quiescing.
  // With wait 0 and nothing queued the callback is registered for the next error.
  std::unique_ptr<CMBackgroundError> getNextBackgroundError(int wait, CMBackgroundErrorCallback callback,
                                                           void* data);
  int isLoadingFromDatabase() const override { return loadingFromDatabase_.load(); }
  bool findThreadOperation(int& operation) const override;
  int isQuiescingBecauseOfError() const override { return quiesce_.isQuiescingBecauseOfError(); }
  int isQuiesceComplete() const { return quiesce_.isQuiesceComplete(); }
  // Reports a database failure met at `where` and quiesces with 6711.
  void dataBaseError(const char* where) override { quiesce_.dataBaseError(where); }
  int commitGlobalVariables(const CMSymParmSet& variables, const std::function<int()>& commit) override;
  void waitForAllThreadsToFinish() { quiesce_.waitForAllThreadsToFinish(); }
  // Both tell the shutdown when the last worker thread is gone.
  int removeThread(CMRecoverableThread* thread) override;
  int deregisterThread(CMRecoverableThread* thread) override;
  // Stores the queued errors that are not stored yet (object type 38) through the
  // calling thread's work unit: 0 or 6007.
  CMReturnCode saveBackgroundErrors();
  // The loop runBackground runs; null until the background loop is attached.
  void setBackgroundLoop(CMBackgroundRunner* loop) { backgroundLoop_.store(loop, std::memory_order_release); }
  // The background loop on the calling thread until the quiesce; at once after a failed
  // start-up (the quiesce is complete) or without a loop.
  void runBackground();
  static CMReturnCode getTerminationReturnCode() { return CMQuiesceControl::getTerminationReturnCode(); }
  void diagDump() const override;
  void displayException(const char* unit, const char* function) const override;
  void dumpInternalTraceTables(int selector) const { diagnostics_->dumpInternalTraceTables(selector); }

  // ---- handle allocation and global variables ----
  // The next-handle counters (lock 3) and the global variables (lock 4) with the saving
  // of the global attributes; both live as long as the configuration.
  const CMNextHandleTable& getNextHandleTable() const { return *handleTable_; }
  CMGlobalVariables& getGlobalVariables() const { return *globalVariables_; }
  // Snapshot of the next permanent handle numbers in row order.
  std::array<int, kNextHandleRows> getNextPermanentHandles() const;
  int areGlobalAttributesChanged() const;

  // ---- loading ----
  // 1 while the stored configuration is being built at start-up.

  // ---- applications and plug-ins ----
  // The registered applications; the framework's own ("QJ", id 0) from start-up on.
  CMApplicationRegistry& applicationRegistry() const { return *applicationRegistry_; }

  // ---- requests, thread bindings, sessions and the background loop ----
  // Binds the registered session of the handle to the calling thread: 1, or 0 for
  // anything that is no session.
  int setActiveSession(const CMConfigHandle& handle);
  CMConfigHandle getActiveSessionHandle() const { return tracker_.getActiveSessionHandle(); }
  // "$$EXPORT": the configuration is exported to the file once no request is active.
  void setPendingExport(const char* fileName) { tracker_.setPendingExport(fileName); }
  CMRequestTracker& getRequestTracker() { return tracker_; }
  CMSessionManager& sessionManager();
  unsigned defineNewSession(const char* userId, CMConfigHandle& handle, const char* clientTime, int background);
  void endSession(const CMConfigHandle& handle);
  void scanForTimedOutSessions();
  // The now of the session time-out scan (the system clock until set).
  void setSessionClock(std::function<CMTime()> clock);
  // Writes the stored configuration to the export file (messages 47, 48, 49).
  void exportTo(const char* fileName) override;
  // Where the exports the configuration runs tell their progress, from the exporting
  // thread (null: nowhere); the report must outlive every export that may start.
  void setExportProgressReport(zebhost::ProgressReport* report) { exportProgress_.store(report); }
  // CMRequestHost
  int testContraction(int force) override;
  void deleteRemovedItems() override;
  void freeStorageDuringQuiesce() override;
  CMConfigItem* findRegisteredItem(const CMConfigHandle& handle, int load) override;
  void setHeartbeat(CMSessionItem& session) override;
  CMConfigHandle getBackgroundSessionHandle() const override;
  CMConfigMgrThread* adoptCallingThread() override;
  void removeEndedThread(CMConfigMgrThread* thread) override;
  // CMConfigMgrThreadOwner
  CMSessionItem* findSession(const CMConfigHandle& handle) override;
  void requestIsActive(CMSessionItem& session) override;
  void requestComplete(CMSessionItem& session) override;

  // ---- agents ----
  // Agent discovery, action requests and sets, and the launching of scheduled updates.
  // The background loop calls scanForAllAgents and scanScheduledUpdates once a pass; a
  // client's request runs runOnDemandUpdates.
  // Every node an application claims becomes or refreshes its agent item (object type
  // 34); busy locks skip the node until the next scan. scanForAgents asks at most once
  // per 10 seconds.
  void scanForAllAgents();
  void scanForAgents();
  // Every agent item (configuration agents, then plain agents); the items stay the
  // configuration's.
  std::vector<CMConfigItem*> returnAgents();
  // Takes the data a client collected for an agent; nothing uses it: 0.
  CMReturnCode updateAgentData(CMConfigHandle& handle, const char* text);
  CMRCActionSet* createActionSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors) override;
  CMRCActionRequest* createActionRequest(int actionType, const CMConfigHandle& itemHandle,
                                         const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                                         const CMAttributeSet* attributes, const char* resourceName,
                                         CMAuditLogRecord* auditRecord, const char* qualifier) override;
  // Starts the timed updates that are due and deletes the expired ones.
  void scanScheduledUpdates();
  // Runs the enabled on-demand updates (all, or those named exactly `name`), waits for
  // them and records their history: 0, or the first failure (a failed history copy
  // last). Appends the handle of each update launched to `handles` when given.
  unsigned runOnDemandUpdates(std::vector<CMConfigHandle>* handles, const char* name);
  unsigned createSchedUpdateHistory(CMScheduledUpdateItem& update);
  // The global variable "BACKGROUND_ACTION", or "$BACKGROUND" when there is none.
  std::string getBackgroundSchedUpdateName() const;

  // ---- import ----
  // The automatic import of the import folder on the calling thread, as background work:
  // each new file with its record one work unit, a failing file left for the next start.
  // 0, or the listing's failure (6036 widened: no import file).
  int autoImport();
  // Imports the export file at `path` (the ".cdi" suffix may be left off) in one work
  // unit: 0, or the refusal (6037 cannot be opened, 6053 not an export file) with
  // nothing imported. `imported` (when given) gets the items created or updated.
  unsigned importFile(const std::string& path, std::size_t* imported);

 protected:
  // Host threads entering the manager are adopted as manager threads of this
  // configuration.
  CMRecoverableThread* createThread() const override;

 private:
  // Start-up steps; each answers false when start-up ends there.
  void start(const char* serverInfo, CMSQLPathFactory& sqlPath);
  bool openDataBase();
  bool checkProduct();
  void createRootSets();
  bool openSQLPath(const char* serverInfo, CMSQLPathFactory& sqlPath);
  bool nameNode();
  bool loadConfigurationFromDatabase();
  void endStartUp(_StartStep step);

  // Registry pieces, under the registry lock.
  ConfigReference* lookUp(const CMConfigHandle& handle) const { return registry_.find(handle); }
  CMConfigItem* loadOnDemand(const CMConfigHandle& handle, int load) const;
  CMConfigMgrItemSet* rootSetAt(std::size_t index) const { return rootSets_.at(index).get(); }
  static int passesTreeTest(const CMObjectType& type, int tree);
  void releaseRemovedItems();

  const CM_Log& messages() const { return CMConfigEnvironment::getLog(); }
  CMConfigMgrLock& configLock(_ConfigLockType lock) const { return configLocks_[lock - 1]; }

  const zebhost::HostContext* host_;
  std::string dataBaseName_;
  CMConfigurationSettings settings_;
  std::atomic<int> configOK_{0};
  _StartStep startStep_ = kNotStarted;
  ItemMaker itemMaker_;  // under lock 1
  std::function<void(CMRCRequestSet*)> updateSender_;

  mutable std::array<CMConfigMgrLock, 9> configLocks_;
  CMConfigMgrLock crossGroupLock_;
  CMConfigMgrLock storageCleanUpLock_;

  std::unique_ptr<CMDataBase> database_;
  std::unique_ptr<CMNameService> nameService_;
  std::unique_ptr<CMSQLPathPort> sqlPath_;
  std::unique_ptr<CMComponentTrace> probeTrace_;
  std::unique_ptr<CMExternalSecurity> security_;
  std::unique_ptr<CMAuditLog> auditLog_;
  std::string originNodeName_;
  std::string realNodeName_;

  // Root sets in the order of kRootTypes; the registry under lock 2.
  std::vector<std::unique_ptr<CMConfigMgrItemSet>> rootSets_;
  mutable CMHandleRegistry registry_;

  CMTime timeVarsUpdated_;
  int migrationMode_ = 0;


  // The items removed while requests ran, deleted when the last request ends.
  mutable std::mutex threadsMutex_;
  CMConfigItemSet removedItems_;
  // The request gate of the ownership table: the request tracker's mutex and count.
  class RequestGate : public CMRequestGate {
   public:
    explicit RequestGate(CMConfiguration& configuration) : configuration_(configuration) {}
    void lockRequests() override { configuration_.tracker_.requestMutex().get(); }
    void unlockRequests() override { configuration_.tracker_.requestMutex().release(); }
    int activeRequestCount() const override { return static_cast<int>(configuration_.tracker_.activeRequestCount()); }

   private:
    CMConfiguration& configuration_;
  };
  mutable std::unique_ptr<RequestGate> requestGate_;
  mutable std::unique_ptr<CMConfigOwnershipTable> ownership_;
  mutable std::once_flag ownershipOnce_;
  CMConfigOwnershipTable& ownershipTable() const;

  // ---- handle allocation and global variables ----
  // The roles the two components ask of the configuration: the database's root record,
  // the quiesce flags and the session's ownership of the global variables.
  class GlobalAttributeHost : public CMRootAttributeStore,
                              public CMShutdownGate,
                              public CMConfigurationKindOwnership {
   public:
    explicit GlobalAttributeHost(CMConfiguration& configuration) : configuration_(configuration) {}
    void readRootAttributes(CMAttributeSet& set) const override;
    int writeRootAttributes(CMAttributeSet& set) override;
    int isShutdownRequested() const override { return configuration_.isQuiescing(); }
    void completeQuiesce() override { configuration_.completeQuiesce(); }
    unsigned acquireConfigurationOwnership(CMSessionItem& session, int kind) override;
    void releaseConfigurationOwnership(CMSessionItem& session, int kind) override;

   private:
    CMConfiguration& configuration_;
  };
  // Start-up: recovery of the units the database log still lists (cold or warm).
  bool recoverDataBase();
  // The database thread found a queued write it cannot apply: message 41 and a quiesce.
  void reportDataBaseError(const char* where);
  GlobalAttributeHost globalAttributeHost_{*this};
  std::unique_ptr<CMNextHandleTable> handleTable_;
  std::unique_ptr<CMGlobalVariables> globalVariables_;

  // ---- background errors, quiesce and shutdown, diagnostics ----
  class ShutdownSteps;
  class DiagnosticSources;
  std::atomic<int> loadingFromDatabase_{0};
  CMBackgroundErrorQueue backgroundErrors_{*this, CMBackgroundErrorSet::maxEntriesFromSettings()};
  // The request bookkeeping; the shutdown holds its mutex while it checks for requests
  // and sets its flag, so no request registers in between.
  CMRequestTracker tracker_{*this};
  std::unique_ptr<ShutdownSteps> shutdownSteps_;
  // Aliases, the handles of prototype-inherited signatures, contraction and the storage
  // clean-up over the registry and the requests (configuration_references.cpp); made
  // with the configuration, before start-up loads anything.
  class ReferenceParts;
  static std::shared_ptr<ReferenceParts> makeReferenceParts(CMConfiguration& configuration);
  std::shared_ptr<ReferenceParts> referenceParts_ = makeReferenceParts(*this);
  CMHandleReferences& references() const;
  CMQuiesceControl quiesce_;
  std::unique_ptr<DiagnosticSources> diagnosticSources_;
  std::unique_ptr<CMDiagnostics> diagnostics_;
  std::atomic<CMBackgroundRunner*> backgroundLoop_{nullptr};  // set after other threads run

  // Loading: a new item of the top level written at once, an automatic-import record of
  // the name, and the mark other parts read while the items are being built.
  CMConfigItem* createStoredItem(CMObjectType type, const CMResourceType& resourceType, const char* attributeText);
  void createAutoImportRecord(const char* name);

  // ---- applications, plug-ins and remote requests ----
  // The application of a resource type when it is not the framework's: 6086 into `rc`
  // and false when that application is not registered, else true with the application
  // (null for the framework's types).
  bool applicationOfResourceType(const CMResourceType& resourceType, CMApplication*& application,
                                 CMReturnCode* rc) const;
  // An installed-application item; it registers its application while it is made.
  CMConfigItem* makeInstalledApplication(const ItemSpec& spec);
  // A new handle for a request set; null during shutdown.
  CMConfigHandle newRequestSetHandle();
  std::unique_ptr<CMApplicationRegistry> applicationRegistry_;

  // ---- requests, thread bindings, sessions and the background loop ----
  // Takes an adopted thread that carries nothing out of the thread table.
  void releaseIfIdle(CMConfigMgrThread* thread);
  // Takes the adopted threads still in the thread table out with the configuration:
  // their objects name it as their owner.
  void releaseAdoptedThreads();

  std::atomic<zebhost::ProgressReport*> exportProgress_{nullptr};
  std::function<CMTime()> sessionClock_;  // under sessionsOnce_
  std::unique_ptr<CMSessionManager> sessionManager_;
  std::once_flag sessionsOnce_;
  // The host threads this configuration adopted (see configuration_sessions.cpp).
  static std::shared_ptr<CMAdoptedThreads> makeAdoptedThreads(CMConfiguration& configuration);
  std::shared_ptr<CMAdoptedThreads> adopted_ = makeAdoptedThreads(*this);
  // The background loop, once start-up succeeded with an SQL path (configuration_loop.cpp).
  class LoopHost;
  void createBackgroundLoop();
  std::function<CMTime()> loopClock_;
  // Shared pointers so that their deleters are bound where the parts are complete.
  std::shared_ptr<LoopHost> loopHost_;
  std::shared_ptr<CMEvent> loopEvent_;
  std::shared_ptr<CMManagerBackgroundLoop> loop_;
  // The loop as other threads see it: published once it is complete.
  std::atomic<CMManagerBackgroundLoop*> loopView_{nullptr};

  // ---- agents ----
  // The shared steps of creating requests and request sets: under lock 1 shared, null
  // during shutdown, the owning application's factory first, the framework's class
  // otherwise (configuration_apps.cpp).
  template <typename Request, typename FromApplication, typename Framework>
  Request* makeResourceRequest(const CMResourceType& resourceType, CMAuditLogRecord* auditRecord,
                               FromApplication fromApplication, Framework framework, const char* traceFormat,
                               const CMConfigHandle& itemHandle);
  template <typename Set, typename FromApplication, typename Framework>
  Set* makeRequestSet(int applicationId, FromApplication fromApplication, Framework framework,
                      const char* traceFormat);
  // Discovery and the launcher with what they ask of the configuration, made on first
  // use; a shared_ptr so that its deleter is bound where the parts are complete.
  class AgentParts;
  AgentParts& agentParts();
  std::once_flag agentPartsOnce_;
  std::shared_ptr<AgentParts> agentParts_;
  // ---- import ----
  // The configuration as the import sees it; made for each import.
  class ImportTarget;
};
