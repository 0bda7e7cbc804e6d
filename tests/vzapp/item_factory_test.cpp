// The factory of the queue-manager application: which class each request gets, and the
// constants every class answers, against the class table written out once here.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/channels/vz_channel_kinds.h"
#include "vzapp/channels/vz_channel_model.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_config_agent.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_queue.h"
#include "vzapp/objects/vz_resource.h"
#include "vzapp/objects/vz_resource_model.h"

namespace item_factory_test {

// Items live on the store, session, directory and application roles.
class ItemFactory : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // Hides the base's `make`, which takes a std::string and so could not be given a null text. Here
  // null reaches the factory as null, and the item belongs to the test, is registered in no
  // directory and has no parent.
  std::unique_ptr<CMConfigItem> make(int objectType, int resourceType, const char* text) {
    return makeOwned(objectType, resourceType, text);
  }
  // The item's own value of the application attribute, "<absent>" without one.
  static std::string ownValue(const CMConfigItem& item, int number) {
    // The shared hold must outlive the use of `found`, which points into the item's set; the value
    // is copied into a string before the hold ends.
    CMAttributeSetHold hold(item.getAttributeSet(), kLockShared);
    // `number` counts within application 1, whose full keys start at 4096: 1511 here is the
    // attribute that an item's text writes as 5607. The tables below give full name keys, so they
    // subtract 4096 before calling this.
    const CMAttribute* found = item.getAttributeSet().findAttrKey(CMAttributeKey(static_cast<short>(number), 1));
    // The marker keeps a missing attribute apart from one that is present with an empty value.
    if (found == nullptr) return "<absent>";
    std::string value;
    found->getValue(value, 0);
    return value;
  }

};

// Makes each row's item without a parent and compares its exact class with the row's, so the
// choice can rest only on the object type, the resource type and the text.
TEST_F(ItemFactory, ClassByObjectTypeResourceTypeAndKind) {
  struct Case {
    int objectType;
    int resourceType;
    // Null and the empty string are different inputs to the factory; the 4102 row passes the empty
    // one and still gets the class of its resource type.
    const char* text;
    const std::type_info* made;  // null: no item
  };
  // The texts carry full keys: 4116 is 4096 + 20, the queue kind, and 5607 is 4096 + 1511, the
  // channel kind. So 4101 with kind 3 gives the alias queue that 4103 gives by itself. A kind
  // without a class of its own, such as 4 for 4097 or 5 for 4098, leaves the class of the resource
  // type, and so does a kind of the other family, such as 5607 on 4101.
  const Case cases[] = {
      // Queues: the kind in the text wins over the resource type; none keeps its own.
      {4, 4097, nullptr, &typeid(CMVZQueue)},
      {4, 4097, "<4116;0;1;2;>", &typeid(CMVZModelQueue)},
      {4, 4097, "<4116;0;1;4;>", &typeid(CMVZQueue)},
      {4, 4101, nullptr, &typeid(CMVZLocalQueue)},
      {4, 4101, "<4116;0;1;3;>", &typeid(CMVZAliasQueue)},
      {4, 4102, "", &typeid(CMVZRemoteQueue)},
      {4, 4103, nullptr, &typeid(CMVZAliasQueue)},
      {4, 4104, nullptr, &typeid(CMVZModelQueue)},
      {4, 4104, "<4116;0;1;6;>", &typeid(CMVZRemoteQueue)},
      {4, 4101, "<5607;0;1;1;>", &typeid(CMVZLocalQueue)},
      // Channels likewise, by CHLTYPE.
      {4, 4098, nullptr, &typeid(CMVZChannel)},
      {4, 4098, "<5607;0;1;5;>", &typeid(CMVZChannel)},
      {4, 4105, nullptr, &typeid(CMVZSdrChannel)},
      {4, 4105, "<5607;0;1;7;>", &typeid(CMVZSvrConnChannel)},
      {4, 4106, nullptr, &typeid(CMVZSvrChannel)},
      {4, 4107, nullptr, &typeid(CMVZRcvrChannel)},
      {4, 4108, nullptr, &typeid(CMVZRqstrChannel)},
      {4, 4109, nullptr, &typeid(CMVZSvrConnChannel)},
      {4, 4111, nullptr, &typeid(CMVZClusSdrChannel)},
      {4, 4112, nullptr, &typeid(CMVZClusRcvrChannel)},
      {4, 4115, nullptr, &typeid(CMVZClntConnChannel)},
      {4, 4098, "<5607;0;1;8;>", &typeid(CMVZClusRcvrChannel)},
      {4, 4105, "<4116;0;1;1;>", &typeid(CMVZSdrChannel)},
      // The other resources by number only.
      {4, 4099, "<4116;0;1;1;>", &typeid(CMVZProcess)},
      {4, 4100, nullptr, &typeid(CMVZNameList)},
      {4, 4110, nullptr, &typeid(CMVZStorageClass)},
      {4, 4116, nullptr, &typeid(CMVZAuthInfo)},
      {4, 4117, nullptr, &typeid(CMVZCFStruct)},
      {4, 4118, nullptr, &typeid(CMVZListener)},
      {4, 4119, nullptr, &typeid(CMVZService)},
      {4, 4096, nullptr, nullptr},
      {4, 4113, nullptr, nullptr},
      {4, 4114, nullptr, nullptr},
      {4, 4120, nullptr, nullptr},
      // Prototypes choose as the resources do.
      {12, 4097, nullptr, &typeid(CMVZQueueModel)},
      {12, 4097, "<4116;0;1;1;>", &typeid(CMVZModelQLocal)},
      {12, 4101, nullptr, &typeid(CMVZModelQLocal)},
      {12, 4102, nullptr, &typeid(CMVZModelQRemote)},
      {12, 4103, nullptr, &typeid(CMVZModelQAlias)},
      {12, 4104, nullptr, &typeid(CMVZModelQModel)},
      {12, 4098, nullptr, &typeid(CMVZChannelModel)},
      {12, 4098, "<5607;0;1;9;>", &typeid(CMVZClusSdrChannelModel)},
      {12, 4105, nullptr, &typeid(CMVZSdrChannelModel)},
      {12, 4106, nullptr, &typeid(CMVZSvrChannelModel)},
      {12, 4107, nullptr, &typeid(CMVZRcvrChannelModel)},
      {12, 4108, nullptr, &typeid(CMVZRqstrChannelModel)},
      {12, 4109, nullptr, &typeid(CMVZSrvConnChannelModel)},
      {12, 4111, nullptr, &typeid(CMVZClusSdrChannelModel)},
      {12, 4112, nullptr, &typeid(CMVZClusRcvrChannelModel)},
      {12, 4115, nullptr, &typeid(CMVZClntConnChannelModel)},
      {12, 4099, nullptr, &typeid(CMVZProcessModel)},
      {12, 4100, nullptr, &typeid(CMVZNameListModel)},
      {12, 4110, nullptr, &typeid(CMVZStorageClassModel)},
      {12, 4116, nullptr, &typeid(CMVZAuthInfoModel)},
      {12, 4117, nullptr, &typeid(CMVZCFStructModel)},
      {12, 4118, nullptr, &typeid(CMVZListenerModel)},
      {12, 4119, nullptr, &typeid(CMVZServiceModel)},
      {12, 4113, nullptr, nullptr},
      {12, 4114, nullptr, nullptr},
      {12, 4096, nullptr, nullptr},
      {12, 4120, nullptr, nullptr},
      // Object types 2, 10 and 34 take any resource type.
      {2, 4096, nullptr, &typeid(CMQueueManager)},
      {2, 4101, nullptr, &typeid(CMQueueManager)},
      {10, 4096, nullptr, &typeid(CMQueueManagerModel)},
      {10, 4113, nullptr, &typeid(CMQueueManagerModel)},
      {34, 4096, nullptr, &typeid(CMVZConfigAgent)},
      {34, 4101, nullptr, &typeid(CMVZConfigAgent)},
      // The cluster items need their exact type.
      {7, 4113, nullptr, &typeid(CMManagedCluster)},
      {7, 4114, nullptr, &typeid(CMClusterQueue)},
      {7, 4101, nullptr, nullptr},
      {15, 4113, nullptr, &typeid(CMManagedClusterModel)},
      {15, 4114, nullptr, nullptr},
      {64, 4096, nullptr, &typeid(CMQueueManagerCluster)},
      {64, 4097, nullptr, nullptr},
      // Object types the application has no class for.
      {1, 4096, nullptr, nullptr},
      {3, 4101, nullptr, nullptr},
      {33, 4096, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Several rows share a pair of types, 4/4101 three times, so the text is part of the label. A
    // null text needs the substitute because appending a null pointer to a std::string is
    // undefined.
    SCOPED_TRACE(std::to_string(c.objectType) + "/" + std::to_string(c.resourceType) + " " +
                 (c.text ? c.text : "<null>"));
    const std::unique_ptr<CMConfigItem> item = make(c.objectType, c.resourceType, c.text);
    if (c.made == nullptr) {
      // The streamed part is evaluated only when the check fails, that is when there is an item;
      // on the passing path the null pointer is not dereferenced.
      EXPECT_EQ(item, nullptr) << typeid(*item).name();
      continue;
    }
    // A missing item ends the whole test here, leaving the later rows unchecked, because the next
    // lines dereference it.
    ASSERT_NE(item, nullptr);
    // typeid gives the dynamic class exactly, where a dynamic_cast would also accept a class
    // derived from the expected one. That matters for the general classes of 4097 and 4098, which
    // must not be mixed up with the specific kinds. The type_info objects are compared by value,
    // not by address.
    EXPECT_EQ(typeid(*item), *c.made) << typeid(*item).name();
    // Only the object type is compared with the request. The resource type may rightly differ: a
    // queue manager asked for with 4101 answers 4096, as SystemAndClusterConstants checks.
    EXPECT_EQ(item->getType().getType(), c.objectType);
  }
}

// The class table of the resources, written out; every row made by the factory from its
// own resource type (no kind in the text).
TEST_F(ItemFactory, ResourceConstants) {
  struct Row {
    int resourceType;
    const std::type_info* made;
    const char* keyword;
    const char* defaultObject;  // null: none
    const char* newName;
    // The full key, 4096 plus the number within the application: 4096 + 2016 is 6112 for the
    // queues.
    int nameKey;
    int maximumName;
    // The checks know only 20 (queues) and 1511 (channels). With 0 the item must have neither
    // attribute, and `kind` is not read.
    int kindNumber;  // 0: no kind preset
    const char* kind;
  };
  // The kinds do not follow the order of the resource types: 4102 has kind 6, 4103 kind 3 and 4104
  // kind 2, and among the channels 4111 has 9 and 4112 has 8. The new names and kinds appear again
  // in PrototypeConstants as what the prototypes store, so a change to one belongs in both tables.
  const Row rows[] = {
      {4097, &typeid(CMVZQueue), "QUEUE", nullptr, nullptr, 4096 + 2016, 48, 0, nullptr},
      {4101, &typeid(CMVZLocalQueue), "QUEUE", "SYSTEM.DEFAULT.LOCAL.QUEUE", "NEW_QLOCAL", 4096 + 2016, 48, 20, "1"},
      {4103, &typeid(CMVZAliasQueue), "QUEUE", "SYSTEM.DEFAULT.ALIAS.QUEUE", "NEW_QALIAS", 4096 + 2016, 48, 20, "3"},
      {4102, &typeid(CMVZRemoteQueue), "QUEUE", "SYSTEM.DEFAULT.REMOTE.QUEUE", "NEW_QREMOTE", 4096 + 2016, 48, 20,
       "6"},
      {4104, &typeid(CMVZModelQueue), "QUEUE", "SYSTEM.DEFAULT.MODEL.QUEUE", "NEW_QMODEL", 4096 + 2016, 48, 20, "2"},
      {4098, &typeid(CMVZChannel), "CHANNEL", nullptr, nullptr, 4096 + 3501, 20, 0, nullptr},
      {4105, &typeid(CMVZSdrChannel), "CHANNEL", "SYSTEM.DEF.SENDER", "NEW_SENDER_CHANNEL", 4096 + 3501, 20, 1511,
       "1"},
      {4106, &typeid(CMVZSvrChannel), "CHANNEL", "SYSTEM.DEF.SERVER", "NEW_SERVER_CHANNEL", 4096 + 3501, 20, 1511,
       "2"},
      {4107, &typeid(CMVZRcvrChannel), "CHANNEL", "SYSTEM.DEF.RECEIVER", "NEW_RECEIVER_CHANNEL", 4096 + 3501, 20,
       1511, "3"},
      {4108, &typeid(CMVZRqstrChannel), "CHANNEL", "SYSTEM.DEF.REQUESTER", "NEW_RQSTR_CHANNEL", 4096 + 3501, 20, 1511,
       "4"},
      {4109, &typeid(CMVZSvrConnChannel), "CHANNEL", "SYSTEM.DEF.SVRCONN", "NEW_SVRCONN_CHANNEL", 4096 + 3501, 20,
       1511, "7"},
      {4111, &typeid(CMVZClusSdrChannel), "CHANNEL", "SYSTEM.DEF.CLUSSDR", "NEW_CLUSSDR_CHANNEL", 4096 + 3501, 20,
       1511, "9"},
      {4112, &typeid(CMVZClusRcvrChannel), "CHANNEL", "SYSTEM.DEF.CLUSRCVR", "NEW_CLUSRCVR_CHANNEL", 4096 + 3501, 20,
       1511, "8"},
      {4115, &typeid(CMVZClntConnChannel), "CHANNEL", "SYSTEM.DEF.CLNTCONN", "NEW_CLNTCONN_CHANNEL", 4096 + 3501, 20,
       1511, "6"},
      {4099, &typeid(CMVZProcess), "PROCESS", "SYSTEM.DEFAULT.PROCESS", "NEW_PROCESS", 4096 + 2012, 48, 0, nullptr},
      {4100, &typeid(CMVZNameList), "NAMELIST", "SYSTEM.DEFAULT.NAMELIST", "NEW_NAMELIST", 4096 + 4095, 48, 0,
       nullptr},
      {4110, &typeid(CMVZStorageClass), "STGCLASS", "SYSTEMST", "NEWSC", 4096 + 4079, 8, 0, nullptr},
      {4116, &typeid(CMVZAuthInfo), "AUTHINFO", "SYSTEMAI", "NEWAI", 4096 + 2045, 8, 0, nullptr},
      {4117, &typeid(CMVZCFStruct), "CFSTRUCT", "SYSTEMCF", "NEWCF", 4096 + 2039, 8, 0, nullptr},
      {4118, &typeid(CMVZListener), "LISTENER", "LISTENER", "NewListener", 4096 + 3554, 48, 0, nullptr},
      {4119, &typeid(CMVZService), "SERVICE", "SERVICE", "NewService", 4096 + 2077, 32, 0, nullptr},
  };
  for (const Row& row : rows) {
    // The resource type alone is label enough, as each occurs once in the table.
    SCOPED_TRACE(row.resourceType);
    // With no text, a kind found on the item below can come only from its class.
    const std::unique_ptr<CMConfigItem> item = make(4, row.resourceType, nullptr);
    ASSERT_NE(item, nullptr);
    // Stops before the cast below, which would throw std::bad_cast for an item that is no
    // CMVZResource instead of reporting which class came.
    ASSERT_EQ(typeid(*item), *row.made);
    auto& resource = dynamic_cast<CMVZResource&>(*item);
    EXPECT_EQ(resource.getResourceType().getType(), row.resourceType);
    EXPECT_STREQ(resource.getObjectKeyword(), row.keyword);
    // Only the general queue and channel, 4097 and 4098, have no default object.
    if (row.defaultObject == nullptr) {
      EXPECT_EQ(resource.getDefaultObjectName(), nullptr);
    } else {
      EXPECT_STREQ(resource.getDefaultObjectName(), row.defaultObject);
    }
    EXPECT_EQ(resource.getNameAttributeKey().getFullAttrKey(), row.nameKey);
    EXPECT_EQ(resource.maximumNameSize(), row.maximumName);
    // Not a column of the table, since every resource class must answer 1.
    EXPECT_EQ(resource.canBeQSGDISP(), 1);
    const char* noKind = "<absent>";
    // Both kind attributes are read for every row, so a preset under the wrong number fails too:
    // 4101 must have "1" under 20 and nothing under 1511, 4105 the reverse, and 4099 nothing under
    // either.
    EXPECT_EQ(ownValue(*item, 20), row.kindNumber == 20 ? row.kind : noKind);
    EXPECT_EQ(ownValue(*item, 1511), row.kindNumber == 1511 ? row.kind : noKind);
    // The general classes are not asked for a new name; their rows hold null, which must not be
    // compared with a std::string.
    if (row.newName != nullptr) {
      resource.nameNewObject();
      // nameNewObject stores the name in the item's name attribute, so it is read back there: for
      // a queue 6112 - 4096 gives number 2016.
      EXPECT_EQ(ownValue(*item, row.nameKey - 4096), row.newName);
    }
  }
}

// The class table of the resource prototypes: the prototype's own new name, and the
// modelled object's name stored by the constructor under the modelled name attribute.
TEST_F(ItemFactory, PrototypeConstants) {
  // A prototype has two names: its own, given by nameNewObject, and the one for the object it
  // models, already present after construction.
  struct Row {
    int resourceType;
    const std::type_info* made;
    const char* keyword;
    const char* prototypeName;  // null: the framework's naming
    const char* modelledName;   // null: none stored
    int nameKey;
    int kindNumber;
    const char* kind;
  };
  // The prototype's name cannot be derived by adding a suffix to the modelled one: 4108 pairs
  // NEW_REQUESTER_CHANNEL_PROTOTYPE with NEW_RQSTR_CHANNEL, and 4110 pairs NEW_STGCLASS_PROTOTYPE
  // with NEWSC. The modelled names are the new names of the same resource types in
  // ResourceConstants.
  const Row rows[] = {
      {4097, &typeid(CMVZQueueModel), "QUEUE", nullptr, nullptr, 4096 + 2016, 0, nullptr},
      {4101, &typeid(CMVZModelQLocal), "QUEUE", "NEW_QLOCAL_PROTOTYPE", "NEW_QLOCAL", 4096 + 2016, 20, "1"},
      {4103, &typeid(CMVZModelQAlias), "QUEUE", "NEW_QALIAS_PROTOTYPE", "NEW_QALIAS", 4096 + 2016, 20, "3"},
      {4102, &typeid(CMVZModelQRemote), "QUEUE", "NEW_QREMOTE_PROTOTYPE", "NEW_QREMOTE", 4096 + 2016, 20, "6"},
      {4104, &typeid(CMVZModelQModel), "QUEUE", "NEW_QMODEL_PROTOTYPE", "NEW_QMODEL", 4096 + 2016, 20, "2"},
      {4098, &typeid(CMVZChannelModel), "CHANNEL", nullptr, nullptr, 4096 + 3501, 0, nullptr},
      {4105, &typeid(CMVZSdrChannelModel), "CHANNEL", "NEW_SENDER_CHANNEL_PROTOTYPE", "NEW_SENDER_CHANNEL",
       4096 + 3501, 1511, "1"},
      {4106, &typeid(CMVZSvrChannelModel), "CHANNEL", "NEW_SERVER_CHANNEL_PROTOTYPE", "NEW_SERVER_CHANNEL",
       4096 + 3501, 1511, "2"},
      {4107, &typeid(CMVZRcvrChannelModel), "CHANNEL", "NEW_RECEIVER_CHANNEL_PROTOTYPE", "NEW_RECEIVER_CHANNEL",
       4096 + 3501, 1511, "3"},
      {4108, &typeid(CMVZRqstrChannelModel), "CHANNEL", "NEW_REQUESTER_CHANNEL_PROTOTYPE", "NEW_RQSTR_CHANNEL",
       4096 + 3501, 1511, "4"},
      {4109, &typeid(CMVZSrvConnChannelModel), "CHANNEL", "NEW_SERVER_CONN_CHANNEL_PROTOTYPE", "NEW_SVRCONN_CHANNEL",
       4096 + 3501, 1511, "7"},
      {4111, &typeid(CMVZClusSdrChannelModel), "CHANNEL", "NEW_CLUSSDR_CHANNEL_PROTOTYPE", "NEW_CLUSSDR_CHANNEL",
       4096 + 3501, 1511, "9"},
      {4112, &typeid(CMVZClusRcvrChannelModel), "CHANNEL", "NEW_CLUSRCVR_CHANNEL_PROTOTYPE", "NEW_CLUSRCVR_CHANNEL",
       4096 + 3501, 1511, "8"},
      {4115, &typeid(CMVZClntConnChannelModel), "CHANNEL", "NEW_CLNTCONN_CHANNEL_PROTOTYPE", "NEW_CLNTCONN_CHANNEL",
       4096 + 3501, 1511, "6"},
      {4099, &typeid(CMVZProcessModel), "PROCESS", "NEW_PROCESS_PROTOTYPE", "NEW_PROCESS", 4096 + 2012, 0, nullptr},
      {4100, &typeid(CMVZNameListModel), "NAMELIST", "NEW_NAMELIST_PROTOTYPE", "NEW_NAMELIST", 4096 + 4095, 0,
       nullptr},
      {4110, &typeid(CMVZStorageClassModel), "STGCLASS", "NEW_STGCLASS_PROTOTYPE", "NEWSC", 4096 + 4079, 0, nullptr},
      {4116, &typeid(CMVZAuthInfoModel), "AUTHINFO", "NEW_AUTHINFO_PROTOTYPE", "NEWAI", 4096 + 2045, 0, nullptr},
      {4117, &typeid(CMVZCFStructModel), "CFSTRUCT", "NEW_CFSTRUCT_PROTOTYPE", "NEWCF", 4096 + 2039, 0, nullptr},
      {4118, &typeid(CMVZListenerModel), "LISTENER", "NEW_LISTENER_PROTOTYPE", "NewListener", 4096 + 3554, 0,
       nullptr},
      {4119, &typeid(CMVZServiceModel), "SERVICE", "NEW_SERVICE_PROTOTYPE", "NewService", 4096 + 2077, 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.resourceType);
    const std::unique_ptr<CMConfigItem> item = make(12, row.resourceType, nullptr);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(typeid(*item), *row.made);
    auto& prototype = dynamic_cast<CMVZResourceModel&>(*item);
    EXPECT_EQ(prototype.getResourceType().getType(), row.resourceType);
    EXPECT_STREQ(prototype.getObjectKeyword(), row.keyword);
    EXPECT_EQ(prototype.getModelledResourceNameAttributeKey().getFullAttrKey(), row.nameKey);
    // Read before nameNewObject is called, so the value can come only from construction. The
    // general prototypes, 4097 and 4098, must store none.
    EXPECT_EQ(ownValue(*item, row.nameKey - 4096), row.modelledName ? row.modelledName : "<absent>");
    const char* noKind = "<absent>";
    // As for the resources, each row is checked under both numbers, so a channel prototype with a
    // queue kind fails.
    EXPECT_EQ(ownValue(*item, 20), row.kindNumber == 20 ? row.kind : noKind);
    EXPECT_EQ(ownValue(*item, 1511), row.kindNumber == 1511 ? row.kind : noKind);
    // For the two general prototypes the name is left to the framework and not checked here.
    if (row.prototypeName != nullptr) {
      prototype.nameNewObject();
      // The new name is the prototype's own, read as the item's name and not from the modelled
      // name attribute.
      EXPECT_EQ(item->getNameText(100), row.prototypeName);
    }
  }
}

// A prototype built from stored data keeps the modelled name stored with it; its kind
// is set again whatever was stored.
TEST_F(ItemFactory, StoredPrototypeKeepsItsModelledName) {
  // 7597 is 4096 + 3501, the modelled name, and 5607 is 4096 + 1511, the kind. Without the stored
  // name this prototype would hold NEW_SENDER_CHANNEL, so finding ORDERS.TO.B shows that the
  // constructor's default gives way to stored data.
  const std::unique_ptr<CMConfigItem> item = make(12, 4105, "<7597;0;1;ORDERS.TO.B;><5607;0;1;1;>");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(ownValue(*item, 3501), "ORDERS.TO.B");
  EXPECT_EQ(ownValue(*item, 1511), "1");
}

// The queue manager, its prototype and the cluster items.
TEST_F(ItemFactory, SystemAndClusterConstants) {
  {
    // Asked for with 4101 on purpose: the factory takes any resource type for object type 2, and
    // the manager must still answer its own, 4096.
    const std::unique_ptr<CMConfigItem> item = make(2, 4101, nullptr);
    auto& manager = dynamic_cast<CMQueueManager&>(*item);
    EXPECT_EQ(manager.getResourceType().getType(), 4096);
    EXPECT_EQ(manager.getNameAttributeKey().getFullAttrKey(), 4096 + 2015);
    EXPECT_EQ(manager.canContainUseCount(), 0);
    manager.nameNewObject();
    EXPECT_EQ(ownValue(*item, 2015), "NEW_QUEUE_MANAGER");
  }
  {
    const std::unique_ptr<CMConfigItem> item = make(10, 4096, nullptr);
    auto& prototype = dynamic_cast<CMQueueManagerModel&>(*item);
    EXPECT_EQ(prototype.getResourceType().getType(), 4096);
    // The same key as the queue manager's name attribute above: the prototype holds the modelled
    // name where the real object has its name.
    EXPECT_EQ(prototype.getModelledResourceNameAttributeKey().getFullAttrKey(), 4096 + 2015);
    prototype.nameNewObject();
    // Read as the item's own name, while the manager's new name above is read from attribute 2015.
    EXPECT_EQ(item->getNameText(100), "NEW_QUEUE_MANAGER_PROTOTYPE");
  }
  {
    const std::unique_ptr<CMConfigItem> item = make(7, 4113, nullptr);
    auto& cluster = dynamic_cast<CMManagedCluster&>(*item);
    EXPECT_EQ(cluster.getResourceType().getType(), 4113);
    EXPECT_EQ(cluster.getNameAttributeKey().getFullAttrKey(), 4096 + 2029);
    cluster.nameNewObject();
    EXPECT_EQ(ownValue(*item, 2029), "NEW_CLUSTER");
  }
  {
    // The cluster queue shares the name attribute 2016 and the new name NEW_QLOCAL with the local
    // queue 4101, though its object type and class differ.
    const std::unique_ptr<CMConfigItem> item = make(7, 4114, nullptr);
    auto& queue = dynamic_cast<CMClusterQueue&>(*item);
    EXPECT_EQ(queue.getResourceType().getType(), 4114);
    EXPECT_EQ(queue.getNameAttributeKey().getFullAttrKey(), 4096 + 2016);
    queue.nameNewObject();
    EXPECT_EQ(ownValue(*item, 2016), "NEW_QLOCAL");
  }
  {
    // The cluster's prototype uses the cluster's name key, 4096 + 2029, as its modelled name key,
    // and takes its new name as its own.
    const std::unique_ptr<CMConfigItem> item = make(15, 4113, nullptr);
    EXPECT_EQ(item->getResourceType().getType(), 4113);
    EXPECT_EQ(dynamic_cast<CMManagedClusterModel&>(*item).getModelledResourceNameAttributeKey().getFullAttrKey(),
              4096 + 2029);
    item->nameNewObject();
    EXPECT_EQ(item->getNameText(100), "NEW_CLUSTER_PROTOTYPE");
  }
  {
    const std::unique_ptr<CMConfigItem> item = make(64, 4096, nullptr);
    EXPECT_EQ(item->getResourceType().getType(), 4096);
  }
  {
    const std::unique_ptr<CMConfigItem> item = make(34, 4096, nullptr);
    EXPECT_EQ(item->getType().getType(), 34);
    // The same application number that ownValue puts into its attribute keys.
    EXPECT_EQ(item->getApplicationId(), 1);
  }
}

// A resource's security name begins with the one its queue manager gives itself (its
// host and its name, not the framework's prefix), found from any item below the queue
// manager.
TEST_F(ItemFactory, SecurityNameOfAResourceBeginsWithItsQueueManagers) {
  // Set so that a name built with the framework's prefix would show: it would begin with SYSTEMS.
  // and fail the comparison with VZ.QMGR.HOSTA.QM1 below.
  applications.setSecurityPrefix(1, "SYSTEMS.");
  // The host is given as attribute 11 and becomes the third part of the security name; the rename
  // below supplies the last part, QM1.
  const std::unique_ptr<CMConfigItem> manager = make(2, 4096, "<11;0;1;HOSTA;>");
  ASSERT_NE(manager, nullptr);
  manager->rename("QM1");
  // The raw pointer is right here: a parent owns its children, so the manager deletes the queue,
  // and a second owner would delete it twice.
  CMConfigItem* queue = application.createNewItem(&ports, manager.get(), CMObjectType(4), CMResourceType(4101),
                                                  zebtest::handleOf(4, 900), "<2016;0;1;A;>", nullptr, 0, 0);
  ASSERT_NE(queue, nullptr);
  std::string ownName;
  manager->getSecurityName(ownName);
  // Pins the manager's own name to a literal first, since the expected values in the loop are
  // built from it.
  ASSERT_EQ(ownName, "VZ.QMGR.HOSTA.QM1");
  ASSERT_NE(ownName.find("QM1"), std::string::npos);
  // Starts once at the queue manager itself and once at a queue below it; both must lead to the
  // same manager, and the queue adds no part of its own to the name.
  for (const CMConfigItem* parent : {static_cast<const CMConfigItem*>(manager.get()),
                                     static_cast<const CMConfigItem*>(queue)}) {
    // Filled beforehand to show that the text is replaced, not extended, once a queue manager is
    // found.
    std::string out = "kept only without a queue manager";
    application.getSecurityName(out, "B", CMObjectType(4), CMResourceType(4105), parent);
    // The manager's name is followed by the keyword of the resource type and the resource's name:
    // 4105 and B give VZ.QMGR.HOSTA.QM1.CHANNEL.B.
    EXPECT_EQ(out, ownName + ".CHANNEL.B");
  }
  std::string outside = "OUTSIDE";
  // Built directly because the factory has no class for object type 3. It has no queue manager
  // above it, so the text passed in stays as the beginning and OUTSIDE becomes OUTSIDE.CHANNEL.B.
  CMConfigItem loose(CMObjectType(3), zebtest::handleOf(3, 901), nullptr, nullptr, nullptr, nullptr, 0);
  application.getSecurityName(outside, "B", CMObjectType(4), CMResourceType(4105), &loose);
  EXPECT_EQ(outside, "OUTSIDE.CHANNEL.B");
}

}  // namespace item_factory_test
