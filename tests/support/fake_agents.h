#pragma once
// The agent ports for tests, all played by one object (CMAgentPorts): answering from the
// test's settings (unique system names, each application's agent-name suffix, systems by
// name) and counting the agent scans asked for. Every application is registered with the suffix "*" unless the
// test says otherwise. Guarded by its own mutex.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "objectmodel/agent_port.h"

namespace zebtest {

class FakeAgents : public CMAgentSettingsPort,
                   public CMAgentApplicationPort,
                   public CMAgentScanPort,
                   public CMManagedSystemPort {
 public:
  // Every agent port, answered by this fake.
  CMAgentPorts ports() { return {*this, *this, *this, *this}; }
  void setUniqueNames(int on);
  void setSuffix(int applicationId, std::string suffix);
  // The application of that id is not registered.
  void unregister(int applicationId);
  void addSystem(const std::string& name, int applicationId, CMConfigItem* system);
  int scans() const;

  int uniqueManagedSystemNames() const override;
  int getAgentNameSuffix(int applicationId, std::string& suffix) const override;
  void scanForAllAgents() override;
  CMConfigItem* findManagedSystem(const char* name, int applicationId) override;
  // No product code is registered; discovery is neither light nor automatic; resource
  // groups are neither limited nor separated by prefix.
  int getApplicationId(const char*) const override { return 0; }
  int isDiscoverLite() const override { return 0; }
  int getAutoDiscover() const override { return 0; }
  int getDynamicResourceGroupLimit() const override { return 0; }
  int separateRGByPrefix() const override { return 0; }

 private:
  mutable std::mutex mutex_;
  int uniqueNames_ = 0;
  int scans_ = 0;
  std::map<int, std::string> suffixes_;
  std::set<int> unregistered_;
  std::map<std::pair<std::string, int>, CMConfigItem*> systems_;
};

}  // namespace zebtest
