// The configuration's agents and scheduled updates: agent discovery and the launching of
// scheduled and on-demand updates, each a component of its own, and what they ask of the
// configuration: who claims a node, and the session and thread of an update run.

#include <memory>
#include <string>

#include "agents/agent_discovery.h"
#include "agents/update_launcher.h"
#include "foundation/config_mgr_thread.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/profile_affinity.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/session_item.h"

namespace {

// The affinity of an update's session without access checking: every application.
constexpr const char* kAllApplications = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
// The session mode of an update run (update mode).
constexpr int kUpdateMode = 1;

}  // namespace

// Plays two sides at once: it answers the questions that discovery and the launcher ask of the
// configuration, and it is the agent port handed to other callers. It keeps no data of its own
// beyond the two components. Lookups go to the registry, sessions, directory and global variables
// of the configuration, and application lookups are made under lock 1.
class CMConfiguration::AgentParts : public CMAgentClaims, public CMUpdateRunHost, public CMAgentPort {
 public:
  explicit AgentParts(CMConfiguration& configuration)
      : configuration_(configuration),
        discovery(configuration, *this, configuration.messages()),
        launcher(configuration, *this, &configuration.messages()) {}

  // Asks the applications in registry order and stops at the first that claims the node, so when
  // two would claim it the earlier one wins. applicationId is written only with kClaimed.
  _Claim whoseAgent(const char* node, int& applicationId) override {
    CMLockGuard hold(configuration_.configLock(kApplicationListLock), kLockExclusive, kLockNoWait);
    // The lock is tried without waiting. A refusal is kBusy, not kUnclaimed: no application was
    // asked, so nothing is known about the node yet.
    if (!hold.granted()) return kBusy;
    if (configuration_.applicationRegistry_ == nullptr) return kUnclaimed;
    for (const CMApplication* application : configuration_.applicationRegistry_->applications()) {
      if (application->isThisYourAgent(node)) {
        applicationId = application->getApplicationId();
        return kClaimed;
      }
    }
    return kUnclaimed;
  }

  CMConfigHandle getActiveSessionHandle() const override {
    const CMSessionItem* session = configuration_.sessions_.getActiveSession();
    return session != nullptr ? session->getHandle() : CMConfigHandle();
  }

  // Creates a session for the user, prepares it and makes it the active one. A null handle means
  // that no session was set up, and the active session is then left as it was.
  CMConfigHandle startUpdateSession(const char* userId) override {
    CMSessionManager& sessions = configuration_.sessions_.manager();
    CMConfigHandle handle;
    sessions.defineNewSession(userId, handle, nullptr, 1);
    CMUserSession* session = sessions.findSession(handle);
    // defineNewSession reports through the handle, so the session is looked up again to learn
    // whether it exists.
    if (session == nullptr) return CMConfigHandle();
    session->setMode(kUpdateMode);
    // The run works with its scheduler's own affinity, as a logon of that user would get
    // it; only without access checking does it reach every application.
    session->setAffinity(configuration_.sessions().isAccessCheckingEnabled()
                             ? CMProfileAffinity(configuration_, *session)
                             : CMAffinity(kAllApplications));
    session->setAuthorizationExempt(1);
    // Activated last, so that the session already has its mode, affinity and exemption when it
    // becomes the active one.
    configuration_.sessions_.setActiveSession(session);
    return handle;
  }

  // A null handle, or one that finds no item, clears the active session instead of leaving the
  // previous one bound. The lookup asks for neither loading nor verifying.
  void bindSession(const CMConfigHandle& handle) override {
    CMConfigItem* item =
        handle.isNull() ? nullptr
                        : configuration_.directory_.find(handle, {.load = false, .verify = false});
    configuration_.sessions_.setActiveSession(item != nullptr ? item->asSession() : nullptr);
  }

  int uniqueManagedSystemNames() const override {
    return configuration_.globalVariables_.uniqueManagedSystemNames();
  }
  int getDynamicResourceGroupLimit() const override {
    return configuration_.globalVariables_.getDynamicResourceGroupLimit();
  }
  int separateRGByPrefix() const override {
    return configuration_.globalVariables_.separateRGByPrefix();
  }

  // Returns 1 with the suffix, or 0 with the caller's string untouched when there is no registry
  // or no such application. The suffix is copied into that string while lock 1 is still held.
  int getAgentNameSuffix(int applicationId, std::string& suffix) const override {
    CMLockGuard hold(configuration_.configLock(kApplicationListLock), kLockShared);
    if (configuration_.applicationRegistry_ == nullptr) return 0;
    const CMApplication* application = configuration_.applicationRegistry_->findApplication(applicationId);
    if (application == nullptr) return 0;
    suffix = application->getAgentNameSuffix();
    return 1;
  }

  void scanForAllAgents() override { discovery.scanForAllAgents(); }

  CMConfigItem* findManagedSystem(const char* name, int applicationId) override {
    return configuration_.directory_.findManagedSystem(name, applicationId, kLockShared, kLockWait);
  }

  // Answers 0 without a registry or a product code; 0 is also the framework's own id.
  int getApplicationId(const char* productCode) const override {
    CMLockGuard hold(configuration_.configLock(kApplicationListLock), kLockShared);
    if (configuration_.applicationRegistry_ == nullptr || productCode == nullptr) return 0;
    return configuration_.applicationRegistry_->getApplicationId(productCode);
  }

  int isDiscoverLite() const override {
    return configuration_.globalVariables_.isDiscoverLite();
  }

  int getAutoDiscover() const override {
    return configuration_.globalVariables_.getAutoDiscover();
  }

  void endSession(const CMConfigHandle& handle) override { configuration_.sessions_.manager().endSession(handle); }

  // The thread is made over adopted_, the same owner that adopts host threads, so an update run is
  // counted among the manager threads.
  CMThread* makeUpdateThread(CMThread::EntryPoint entry, void* argument, int length) override {
    return new CMConfigMgrThread(&configuration_.adopted_, entry, argument, length, 0);
  }

 private:
  // Must stay declared ahead of discovery and launcher. Members are built in declaration order,
  // and both are handed this object while it is still being constructed.
  CMConfiguration& configuration_;

 public:
  CMAgentDiscovery discovery;
  CMUpdateLauncher launcher;
};

CMConfiguration::AgentParts& CMConfiguration::agentParts() {
  // Built on first use. Threads that arrive together wait for one construction and then share its
  // result. The shared pointer binds its deleter here, where AgentParts is complete.
  std::call_once(agentPartsOnce_, [this] { agentParts_ = std::make_shared<AgentParts>(*this); });
  return *agentParts_;
}

CMAgentDiscovery& CMConfiguration::agentDiscovery() {
  return agentParts().discovery;
}

CMAgentPort& CMConfiguration::agents() {
  return agentParts();
}

CMUpdateLauncher& CMConfiguration::updateLauncher() {
  return agentParts().launcher;
}
