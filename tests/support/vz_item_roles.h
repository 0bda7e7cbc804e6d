#pragma once
// The roles a test of the queue-manager application's items runs on, the application
// that makes the items, and agents for their hosts, each named as a queue manager's
// origin node. Header only: the application's classes come with its test program, not
// with the support library.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/agent_exchange.h"
#include "agents/config_agent.h"
#include "manager/application_entry.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/objects/queue_manager.h"

namespace zebtest {

// The agent of a queue manager under test: no actual resources, every use granted, every
// action done.
class EmptyAgentExchange : public CMAgentExchange {
 public:
  void getAllResources(CMManagedSystem&, CMGetActualResourceRequest&, RCMStatus&, int, CMSubstitutionText*) override {}
  unsigned okToAccessAgent(CMSubstitutionText*) override { return 0; }
  void doneAccessingAgent() override {}
  unsigned performActionOnActual(const CMConfigItem&, CMDefErrorSet&, int, const CMAttributeSet&, CMAttributeSet&,
                                 CMRCActionSet*) override {
    return 0;
  }
  CMConfigAgent* findConfigAgent() const override { return nullptr; }
};

class VZItemRoles {
 public:
  VZItemRoles() { agentsRole.setSuffix(1, "*"); }
  virtual ~VZItemRoles() {
    // Items before the agents they keep.
    items_.clear();
  }
  VZItemRoles(const VZItemRoles&) = delete;
  VZItemRoles& operator=(const VZItemRoles&) = delete;

  // An item the application's factory makes from its attribute text; a parent owns its
  // children, the roles keep the rest.
  CMConfigItem& make(int objectType, int resourceType, const std::string& text, CMConfigItem* parent = nullptr) {
    CMConfigItem* item = application.createNewItem(&ports, parent, CMObjectType(objectType),
                                                   CMResourceType(resourceType), handleOf(objectType, nextId()),
                                                   text.c_str(), nullptr, 0, 0);
    EXPECT_NE(item, nullptr);
    if (parent == nullptr) items_.emplace_back(item);
    directory.registerItem(item);
    return *item;
  }
  // An item the factory makes, the caller's own and in no directory.
  std::unique_ptr<CMConfigItem> makeOwned(int objectType, int resourceType, const char* text = nullptr) {
    return std::unique_ptr<CMConfigItem>(application.createNewItem(&ports, nullptr, CMObjectType(objectType),
                                                                   CMResourceType(resourceType),
                                                                   handleOf(objectType, nextId()), text, nullptr, 0, 0));
  }
  CMQueueManager& queueManager(const std::string& text) {
    return dynamic_cast<CMQueueManager&>(make(CMObjectType::kManagedSystem, kQueueManagerType, text));
  }
  CMConfigItem& resource(int resourceType, const std::string& text, CMConfigItem& parent) {
    return make(CMObjectType::kResource, resourceType, text, &parent);
  }
  // The agent of the host's queue managers, with attribute text of its own besides the name.
  void agent(const std::string& host, const std::string& attributes) {
    agents_.push_back(std::make_unique<CMConfigAgent>(handleOf(CMObjectType::kConfigAgent, nextId()), 1,
                                                      ("<20;0;1;" + host + "*;>" + attributes).c_str(), &ports, 0));
    directory.addRoot(agents_.back().get());
  }
  unsigned long nextId() { return ++id_; }

  static constexpr int kQueueManagerType = 4096;

  TestPorts ports;
  FakeStore& store = ports.buildStore();
  FakeSessions& sessions = ports.buildSessions();
  FakeDirectory& directory = ports.buildDirectory();
  FakeApplications& applications = ports.buildApplications();
  FakeAgents& agentsRole = ports.buildAgents();
  FakeActuals& actuals = ports.buildActuals();

 private:
  class NoHost : public CMApplicationHost {
   public:
    int getProductVersion(const char*, char*, int) const override { return 0; }
  };

 public:
  NoHost host;
  CMVZApplication application{&host};
  CMVZAttributes rules;

 private:
  unsigned long id_ = 0;
  std::vector<std::unique_ptr<CMConfigAgent>> agents_;
  std::vector<std::unique_ptr<CMConfigItem>> items_;
};

}  // namespace zebtest
