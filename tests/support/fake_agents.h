#pragma once
// The agent role for tests: CMAgentPort answering from the test's settings (unique
// system names, each application's agent-name suffix, systems by name) and counting the
// agent scans asked for, the product codes and discovery settings it is given. Every application is registered with the suffix "*" unless the
// test says otherwise. Guarded by its own mutex.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "objectmodel/agent_port.h"

namespace zebtest {

class FakeAgents : public CMAgentPort {
 public:
  void setUniqueNames(int on);
  void setSuffix(int applicationId, std::string suffix);
  // The application of that id is not registered.
  void unregister(int applicationId);
  void addSystem(const std::string& name, int applicationId, CMConfigItem* system);
  // The application of a product code (none is registered unless the test says so).
  void setProductCode(const std::string& code, int applicationId);
  void setDiscoverLite(int on);
  void setAutoDiscover(int setting);
  int scans() const;

  int uniqueManagedSystemNames() const override;
  int getAgentNameSuffix(int applicationId, std::string& suffix) const override;
  void scanForAllAgents() override;
  CMConfigItem* findManagedSystem(const char* name, int applicationId) override;
  int getApplicationId(const char* productCode) const override;
  int isDiscoverLite() const override;
  int getAutoDiscover() const override;

 private:
  mutable std::mutex mutex_;
  int uniqueNames_ = 0;
  int scans_ = 0;
  int discoverLite_ = 0;
  int autoDiscover_ = 0;
  std::map<std::string, int> productCodes_;
  std::map<int, std::string> suffixes_;
  std::set<int> unregistered_;
  std::map<std::pair<std::string, int>, CMConfigItem*> systems_;
};

}  // namespace zebtest
