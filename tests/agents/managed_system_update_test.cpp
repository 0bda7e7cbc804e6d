// A managed system's update on the real configuration, its agent answering through the
// exchange that stands in for it: the access each update type asks (and that nothing is fetched
// after a refusal), a stale version, matching by name and resource type (another type
// counts as missing on both sides), what each update type does with resources found on
// one side only, the one update set an update of the real system sends (and does not
// send when something failed), discovery that finds nothing new, and the duplicate-name
// check of the validation with and without VALDUP.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agents/agent_exchange.h"
#include "agents/managed_system.h"
#include "agents/rc_update_set.h"
#include "foundation/return_codes.h"
#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/def_error.h"
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"
#include "tests/support/fake_actuals.h"
#include "tests/support/external_security.h"
#include "tests/support/real_configuration.h"
#include "tests/support/spec_item.h"
#include "tests/support/test_resources.h"

namespace managed_system_update_test {

// The resource types of the test (the framework's own application): the agent reports
// queues; a topic is another type that may carry a queue's name.
constexpr int kQueue = 1;
constexpr int kTopic = 2;
// VALDUP: 2 turns the duplicate-name check off.
constexpr short kValidateDuplicates = 15;

// A resource named by attribute 8, of the resource type it was made with; resources
// whose name starts with "DYN." are the application's own (dynamic).
class Resource : public CMConfigResource {
 public:
  explicit Resource(const CMItemSpec& spec)
      : CMConfigResource(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr,
                         spec.resourceType.getApplId(), 0, spec.modelInherited),
        type_(spec.resourceType) {}
  CMResourceType getResourceType() const override { return type_; }
  int isDynamic() override { return getNameText(100).rfind("DYN.", 0) == 0 ? 1 : 0; }

 private:
  CMResourceType type_;
};

// The system's resources are queues; it is online while its agent is.
class System : public CMManagedSystem {
 public:
  explicit System(const CMItemSpec& spec) : CMManagedSystem(spec.handle, spec.parent, nullptr, spec.attributeText, 0) {}
  int getNumResourceTypes() const override { return 1; }
  void getResourceTypes(int* types, int count) const override {
    if (count > 0) types[0] = kQueue;
  }
  RCMStatus isMgSysOnline() override { return RCMStatus(0); }
  // An application's system also takes VALDUP (15).
  int getNumPossibleAttributes() const override { return CMManagedSystem::getNumPossibleAttributes() + 1; }
  void getPossibleAttibutes(int* keys) const override {
    CMManagedSystem::getPossibleAttibutes(keys);
    keys[CMManagedSystem::getNumPossibleAttributes()] = kValidateDuplicates;
  }
  // Guarded by the profile "SYSTEM." and its name.
  void getSecurityName(std::string& name) const override { name = "SYSTEM." + getNameText(100); }
};

// The agent: answers the system's own name with the system's twin, a pattern with the
// queues it reports (as the application's actual items), any other name with "no such
// resource"; or fails the whole exchange; counts its fetches and uses.
class QueueAgent : public CMAgentExchange {
 public:
  std::vector<std::string> queues;
  RCMStatus exchangeStatus;
  unsigned accessRefusal = 0;
  int fetches = 0;
  int granted = 0;
  int ended = 0;

  void getAllResources(CMManagedSystem& system, CMGetActualResourceRequest& request, RCMStatus& status, int,
                       CMSubstitutionText*) override {
    ++fetches;
    status = exchangeStatus;
    if (status.getStatus() != 0) return;
    char own[100] = {};
    system.getResourceName(own, sizeof own);
    for (std::size_t i = 0; i < request.entries(); ++i) {
      const std::string pattern = request.at(i)->getResourceName();
      if (pattern == "*") {
        for (const std::string& name : queues) request.insertActualResource(static_cast<long>(i), actual(name, kQueue));
      } else if (pattern == own) {
        request.insertActualResource(static_cast<long>(i), actual(own, system.getResourceType().getType()));
      } else {
        request.setStatus(static_cast<long>(i), RCMStatus(cmrc::kResourceDoesNotExist), nullptr);
      }
    }
  }
  unsigned okToAccessAgent(CMSubstitutionText*) override {
    if (accessRefusal != 0) return accessRefusal;
    ++granted;
    return 0;
  }
  void doneAccessingAgent() override { ++ended; }
  unsigned performActionOnActual(const CMConfigItem&, CMDefErrorSet&, int, const CMAttributeSet&, CMAttributeSet&,
                                 CMRCActionSet*) override {
    return 0;
  }
  CMConfigAgent* findConfigAgent() const override { return nullptr; }

 private:
  CMConfigItem* actual(const std::string& name, int type) {
    const std::string text = "<8;0;1;" + name + ";>";
    return new Resource({nullptr, CMObjectType(CMObjectType::kResource), CMResourceType(type),
                         CMConfigHandle::createTemporaryHandle(CMObjectType::kResource, ++made_), text.c_str(), nullptr,
                         0});
  }
  unsigned long made_ = 0;
};

struct FullAccess {};
// Bob may read everything and change definitions, but nothing of the real side.
struct BobChangesDefinitionsOnly {
  zebtest::ExternalSecurity security{"SYSTEM.* 4 bob 2 carl 1 dora 0\n* 4\n"};
};

std::vector<unsigned> codesOf(const CMDefErrorSet& errors) { return zebtest::errorTypes(errors); }

template <typename Settings>
class SystemUpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CMConfiguration::Options options;
    options.itemMaker = [](const CMItemSpec& spec) -> CMConfigItem* {
      switch (spec.type.getType()) {
        case CMObjectType::kManagedSystemGroup:
          return new zebtest::SpecItem(spec, 2);
        case CMObjectType::kManagedSystem:
          return new System(spec);
        case CMObjectType::kResource:
          return new Resource(spec);
        default:
          return nullptr;
      }
    };
    options.sendUpdateSet = [this](CMRCRequestSet* set) { sent.push_back(zebtest::FakeActuals::describe(*set)); };
    configuration = &real.start(options);
    ASSERT_EQ(configuration->isConfigOK(), 1);
    CMConfigItem* group =
        zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kManagedSystemGroup, "<2;0;1;SYSTEMS;>");
    ASSERT_NE(group, nullptr);
    system = dynamic_cast<System*>(
        zebtest::makeStoredItem(*configuration, group, CMObjectType::kManagedSystem, "<3;0;1;SYS1;>"));
    ASSERT_NE(system, nullptr);
    system->setAgentExchange(&agent);
    session("alice");
  }
  void TearDown() override {
    configuration->sessions().setActiveSession(static_cast<CMSessionItem*>(nullptr));
    if (system != nullptr) system->setAgentExchange(nullptr);
  }

  static std::string nameOf(const CMConfigItem& item) {
    char name[100] = {};
    item.getResourceName(name, sizeof name);
    return name;
  }
  // A session of the user in update mode, bound to the test's thread.
  void session(const std::string& user) {
    CMConfigHandle handle;
    ASSERT_EQ(configuration->sessions().manager().defineNewSession(user.c_str(), handle, nullptr, 0), 0u);
    CMUserSession* made = configuration->sessions().manager().findSession(handle);
    ASSERT_NE(made, nullptr);
    made->setMode(1);
    configuration->sessions().setActiveSession(made);
    current = made;
  }
  CMConfigItem* define(const std::string& name, int type = kQueue) {
    return zebtest::makeStoredItem(*configuration, system, CMObjectType::kResource, "<8;0;1;" + name + ";>", nullptr,
                                   type);
  }
  // The queues the agent reports besides the system itself.
  void report(const std::vector<std::string>& names) { agent.queues = names; }
  // Every resource below the system, as "name type group", sorted.
  std::vector<std::string> defined() {
    std::vector<std::string> found;
    std::function<void(CMConfigItem&, const std::string&)> walk = [&](CMConfigItem& item, const std::string& in) {
      CMConfigItemSet* children = item.getChildren(1, nullptr);
      if (children == nullptr) return;
      for (CMConfigItem* child : *children) {
        if (child->getType().getType() == CMObjectType::kResource) {
          found.push_back(nameOf(*child) + " " + std::to_string(child->getResourceType().getType()) + " " + in);
        } else {
          walk(*child, child->getNameText(100));
        }
      }
    };
    walk(*system, "-");
    std::sort(found.begin(), found.end());
    return found;
  }
  unsigned update(CMDefErrorSet& errors, int type, const unsigned* version = nullptr) {
    return system->update(errors, type, nullptr, nullptr, nullptr, version);
  }
  // The error codes and the names they are about ("system" for the system itself), sorted.
  std::vector<std::string> described(const CMDefErrorSet& errors) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < errors.entries(); ++i) {
      const auto* error = dynamic_cast<const CMDefError*>(errors.at(i));
      if (error == nullptr) continue;
      std::string about = error->getResourceName() ? error->getResourceName() : "";
      if (about.empty()) {
        CMConfigItem* item = configuration->directory().find(error->getHandle());
        about = item == nullptr ? "?" : item == system ? "system" : nameOf(*item);
      }
      char code[16];
      std::snprintf(code, sizeof code, "%X", error->getErrorType());
      out.push_back(std::string(code) + " " + about);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  Settings settings;
  zebtest::RealConfiguration real;
  CMConfiguration* configuration = nullptr;
  QueueAgent agent;
  System* system = nullptr;
  CMUserSession* current = nullptr;
  std::vector<std::vector<zebtest::FakeActuals::SentRequest>> sent;
};
using SystemUpdateTest = SystemUpdateFixture<FullAccess>;
using SystemUpdateAccessTest = SystemUpdateFixture<BobChangesDefinitionsOnly>;

TEST_F(SystemUpdateAccessTest, EachUpdateTypeAsksItsAccessAndARefusalFetchesNothing) {
  struct Case {
    const char* user;
    int type;
    unsigned code;  // 0: allowed
  };
  const Case cases[] = {
      {"bob", 2, 0x4219C8},   // the real side: ModifyActual
      {"bob", 10, 0x4219C8},
      {"bob", 1, 0},          // the definitions: Modify
      {"carl", 1, 0x4219C9},
      {"carl", 9, 0x4219C9},
      {"carl", 8, 0x4219C9},  // discovery defines resources
      {"carl", 3, 0},         // a report only reads
      {"dora", 3, cmrc::wide(cmrc::kAccessRefused)},
  };
  ASSERT_EQ(configuration->sessions().isAccessCheckingEnabled(), 1);
  define("Q.KEPT");
  report({"Q.KEPT"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " type " + std::to_string(c.type));
    session(c.user);
    const int asked = agent.fetches;
    CMDefErrorSet errors;
    EXPECT_EQ(update(errors, c.type), c.code);
    if (c.code == 0) {
      EXPECT_GT(agent.fetches, asked);
      continue;
    }
    EXPECT_EQ(agent.fetches, asked) << "nothing is fetched after a refusal";
    EXPECT_EQ(codesOf(errors), std::vector<unsigned>{c.code});
    EXPECT_EQ(current->ownershipCount(system->getHandle(), CMConfigItem::kOwnExclusive), 0);
    EXPECT_EQ(current->ownershipCount(system->getHandle(), CMConfigItem::kOwnShared), 0);
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(SystemUpdateTest, AStaleVersionChangesAndSendsNothing) {
  // The version a client read before a resource was added below the system.
  const unsigned stale = static_cast<unsigned>(system->getVersionNumber());
  define("Q.GONE");
  ASSERT_NE(static_cast<unsigned>(system->getVersionNumber()), stale);
  report({"Q.NEW"});
  for (const int type : {1, 2, 3, 8}) {
    SCOPED_TRACE(type);
    CMDefErrorSet errors;
    EXPECT_EQ(update(errors, type, &stale), cmrc::wide(cmrc::kVersionMismatch));
    EXPECT_EQ(described(errors), std::vector<std::string>{"421773 system"});
  }
  EXPECT_EQ(agent.fetches, 0);
  EXPECT_EQ(defined(), std::vector<std::string>{"Q.GONE 1 -"});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(current->ownedObjectCount(), 0);
  EXPECT_EQ(agent.granted, agent.ended);
}

// Defined: a queue that stays, a queue the agent no longer reports, a topic named like an
// actual queue. Actual: the kept queue, two new queues and that queue.
class SystemUpdateMatchTest : public SystemUpdateTest {
 protected:
  void SetUp() override {
    SystemUpdateTest::SetUp();
    ASSERT_NE(define("Q.KEPT"), nullptr);
    ASSERT_NE(define("Q.GONE"), nullptr);
    ASSERT_NE(define("SHARED", kTopic), nullptr);
    report({"Q.KEPT", "Q.NEW1", "Q.NEW2", "SHARED"});
  }
};

TEST_F(SystemUpdateMatchTest, AReportListsEachResourceFoundOnOneSideOnlyAndChangesNothing) {
  CMDefErrorSet errors;
  EXPECT_EQ(update(errors, 3), 0u);
  // The topic and the queue of one name are no counterparts: each is missing on the
  // other side.
  EXPECT_EQ(described(errors), (std::vector<std::string>{"4217D4 Q.GONE", "4217D4 SHARED", "4217D5 Q.NEW1",
                                                         "4217D5 Q.NEW2", "4217D5 SHARED"}));
  EXPECT_EQ(defined(), (std::vector<std::string>{"Q.GONE 1 -", "Q.KEPT 1 -", "SHARED 2 -"}));
  EXPECT_TRUE(sent.empty());
}

TEST_F(SystemUpdateMatchTest, UpdatingTheDefinitionsDeletesTheVanishedAndDefinesTheNewInTheDefaultGroup) {
  CMDefErrorSet errors;
  EXPECT_EQ(update(errors, 1), 0u);
  EXPECT_EQ(described(errors), std::vector<std::string>{});
  EXPECT_EQ(defined(), (std::vector<std::string>{"Q.KEPT 1 -", "Q.NEW1 1 $Default_Group",
                                                 "Q.NEW2 1 $Default_Group", "SHARED 1 $Default_Group"}));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(current->ownedObjectCount(), 0);
  EXPECT_EQ(agent.granted, agent.ended);
}

TEST_F(SystemUpdateMatchTest, DiscoveryDefinesOnlyWhatIsNewAndSaysSoWhenNothingIs) {
  CMDefErrorSet errors;
  EXPECT_EQ(update(errors, 8), 0u);
  EXPECT_EQ(described(errors), std::vector<std::string>{});
  EXPECT_EQ(defined(),
            (std::vector<std::string>{"Q.GONE 1 -", "Q.KEPT 1 -", "Q.NEW1 1 $Default_Group",
                                      "Q.NEW2 1 $Default_Group", "SHARED 1 $Default_Group", "SHARED 2 -"}));
  CMDefErrorSet again;
  EXPECT_EQ(update(again, 8), 0x421812u);
  ASSERT_EQ(again.entries(), 1u);
  const auto* notice = dynamic_cast<const CMDefError*>(again.at(0));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->getErrorType(), 0x421812u);
  EXPECT_EQ(static_cast<int>(notice->getSeverity()), 0);
  EXPECT_EQ(defined().size(), 6u);
}

TEST_F(SystemUpdateMatchTest, UpdatingTheRealSystemSendsOneSetAtTheEndLeavingDynamicResourcesAlone) {
  report({"Q.KEPT", "Q.NEW1", "DYN.REPLY", "SHARED"});
  CMDefErrorSet errors;
  EXPECT_EQ(update(errors, 2), 0u);
  EXPECT_EQ(described(errors), std::vector<std::string>{});
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> requests;
  for (const zebtest::FakeActuals::SentRequest& request : sent[0])
    requests.push_back(std::to_string(request.updateType) + " " + request.resourceName);
  std::sort(requests.begin(), requests.end());
  // Created: what is defined only; deleted: what is actual only, but the dynamic one.
  EXPECT_EQ(requests, (std::vector<std::string>{"0 Q.GONE", "0 SHARED", "1 Q.NEW1", "1 SHARED"}));
  EXPECT_EQ(defined(), (std::vector<std::string>{"Q.GONE 1 -", "Q.KEPT 1 -", "SHARED 2 -"}));
}

TEST_F(SystemUpdateMatchTest, AnUpdateOfTheRealSystemThatFailsSendsNothing) {
  struct Case {
    const char* label;
    std::function<void(QueueAgent&)> fault;
  };
  const Case cases[] = {
      {"the fetch fails", [](QueueAgent& agent) { agent.exchangeStatus = RCMStatus(cmrc::kAgentFetchFailed); }},
      {"the agent may not be used", [](QueueAgent& agent) { agent.accessRefusal = cmrc::wide(cmrc::kAgentNotOnline); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.fault(agent);
    CMDefErrorSet errors;
    EXPECT_NE(update(errors, 2), 0u);
    EXPECT_FALSE(errors.isEmpty());
    EXPECT_TRUE(sent.empty());
    agent.exchangeStatus = RCMStatus();
    agent.accessRefusal = 0;
  }
}

// ---- Validation ----

TEST_F(SystemUpdateTest, ResourcesSharingANameAreReportedUnlessVALDUPSaysNotTo) {
  ASSERT_NE(define("Q.TWICE"), nullptr);
  CMConfigItem* group = configuration->items()
                            .createNewItem({.parent = system,
                                            .type = CMObjectType(CMObjectType::kResourceGroup),
                                            .attributeText = "<4;0;1;GROUP2;>",
                                            .checkAffinity = true})
                            .item;
  ASSERT_NE(group, nullptr);
  ASSERT_NE(zebtest::makeStoredItem(*configuration, group, CMObjectType::kResource, "<8;0;1;Q.OTHER;>", nullptr,
                                    kQueue),
            nullptr);
  const auto duplicates = [&](const char* valdup) {
    CMAttribute check(kValidateDuplicates, 0);
    if (valdup != nullptr) check.setValue(valdup);
    EXPECT_EQ(system->setAttributeDirect(check, 1, 0, nullptr), 0u);
    // The resolved values are read anew, as after a client's change.
    system->invalidateAttributes();
    CMDefErrorSet errors;
    system->validate(errors, nullptr, CMDefError::kSeverityDefault);
    std::vector<std::string> found;
    for (const std::string& line : described(errors))
      if (line.rfind("42189C", 0) == 0) found.push_back(line);
    return found;
  };
  EXPECT_EQ(duplicates(nullptr), std::vector<std::string>{}) << "distinct names";
  // A second queue of the same name in the group, as a stored record or an import may
  // carry it (a client's new item would be renamed).
  ASSERT_NE(configuration->items()
                .createItem({.parent = group,
                             .type = CMObjectType(CMObjectType::kResource),
                             .resourceType = CMResourceType(kQueue),
                             .attributeText = "<8;0;1;Q.TWICE;>",
                             .checkAffinity = true})
                .item,
            nullptr);
  struct Case {
    const char* valdup;  // null: not set
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, {"42189C Q.TWICE", "42189C Q.TWICE"}},
      {"1", {"42189C Q.TWICE", "42189C Q.TWICE"}},
      {"2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valdup ? c.valdup : "no VALDUP");
    EXPECT_EQ(duplicates(c.valdup), c.expected);
  }
}

}  // namespace managed_system_update_test
