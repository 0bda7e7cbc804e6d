// Validation of a queue manager as a whole: each finding of its own (through queue
// manager, dead-letter and default transmission queues, no objects, standard objects,
// repository settings), the standard objects by platform and level against those a fresh
// simulated queue manager holds, the check left out during an update of the real side,
// the creation attributes checked only while the queue manager may still be created, and
// whether a validation is due when the platform and level are not known yet.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "agents/config_agent.h"
#include "agents/sql_resource_manager.h"
#include "foundation/rcm_status.h"
#include "foundation/substitution_text.h"
#include "host/agentsim/agent_simulation.h"
#include "host/agentsim/attribute_text.h"
#include "host/agentsim/queue_manager_state.h"
#include "host/agentsim/simulation_file.h"
#include "host/node_table.h"
#include "host/sqlfront/agent_endpoint.h"
#include "host/sqlfront/sql_engine.h"
#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/handles.h"
#include "tests/support/named_test_item.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/vz_agent_road.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_cluster_set.h"
#include "vzapp/objects/queue_manager.h"

#ifndef ZEB_QUILLET_LIBRARY
#error "the test target defines ZEB_QUILLET_LIBRARY"
#endif

namespace vz_qm_validation_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

constexpr int kApplication = 4096;
constexpr int kProcessType = kApplication + 3;
constexpr int kNamelistType = kApplication + 4;
constexpr int kLocalType = kApplication + 5;
constexpr int kRemoteType = kApplication + 6;
constexpr int kClusterReceiverType = kApplication + 16;

constexpr int kPlatform = 32;
constexpr int kLevel = 2814;
constexpr int kQueueName = 2016;
constexpr int kChannelName = 3501;
constexpr int kNamelistName = 4095;
constexpr int kNames = 4093;
constexpr int kUsage = 12;
constexpr int kCluster = 2029;
constexpr int kClusterNamelist = 2030;
constexpr int kDeadLetter = 2006;
constexpr int kDefaultXmit = 2025;
constexpr int kRepos = 2035;
constexpr int kReposNamelist = 2036;
constexpr int kCRLNamelist = 2050;
constexpr int kRemote = 3835;
constexpr int kThroughName = 3838;
constexpr int kAutoCreate = 3836;
constexpr int kLogPrimary = 3822;  // a creation attribute: 2 to 62

constexpr unsigned kNoThroughSystem = 0x84196B;
constexpr unsigned kNoDeadLetterQueue = 0x84198C;
constexpr unsigned kDeadLetterNotNormal = 0x84198D;
constexpr unsigned kMissingStandard = 0x84198E;
constexpr unsigned kNoDefaultXmit = 0x84198F;
constexpr unsigned kDefaultXmitNotXmit = 0x841990;
constexpr unsigned kNoObjects = 0x841A1F;
constexpr unsigned kReposAndNamelist = 0x8419FB;
constexpr unsigned kNoNamelist = 0x8419FC;
constexpr unsigned kNoReceiverForRepos = 0x8419FD;

const CMDefError::_Severity kWithStandardObjects = static_cast<CMDefError::_Severity>(0);
const CMDefError::_Severity kWithoutStandardObjects = CMDefError::kSeverityDefault;

// One finding about the queue manager itself: its code and its inserts joined by ";".
struct Finding {
  unsigned code;
  std::string inserts;
  bool operator==(const Finding&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Finding& finding) {
  return out << std::hex << "0x" << finding.code << std::dec << " [" << finding.inserts << "]";
}

// The findings about the item, in the order they were added.
std::vector<Finding> findingsOf(const CMDefErrorSet& errors, const CMConfigItem& item) {
  std::vector<Finding> found;
  for (const CMResultObject* result : errors) {
    const auto& error = dynamic_cast<const CMDefError&>(*result);
    if (error.getHandle() != item.getHandle()) continue;
    found.push_back({error.getErrorType(), error.getSubText()->c_str()});
  }
  return found;
}

std::vector<unsigned> codesOf(const std::vector<Finding>& findings) {
  std::vector<unsigned> codes;
  for (const Finding& finding : findings) codes.push_back(finding.code);
  return codes;
}

std::vector<std::string> namesOf(std::span<const CMQueueManager::RequiredObject> rows) {
  std::vector<std::string> names;
  for (const CMQueueManager::RequiredObject& row : rows) names.emplace_back(row.name);
  return names;
}

class QueueManagerValidation : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // The resource-group prototypes the queue managers' PROTOGRP defaults name, as an
  // installation has them.
  QueueManagerValidation() {
    directory.addModel("$DefaultAutoConnectPrototype", CMObjectType::kResourceGroupModel, 0,
                       &autoConnect_);
    directory.addModel("$DefaultAutoConnectPrototypeVZWindows", CMObjectType::kResourceGroupModel,
                       0, &windowsAutoConnect_);
  }
  // A queue manager of the platform and level (INT_MAX: none reported).
  CMQueueManager& system(int platform, int level, const std::string& more = "") {
    return queueManager(
        app(2015, "QM" + std::to_string(nextId())) + app(kPlatform, std::to_string(platform)) +
        (level != INT_MAX ? app(kLevel, std::to_string(level)) : std::string()) + more);
  }
  CMConfigItem& localQueue(CMConfigItem& parent, const std::string& name,
                           const std::string& more = "") {
    return resource(kLocalType, app(kQueueName, name) + more, parent);
  }
  // The standard objects a fresh simulated queue manager of the platform and level holds,
  // as definitions below `parent`; `leaveOut` names those to leave out, `made` collects
  // the items when given.
  void simulatedStandardObjects(CMConfigItem& parent, int platform, int level,
                                const std::set<std::string>& leaveOut = {},
                                std::vector<CMConfigItem*>* made = nullptr) {
    const int simulatedLevel = level == INT_MAX ? zebhost::agentsim::kLevelNotReported : level;
    for (const zebhost::agentsim::StandardObject& object :
         zebhost::agentsim::requiredObjects(platform, simulatedLevel)) {
      if (leaveOut.count(object.name) != 0) continue;
      const std::optional<int> name = zebhost::agentsim::nameAttributeOf(object.number);
      ASSERT_TRUE(name.has_value()) << object.name;
      CMConfigItem& item = resource(kApplication + object.number, app(*name, object.name), parent);
      if (made != nullptr) made->push_back(&item);
    }
  }
  std::vector<Finding> validate(CMQueueManager& system,
                                CMDefError::_Severity severity = kWithoutStandardObjects) {
    CMDefErrorSet errors;
    system.validate(errors, nullptr, severity);
    return findingsOf(errors, system);
  }
  // A queue manager of a class of the test's own, kept and registered until the end.
  template <typename Probe>
  Probe& probe(const std::string& text) {
    auto made = std::make_unique<Probe>(ports, nextId(), text);
    Probe& kept = *made;
    probes_.push_back(std::move(made));
    directory.registerItem(&kept);
    return kept;
  }

 private:
  zebtest::NamedItem autoConnect_{CMObjectType::kResourceGroupModel, 901, nullptr, nullptr, nullptr,
                                  "$DefaultAutoConnectPrototype"};
  zebtest::NamedItem windowsAutoConnect_{
      CMObjectType::kResourceGroupModel,      902, nullptr, nullptr, nullptr,
      "$DefaultAutoConnectPrototypeVZWindows"};
  std::vector<std::unique_ptr<CMQueueManager>> probes_;
};

// ---- Each finding ----

TEST_F(QueueManagerValidation, EachFindingOfTheQueueManager) {
  CMQueueManager& hub = system(3, 0x20);
  agentsRole.addSystem("HUB", 1, &hub);
  struct Case {
    const char* name;
    std::string attributes;
    // Objects below the queue manager besides one local queue "APP.Q".
    std::function<void(CMConfigItem&)> objects;
    std::vector<Finding> expected;
  };
  const auto none = [](CMConfigItem&) {};
  const Case cases[] = {
      {"nothing to find", "", none, {}},
      {"a remote queue manager through an unknown system",
       app(kRemote, "1") + app(kThroughName, "NOWHERE"),
       none,
       {{kNoThroughSystem, "NOWHERE"}}},
      {"a remote queue manager through a configured system",
       app(kRemote, "1") + app(kThroughName, "HUB"),
       none,
       {}},
      {"a remote queue manager without a through name",
       app(kRemote, "1"),
       none,
       {{kNoThroughSystem, " "}}},  // an empty insert reads as one blank
      {"a through name of a queue manager that is not remote",
       app(kRemote, "2") + app(kThroughName, "NOWHERE"),
       none,
       {}},
      {"no such dead-letter queue", app(kDeadLetter, "DLQ"), none, {{kNoDeadLetterQueue, "DLQ"}}},
      {"a dead-letter queue that is a remote queue",
       app(kDeadLetter, "DLQ"),
       [this](CMConfigItem& qm) { resource(kRemoteType, app(kQueueName, "DLQ"), qm); },
       {{kNoDeadLetterQueue, "DLQ"}}},
      {"a transmission queue as dead-letter queue",
       app(kDeadLetter, "DLQ"),
       [this](CMConfigItem& qm) { localQueue(qm, "DLQ", app(kUsage, "1")); },
       {{kDeadLetterNotNormal, "DLQ"}}},
      {"a normal dead-letter queue",
       app(kDeadLetter, "DLQ"),
       [this](CMConfigItem& qm) { localQueue(qm, "DLQ"); },
       {}},
      // (The rule book's own finding on the name is switched off.)
      {"a dead-letter queue beginning with a blank is not looked up",
       app(kDeadLetter, " DLQ") + app(2799, "2"),
       none,
       {}},
      {"the dead-letter switch off", app(kDeadLetter, "DLQ") + app(2797, "2"), none, {}},
      {"no such default transmission queue",
       app(kDefaultXmit, "XQ"),
       none,
       {{kNoDefaultXmit, "XQ"}}},
      {"a normal queue as default transmission queue",
       app(kDefaultXmit, "XQ"),
       [this](CMConfigItem& qm) { localQueue(qm, "XQ"); },
       {{kDefaultXmitNotXmit, "XQ"}}},
      {"a transmission queue as default transmission queue",
       app(kDefaultXmit, "XQ"),
       [this](CMConfigItem& qm) { localQueue(qm, "XQ", app(kUsage, "1")); },
       {}},
      {"the transmission-queue switch off", app(kDefaultXmit, "XQ") + app(2796, "2"), none, {}},
      {"REPOS and REPOSNL both",
       app(kRepos, "CL1") + app(kReposNamelist, "NL"),
       [this](CMConfigItem& qm) {
         resource(kNamelistType, app(kNamelistName, "NL") + app(kNames, "CL1"), qm);
         resource(kClusterReceiverType, app(kChannelName, "TO.QM") + app(kCluster, "CL1"), qm);
       },
       {{kReposAndNamelist, ""}}},
      {"REPOS and REPOSNL both, the value switch off: the namelist is still looked for",
       app(kRepos, "CL1") + app(kReposNamelist, "NL") + app(2799, "2"),
       [this](CMConfigItem& qm) {
         resource(kClusterReceiverType, app(kChannelName, "TO.QM") + app(kCluster, "CL1"), qm);
       },
       {{kNoNamelist, "NL"}}},
      {"no such CRL namelist", app(kCRLNamelist, "CRL.NL"), none, {{kNoNamelist, "CRL.NL"}}},
      {"the namelist switch off", app(kCRLNamelist, "CRL.NL") + app(2784, "2"), none, {}},
      {"a repository without a cluster-receiver channel",
       app(kRepos, "CL1"),
       none,
       {{kNoReceiverForRepos, ""}}},
      {"a repository whose receiver serves another cluster",
       app(kRepos, "CL1"),
       [this](CMConfigItem& qm) {
         resource(kClusterReceiverType, app(kChannelName, "TO.QM") + app(kCluster, "CL2"), qm);
       },
       {{kNoReceiverForRepos, ""}}},
      {"a repository list served through the receiver's namelist",
       app(kReposNamelist, "REPOS.NL"),
       [this](CMConfigItem& qm) {
         resource(kNamelistType, app(kNamelistName, "REPOS.NL") + app(kNames, "CL1,CL2"), qm);
         resource(kNamelistType, app(kNamelistName, "RCVR.NL") + app(kNames, "CL2,CL1,CL3"), qm);
         resource(kClusterReceiverType,
                  app(kChannelName, "TO.QM") + app(kClusterNamelist, "RCVR.NL"), qm);
       },
       {}},
      {"a repository list with one cluster no receiver serves",
       app(kReposNamelist, "REPOS.NL"),
       [this](CMConfigItem& qm) {
         resource(kNamelistType, app(kNamelistName, "REPOS.NL") + app(kNames, "CL1,CL2"), qm);
         resource(kClusterReceiverType, app(kChannelName, "TO.QM") + app(kCluster, "CL1"), qm);
       },
       {{kNoReceiverForRepos, ""}}},
      {"the repository switch off", app(kRepos, "CL1") + app(2783, "2"), none, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMQueueManager& qm = system(3, 0x20, c.attributes);
    localQueue(qm, "APP.Q");
    c.objects(qm);
    EXPECT_EQ(validate(qm), c.expected);
  }
}

// The repository settings are checked only at a level with clusters.
TEST_F(QueueManagerValidation, RepositorySettingsNeedTheClusterLevel) {
  const std::string repository =
      app(kRepos, "CL1") + app(kReposNamelist, "NL") + app(kCRLNamelist, "CRL.NL");
  CMQueueManager& without = system(3, 0x10, repository);
  localQueue(without, "APP.Q");
  EXPECT_EQ(validate(without), std::vector<Finding>{});
  CMQueueManager& with = system(3, 0x30, repository);
  localQueue(with, "APP.Q");
  EXPECT_EQ(codesOf(validate(with)), (std::vector<unsigned>{kReposAndNamelist, kNoNamelist,
                                                            kNoNamelist, kNoReceiverForRepos}));
}

// A queue manager without objects is told so, unless the presence switch is off; it is
// then also not told about its standard objects.
TEST_F(QueueManagerValidation, AQueueManagerWithoutObjects) {
  CMQueueManager& empty = system(3, 0x20);
  EXPECT_EQ(codesOf(validate(empty, kWithStandardObjects)),
            (std::vector<unsigned>{kNoObjects, kMissingStandard}));
  CMQueueManager& off = system(3, 0x20, app(2798, "2"));
  EXPECT_EQ(validate(off, kWithStandardObjects), std::vector<Finding>{});
}

// The validated flag follows the validation's findings.
TEST_F(QueueManagerValidation, AValidationWithoutFindingsMarksTheQueueManagerValidated) {
  CMQueueManager& bad = system(3, 0x20, app(kDeadLetter, "DLQ"));
  localQueue(bad, "APP.Q");
  ASSERT_EQ(validate(bad).size(), 1u);
  EXPECT_EQ(bad.isValidatedOK(), 0);
  CMQueueManager& good = system(3, 0x20);
  localQueue(good, "APP.Q");
  ASSERT_EQ(validate(good).size(), 0u);
  EXPECT_EQ(good.isValidatedOK(), 1);
}

// ---- Standard objects ----

// The list of each platform and level: its length, a name only it has among the
// candidates, and whether it holds the client-connection default.
TEST_F(QueueManagerValidation, TheStandardObjectsFollowThePlatformAndTheLevel) {
  struct Case {
    int platform;
    int level;
    std::size_t count;
    const char* first;
    const char* marker;
    bool clientChannel;
  };
  const Case cases[] = {
      {3, INT_MAX, 9, "SYSTEM.ADMIN.PERFM.EVENT", "SYSTEM.DEF.SENDER", false},
      {1, 0, 9, "SYSTEM.ADMIN.PERFM.EVENT", "SYSTEM.DEFAULT.MODEL.QUEUE", false},
      {13, 0x10, 9, "SYSTEM.ADMIN.PERFM.EVENT", "SYSTEM.DEF.REQUESTER", false},
      {3, 0, 16, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.VZSC.REPLY.QUEUE", true},
      {11, 0x1, 16, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.DEFAULT.PROCESS", true},
      {995, 0x10, 12, "SYSTEM.ADMIN.COMMAND.QUEUE", "SYSTEM.DEF.SERVER", false},
      {2, 0x10, 12, "SYSTEM.ADMIN.COMMAND.QUEUE", "SYSTEM.CHANNEL.SYNCQ", false},
      {3, 0x20, 22, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.CLUSTER.TRANSMIT.QUEUE", true},
      {4, 0x20, 21, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.DEF.CLUSRCVR", false},
      {3, 0x80 | 0x20, 29, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSLNGLV", true},
      {3, 0x100, 23, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.AUTH.DATA.QUEUE", true},
      {4, 0x100, 22, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.AUTH.DATA.QUEUE", false},
      {1, 0x200, 26, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEMST", true},
      {3, 0x200, 23, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.AUTH.DATA.QUEUE", true},
      {4, 0x200, 23, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.AUTH.DATA.QUEUE", true},
      // Bit 0x1000 takes the fullest list of its platform whatever other bit is set.
      {3, 0x1000, 44, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP", "SYSTEM.DEFAULT.LISTENER.TCP", true},
      {3, 0x1000 | 0x200 | 0x20, 44, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP",
       "SYSTEM.DEFAULT.LISTENER.LU62", true},
      {4, 0x1000 | 0x100 | 0x20, 44, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP",
       "SYSTEM.HESTRA.INITIATION.QUEUE", true},
      {2, 0x1000 | 0x10, 44, "SYSTEM.DEFAULT.AUTHINFO.CRLLDAP", "SYSTEM.PENDING.DATA.QUEUE", true},
      {1, 0x1000 | 0x80, 29, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.BROKER", true},
      {1, 0x1000 | 0x200 | 0x20, 29, "SYSTEM.ADMIN.CHANNEL.EVENT", "SYSTEM.VZEXPLORER.REPLY.MODEL",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("platform " + std::to_string(c.platform) + " level 0x" + std::to_string(c.level));
    const std::vector<std::string> names =
        namesOf(CMQueueManager::requiredObjects(c.platform, c.level));
    ASSERT_EQ(names.size(), c.count);
    EXPECT_EQ(names.front(), c.first);
    EXPECT_NE(std::find(names.begin(), names.end(), c.marker), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "SYSTEM.DEF.CLNTCONN") != names.end(),
              c.clientChannel);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
        << "no name twice";
  }
  // The fullest lists hold every object of the lists they stand for.
  for (const auto& [fullest, smaller] : {std::pair{0x1000, 0x100}, std::pair{0x1000, 0x200}}) {
    for (int platform : {1, 3}) {
      SCOPED_TRACE(platform);
      const std::vector<std::string> all =
          namesOf(CMQueueManager::requiredObjects(platform, fullest));
      for (const std::string& name : namesOf(CMQueueManager::requiredObjects(platform, smaller))) {
        if (platform == 1 && smaller == 0x100) continue;
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
      }
    }
  }
}

// A fresh simulated queue manager of each kind holds the standard objects its check asks
// for, no more and no fewer, and validates without a finding.
TEST_F(QueueManagerValidation, AFreshSimulatedQueueManagerOfEachKindValidatesClean) {
  struct Kind {
    int platform;
    int level;
  };
  // Levels as queue managers report them: a later capability comes with the earlier ones.
  const Kind kinds[] = {
      {3, INT_MAX},
      {1, 0},
      {13, 0},
      {3, 0},
      {11, 0},
      {995, 0x10},
      {3, 0x20},
      {4, 0x20},
      {1, 0xA0},
      {3, 0x120},
      {4, 0x120},
      {1, 0x2A0},
      {3, 0x320},
      {4, 0x320},
      // A Unix queue manager at this level reports its refined platform, or plain Unix.
      {995, 0x1320},
      {3, 0x1320},
      {4, 0x1320},
      {11, 0x1320},
      // The mainframe's standard objects of this level include two services.
      {1, 0x12A0},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE("platform " + std::to_string(k.platform) + " level " + std::to_string(k.level));
    const int simulatedLevel = k.level == INT_MAX ? zebhost::agentsim::kLevelNotReported : k.level;
    std::multiset<std::string> simulated;
    for (const auto& object : zebhost::agentsim::requiredObjects(k.platform, simulatedLevel)) {
      simulated.insert(std::to_string(object.number) + " " + object.name);
    }
    std::multiset<std::string> required;
    for (const auto& row : CMQueueManager::requiredObjects(k.platform, k.level)) {
      required.insert(std::to_string(row.type) + " " + row.name);
    }
    EXPECT_EQ(required, simulated);

    CMQueueManager& qm = system(k.platform, k.level);
    std::vector<CMConfigItem*> objects;
    simulatedStandardObjects(qm, k.platform, k.level, {}, &objects);
    CMDefErrorSet errors;
    qm.validate(errors, nullptr, kWithStandardObjects);
    EXPECT_EQ(findingsOf(errors, qm), std::vector<Finding>{});
    EXPECT_EQ(errors.entries(), 0u);
    EXPECT_EQ(qm.isValidatedOK(), 1);
    // The standard objects' own values, as a fresh one has them, pass the value rules
    // (their check is switched off for the prefix the queue manager ignores, not here).
    for (CMConfigItem* object : objects) {
      CMAttributeSet values;
      object->getResolvedAttributesOrDefaults(values);
      CMDefErrorSet own;
      CMAttributeSetIterator walk(values, kLockShared);
      while (const CMAttribute* value = walk.getNext()) object->validateAttribute(*value, own);
      EXPECT_EQ(findingsOf(own, *object), std::vector<Finding>{})
          << object->getResourceNameText(80);
    }
  }
}

// Every value a queue manager may carry passes the rule book, on every platform the
// plug-in knows and at the levels queue managers report: each attribute its real queue
// manager can have, with its default and with the value a fresh real one reports; and an
// attribute with neither there is not refused whatever value it takes by default on
// another platform or level (a rule that refuses it outright refuses them all).
TEST_F(QueueManagerValidation, EveryValueAQueueManagerMayCarryPassesTheRuleBook) {
  constexpr short kApplicationId = 1;
  const int platforms[] = {0, 1, 2, 3, 4, 5, 11, 12, 13, 993, 994, 995, 996, 997, 998, 999};
  std::vector<int> levels = {INT_MAX, 0, 0x20, 0xA0, 0x120, 0x2A0, 0x320, 0x1320, 0x12A0, 0x1BBF};
  for (int bit = 0x1; bit <= 0x1000; bit <<= 1) levels.push_back(bit);
  const std::span<const std::int16_t> numbers(CMVZAttributes::getQueueManagerAttributes(),
                                              CMVZAttributes::getNumQueueManagerAttributes());
  ASSERT_GT(numbers.size(), 100u);

  struct Kind {
    int platform;
    int level;
    CMQueueManager* qm;
    std::map<int, std::string> values;  // default or reported, by number
  };
  std::vector<Kind> kinds;
  std::map<int, std::set<std::string>> valuesAnywhere;
  for (int platform : platforms) {
    std::map<int, std::string> reported;
    const auto read =
        zebhost::agentsim::readAttributes(zebhost::agentsim::queueManagerDefaults(platform));
    ASSERT_TRUE(read.has_value());
    for (const zebhost::agentsim::AttributeText& attribute : *read) {
      ASSERT_FALSE(attribute.values.empty()) << attribute.text;
      reported[std::stoi(attribute.key)] = attribute.values.front();
    }
    ASSERT_FALSE(reported.empty());
    for (int level : levels) {
      Kind kind{platform, level, &system(platform, level), {}};
      for (std::int16_t number : numbers) {
        CMAttribute attribute(number, kApplicationId);
        kind.qm->getDefaultAttribute(attribute);
        if (attribute.getCount() > 0) {
          std::string text;
          attribute.getValue(text, 0);
          kind.values[number] = text;
        }
      }
      for (const auto& [number, text] : reported) kind.values.insert({number, text});
      for (const auto& [number, text] : kind.values) valuesAnywhere[number].insert(text);
      kinds.push_back(std::move(kind));
    }
  }

  const auto refusal = [&](CMQueueManager& qm, short number, const std::string& text) {
    CMAttribute attribute(number, kApplicationId);
    attribute.setValue(text);
    return qm.validate_phase1(attribute, qm);
  };
  const auto describe = [](const Kind& kind, int number, const std::string& text, unsigned code) {
    char line[160];
    std::snprintf(line, sizeof line, "platform %d level %X: %d = \"%s\" refused with %X",
                  kind.platform, static_cast<unsigned>(kind.level), number, text.c_str(), code);
    return std::string(line);
  };
  std::vector<std::string> conflicts;
  std::size_t checked = 0;
  for (const Kind& kind : kinds) {
    for (std::int16_t number : numbers) {
      if (kind.qm->canExistInActual(CMAttributeKey(number, kApplicationId).getFullAttrKey()) == 0)
        continue;
      if (const auto own = kind.values.find(number); own != kind.values.end()) {
        ++checked;
        if (const unsigned code = refusal(*kind.qm, number, own->second); code != 0) {
          conflicts.push_back(describe(kind, number, own->second, code));
        }
        continue;
      }
      const auto elsewhere = valuesAnywhere.find(number);
      if (elsewhere == valuesAnywhere.end()) continue;
      ++checked;
      unsigned last = 0;
      bool anyTaken = false;
      for (const std::string& text : elsewhere->second) {
        last = refusal(*kind.qm, number, text);
        anyTaken = anyTaken || last == 0;
      }
      if (!anyTaken) conflicts.push_back(describe(kind, number, *elsewhere->second.rbegin(), last));
    }
  }
  EXPECT_GT(checked, 5000u);
  EXPECT_EQ(conflicts, std::vector<std::string>{});
}

// Missing standard objects make one finding of severity 0 that names the first three in
// list order, and "..." for any further.
TEST_F(QueueManagerValidation, MissingStandardObjectsAreNamedUpToThree) {
  struct Case {
    std::set<std::string> missing;
    const char* inserts;
  };
  // Rows 3, 5, 10, 13 and 16 of the list of the platform and level, left out in another order.
  const Case cases[] = {
      {{"SYSTEM.DEF.SENDER"}, "SYSTEM.DEF.SENDER"},
      {{"SYSTEM.DEF.SENDER", "SYSTEM.ADMIN.PERFM.EVENT"},
       "SYSTEM.ADMIN.PERFM.EVENT;SYSTEM.DEF.SENDER"},
      {{"SYSTEM.DEFAULT.REMOTE.QUEUE", "SYSTEM.CHANNEL.INITQ", "SYSTEM.ADMIN.PERFM.EVENT"},
       "SYSTEM.ADMIN.PERFM.EVENT;SYSTEM.CHANNEL.INITQ;SYSTEM.DEFAULT.REMOTE.QUEUE"},
      {{"SYSTEM.DEFAULT.PROCESS", "SYSTEM.DEFAULT.REMOTE.QUEUE", "SYSTEM.CHANNEL.INITQ",
        "SYSTEM.ADMIN.PERFM.EVENT"},
       "SYSTEM.ADMIN.PERFM.EVENT;SYSTEM.CHANNEL.INITQ;SYSTEM.DEFAULT.REMOTE.QUEUE;..."},
      {{"SYSTEM.DEF.SENDER", "SYSTEM.DEFAULT.PROCESS", "SYSTEM.DEFAULT.REMOTE.QUEUE",
        "SYSTEM.CHANNEL.INITQ", "SYSTEM.ADMIN.PERFM.EVENT"},
       "SYSTEM.ADMIN.PERFM.EVENT;SYSTEM.CHANNEL.INITQ;SYSTEM.DEFAULT.REMOTE.QUEUE;..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inserts);
    CMQueueManager& qm = system(3, 0x20);
    simulatedStandardObjects(qm, 3, 0x20, c.missing);
    CMDefErrorSet errors;
    qm.validate(errors, nullptr, kWithStandardObjects);
    ASSERT_EQ(findingsOf(errors, qm), (std::vector<Finding>{{kMissingStandard, c.inserts}}));
    const auto& error = dynamic_cast<const CMDefError&>(*errors.at(errors.entries() - 1));
    EXPECT_EQ(static_cast<int>(error.getSeverity()), 0);
    EXPECT_EQ(qm.isValidatedOK(), 0);
  }
  // An object of the right name but another kind does not count.
  CMQueueManager& qm = system(3, 0x20);
  simulatedStandardObjects(qm, 3, 0x20, {"SYSTEM.DEFAULT.PROCESS"});
  localQueue(qm, "SYSTEM.DEFAULT.PROCESS");
  EXPECT_EQ(validate(qm, kWithStandardObjects),
            (std::vector<Finding>{{kMissingStandard, "SYSTEM.DEFAULT.PROCESS"}}));
  // Nor one of another kind in the same name space.
  CMQueueManager& other = system(3, 0x20);
  simulatedStandardObjects(other, 3, 0x20, {"SYSTEM.DEFAULT.ALIAS.QUEUE"});
  localQueue(other, "SYSTEM.DEFAULT.ALIAS.QUEUE");
  EXPECT_EQ(validate(other, kWithStandardObjects),
            (std::vector<Finding>{{kMissingStandard, "SYSTEM.DEFAULT.ALIAS.QUEUE"}}));
  // Validation of the queue manager's own errors only leaves the standard objects alone.
  EXPECT_EQ(validate(qm, kWithoutStandardObjects), std::vector<Finding>{});
}

// ---- During an update of the real side ----

// A queue manager that validates itself while the update of the real side runs.
class UpdatingProbe : public CMQueueManager {
 public:
  UpdatingProbe(zebtest::TestPorts& ports, unsigned long id, const std::string& text)
      : CMQueueManager(zebtest::handleOf(CMObjectType::kManagedSystem, id), nullptr, nullptr,
                       text.c_str(), &ports, 1, 0) {}
  RCMStatus isMgSysOnline() override { return RCMStatus(0); }
  unsigned updateResource(CMDefErrorSet&, int, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*,
                          int*) override {
    CMDefErrorSet errors;
    validate(errors, nullptr, static_cast<CMDefError::_Severity>(0));
    during = codesOf(findingsOf(errors, *this));
    return 0;
  }
  std::vector<unsigned> during;
};

TEST_F(QueueManagerValidation, StandardObjectsAreNotCheckedDuringAnUpdateOfTheRealSide) {
  zebtest::EmptyAgentExchange agent;
  struct Case {
    int kind;
    std::vector<unsigned> during;
  };
  const Case cases[] = {{2, {}}, {10, {}}, {3, {kMissingStandard}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto& probe = this->probe<UpdatingProbe>(app(2015, "QM.U" + std::to_string(c.kind)) +
                                             app(kPlatform, "3") + app(kLevel, "32"));
    probe.setAgentExchange(&agent);
    localQueue(probe, "APP.Q");
    CMDefErrorSet errors;
    probe.update(errors, c.kind, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(probe.during, c.during);
    // After the update the check runs again.
    EXPECT_EQ(validate(probe, kWithStandardObjects),
              (std::vector<Finding>{{kMissingStandard,
                                     "SYSTEM.ADMIN.CHANNEL.EVENT;SYSTEM.ADMIN.COMMAND.QUEUE;"
                                     "SYSTEM.ADMIN.PERFM.EVENT;..."}}));
    probe.setAgentExchange(nullptr);
  }
}

// ---- One attribute ----

// A creation attribute is checked only while the queue manager may still be created:
// never contacted and AUTOCREATE 1. Other attributes always.
TEST_F(QueueManagerValidation, CreationAttributesAreCheckedOnlyWhileTheQueueManagerMayBeCreated) {
  struct Case {
    const char* name;
    std::string attributes;
    bool checked;
  };
  const std::string contacted = zebtest::attributeText(10, 0, {"1"});
  const std::string notContacted = zebtest::attributeText(10, 0, {"2"});
  const Case cases[] = {
      {"may be created", app(kAutoCreate, "1"), true},
      {"may be created, contact recorded as none", app(kAutoCreate, "1") + notContacted, true},
      {"contacted", app(kAutoCreate, "1") + contacted, false},
      {"not to be created", app(kAutoCreate, "2"), false},
      {"no AUTOCREATE of its own", "", false},
  };
  CMAttribute invalid(kLogPrimary, 1);
  invalid.setValue("99");
  CMAttribute wrongTrigger(30, 1);  // SYNCPOINT, no creation attribute
  wrongTrigger.setValue("7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMQueueManager& qm = system(3, 0x20, c.attributes);
    CMDefErrorSet errors;
    qm.validateAttribute(invalid, errors);
    if (c.checked) {
      ASSERT_EQ(errors.entries(), 1u);
      const auto& error = dynamic_cast<const CMDefError&>(*errors.at(0));
      EXPECT_EQ(error.getErrorType(), 0x8419EBu);
      EXPECT_EQ(static_cast<int>(error.getSeverity()), 1);
    } else {
      EXPECT_EQ(errors.entries(), 0u);
    }
  }
}

// ---- Whether a validation is due ----

// A queue manager whose real side answers as the test says, counting the questions.
class OnlineProbe : public CMQueueManager {
 public:
  OnlineProbe(zebtest::TestPorts& ports, unsigned long id, const std::string& text)
      : CMQueueManager(zebtest::handleOf(CMObjectType::kManagedSystem, id), nullptr, nullptr,
                       text.c_str(), &ports, 1, 0) {}
  using CMQueueManager::validateComplete;
  RCMStatus isMgSysOnline() override {
    ++checks;
    return online;
  }
  RCMStatus bringMgSysOnline(int) override {
    ++broughtOnline;
    return bring;
  }
  RCMStatus online;
  RCMStatus bring;
  int checks = 0;
  int broughtOnline = 0;
};

TEST_F(QueueManagerValidation, ColdCachesAskTheRealQueueManagerWhetherToValidate) {
  zebtest::ScopedItemClock clock(CMTime(std::int64_t{3900000000}));
  struct Case {
    const char* name;
    int platform;    // cached before; 0 none
    bool readLevel;  // the level cache filled from VZCAPLVL (or INT_MAX without one)
    std::string text;
    unsigned online;
    unsigned bring;
    int expected;
    int checks;
    int broughtOnline;
  };
  const std::string level32 = app(kLevel, "32");
  const Case cases[] = {
      {"warm caches", 11, true, level32, 0, 0, 0, 0, 0},
      {"nothing cached, online", 0, false, level32, 0, 0, 1, 1, 0},
      {"the level not read yet", 11, false, level32, 0, 0, 1, 1, 0},
      {"no level reported", 11, true, "", 0, 0, 1, 1, 0},
      {"plain Unix may still be refined", 3, true, level32, 0, 0, 1, 1, 0},
      {"not online, brought online", 0, false, level32, 6110, 0, 1, 1, 1},
      {"not online, cannot be brought online", 0, false, level32, 6110, 6115, 0, 1, 1},
      {"another failure", 0, false, level32, 6115, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& probe = this->probe<OnlineProbe>(app(2015, "QM.V") + c.text);
    probe.online = RCMStatus(c.online);
    probe.bring = RCMStatus(c.bring);
    if (c.platform != 0) probe.setVZPlatformType(c.platform);
    if (c.readLevel) probe.getLevel();
    clock.advance(10);
    probe.validateComplete(1);
    EXPECT_EQ(probe.isValidateNecessary(0), c.expected);
    EXPECT_EQ(probe.checks, c.checks);
    EXPECT_EQ(probe.broughtOnline, c.broughtOnline);
  }
  // Due by the framework's own rule: the real side is not asked.
  auto& never = probe<OnlineProbe>(app(2015, "QM.NEVER"));
  EXPECT_EQ(never.isValidateNecessary(0), 1);
  EXPECT_EQ(never.checks, 0);
}

// The clusters a queue manager is repository for, and those of its cluster-receiver
// channels gathered by the walk callback, which passes over every other object.
TEST_F(QueueManagerValidation, RepositoryClustersAndReceiverClusters) {
  CMQueueManager& qm = system(3, 0x20, app(kRepos, "CL1") + app(kReposNamelist, "NL"));
  resource(kNamelistType, app(kNamelistName, "NL") + app(kNames, "CL3,CL2"), qm);
  CMVZClusterSet served;
  qm.getClustersAssociatedWith(served, nullptr);
  ASSERT_EQ(served.entries(), 3u);
  EXPECT_EQ(static_cast<const std::string&>(served.at(0)), "CL1");
  EXPECT_EQ(static_cast<const std::string&>(served.at(2)), "CL3");

  CMConfigItem& receiver =
      resource(kClusterReceiverType, app(kChannelName, "R") + app(kCluster, "CLR"), qm);
  CMConfigItem& queue = localQueue(qm, "Q", app(kCluster, "CLQ"));
  CMConfigItem& process = resource(kProcessType, app(2012, "P"), qm);
  CMVZClusterSet received;
  for (CMConfigItem* item : {&receiver, &queue, &process}) {
    EXPECT_EQ(CMQueueManager::GetClusRcvrCluster(item, &received), 0);
  }
  ASSERT_EQ(received.entries(), 1u);
  EXPECT_EQ(static_cast<const std::string&>(received.at(0)), "CLR");
}

// ---- On the real configuration and the agent road ----

// The plug-in loaded into a real configuration whose agents' statements reach simulated
// agents and queue managers through the host's SQL engine.
class ValidationRoad : public zebtest::VZAgentRoadTest {
 protected:
  // The update that defines the real side's objects the definition lacks.
  static constexpr int kDiscover = 8;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VZAgentRoadTest::SetUp());
    // The resource-group prototype the queue managers' PROTOGRP default names.
    CMConfigItem* groups =
        real->directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 0);
    ASSERT_NE(groups, nullptr);
    ASSERT_NE(zebtest::makeStoredItem(*real, groups, CMObjectType::kResourceGroupModel,
                                      "<5;0;1;$DefaultAutoConnectPrototype;>"),
              nullptr);
  }

  // Simulated agents of the text beside the agent of hosta, which is then brought online.
  void simulate(const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(
        VZAgentRoadTest::simulate("node hosta::RCACFG product=XN version=03.70.00 "
                                  "affinities=00000000000002000000000000000000\n" +
                                  text));
    bringOnline(*agent, "03.50.00");
    ASSERT_EQ(agent->isOnline(), RCMStatus(0));
  }

  // A queue manager of host hosta stored in a group of its own, with more attributes.
  CMQueueManager* storedQueueManager(const std::string& name, const std::string& more = "") {
    CMConfigItem* group = zebtest::makeStoredItem(*real, nullptr, CMObjectType::kManagedSystemGroup,
                                                  "<2;0;1;GROUP." + name + ";>");
    if (group == nullptr) return nullptr;
    return dynamic_cast<CMQueueManager*>(
        zebtest::makeStoredItem(*real, group, CMObjectType::kManagedSystem,
                                "<11;0;1;hosta;><2015;1;1;" + name + ";>" + more, nullptr, 4096));
  }
};

// Fresh simulated queue managers whose objects are taken into the definition by a
// discovery validate without a finding about the queue manager, under the configuration's
// own locks; a standard object deleted from the definition is then missed.
TEST_F(ValidationRoad, AFreshSimulatedQueueManagerTakenIntoTheDefinitionValidatesClean) {
  struct Kind {
    const char* name;
    int platform;
    int level;
  };
  const Kind kinds[] = {{"QM.UNIX", 3, 0x20},
                        {"QM.KESTRIN", 4, 0x320},
                        {"QM.LINUX", 995, 0x1320},
                        {"QM.NT", 11, 0x10}};
  std::string text;
  for (const Kind& k : kinds) {
    text += std::string("qmgr ") + k.name +
            " node=hosta::RCACFG platform=" + std::to_string(k.platform) +
            " level=" + std::to_string(k.level) + "\n";
  }
  simulate(text);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    CMQueueManager* qm = storedQueueManager(k.name);
    ASSERT_NE(qm, nullptr);
    CMDefErrorSet discovered;
    unsigned code = 1;
    onBackgroundThread(
        [&] { code = qm->update(discovered, kDiscover, nullptr, nullptr, nullptr, nullptr); });
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(qm->getLevel(), k.level) << "the level the queue manager reported";
    CMDefErrorSet errors;
    onBackgroundThread([&] { qm->validate(errors, nullptr, kWithStandardObjects); });
    EXPECT_EQ(findingsOf(errors, *qm), std::vector<Finding>{});

    CMConfigItem* gone =
        qm->findResource("SYSTEM.DEFAULT.LOCAL.QUEUE", CMObjectType(CMObjectType::kResource),
                         nullptr, 0, kLockShared, kLockWait);
    ASSERT_NE(gone, nullptr);
    unsigned deleted = 1;
    onBackgroundThread([&] { deleted = gone->deleteFromConfig(1, nullptr, 0, nullptr); });
    ASSERT_EQ(deleted, 0u);
    CMDefErrorSet again;
    onBackgroundThread([&] { qm->validate(again, nullptr, kWithStandardObjects); });
    EXPECT_EQ(findingsOf(again, *qm),
              (std::vector<Finding>{{kMissingStandard, "SYSTEM.DEFAULT.LOCAL.QUEUE"}}));
  }
}

// A queue manager validated clean whose platform and level are not known is due for
// validation again only after the real one has answered: asking contacts it through its
// agent, and a stopped one that may be started is started and then reports its level.
TEST_F(ValidationRoad, ColdCachesContactTheRealQueueManager) {
  simulate("qmgr QM.IDLE node=hosta::RCACFG platform=3 level=0x20 state=stopped\n");
  CMQueueManager* qm = storedQueueManager("QM.IDLE", "<3839;1;1;1;><2798;1;1;2;>");
  ASSERT_NE(qm, nullptr);
  // Validated after every change the framework compares with.
  const CMTime* variables = real->globals().getTimeVarsUpdated();
  clock_.advance(std::max<CMTime::Seconds>(0, (variables != nullptr ? variables->seconds() : 0) -
                                                  clock_.now().seconds()) +
                 10);
  CMDefErrorSet errors;
  onBackgroundThread([&] { qm->validate(errors, nullptr, kWithStandardObjects); });
  ASSERT_EQ(errors.entries(), 0u);
  ASSERT_EQ(qm->isValidatedOK(), 1);
  const zebhost::agentsim::SimulatedAgent* served = simulation_->agent(kAgentNode);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->system("QM.IDLE")->state, zebhost::agentsim::SystemState::kStopped)
      << "validating does not contact the real queue manager";
  EXPECT_EQ(qm->getLevel(), INT_MAX);

  int due = 0;
  onBackgroundThread([&] { due = qm->isValidateNecessary(0); });
  EXPECT_EQ(due, 1);
  EXPECT_EQ(served->system("QM.IDLE")->state, zebhost::agentsim::SystemState::kRunning);
  EXPECT_EQ(qm->getLevel(), 0x20);
}

}  // namespace vz_qm_validation_test
