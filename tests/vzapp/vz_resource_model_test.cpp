// The resource prototypes of the queue-manager application beyond their class table:
// what a prototype defines where it is expanded (a local-queue prototype inside a managed
// cluster defines the cluster's queue, every other prototype nothing there, and outside a
// cluster each defines a resource of its own type), the application's display of its
// attributes and the application's return filter.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/return_code.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "tests/support/handles.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/channels/vz_channel_model.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/objects/vz_resource_model.h"

namespace vz_resource_model_test {

constexpr int kLocalQueuePrototype = 4101;
constexpr int kAliasQueuePrototype = 4103;
constexpr int kSenderPrototype = 4105;
constexpr int kProcessPrototype = 4099;
constexpr int kManagedCluster = 4113;
constexpr int kClusterQueue = 4114;

CMAttribute attribute(int number, const std::string& value, short application = 1) {
  CMAttribute made(static_cast<short>(number), application);
  made.setValue(value);
  return made;
}

std::string app(int number, const std::string& value) {
  const CMAttribute attribute = vz_resource_model_test::attribute(number, value);
  std::vector<char> text(static_cast<std::size_t>(attribute.getCharAttributeSize()));
  attribute.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return "<" + std::string(text.data()) + ">";
}

class ResourcePrototype : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  CMVZResourceModel& prototype(int resourceType, const std::string& text = "") {
    return dynamic_cast<CMVZResourceModel&>(make(CMObjectType::kResourceModel, resourceType, text));
  }
};

// Built again from stored data, a prototype takes its class's kind whatever was stored,
// and the class's modelled name only where no name (or an empty one) was stored.
TEST_F(ResourcePrototype, ARebuiltPrototypeTakesItsKindAgainAndKeepsAStoredName) {
  struct Case {
    const char* name;
    std::string stored;
    int kindNumber;  // 0: none preset
    const char* kind;
    int nameNumber;
    const char* modelledName;
  };
  const auto build = [&](const Case& c) -> std::unique_ptr<CMVZResourceModel> {
    const CMConfigHandle handle = zebtest::handleOf(CMObjectType::kResourceModel, nextId());
    const CMVZModelArgs args{handle, nullptr, &ports, c.stored.c_str(), 1};
    switch (c.nameNumber) {
      case 3501:
        return std::make_unique<CMVZSdrChannelModel>(args);
      case 2012:
        return std::make_unique<CMVZProcessModel>(args);
      default:
        return c.kind[0] == '1'
                   ? std::unique_ptr<CMVZResourceModel>(std::make_unique<CMVZModelQLocal>(args))
                   : std::make_unique<CMVZModelQAlias>(args);
    }
  };
  const Case cases[] = {
      {"local queue stored as an alias", app(20, "3") + app(2016, "ORDERS"), 20, "1", 2016,
       "ORDERS"},
      {"alias queue stored as a local one, without a name", app(20, "1"), 20, "3", 2016,
       "NEW_QALIAS"},
      {"sender stored as a receiver, with an empty name", app(1511, "3") + app(3501, ""), 1511, "1",
       3501, "NEW_SENDER_CHANNEL"},
      {"process with a name", app(2012, "RUNNER"), 0, "", 2012, "RUNNER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<CMVZResourceModel> model = build(c);
    const CMAttributeSet& set = model->getAttributeSet();
    if (c.kindNumber != 0) {
      EXPECT_EQ(set.getAttributeValue(CMAttributeKey(static_cast<short>(c.kindNumber), 1)), c.kind);
    }
    EXPECT_EQ(set.getAttributeValue(CMAttributeKey(static_cast<short>(c.nameNumber), 1)),
              c.modelledName);
  }
}

// Where a prototype is expanded decides what it defines: inside a managed cluster (the
// cluster itself or anything below it) only the local-queue prototype defines an item,
// the cluster's queue; below a queue manager each defines a resource of its own type.
TEST_F(ResourcePrototype, WhatItDefinesDependsOnAnEnclosingManagedCluster) {
  CMConfigItem& cluster = make(CMObjectType::kVirtualObject, kManagedCluster, app(2029, "SALES"));
  CMConfigItem& clusterQueue =
      make(CMObjectType::kVirtualObject, kClusterQueue, app(2016, "ORDERS"), &cluster);
  CMQueueManager& system = queueManager(app(2015, "QM1"));
  CMConfigItem& queue = resource(4101, app(2016, "LOCAL.ONE"), system);

  struct Case {
    const char* name;
    int prototypeType;
    CMConfigItem* target;
    int defines;
    int objectType;
    int resourceType;
  };
  const Case cases[] = {
      {"local queue in a cluster", kLocalQueuePrototype, &cluster, 1, CMObjectType::kVirtualObject,
       kClusterQueue},
      {"local queue below a cluster's item", kLocalQueuePrototype, &clusterQueue, 1,
       CMObjectType::kVirtualObject, kClusterQueue},
      {"alias queue in a cluster", kAliasQueuePrototype, &cluster, 0, 0, 0},
      {"sender channel in a cluster", kSenderPrototype, &cluster, 0, 0, 0},
      {"process in a cluster", kProcessPrototype, &cluster, 0, 0, 0},
      {"local queue on a queue manager", kLocalQueuePrototype, &system, 1, CMObjectType::kResource,
       kLocalQueuePrototype},
      {"alias queue on a queue manager", kAliasQueuePrototype, &system, 1, CMObjectType::kResource,
       kAliasQueuePrototype},
      {"local queue below a queue", kLocalQueuePrototype, &queue, 1, CMObjectType::kResource,
       kLocalQueuePrototype},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CMVZResourceModel& model = prototype(c.prototypeType);
    CMObjectType type = model.getType();
    CMResourceType resourceType = model.getResourceType();
    ASSERT_EQ(type.getType(), CMObjectType::kResourceModel);
    EXPECT_EQ(model.determineDefinedType(type, resourceType, *c.target), c.defines);
    if (c.defines == 0) continue;
    EXPECT_EQ(type.getType(), c.objectType);
    EXPECT_EQ(resourceType.getType(), c.resourceType);
  }
}

// The answer inside a cluster is an item the factory makes: the cluster's queue.
TEST_F(ResourcePrototype, TheLocalQueueDefinedInAClusterIsAClusterQueue) {
  CMConfigItem& cluster = make(CMObjectType::kVirtualObject, kManagedCluster, app(2029, "SALES"));
  const CMVZResourceModel& model = prototype(kLocalQueuePrototype);
  CMObjectType type = model.getType();
  CMResourceType resourceType = model.getResourceType();
  ASSERT_EQ(model.determineDefinedType(type, resourceType, cluster), 1);
  const std::unique_ptr<CMConfigItem> defined = makeOwned(type.getType(), resourceType.getType());
  ASSERT_NE(defined, nullptr);
  EXPECT_EQ(typeid(*defined), typeid(CMClusterQueue));
}

// Every attribute, the framework's included, is shown as the application shows it.
TEST_F(ResourcePrototype, ShowsAttributesAsTheApplicationDoes) {
  const CMVZResourceModel& model = prototype(kLocalQueuePrototype, app(2016, "ORDERS"));
  for (const CMAttribute& shown :
       {attribute(15, "5000"), attribute(20, "1"), attribute(5, "a description", 0)}) {
    SCOPED_TRACE(shown.getFullAttrKey().getFullAttrKey());
    char name[64] = {};
    char value[64] = {};
    CMReturnCode nameId(0xDEAD);
    CMReturnCode valueId(0xDEAD);
    model.getCharAttribute(shown, name, sizeof name, value, sizeof value, &nameId, &valueId);
    char expectedName[64] = {};
    char expectedValue[64] = {};
    CMReturnCode expectedNameId(0xDEAD);
    CMReturnCode expectedValueId(0xDEAD);
    CMVZAttributes::getCharAttribute(shown, expectedName, sizeof expectedName, expectedValue,
                                     sizeof expectedValue, &expectedNameId, &expectedValueId, 0);
    EXPECT_STREQ(name, expectedName);
    EXPECT_STREQ(value, expectedValue);
    EXPECT_EQ(nameId.code(), expectedNameId.code());
    EXPECT_EQ(valueId.code(), expectedValueId.code());
  }
  // A queue's MAXDEPTH has the application's name, not the framework's empty display.
  char name[64] = {};
  char value[64] = {};
  model.getCharAttribute(attribute(15, "5000"), name, sizeof name, value, sizeof value, nullptr,
                         nullptr);
  EXPECT_STREQ(name, "MAXDEPTH");
}

// The application's return filter chooses among prototypes by their modelled type.
TEST_F(ResourcePrototype, TheReturnFilterChoosesByTheModelledType) {
  CMVZResourceModel& local = prototype(kLocalQueuePrototype);
  CMVZResourceModel& sender = prototype(kSenderPrototype);
  struct Case {
    const char* name;
    CMVZResourceModel* model;
    std::string filter;
    int passes;
  };
  const Case cases[] = {
      {"queues: local-queue prototype", &local, app(3022, "1"), 1},
      {"channels: local-queue prototype", &local, app(3022, "2"), 0},
      {"channels: sender prototype", &sender, app(3022, "2"), 1},
      {"queues: sender prototype", &sender, app(3022, "1"), 0},
      {"unknown filter", &local, app(3024, "1"), 0},
      {"no filter of the application", &sender, "<5;0;1;X;>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMAttributeSet filter(c.filter.c_str(), 1);
    EXPECT_EQ(c.model->testReturnFilter(&filter), c.passes);
  }
}

}  // namespace vz_resource_model_test
