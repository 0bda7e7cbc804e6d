#pragma once
// CMConfiguration: the one configuration manager of the process. Its constructor is the
// whole start-up: it becomes the runtime environment, reads its settings, opens the
// database, restores the handle counters and the global variables, checks and stamps
// the stored product, creates the 13 root sets, opens the host SQL path, names its node
// and loads the stored configuration. A step that fails ends start-up there with its
// message; the object is then quiesced and not healthy (isConfigOK 0) and never throws.
//
// Start-up makes the parts first, in the order they depend on each other (the locks,
// the owners of what start-up opens, the audit log, the handle registry, the request
// tracker, the quiesce control, the handle references, the next-handle counters and the
// global variables, the application registry, the diagnostics), then each role the
// object model declares (objectmodel/*_port.h) as an object of its own over references
// to them, handed out by store(), sessions(), ...; a part plays the ports the others ask
// of it (the tracker is the ownership table's request gate, the store keeps the root
// record, the quiesce control is the shutdown gate). The configuration itself keeps
// start-up, the ownership of its parts (the shutdown frees them, the diagnostics read
// them) and the quiesce, and plays the database's trace role; its adopted threads own
// the manager threads and bind their sessions. Owns the database, the SQL path, the
// name service, the root sets with their items and the work units. Safe from any thread:
// the registry, the root sets and the counters are guarded by the configuration locks
// named below, the per-thread tables by their own mutex.

#include <array>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agents/agent_discovery.h"
#include "agents/update_launcher.h"
#include "database/audit_log.h"
#include "database/data_base_internal_trace.h"
#include "foundation/component_trace.h"
#include "foundation/config_environment.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/time.h"
#include "manager/actual_role.h"
#include "manager/adopted_threads.h"
#include "manager/application_role.h"
#include "manager/background_error_queue.h"
#include "manager/background_role.h"
#include "manager/config_mgr_item_set.h"
#include "manager/config_export.h"
#include "manager/config_import.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/config_ownership_table.h"
#include "manager/configuration_settings.h"
#include "manager/diagnostics.h"
#include "manager/global_variables.h"
#include "manager/directory_role.h"
#include "manager/global_attribute_ports.h"
#include "manager/handle_references.h"
#include "manager/handle_registry.h"
#include "manager/item_factory_role.h"
#include "manager/next_handle_table.h"
#include "manager/opened_data_base.h"
#include "manager/opened_part.h"
#include "manager/quiesce_control.h"
#include "manager/request_tracker.h"
#include "manager/result_item_lookup.h"
#include "manager/session_manager.h"
#include "manager/session_role.h"
#include "manager/store_role.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sym_parm.h"

class CMEvent;
class CMManagerBackgroundLoop;
class CMApplicationRegistry;
class CMAttributeSet;
class CMDataBase;
class CMExternalSecurity;
class CMNameService;

namespace zebhost {
class HostContext;
class ProgressReport;
}

class CMConfiguration : public CMConfigEnvironment,
                        public CMConfigurationPorts,
                        public CMDataBaseTraceServices {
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
    // Sends an update set to the agents in place of the set's own exchange (tests record sets).
    std::function<void(CMRCRequestSet*)> sendUpdateSet;
    // The background loop's clock (the system clock when empty).
    std::function<CMTime()> loopClock;
    // The waits between polls of an agent's replies (a real sleep when empty).
    std::function<void(std::chrono::milliseconds)> agentSleeper;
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
  // Says on standard error, once per name and value, that the setting's value was not
  // understood and what is used instead, as every setting of the system does.
  static void reportSettingNotUnderstood(const char* name, const std::string& value, const char* used);
  // Whether the component trace of the selector (_ComponentTraceSelector 0 to 2) records;
  // 0 without a configuration.
  static int isComponentTraceActive(int selector);
  // The host SQL path of the configurations the host starts: pools of prepared requests
  // over the process's SQL engine, asking the configuration of the process (when there
  // is one) whether the host stops and whether the SQL trace records.
  static CMSQLPathFactory hostSQLPath();
  // Whether the host server is shutting down.
  int isCMSShuttingDown() const;

  // ---- roles ----
  // One object behind each port, each over the parts that do its job.
  CMStoreRole& store() override { return store_; }
  CMSessionRole& sessions() override { return sessions_; }
  CMBackgroundRole& background() override { return background_; }
  CMDirectoryRole& directory() override { return directory_; }
  CMItemFactoryRole& items() override { return items_; }
  CMApplicationRole& applications() override { return applications_; }
  CMActualRole& actuals() override { return actuals_; }
  CMHandlePort& handles() override { return directory_; }
  CMContractionPort& contraction() override { return directory_; }
  CMItemLockPort& itemLocks() override { return directory_; }
  CMNamePort& names() override { return directory_; }
  CMGlobalSymbolPort& globals() override { return applications_; }
  CMSqlRequestPort& sqlRequests() override { return applications_; }
  CMRuntimeStatePort& runtime() override { return applications_; }
  CMAgentPorts agents() override { return {globalVariables_, applications_, agentDiscovery_, directory_}; }
  const CMDirectoryRole& directory() const { return directory_; }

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
  // The configuration lock of that number (taken with get, given back with release).
  CMConfigMgrLock& configLock(_ConfigLockType lock) const { return configLocks_[lock - 1]; }
  CMNameService* getNameServiceObject() const { return nameService_.get(); }

  // ---- the parts ----
  // The next-handle counters (lock 3) and the global variables (lock 4) with the saving
  // of the global attributes; both live as long as the configuration.
  const CMNextHandleTable& getNextHandleTable() const { return handleTable_; }
  CMGlobalVariables& getGlobalVariables() const { return globalVariables_; }
  // The registered applications; the framework's own ("QJ", id 0) from start-up on.
  CMApplicationRegistry& applicationRegistry() const { return *applicationRegistry_; }
  CMRequestTracker& getRequestTracker() { return tracker_; }
  // Aliases, inherited signatures, contraction and the storage clean-up.
  CMHandleReferences& references() const { return references_; }
  CMBackgroundErrorQueue& backgroundErrors() { return backgroundErrors_; }
  CMDiagnostics& diagnostics() const { return diagnostics_; }
  // Agent discovery and the launching of scheduled and on-demand updates. The background
  // loop scans agents and scheduled updates once a pass; a client's request runs the
  // on-demand updates.
  CMAgentDiscovery& agentDiscovery() { return agentDiscovery_; }
  CMUpdateLauncher& updateLauncher() { return updateLauncher_; }
  // The export a client asks for, run when the last request ends.
  CMConfigExport& exports() { return exports_; }
  // The import of a named file (the host's command) and of the import folder.
  CMConfigImport& imports() { return imports_; }

  // ---- quiesce ----
  int isQuiescing() const;
  // Asks the manager to stop with the code: from now on nothing is found.
  int startQuiesce(const CMReturnCode& code) override;
  // Stops everything the configuration runs and frees what it holds, once: 1 when this
  // call did it.
  int completeQuiesce();
  int isQuiescingBecauseOfError() const { return quiesce_.isQuiescingBecauseOfError(); }
  // Reports a database failure met at `where` and quiesces with 6711.
  void dataBaseError(const char* where) { quiesce_.dataBaseError(where); }
  int isQuiesceComplete() const { return quiesce_.isQuiesceComplete(); }
  void waitForAllThreadsToFinish() { quiesce_.waitForAllThreadsToFinish(); }
  // Tells the shutdown when the last worker thread is gone (under the table's hold).
  void threadRemoved(int remaining) override;
  // The loop runBackground runs; null until the background loop is attached.
  void setBackgroundLoop(CMBackgroundRunner* loop) { backgroundLoop_.store(loop, std::memory_order_release); }
  // The background loop on the calling thread until the quiesce; at once after a failed
  // start-up (the quiesce is complete) or without a loop.
  void runBackground();
  // The code the last quiesce of the process recorded; 0 when none has run, so that a
  // client asking before the first start sees no stop that never happened.
  static CMReturnCode getTerminationReturnCode();

  // ---- the environment ----
  void diagDump() const override;
  void displayException(const char* unit, const char* function) const override;
  // Storage shortage: a shortage starts the storage clean-up thread unless one runs.
  void setMemoryShortage(int on) override { references_.setMemoryShortage(on); }

  // ---- the database's trace role, found through the environment ----
  int isDataBaseTraceActive() const override { return settings_.dataBaseTrace; }
  CMDataBase_InternalTraceTable* getDataBaseInternalTrace() override;

 public:
  // The background loop's session, the null handle before the loop exists
  // (configuration_loop.cpp). Work the configuration does of its own accord runs in it.
  CMConfigHandle getBackgroundSessionHandle() const;

 protected:
  // Host threads entering the manager are adopted as manager threads of this
  // configuration.
  CMRecoverableThread* createThread() const override { return adopted_.makeThread(); }

 private:

  // The shutdown's own step, once the database is gone (configuration_quiesce.cpp): the
  // node names, the application list, the handle registry, the root sets and the
  // removed items; every item, session and application goes.
  void deleteApplicationsAndItems();

  // Start-up steps; each answers false when start-up ends there.
  void start(const char* serverInfo, CMSQLPathFactory& sqlPath);
  bool openDataBase();
  bool checkProduct();
  void createRootSets();
  bool openSQLPath(const char* serverInfo, CMSQLPathFactory& sqlPath);
  bool nameNode();
  bool loadConfigurationFromDatabase();
  void endStartUp(_StartStep step);

  const CM_Log& messages() const { return CMConfigEnvironment::getLog(); }

  // Start-up: recovery of the units the database log still lists (cold or warm).
  bool recoverDataBase();
  // The database thread found a queued write it cannot apply: message 41 and a quiesce.
  void reportDataBaseError(const char* where);
  // Message 62, the settings and the trace flags they ask for, before any part is made.
  CMConfigurationSettings beginStartUp();

  // ---- start-up makes the settings first, then the parts in the order they depend on
  // each other, then the roles over them ----
  const zebhost::HostContext* host_;
  std::string dataBaseName_;
  CMConfigurationSettings settings_;
  std::atomic<int> configOK_{0};
  _StartStep startStep_ = kNotStarted;

  mutable std::array<CMConfigMgrLock, 9> configLocks_;
  CMConfigMgrLock crossGroupLock_;
  CMConfigMgrLock storageCleanUpLock_;

  // Opened by start-up and closed by the shutdown: the roles ask the owners each time.
  // The database's owner posts a backup's failures through the background role, made
  // later (a backup runs only once start-up is over).
  CMOpenedDataBase database_{background_};
  CMOpened<CMNameService> nameService_;
  CMOpened<CMSQLPathPort> sqlPath_;
  CMOpened<CMComponentTrace> probeTrace_;  // closed when the probe trace is off
  CMOpened<CMExternalSecurity> security_;
  std::string originNodeName_;
  std::string realNodeName_;

  CMAuditLog auditLog_;
  // Root sets in the order of kRootTypes; the registry under lock 2.
  CMDirectoryRole::RootSets rootSets_;
  mutable CMHandleRegistry registry_;
  std::atomic<int> loadingFromDatabase_{0};

  // The request bookkeeping, also the ownership table's request gate; the shutdown holds
  // its mutex while it checks for requests and sets its flag, so no request registers
  // in between.
  CMRequestTracker tracker_{{quiesce_, references_, items_, exports_, directory_, adopted_, globalVariables_,
                             [this] { return getBackgroundSessionHandle(); }}};
  // The quiesce control, also the shutdown gate of the counters and the variables.
  CMQuiesceControl quiesce_;
  // Aliases, the handles of prototype-inherited signatures, contraction and the storage
  // clean-up over the registry and the requests; made with the configuration, before
  // start-up loads anything. The clean-up is background work: it runs on the loop's clock.
  mutable CMHandleReferences references_{{registry_, configLock(kHandleRegistryLock),
                                          configLock(kInheritedSignatureLock), storageCleanUpLock_, directory_,
                                          tracker_, background_, items_, loopClock_}};

  // The next-handle counters (lock 3) and the global variables (lock 4), kept in the
  // store's root record; a session owns the variables while its client changes them.
  CMNextHandleTable handleTable_{configLock(kHandleIdLock), store_, quiesce_, messages()};
  mutable CMGlobalVariables globalVariables_{configLock(kGlobalVariablesLock), handleTable_, store_, sessions_, sessions_,
                                             applications_, quiesce_};
  // The shutdown closes it under lock 1.
  CMOpened<CMApplicationRegistry> applicationRegistry_;
  CMBackgroundErrorQueue backgroundErrors_{background_, CMBackgroundErrorSet::maxEntriesFromSettings()};
  mutable CMDiagnostics diagnostics_{{*this, configLocks_, crossGroupLock_, tracker_, probeTrace_, sqlPath_, database_,
                                      sessions_, background_}};

  // ---- the roles, over the parts above (configuration.cpp) ----
  CMDirectoryRole directory_;
  // Offered to result and error records once start-up succeeded.
  CMDirectoryItemLookup itemLookup_{directory_};
  CMConfigOwnershipTable ownership_{directory_, tracker_};
  CMSessionRole sessions_{{security_, ownership_, adopted_, directory_, directory_, items_, messages(), applications_}};
  CMBackgroundRole background_;
  CMApplicationRole applications_;
  CMItemFactoryRole items_;
  CMActualRole actuals_;
  CMStoreRole store_;
  CMConfigExport exports_{{store_, directory_, globalVariables_, messages()}};
  CMConfigImport imports_{
      {*this, store_, directory_, items_, applications_, applicationRegistry_, globalVariables_, nameService_}};
  // They ask their ports only when they scan or run: what start-up opens later (the SQL
  // path, the registry) is read then. The applications claim the nodes; the sessions
  // and the background role give an update run its session and thread.
  CMAgentDiscovery agentDiscovery_{{*this, applications_, messages()}};
  CMUpdateLauncher updateLauncher_{{*this, sessions_, background_, &messages()}};

  std::atomic<CMBackgroundRunner*> backgroundLoop_{nullptr};  // set after other threads run

  // Loading: a new item of the top level written at once, an automatic-import record of
  // the name.
  CMConfigItem* createStoredItem(CMObjectType type, const CMResourceType& resourceType, const char* attributeText);
  void createAutoImportRecord(const char* name);

  // The owner of the manager threads, which adopts host threads and binds their
  // sessions; the environment's createThread makes its threads (hence mutable).
  mutable CMAdoptedThreads adopted_{{*this, tracker_, directory_, store_, quiesce_, globalVariables_}};
  // The background loop, once start-up succeeded with an SQL path (configuration_loop.cpp).
  void createBackgroundLoop();
  std::function<CMTime()> loopClock_;
  // Shared pointers so that their deleters are bound where the parts are complete.
  std::shared_ptr<CMEvent> loopEvent_;
  std::shared_ptr<CMManagerBackgroundLoop> loop_;
  // The loop as other threads see it: published once it is complete.
  std::atomic<CMManagerBackgroundLoop*> loopView_{nullptr};
};
