#pragma once
// CMClientPort: what the client tables ask of the configuration beyond the object
// model's roles (CMConfigurationPorts, reached through ports()): the sessions of
// clients, look-ups only a client makes, the application registry, the global
// variables, the background errors queued for clients, the agents found, on-demand runs
// of scheduled updates, and the parts an import runs over. A table sees this and the
// roles (whose headers come with this one), never the configuration itself, so its
// tests can run on the role fakes.
//
// CMConfigurationRun: the client port of the process's running configuration, with what
// the front end's entries do to it as a whole (start, background loop, stop, dumps).
// The front end's anchor holds one.
//
// Implementations are safe from any thread and take their own locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/lock_types.h"
#include "foundation/return_code.h"
#include "manager/import_service.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

class CMAffinity;
class CMApplicationRegistry;
class CMAuditLog;
class CMBackgroundErrorQueue;
class CMComponentTrace;
class CMConfigItem;
class CMGlobalVariables;
class CMObjectType;
class CMResourceType;
class CMSessionItem;
class CMUserSession;

class CMClientPort {
 public:
  virtual ~CMClientPort() = default;

  // The object model's roles of this configuration.
  virtual CMConfigurationPorts& ports() = 0;

  // ---- sessions of clients ----
  // The client session of that handle; null when there is none.
  virtual CMUserSession* findSession(const CMConfigHandle& handle) = 0;
  // A new client session of the user; its handle goes to `handle`. 0, or the refusal.
  virtual unsigned defineNewSession(const char* userId, CMConfigHandle& handle) = 0;
  virtual void endSession(const CMConfigHandle& handle) = 0;
  // The client session bound to the calling thread; null without one or when the bound
  // session is not a client's.
  virtual CMUserSession* activeUserSession() = 0;
  // Binds the session of that handle to the calling thread: 0, or not 0 when there is no
  // such session.
  virtual int bindSession(const CMConfigHandle& handle) = 0;
  // Binds the session (null: none) to the calling thread.
  virtual void bindSession(CMSessionItem* session) = 0;
  // The affinity a new session is given: from its user's profiles when access is
  // checked, else every installed application's.
  virtual CMAffinity profileAffinity(const CMSessionItem& session) = 0;
  virtual CMAffinity installedAffinity() = 0;
  // The product version of the product code into `buffer`; 0 when found.
  virtual int getProductVersion(const char* productCode, char* buffer, int length) = 0;

  // ---- look-ups only a client makes ----
  // The first item of the type named exactly `name` among the items in memory.
  virtual CMConfigItem* findNamed(const char* name, const CMObjectType& type, const CMResourceType& resourceType) = 0;
  // Appends a new handle (owned by the caller) of every matching item at any depth.
  virtual void getObjects(std::vector<CMCollectable*>& found, const CMObjectType* type,
                          const CMResourceType* resourceType, const char* filter) = 0;
  // Moves on whenever an item is registered or unregistered.
  virtual std::uint64_t registryVersion() = 0;
  // The managed systems of the name chosen by host name; nothing without a set of
  // managed-system groups.
  virtual std::optional<std::vector<CMConfigItem*>> findManagedSystems(const char* name, const char* hostName,
                                                                       int connectionType, _LockRequestType kind,
                                                                       _WaitRequestType wait) = 0;
  // The agents found so far.
  virtual std::vector<CMConfigItem*> agents() = 0;

  // ---- what the client tables run over ----
  virtual CMApplicationRegistry& applicationRegistry() = 0;
  virtual CMGlobalVariables& globalVariables() = 0;
  virtual CMBackgroundErrorQueue& backgroundErrors() = 0;
  // The audit log; null when none is kept.
  virtual CMAuditLog* auditLog() = 0;
  // Runs the on-demand scheduled updates of that name that `mayRun` lets run (it answers
  // 0, or the code that refuses the run).
  virtual unsigned runOnDemandUpdates(const char* name, const std::function<unsigned(CMConfigItem&)>& mayRun) = 0;
  // The parts an import of a client's document runs over.
  virtual const CMImportService::Parts& importParts() = 0;
  // The node name the configuration's errors carry.
  virtual const std::string& originNodeName() = 0;
  // The trace of the probe layer's entries; null when there is none.
  virtual CMComponentTrace* probeLayerTrace() = 0;
};

class CMConfigurationRun : public CMClientPort {
 public:
  // Whether the configuration started whole and is healthy.
  virtual bool started() = 0;
  // Runs the background loop on the calling thread until the configuration stops.
  virtual void runBackground() = 0;
  // Asks the configuration to stop with that code (not 0: it was stopping already).
  virtual int startQuiesce(const CMReturnCode& code) = 0;
  // Makes sure the configuration has stopped: quiesces it (with `code`) unless it is
  // stopping, and waits for the end of the stop.
  virtual void finishQuiesce(const CMReturnCode& code) = 0;
  // Dumps the internal trace tables of the selector (CMDiagnostics::_ComponentTraceSelector).
  virtual void dumpTraces(int selector) = 0;
  // Dumps the configuration's whole state.
  virtual void diagDump() = 0;
};

// The code the last configuration of the process stopped with.
CMReturnCode cmLastTerminationCode();
// Starts the process's configuration on the data base prefix and server, with the probe
// layer's trace (given to it) and the host's SQL path; never null: a failed start
// answers one that has not started().
std::unique_ptr<CMConfigurationRun> cmStartConfiguration(const char* dataBaseName, const char* serverInfo,
                                                         CMComponentTrace* probeTrace);
