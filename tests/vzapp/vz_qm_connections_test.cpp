// The queue manager's principal list, its discrepancy rules and security name, the
// groups objects found in the real queue manager go to, the connections a client makes
// between two queue managers (a group copied from each one's auto-connect prototype,
// naming the other), and the connection object that counts channel pairs for the
// topology. Items are made by the application's own factory on the test roles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agents/managed_system_group.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_key.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/connection_set.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/resource_group.h"
#include "objectmodel/resource_group_model.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/handles.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_connection.h"

namespace vz_qm_connections_test {

using zebtest::handleOf;

// Writes one value as attribute text with 1 in the second field, the same 1 the tests pass to
// CMAttributeKey and CMAttribute. A text built with another second field would not match those
// lookups.
std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}
// The host name has 0 in its second field where app() writes 1, so it is spelled out here instead
// of going through app().
std::string hostName(const std::string& host) {
  return "<11;0;1;" + host + ";>";
}

constexpr short kQueueManagerName = 2015;
constexpr short kQueueName = 2016;
constexpr short kChannelName = 3501;
constexpr short kCCSID = 2;
constexpr short kPlatform = 32;
constexpr short kAuth = 2813;
constexpr short kPrinciples = 3785;
constexpr short kConfigSecurity = 3807;
constexpr short kSupportsDynamics = 3808;
constexpr short kAutoConnectPrototype = 3826;
constexpr short kConnectionPort = 3828;
constexpr short kConnectionName = 3829;
constexpr short kAttachedQueueManager = 3327;  // ATCHQMGR

// The kinds handed to postUpdate, processPrinciples and shouldBeTreatedAsDiscrepancy. The tests
// rely on 2 and 10 rewriting the principal list, while 3 is the kind under which differences can
// be excused.
constexpr int kUpdateDefined = 1;
constexpr int kUpdateActual = 2;
constexpr int kViewDiscrepancies = 3;
constexpr int kUpdateActualScheduled = 10;

// Full return codes, with the message number in the low 16 bits: 0x177A is 6010 and 0x17BF is
// 6079. The missing-prototype test compares the whole code with the call's answer, but just the
// low half with the background error.
constexpr unsigned kNotAQueueManager = 0x42177A;
constexpr unsigned kNoAutoConnectPrototype = 0x4217BF;

// Folds the application id and a resource number into the single integer that the item helpers
// take as resource type.
int typeOf(short number) {
  return CMResourceType(cmvz::kApplicationId, number).getType();
}

// The first value of the item's own attribute; "<none>" without it.
std::string ownValue(const CMConfigItem& item, const CMAttributeKey& key) {
  const CMAttributeSet& set = item.getAttributeSet();
  CMAttributeSetHold hold(set, kLockShared);
  const CMAttribute* found = set.findAttrKey(key);
  if (found == nullptr || found->getCount() == 0) return "<none>";
  std::string value;
  found->getValue(value, 0);
  return value;
}

// Builds a free-standing attribute that belongs to no item, for passing straight to the
// discrepancy rule.
CMAttribute appAttribute(short number, const std::string& value) {
  CMAttribute attribute(number, 1);
  attribute.setValue(value);
  return attribute;
}

// The symbolic parameters of a group as NAME=value texts, in their order.
std::vector<std::string> parmsOf(const CMConfigItem& group) {
  // The parameters are copied out of the attribute inside the inner block, so the hold is released
  // before the copy is walked. Without the attribute the set stays empty and so does the result.
  CMSymParmSet parms;
  {
    const CMAttributeSet& set = group.getAttributeSet();
    CMAttributeSetHold hold(set, kLockShared);
    if (const CMAttribute* found = set.findAttrKey(CMAttributeKey(cmattr::kSymParms)))
      parms = *found;
  }
  std::vector<std::string> texts;
  for (const CMSymParm* parm : parms)
    texts.push_back(std::string(parm->getName()) + "=" + parm->getValue());
  return texts;
}

// The resource-group prototypes of a test: they outlive the queue managers whose groups
// are based on them.
struct PrototypeHolder {
  std::vector<std::unique_ptr<CMConfigItem>> prototypes;
};

// The order of the bases matters: C++ destroys them in reverse, so VZItemRoles goes before
// PrototypeHolder, and the prototypes are still there while the roles are torn down. Swapping the
// two would free the prototypes first.
class QMConnections : public ::testing::Test,
                      protected PrototypeHolder,
                      public zebtest::VZItemRoles {
 protected:
  QMConnections() {
    // Every item the ports create during a test comes through this factory. Resource groups are
    // built here directly from the spec, so a test can refuse one; other types go to the
    // application's own factory, as in the real program.
    ports.buildItems().setItemFactory([this](const CMItemSpec& spec) -> CMConfigItem* {
      if (spec.type.getType() == CMObjectType::kResourceGroup) {
        // A null answer stands for a failed creation. The parent is compared by address, so groups
        // below other items are still made.
        if (refuseGroupsBelow != nullptr && spec.parent == refuseGroupsBelow) return nullptr;
        return new CMResourceGroup(spec.handle, spec.parent, spec.basedOn, spec.attributeText,
                                   spec.type, &ports, spec.modelInherited);
      }
      return application.createNewItem(&ports, spec.parent, spec.type, spec.resourceType,
                                       spec.handle, spec.attributeText, spec.basedOn, 0,
                                       spec.modelInherited);
    });
  }
  // Runs before any member or base is destroyed, so removed items are deleted while the prototypes
  // and roles they may refer to still exist.
  ~QMConnections() override { ports.buildItems().deleteRemoved(); }

  // Extra attribute texts are appended after the name, so a test adds only what its case depends
  // on.
  CMQueueManager& qm(const std::string& name, const std::string& more = "") {
    return queueManager(app(kQueueManagerName, name) + more);
  }
  // A resource-group prototype findModel answers by name, holding `parms`.
  CMConfigItem& groupPrototype(const std::string& name, const std::string& parms = "") {
    // Attribute 5 holds the prototype's name and attribute 1 its symbolic parameters. The
    // parameter attribute is left out altogether when none are given, which differs from an empty
    // one.
    std::string text = "<5;0;1;" + name + ";>";
    if (!parms.empty()) text += "<1;0;1;" + parms + ";>";
    prototypes.push_back(std::make_unique<CMResourceGroupModel>(
        handleOf(CMObjectType::kResourceGroupModel, nextId()), nullptr, text.c_str(), nullptr));
    // The directory is given a plain pointer; the prototypes vector keeps ownership. The name
    // registered must equal the one in the text, as queue managers name their prototype by it.
    directory.addModel(name, CMObjectType::kResourceGroupModel, 0, prototypes.back().get());
    return *prototypes.back();
  }
  // The groups directly below the item.
  static std::vector<CMConfigItem*> groupsBelow(CMConfigItem& item) {
    // Looks one level down and does not descend, so a group nested in $Default_Group is not
    // counted.
    std::vector<CMConfigItem*> groups;
    for (CMConfigItem* child : item.childItems())
      if (child->getType().getType() == CMObjectType::kResourceGroup) groups.push_back(child);
    return groups;
  }

  // The item below which the factory refuses new groups; null, the default, refuses none.
  const CMConfigItem* refuseGroupsBelow = nullptr;
};

// ---- Principals ----

TEST(PrincipalLists, SortedByteWiseWithDeletedAndIncompleteEntriesAsAsked) {
  struct Case {
    const char* list;
    int dropDeleted;
    const char* sorted;
  };
  // A list is a run of triples: name, kind and flag, separated by commas. Take
  // "bob,u,A,alice,u,D": with dropDeleted 1 the alice triple goes and "bob,u,A" remains; with 0 it
  // stays and sorts first. Equal triples are both kept, so sorting does not remove duplicates.
  const Case cases[] = {
      {"bob,u,A,alice,u,A", 0, "alice,u,A,bob,u,A"},
      {"bob,u,A,alice,u,D", 1, "bob,u,A"},
      {"bob,u,A,alice,u,D", 0, "alice,u,D,bob,u,A"},
      {"carol,g,A,Bob,u,A,bob,u,A", 0, "Bob,u,A,bob,u,A,carol,g,A"},  // byte order: capitals first
      {"bob,u,A,alice,u", 0, "bob,u,A"},                              // an incomplete last triple
      {"alice,u", 0, ""},
      {"", 1, ""},
      {"bob,u,A,,u,A,alice,u,A", 0, "bob,u,A"},  // an empty word ends the list
      {"bob,u,DD,alice,u,D", 1, "bob,u,DD"},     // only a flag of exactly "D" is a deletion
      {"bob,u,A,bob,u,A", 1, "bob,u,A,bob,u,A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " drop " + std::to_string(c.dropDeleted));
    std::string list = c.list;
    // The list is rewritten in place, hence the local copy. The answer is 1 even where the result
    // is an empty list, so the return value does not tell whether anything was left.
    EXPECT_EQ(CMQueueManager::sortPrinciples(list, c.dropDeleted), 1);
    EXPECT_EQ(list, c.sorted);
  }
}

// After an update of the real queue manager (kinds 2 and 10) the item's own list is
// sorted, purged of deletions and stored; other kinds, and an item without a list of
// its own, are left alone.
TEST_F(QMConnections, PrincipalsArePurgedAndStoredAfterAnUpdateOfTheRealQueueManager) {
  const CMAttributeKey key(kPrinciples, 1);
  struct Case {
    int kind;
    const char* after;
  };
  const Case cases[] = {
      {kUpdateActual, "alice,u,A,carol,g,A"},
      {kUpdateActualScheduled, "alice,u,A,carol,g,A"},
      {kUpdateDefined, "carol,g,A,bob,u,D,alice,u,A"},
      {kViewDiscrepancies, "carol,g,A,bob,u,D,alice,u,A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each kind gets its own queue manager because a successful pass rewrites the stored list,
    // which would spoil the input of the next case.
    CMQueueManager& system =
        qm("QM" + std::to_string(c.kind), app(kPrinciples, "carol,g,A,bob,u,D,alice,u,A"));
    // Taken before the call, so the comparison below sees just the writes this postUpdate caused.
    const std::size_t writes = store.records().appliedWrites().size();
    CMAttributeSet changes;
    CMDefErrorSet errors;
    EXPECT_EQ(system.postUpdate(c.kind, changes, errors), 1);
    EXPECT_EQ(ownValue(system, key), c.after);
    // Storing and rewriting go together. For kinds 2 and 10, bob's D triple is dropped and carol
    // and alice are sorted; for 1 and 3 the list keeps its order and its deletion, and nothing is
    // written.
    const bool updates = c.kind == kUpdateActual || c.kind == kUpdateActualScheduled;
    EXPECT_EQ(system.isInDatabase(), updates ? 1 : 0);
    EXPECT_EQ(store.records().appliedWrites().size() > writes, updates);
  }
  CMQueueManager& none = qm("NOLIST");
  // Having no list is not an error: the answer is still 1, no empty attribute is created, and the
  // item is not written.
  EXPECT_EQ(none.processPrinciples(kUpdateActual, 0), 1);
  EXPECT_EQ(ownValue(none, key), "<none>");
  EXPECT_EQ(none.isInDatabase(), 0);
}

// ---- Discrepancies ----

TEST_F(QMConnections, DiscrepancyRulesOfPrincipalsCCSIDAndAuthority) {
  CMQueueManager& system = qm("QM1", app(kPlatform, "3"));
  struct Case {
    const char* name;
    short number;
    const char* defined;  // null: no defined attribute; "": one without a value
    const char* actual;   // null: no actual attribute
    int kind;
    int discrepancy;
  };
  // An answer of 0 excuses a difference, 1 lets it stand. The excuses cover order in principals
  // and authorities, and a CCSID with no defined value. The same reordered principals that give 0
  // when viewing give 1 under an update. The last row has equal values yet expects 1: for an
  // attribute without a rule the method does not compare, so callers must ask only about
  // attributes already found to differ.
  const Case cases[] = {
      {"principals reordered", kPrinciples, "bob,u,A,alice,u,A", "alice,u,A,bob,u,A",
       kViewDiscrepancies, 0},
      {"principals differ", kPrinciples, "bob,u,A,alice,u,A", "alice,u,A,bob,g,A",
       kViewDiscrepancies, 1},
      {"deleted principal still counts", kPrinciples, "bob,u,A,alice,u,D", "bob,u,A",
       kViewDiscrepancies, 1},
      {"principals under an update", kPrinciples, "bob,u,A,alice,u,A", "alice,u,A,bob,u,A",
       kUpdateActual, 1},
      {"principals not defined", kPrinciples, nullptr, "alice,u,A", kViewDiscrepancies, 1},
      {"principals not actual", kPrinciples, "alice,u,A", nullptr, kViewDiscrepancies, 1},
      {"ccsid not defined", kCCSID, nullptr, "819", kViewDiscrepancies, 0},
      {"ccsid without a value", kCCSID, "", "819", kViewDiscrepancies, 0},
      {"ccsid defined", kCCSID, "1208", "819", kViewDiscrepancies, 1},
      {"ccsid under an update", kCCSID, nullptr, "819", kUpdateActual, 1},
      {"authority reordered", kAuth, "b,U,1;a,G,2", "a,G,2;b,U,1", kViewDiscrepancies, 0},
      {"authority differs", kAuth, "a,U,1", "a,U,3", kViewDiscrepancies, 1},
      {"another attribute", 2014, "a", "a", kViewDiscrepancies, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three states have to be told apart: no attribute (null), an attribute without a value (""),
    // and one with a value. Setting an empty string would turn the second state into the third.
    std::unique_ptr<CMAttribute> defined;
    if (c.defined != nullptr) {
      defined = std::make_unique<CMAttribute>(c.number, 1);
      if (*c.defined != '\0') defined->setValue(std::string(c.defined));
    }
    std::unique_ptr<CMAttribute> actual;
    if (c.actual != nullptr)
      actual = std::make_unique<CMAttribute>(appAttribute(c.number, c.actual));
    // Null pointers are passed on for a side that is missing, so the rule has to accept either one
    // being null.
    EXPECT_EQ(system.shouldBeTreatedAsDiscrepancy(CMAttributeKey(c.number, 1), defined.get(),
                                                  actual.get(), c.kind),
              c.discrepancy);
  }
}

// ---- Security ----

TEST_F(QMConnections, SecurityNameHoldsHostAndQueueManagerAndPrefixesItsObjects) {
  CMQueueManager& system = qm("QM1", hostName("HOSTA"));
  std::string name;
  system.getSecurityName(name);
  EXPECT_EQ(name, "VZ.QMGR.HOSTA.QM1");
  // The application names an object after the queue manager that holds it.
  CMConfigItem& queue = resource(typeOf(cmvz::kLocalQueue), app(kQueueName, "ORDERS"), system);
  std::string queueName;
  // The holder is passed beside the bare name because the name alone does not say where the queue
  // lives. The result is the queue manager's own security name, then a word for the resource kind,
  // then the object's name.
  application.getSecurityName(queueName, "ORDERS", CMObjectType(CMObjectType::kResource),
                              queue.getResourceType(), &system);
  EXPECT_EQ(queueName, "VZ.QMGR.HOSTA.QM1.QUEUE.ORDERS");
}

// Configuration security needs a platform that has it, an agent that knows AUTH and
// CONFGSEC 1; the rest of the gate is covered with the queue manager's attributes.
TEST_F(QMConnections, ConfigurationSecurityIsHandledOnItsPlatformsOnly) {
  // 0 is not a platform value here: check() then leaves the attribute out, so the first entry
  // tests a queue manager that does not state its platform, which is handled like the listed ones.
  const int handled[] = {0, 3, 4, 11, 13, 993, 994, 995, 997, 998, 999};
  const int unhandled[] = {1, 2, 996};
  // Registered under the host name that every queue manager below carries, so the agent part of
  // the gate is met and the platform alone decides the answer.
  agent("SECHOST", "<28;0;1;03.50.00;>");
  int n = 0;
  const auto check = [&](int platform, int expected) {
    SCOPED_TRACE(platform);
    // A fresh name per case keeps the queue managers distinct; the host and the security setting
    // are the same in all of them.
    std::string text = hostName("SECHOST") + app(kConfigSecurity, "1");
    if (platform != 0) text += app(kPlatform, std::to_string(platform));
    EXPECT_EQ(qm("SEC" + std::to_string(++n), text).handleVZAuthorization(), expected);
  };
  for (int platform : handled) check(platform, 1);
  for (int platform : unhandled) check(platform, 0);
}

// ---- Default groups ----

TEST(DefaultGroupNames, OneGroupPerKindOfObject) {
  // Indexed by resource number, from 0 to 23; null means the kind has no group of its own. The
  // loop reads up to kHighestResourceNumber, so raising that constant requires a new entry here,
  // or the loop reads past the array.
  const char* expected[] = {
      nullptr,     "$Queues",   "$Channels",       "$Processes", "$Namelists", "$Queues",
      "$Queues",   "$Queues",   "$Queues",         "$Channels",  "$Channels",  "$Channels",
      "$Channels", "$Channels", "$StorageClasses", "$Channels",  "$Channels",  nullptr,
      nullptr,     "$Channels", "$AuthInfo",       "$CFStruct",  "$Listeners", "$Services",
  };
  for (short number = 0; number <= cmvz::kHighestResourceNumber; ++number) {
    SCOPED_TRACE(number);
    const char* name = CMQueueManager::findDefaultGroupNameForVZResource(CMResourceType(1, number));
    if (expected[number] == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, expected[number]);
    }
  }
  // The number alone is not enough: a local queue's number under application 2 has no group, so
  // the lookup checks the application as well.
  EXPECT_EQ(CMQueueManager::findDefaultGroupNameForVZResource(CMResourceType(2, cmvz::kLocalQueue)),
            nullptr);
}

TEST_F(QMConnections, ObjectsFoundInTheRealQueueManagerGoToTheGroupOfTheirKind) {
  CMQueueManager& system = qm("QM1");
  // The first request creates two levels, $Default_Group below the queue manager and $Queues
  // inside it, and stores the result. Later requests have to find these instead of adding to them.
  CMConfigItem* queues = system.findDefaultGroup(CMResourceType(1, cmvz::kLocalQueue), "ORDERS");
  ASSERT_NE(queues, nullptr);
  EXPECT_EQ(queues->getNameText(100), "$Queues");
  ASSERT_NE(queues->getParent(), nullptr);
  EXPECT_EQ(queues->getParent()->getNameText(100), "$Default_Group");
  EXPECT_EQ(queues->getParent()->getParent(), &system);
  EXPECT_EQ(queues->isInDatabase(), 1);
  // Found again, not made twice; a remote queue shares it, a channel has its own.
  EXPECT_EQ(system.findDefaultGroup(CMResourceType(1, cmvz::kRemoteQueue), "OUT"), queues);
  CMConfigItem* channels =
      system.findDefaultGroup(CMResourceType(1, cmvz::kSenderChannel), "TO.QM2");
  ASSERT_NE(channels, nullptr);
  EXPECT_EQ(channels->getNameText(100), "$Channels");
  EXPECT_EQ(channels->getParent(), queues->getParent());
  // A kind without a group of its own stays in the framework's group.
  EXPECT_EQ(system.findDefaultGroup(CMResourceType(1, cmvz::kClusterQueue), "CQ"),
            queues->getParent());
  // Queues and channels both sit inside $Default_Group, so after all the calls above the queue
  // manager still has one direct group.
  EXPECT_EQ(groupsBelow(system).size(), 1u);

  // Dynamic objects get a parallel tree: this $Queues has the same name as the earlier one but
  // another parent, so a search by name alone would mix up the two.
  CMConfigItem* dynamics =
      system.findDefaultGroupForDynamics(CMResourceType(1, cmvz::kLocalQueue), "AMQ.1");
  ASSERT_NE(dynamics, nullptr);
  EXPECT_EQ(dynamics->getNameText(100), "$Queues");
  ASSERT_NE(dynamics->getParent(), nullptr);
  EXPECT_EQ(dynamics->getParent()->getNameText(100), "$Dynamic_Resources");
  EXPECT_EQ(dynamics->getParent()->getParent(), &system);
}

TEST_F(QMConnections, DynamicResourcesOnlyWhenTheQueueManagerSaysSo) {
  // The attribute must be present and 1; leaving it out counts the same as 0.
  EXPECT_EQ(qm("QM1", app(kSupportsDynamics, "1")).supportsDynamicResources(), 1);
  EXPECT_EQ(qm("QM2", app(kSupportsDynamics, "0")).supportsDynamicResources(), 0);
  EXPECT_EQ(qm("QM3").supportsDynamicResources(), 0);
}

// ---- Connections made by a client ----

TEST_F(QMConnections, ConnectingTwoQueueManagersGivesEachAGroupNamingTheOther) {
  // Switched on before the connection is made, because the audit records counted at the end are
  // written as part of it.
  store.setAuditLogActive(true);
  // The prototype brings one parameter of its own and one whose name collides with a generated
  // parameter. The checks below show the first surviving and the second being replaced by the real
  // connection name.
  groupPrototype("$DefaultAutoConnectPrototype", "OWN=kept,VOR_TO_CONNAME=overridden");
  CMQueueManager& qm1 =
      qm("QM1", app(kConnectionName, "host1.example") + app(kConnectionPort, "1414"));
  CMQueueManager& qm2 =
      qm("QM2", app(kConnectionName, "host2.example") + app(kConnectionPort, "1415"));
  const int committed = store.workUnitsCommitted();
  CMConfigHandle handle;
  EXPECT_EQ(qm1.buildConnection(&qm2, &handle), 0u);

  const std::vector<CMConfigItem*> onFirst = groupsBelow(qm1);
  const std::vector<CMConfigItem*> onSecond = groupsBelow(qm2);
  ASSERT_EQ(onFirst.size(), 1u);
  ASSERT_EQ(onSecond.size(), 1u);
  // The handle returned belongs to the group below the argument, qm2, not to the one below the
  // queue manager the call was made on.
  EXPECT_EQ(handle, onSecond[0]->getHandle());
  const std::string full1 = qm1.getNameText(201);
  const std::string full2 = qm2.getNameText(201);
  // The group below QM2 describes QM1 as its target, and the other way round below QM1. The
  // connection name is composed from two attributes: host1.example and port 1414 become
  // "host1.example(1414)". The four generated parameters come first, then what is left of the
  // prototype's own, so the colliding VOR_TO_CONNAME appears once.
  EXPECT_EQ(parmsOf(*onSecond[0]),
            (std::vector<std::string>{"VOR_TO_QMGRNAME=QM1", "VOR_FROM_QMGRNAME=QM2",
                                      "VOR_TO_CONNAME=host1.example(1414)",
                                      "VOR_TO_FULL_QMGRNAME=" + full1, "OWN=kept"}));
  EXPECT_EQ(parmsOf(*onFirst[0]),
            (std::vector<std::string>{"VOR_TO_QMGRNAME=QM2", "VOR_FROM_QMGRNAME=QM1",
                                      "VOR_TO_CONNAME=host2.example(1415)",
                                      "VOR_TO_FULL_QMGRNAME=" + full2, "OWN=kept"}));
  for (CMConfigItem* group : {onFirst[0], onSecond[0]}) EXPECT_EQ(group->isInDatabase(), 1);
  // Both copies and their audit records went into one work unit.
  EXPECT_EQ(store.workUnitsCommitted(), committed + 1);
  // Records with other actions may be present and are skipped; two copy records are expected, one
  // per new group.
  int audited = 0;
  for (const auto& record : store.records().auditRecords()) {
    if (record->getAction() == CMAuditLogRecord::kCopyWithPrototypeReferences) {
      ++audited;
      EXPECT_TRUE(record->getObjHandle() == onFirst[0]->getHandle() ||
                  record->getObjHandle() == onSecond[0]->getHandle());
    }
  }
  EXPECT_EQ(audited, 2);
}

// Each queue manager's own PROTOGRP names its prototype; without one of the two nothing
// is made, and the missing one is reported.
TEST_F(QMConnections, AMissingAutoConnectPrototypeMakesNothing) {
  groupPrototype("$DefaultAutoConnectPrototype");
  // QM1 names no prototype and so falls back on the default one, which exists. QM2 names one that
  // does not, so a single side is at fault and neither may get a group.
  CMQueueManager& qm1 = qm("QM1");
  CMQueueManager& qm2 = qm("QM2", app(kAutoConnectPrototype, "NOSUCHPROTO"));
  zebtest::FakeBackground& background = ports.buildBackground();
  const int errors = background.backgroundErrorCount();
  EXPECT_EQ(qm1.createConnection(&qm2, nullptr), kNoAutoConnectPrototype);
  EXPECT_TRUE(groupsBelow(qm1).empty());
  EXPECT_TRUE(groupsBelow(qm2).empty());
  ASSERT_EQ(background.backgroundErrorCount(), errors + 1);
  // The error is filed against qm2, whose prototype is missing, although the call was made on qm1.
  // An operator is thus led to the item that needs changing.
  EXPECT_EQ(background.backgroundErrors().back().first.getItemHandle(), qm2.getHandle());
  // The mask strips the upper part of the code: 0x4217BF & 0xFFFF is 0x17BF, which is 6079.
  EXPECT_EQ(
      static_cast<unsigned>(background.backgroundErrors().back().first.getReturnCode()) & 0xFFFF,
      6079u);
}

// The second copy failing backs the first one out: neither queue manager keeps a group.
TEST_F(QMConnections, AFailedCopyLeavesNeitherGroup) {
  groupPrototype("$DefaultAutoConnectPrototype");
  CMQueueManager& qm1 = qm("QM1");
  CMQueueManager& qm2 = qm("QM2");
  // Just the group below qm1 is refused; qm2's copy is allowed. Its absence afterwards therefore
  // comes from undoing the work unit, not from a second refusal.
  refuseGroupsBelow = &qm1;
  const int backedOut = store.workUnitsBackedOut();
  EXPECT_NE(qm1.buildConnection(&qm2, nullptr), 0u);
  EXPECT_TRUE(groupsBelow(qm1).empty());
  EXPECT_TRUE(groupsBelow(qm2).empty());
  // One more work unit backed out, not two: both copies share it, so undoing it covers each side.
  EXPECT_EQ(store.workUnitsBackedOut(), backedOut + 1);
}

TEST_F(QMConnections, OnlyAnotherQueueManagerCanBeConnected) {
  // The prototype is in place so that a refusal can come from the argument alone and not from a
  // missing prototype.
  groupPrototype("$DefaultAutoConnectPrototype");
  CMQueueManager& qm1 = qm("QM1");
  // A queue is a valid item but no queue manager. It gets the same code as a null argument, and
  // both entry points, createConnection and buildConnection, refuse it.
  CMConfigItem& queue = resource(typeOf(cmvz::kLocalQueue), app(kQueueName, "ORDERS"), qm1);
  EXPECT_EQ(qm1.createConnection(&queue, nullptr), kNotAQueueManager);
  EXPECT_EQ(qm1.createConnection(nullptr, nullptr), kNotAQueueManager);
  EXPECT_EQ(qm1.buildConnection(&queue, nullptr), kNotAQueueManager);
  EXPECT_TRUE(groupsBelow(qm1).empty());
}

// ---- Connections found from channels ----

// Queue managers in managed-system groups; the topology asks a group for the
// connections of its queue managers.
class ChannelConnections : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // The group is registered as a root in the directory, while groups_ keeps ownership.
  CMManagedSystemGroup& systemGroup(const std::string& name) {
    groups_.push_back(std::make_unique<CMManagedSystemGroup>(
        handleOf(CMObjectType::kManagedSystemGroup, nextId()), nullptr,
        ("<2;0;1;" + name + ";>").c_str(), &ports));
    directory.addRoot(groups_.back().get());
    return *groups_.back();
  }
  // Made through the general helper because the queue manager needs a group as its parent, which
  // decides whether it is in scope. Casting to a reference throws if the factory returned another
  // class, so a wrong type fails the test at once.
  CMQueueManager& qm(CMConfigItem& group, const std::string& name) {
    return dynamic_cast<CMQueueManager&>(make(CMObjectType::kManagedSystem, kQueueManagerType,
                                              app(kQueueManagerName, name) + app(kPlatform, "3"),
                                              &group));
  }
  // The name is the matching key: two channels pair up when they have equal names on different
  // queue managers and kinds that belong together, such as sender and receiver.
  CMConfigItem& channel(CMConfigItem& system, short number, const std::string& name) {
    return resource(typeOf(number), app(kChannelName, name), system);
  }
  // Each connection as "first-second type: counts".
  static std::vector<std::string> describe(CMConnectionSet& set) {
    std::vector<std::string> rows;
    CMConnectionSetIterator walk(set);
    while (CMConnection* connection = walk.getNext()) {
      // A connection without items reports size 0, so the buffer is kept at one character at
      // least; there is then always room for the terminator.
      std::vector<char> text(static_cast<std::size_t>(std::max(connection->getCharAttrSize(), 1)));
      connection->getCharAttr(text.data(), static_cast<int>(text.size()));
      rows.push_back(connection->getFirst()->getResourceNameText(100) + "-" +
                     connection->getSecond()->getResourceNameText(100) + " " +
                     std::to_string(connection->getConnectionType()) + ": " + text.data());
    }
    // Sorted so that the expected rows do not depend on the order in which the set yields its
    // connections.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  std::vector<std::unique_ptr<CMManagedSystemGroup>> groups_;
};

// Two channel pairs between the same queue managers make one connection holding both;
// a pair the other way makes it both ways; a partner outside the group asked adds none.
TEST_F(ChannelConnections, OneConnectionPerPairOfQueueManagersWithinTheScope) {
  CMManagedSystemGroup& group = systemGroup("EAST");
  CMManagedSystemGroup& elsewhere = systemGroup("WEST");
  CMQueueManager& qm1 = qm(group, "QM1");
  CMQueueManager& qm2 = qm(group, "QM2");
  CMQueueManager& qm3 = qm(elsewhere, "QM3");
  // Four channels make two sender and receiver pairs from QM1 to QM2, and a server with a
  // requester goes the other way. All three pairs have to end up in the same connection object.
  channel(qm1, cmvz::kSenderChannel, "QM1.QM2.A");
  channel(qm2, cmvz::kReceiverChannel, "QM1.QM2.A");
  channel(qm1, cmvz::kSenderChannel, "QM1.QM2.B");
  channel(qm2, cmvz::kReceiverChannel, "QM1.QM2.B");
  channel(qm2, cmvz::kServerChannel, "QM2.QM1");
  channel(qm1, cmvz::kRequesterChannel, "QM2.QM1");
  // Named by ATCHQMGR: found without a scope, passed over with one that lacks QM3.
  agentsRole.addSystem("QM3", 1, &qm3);
  resource(typeOf(cmvz::kSenderChannel),
           app(kChannelName, "QM1.QM3") + app(kAttachedQueueManager, "QM3"), qm1);
  channel(qm3, cmvz::kReceiverChannel, "QM1.QM3");
  // No other queue manager has a channel of this name, so it must not count: QM1 shows two senders
  // below, though it owns four.
  channel(qm1, cmvz::kSenderChannel, "NO.PARTNER");

  CMConnectionSet connections;
  group.getConnections(connections, &group);
  ASSERT_EQ(connections.entries(), 1u);
  CMConnection* found = connections.findConnection(&qm1, &qm2);
  ASSERT_NE(found, nullptr);
  // The connection decides for itself which queue manager comes first, so the test reads that back
  // and accepts the matching text. The two texts hold the same counts with their halves of four
  // swapped.
  const bool qm1First = found->getFirst() == &qm1;
  EXPECT_EQ(found->getConnectionType(), CMConnection::kBothWays);
  // QM1: two senders and a requester; QM2: two receivers and a server.
  EXPECT_EQ(describe(connections),
            (std::vector<std::string>{qm1First ? "QM1-QM2 3: 2 0 0 1 0 1 2 0"
                                               : "QM2-QM1 3: 0 1 2 0 2 0 0 1"}));
  // The scan's name tables are gone again.
  EXPECT_EQ(qm1.buildResourceTable(0, nullptr, 1), 0);
  EXPECT_EQ(qm2.buildResourceTable(0, nullptr, 1), 0);

  // Without a scope the partner on the other group's queue manager counts too.
  CMConnectionSet everywhere;
  // Asking a queue manager directly means the caller has to frame the scan: prepare first, then
  // collect, then release. The group's call above needed no such steps from the test.
  qm1.prepareForConnectionScan();
  qm1.getConnections(everywhere, nullptr);
  qm1.doneWithConnectionScan();
  CMConnection* third = everywhere.findConnection(&qm1, &qm3);
  ASSERT_NE(third, nullptr);
  char text[CMVZConnection::kTextBufferSize];
  third->getCharAttr(text, sizeof text);
  EXPECT_STREQ(text, third->getFirst() == &qm1 ? "1 0 0 0 0 0 1 0" : "0 0 1 0 1 0 0 0");
}

// ---- The connection object ----

class ConnectionCounts : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  ConnectionCounts() {
    CMQueueManager& a = queueManager(app(kQueueManagerName, "QMA"));
    CMQueueManager& b = queueManager(app(kQueueManagerName, "QMB"));
    connection = std::make_unique<CMVZConnection>(&a, &b);
    // The pair is read back from the connection because it may be stored in another order than it
    // was passed. The casts are needed since the getters return const items, while channels are
    // added below these as children.
    first = const_cast<CMConfigItem*>(connection->getFirst());
    second = const_cast<CMConfigItem*>(connection->getSecond());
  }
  CMConfigItem& channel(CMConfigItem& system, short number, const std::string& name) {
    return resource(typeOf(number), app(kChannelName, name), system);
  }
  std::string text(int size = CMVZConnection::kTextBufferSize) const {
    // Filled with x rather than zeros, so an end of text found here was written by getCharAttr and
    // not left over from the buffer. The size must be at least 1 for there to be an end at all.
    std::vector<char> buffer(static_cast<std::size_t>(size), 'x');
    connection->getCharAttr(buffer.data(), size);
    return buffer.data();
  }

  std::unique_ptr<CMVZConnection> connection;
  CMConfigItem* first = nullptr;
  CMConfigItem* second = nullptr;
};

TEST_F(ConnectionCounts, ANewConnectionShowsEightZeros) {
  EXPECT_EQ(connection->getConnectionType(), CMConnection::kNone);
  // Eight digits, seven blanks between them and the terminator: 8 + 7 + 1 = 16.
  EXPECT_EQ(connection->getCharAttrSize(), 16);
  EXPECT_EQ(text(), "0 0 0 0 0 0 0 0");
  // A connection without items has no text.
  CMVZConnection empty;
  EXPECT_EQ(empty.getCharAttrSize(), 0);
  // The old content shows that getCharAttr does write an empty text, and does not simply return
  // when the connection has no items.
  char buffer[8] = "junk";
  empty.getCharAttr(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
}

TEST_F(ConnectionCounts, PairsCountByKindAndSideBothWays) {
  // The eight columns are two halves of four, the first queue manager's and then the second's,
  // each in the order sender, server, receiver, requester. A sender on the first side and a
  // receiver on the second therefore raise columns 0 and 6.
  connection->defineNewChannels(&channel(*first, cmvz::kSenderChannel, "A.TO.B"),
                                &channel(*second, cmvz::kReceiverChannel, "A.TO.B"));
  EXPECT_EQ(text(), "1 0 0 0 0 0 1 0");
  EXPECT_EQ(connection->getCharAttrSize(), 16);
  // The direction follows the side that holds the sender or server. Once pairs exist from each
  // side, the type becomes kBothWays.
  EXPECT_EQ(connection->getConnectionType(), CMConnection::kFromFirst);
  connection->defineNewChannels(&channel(*second, cmvz::kSenderChannel, "B.TO.A"),
                                &channel(*first, cmvz::kReceiverChannel, "B.TO.A"));
  EXPECT_EQ(text(), "1 0 1 0 1 0 1 0");
  EXPECT_EQ(connection->getConnectionType(), CMConnection::kBothWays);
  // A server to a requester counts in those columns, on either side.
  connection->defineNewChannels(&channel(*first, cmvz::kServerChannel, "SRV.A"),
                                &channel(*second, cmvz::kRequesterChannel, "SRV.A"));
  EXPECT_EQ(text(), "1 1 1 0 1 0 1 1");
  connection->defineNewChannels(&channel(*second, cmvz::kServerChannel, "SRV.B"),
                                &channel(*first, cmvz::kRequesterChannel, "SRV.B"));
  EXPECT_EQ(text(), "1 1 1 1 1 1 1 1");
}

TEST_F(ConnectionCounts, ThePairOnlyFromTheSecondQueueManager) {
  CMVZConnection fresh(first, second);
  // The server is on the second side, column 4 + 1 = 5, and the requester on the first, column 3.
  // No pair starts from the first side, so the type is kFromSecond.
  fresh.defineNewChannels(&channel(*second, cmvz::kServerChannel, "S"),
                          &channel(*first, cmvz::kRequesterChannel, "S"));
  EXPECT_EQ(fresh.getConnectionType(), CMConnection::kFromSecond);
  for (int i = 0; i < CMVZConnection::kCounters; ++i)
    EXPECT_EQ(fresh.count(i), i == 3 || i == 5 ? 1 : 0) << i;
}

TEST_F(ConnectionCounts, AChannelOutsideAQueueManagerCountsNothing) {
  // Made without a parent, so there is no queue manager to credit it to. The test owns it, as no
  // item tree will delete it.
  const std::unique_ptr<CMConfigItem> loose =
      makeOwned(CMObjectType::kResource, typeOf(cmvz::kSenderChannel));
  ASSERT_NE(loose, nullptr);
  (void)text();
  // The receiver is a proper one below the second queue manager, yet it is not counted either: a
  // pair counts as a whole or not at all. The text built beforehand must survive, because counts
  // that did not change leave it valid.
  connection->defineNewChannels(loose.get(), &channel(*second, cmvz::kReceiverChannel, "R"));
  EXPECT_TRUE(connection->hasText()) << "nothing changed, nothing dropped";
  EXPECT_EQ(text(), "0 0 0 0 0 0 0 0");
  EXPECT_EQ(connection->getConnectionType(), CMConnection::kNone);
}

TEST_F(ConnectionCounts, AShortBufferTakesTheTextsBeginning) {
  connection->defineNewChannels(&channel(*first, cmvz::kSenderChannel, "A.TO.B"),
                                &channel(*second, cmvz::kReceiverChannel, "A.TO.B"));
  // The size includes the terminator: 5 leaves room for four characters, "1 0 ", and 1 for none.
  // At 16 the text just fits, and at 15 it loses its last digit.
  EXPECT_EQ(text(5), "1 0 ");
  EXPECT_EQ(text(1), "");
  EXPECT_EQ(text(16), "1 0 0 0 0 0 1 0");
  EXPECT_EQ(text(15), "1 0 0 0 0 0 1 ");
}

// A count changed after the text was built shows in the next text.
TEST_F(ConnectionCounts, TheTextFollowsEveryChange) {
  EXPECT_EQ(text(), "0 0 0 0 0 0 0 0");
  EXPECT_TRUE(connection->hasText());
  connection->defineNewChannels(&channel(*first, cmvz::kSenderChannel, "A.TO.B"),
                                &channel(*second, cmvz::kReceiverChannel, "A.TO.B"));
  // Adding a pair drops the stored text instead of rebuilding it; the next getCharAttr builds it
  // again from the counts. Any new way of changing a count has to drop it too, or readers would
  // see old numbers.
  EXPECT_FALSE(connection->hasText());
  EXPECT_EQ(text(), "1 0 0 0 0 0 1 0");
}

TEST_F(ConnectionCounts, ACopyCarriesCountsAndItsOwnText) {
  connection->defineNewChannels(&channel(*first, cmvz::kSenderChannel, "A.TO.B"),
                                &channel(*second, cmvz::kReceiverChannel, "A.TO.B"));
  (void)text();
  // copy() hands over a new object through its base type; the smart pointer takes ownership, and
  // the cast checks that the copy is still of the derived class.
  std::unique_ptr<CMCollectable> copied(connection->copy());
  auto* copy = dynamic_cast<CMVZConnection*>(copied.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getFirst(), first);
  EXPECT_EQ(copy->getConnectionType(), CMConnection::kFromFirst);
  EXPECT_TRUE(copy->isEqual(connection.get()));
  // The original is destroyed before the text is read, so a copy that merely shared the original's
  // text would fail here. The two queue managers live on in the fixture.
  connection.reset();
  char buffer[CMVZConnection::kTextBufferSize];
  copy->getCharAttr(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "1 0 0 0 0 0 1 0");
}

// The set finds the connection by its pair in either order and owns it.
TEST_F(ConnectionCounts, TheSetFindsItByThePairInEitherOrder) {
  CMConnectionSet set;
  // Given in reverse on purpose. The constructor puts the pair into a fixed order, which is why
  // getFirst() answers first below and a lookup works either way round. The set deletes the
  // object, so the test must not.
  auto* inserted = new CMVZConnection(second, first);
  set.insert(inserted);
  EXPECT_EQ(set.findConnection(first, second), inserted);
  EXPECT_EQ(set.findConnection(second, first), inserted);
  EXPECT_EQ(inserted->getFirst(), first);
}

}  // namespace vz_qm_connections_test
