/*
 * Binds the abstract client interface to the concrete configuration. Every override works through
 * the one reference, so it behaves alike whichever constructor was used; the two differ only in
 * who destroys the configuration. Callers that hold the object as a CMConfigurationRun need no
 * knowledge of CMConfiguration, which is only forward-declared here.
 */
#pragma once
// CMConfigurationClient: the configuration as its clients see it (CMConfigurationRun),
// over a configuration it owns (the one the front end's start makes) or one it only
// refers to (a test's, or one a host holds itself).

#include <memory>

#include "manager/client_port.h"

// Enough for a pointer and a reference member; code that uses what configuration() returns must
// include the full class itself.
class CMConfiguration;

class CMConfigurationClient final : public CMConfigurationRun {
 public:
  // The configuration must outlive this client, which keeps only a reference to it.
  explicit CMConfigurationClient(CMConfiguration& configuration);
  explicit CMConfigurationClient(std::unique_ptr<CMConfiguration> owned);
  ~CMConfigurationClient() override;
  // A copy could not share the sole ownership, and its reference would dangle once the owning
  // client was gone.
  CMConfigurationClient(const CMConfigurationClient&) = delete;
  CMConfigurationClient& operator=(const CMConfigurationClient&) = delete;

  // Gives modifiable access even through a const client, since constness does not extend to what a
  // reference member refers to.
  CMConfiguration& configuration() const { return configuration_; }

  CMConfigurationPorts& ports() override;

  CMUserSession* findSession(const CMConfigHandle& handle) override;
  unsigned defineNewSession(const char* userId, CMConfigHandle& handle) override;
  void endSession(const CMConfigHandle& handle) override;
  CMUserSession* activeUserSession() override;
  int bindSession(const CMConfigHandle& handle) override;
  void bindSession(CMSessionItem* session) override;
  CMAffinity profileAffinity(const CMSessionItem& session) override;
  CMAffinity installedAffinity() override;
  int getProductVersion(const char* productCode, char* buffer, int length) override;

  CMConfigItem* findNamed(const char* name, const CMObjectType& type, const CMResourceType& resourceType) override;
  void getObjects(std::vector<CMCollectable*>& found, const CMObjectType* type, const CMResourceType* resourceType,
                  const char* filter) override;
  std::uint64_t registryVersion() override;
  std::optional<std::vector<CMConfigItem*>> findManagedSystems(const char* name, const char* hostName,
                                                               int connectionType, _LockRequestType kind,
                                                               _WaitRequestType wait) override;
  std::vector<CMConfigItem*> agents() override;

  CMApplicationRegistry& applicationRegistry() override;
  CMGlobalVariables& globalVariables() override;
  CMBackgroundErrorQueue& backgroundErrors() override;
  CMAuditLog* auditLog() override;
  unsigned runOnDemandUpdates(const char* name, const std::function<unsigned(CMConfigItem&)>& mayRun) override;
  const CMImportService::Parts& importParts() override;
  const std::string& originNodeName() override;
  CMComponentTrace* probeLayerTrace() override;

  bool started() override;
  void runBackground() override;
  int startQuiesce(const CMReturnCode& code) override;
  void finishQuiesce(const CMReturnCode& code) override;
  void dumpTraces(int selector) override;
  void diagDump() override;

 private:
  // Null when the client only refers to a configuration. It must stay declared before
  // configuration_: members are initialised in this order, and the owning constructor binds the
  // reference from this pointer.
  std::unique_ptr<CMConfiguration> owned_;
  CMConfiguration& configuration_;
};
