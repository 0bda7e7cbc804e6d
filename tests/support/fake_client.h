#pragma once
// FakeClient: the client port (CMConfigurationRun) for tests of the tables, over the role
// fakes of the test's TestPorts: client sessions made and kept here (their handles drawn
// from the directory fake, where they are registered while they live, and bound to
// threads through the session fake); items they own must outlive the fake. The affinities
// and product versions the test sets, and the agents it names. Items listed by type are
// those below the directory fake's root items. What a test did not give (the global
// variables, the background errors, the registry, the import's parts, the other client
// look-ups of items) fails the test when a table asks for it, and a look-up then
// finds nothing; a reference it cannot answer throws, so the request fails instead of
// going on with nothing.
//
// AnchoredFakes: a FakeClient and session bindings in the front end's anchor, where the
// start entry would put the configuration, for as long as it lives. Make one per test,
// after the TestPorts.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "manager/client_port.h"
#include "objectmodel/affinity.h"
#include "tests/support/test_ports.h"

class ZebSessionBindings;

namespace zebtest {

class FakeClient : public CMConfigurationRun {
 public:
  // Builds the directory and session fakes of `ports`.
  explicit FakeClient(TestPorts& ports);
  ~FakeClient() override;
  FakeClient(const FakeClient&) = delete;
  FakeClient& operator=(const FakeClient&) = delete;

  // ---- what the test sets ----
  void setInstalledAffinity(const CMAffinity& affinity) { installed_ = affinity; }
  // The affinity every user's profiles give while access is checked.
  void setProfileAffinity(const CMAffinity& affinity) { profile_ = affinity; }
  void setProductVersion(const std::string& productCode, const std::string& version);
  void setAgents(std::vector<CMConfigItem*> agents) { agents_ = std::move(agents); }
  void setGlobalVariables(CMGlobalVariables* variables) { variables_ = variables; }
  void setBackgroundErrors(CMBackgroundErrorQueue* errors) { errors_ = errors; }
  // What findManagedSystems answers from now on: the systems the test chooses for the
  // name and the host name it is asked with (without a finder the look-up fails the test).
  using ManagedSystemFinder =
      std::function<std::vector<CMConfigItem*>(const std::string& name, const std::string& hostName)>;
  void setManagedSystemFinder(ManagedSystemFinder finder) { systemFinder_ = std::move(finder); }
  // The audit log the client answers (none until set) and its application registry.
  void setAuditLog(CMAuditLog* log) { auditLog_ = log; }
  void setApplicationRegistry(CMApplicationRegistry* registry) { registry_ = registry; }
  // The sessions alive now.
  std::size_t sessionCount() const;
  // The codes startQuiesce was called with.
  std::vector<std::uint32_t> quiesceCodes() const;

  CMConfigurationPorts& ports() override { return ports_; }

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
  std::uint64_t registryVersion() override { return 0; }
  std::optional<std::vector<CMConfigItem*>> findManagedSystems(const char* name, const char* hostName,
                                                               int connectionType, _LockRequestType kind,
                                                               _WaitRequestType wait) override;
  std::vector<CMConfigItem*> agents() override { return agents_; }

  CMApplicationRegistry& applicationRegistry() override;
  CMGlobalVariables& globalVariables() override;
  CMBackgroundErrorQueue& backgroundErrors() override;
  CMAuditLog* auditLog() override { return auditLog_; }
  unsigned runOnDemandUpdates(const char* name, const std::function<unsigned(CMConfigItem&)>& mayRun) override;
  const CMImportService::Parts& importParts() override;
  const std::string& originNodeName() override { return originNode_; }
  CMComponentTrace* probeLayerTrace() override { return nullptr; }

  bool started() override { return true; }
  void runBackground() override {}
  int startQuiesce(const CMReturnCode& code) override;
  void finishQuiesce(const CMReturnCode& code) override;
  void dumpTraces(int selector) override;
  void diagDump() override;

 private:
  TestPorts& ports_;
  FakeDirectory& directory_;
  FakeSessions& sessions_;
  mutable std::mutex mutex_;  // guards the sessions and the quiesce codes
  std::map<CMConfigHandle, std::unique_ptr<CMUserSession>> byHandle_;
  std::vector<std::uint32_t> quiesceCodes_;
  CMAffinity installed_;
  CMAffinity profile_;
  std::map<std::string, std::string> versions_;
  std::vector<CMConfigItem*> agents_;
  CMGlobalVariables* variables_ = nullptr;
  CMBackgroundErrorQueue* errors_ = nullptr;
  std::string originNode_ = "TESTNODE";
  ManagedSystemFinder systemFinder_;
  CMAuditLog* auditLog_ = nullptr;
  CMApplicationRegistry* registry_ = nullptr;
};

class AnchoredFakes {
 public:
  explicit AnchoredFakes(TestPorts& ports);
  ~AnchoredFakes();
  AnchoredFakes(const AnchoredFakes&) = delete;
  AnchoredFakes& operator=(const AnchoredFakes&) = delete;

  FakeClient& client() { return client_; }
  ZebSessionBindings& bindings() { return *bindings_; }
  // A new session of the user, bound to the connection (0: bound to none), as 16
  // hexadecimal characters.
  std::string logOn(const std::string& user, std::uint64_t connectionId);

 private:
  FakeClient client_;
  std::unique_ptr<ZebSessionBindings> bindings_;
};

}  // namespace zebtest
