// Loading a stored configuration on the real configuration: the order of the passes,
// the records an expansion already stands for (duplicates and deletion marks), the
// refusals of createItem, a restart that loads exactly what was stored, records whose
// parent is gone, the stored texts kept unread until first use, and items made new,
// which have nothing stored below them to read.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "database/data_base.h"
#include "manager/configuration.h"
#include "manager/next_handle_table.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/deferred_update.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/capture_trace.h"
#include "tests/support/prototype_items.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/test_environment.h"

namespace configuration_load_test {

using zebtest::RealConfiguration;
using zebtest::ScopedSetting;

constexpr int kSampleId = 5;  // the test plug-in's application

CMConfigHandle handleOf(int type, unsigned long id) {
  return CMConfigHandle::createPermanentHandle(CMObjectType(type), id);
}

std::string hexOf(const CMConfigHandle& handle) {
  char text[17] = "";
  return handle.getExternChar(text, sizeof text);
}

std::string textOf(const CMAttributeSet& attributes) {
  std::string text(static_cast<std::size_t>(attributes.getCharAttributeSize()), '\0');
  attributes.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return text.c_str();
}

// An item of a type the framework has no class for (system groups, managed systems,
// resources), named by attribute 8 and stored by the item's own code.
class LoadedItem : public CMConfigItem {
 public:
  explicit LoadedItem(const CMItemSpec& spec)
      : CMConfigItem(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr,
                     spec.modelInherited),
        resourceType_(spec.resourceType) {}
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  CMResourceType getResourceType() const override { return resourceType_; }

 private:
  CMResourceType resourceType_;
};

// Builds what an application would: the prototypes below the roots as test prototypes
// (they expand into the items based on them), system groups, managed systems and
// resources as LoadedItem. Everything the framework has a class for is left to it.
CMConfiguration::Options applicationItems() {
  CMConfiguration::Options options;
  options.itemMaker = [](const CMItemSpec& spec) -> CMConfigItem* {
    switch (spec.type.getType()) {
      case CMObjectType::kManagedSystemModel:
      case CMObjectType::kResourceModel:
        return zebtest::prototypeItemFactory(spec);
      case CMObjectType::kManagedSystemGroup:
      case CMObjectType::kManagedSystem:
      case CMObjectType::kResource:
        return new LoadedItem(spec);
      default:
        return nullptr;
    }
  };
  return options;
}

// One record as the database stores it.
struct Record {
  CMConfigHandle parent;
  CMConfigHandle handle;
  int resourceType = 0;
  CMConfigHandle basedOn;
  std::string text;
  int deleted = 0;
};

// Writes the records into the database of the data directory before start-up.
void store(const std::vector<Record>& records) {
  zebtest::TestEnvironment environment;
  CM_Log log;
  CMDataBase database("RZEBAPL", &log);
  ASSERT_EQ(database.isOpen(), 1);
  for (const Record& r : records) {
    const char* text = r.text.empty() ? nullptr : r.text.c_str();
    ASSERT_EQ(database.Put(CMReturnedDataRecord(CMDataBaseKey(r.parent, r.handle),
                                                CMRecordData(r.handle.getType(), r.basedOn,
                                                             CMResourceType(r.resourceType), text, r.deleted, "")),
                           database.registerWorkUnit()),
              1);
  }
  database.quiesce();
}

bool isStored(CMConfiguration& configuration, const CMConfigHandle& handle) {
  configuration.getRealDataBase()->waitForQueuedWrites();
  CMConfigHandle parent;
  return !configuration.getRealDataBase()->getParentHandle(handle, parent).bad();
}

// The handles in the order the configuration built their items from records.
std::vector<std::string> loadedInOrder(const zebtest::CapturingTraceSink& trace) {
  std::vector<std::string> handles;
  const std::string marker = "Item with handle ";
  for (const std::string& line : trace.texts()) {
    if (line.rfind(marker, 0) == 0 && line.find(" loaded from data base") != std::string::npos) {
      handles.push_back(line.substr(marker.size(), 16));
    }
  }
  return handles;
}

// Everything the configuration holds, by handle: what a restart must bring back.
using Snapshot = std::map<std::string, std::tuple<int, int, std::string, std::string, std::string>>;

void addTree(Snapshot& snapshot, const CMConfigItem& item) {
  const CMConfigItem* parent = item.getParent();
  const CMConfigItem* prototype = item.getBasedOnPrototype(1);
  snapshot[hexOf(item.getHandle())] = {item.getType().getType(), item.getResourceType().getType(),
                                       parent != nullptr ? hexOf(parent->getHandle()) : "",
                                       prototype != nullptr ? hexOf(prototype->getHandle()) : "",
                                       textOf(item.getAttributeSet())};
  for (const CMConfigItem* child : item.childItems()) addTree(snapshot, *child);
}

Snapshot snapshotOf(CMConfiguration& configuration) {
  Snapshot snapshot;
  for (const int type : CMConfiguration::kRootTypes) {
    for (int i = 0; const CMConfigItem* item = configuration.directory().getObject(CMObjectType(type), i); ++i) {
      addTree(snapshot, *item);
    }
  }
  return snapshot;
}

class ConfigurationLoadTest : public ::testing::Test {
 protected:
  zebtest::CapturingTraceSink trace;
  ScopedSetting classes{"ZEB_TRACE_CLASSES", "ZEBCCONF=0xD0"};
  ScopedSetting plugins{"ZEB_PLUGIN_DIR", ZEB_TEST_PLUGIN_DIR};
  RealConfiguration real;
};

const std::string kInstalledFramework = "<100;0;1;QJ;><104;0;1;1;>";
const std::string kInstalledSample = "<100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>";

TEST_F(ConfigurationLoadTest, ApplicationsComeFirstThenThePrototypeRootsThenTheRest) {
  // In key order the records come almost backwards: an update of the sample application,
  // the system prototype root, the resource prototype root, the two installed
  // applications, a system group. Root 27 is missing.
  const CMConfigHandle update = handleOf(CMObjectType::kScheduledUpdate, 1);
  const CMConfigHandle systemRoot = handleOf(CMObjectType::kSystemModelRoot, 2);
  const CMConfigHandle resourceRoot = handleOf(CMObjectType::kResourceModelRoot, 4);
  const CMConfigHandle framework = handleOf(CMObjectType::kInstalledApplication, 5);
  const CMConfigHandle sample = handleOf(CMObjectType::kInstalledApplication, 6);
  const CMConfigHandle group = handleOf(CMObjectType::kManagedSystemGroup, 7);
  const CMConfigHandle systemPrototype = handleOf(CMObjectType::kManagedSystemModel, 8);
  const CMConfigHandle resourcePrototype = handleOf(CMObjectType::kResourceModel, 9);
  const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 3);
  store({
      {{}, update, kSampleId * 4096, {}, "<8;0;1;NIGHTLY;>"},
      {{}, systemRoot, 0, {}, ""},
      {{}, resourceRoot, 0, {}, ""},
      {{}, framework, 0, {}, kInstalledFramework},
      {{}, sample, 0, {}, kInstalledSample},
      {{}, group, 0, {}, "<8;0;1;GROUP1;>"},
      {systemRoot, systemPrototype, 0, {}, "<2;0;1;SYSPROTO;>"},
      {resourceRoot, resourcePrototype, 0, {}, "<2;0;1;QPROTO;>"},
      // Based on a prototype: found only because the prototype roots came before.
      {group, system, 0, systemPrototype, "<8;0;1;SYS1;>"},
  });

  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  EXPECT_TRUE(trace.contains("ZEBCM009I Configuration database successfully loaded"));
  // Each prototype root expands its prototypes before the next root is read.
  EXPECT_EQ(loadedInOrder(trace),
            (std::vector<std::string>{hexOf(framework), hexOf(sample), hexOf(resourceRoot), hexOf(resourcePrototype),
                                      hexOf(systemRoot), hexOf(systemPrototype), hexOf(update), hexOf(group),
                                      hexOf(system)}));
  EXPECT_FALSE(trace.contains("refers to non-existant"));

  // The update of the sample application was made after its application was installed.
  CMConfigItem* loadedUpdate = configuration.directory().find(update, {.load = false, .verify = false});
  ASSERT_NE(loadedUpdate, nullptr);
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), 0), loadedUpdate);
  CMConfigItem* loadedSystem = configuration.directory().find(system, {.load = false, .verify = false});
  ASSERT_NE(loadedSystem, nullptr);
  EXPECT_EQ(loadedSystem->getBasedOnPrototype(1), configuration.directory().find(systemPrototype, {.load = false, .verify = false}));
  EXPECT_EQ(loadedSystem->getParent(), configuration.directory().find(group, {.load = false, .verify = false}));

  // The missing root was made and stored; the stored ones were not made again.
  CMConfigItem* groupRoot = configuration.directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 0);
  ASSERT_NE(groupRoot, nullptr);
  const CMConfigHandle madeRoot = groupRoot->getHandle();
  EXPECT_TRUE(isStored(configuration, madeRoot));
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kSystemModelRoot), 0)->getHandle(),
            systemRoot);
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kSystemModelRoot), 1), nullptr);
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kResourceModelRoot), 1), nullptr);
  real.stop();

  trace.clear();
  CMConfiguration& again = real.start(applicationItems());
  ASSERT_EQ(again.isConfigOK(), 1);
  EXPECT_EQ(again.directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 0)->getHandle(), madeRoot);
  EXPECT_EQ(again.directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 1), nullptr);
  EXPECT_EQ(loadedInOrder(trace).size(), 10u);
}

TEST_F(ConfigurationLoadTest, ARestartLoadsExactlyWhatWasStored) {
  Snapshot stored;
  {
    CMConfiguration& configuration = real.start(applicationItems());
    ASSERT_EQ(configuration.isConfigOK(), 1);
    CMWorkUnitScope work(&configuration);
    auto make = [&](CMConfigItem* parent, int type, const std::string& text, int resourceType = 0) {
      CMConfigItem* item = configuration.items()
                               .createNewItem({.parent = parent,
                                               .type = CMObjectType(type),
                                               .resourceType = CMResourceType(resourceType),
                                               .attributeText = text.c_str()})
                               .item;
      EXPECT_NE(item, nullptr);
      if (item != nullptr) {
        EXPECT_EQ(item->updateDataBase(0), 1);
      }
      return item;
    };
    CMConfigItem* group = make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;GROUP1;><300;0;1;first group;>");
    ASSERT_NE(group, nullptr);
    for (int s = 0; s < 3; ++s) {
      CMConfigItem* system = make(group, CMObjectType::kManagedSystem, "<3;0;1;SYS" + std::to_string(s) + ";>");
      ASSERT_NE(system, nullptr);
      for (int r = 0; r < 2; ++r) {
        make(system, CMObjectType::kResource,
             "<8;0;1;Q" + std::to_string(r) + ";><301;0;1;" + std::to_string(s * 10 + r) + ";>");
      }
    }
    make(nullptr, CMObjectType::kScheduledUpdate, "<8;0;1;NIGHTLY;>");
    ASSERT_EQ(work.end(1), 1);
    stored = snapshotOf(configuration);
    real.stop();
  }
  // 1 group, 3 systems, 6 resources, the update, the installed application, 3 roots.
  ASSERT_EQ(stored.size(), 15u);

  CMConfiguration& again = real.start(applicationItems());
  ASSERT_EQ(again.isConfigOK(), 1);
  EXPECT_EQ(snapshotOf(again), stored);
  const auto counters = again.getNextHandleTable().getPermanentCounters();
  real.stop();

  // Loading wrote nothing of its own: a third start finds the same.
  CMConfiguration& third = real.start(applicationItems());
  ASSERT_EQ(third.isConfigOK(), 1);
  EXPECT_EQ(snapshotOf(third), stored);
  EXPECT_EQ(third.getNextHandleTable().getPermanentCounters(), counters);
}

TEST_F(ConfigurationLoadTest, ItemsMadeNewAskTheStoreNothingWhenTheirFirstChildIsMade) {
  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  ScopedSetting reads{"ZEB_TRACE_CLASSES", "ZEBCDBDB=0x40"};
  CMWorkUnitScope work(&configuration);
  auto make = [&](CMConfigItem* parent, int type, const std::string& text) {
    CMConfigItem* item =
        configuration.items()
            .createNewItem({.parent = parent, .type = CMObjectType(type), .attributeText = text.c_str()})
            .item;
    if (item != nullptr) {
      EXPECT_EQ(item->updateDataBase(0), 1);
    }
    return item;
  };
  CMConfigItem* group = make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;GROUP1;>");
  ASSERT_NE(group, nullptr);
  const int before = trace.count("Entry CMDataBase::Get");
  for (int s = 0; s < 3; ++s) {
    CMConfigItem* system = make(group, CMObjectType::kManagedSystem, "<8;0;1;SYS" + std::to_string(s) + ";>");
    ASSERT_NE(system, nullptr);
    ASSERT_NE(make(system, CMObjectType::kResource, "<8;0;1;Q;>"), nullptr);
  }
  // Handles just handed out have nothing stored below them.
  EXPECT_EQ(trace.count("Entry CMDataBase::Get"), before);
  ASSERT_EQ(work.end(1), 1);
  real.stop();

  CMConfiguration& again = real.start(applicationItems());
  ASSERT_EQ(again.isConfigOK(), 1);
  const CMConfigItem* loaded = again.directory().getObject(CMObjectType(CMObjectType::kManagedSystemGroup), 0);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->childItems().size(), 3u);
  for (const CMConfigItem* system : loaded->childItems()) EXPECT_EQ(system->childItems().size(), 1u);
}

TEST_F(ConfigurationLoadTest, LoadedItemsKeepTheirStoredTextUnreadUntilTheirFirstUse) {
  const CMConfigHandle group = handleOf(CMObjectType::kManagedSystemGroup, 7);
  const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 8);
  const CMConfigHandle queue = handleOf(CMObjectType::kResource, 9);
  const std::string systemText = "<1;0;1;NODE=N1,PORT=1414;><8;0;1;SYS1;>";
  const std::string queueText = "<8;0;1;Q;;1;><300;0;2;a>>b;c;>";
  store({{{}, group, 0, {}, "<8;0;1;GROUP1;>"}, {group, system, 0, {}, systemText}, {system, queue, 0, {}, queueText}});
  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  CMConfigItem* loadedQueue = configuration.directory().find(queue, {.load = false, .verify = false});
  CMConfigItem* loadedSystem = configuration.directory().find(system, {.load = false, .verify = false});
  ASSERT_NE(loadedQueue, nullptr);
  ASSERT_NE(loadedSystem, nullptr);
  EXPECT_EQ(loadedQueue->getAttributeSet().isTextUnread(), 1);
  EXPECT_EQ(loadedSystem->getAttributeSet().isTextUnread(), 1);

  EXPECT_EQ(loadedQueue->getNameText(100), "Q;1");
  EXPECT_EQ(textOf(loadedQueue->getAttributeSet()), queueText);
  EXPECT_EQ(loadedQueue->getAttributeSet().isTextUnread(), 0);
  // What the item keeps outside its set comes with the first read too.
  const CMSymParmSet& parms = loadedSystem->getSymParms();
  ASSERT_EQ(parms.entries(), 2u);
  EXPECT_STREQ(parms[0]->getName(), "NODE");
  EXPECT_EQ(textOf(loadedSystem->getAttributeSet()), systemText);
}

// A managed system based on a system prototype whose resource prototype the expansion
// turns into an inherited resource; the records below the system then meet that item.
class InheritedRecordTest : public ConfigurationLoadTest {
 protected:
  const CMConfigHandle root = handleOf(CMObjectType::kSystemModelRoot, 2);
  const CMConfigHandle prototype = handleOf(CMObjectType::kManagedSystemModel, 8);
  const CMConfigHandle resourcePrototype = handleOf(CMObjectType::kResourceModel, 9);
  const CMConfigHandle group = handleOf(CMObjectType::kManagedSystemGroup, 7);

  std::vector<Record> prototypes() const {
    return {
        {{}, root, 0, {}, ""},
        {root, prototype, 0, {}, "<2;0;1;SYSPROTO;>"},
        {prototype, resourcePrototype, 0, {}, "<2;0;1;QPROTO;>"},
        {{}, group, 0, {}, "<8;0;1;GROUP1;>"},
    };
  }
  static Record systemBasedOnPrototype(const CMConfigHandle& group, const CMConfigHandle& system,
                                       const CMConfigHandle& prototype) {
    return {group, system, 0, prototype, "<8;0;1;SYS" + std::to_string(system.getId()) + ";>"};
  }
  // The text of a deletion mark made at `seconds` (none: no time at all).
  static std::string deletedAt(std::optional<std::uint32_t> seconds) {
    if (!seconds) return "<8;0;1;GONE;>";
    char value[64] = "";
    CMTime(*seconds).getAttrValue(value, sizeof value);
    return std::string("<8;0;1;GONE;><90;0;1;") + value + ";>";
  }
  std::vector<CMConfigItem*> childrenOf(const CMConfigHandle& system) {
    CMConfigItem* item = real->directory().find(system, {.load = false, .verify = false});
    return item != nullptr ? item->childItems() : std::vector<CMConfigItem*>{};
  }

  zebtest::ScopedTimeZone zone{"UTC"};
};

TEST_F(InheritedRecordTest, TheStoredRecordOfAnInheritedItemIsAppliedToIt) {
  const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 3);
  const CMConfigHandle resource = handleOf(CMObjectType::kResource, 20);
  const CMConfigHandle stray = handleOf(CMObjectType::kResource, 21);
  std::vector<Record> records = prototypes();
  records.push_back(systemBasedOnPrototype(group, system, prototype));
  records.push_back({system, resource, 0, resourcePrototype, "<8;0;1;QUEUE1;><301;0;1;changed;>"});
  // A deletion mark with nothing inherited to stand for creates nothing.
  records.push_back({system, stray, 0, {}, deletedAt(3000000000u), 1});
  store(records);

  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  EXPECT_TRUE(trace.contains("Duplicate data base record read for handle " + hexOf(resource)));
  const std::vector<CMConfigItem*> children = childrenOf(system);
  ASSERT_EQ(children.size(), 1u);
  CMConfigItem* inherited = children[0];
  EXPECT_EQ(inherited->isModelInherited(), 1);
  EXPECT_EQ(inherited->getPermanentHandleField(), resource);
  EXPECT_EQ(inherited->getBasedOnPrototype(1), configuration.directory().find(resourcePrototype, {.load = false, .verify = false}));
  EXPECT_EQ(textOf(inherited->getAttributeSet()), "<8;0;1;QUEUE1;><301;0;1;changed;>");
  EXPECT_EQ(inherited->isInDatabase(), 1);
  EXPECT_EQ(configuration.directory().find(stray, {.load = false, .verify = false}), nullptr);
}

TEST_F(InheritedRecordTest, ADeletionMarkRemovesTheInheritedItemOnlyWhenItIsNewer) {
  const CMConfigHandle marked = handleOf(CMObjectType::kManagedSystem, 3);
  const CMConfigHandle unstamped = handleOf(CMObjectType::kManagedSystem, 4);
  std::vector<Record> records = prototypes();
  records.push_back(systemBasedOnPrototype(group, marked, prototype));
  records.push_back(systemBasedOnPrototype(group, unstamped, prototype));
  records.push_back({marked, handleOf(CMObjectType::kResource, 20), 0, resourcePrototype, deletedAt(3000000000u), 1});
  records.push_back({unstamped, handleOf(CMObjectType::kResource, 21), 0, resourcePrototype, deletedAt({}), 1});
  store(records);

  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  // The inherited item was never changed, so a stamped mark is newer; without a stamp
  // the item stays.
  EXPECT_TRUE(childrenOf(marked).empty());
  ASSERT_EQ(childrenOf(unstamped).size(), 1u);

  // A mark older than the item's last change keeps it; a newer one removes it.
  const CMConfigItemAttributeSet::Clock previous =
      CMConfigItemAttributeSet::setClock([] { return CMTime(std::uint32_t{4000000000}); });
  CMConfigItem* inherited = childrenOf(unstamped)[0];
  {
    // A change of the item, stored: it is stamped with the clock's time.
    CMWorkUnitScope work(&configuration);
    CMAttribute note(CMAttributeKey(301, 0));
    note.setValue("changed");
    ASSERT_EQ(inherited->setAttribute(note, 1, 0, nullptr), 0u);
    ASSERT_EQ(inherited->updateDataBase(0), 1);
  }
  ASSERT_EQ(inherited->getTimeLastModified().seconds(), 4000000000);
  CMConfigItem* system = configuration.directory().find(unstamped, {.load = false, .verify = false});
  struct Case {
    const char* name;
    std::uint32_t markedAt;
    std::size_t childrenLeft;
  };
  for (const Case& c : {Case{"mark older than the change", 4000000000u - 3600, 1},
                        Case{"mark newer than the change", 4000000000u + 3600, 0}}) {
    SCOPED_TRACE(c.name);
    const CMReturnedDataRecord mark(
        CMDataBaseKey(unstamped, handleOf(CMObjectType::kResource, 21)),
        CMRecordData(CMObjectType(CMObjectType::kResource), resourcePrototype, CMResourceType(),
                     deletedAt(c.markedAt).c_str(), 1, ""));
    EXPECT_EQ(configuration.items().createItemFromDatabase(&mark, system, {}), nullptr);
    EXPECT_EQ(childrenOf(unstamped).size(), c.childrenLeft);
  }
  CMConfigItemAttributeSet::setClock(previous);
}

TEST_F(ConfigurationLoadTest, CreateItemRefusals) {
  // The counter of scheduled updates is used up (row 15 of the stored counters).
  {
    zebtest::TestEnvironment environment;
    CM_Log log;
    CMDataBase database("RZEBAPL", &log);
    std::string counters = "<9;0;26";
    for (int row = 0; row < 26; ++row) counters += row == 15 ? ";-1" : ";50";
    counters += ";>";
    CMAttributeSet globals(counters.c_str(), 0);
    database.saveGlobalAttributes(globals);
    database.quiesce();
  }
  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  ASSERT_NE(configuration.items()
                .createNewItem({.type = CMObjectType(CMObjectType::kInstalledApplication),
                                .attributeText = kInstalledSample.c_str()})
                .item,
            nullptr);
  // The sample application's items need the first bit of the affinity.
  CMUserSession outsider(handleOf(CMObjectType::kUserSession, 1), "outsider", CMAffinity("40"), 1, 0);
  CMUserSession member(handleOf(CMObjectType::kUserSession, 2), "member", CMAffinity("C0"), 1, 0);

  struct Case {
    const char* name;
    int resourceType;
    CMSessionItem* session;
    bool checkAffinity;
    bool givenHandle;
    std::uint32_t code;  // 0: made
    std::vector<std::string> traced;
  };
  const int update = CMObjectType::kScheduledUpdate;
  const Case cases[] = {
      {"application not registered", 2 * 4096 + 1, nullptr, 0, true, 6086, {"Application id 2 not found"}},
      {"no handle left", 0, nullptr, 0, false, 6150,
       {"ZEBCM028E Maximum number of 33 objects generated", "Unable to create new handle"}},
      {"session without the application's affinity", kSampleId * 4096, &outsider, 1, true, 6072,
       {"User outsider cannot create configuration item for application SA"}},
      {"affinity not asked for", kSampleId * 4096, &outsider, 0, true, 0, {}},
      {"session with the application's affinity", kSampleId * 4096, &member, 1, true, 0, {}},
      {"no session to ask", kSampleId * 4096, nullptr, 1, true, 0, {}},
  };
  unsigned long id = 100;
  std::size_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.clear();
    configuration.sessions().setActiveSession(c.session);
    const CMConfigHandle handle = c.givenHandle ? handleOf(update, ++id) : CMConfigHandle();
    const CMItemMade answer = configuration.items().createItem({.type = CMObjectType(update),
                                                                .resourceType = CMResourceType(c.resourceType),
                                                                .handle = handle,
                                                                .attributeText = "<8;0;1;ITEM;>",
                                                                .checkAffinity = c.checkAffinity});
    CMConfigItem* item = answer.item;
    configuration.sessions().setActiveSession(nullptr);
    for (const std::string& fragment : c.traced) EXPECT_TRUE(trace.contains(fragment)) << fragment;
    if (c.code == 0) {
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(configuration.directory().find(handle, {.load = false, .verify = false}), item);
      EXPECT_EQ(configuration.directory().getObject(CMObjectType(update), static_cast<int>(made++)), item);
      continue;
    }
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(answer.code, CMReturnCode(CMReturnCode::_ReturnCode(c.code)));
    if (!handle.isNull()) {
      EXPECT_EQ(configuration.directory().find(handle, {.load = false, .verify = false}), nullptr);
    }
  }
  // Nothing refused reached the root set.
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(update), static_cast<int>(made)), nullptr);
}

// A record whose parent is gone: it would stand at the top level, where only the types
// with a root set are held.
TEST_F(ConfigurationLoadTest, ARecordWhoseParentIsGoneIsSkippedUnlessItsTypeHasARootSet) {
  const CMConfigHandle goneSystem = handleOf(CMObjectType::kManagedSystem, 40);
  const CMConfigHandle orphan = handleOf(CMObjectType::kResource, 41);
  const CMConfigHandle update = handleOf(CMObjectType::kScheduledUpdate, 42);
  store({{goneSystem, orphan, 0, {}, "<8;0;1;Q1;>"}});
  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);

  struct Case {
    const char* name;
    CMConfigHandle handle;
    bool asNew;
    bool made;
  };
  for (const Case& c : {Case{"stored resource", orphan, false, false},
                        Case{"imported resource", orphan, true, false}, Case{"imported update", update, true, true}}) {
    SCOPED_TRACE(c.name);
    trace.clear();
    const CMReturnedDataRecord record(
        CMDataBaseKey(goneSystem, c.handle),
        CMRecordData(c.handle.getType(), CMConfigHandle(), CMResourceType(), "<8;0;1;Q1;>", 0, ""));
    CMConfigItem* item = configuration.items().createItemFromDatabase(&record, nullptr, {.asNew = c.asNew, .verifyFound = true});
    if (!c.made) {
      EXPECT_EQ(item, nullptr);
      EXPECT_EQ(configuration.directory().find(c.handle, {.load = false, .verify = false}), nullptr);
      EXPECT_TRUE(trace.contains("Data base record with handle " + hexOf(c.handle) +
                                 " refers to non-existant parent " + hexOf(goneSystem) + " - ignored"));
      continue;
    }
    // A type with a root set becomes a top-level item of its type.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getParent(), nullptr);
    EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), 0), item);
  }
  // The stored record stays: its parent may come back with its application.
  EXPECT_TRUE(isStored(configuration, orphan));
}

// Every item's children are read as it loads, and most items are leaves: the load asks
// the database for the children of the items that have some stored, not for each leaf,
// and still loads every item below them.
TEST_F(ConfigurationLoadTest, LeavesAreLoadedWithoutAReadOfTheirOwn) {
  constexpr int kSystems = 3;
  constexpr int kResources = 20;
  const CMConfigHandle group = handleOf(CMObjectType::kManagedSystemGroup, 7);
  std::vector<Record> records{{{}, group, 0, {}, "<8;0;1;GROUP1;>"}};
  for (int s = 0; s < kSystems; ++s) {
    const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, static_cast<unsigned long>(10 + s));
    records.push_back({group, system, 0, {}, "<8;0;1;SYS" + std::to_string(s) + ";>"});
    for (int r = 0; r < kResources; ++r) {
      records.push_back({system, handleOf(CMObjectType::kResource, static_cast<unsigned long>(100 + s * kResources + r)),
                         0, {}, "<8;0;1;Q" + std::to_string(r) + ";>"});
    }
  }
  store(records);
  ScopedSetting reads{"ZEB_TRACE_CLASSES", "ZEBCDBDB=0x40"};
  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  const CMConfigItem* loaded = configuration.directory().find(group, {.load = false, .verify = false});
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->childItems().size(), static_cast<std::size_t>(kSystems));
  for (const CMConfigItem* system : loaded->childItems()) {
    EXPECT_EQ(system->childItems().size(), static_cast<std::size_t>(kResources));
  }
  // A read for each item with children and one of the start-up's own: fewer than the
  // resources of one system, where a read for every leaf not yet known empty would be more.
  EXPECT_LT(trace.count("Entry CMDataBase::Get"), kResources);
}

// The registry keeps each table it outgrows until the configuration goes: the load asks
// it for room for every stored item first, so that it outgrows none of the tables it
// makes while the items come (a registry that grew step by step would have kept one
// table per doubling past its first).
TEST_F(ConfigurationLoadTest, TheRegistryIsSizedForTheStoredItemsBeforeTheyLoad) {
  constexpr int kResources = 30000;
  const CMConfigHandle group = handleOf(CMObjectType::kManagedSystemGroup, 7);
  {
    zebtest::TestEnvironment environment;
    CM_Log log;
    CMDataBase database("RZEBAPL", &log);
    ASSERT_EQ(database.isOpen(), 1);
    auto write = [](const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text) {
      return CMDeferredUpdate(CMDeferredUpdate::kInsert,
                              CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                                                   CMRecordData(handle.getType(), CMConfigHandle(), CMResourceType(),
                                                                text.c_str(), 0, "")));
    };
    std::vector<CMDeferredUpdate> writes{write({}, group, "<8;0;1;GROUP1;>")};
    for (int r = 1; r <= kResources; ++r) {
      writes.push_back(write(group, handleOf(CMObjectType::kResource, static_cast<unsigned long>(100 + r)),
                             "<8;0;1;Q" + std::to_string(r) + ";>"));
    }
    ASSERT_EQ(database.applyWrites(writes, {}), 1);
    database.waitForQueuedWrites();
    database.quiesce();
  }
  ScopedSetting quiet{"ZEB_TRACE_CLASSES", ""};
  CMConfiguration& configuration = real.start(applicationItems());
  ASSERT_EQ(configuration.isConfigOK(), 1);
  CMConfigItem* loaded = configuration.directory().find(group, {.load = false, .verify = false});
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->childItems().size(), static_cast<std::size_t>(kResources));
  EXPECT_GE(configuration.directory().registeredCount(), static_cast<std::size_t>(kResources + 1));
  EXPECT_LE(configuration.directory().registryTablesOutgrown(), 1u);
}

}  // namespace configuration_load_test
