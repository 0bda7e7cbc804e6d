/*
 * Builds the configuration, brings it up from its database and takes it down again. The
 * constructor wires the parts together by reference and then runs start, a fixed sequence in which
 * a failing step ends the run early and leaves configOK_ unset. That flag alone decides what
 * follows: the configuration is opened for work with its lookup, memory notices and background
 * loop, or a quiesce is completed at once. Callers therefore get an object either way and learn
 * the outcome from its state. The destructor withdraws lookup and notices before it quiesces.
 */
#include "manager/configuration.h"

#include <cstring>

#include "database/audit_log.h"
#include "database/data_base.h"
#include "database/name_service.h"
#include "foundation/text_utils.h"
#include "host/host_context.h"
#include "host/host_info.h"
#include "host/setting_report.h"
#include "host/shared_library.h"
#include "host/trace.h"
#include "manager/application_registry.h"
#include "manager/config_work_unit.h"
#include "manager/global_variables.h"
#include "manager/next_handle_table.h"
#include "manager/security_profile.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");

// A line of the given trace class, formatted only when the class is on.
template <typename... Args>
void trace(unsigned traceClass, const char* format, Args... args) {
  // The caller evaluates the arguments even when the class is off; only the formatting is saved.
  // They are passed on in printf style, so a string has to come as c_str().
  if (kTrace.on(traceClass)) zebhost::tracePrintf(kTrace.name(), format, args...);
}

// Message 62 names this routine as the library's entry.
void startUpEntry() {}

// The probe trace is owned from start-up on; it is not kept when its setting is off.
std::unique_ptr<CMComponentTrace> keptProbeTrace(CMComponentTrace* probeTrace, int on) {
  // Ownership is taken before the setting is looked at, so a trace that is switched off is deleted
  // here. A null trace passes through as null.
  std::unique_ptr<CMComponentTrace> owned(probeTrace);
  if (!on) owned.reset();
  return owned;
}

}  // namespace

// The position of a type here is the position of its set in rootSets_. Raising kRootSetCount
// without adding a type still compiles and leaves a trailing entry of 0.
const std::array<int, CMConfiguration::kRootSetCount> CMConfiguration::kRootTypes = {
    CMObjectType::kUserSession,      CMObjectType::kManagedSystemGroup, CMObjectType::kResourceModelRoot,
    CMObjectType::kGroupModelRoot,   CMObjectType::kSystemModelRoot,    CMObjectType::kSelectionGroup,
    CMObjectType::kConfigAgent,      CMObjectType::kScheduledUpdate,    CMObjectType::kInstalledApplication,
    CMObjectType::kAutoImportedData, CMObjectType::kSavedBackgroundError,
    CMObjectType::kBackgroundSearchTransaction, CMObjectType::kVantorAgent,
};

// Members are built in the order the class declares them, whatever the order here: settings_ needs
// host_, and probeTrace_ needs settings_. Several parts receive references to members that are
// built after them, so their constructors may only keep these references, not use them.
CMConfiguration::CMConfiguration(const char* dataBaseName, const char* serverInfo, CMComponentTrace* probeTrace,
                                 CMSQLPathFactory sqlPath, Options options)
    // The allocator's memory notices reach setMemoryShortage only once start-up is over:
    // the handle references it needs are members built after the environment.
    : CMConfigEnvironment(false),
      host_(options.host != nullptr ? options.host : &zebhost::HostContext::process()),
      dataBaseName_(dataBaseName != nullptr ? dataBaseName : CMDataBase::kDefaultName),
      settings_(beginStartUp()),
      crossGroupLock_("Cross Group Lock", CMConfigMgrLock::kCrossGroupLevel),
      storageCleanUpLock_(nullptr, 0),
      probeTrace_(keptProbeTrace(probeTrace, settings_.probeTrace)),
      quiesce_({configLock(kQuiesceLock), tracker_, getThreadTable(), backgroundLoop_, backgroundErrors_, database_,
                nameService_, sqlPath_, [this] { deleteApplicationsAndItems(); }, messages()}),
      applicationRegistry_(std::make_unique<CMApplicationRegistry>(
          applications_, store_, CMConfigEnvironment::getLog(),
          host_->lookupSetting("ZEB_PLUGIN_DIR").value_or(zebhost::installedLibraryDirectory()))),
      directory_({registry_, configLock(kHandleRegistryLock), rootSets_, references(), handleTable_, database_,
                  nameService_, crossGroupLock_, quiesce_, messages()}),
      background_({tracker_, backgroundErrors_, globalVariables_, quiesce_, sessions_, getThreadTable(), adopted_,
                   loadingFromDatabase_, *this}),
      applications_({configLock(kApplicationListLock), applicationRegistry_, globalVariables_, sqlPath_, references(),
                     quiesce_, CMConfigEnvironment::getLog()},
                    kProductVersion),
      items_({directory_, applications_, sessions_, *this}, std::move(options.itemMaker)),
      actuals_({configLock(kApplicationListLock), applicationRegistry_, globalVariables_, directory_, quiesce_, *this},
               std::move(options.sendUpdateSet), std::move(options.agentSleeper)),
      store_({database_, tracker_, auditLog_, globalVariables_, diagnostics_}),
      loopClock_(std::move(options.loopClock)) {
  // The scope's answer is ignored, since the exception handler gives 0 just as a normal end does.
  // An exception leaves start before its last statement, so configOK_ stays unset and the failure
  // branch below runs.
  runRecoveryScope(
      "ZEBCCONF", "CMConfiguration::CMConfiguration",
      [&] {
        start(serverInfo, sqlPath);
        return 0;
      },
      [](const CMException&) { return 0; });
  if (configOK_.load()) {
    quiesce_.setHealthy(1);
    itemLookup_.offer();
    // From here the quiesce limit applies, measured against what start-up took.
    openMemoryNotices();
    createBackgroundLoop();
  } else {
    completeQuiesce();
  }
}

CMConfiguration::~CMConfiguration() {
  // The handle table goes before the database.
  if (database_ != nullptr) database_->setHandleCounterSource(nullptr);
  itemLookup_.withdraw();
  closeMemoryNotices();
  quiesce_.completeQuiesceIfNeeded();
  adopted_.release();
}

// Runs from the initializer list while later members do not exist yet, so it may touch only the
// base and members declared before settings_. A member stored here but declared later would be
// overwritten by its own initialization.
CMConfigurationSettings CMConfiguration::beginStartUp() {
  // The date and time are those of compiling this source, not of the start.
  messages().LogMessage(62, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&startUpEntry)),
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)), __DATE__, __TIME__);
  CMConfigurationSettings settings = CMConfigurationSettings::read(*host_);
  recoveryEnabled_.store(settings.errorRecovery, std::memory_order_relaxed);
  setTraceFlags(settings.internalTraceLevel);
  traceSize_.store(settings.internalTraceSize, std::memory_order_relaxed);
  return settings;
}

// Null when there is no environment or when it is of another class.
CMConfiguration* CMConfiguration::getConfiguration() {
  return dynamic_cast<CMConfiguration*>(CMConfigEnvironment::getConfigEnvironment());
}

// With a default of "5", a setting of "9" gives "9" and a missing setting gives "5". With a null
// default and no setting, result keeps what the caller put in it.
void CMConfiguration::getEnvironmentVariable(std::string& result, const char* name, const char* defaultValue) {
  if (defaultValue != nullptr) result = defaultValue;
  if (std::optional<std::string> text = zebhost::HostContext::process().lookupSetting(name)) result = *text;
}

void CMConfiguration::reportSettingNotUnderstood(const char* name, const std::string& value, const char* used) {
  zebhost::reportSettingNotUnderstood(name, value, used);
}

// ---- start-up ----

void CMConfiguration::start(const char* serverInfo, CMSQLPathFactory& sqlPath) {
  if (!openDataBase()) return;
  if (database_ != nullptr && CMDataBase::getRelationalStore() == nullptr && settings_.nameService) {
    nameService_.open(std::make_unique<CMNameService>());
    nameService_->start();
  }
  CMAttributeSet globals;
  store_.readRootAttributes(globals);
  // The counters are loaded before the first save below, which would otherwise store counters that
  // had not been read yet.
  if (!handleTable_.loadCounters(globals)) {
    endStartUp(kRepairFailed);
    return;
  }
  // Only now: a save before would store the counters as they stand before loading.
  if (database_ != nullptr) database_->setHandleCounterSource(&handleTable_);
  globalVariables_.loadGlobalVariables(globals);
  store_.saveGlobalAttributes(0);
  if (!checkProduct()) return;
  // The stamp is stored at once, so a database that was read once is never taken for a
  // new one again.
  store_.saveGlobalAttributes(0);
  createRootSets();
  applicationRegistry_->defineNewApplication(kProductCode, nullptr, nullptr);
  if (!openSQLPath(serverInfo, sqlPath)) return;
  security_.open(std::make_unique<CMExternalSecurity>(messages()));
  if (!nameNode()) return;
  if (!loadConfigurationFromDatabase()) {
    startStep_ = kLoadFailed;
    return;
  }
  // Set before the flag, so a thread that sees configOK_ non-zero also sees this step.
  startStep_ = kStarted;
  configOK_.store(1);
}

// Only records the step; the caller has to return by itself to end the sequence.
void CMConfiguration::endStartUp(_StartStep step) { startStep_ = step; }

bool CMConfiguration::openDataBase() {
  database_.open(std::make_unique<CMDataBase>(dataBaseName_.c_str(), &messages()));
  if (!database_->isOpen()) {
    trace(zebhost::kTraceError, "Error creating Data Base");
    endStartUp(kDataBaseNotOpen);
    return false;
  }
  // Committed units carry their audit records to the log.
  database_->setAuditLog(&auditLog_);
  // Installed before recovery, so that database errors met during recovery are reported too.
  database_->setDataBaseErrorHandler([this](const char* where) { reportDataBaseError(where); });
  return recoverDataBase();
}

void CMConfiguration::createRootSets() {
  for (std::size_t i = 0; i < kRootTypes.size(); ++i) rootSets_.push_back(std::make_unique<CMConfigMgrItemSet>());
}

bool CMConfiguration::openSQLPath(const char* serverInfo, CMSQLPathFactory& sqlPath) {
  // An empty factory leaves sqlPath_ null, which fails start-up just as a path that does not open.
  if (sqlPath) sqlPath_.open(sqlPath(serverInfo, &CMConfigEnvironment::getLog()));
  if (sqlPath_ == nullptr || !sqlPath_->isPathOpen()) {
    trace(zebhost::kTraceError, "Error creating SQL Manager");
    endStartUp(kSqlPathClosed);
    return false;
  }
  return true;
}

bool CMConfiguration::nameNode() {
  // The host name is cut to 100 characters, so the result has at most 108; host "alpha" gives
  // "alpha::CONFIG".
  originNodeName_ = zebhost::hostName().substr(0, 100) + "::CONFIG";
  std::string realNode;
  if (host_->getRealNodeName(realNode) != 0) {
    messages().LogError(4, 23, "CANT_FIND_REALNODE", "CMConfiguration::Constructor", 0);
    endStartUp(kRealNodeMissing);
    return false;
  }
  realNodeName_ = realNode;
  trace(zebhost::kTraceDetail, "Originnode is %s  RealNodeName is %s", originNodeName_.c_str(),
                realNodeName_.c_str());
  return true;
}

// ---- accessors ----

CMDataBase_InternalTraceTable* CMConfiguration::getDataBaseInternalTrace() {
  // The table belongs to the database, so the pointer must not be kept beyond it.
  return database_ != nullptr ? &database_->getInternalTrace() : nullptr;
}
