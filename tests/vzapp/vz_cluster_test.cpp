// Managed clusters, their prototype, memberships and cluster queues: a queue manager
// joins by being copied onto a cluster, the queue manager records the clusters it belongs
// to, residence and connections are set by name and kept as signatures, the items'
// validation, what may be copied where, and the notification of every member when the
// cluster changes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/substitution_text.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/def_error.h"
#include "objectmodel/deferred_update.h"
#include "objectmodel/result_object.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_cluster_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

CMAttribute attribute(int number, const std::string& value) {
  CMAttribute made(static_cast<short>(number), 1);
  made.setValue(value);
  return made;
}

CMAttributeKey key(int number) { return CMAttributeKey(static_cast<short>(number), 1); }

constexpr int kManagedSystemGroup = 1;
constexpr int kClusterType = 4113;
constexpr int kClusterQueueType = 4114;
constexpr int kQueueManagerType = 4096;

constexpr int kClusterName = 2029;
constexpr int kQueueName = 2016;
constexpr int kMaxDepth = 15;
constexpr int kLevel = 2814;
constexpr int kResidence = 3262;
constexpr int kResidingManagers = 3263;  // CLUSRESMGR
constexpr int kConnections = 3276;
constexpr int kConnectsTo = 3278;  // CLUSCNQMGR
constexpr int kFullRepository = 3279;
constexpr int kAutoConnect = 3275;
constexpr int kClusterSignatures = 3811;  // CLUSSIGS

constexpr unsigned kItemNotFound = 0x4217A0;
constexpr unsigned kCopyRefused = 0x42177A;

const CMDefError::_Severity kOthersToo = static_cast<CMDefError::_Severity>(0);
const CMDefError::_Severity kOwnOnly = CMDefError::kSeverityDefault;

std::vector<std::string> valuesOf(const CMAttribute& attribute) {
  std::vector<std::string> values;
  for (int i = 0; i < attribute.getCount(); ++i) {
    std::string value;
    attribute.getValue(value, i);
    values.push_back(value);
  }
  return values;
}

std::vector<unsigned> codesOf(const CMDefErrorSet& errors) {
  std::vector<unsigned> codes;
  for (const CMResultObject* error : errors) codes.push_back(dynamic_cast<const CMDefError&>(*error).getErrorType());
  return codes;
}

// A queue manager that records each notification of a cluster's change and the thread
// it came on, so a test can wait for the members it expects.
class RecordingQueueManager : public CMQueueManager {
 public:
  using CMQueueManager::CMQueueManager;

  unsigned virtualObjectChanged(const CMVirtualObject* object) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      told_.push_back({object, std::this_thread::get_id()});
    }
    changed_.notify_all();
    return 0;
  }
  struct Told {
    const CMVirtualObject* object;
    std::thread::id thread;
  };
  // Waits, within a generous bound, until `count` notifications arrived.
  std::vector<Told> waitForTold(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return told_.size() >= count; });
    return told_;
  }
  std::vector<Told> told() {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    told_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Told> told_;
};

class Clusters : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  Clusters() {
    // Items the configuration creates (the memberships) come from the application.
    items.setItemFactory([this](const CMItemSpec& spec) {
      return application.createNewItem(&ports, spec.parent, spec.type, spec.resourceType, spec.handle,
                                       spec.attributeText, spec.basedOn, 0, spec.modelInherited);
    });
  }
  ~Clusters() override { background.joinThreads(); }

  CMManagedCluster& cluster(const std::string& name, const std::string& more = "") {
    auto& made = dynamic_cast<CMManagedCluster&>(make(CMObjectType::kVirtualObject, kClusterType,
                                                      app(kClusterName, name) + more));
    directory.addRoot(&made);
    return made;
  }
  // A queue manager of that name, found by name; `level` 0 reports no level.
  CMQueueManager& system(const std::string& name, int level = 0) {
    CMQueueManager& made =
        queueManager(app(2015, name) + (level != 0 ? app(kLevel, std::to_string(level)) : std::string()));
    agentsRole.addSystem(made.getNameText(200), 1, &made);
    return made;
  }
  RecordingQueueManager& recording(const std::string& name) {
    recorders_.push_back(std::make_unique<RecordingQueueManager>(
        zebtest::handleOf(CMObjectType::kManagedSystem, nextId()), nullptr, nullptr, app(2015, name).c_str(), &ports,
        1, 0));
    directory.registerItem(recorders_.back().get());
    agentsRole.addSystem(recorders_.back()->getNameText(200), 1, recorders_.back().get());
    return *recorders_.back();
  }
  // The queue manager copied onto the cluster, as a client copies it.
  unsigned join(CMManagedCluster& target, CMConfigItem& queueManager) {
    CMReturnCode rc;
    target.copyAsChild(queueManager, CMConfigItem::CopyAsChildOptions{.rc = &rc});
    return rc;
  }
  static std::vector<CMConfigItem*> memberships(CMManagedCluster& of) {
    std::vector<CMConfigItem*> found;
    of.getChildren(1, nullptr);
    for (CMConfigItem* child : of.childItems()) {
      if (child->getType().getType() == CMObjectType::kPlaceholderObject) found.push_back(child);
    }
    return found;
  }
  CMClusterQueue& clusterQueue(CMManagedCluster& parent, const std::string& name, const std::string& more = "") {
    return dynamic_cast<CMClusterQueue&>(
        make(CMObjectType::kVirtualObject, kClusterQueueType, app(kQueueName, name) + more, &parent));
  }
  static std::string signatureOf(const CMConfigItem& item) {
    return CMConfigItemSignature(item).convertToAttributeValue();
  }
  static std::vector<std::string> stored(const CMConfigItem& item, int number) {
    const CMAttribute* found = item.getAttributeSet().findAttrKey(key(number));
    return found != nullptr ? valuesOf(*found) : std::vector<std::string>{};
  }
  static std::string read(const CMConfigItem& item, int number) {
    CMUnresolvedAttribute value(key(number));
    if (!item.getUnresolvedAttribute(value, key(number)) || value.getCount() == 0) return "(none)";
    std::string text;
    value.getValue(text, 0);
    return text;
  }
  // The codes a validation found, and the inserts of each.
  struct Findings {
    std::vector<unsigned> codes;
    std::vector<std::string> inserts;
  };
  static Findings validated(CMConfigItem& item, CMDefError::_Severity severity = kOwnOnly) {
    CMDefErrorSet errors;
    item.validate(errors, nullptr, severity);
    Findings found{codesOf(errors), {}};
    for (const CMResultObject* error : errors) found.inserts.emplace_back(error->getSubText()->c_str());
    return found;
  }

  zebtest::FakeBackground& background = ports.buildBackground();
  zebtest::FakeItemFactory& items = ports.buildItems();

 private:
  std::vector<std::unique_ptr<RecordingQueueManager>> recorders_;
};

// ---- Joining ----

// Copying a queue manager onto a cluster is a connection: one membership based on the
// queue manager, stored in one work unit with the cluster's signature recorded in the
// queue manager's CLUSSIGS; a second copy is refused and leaves one membership.
TEST_F(Clusters, AQueueManagerJoinsOnceInOneWorkUnitAndRecordsTheCluster) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QM1", 0x20);
  EXPECT_EQ(c1.getCopyAsChildType(qm.getType(), qm.getResourceType(), 0, &qm), CMConfigItem::kCopyConnection);

  const int committed = store.workUnitsCommitted();
  const int batches = store.records().batchCount();
  const std::size_t writes = store.records().appliedWrites().size();
  ASSERT_EQ(join(c1, qm), 0u);

  const std::vector<CMConfigItem*> members = memberships(c1);
  ASSERT_EQ(members.size(), 1u);
  CMConfigItem& membership = *members[0];
  EXPECT_NE(dynamic_cast<CMQueueManagerCluster*>(&membership), nullptr);
  EXPECT_EQ(membership.getBasedOn(1), &qm);
  EXPECT_EQ(membership.getNameText(100), qm.getNameText(100));
  EXPECT_EQ(membership.getResourceNameText(100), "QM1");
  EXPECT_EQ(c1.findQueueManagerClusterMatching(&qm), &membership);

  EXPECT_EQ(stored(qm, kClusterSignatures), std::vector<std::string>{signatureOf(c1)});
  CMCollection dependent;
  qm.getDependentClusters(dependent);
  ASSERT_EQ(dependent.size(), 1u);
  EXPECT_EQ(static_cast<CMConfigItemSignature&>(*dependent[0]), CMConfigItemSignature(c1));
  for (CMCollectable* entry : dependent) delete entry;

  // One unit, committed once: the membership's record and the queue manager's together.
  EXPECT_EQ(store.workUnitsCommitted(), committed + 1);
  EXPECT_EQ(store.records().batchCount(), batches + 1);
  bool membershipWritten = false;
  bool queueManagerWritten = false;
  const auto& applied = store.records().appliedWrites();
  for (std::size_t i = writes; i < applied.size(); ++i) {
    const CMConfigHandle& written = applied[i].getRecord().getKey().getHandle();
    membershipWritten = membershipWritten || written == membership.getHandle();
    queueManagerWritten = queueManagerWritten || written == qm.getHandle();
  }
  EXPECT_TRUE(membershipWritten);
  EXPECT_TRUE(queueManagerWritten);

  EXPECT_EQ(join(c1, qm), 0x841818u);
  EXPECT_EQ(memberships(c1).size(), 1u);
  EXPECT_EQ(stored(qm, kClusterSignatures).size(), 1u);

  // Joining a second cluster adds its signature after the first.
  CMManagedCluster& c2 = cluster("C2");
  ASSERT_EQ(join(c2, qm), 0u);
  EXPECT_EQ(stored(qm, kClusterSignatures), (std::vector<std::string>{signatureOf(c1), signatureOf(c2)}));
}

// A join whose work unit cannot be stored leaves neither a membership nor a recorded
// cluster behind, and the queue manager can join later.
TEST_F(Clusters, AJoinThatIsNotStoredLeavesNothingBehind) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QM1");
  store.records().failBatch(store.records().batchCount() + 1);
  EXPECT_NE(join(c1, qm), 0u);
  EXPECT_TRUE(memberships(c1).empty());
  EXPECT_TRUE(stored(qm, kClusterSignatures).empty());
  EXPECT_EQ(c1.findQueueManagerClusterMatching(&qm), nullptr);

  EXPECT_EQ(join(c1, qm), 0u);
  EXPECT_EQ(memberships(c1).size(), 1u);
  EXPECT_EQ(stored(qm, kClusterSignatures), std::vector<std::string>{signatureOf(c1)});
}

// A level without the cluster bit is refused before anything is made; an unreported
// level passes.
TEST_F(Clusters, OnlyALevelThatKnowsClustersJoins) {
  struct Case {
    const char* name;
    int level;
    unsigned code;
  };
  const Case cases[] = {{"UNSET", 0, 0}, {"CLUSTERS", 0x20 | 0x4, 0}, {"NOCLUSTERS", 0x10 | 0x4, 0x84181A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMManagedCluster& target = cluster(std::string("C.") + c.name);
    CMQueueManager& qm = system(c.name, c.level);
    EXPECT_EQ(join(target, qm), c.code);
    EXPECT_EQ(memberships(target).size(), c.code == 0 ? 1u : 0u);
    EXPECT_EQ(stored(qm, kClusterSignatures).size(), c.code == 0 ? 1u : 0u);
  }
}

// The caller must be allowed to modify the queue manager that joins.
TEST_F(Clusters, JoiningNeedsModifyAccessToTheQueueManager) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QM1");
  sessions.setAccessChecking(true);
  const unsigned refusal = qm.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, /*recurse=*/0,
                                                   /*refused=*/nullptr, CMAuthorizationRequest::kGranularityItem,
                                                   /*auditDenial=*/0, /*text=*/nullptr);
  ASSERT_NE(refusal, 0u);
  CMSubstitutionText text;
  EXPECT_EQ(c1.createConnection(&qm, &text), refusal);
  EXPECT_TRUE(memberships(c1).empty());
  EXPECT_TRUE(stored(qm, kClusterSignatures).empty());

  sessions.setAccessChecking(false);
  EXPECT_EQ(c1.createConnection(&qm, &text), 0u);
  EXPECT_EQ(memberships(c1).size(), 1u);
}

// Leaving a cluster (the membership deleted) drops its signature from CLUSSIGS.
TEST_F(Clusters, DeletingTheMembershipDropsTheClusterFromTheQueueManager) {
  CMManagedCluster& c1 = cluster("C1");
  CMManagedCluster& c2 = cluster("C2");
  CMQueueManager& qm = system("QM1");
  ASSERT_EQ(join(c1, qm), 0u);
  ASSERT_EQ(join(c2, qm), 0u);
  ASSERT_EQ(memberships(c1)[0]->deleteItem().code(), 0u);
  EXPECT_EQ(stored(qm, kClusterSignatures), std::vector<std::string>{signatureOf(c2)});
}

// ---- Residence and connections by name ----

// CLUSRESMGR is written as names and kept as the memberships' signatures in list order;
// it reads back as one text. Names match byte for byte: a name that is no member, in any
// spelling, is refused with the name and the cluster as inserts and changes nothing.
TEST_F(Clusters, ResidenceIsKeptAsSignaturesAndNamesNoMemberAreRefused) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm1 = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  ASSERT_EQ(join(c1, qm1), 0u);
  ASSERT_EQ(join(c1, qm2), 0u);
  CMConfigItem* m1 = c1.findQueueManagerClusterMatching("QM1");
  CMConfigItem* m2 = c1.findQueueManagerClusterMatching("QM2");
  ASSERT_NE(m1, nullptr);
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(c1.findQueueManagerClusterMatching("qm1"), nullptr);

  CMClusterQueue& q = clusterQueue(c1, "APP.Q");
  EXPECT_EQ(q.changeAttribute(attribute(kResidingManagers, "QM2,,QM1"), {.last = true}).code(), 0u);
  EXPECT_EQ(stored(q, kResidence), (std::vector<std::string>{signatureOf(*m2), signatureOf(*m1)}));
  EXPECT_TRUE(stored(q, kResidingManagers).empty());
  EXPECT_EQ(read(q, kResidingManagers), "QM2,QM1");
  CMAttributeSet all;
  q.getResolvedAttributes(all, nullptr, CMAttributeKey(0));
  ASSERT_NE(all.findAttrKey(key(kResidingManagers)), nullptr);
  EXPECT_EQ(valuesOf(*all.findAttrKey(key(kResidingManagers))), std::vector<std::string>{"QM2,QM1"});
  CMCollection handles;
  q.getHandlesOfResidingQMGRS(handles);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(*static_cast<CMConfigHandle*>(handles[0]), qm2.getHandle());
  EXPECT_EQ(*static_cast<CMConfigHandle*>(handles[1]), qm1.getHandle());
  for (CMCollectable* entry : handles) delete entry;

  for (const char* names : {"qm1", "QM1,QM9", "Q"}) {
    SCOPED_TRACE(names);
    CMSubstitutionText text;
    EXPECT_EQ(q.changeAttribute(attribute(kResidingManagers, names), {.last = true, .text = &text}).code(), kItemNotFound);
    EXPECT_EQ(read(q, kResidingManagers), "QM2,QM1");
  }
  CMSubstitutionText text;
  EXPECT_EQ(q.changeAttribute(attribute(kResidingManagers, "QM1,qm2,QM9"), {.last = true, .text = &text}).code(), kItemNotFound);
  EXPECT_STREQ(text.c_str(), "qm2,QM9;C1");

  // Emptied on request.
  EXPECT_EQ(q.changeAttribute(attribute(kResidingManagers, ""), {.last = true}).code(), 0u);
  EXPECT_EQ(read(q, kResidingManagers), "");
}

// CLUSCNQMGR of a membership follows the same rules, and the membership reads its
// queue manager's QMNAME; BASEINAM is the queue manager's name.
TEST_F(Clusters, ConnectionsAreKeptAsSignaturesAndNamesNoMemberAreRefused) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm1 = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  ASSERT_EQ(join(c1, qm1), 0u);
  ASSERT_EQ(join(c1, qm2), 0u);
  CMConfigItem& m1 = *c1.findQueueManagerClusterMatching(&qm1);
  CMConfigItem& m2 = *c1.findQueueManagerClusterMatching(&qm2);

  EXPECT_EQ(read(m1, 2015), "QM1");
  CMUnresolvedAttribute baseName{CMAttributeKey(95)};
  ASSERT_EQ(m1.getUnresolvedAttribute(baseName, CMAttributeKey(95)), 1);
  EXPECT_EQ(valuesOf(baseName), std::vector<std::string>{qm1.getNameText(200)});

  EXPECT_EQ(m1.changeAttribute(attribute(kConnectsTo, "QM1,QM2"), {.last = true}).code(), 0u);
  EXPECT_EQ(stored(m1, kConnections), (std::vector<std::string>{signatureOf(m1), signatureOf(m2)}));
  EXPECT_TRUE(stored(m1, kConnectsTo).empty());
  EXPECT_EQ(read(m1, kConnectsTo), "QM1,QM2");

  CMSubstitutionText text;
  EXPECT_EQ(m1.changeAttribute(attribute(kConnectsTo, "QM2,Qm1"), {.last = true, .text = &text}).code(), kItemNotFound);
  EXPECT_STREQ(text.c_str(), "Qm1;C1");
  EXPECT_EQ(read(m1, kConnectsTo), "QM1,QM2");
}

// ---- Re-basing a membership ----

// BASEINAM moves the membership onto another queue manager: both queue managers'
// records follow. A name that names no queue manager is refused with the name, and a
// caller who may not modify both queue managers moves nothing.
TEST_F(Clusters, RebasingAMembershipMovesTheClusterBetweenQueueManagers) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm1 = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  ASSERT_EQ(join(c1, qm1), 0u);
  CMConfigItem& membership = *memberships(c1)[0];

  CMSubstitutionText text;
  CMAttribute toQM9(95, 0);
  toQM9.setValue("QM9");
  EXPECT_EQ(membership.changeAttribute(toQM9, {.last = true, .text = &text}).code(), kItemNotFound);
  EXPECT_STREQ(text.c_str(), "QM9");
  EXPECT_EQ(membership.getBasedOn(1), &qm1);

  CMAttribute toQM2(95, 0);
  toQM2.setValue(qm2.getNameText(200));
  // Each of the first two sessions may modify one of the queue managers only.
  CMUserSession keepsQM1(zebtest::handleOf(35, nextId()), "KEEPS.QM1", CMAffinity(), 1, 0);
  CMUserSession keepsQM2(zebtest::handleOf(35, nextId()), "KEEPS.QM2", CMAffinity(), 1, 0);
  CMUserSession both(zebtest::handleOf(35, nextId()), "BOTH", CMAffinity(), 1, 0);
  applications.setSecurityPrefix(1, "VZ.");
  sessions.setProfileRule([&](const CMSessionItem& session, const std::string& name,
                              CMAuthorizationRequest::_TypeOfAccessRequired access) {
    const char* kept = &session == &keepsQM1 ? "QM1" : &session == &keepsQM2 ? "QM2" : nullptr;
    const bool refused = kept != nullptr && name.find(kept) != std::string::npos &&
                         access >= CMAuthorizationRequest::kAccessModify;
    return refused ? CMAuthorizationRequest::kCheckNotAllowed : CMAuthorizationRequest::kCheckAllowed;
  });
  sessions.setAccessChecking(true);
  for (CMUserSession* session : {&keepsQM1, &keepsQM2}) {
    SCOPED_TRACE(session == &keepsQM1 ? "the old queue manager refused" : "the new queue manager refused");
    sessions.setActiveSession(session);
    EXPECT_NE(membership.changeAttribute(toQM2, {.last = true, .text = &text}).code(), 0u);
    EXPECT_EQ(membership.getBasedOn(1), &qm1);
    EXPECT_EQ(stored(qm1, kClusterSignatures).size(), 1u);
    EXPECT_TRUE(stored(qm2, kClusterSignatures).empty());
  }

  sessions.setActiveSession(&both);
  EXPECT_EQ(membership.changeAttribute(toQM2, {.last = true, .text = &text}).code(), 0u);
  sessions.setActiveSession(nullptr);
  sessions.setAccessChecking(false);
  EXPECT_EQ(membership.getBasedOn(1), &qm2);
  EXPECT_TRUE(stored(qm1, kClusterSignatures).empty());
  EXPECT_EQ(stored(qm2, kClusterSignatures), std::vector<std::string>{signatureOf(c1)});
  EXPECT_EQ(membership.getAttributeSet().findAttrKey(CMAttributeKey(95)), nullptr);
}

// ---- Access ----

// Access to a cluster is access to the cluster and to every member queue manager; a
// cluster queue's is its own and its cluster's.
TEST_F(Clusters, AccessToAClusterIsAccessToEveryMember) {
  CMManagedCluster& c1 = cluster("C1");
  ASSERT_EQ(join(c1, system("QM1")), 0u);
  ASSERT_EQ(join(c1, system("QM2")), 0u);
  CMClusterQueue& q = clusterQueue(c1, "APP.Q");
  CMUserSession barred(zebtest::handleOf(35, nextId()), "BARRED", CMAffinity(), 1, 0);
  CMUserSession free(zebtest::handleOf(35, nextId()), "FREE", CMAffinity(), 1, 0);
  applications.setSecurityPrefix(1, "VZ.");
  sessions.setProfileRule([&](const CMSessionItem& session, const std::string& name,
                              CMAuthorizationRequest::_TypeOfAccessRequired access) {
    const bool refused = &session == &barred && name.find("QM2") != std::string::npos &&
                         access >= CMAuthorizationRequest::kAccessModify;
    return refused ? CMAuthorizationRequest::kCheckNotAllowed : CMAuthorizationRequest::kCheckAllowed;
  });
  sessions.setAccessChecking(true);
  const auto asks = [](CMConfigItem& item, CMAuthorizationRequest::_TypeOfAccessRequired access) {
    return item.isAuthorizedToAccess(access, /*recurse=*/0, /*refused=*/nullptr,
                                     CMAuthorizationRequest::kGranularityItem, /*auditDenial=*/0, /*text=*/nullptr);
  };
  sessions.setActiveSession(&barred);
  EXPECT_NE(asks(c1, CMAuthorizationRequest::kAccessModify), 0u);
  EXPECT_NE(asks(q, CMAuthorizationRequest::kAccessModify), 0u);
  EXPECT_EQ(asks(c1, CMAuthorizationRequest::kAccessRead), 0u);
  sessions.setActiveSession(&free);
  EXPECT_EQ(asks(c1, CMAuthorizationRequest::kAccessModify), 0u);
  EXPECT_EQ(asks(q, CMAuthorizationRequest::kAccessModify), 0u);
  sessions.setActiveSession(nullptr);
  sessions.setAccessChecking(false);
}

// ---- Validation ----

// The cluster needs a full repository while VALCLUSREP is on; a partial repository needs
// a member to connect to: an auto-connect full repository other than itself, or its own
// CLUSCNQMGR.
TEST_F(Clusters, ClusterAndMembershipValidation) {
  struct Case {
    const char* name;
    std::string clusterText;
    std::string firstMember;   // attributes of the member QM.A
    bool second;               // QM.B joins with nothing set
    std::vector<unsigned> clusterCodes;  // the whole cluster's validation, children first
  };
  const std::string full = app(kFullRepository, "1");
  const std::string autoFull = full + app(kAutoConnect, "1");
  const Case cases[] = {
      {"a lone partial repository", "", "", false, {0x841A0B, 0x841A0A}},
      {"repository check off", app(2782, "2"), "", false, {0x841A0B}},
      {"connections check off", app(2781, "2"), "", false, {0x841A0A}},
      {"a lone full repository", "", full, false, {}},
      {"an auto-connect full repository serves the other", "", autoFull, true, {}},
      {"a full repository without auto-connect serves nobody", "", full, true, {0x841A0B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMManagedCluster& target = cluster(std::string("C.") + std::to_string(nextId()), c.clusterText);
    CMQueueManager& a = system("QM.A." + std::to_string(nextId()));
    ASSERT_EQ(join(target, a), 0u);
    CMConfigItem& first = *target.findQueueManagerClusterMatching(&a);
    if (!c.firstMember.empty()) {
      CMAttributeSet set(c.firstMember.c_str(), 1);
      CMAttributeSetIterator walk(set, kLockShared);
      while (const CMAttribute* each = walk.getNext()) {
        ASSERT_EQ(first.changeAttribute(*each, {.last = true}).code(), 0u);
      }
    }
    if (c.second) {
      ASSERT_EQ(join(target, system("QM.B." + std::to_string(nextId()))), 0u);
    }
    EXPECT_EQ(validated(target).codes, c.clusterCodes);
  }
}

// Naming its own connections takes a partial repository out of the connection check,
// not the cluster out of the repository check.
TEST_F(Clusters, ConnectionsOfItsOwnSatisfyAPartialRepository) {
  CMManagedCluster& c1 = cluster("C1");
  CMQueueManager& qm = system("QM1");
  ASSERT_EQ(join(c1, qm), 0u);
  CMConfigItem& membership = *memberships(c1)[0];
  EXPECT_EQ(validated(membership).codes, std::vector<unsigned>{0x841A0B});
  ASSERT_EQ(membership.changeAttribute(attribute(kConnectsTo, "QM1"), {.last = true}).code(), 0u);
  EXPECT_TRUE(validated(membership).codes.empty());
  EXPECT_EQ(validated(c1).codes, std::vector<unsigned>{0x841A0A});
}

// The membership's queue manager must be there and know clusters.
TEST_F(Clusters, AMembershipNeedsAQueueManagerThatKnowsClusters) {
  CMManagedCluster& c1 = cluster("C1", app(2781, "2"));
  CMQueueManager& qm = system("QM1");
  ASSERT_EQ(join(c1, qm), 0u);
  CMConfigItem& membership = *memberships(c1)[0];
  EXPECT_TRUE(validated(membership).codes.empty());
  qm.setLevel(0x10);
  EXPECT_EQ(validated(membership).codes, std::vector<unsigned>{0x841A0F});

  CMConfigItem& orphan = make(CMObjectType::kPlaceholderObject, kQueueManagerType, "", &c1);
  EXPECT_EQ(validated(orphan).codes, std::vector<unsigned>{0x841A0E});
  EXPECT_EQ(read(orphan, 2015), "(none)");
}

// A cluster queue must reside somewhere, checked only when other items are checked too
// (severity 0); queues of the same name in two clusters that share a residing queue
// manager must agree, and the finding names the other queue's cluster.
TEST_F(Clusters, ClusterQueueValidation) {
  CMManagedCluster& c1 = cluster("C1");
  CMManagedCluster& c2 = cluster("C2");
  CMQueueManager& qm1 = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  for (CMManagedCluster* each : {&c1, &c2}) {
    ASSERT_EQ(join(*each, qm1), 0u);
    ASSERT_EQ(join(*each, qm2), 0u);
  }
  CMClusterQueue& nowhere = clusterQueue(c1, "NOWHERE.Q");
  EXPECT_TRUE(validated(nowhere, kOwnOnly).codes.empty());
  EXPECT_EQ(validated(nowhere, kOthersToo).codes, std::vector<unsigned>{0x841A0C});
  ASSERT_EQ(nowhere.changeAttribute(attribute(2780, "2"), {.last = true}).code(), 0u);
  EXPECT_TRUE(validated(nowhere, kOthersToo).codes.empty());

  struct Case {
    const char* name;
    const char* firstOn;
    const char* secondOn;
    const char* firstDepth;
    const char* secondDepth;
    bool conflict;
  };
  const Case cases[] = {
      {"same manager, other depth", "QM1", "QM1,QM2", "5000", "6000", true},
      {"same manager, same depth", "QM1", "QM1", "5000", "5000", false},
      {"other managers, other depth", "QM1", "QM2", "5000", "6000", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "APP.Q" + std::to_string(++n);
    CMClusterQueue& first = clusterQueue(c1, name, app(kMaxDepth, c.firstDepth));
    CMClusterQueue& second = clusterQueue(c2, name, app(kMaxDepth, c.secondDepth));
    ASSERT_EQ(first.changeAttribute(attribute(kResidingManagers, c.firstOn), {.last = true}).code(), 0u);
    ASSERT_EQ(second.changeAttribute(attribute(kResidingManagers, c.secondOn), {.last = true}).code(), 0u);
    EXPECT_EQ(first.doesItConflictWith(second), std::string(c.firstDepth) != c.secondDepth ? 1 : 0);
    const Findings errors = validated(first, kOthersToo);
    if (c.conflict) {
      EXPECT_EQ(errors.codes, std::vector<unsigned>{0x841A0D});
      EXPECT_EQ(errors.inserts, std::vector<std::string>{"C2"});
      EXPECT_EQ(validated(second, kOthersToo).codes, std::vector<unsigned>{0x841A0D});
      EXPECT_EQ(validated(second, kOthersToo).inserts, std::vector<std::string>{"C1"});
      // Switched off on the queue, or through its cluster, the comparison is not made.
      ASSERT_EQ(c1.changeAttribute(attribute(2779, "2"), {.last = true}).code(), 0u);
      EXPECT_TRUE(validated(first, kOthersToo).codes.empty());
      ASSERT_EQ(c1.changeAttribute(attribute(2779, "1"), {.last = true}).code(), 0u);
    } else {
      EXPECT_TRUE(errors.codes.empty());
    }
  }
}

// A value rule broken by a cluster item's attribute is a finding of severity 1 with the
// attribute's name and value as inserts; another application's keys are the framework's.
TEST_F(Clusters, ValueRulesOfTheClusterItems) {
  CMManagedCluster& c1 = cluster("C1");
  CMDefErrorSet errors;
  c1.validateAttribute(attribute(3294, "99"), errors);
  ASSERT_EQ(errors.entries(), 1u);
  const auto& error = dynamic_cast<const CMDefError&>(*errors.at(0));
  EXPECT_EQ(error.getErrorType() >> 16, 0x84u);
  EXPECT_EQ(error.getSeverity(), CMDefError::kSeverityDefault);
  EXPECT_NE(std::string(error.getSubText()->c_str()).find(';'), std::string::npos);
  CMDefErrorSet none;
  c1.validateAttribute(attribute(3294, "2"), none);
  EXPECT_EQ(none.entries(), 0u);
}

// ---- Defaults ----

TEST_F(Clusters, DefaultsOfTheClusterItems) {
  CMManagedCluster& c1 = cluster("C1");
  struct Case {
    int number;
    const char* value;
  };
  const Case cases[] = {{3294, "2"}, {3292, "CH.2.&QMGR<1:4>..4.&CLUSTER<1:8>"}, {3293, "RG.4.&CLUSTER<1:35>..OBJECTS"},
                        {2782, "1"}, {2779, "1"},  {2780, "1"},  {2781, "1"},  {3295, ""},  {3291, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    CMAttribute value(key(c.number));
    ASSERT_EQ(c1.getResolvedAttributeOrDefault(value, key(c.number)), 1);
    EXPECT_EQ(valuesOf(value), std::vector<std::string>{c.value});
  }
  CMAttribute other(key(2799));
  EXPECT_EQ(c1.getResolvedAttributeOrDefault(other, key(2799)), 0);

  CMQueueManager& qm = system("QM1");
  ASSERT_EQ(join(c1, qm), 0u);
  CMConfigItem& membership = *memberships(c1)[0];
  for (const Case& c : {Case{kFullRepository, "2"}, Case{kAutoConnect, "2"}, Case{2781, "3"}, Case{2799, "3"}}) {
    SCOPED_TRACE(c.number);
    CMAttribute value(key(c.number));
    ASSERT_EQ(membership.getResolvedAttributeOrDefault(value, key(c.number)), 1);
    EXPECT_EQ(valuesOf(value), std::vector<std::string>{c.value});
  }
  CMClusterQueue& q = clusterQueue(c1, "Q");
  for (int number : {2779, 2780}) {
    CMAttribute value(key(number));
    ASSERT_EQ(q.getResolvedAttributeOrDefault(value, key(number)), 1);
    EXPECT_EQ(valuesOf(value), std::vector<std::string>{"3"});
  }
  CMAttribute depth(key(kMaxDepth));
  EXPECT_EQ(q.getResolvedAttributeOrDefault(depth, key(kMaxDepth)), 0);
}

// The prototype's resource name is its CLUSTER value, so clusters made from it take
// their name from the same attribute.
TEST_F(Clusters, ThePrototypeIsNamedByItsClusterAttribute) {
  auto named = makeOwned(CMObjectType::kVirtualObjectPrototype, kClusterType, app(kClusterName, "PROTO.C").c_str());
  EXPECT_EQ(named->getResourceNameText(100), "PROTO.C");
  EXPECT_EQ(named->getResourceNameLength(), 8);
  EXPECT_EQ(named->getResourceNameText(4), "PRO");
  auto unnamed = makeOwned(CMObjectType::kVirtualObjectPrototype, kClusterType);
  EXPECT_EQ(unnamed->getResourceNameText(100), "");
  EXPECT_EQ(unnamed->getResourceNameLength(), 1);
}

// ---- Copy rules ----

TEST_F(Clusters, WhatMayBeCopiedIntoAClusterItsPrototypeAndAMembership) {
  CMManagedCluster& c1 = cluster("C1");
  auto prototype = makeOwned(CMObjectType::kVirtualObjectPrototype, kClusterType);
  ASSERT_NE(dynamic_cast<CMManagedClusterModel*>(prototype.get()), nullptr);
  CMQueueManager& qm = system("QM1");
  ASSERT_EQ(join(c1, qm), 0u);
  CMConfigItem& membership = *memberships(c1)[0];
  struct Case {
    int type;
    int resourceType;
    int mode;
    int intoCluster;
    int intoPrototype;
  };
  const Case cases[] = {
      {CMObjectType::kManagedSystem, kQueueManagerType, 0, 5, 0},
      {CMObjectType::kManagedSystem, 8192, 0, 0, 0},
      {CMObjectType::kResourceGroup, 0, 0, 1, 0},
      {CMObjectType::kResourceGroupModel, 0, 0, 2, 1},
      {CMObjectType::kResourceGroupModel, 0, 17, 2, 4},
      {CMObjectType::kVirtualObject, kClusterQueueType, 0, 1, 0},
      {CMObjectType::kVirtualObject, kClusterType, 0, 0, 0},
      {CMObjectType::kResourceModel, 4101, 0, 2, 4},
      {CMObjectType::kResourceModel, 4102, 0, 0, 0},
      {CMObjectType::kModelGroupRef, 0, 0, 0, 1},
      {CMObjectType::kModelResourceRef, 0, 0, 0, 1},
      {CMObjectType::kResource, 4101, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.resourceType << " mode " << c.mode);
    const CMObjectType type(c.type);
    const CMResourceType resourceType(c.resourceType);
    EXPECT_EQ(c1.getCopyAsChildType(type, resourceType, c.mode, nullptr), c.intoCluster);
    EXPECT_EQ(prototype->getCopyAsChildType(type, resourceType, c.mode, nullptr), c.intoPrototype);
    EXPECT_EQ(membership.getCopyAsChildType(type, resourceType, c.mode, nullptr), 0);
  }
}

// A cluster and its prototype go only into a managed-system group; a cluster queue only
// into a cluster.
TEST_F(Clusters, ClustersAreCopiedOnlyIntoASystemGroupAndTheirQueuesIntoAClusters) {
  CMManagedCluster& c1 = cluster("C1");
  auto prototype = makeOwned(CMObjectType::kVirtualObjectPrototype, kClusterType, app(kClusterName, "P1").c_str());
  CMConfigItem group(CMObjectType(kManagedSystemGroup), zebtest::handleOf(kManagedSystemGroup, nextId()), nullptr,
                     nullptr, zebtest::attributeText(16, 0, {"GROUP1"}).c_str(), nullptr, 0);
  CMQueueManager& qm = system("QM1");
  CMClusterQueue& q = clusterQueue(c1, "APP.Q");
  CMManagedCluster& c2 = cluster("C2");

  for (CMConfigItem* copied : {static_cast<CMConfigItem*>(&c1), prototype.get()}) {
    CMSubstitutionText text;
    EXPECT_EQ(copied->okToCopyInto(group, 0, &text), 0u);
    EXPECT_EQ(copied->okToCopyInto(qm, 0, &text), kCopyRefused);
    EXPECT_STREQ(text.c_str(),
                 CMSubstitutionText(2, qm.getNameText(200).c_str(), copied->getNameText(200).c_str()).c_str());
  }
  CMSubstitutionText text;
  EXPECT_EQ(q.okToCopyInto(c2, 0, &text), 0u);
  EXPECT_EQ(q.okToCopyInto(q, 0, &text), 0u);
  EXPECT_EQ(q.okToCopyInto(qm, 0, &text), kCopyRefused);
  EXPECT_EQ(std::string(text.c_str()), qm.getNameText(200) + ";APP.Q");
}

// ---- Notification of the members ----

// A version bump of the cluster tells every member queue manager, on a framework
// notification thread; a change of a membership raises the cluster's version and does
// the same. A cluster without members starts no thread, and function 4 forces the
// notification without a change.
TEST_F(Clusters, AVersionBumpTellsEveryMemberOnTheNotificationThread) {
  CMManagedCluster& lonely = cluster("LONELY");
  const std::size_t starts = background.backgroundCalls().size();
  lonely.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  CMAttributeSet function((app(2735, "4")).c_str(), 1);
  CMDefErrorSet results;
  EXPECT_EQ(lonely.executeApplicationSpecific(function, results), 0u);
  ASSERT_EQ(results.entries(), 1u);
  EXPECT_EQ(results.at(0)->getReturnCode(), 0u);
  EXPECT_EQ(background.backgroundCalls().size(), starts);
  EXPECT_EQ(lonely.isNotificationPending(), 0);

  CMDefErrorSet unknown;
  EXPECT_EQ(lonely.executeApplicationSpecific(CMAttributeSet(app(2735, "5").c_str(), 1), unknown), 0x421A11u);
  ASSERT_EQ(unknown.entries(), 1u);
  EXPECT_EQ(unknown.at(0)->getReturnCode(), 0x421A11u);

  CMManagedCluster& c1 = cluster("C1");
  RecordingQueueManager& a = recording("QM.A");
  RecordingQueueManager& b = recording("QM.B");
  ASSERT_EQ(join(c1, a), 0u);
  ASSERT_EQ(join(c1, b), 0u);
  // What the joins started has ended before the test looks.
  background.joinThreads();
  a.forget();
  b.forget();

  const std::thread::id self = std::this_thread::get_id();
  c1.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  for (RecordingQueueManager* member : {&a, &b}) {
    const std::vector<RecordingQueueManager::Told> told = member->waitForTold(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].object, &c1);
    EXPECT_NE(told[0].thread, self);
  }
  background.joinThreads();
  a.forget();
  b.forget();

  CMConfigItem& membership = *c1.findQueueManagerClusterMatching(&a);
  ASSERT_EQ(membership.changeAttribute(attribute(kFullRepository, "1"), {.last = true}).code(), 0u);
  EXPECT_EQ(b.waitForTold(1).size(), 1u);
  EXPECT_EQ(a.waitForTold(1).size(), 1u);
  background.joinThreads();
  a.forget();
  b.forget();

  CMDefErrorSet forced;
  EXPECT_EQ(c1.executeApplicationSpecific(function, forced), 0u);
  EXPECT_EQ(a.waitForTold(1).size(), 1u);
  EXPECT_EQ(b.waitForTold(1).size(), 1u);
}

}  // namespace vz_cluster_test
