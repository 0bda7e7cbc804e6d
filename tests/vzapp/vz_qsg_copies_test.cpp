// Queue-sharing-group copies: after the actual object of a GROUP or SHARED object on the
// mainframe platform was updated or deleted, its twins on the other queue managers of the
// group and its COPY on its own queue manager follow it. The queue managers stand in
// managed-system groups of the configuration's directory; new twins are made by the
// application's factory through the configuration's item role.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agents/managed_system_group.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/def_error.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_group.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/handles.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/vz_queue.h"
#include "vzapp/objects/vz_resource.h"

namespace vz_qsg_copies_test {

using zebtest::handleOf;

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

constexpr short kQueueManagerName = 2015;
constexpr short kQueueName = 2016;
constexpr short kDescription = 2013;
constexpr short kQSGDisposition = cmvz::kQSGDispositionAttribute;
constexpr short kQSGName = cmvz::kQSGNameAttribute;

constexpr int kUpdateActual = CMConfigResource::kUpdateActualFromDefined;
constexpr int kUpdateActualScheduled = CMConfigResource::kUpdateActualFromDefinedScheduled;
constexpr int kDeleteActual = CMConfigResource::kDeleteActualType;
constexpr int kUpdateDefined = CMConfigResource::kUpdateDefinedFromActual;

constexpr unsigned kTwinNotDeleted = 0x421816;
constexpr unsigned kTwinNotCreated = 0x421817;

int typeOf(short number) {
  return CMResourceType(cmvz::kApplicationId, number).getType();
}

// A local queue that refuses to leave the configuration, as one in use does.
class UndeletableQueue : public CMVZLocalQueue {
 public:
  using CMVZLocalQueue::CMVZLocalQueue;
  unsigned deleteFromConfig(int, const unsigned*, int, CMSubstitutionText*) override {
    return 0x42183E;
  }
};

class QSGCopies : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  QSGCopies() {
    ports.buildItems().setItemFactory([this](const CMItemSpec& spec) -> CMConfigItem* {
      if (spec.type.getType() == CMObjectType::kResourceGroup) {
        return new CMResourceGroup(spec.handle, spec.parent, spec.basedOn, spec.attributeText,
                                   spec.type, &ports, spec.modelInherited);
      }
      if (refuseBelow != nullptr && spec.parent != nullptr &&
          spec.parent->getManagedSystem() == refuseBelow)
        return nullptr;
      return application.createNewItem(&ports, spec.parent, spec.type, spec.resourceType,
                                       spec.handle, spec.attributeText, spec.basedOn, 0,
                                       spec.modelInherited);
    });
    agent("PLEX", "<27;0;1;4;>");  // the mainframe platform
    agent("UNIXHOST", "<27;0;1;8;>");
  }
  ~QSGCopies() override {
    // The twins deleted wait for the end of the request; they go while their
    // configuration still stands.
    ports.buildItems().deleteRemoved();
  }

  CMManagedSystemGroup& systemGroup(const std::string& name) {
    groups_.push_back(std::make_unique<CMManagedSystemGroup>(
        handleOf(CMObjectType::kManagedSystemGroup, nextId()), nullptr,
        ("<2;0;1;" + name + ";>").c_str(), &ports));
    directory.addRoot(groups_.back().get());
    directory.registerItem(groups_.back().get());
    return *groups_.back();
  }
  // A queue manager of the group (none when `qsg` is empty) on the host's agent.
  CMQueueManager& qm(CMConfigItem& group, const std::string& name, const std::string& qsg,
                     const std::string& host = "PLEX") {
    std::string text = app(kQueueManagerName, name) + "<11;0;1;" + host + ";>";
    if (!qsg.empty()) text += app(kQSGName, qsg);
    return dynamic_cast<CMQueueManager&>(
        make(CMObjectType::kManagedSystem, kQueueManagerType, text, &group));
  }
  // An object of the type below `parent`, named by `nameAttribute`, with QSGDISP
  // `disposition` among its own attributes (none for 0).
  CMVZResource& object(CMConfigItem& parent, short number, short nameAttribute,
                       const std::string& name, int disposition, const std::string& more = "") {
    std::string text = app(nameAttribute, name) + more;
    if (disposition != 0) text += app(kQSGDisposition, std::to_string(disposition));
    return dynamic_cast<CMVZResource&>(resource(typeOf(number), text, parent));
  }
  CMVZResource& localQueue(CMConfigItem& parent, const std::string& name, int disposition,
                           const std::string& more = "") {
    return object(parent, cmvz::kLocalQueue, kQueueName, name, disposition, more);
  }

  // The descendants of the queue manager with the name.
  static std::vector<CMConfigItem*> named(CMConfigItem& system, const std::string& name) {
    std::vector<CMConfigItem*> found;
    CMVZResource::findNamedResources(name.c_str(), &system, found);
    return found;
  }
  // The item's own attributes as text, without the mark that its real object exists.
  static std::string ownText(const CMConfigItem& item) {
    CMAttributeSet set;
    set = item.getAttributeSet();
    delete set.remove(CMAttributeKey(cmattr::kActualExists));
    return zebtest::attributeText(set);
  }
  // Each of them as "<resource number>:<own QSGDISP>", sorted.
  static std::vector<std::string> twins(CMConfigItem& system, const std::string& name) {
    std::vector<std::string> out;
    for (CMConfigItem* item : named(system, name)) {
      out.push_back(std::to_string(item->getResourceType().getResourceType()) + ":" +
                    item->getAttributeSet().getAttributeValue(CMAttributeKey(kQSGDisposition, 1)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The item named `name` with that own QSGDISP below the queue manager; null when none.
  static CMConfigItem* twin(CMConfigItem& system, const std::string& name, int disposition) {
    for (CMConfigItem* item : named(system, name)) {
      if (item->getAttributeSet().getAttributeValue(CMAttributeKey(kQSGDisposition, 1)) ==
          std::to_string(disposition))
        return item;
    }
    return nullptr;
  }
  // The codes of the errors, in order.
  static std::vector<unsigned> codes(const CMDefErrorSet& errors) {
    std::vector<unsigned> out;
    for (std::size_t i = 0; i < errors.entries(); ++i)
      out.push_back(static_cast<const CMDefError*>(errors.at(i))->getErrorType());
    return out;
  }
  // The update's call after the framework sent it to the agent; 1 whatever happened.
  static int afterUpdate(CMVZResource& item, int kind, CMDefErrorSet& errors) {
    CMAttributeSet changes;
    return item.postUpdate(kind, changes, errors);
  }

  // Twins below this queue manager cannot be made.
  CMConfigItem* refuseBelow = nullptr;

 private:
  std::vector<std::unique_ptr<CMManagedSystemGroup>> groups_;
};

// Which objects are copied where: a GROUP object gets a GROUP and a COPY twin on each other
// queue manager of its group and a COPY on its own; a SHARED one a SHARED twin on each
// other; nothing for any other disposition, one given only by a default, another
// platform, a queue manager outside any group, or an update of the definition.
TEST_F(QSGCopies, WhereTheTwinsOfAnObjectGo) {
  struct Case {
    const char* name;
    int disposition;  // the object's own QSGDISP; 0 none
    int kind;
    const char* host;
    bool inGroup;
    std::vector<std::string> own;
    std::vector<std::string> peer;
  };
  const std::vector<std::string> groupOnly{"5:2"};
  const Case cases[] = {
      {"group", 2, kUpdateActual, "PLEX", true, {"5:2", "5:3"}, {"5:2", "5:3"}},
      {"group-scheduled", 2, kUpdateActualScheduled, "PLEX", true, {"5:2", "5:3"}, {"5:2", "5:3"}},
      {"shared", 4, kUpdateActual, "PLEX", true, {"5:4"}, {"5:4"}},
      {"qmgr", 1, kUpdateActual, "PLEX", true, {"5:1"}, {}},
      {"copy", 3, kUpdateActual, "PLEX", true, {"5:3"}, {}},
      {"private", 5, kUpdateActual, "PLEX", true, {"5:5"}, {}},
      {"default-only", 0, kUpdateActual, "PLEX", true, {"5:"}, {}},
      {"other-platform", 2, kUpdateActual, "UNIXHOST", true, groupOnly, {}},
      {"no-group", 2, kUpdateActual, "PLEX", false, groupOnly, {}},
      {"defined-from-actual", 2, kUpdateDefined, "PLEX", true, groupOnly, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++n);
    const std::string qsg = "QSG" + suffix;
    CMManagedSystemGroup& systems = systemGroup("PLEX" + suffix);
    CMManagedSystemGroup& others = systemGroup("MORE" + suffix);
    CMQueueManager& own = qm(systems, "OWN" + suffix, c.inGroup ? qsg : "", c.host);
    CMQueueManager& peer = qm(systems, "PEER" + suffix, qsg);
    CMQueueManager& peerElsewhere = qm(others, "FAR" + suffix, qsg);
    CMQueueManager& stranger = qm(systems, "STRANGER" + suffix, "OTHER" + suffix);
    // The queue manager's default object makes every local queue a GROUP queue.
    localQueue(own, "SYSTEM.DEFAULT.LOCAL.QUEUE", 2);
    CMVZResource& orders = localQueue(own, "ORDERS", c.disposition);
    // Defaults are seen, as while a client reads the queue.
    CMDefaultAttributesHold defaults(orders);
    EXPECT_EQ(orders.getQSGDisp(), c.disposition == 0 ? 2 : c.disposition);

    CMDefErrorSet errors;
    EXPECT_EQ(afterUpdate(orders, c.kind, errors), 1);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(twins(own, "ORDERS"), c.own);
    EXPECT_EQ(twins(peer, "ORDERS"), c.peer);
    EXPECT_EQ(twins(peerElsewhere, "ORDERS"), c.peer) << "every managed-system group is searched";
    EXPECT_EQ(twins(stranger, "ORDERS"), std::vector<std::string>{}) << "another group";
  }
}

// A twin is the object's own definition in the queue manager's default group, known to
// exist in the real system; the COPY differs in its disposition alone. Each is stored.
TEST_F(QSGCopies, ATwinCarriesTheObjectsOwnAttributes) {
  CMManagedSystemGroup& systems = systemGroup("PLEX");
  CMQueueManager& own = qm(systems, "QM1", "QSG1");
  CMQueueManager& peer = qm(systems, "QM2", "QSG1");
  CMVZResource& orders =
      localQueue(own, "ORDERS", 2, app(kDescription, "orders in") + app(15, "900"));
  CMDefErrorSet errors;
  CMAttributeSet unused;
  EXPECT_EQ(orders.processQSGResource(unused, kUpdateActual, errors), 1);
  EXPECT_TRUE(errors.isEmpty());

  CMAttributeSet expected;
  expected = orders.getAttributeSet();
  CMConfigItem* group = twin(peer, "ORDERS", 2);
  CMConfigItem* copy = twin(peer, "ORDERS", 3);
  CMConfigItem* ownCopy = twin(own, "ORDERS", 3);
  ASSERT_NE(group, nullptr);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(ownCopy, nullptr);
  EXPECT_EQ(ownText(*group), zebtest::attributeText(expected));
  expected.findAttrKey(CMAttributeKey(kQSGDisposition, 1))->clearValues();
  expected.findAttrKey(CMAttributeKey(kQSGDisposition, 1))->setValue(3L);
  EXPECT_EQ(ownText(*copy), zebtest::attributeText(expected));
  EXPECT_EQ(ownText(*ownCopy), zebtest::attributeText(expected));
  for (CMConfigItem* made : {group, copy, ownCopy}) {
    EXPECT_NE(dynamic_cast<CMVZLocalQueue*>(made), nullptr);
    EXPECT_EQ(made->doesActualObjectExists(), 1);
    // The queue manager's group of queues, inside the framework's default group.
    ASSERT_NE(made->getParent(), nullptr);
    EXPECT_EQ(made->getParent()->getNameText(100), "$Queues");
    ASSERT_NE(made->getParent()->getParent(), nullptr);
    EXPECT_EQ(made->getParent()->getParent()->getNameText(100), "$Default_Group");
    EXPECT_EQ(made->getParent()->getParent()->getParent(),
              made == ownCopy ? static_cast<CMConfigItem*>(&own) : static_cast<CMConfigItem*>(&peer));
    EXPECT_EQ(made->getManagedSystem(),
              made == ownCopy ? own.asManagedSystem() : peer.asManagedSystem());
    EXPECT_EQ(directory.find(made->getHandle()), made);
    EXPECT_EQ(made->isInDatabase(), 1) << "stored";
  }
}

// Deleting the actual object of a GROUP object deletes its GROUP and COPY twins on the
// other queue managers and its COPY on its own; where there is no twin nothing happens.
TEST_F(QSGCopies, DeletingTheActualObjectDeletesItsTwins) {
  CMManagedSystemGroup& systems = systemGroup("PLEX");
  CMQueueManager& own = qm(systems, "QM1", "QSG1");
  CMQueueManager& peer = qm(systems, "QM2", "QSG1");
  CMVZResource& orders = localQueue(own, "ORDERS", 2);
  CMDefErrorSet errors;
  afterUpdate(orders, kUpdateActual, errors);
  CMQueueManager& late = qm(systems, "QM3", "QSG1");  // joined after the twins were made
  ASSERT_EQ(twins(peer, "ORDERS"), (std::vector<std::string>{"5:2", "5:3"}));
  const std::vector<CMConfigItem*> made{twin(peer, "ORDERS", 2), twin(peer, "ORDERS", 3),
                                        twin(own, "ORDERS", 3)};

  EXPECT_EQ(afterUpdate(orders, kDeleteActual, errors), 1);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(twins(own, "ORDERS"), (std::vector<std::string>{"5:2"})) << "the object itself stays";
  EXPECT_EQ(twins(peer, "ORDERS"), std::vector<std::string>{});
  EXPECT_EQ(twins(late, "ORDERS"), std::vector<std::string>{}) << "nothing made by a deletion";
  std::vector<CMConfigItem*> removed = ports.buildItems().removedItems();
  std::vector<CMConfigItem*> expected = made;
  std::sort(removed.begin(), removed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (CMConfigItem* gone : made) EXPECT_EQ(directory.find(gone->getHandle()), nullptr);

  // Nothing left to delete: nothing happens.
  EXPECT_EQ(afterUpdate(orders, kDeleteActual, errors), 1);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(ports.buildItems().removedItems().size(), made.size());
}

// A second update rebuilds each twin as a new item under the handle of the one it
// replaces, with the object's attributes of now; a SHARED object's twins likewise.
TEST_F(QSGCopies, ASecondUpdateKeepsTheTwinsHandles) {
  CMManagedSystemGroup& systems = systemGroup("PLEX");
  CMQueueManager& own = qm(systems, "QM1", "QSG1");
  CMQueueManager& peer = qm(systems, "QM2", "QSG1");
  for (const int disposition : {2, 4}) {
    SCOPED_TRACE(disposition);
    const std::string name = "ORDERS" + std::to_string(disposition);
    CMVZResource& orders = localQueue(own, name, disposition, app(kDescription, "first"));
    CMDefErrorSet errors;
    afterUpdate(orders, kUpdateActual, errors);
    std::vector<CMConfigItem*> before = named(peer, name);
    const std::vector<CMConfigItem*> ownBefore = named(own, name);
    before.insert(before.end(), ownBefore.begin(), ownBefore.end());

    CMAttribute description(kDescription, 1);
    description.setValue("second");
    ASSERT_EQ(orders.setAttribute(description, 1, 0, nullptr), 0u);
    afterUpdate(orders, kUpdateActualScheduled, errors);
    EXPECT_TRUE(errors.isEmpty());
    for (CMConfigItem* old : before) {
      if (old == &orders) continue;
      CMConfigItem* now = directory.find(old->getHandle());
      ASSERT_NE(now, nullptr);
      EXPECT_NE(now, old) << "a new item";
      EXPECT_EQ(now->getAttributeSet().getAttributeValue(CMAttributeKey(kDescription, 1)),
                "second");
    }
    EXPECT_EQ(named(peer, name).size(), disposition == 2 ? 2u : 1u);
    EXPECT_EQ(named(own, name).size(), disposition == 2 ? 2u : 1u);
  }
}

// A twin that cannot be made is reported for the updated object, and the remaining
// queue managers still get theirs; so is one whose queue manager has no default group.
TEST_F(QSGCopies, ATwinThatCannotBeMadeIsReportedAndTheRestStillFollow) {
  CMManagedSystemGroup& systems = systemGroup("PLEX");
  CMQueueManager& own = qm(systems, "QM1", "QSG1");
  CMQueueManager& refusing = qm(systems, "QM2", "QSG1");
  CMQueueManager& peer = qm(systems, "QM3", "QSG1");
  CMVZResource& orders = localQueue(own, "ORDERS", 2);
  refuseBelow = refusing.asManagedSystem();
  CMDefErrorSet errors;
  EXPECT_EQ(afterUpdate(orders, kUpdateActual, errors), 1);
  EXPECT_EQ(codes(errors), (std::vector<unsigned>{kTwinNotCreated, kTwinNotCreated}));
  for (std::size_t i = 0; i < errors.entries(); ++i)
    EXPECT_EQ(errors.at(i)->getHandle(), orders.getHandle());
  EXPECT_EQ(twins(refusing, "ORDERS"), std::vector<std::string>{});
  EXPECT_EQ(twins(peer, "ORDERS"), (std::vector<std::string>{"5:2", "5:3"}));
  EXPECT_EQ(twins(own, "ORDERS"), (std::vector<std::string>{"5:2", "5:3"}));

  // A queue manager without a default group that may be made: no twin outside one.
  refuseBelow = nullptr;
  CMQueueManager& fresh = qm(systems, "QM4", "QSG1");
  sessions.setCreateRefusal(0x4217CF);
  CMVZResource& invoices = localQueue(own, "INVOICES", 4);
  CMDefErrorSet refused;
  afterUpdate(invoices, kUpdateActual, refused);
  EXPECT_EQ(codes(refused), (std::vector<unsigned>{kTwinNotCreated}));
  EXPECT_EQ(twins(fresh, "INVOICES"), std::vector<std::string>{});
  EXPECT_EQ(twins(refusing, "INVOICES"), (std::vector<std::string>{"5:4"}))
      << "its default group was there";
  EXPECT_EQ(twins(peer, "INVOICES"), (std::vector<std::string>{"5:4"}));
}

// A twin that cannot be deleted stays, reported, and is not made a second time under its
// handle; the other twins follow as usual.
TEST_F(QSGCopies, ATwinThatCannotBeDeletedIsNotMadeAgain) {
  CMManagedSystemGroup& systems = systemGroup("PLEX");
  CMQueueManager& own = qm(systems, "QM1", "QSG1");
  CMQueueManager& stuck = qm(systems, "QM2", "QSG1");
  CMQueueManager& peer = qm(systems, "QM3", "QSG1");
  CMVZResource& orders = localQueue(own, "ORDERS", 2, app(kDescription, "new"));
  const std::string text =
      app(kQueueName, "ORDERS") + app(kQSGDisposition, "2") + app(kDescription, "old");
  auto* kept = new UndeletableQueue(CMVZResourceArgs{
      handleOf(CMObjectType::kResource, nextId()), &stuck, nullptr, text.c_str(), &ports, 1, 0, 0});
  directory.registerItem(kept);

  for (const int kind : {kUpdateActual, kDeleteActual}) {
    SCOPED_TRACE(kind);
    CMDefErrorSet errors;
    EXPECT_EQ(afterUpdate(orders, kind, errors), 1);
    EXPECT_EQ(codes(errors), std::vector<unsigned>{kTwinNotDeleted});
    EXPECT_EQ(directory.find(kept->getHandle()), kept);
    int sharing = 0;
    for (CMConfigItem* item : named(stuck, "ORDERS"))
      sharing += item->getHandle() == kept->getHandle() ? 1 : 0;
    EXPECT_EQ(sharing, 1) << "one item under the handle";
    EXPECT_EQ(kept->getAttributeSet().getAttributeValue(CMAttributeKey(kDescription, 1)), "old");
  }
  // The update made the COPY twins and the peer's GROUP twin; the deletion took them.
  EXPECT_EQ(twins(stuck, "ORDERS"), (std::vector<std::string>{"5:2"}));
  EXPECT_EQ(twins(peer, "ORDERS"), std::vector<std::string>{});
  EXPECT_EQ(ports.buildItems().removedItems().size(), 4u);
}

// Only objects of the object's own name space are its twins: a channel, a process and a
// namelist of the queue's name stay as they are, whatever their disposition; a queue of
// another kind shares the queues' name space and is replaced under its handle.
TEST_F(QSGCopies, TwinsAreObjectsOfTheSameNameSpaceOnly) {
  CMManagedSystemGroup& systems = systemGroup("PLEX");
  CMQueueManager& own = qm(systems, "QM1", "QSG1");
  CMQueueManager& peer = qm(systems, "QM2", "QSG1");
  CMVZResource& orders = localQueue(own, "ORDERS", 2);
  CMVZResource& channel = object(peer, cmvz::kSenderChannel, 3501, "ORDERS", 2);
  CMVZResource& process = object(peer, cmvz::kProcess, 2012, "ORDERS", 3);
  CMVZResource& namelist = object(peer, cmvz::kNamelist, 4095, "ORDERS", 2);
  CMVZResource& alias = object(peer, cmvz::kAliasQueue, kQueueName, "ORDERS", 3);
  const CMConfigHandle aliasHandle = alias.getHandle();

  CMDefErrorSet errors;
  afterUpdate(orders, kUpdateActual, errors);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(twins(peer, "ORDERS"), (std::vector<std::string>{"3:3", "4:2", "5:2", "5:3", "9:2"}));
  CMConfigItem* groupTwin = nullptr;
  for (CMConfigItem* item : named(peer, "ORDERS")) {
    if (item->getResourceType().getResourceType() == cmvz::kLocalQueue &&
        item->getAttributeSet().getAttributeValue(CMAttributeKey(kQSGDisposition, 1)) == "2")
      groupTwin = item;
  }
  ASSERT_NE(groupTwin, nullptr);
  for (const CMConfigItem* other :
       {static_cast<CMConfigItem*>(&channel), static_cast<CMConfigItem*>(&process),
        static_cast<CMConfigItem*>(&namelist)}) {
    EXPECT_EQ(directory.find(other->getHandle()), other);
    EXPECT_NE(groupTwin->getHandle(), other->getHandle());
  }
  CMConfigItem* copy = directory.find(aliasHandle);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getResourceType().getResourceType(), cmvz::kLocalQueue)
      << "the alias was the queue's COPY";

  afterUpdate(orders, kDeleteActual, errors);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(twins(peer, "ORDERS"), (std::vector<std::string>{"3:3", "4:2", "9:2"}));
}

// Every object type that can carry a disposition brings its twins along; the others do
// not.
TEST_F(QSGCopies, TheObjectTypesThatHaveTwins) {
  CMManagedSystemGroup& systems = systemGroup("PLEX");
  CMQueueManager& own = qm(systems, "QM1", "QSG1");
  CMQueueManager& peer = qm(systems, "QM2", "QSG1");
  struct Case {
    const char* name;
    short number;
    short nameAttribute;
    bool copied;
  };
  const Case cases[] = {
      {"MODEL", cmvz::kModelQueue, kQueueName, true},
      {"ALIAS", cmvz::kAliasQueue, kQueueName, true},
      {"REMOTE", cmvz::kRemoteQueue, kQueueName, true},
      {"PROC", cmvz::kProcess, 2012, true},
      {"NAMES", cmvz::kNamelist, 4095, true},
      {"STGC", cmvz::kStorageClass, 4079, true},
      {"AUTHI", cmvz::kAuthInfo, 2045, true},
      {"TO.PEER", cmvz::kSenderChannel, 3501, true},
      {"SVRCONN", cmvz::kServerConnectionChannel, 3501, true},
      {"STRUCT", cmvz::kCFStruct, 2039, false},
      {"LSTR", cmvz::kListener, 3554, false},
      {"SRVC", cmvz::kService, 2077, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMVZResource& item = object(own, c.number, c.nameAttribute, c.name, 2);
    CMDefErrorSet errors;
    EXPECT_EQ(afterUpdate(item, kUpdateActual, errors), 1);
    EXPECT_TRUE(errors.isEmpty());
    const std::string number = std::to_string(c.number);
    std::vector<std::string> expected;
    if (c.copied) expected = {number + ":2", number + ":3"};
    EXPECT_EQ(twins(peer, c.name), expected);
  }
}

}  // namespace vz_qsg_copies_test
