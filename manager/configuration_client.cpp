/*
 * Carries the client interface's calls over to one configuration. Most members pick the component
 * that holds the answer, such as the session manager, the applications or the directory, and hand
 * back its result unchanged, so errors and nulls reach the caller as they are. Only the start and
 * stop calls combine several pieces of the configuration's state. A front end obtains a client
 * from cmStartConfiguration, asks started() whether start-up got through, and ends with
 * startQuiesce and finishQuiesce, or with finishQuiesce alone.
 */
#include "manager/configuration_client.h"

#include <utility>

#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"

CMConfigurationClient::CMConfigurationClient(CMConfiguration& configuration) : configuration_(configuration) {}

// The pointer must not be null, because it is dereferenced at once to bind the reference. That
// works because owned_ is declared before configuration_ and so has already taken the object over.
CMConfigurationClient::CMConfigurationClient(std::unique_ptr<CMConfiguration> owned)
    : owned_(std::move(owned)), configuration_(*owned_) {}

// Defined here because destroying the unique_ptr needs the complete CMConfiguration, which the
// header only declares.
CMConfigurationClient::~CMConfigurationClient() = default;

CMConfigurationPorts& CMConfigurationClient::ports() { return configuration_; }

CMUserSession* CMConfigurationClient::findSession(const CMConfigHandle& handle) {
  return configuration_.sessions().manager().findSession(handle);
}

// The session manager fills in the handle. Its last two arguments are fixed at nullptr and 0, so a
// client cannot supply them.
unsigned CMConfigurationClient::defineNewSession(const char* userId, CMConfigHandle& handle) {
  return configuration_.sessions().manager().defineNewSession(userId, handle, nullptr, 0);
}

void CMConfigurationClient::endSession(const CMConfigHandle& handle) {
  configuration_.sessions().manager().endSession(handle);
}

// Null when no session is active, and also when the active session item is of another class than
// CMUserSession; a caller cannot tell the two apart.
CMUserSession* CMConfigurationClient::activeUserSession() {
  return dynamic_cast<CMUserSession*>(configuration_.sessions().getActiveSession());
}

// Binding by handle reports a result to the caller, whereas the overload that takes the item
// reports nothing.
int CMConfigurationClient::bindSession(const CMConfigHandle& handle) {
  return configuration_.sessions().setActiveSession(handle);
}

void CMConfigurationClient::bindSession(CMSessionItem* session) { configuration_.sessions().setActiveSession(session); }

CMAffinity CMConfigurationClient::profileAffinity(const CMSessionItem& session) {
  return configuration_.applications().profileAffinity(session, configuration_.sessions());
}

CMAffinity CMConfigurationClient::installedAffinity() { return configuration_.applications().installedAffinity(); }

int CMConfigurationClient::getProductVersion(const char* productCode, char* buffer, int length) {
  return configuration_.applications().getProductVersion(productCode, buffer, length);
}

CMConfigItem* CMConfigurationClient::findNamed(const char* name, const CMObjectType& type,
                                               const CMResourceType& resourceType) {
  return configuration_.directory().find(name, type, resourceType);
}

void CMConfigurationClient::getObjects(std::vector<CMCollectable*>& found, const CMObjectType* type,
                                       const CMResourceType* resourceType, const char* filter) {
  configuration_.directory().getObjects(found, type, resourceType, filter);
}

std::uint64_t CMConfigurationClient::registryVersion() { return configuration_.directory().registryVersion(); }

// An empty optional is a different answer from an empty vector, so callers must test the optional
// before they read the list.
std::optional<std::vector<CMConfigItem*>> CMConfigurationClient::findManagedSystems(const char* name,
                                                                                   const char* hostName,
                                                                                   int connectionType,
                                                                                   _LockRequestType kind,
                                                                                   _WaitRequestType wait) {
  return configuration_.directory().findManagedSystem(name, hostName, connectionType, kind, wait);
}

std::vector<CMConfigItem*> CMConfigurationClient::agents() { return configuration_.agentDiscovery().returnAgents(); }

CMApplicationRegistry& CMConfigurationClient::applicationRegistry() { return configuration_.applicationRegistry(); }

CMGlobalVariables& CMConfigurationClient::globalVariables() { return configuration_.getGlobalVariables(); }

CMBackgroundErrorQueue& CMConfigurationClient::backgroundErrors() { return configuration_.backgroundErrors(); }

CMAuditLog* CMConfigurationClient::auditLog() { return configuration_.store().getAuditLog(); }

unsigned CMConfigurationClient::runOnDemandUpdates(const char* name,
                                                   const std::function<unsigned(CMConfigItem&)>& mayRun) {
  return configuration_.updateLauncher().runOnDemandUpdates(nullptr, name, mayRun);
}

const CMImportService::Parts& CMConfigurationClient::importParts() { return configuration_.imports().parts(); }

const std::string& CMConfigurationClient::originNodeName() { return configuration_.getOriginNodeName(); }

CMComponentTrace* CMConfigurationClient::probeLayerTrace() { return configuration_.getProbeLayerTraceTable(); }

// Both tests are needed: a configuration can be in order while its start is still at an earlier
// step, and one that reached kStarted may no longer be OK.
bool CMConfigurationClient::started() {
  return configuration_.isConfigOK() != 0 && configuration_.getStartStep() == CMConfiguration::kStarted;
}

void CMConfigurationClient::runBackground() { configuration_.runBackground(); }

int CMConfigurationClient::startQuiesce(const CMReturnCode& code) { return configuration_.startQuiesce(code); }

// Can be called in any state of the stop. With no stop begun, it starts one with the given code
// and completes it; with one already under way, for example after a database error, it only
// completes it and the code goes unused; once complete, it does nothing.
void CMConfigurationClient::finishQuiesce(const CMReturnCode& code) {
  if (configuration_.isQuiesceComplete()) return;
  if (!configuration_.isQuiescing()) configuration_.startQuiesce(code);
  configuration_.completeQuiesce();
}

void CMConfigurationClient::dumpTraces(int selector) { configuration_.diagnostics().dumpInternalTraceTables(selector); }

void CMConfigurationClient::diagDump() { configuration_.diagDump(); }

// Asks the class, not an instance, so it can be called when no configuration exists.
CMReturnCode cmLastTerminationCode() { return CMConfiguration::getTerminationReturnCode(); }

// The returned run owns the new configuration, and destroying the run destroys it. A non-null
// result shows only that the objects were made, so the caller still has to ask started().
std::unique_ptr<CMConfigurationRun> cmStartConfiguration(const char* dataBaseName, const char* serverInfo,
                                                         CMComponentTrace* probeTrace) {
  return std::make_unique<CMConfigurationClient>(
      std::make_unique<CMConfiguration>(dataBaseName, serverInfo, probeTrace, CMConfiguration::hostSQLPath()));
}
