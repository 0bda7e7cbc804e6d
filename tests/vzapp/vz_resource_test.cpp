// The base of every object below a queue manager: defaults from the queue manager's
// default object, computed attributes, the attributes of the real object, the checks on
// changes, name spaces and duplicates, validation, the AUTH discrepancy and monitoring.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/substitution_text.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_resources.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_queue.h"
#include "vzapp/objects/vz_resource.h"

namespace vz_resource_test {

using zebtest::handleOf;

std::string attributeText(int number, int application, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), static_cast<short>(application), {value});
}
std::string app(int number, const std::string& value) { return attributeText(number, 1, value); }
std::string framework(int number, const std::string& value) { return attributeText(number, 0, value); }
std::string level(int bits) { return app(2814, std::to_string(bits)); }

constexpr int kLocalQueueType = 4101;
constexpr int kProcessType = 4099;
constexpr int kNamelistType = 4100;

constexpr short kQueueName = 2016;
constexpr short kMaxDepth = 15;
constexpr short kDescription = 2013;
// What the default objects below give: an attribute no queue has a fixed default for.
constexpr short kDefaultProbe = kDescription;
constexpr short kCluster = 2029;
constexpr short kClusterNamelist = 2030;
constexpr short kAuth = 2813;
constexpr short kLevel = 2814;
constexpr short kComputedPlatform = 2815;
constexpr short kClusterDisposition = 3568;
constexpr short kCFStructure = 3569;
constexpr short kDisposition = 3570;

const char* const kDefaultLocal = "SYSTEM.DEFAULT.LOCAL.QUEUE";

std::string valueOf(const CMAttribute& attribute) {
  if (attribute.getCount() == 0) return "(none)";
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

// A queue manager that counts the lookups of its default objects.
class CountingQueueManager : public CMQueueManager {
 public:
  using CMQueueManager::CMQueueManager;
  CMConfigItem* findResource(const char* name, CMObjectType type, const CMResourceType* types, int count,
                             _LockRequestType kind, _WaitRequestType wait) override {
    ++lookups;
    return CMQueueManager::findResource(name, type, types, count, kind, wait);
  }
  std::atomic<int> lookups{0};
};

class ResourceBase : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  ~ResourceBase() override { owned_.clear(); }

  // A queue manager of the level (none: not reported) with a default local queue whose
  // DESCR is "5000" and which carries neither QSGDISP nor CLUSDISP.
  CountingQueueManager& system(const std::string& levelText = level(0xFFF), bool withDefault = true) {
    auto made = std::make_unique<CountingQueueManager>(handleOf(CMObjectType::kManagedSystem, nextId()), nullptr,
                                                       nullptr, (app(2015, "QM" + std::to_string(nextId())) +
                                                                 levelText).c_str(),
                                                       &ports, 1, 0);
    CountingQueueManager& system = *made;
    directory.registerItem(&system);
    owned_.push_back(std::move(made));
    if (withDefault) {
      defaultQueue = &resource(kLocalQueueType, app(kQueueName, kDefaultLocal) + app(kDefaultProbe, "5000"), system);
    }
    return system;
  }
  CMVZResource& queue(CMConfigItem& system, const std::string& text, int type = kLocalQueueType) {
    return dynamic_cast<CMVZResource&>(resource(type, text, system));
  }
  // The resolved value or default of one application attribute, as the front end reads.
  static std::string resolved(const CMConfigItem& item, short number) {
    CMAttribute out{CMAttributeKey(number, 1)};
    if (!item.getResolvedAttributeOrDefault(out, CMAttributeKey(number, 1))) return "(none)";
    return valueOf(out);
  }

  CMConfigItem* defaultQueue = nullptr;

 private:
  std::vector<std::unique_ptr<CMConfigItem>> owned_;
};

// Outside a hold no default is read; a hold loads the default object once, nested
// holders share that copy (a change to the default object is not seen meanwhile), and
// the last release frees it, so the next hold reads the change.
TEST_F(ResourceBase, TheDefaultObjectIsReadOncePerHoldAndFreedByTheLastHolder) {
  CountingQueueManager& qm = system();
  CMVZResource& q = queue(qm, app(kQueueName, "PAY.Q"));
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "VORCRES=0x10");
  zebtest::CapturingTraceSink sink;
  EXPECT_EQ(resolved(q, kDefaultProbe), "(none)") << "no holder, no load";
  EXPECT_EQ(q.buildDefaultAttributes(0), 0) << "a join without a holder loads nothing";
  EXPECT_EQ(qm.lookups.load(), 0);

  ASSERT_EQ(q.buildDefaultAttributes(1), 1);
  EXPECT_EQ(resolved(q, kDefaultProbe), "5000");
  {
    const CMDefaultAttributesHold inner(q);  // the front end's scan inside a hold
    EXPECT_TRUE(inner.held());
    ASSERT_EQ(defaultQueue->changeAttribute([] {
      CMAttribute probe(kDefaultProbe, 1);
      probe.setValue("7000");
      return probe;
    }(), {.last = true}).code(), 0u);
    CMAttributeSet all;
    q.getDefaultAttributes(all);  // a third holder
    EXPECT_EQ(all.getAttributeValue(CMAttributeKey(kDefaultProbe, 1)), "5000");
  }
  EXPECT_EQ(resolved(q, kDefaultProbe), "5000") << "the first holder still holds the copy";
  EXPECT_EQ(qm.lookups.load(), 1);
  q.deleteDefaultAttributes();
  EXPECT_EQ(resolved(q, kDefaultProbe), "(none)");
  // A release without a hold changes nothing.
  q.deleteDefaultAttributes();
  EXPECT_EQ(q.buildDefaultAttributes(0), 0);

  const CMDefaultAttributesHold again(q);
  EXPECT_EQ(resolved(q, kDefaultProbe), "7000");
  EXPECT_EQ(qm.lookups.load(), 2);
  // Each load says so once in the detail trace.
  EXPECT_EQ(sink.count("Default object SYSTEM.DEFAULT.LOCAL.QUEUE loaded for PAY.Q"), 2);
}

// A load with nothing changed since the last one takes the same defaults again without
// asking the queue manager; a hold given back on another thread than the one that took
// it leaves nothing readable behind on the taker's thread.
TEST_F(ResourceBase, ALoadWithNothingChangedAsksNoOneAndAReleaseElsewhereEndsTheHold) {
  CountingQueueManager& qm = system();
  CMVZResource& q = queue(qm, app(kQueueName, "AGAIN.Q"));
  ASSERT_EQ(q.buildDefaultAttributes(1), 1);
  q.deleteDefaultAttributes();
  ASSERT_EQ(q.buildDefaultAttributes(1), 1);
  EXPECT_EQ(resolved(q, kDefaultProbe), "5000");
  EXPECT_EQ(qm.lookups.load(), 1);
  std::thread([&] { q.deleteDefaultAttributes(); }).join();
  EXPECT_EQ(resolved(q, kDefaultProbe), "(none)") << "the hold ended, wherever it was given back";
  // Taken and kept on another thread: this thread reads through that hold.
  std::latch taken(1);
  std::latch done(1);
  std::thread holder([&] {
    EXPECT_EQ(q.buildDefaultAttributes(1), 1);
    taken.count_down();
    done.wait();
    q.deleteDefaultAttributes();
  });
  taken.wait();
  EXPECT_EQ(resolved(q, kDefaultProbe), "5000");
  done.count_down();
  holder.join();
  EXPECT_EQ(resolved(q, kDefaultProbe), "(none)");
}

// QSGDISP, CLUSDISP and VZCAPLVL get fixed defaults only inside a hold, and only when
// the queue manager has the default object at all.
TEST_F(ResourceBase, FixedDefaultsComeOnlyWithTheDefaultObject) {
  struct Case {
    const char* name;
    bool withDefault;
    bool held;
    const char* disposition;
    const char* clusterDisposition;
    const char* level;
  };
  const Case cases[] = {
      {"outside a hold", true, false, "(none)", "(none)", "(none)"},
      {"inside a hold", true, true, "1", "1", "4095"},
      {"no default object", false, true, "(none)", "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingQueueManager& qm = system(level(0xFFF), c.withDefault);
    CMVZResource& q = queue(qm, app(kQueueName, "Q"));
    std::optional<CMDefaultAttributesHold> hold;
    if (c.held) hold.emplace(q);
    EXPECT_EQ(hold.has_value() && hold->held(), c.held && c.withDefault);
    CMAttribute disposition{CMAttributeKey(kDisposition, 1)};
    q.getDefaultAttribute(disposition);
    EXPECT_EQ(valueOf(disposition), c.disposition);
    CMAttribute clusterDisposition{CMAttributeKey(kClusterDisposition, 1)};
    q.getDefaultAttribute(clusterDisposition);
    EXPECT_EQ(valueOf(clusterDisposition), c.clusterDisposition);
    CMAttribute levelDefault{CMAttributeKey(kLevel, 1)};
    q.getDefaultAttribute(levelDefault);
    EXPECT_EQ(valueOf(levelDefault), c.level);
    // The disposition reads as QMGR whatever the defaults say.
    EXPECT_EQ(q.getQSGDisp(), 1);
  }
  // getDefaultAttributes holds the cache for its own loop.
  CMVZResource& q = queue(system(), app(kQueueName, "Q2"));
  CMAttributeSet all;
  q.getDefaultAttributes(all);
  EXPECT_EQ(all.getAttributeValue(CMAttributeKey(kDisposition, 1)), "1");
  EXPECT_EQ(all.getAttributeValue(CMAttributeKey(kDefaultProbe, 1)), "5000");
  EXPECT_EQ(q.buildDefaultAttributes(0), 0) << "and gives it back";
}

// Threads that hold one object's defaults at once make one lookup between them.
TEST_F(ResourceBase, ThreadsHoldingAtOnceMakeOneLookup) {
  constexpr int kThreads = 8;
  CountingQueueManager& qm = system();
  CMVZResource& q = queue(qm, app(kQueueName, "SHARED.SCAN"));
  std::latch start(kThreads);
  std::latch allHold(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      const int held = q.buildDefaultAttributes(1);
      if (held != 1 || resolved(q, kDefaultProbe) != "5000") ++wrong;
      // Nobody lets go before all hold, so a second lookup could only come from a race.
      allHold.arrive_and_wait();
      if (held == 1) q.deleteDefaultAttributes();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(qm.lookups.load(), 1);
  EXPECT_EQ(q.buildDefaultAttributes(0), 0) << "every holder gave it back";
}

// A thread that holds the queue manager's lock exclusively (an update of the definition)
// reads an object's defaults while another thread loads them: neither waits for the
// other. The loader takes the lock before the cache's mutex, so it waits outside.
TEST_F(ResourceBase, ALoadWaitsForTheQueueManagersLockOutsideTheCache) {
  CountingQueueManager& qm = system();
  CMVZResource& q = queue(qm, app(kQueueName, "BUSY.Q"));
  std::latch loading(1);
  std::thread loader;
  {
    CMItemHold exclusive(qm, kLockExclusive);
    ASSERT_TRUE(exclusive.granted());
    loader = std::thread([&] {
      loading.count_down();
      if (q.buildDefaultAttributes(1) == 1) q.deleteDefaultAttributes();
    });
    loading.wait();
    CMAttributeSet all;
    q.getDefaultAttributes(all);
    EXPECT_EQ(all.getAttributeValue(CMAttributeKey(kMaxDepth, 1)), "5000");
  }
  loader.join();
  EXPECT_EQ(q.buildDefaultAttributes(0), 0);
}

TEST_F(ResourceBase, DefaultObjectsKeepTheirAttributesInStorage) {
  CountingQueueManager& qm = system();
  struct Case {
    const char* name;
    int isDefault;
  };
  const Case cases[] = {
      {"SYSTEM.DEFAULT.LOCAL.QUEUE", 1}, {"SYSTEM.DEF.SENDER", 1}, {"SYSTEM.DEF", 1},
      {"SYSTEM.DE", 0},                  {"system.default.local.queue", 0}, {"APP.SYSTEM.DEF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMVZResource& q = queue(qm, app(kQueueName, c.name) + app(kMaxDepth, "10"));
    EXPECT_EQ(q.isDefaultResource(), c.isDefault);
    // Long idle: every other object frees its attributes; the default objects keep them.
    const int freed = q.freeAttributeStorage(CMTime(1'000'000'000), 0);
    if (c.isDefault) {
      EXPECT_EQ(freed, 0);
      EXPECT_EQ(q.getAttributeSet().getAttributeValue(CMAttributeKey(kMaxDepth, 1)), "10");
    }
  }
}

TEST_F(ResourceBase, ComputedAttributesComeFromTheQueueManager) {
  struct Case {
    const char* name;
    std::string systemText;
    const char* platform;  // MGSYSPLAT; (none) when not answered
    const char* level;
  };
  const Case cases[] = {
      {"no platform, no level", "", "(none)", "2147483647"},
      {"platform and level", app(32, "11") + level(0x220), "11", "544"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingQueueManager& qm = system(c.systemText, false);
    CMVZResource& q = queue(qm, app(kQueueName, "Q"));
    CMUnresolvedAttribute out{CMAttributeKey(kComputedPlatform, 1)};
    const int answered = q.getUnresolvedAttribute(out, CMAttributeKey(kComputedPlatform, 1));
    EXPECT_EQ(answered ? valueOf(out) : std::string("(none)"), c.platform);
    CMUnresolvedAttribute levelOut{CMAttributeKey(kLevel, 1)};
    ASSERT_EQ(q.getUnresolvedAttribute(levelOut, CMAttributeKey(kLevel, 1)), 1);
    EXPECT_EQ(valueOf(levelOut), c.level);
    // Computed, so never set by a client.
    EXPECT_EQ(q.canBeSetInDefined(CMAttributeKey(kLevel, 1)), 0);
    EXPECT_EQ(q.canBeSetInDefined(CMAttributeKey(kComputedPlatform, 1)), 0);
    EXPECT_EQ(q.canBeSetInDefined(CMAttributeKey(kComputedPlatform, 2)), 1);
    EXPECT_EQ(q.canBeSetInDefined(CMAttributeKey(kMaxDepth, 1)), 1);
  }
}

// Which attributes the real object carries and takes, by number, platform and level.
TEST_F(ResourceBase, AttributesOfTheRealObjectByPlatformAndLevel) {
  struct Profile {
    const char* name;
    std::string text;
  };
  const Profile profiles[] = {
      {"unknown level, platform 11", app(32, "11")},       // 0
      {"level 0x20 on the mainframe", app(32, "1") + level(0x20)},  // 1
      {"level 0x80", app(32, "11") + level(0x80)},          // 2
      {"level 0", app(32, "11") + level(0)},                // 3
  };
  struct Row {
    int number;
    int exists[4];
    int settable[4];
  };
  const Row rows[] = {
      {45, {1, 0, 1, 1}, {1, 0, 1, 1}},        // SCOPE: not on the mainframe
      {kCluster, {0, 1, 0, 0}, {0, 1, 0, 0}},  // needs clusters
      {kClusterNamelist, {0, 1, 0, 0}, {0, 1, 0, 0}},
      {kCFStructure, {0, 0, 1, 0}, {0, 0, 1, 0}},  // needs queue-sharing groups
      {kDisposition, {0, 0, 1, 0}, {0, 0, 1, 0}},
      {2779, {0, 0, 0, 0}, {0, 0, 0, 0}},  // the application's switches and settings
      {2799, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {kLevel, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {kComputedPlatform, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {3262, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {3263, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {kClusterDisposition, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {3782, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {3784, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {2027, {1, 1, 1, 1}, {0, 0, 0, 0}},  // ALTDATE, ALTTIME: stamped by the real system
      {2028, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {3305, {1, 1, 1, 1}, {0, 0, 0, 0}},  // monitoring values
      {3317, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {3571, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {3580, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {3581, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {3582, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {kMaxDepth, {1, 1, 1, 1}, {1, 1, 1, 1}},
  };
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(profiles[p].name);
    CountingQueueManager& qm = system(profiles[p].text, false);
    CMVZResource& q = queue(qm, app(kQueueName, "Q"));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.number);
      EXPECT_EQ(q.canExistInActual(4096 + row.number), row.exists[p]);
      EXPECT_EQ(q.canBeSetInActual(4096 + row.number), row.settable[p]);
    }
    // The framework's own keys stay out of the real object.
    EXPECT_EQ(q.canExistInActual(12), 0);
  }
}

// AUTH goes to the real object only where the queue manager handles configuration
// security; an object without a queue manager never sends it.
TEST_F(ResourceBase, AuthorityIsSentWhereTheQueueManagerHandlesIt) {
  CountingQueueManager& qm = system(level(0xFFF), false);
  CMVZResource& q = queue(qm, app(kQueueName, "Q"));
  EXPECT_EQ(q.canBeSetInActual(4096 + kAuth), qm.handleVZAuthorization());
  std::unique_ptr<CMConfigItem> orphan = makeOwned(CMObjectType::kResource, kLocalQueueType,
                                                   app(kQueueName, "ALONE").c_str());
  EXPECT_EQ(dynamic_cast<CMVZResource&>(*orphan).canBeSetInActual(4096 + kAuth), 0);
  EXPECT_EQ(q.getAuthAttributeKey(), CMAttributeKey(kAuth, 1));
}

// A client's rename is checked against the name space; the manager's own changes and
// names with symbolic references are not.
TEST_F(ResourceBase, AClientsRenameOntoAUsedNameIsRefused) {
  CountingQueueManager& qm = system(level(0xFFF), false);
  queue(qm, app(kQueueName, "TAKEN"));
  resource(kNamelistType, app(4095, "ALIASED"), qm);
  queue(qm, app(kQueueName, "T&X"));
  CMVZResource& q = queue(qm, app(kQueueName, "MINE"));
  struct Case {
    const char* name;
    bool clientEdited;
    const char* newName;
    bool symbolic;  // the value holds a reference, resolved later
    unsigned code;
  };
  const Case cases[] = {
      {"not client edited", false, "TAKEN", false, 0},
      {"used name", true, "TAKEN", false, 0x4217EE},
      {"another name space", true, "ALIASED", false, 0},
      {"free name", true, "FREE", false, 0},
      {"symbolic reference", true, "T&X", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.clientEdited) q.markClientEdited();
    const std::string before = q.getResourceNameText(100);
    CMAttribute name(kQueueName, 1);
    name.setValue(c.newName);
    EXPECT_EQ(name.containsSymbolicReferences(), c.symbolic ? 1 : 0);
    CMSubstitutionText text;
    EXPECT_EQ(q.setAttribute(name, 1, 0, &text), c.code);
    if (c.code != 0) {
      EXPECT_EQ(std::string(text), std::string("QUEUE;") + c.newName);
      EXPECT_EQ(q.getResourceNameText(100), before) << "nothing is set";
    }
  }
}

// QSGDISP and a queue's CFSTRUCT are free while the object is only defined; once the
// real object exists, or a prototype gave a value, only the same value is taken.
TEST_F(ResourceBase, TheDispositionFreezesOnceTheRealObjectExists) {
  const std::string exists = framework(cmattr::kActualExists, "1");
  struct Case {
    const char* name;
    std::string levelText;
    std::string queueText;
    bool modelInherited;
    short number;
    const char* value;
    unsigned code;
  };
  const Case cases[] = {
      {"absent to QMGR, real object", level(0x80), exists, false, kDisposition, "1", 0},
      {"absent to GROUP, real object", level(0x80), exists, false, kDisposition, "2", 0x841A19},
      {"absent to GROUP, defined only", level(0x80), "", false, kDisposition, "2", 0},
      {"GROUP to GROUP, real object", level(0x80), exists + app(kDisposition, "2"), false, kDisposition, "2", 0},
      {"unknown level has the bit", "", exists, false, kDisposition, "4", 0x841A19},
      {"no queue-sharing groups", level(0x20), exists, false, kDisposition, "2", 0},
      {"CFSTRUCT, real object", level(0x80), exists + app(kCFStructure, "CF1"), false, kCFStructure, "CF2",
       0x841A1A},
      {"CFSTRUCT from a prototype", level(0x80), app(kCFStructure, "CF1"), true, kCFStructure, "CF2", 0x841A1A},
      {"nothing from a prototype", level(0x80), "", true, kCFStructure, "CF2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingQueueManager& qm = system(c.levelText, false);
    CMConfigItem* item = application.createNewItem(&ports, &qm, CMObjectType(CMObjectType::kResource),
                                                   CMResourceType(kLocalQueueType),
                                                   handleOf(CMObjectType::kResource, nextId()),
                                                   (app(kQueueName, "SHARED.Q") + c.queueText).c_str(), nullptr, 0,
                                                   c.modelInherited ? 1 : 0);
    ASSERT_NE(item, nullptr);
    CMAttribute attribute(c.number, 1);
    attribute.setValue(c.value);
    CMSubstitutionText text;
    EXPECT_EQ(item->setAttribute(attribute, 1, 0, &text), c.code);
    if (c.code != 0) {
      EXPECT_EQ(std::string(text), "SHARED.Q");
    } else {
      EXPECT_EQ(item->getAttributeSet().getAttributeValue(CMAttributeKey(c.number, 1)), c.value);
    }
  }
}

// Objects of one name space and name are duplicates when their dispositions say they
// would meet in the real system: the same one, or QMGR with SHARED. GROUP and COPY are
// not even in one name space.
TEST_F(ResourceBase, DuplicatesByNameSpaceAndDisposition) {
  CountingQueueManager& qm = system(level(0xFFF), false);
  struct Case {
    const char* mine;  // dispositions; "" for none
    const char* theirs;
    const char* theirName;
    int sameSpace;
    int duplicate;
    int duplicateAsQ;  // with the name "Q" given for the other
  };
  const Case cases[] = {
      {"", "", "Q", 1, 1, 1},   {"1", "", "Q", 1, 1, 1},  {"1", "4", "Q", 1, 1, 1}, {"4", "1", "Q", 1, 1, 1},
      {"2", "3", "Q", 0, 0, 0}, {"3", "2", "Q", 0, 0, 0}, {"2", "2", "Q", 1, 1, 1}, {"1", "2", "Q", 1, 0, 0},
      {"3", "3", "Q", 1, 1, 1}, {"", "", "OTHER", 1, 0, 1}, {"4", "2", "OTHER", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mine) + "/" + c.theirs + " " + c.theirName);
    auto disposition = [](const char* value) { return *value ? app(kDisposition, value) : std::string(); };
    CMVZResource& mine = queue(qm, app(kQueueName, "Q") + disposition(c.mine));
    CMVZResource& theirs = queue(qm, app(kQueueName, c.theirName) + disposition(c.theirs));
    EXPECT_EQ(mine.isSameNameSpace(theirs), c.sameSpace);
    EXPECT_EQ(mine.isDuplicateObject(theirs, nullptr), c.duplicate);
    EXPECT_EQ(mine.isDuplicateObject(theirs, "Q"), c.duplicateAsQ);
    // The framework's unique-name walk asks each object whether it matches the one renamed.
    const CMConfigItem* expected = c.duplicateAsQ == 1 ? &mine : nullptr;
    EXPECT_EQ(mine.returnObjectMatching("Q", CMObjectType(0), CMResourceType(0), &theirs), expected);
  }
  CMVZResource& lone = queue(qm, app(2012, "LONE"), kProcessType);
  CMVZResource& namelist = queue(qm, app(4095, "LONE"), kNamelistType);
  EXPECT_EQ(lone.isSameNameSpace(namelist), 0) << "each type its own name space here";
  EXPECT_EQ(lone.returnObjectMatching("LONE", CMObjectType(0), CMResourceType(0), nullptr), nullptr);
  EXPECT_EQ(lone.returnObjectMatching("LONE", CMObjectType(0), CMResourceType(0), &lone), nullptr);
}

// The qualifier tells actual objects of one name apart where queue-sharing groups exist.
TEST_F(ResourceBase, TheActualQualifierIsTheDispositionWhereGroupsExist) {
  struct Case {
    const char* name;
    std::string levelText;
    const char* disposition;
    bool empty;
  };
  const Case cases[] = {
      {"groups, a disposition", level(0x80), "2", false},
      {"groups, no disposition", level(0x80), nullptr, true},
      {"no groups", level(0x20), "2", true},
      {"unknown level", "", "2", true},
  };
  std::string seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingQueueManager& qm = system(c.levelText, false);
    CMVZResource& q =
        queue(qm, app(kQueueName, "Q") + (c.disposition != nullptr ? app(kDisposition, c.disposition) : ""));
    const std::string qualifier = q.obtainActualQualifier();
    EXPECT_EQ(qualifier.empty(), c.empty);
    if (!c.empty) {
      EXPECT_NE(qualifier.find('2'), std::string::npos) << qualifier;
      seen = qualifier;
    }
  }
  // Two dispositions give two qualifiers.
  CMVZResource& shared = queue(system(level(0x80), false), app(kQueueName, "Q") + app(kDisposition, "4"));
  EXPECT_NE(shared.obtainActualQualifier(), seen);
}

// The principal the real system adds by itself is taken out of the defined AUTH with
// one separator before comparing; the authority data queue never reports AUTH.
TEST_F(ResourceBase, AuthorityDiscrepancies) {
  CountingQueueManager& qm = system(level(0xFFF), false);
  struct Case {
    const char* name;
    const char* queueName;
    const char* defined;
    const char* actual;
    int differs;
    const char* definedAfter;
  };
  const Case cases[] = {
      {"between two", "Q", "a,U,1;SYSTEM@NT AUTHORITY,U,2;b,U,3", "a,U,1;b,U,3", 0, "a,U,1;b,U,3"},
      {"last", "Q", "a,U,1;SYSTEM@NT AUTHORITY,U,2", "a,U,1", 0, "a,U,1"},
      {"first", "Q", "SYSTEM@NT AUTHORITY,U,2;a,U,1", "a,U,1", 0, "a,U,1"},
      {"alone", "Q", "SYSTEM@NT AUTHORITY,U,2", "", 0, ""},
      {"a real difference", "Q", "a,U,1;SYSTEM@NT AUTHORITY,U,2", "a,U,3", 1, "a,U,1"},
      {"other case is another principal", "Q", "a,U,1;system@nt authority,U,2", "a,U,1", 1,
       "a,U,1;system@nt authority,U,2"},
      {"the authority data queue", "SYSTEM.AUTH.DATA.QUEUE", "a,U,1", "b,U,2", 0, "a,U,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMVZResource& q = queue(qm, app(kQueueName, c.queueName));
    CMAttribute defined(kAuth, 1);
    defined.setValue(c.defined);
    CMAttribute actual(kAuth, 1);
    actual.setValue(c.actual);
    EXPECT_EQ(q.shouldBeTreatedAsDiscrepancy(CMAttributeKey(kAuth, 1), &defined, &actual, 2), c.differs);
    EXPECT_EQ(valueOf(defined) == "(none)" ? std::string() : valueOf(defined), c.definedAfter);
  }
  CMVZResource& q = queue(qm, app(kQueueName, "PLAIN"));
  CMAttribute description(kDescription, 1);
  EXPECT_EQ(q.shouldBeTreatedAsDiscrepancy(CMAttributeKey(kDescription, 1), &description, nullptr, 2), 1);
}

// Validation: each value through the rule book, then the two cluster rules.
TEST_F(ResourceBase, ValidationRunsTheRuleBookAndTheClusterRules) {
  struct Case {
    const char* name;
    std::string levelText;
    std::string queueText;
    std::vector<unsigned> codes;
    const char* insert;  // of the last error
  };
  const Case cases[] = {
      {"clean", level(0xFFF), "", {}, nullptr},
      {"CLUSTER with CLUSNL", level(0xFFF), app(kCluster, "C1") + app(kClusterNamelist, "NAMES"), {0x8419FBu},
       ""},
      {"CLUSNL naming no namelist", level(0xFFF), app(kClusterNamelist, "MISSING"), {0x8419FCu}, "MISSING"},
      {"switched off", level(0xFFF),
       app(kCluster, "C1") + app(kClusterNamelist, "MISSING") + app(2799, "2") + app(2784, "2"), {}, nullptr},
      {"no clusters at this level", level(0x80), app(kClusterNamelist, "MISSING"), {}, nullptr},
      {"unknown level checks clusters", "", app(kClusterNamelist, "MISSING"), {0x8419FCu}, "MISSING"},
      {"a value the rule book refuses", level(0xFFF), app(5, "7"), {0x84198Au}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingQueueManager& qm = system(c.levelText, false);
    resource(kNamelistType, app(4095, "NAMES"), qm);
    CMVZResource& q = queue(qm, app(kQueueName, "Q") + c.queueText);
    CMDefErrorSet errors;
    q.validate(errors, nullptr, CMDefError::kSeverityDefault);
    std::vector<unsigned> codes;
    for (const CMResultObject* error : errors) codes.push_back(dynamic_cast<const CMDefError&>(*error).getErrorType());
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(q.isValidatedOK(), c.codes.empty() ? 1 : 0);
    if (!errors.isEmpty() && c.insert != nullptr) {
      EXPECT_EQ(std::string(*errors.at(errors.entries() - 1)->getSubText()), c.insert);
    }
  }
}

// A refusal of the rule book names the attribute and says its keyword and value.
TEST_F(ResourceBase, ARuleBookRefusalNamesTheAttribute) {
  CMVZResource& q = queue(system(level(0xFFF), false), app(kQueueName, "Q"));
  CMAttribute bad(5, 1);
  bad.setValue("7");
  CMDefErrorSet errors;
  q.validateAttribute(bad, errors);
  ASSERT_EQ(errors.entries(), 1u);
  const auto* error = dynamic_cast<const CMDefError*>(errors.at(0));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getErrorType(), 0x84198Au);
  ASSERT_EQ(error->getAttributeErrorSet()->entries(), 1u);
  std::string name;
  std::string value;
  VZAttributes::getCharAttributeForErrorMsgSubstitution(bad, name, value);
  EXPECT_EQ(std::string(*error->getSubText()), std::string(CMSubstitutionText(2, name.c_str(), value.c_str())));
  // Another application's attribute goes to the framework's rules.
  CMAttribute foreign(5, 2);
  foreign.setValue("7");
  CMDefErrorSet none;
  q.validateAttribute(foreign, none);
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(ResourceBase, AProductDefinedObjectMovesOnlyBelowAProductDefinedItem) {
  CountingQueueManager& qm = system(level(0xFFF), false);
  CMVZResource& product = queue(qm, app(kQueueName, "PRODUCT.Q") + framework(cmattr::kProductDefined, "1"));
  CMVZResource& plain = queue(qm, app(kQueueName, "PLAIN.Q"));
  CountingQueueManager& target = system(level(0xFFF), false);
  CMSubstitutionText text;
  EXPECT_EQ(product.okToCopyInto(target, 7, &text), 0x841825u);
  EXPECT_EQ(std::string(text), "PRODUCT.Q;" + target.getNameText(100));
  EXPECT_EQ(product.okToCopyInto(target, 1, nullptr), 0u) << "a copy is not a move";
  EXPECT_EQ(plain.okToCopyInto(target, 7, nullptr), 0u);
  EXPECT_EQ(product.okToCopyInto(dynamic_cast<CMConfigItem&>(queue(qm, app(kQueueName, "P2") +
                                                                          framework(cmattr::kProductDefined, "1"))),
                                 7, nullptr),
            0u);
}

// A queue whose monitoring values are read beside what the agent reports.
class MonitoredQueue : public CMVZLocalQueue {
 public:
  using CMVZLocalQueue::CMVZLocalQueue;
  unsigned getVZMonitorAttributes(CMAttributeSet& attributes) override {
    ++reads;
    if (answer != 0) return answer;
    auto* monitored = new CMAttribute(3572, 1);
    monitored->setValue("42");
    attributes.insert(monitored);
    // What the agent reported stays.
    auto* depth = new CMAttribute(kMaxDepth, 1);
    depth->setValue("1");
    attributes.insert(depth);
    return 0;
  }
  unsigned answer = 0;
  int reads = 0;
};

TEST_F(ResourceBase, MonitoringValuesJoinTheFirstCallOfASeries) {
  CountingQueueManager& qm = system(level(0xFFF), false);
  zebtest::ScriptedAgent agent;
  qm.setAgentExchange(&agent);
  agent.script("MON.Q", {{{"MON.Q", app(kMaxDepth, "900")}}, RCMStatus(), ""});
  struct Case {
    const char* name;
    unsigned answer;
    unsigned firstCode;
    const char* monitored;
  };
  const Case cases[] = {
      {"values", 0, 0, "42"},
      {"no monitoring data", 0x841839, 0, "(none)"},
      {"a failure", 0x841801, 0x841801, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CMConfigHandle handle = handleOf(CMObjectType::kResource, nextId());
    const std::string text = app(kQueueName, "MON.Q");
    // The queue manager owns its children.
    auto* q = new MonitoredQueue(CMVZResourceArgs{handle, &qm, nullptr, text.c_str(), &ports, 1, 0, 0});
    q->answer = c.answer;
    CMAttribute out;
    EXPECT_EQ(q->getActualAttribute(out, CMAttributeKey(kMaxDepth, 1), CMConfigItem::kFirstCall, nullptr),
              c.firstCode);
    EXPECT_EQ(valueOf(out), "900");
    CMAttribute monitored;
    q->getActualAttribute(monitored, CMAttributeKey(3572, 1), CMConfigItem::kMiddleCall, nullptr);
    EXPECT_EQ(valueOf(monitored), c.monitored);
    CMAttribute depth;
    q->getActualAttribute(depth, CMAttributeKey(kMaxDepth, 1), CMConfigItem::kLastCall, nullptr);
    EXPECT_EQ(valueOf(depth), "900") << "the agent's value is kept";
    EXPECT_EQ(q->reads, 1) << "read once per series";
  }
  qm.setAgentExchange(nullptr);
}

}  // namespace vz_resource_test
