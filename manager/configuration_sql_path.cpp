// The host SQL path of the configurations the host starts, and what the path asks of
// its configuration: whether the host stops and whether the SQL trace records.

#include "agents/sql_resource_manager.h"
#include "foundation/config_mgr_thread.h"
#include "host/host_context.h"
#include "host/sqlfront/sql_engine.h"
#include "manager/configuration.h"
#include "manager/quiesce_control.h"

int CMConfiguration::isComponentTraceActive(int selector) {
  const CMConfiguration* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  switch (selector) {
    case CMDiagnostics::kProbeLayerTrace:
      return configuration->settings_.probeTrace;
    case CMDiagnostics::kDataBaseTrace:
      return configuration->settings_.dataBaseTrace;
    case CMDiagnostics::kSQLTrace:
      return configuration->settings_.sqlTrace;
    default:
      return 0;
  }
}

int CMConfiguration::isCMSShuttingDown() const {
  return CMQuiesceControl::isHVSShuttingDown(host_->getServerState());
}

CMSQLPathFactory CMConfiguration::hostSQLPath() {
  CM_SQL_ResourceManager::Services services;
  // The path is made while its configuration is constructed, so the configuration is
  // looked up at each use, not captured.
  services.isCMSShuttingDown = [] {
    const CMConfiguration* configuration = getConfiguration();
    return configuration != nullptr ? configuration->isCMSShuttingDown() : 0;
  };
  services.traceIsActive = [] { return isComponentTraceActive(CMDiagnostics::kSQLTrace); };
  services.setting = [](const char* name, const char* defaultValue) {
    std::string value;
    getEnvironmentVariable(value, name, defaultValue);
    return value;
  };
  services.sleeper = CMConfigMgrThread::defaultSleeper();
  services.engine = &zebhost::processSqlEngine();
  return CM_SQL_ResourceManager::factory(std::move(services));
}
