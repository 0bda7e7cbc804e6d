// Names of items: reading and caching, unique names, renaming, lookups by name and the
// item's entry in the name service.

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "database/name_service.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/directory_port.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_item.h"
#include "tests/support/test_ports.h"

namespace config_item_names_test {

using zebtest::TestItem;

using zebtest::handleOf;

// The buffer starts with text in it to show that an item without a name still writes an empty
// string instead of leaving the caller's bytes alone.
TEST(ItemNames, BaseItemHasNoName) {
  zebtest::TestPorts configuration;
  CMConfigItem item(CMObjectType(4), handleOf(4, 1), nullptr, nullptr, "<5;0;1;N;>", nullptr, 0);
  char name[20] = "garbage";
  item.getName(name, sizeof name);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(item.getNameLength(), 0);
}

TEST(ItemNames, PlainNameIsCutToTheBufferAndCached) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  TestItem item(CMObjectType(4), handleOf(4, 1), nullptr, "QUEUE.ONE");
  // The size includes the terminating zero, so six bytes hold the five characters of QUEUE.
  char name[6];
  item.getName(name, sizeof name);
  EXPECT_STREQ(name, "QUEUE");
  // State 0 stands for a name taken straight from the item's own attribute; a name that had to be
  // resolved shows state 1 in the tests below.
  EXPECT_EQ(item.getSavedNameState(), 0);
  EXPECT_EQ(item.resolveCount, 0);  // the own attribute sufficed
  // A new count of global variables makes resolved names stale. A plain name does not depend on
  // them, so it is still read without resolving.
  applications.setGlobalParmVersionCount(5);
  EXPECT_EQ(item.name(), "QUEUE.ONE");
  EXPECT_EQ(item.resolveCount, 0);
  item.getName(name, 0);  // no room: nothing written
}

// A plain name is not copied into the item: the saved name is the own attribute's value,
// so it follows that attribute even when the set is changed behind the item's back, and
// stops counting as saved once the attribute is gone or holds a reference.
TEST(ItemNames, APlainSavedNameIsTheOwnAttributesValue) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  configuration.buildApplications();
  TestItem item(CMObjectType(4), handleOf(4, 1), nullptr, "QUEUE.ONE");
  const CMAttributeKey key(TestItem::kNameKey, 0);
  // Swaps the name attribute directly in the set, without telling the item. The set is held
  // exclusively for the whole exchange, and null just removes the attribute. A failed ASSERT in
  // here leaves the lambda, not the test.
  auto replaceName = [&](const char* value) {
    CMAttributeSetHold hold(item.getAttributeSet(), kLockExclusive);
    item.getAttributeSet().removeAndDestroy(key);
    if (value == nullptr) return;
    auto* name = new CMAttribute(key);
    ASSERT_EQ(name->setValue(value), CMReturnCode());
    item.getAttributeSet().insert(name);
  };
  EXPECT_EQ(item.name(), "QUEUE.ONE");
  ASSERT_EQ(item.getSavedNameState(), 0);
  EXPECT_EQ(item.isSavedNameOK(), 1);
  replaceName("QUEUE.TWO");
  // The saved name still counts although the attribute was replaced, because it is read from the
  // attribute itself; the next read gives the new value without resolving.
  EXPECT_EQ(item.isSavedNameOK(), 1);
  EXPECT_EQ(item.name(), "QUEUE.TWO");
  EXPECT_EQ(item.resolveCount, 0);
  // Of several values, the first names the item: the later ones and their separators
  // never reach the caller's buffer, whatever its size.
  {
    CMAttributeSetHold hold(item.getAttributeSet(), kLockExclusive);
    // Setting a value on the existing attribute adds a second one after QUEUE.TWO instead of
    // replacing it.
    ASSERT_EQ(item.getAttributeSet().findAttrKey(key)->setValue("QUEUE.SECOND"), CMReturnCode());
  }
  // QUEUE.TWO has nine characters: size 64 leaves room to spare, 10 fits exactly with the
  // terminating zero, 6 cuts it to QUEUE and 1 leaves an empty string.
  for (const int size : {64, 10, 6, 1}) {
    SCOPED_TRACE(size);
    const std::string expected = std::string("QUEUE.TWO").substr(0, static_cast<std::size_t>(size - 1));
    // The buffer has exactly the size passed on and is filled with x, so a missing terminating
    // zero would not go unnoticed.
    std::vector<char> buffer(static_cast<std::size_t>(size), 'x');
    item.getName(buffer.data(), size);
    EXPECT_EQ(std::string(buffer.data()), expected);
    EXPECT_EQ(item.getNameText(size), expected);
  }
  EXPECT_EQ(item.resolveCount, 0);
  for (const char* value : {"&QNAME", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value == nullptr ? "removed" : value);
    // Each round first restores and reads a plain name, so that the change that follows starts
    // from a saved name that is valid.
    replaceName("QUEUE.THREE");
    EXPECT_EQ(item.name(), "QUEUE.THREE");
    replaceName(value);
    EXPECT_EQ(item.isSavedNameOK(), 0);
  }
}

TEST(ItemNames, NameTextIsCutToItsSizeLessOne) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  configuration.buildApplications();
  const std::string longName(300, 'L');
  struct Case {
    std::string name;
    int size;
    std::string expected;
  };
  // The result is at most size minus one characters long. Zero and negative sizes give an empty
  // string. For the name of 300 characters, size 256 gives 255, 257 gives 256 and 400 gives all of
  // it, so no fixed buffer of 256 limits the result.
  const Case cases[] = {
      {"QUEUE.ONE", 49, "QUEUE.ONE"}, {"QUEUE.ONE", 6, "QUEUE"}, {"QUEUE.ONE", 1, ""},
      {"QUEUE.ONE", 0, ""},           {"QUEUE.ONE", -3, ""},     {longName, 256, longName.substr(0, 255)},
      {longName, 257, longName.substr(0, 256)},                  {longName, 400, longName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " characters, size " + std::to_string(c.size));
    TestItem item(CMObjectType(4), handleOf(4, 1), nullptr, c.name.c_str());
    EXPECT_EQ(item.getNameText(c.size), c.expected);
  }
}

// A name holding a reference is resolved once and then kept. It is resolved again when the count
// of global variables changes or, once the item is marked as resolved through its prototype, when
// the prototype's version rises. Changing the resolved value alone must not show, which tells a
// cached read from a fresh one.
TEST(ItemNames, ResolvedNameFollowsGlobalVariablesAndPrototype) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  TestItem prototype(CMObjectType(12), handleOf(12, 40), nullptr, "P");
  TestItem item(CMObjectType(4), handleOf(4, 1), nullptr, "&QNAME", &prototype, 0);
  item.resolved[TestItem::kNameKey] = "FIRST";
  item.markResolved(0);
  EXPECT_EQ(item.name(), "FIRST");
  EXPECT_EQ(item.getSavedNameState(), 1);
  // Remembered so that the next reads can be told apart: an equal count means the saved name was
  // used, a greater one that the name was resolved again.
  const int reads = item.resolveCount;
  item.resolved[TestItem::kNameKey] = "SECOND";
  EXPECT_EQ(item.name(), "FIRST");  // cached while nothing moved
  EXPECT_EQ(item.resolveCount, reads);

  applications.setGlobalParmVersionCount(1);
  EXPECT_EQ(item.name(), "SECOND");
  EXPECT_GT(item.resolveCount, reads);

  // From here on the name also depends on the prototype. THIRD stays hidden until the prototype's
  // attribute version is raised.
  item.markResolved(1);
  item.resolved[TestItem::kNameKey] = "THIRD";
  EXPECT_EQ(item.name(), "SECOND");
  prototype.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  EXPECT_EQ(item.name(), "THIRD");
  EXPECT_EQ(item.getNameLength(), 5);
}

// Unlike the test above, there is no prototype and no version changes between the reads, yet the
// second value shows at once: such a name is not served from the saved copy.
TEST(ItemNames, ResolvedNameWithoutPrototypeIsReadEveryTime) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  TestItem item(CMObjectType(4), handleOf(4, 1), nullptr, "&QNAME");
  item.resolved[TestItem::kNameKey] = "A";
  EXPECT_EQ(item.name(), "A");
  item.resolved[TestItem::kNameKey] = "B";
  EXPECT_EQ(item.name(), "B");
}

// Every read of a resolved name without a prototype resolves and saves it again: readers
// on several threads save and read the saved name at once.
TEST(ItemNames, ConcurrentReadersOfAResolvedNameSeeItWhole) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  TestItem item(CMObjectType(4), handleOf(4, 1), nullptr, "&QNAME");
  // At 42 characters the name is longer than common string implementations keep inside the object,
  // so a saved name replaced during a read would more likely show up as wrong text.
  const std::string name = "A.RESOLVED.NAME.LONGER.THAN.A.SHORT.STRING";
  item.resolved[TestItem::kNameKey] = name;
  constexpr int kReaders = 4;
  // Holds the readers back until all four have arrived, so that their reads overlap.
  std::latch start(kReaders);
  // Each reader counts in its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> wrong(kReaders, 0);
  std::vector<std::unique_ptr<zebtest::FrameworkThread>> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(std::make_unique<zebtest::FrameworkThread>([&, r] {
      start.arrive_and_wait();
      for (int i = 0; i < 500; ++i) wrong[r] += item.name() == name ? 0 : 1;
    }));
  }
  for (auto& reader : readers) reader->join();
  for (int r = 0; r < kReaders; ++r) EXPECT_EQ(wrong[r], 0) << "reader " << r;
  EXPECT_EQ(item.getSavedNameState(), 1);
}

// Siblings of one parent that wants unique names.
class UniqueNames : public ::testing::Test {
 protected:
  // The parent refuses duplicates, which makes its children look for free names. The asker is
  // itself one of the children, so its own name is among those searched.
  void SetUp() override {
    parent = std::make_unique<TestItem>(CMObjectType(2), handleOf(2, 1), nullptr, "SYS");
    parent->duplicatesAllowed = 0;
    asker = add("ME");
  }
  TestItem* add(const std::string& name, int type = 4) {
    // Handles count up from 101, so no two items in a test share one. The parent is passed to the
    // constructor, which makes the new item a sibling of the others.
    return new TestItem(CMObjectType(type), handleOf(type, ++ids), parent.get(), name);
  }

  // The order of the members matters: the directory is built from the ports, and the parent,
  // declared later, is destroyed before them.
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  unsigned long ids = 100;
  std::unique_ptr<TestItem> parent;
  TestItem* asker = nullptr;
};

TEST_F(UniqueNames, NumberedSuffixesWithinTheLimit) {
  const std::string x48(48, 'x');
  // Two characters short of the limit of 48, this is the stem that remains when a suffix of one
  // digit is added.
  const std::string x46(46, 'x');
  add("LINK");
  add("A.B");
  add("A.B.1");
  add(x48);
  for (int i = 1; i <= 9; ++i) add(x46 + "." + std::to_string(i));
  add("OTHER.TYPE", 3);  // another object type does not count
  struct Case {
    std::string name;
    std::string expected;
  };
  // A taken name gets the first free number: A.B.1 exists, so A.B becomes A.B.2. The result may
  // not exceed 48 characters, so the stem is cut to fit. For the long name, .1 to .9 are taken on
  // a stem of 46; .10 needs three characters, which leaves 45 of the stem.
  const Case cases[] = {
      {"FREE", "FREE"},
      {"LINK", "LINK.1"},
      {"A.B", "A.B.2"},
      {"ME", "ME"},  // the item itself is excluded
      {"OTHER.TYPE", "OTHER.TYPE"},
      {x48, std::string(45, 'x') + ".10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asker->generateUniqueName(c.name), c.expected);
  }
  auto* first = add("LONG");
  (void)first;
  // This name has exactly 48 characters and is free, so it comes back uncut. Cutting happens when
  // a suffix has to be added.
  EXPECT_EQ(asker->generateUniqueName(std::string(47, 'y') + "Z"), std::string(47, 'y') + "Z");
}

// The shortest cut: .1 takes two characters, so 46 of the 48 remain. The result is free because
// the taken name has no dot.
TEST_F(UniqueNames, FirstSuffixOfALongTakenName) {
  const std::string x48(48, 'q');
  add(x48);
  EXPECT_EQ(asker->generateUniqueName(x48), std::string(46, 'q') + ".1");
}

// With duplicates allowed the search is skipped, and a name already in use comes back unchanged.
TEST_F(UniqueNames, DuplicatesAllowedLeaveTheNameAlone) {
  add("LINK");
  parent->duplicatesAllowed = 1;
  EXPECT_EQ(asker->uniqueNameNotRequired(), 1);
  EXPECT_EQ(asker->generateUniqueName("LINK"), "LINK");
}

// Creating a second LINK is not refused, even below this parent. The clash is settled when
// ensureNameIsUnique is called, and it renames the item it is called on, not its twin.
TEST_F(UniqueNames, EnsureNameIsUniqueRenames) {
  auto* twin = add("LINK");
  auto* again = add("LINK");
  again->ensureNameIsUnique();
  EXPECT_EQ(again->name(), "LINK.1");
  EXPECT_EQ(twin->name(), "LINK");
}

// Roots have no parent to ask, so their object type decides, and the other roots of the directory
// are searched. Both new items ask for GRP, which a root of their own type already has: the group
// has to take a suffix, the system may share the name. The loop pins the rule for types 0 to 69,
// where 1 and 33 must be unique.
TEST(UniqueRootNames, OnlyGroupsAndScheduledUpdatesMustBeUnique) {
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  TestItem group(CMObjectType(1), handleOf(1, 1), nullptr, "GRP");
  TestItem newGroup(CMObjectType(1), handleOf(1, 2), nullptr, "X");
  TestItem system(CMObjectType(2), handleOf(2, 3), nullptr, "GRP");
  TestItem newSystem(CMObjectType(2), handleOf(2, 4), nullptr, "X");
  directory.addRoot(&group);
  directory.addRoot(&newGroup);
  directory.addRoot(&system);
  directory.addRoot(&newSystem);
  EXPECT_EQ(newGroup.generateUniqueName("GRP"), "GRP.1");
  EXPECT_EQ(newSystem.generateUniqueName("GRP"), "GRP");
  for (int type = 0; type < 70; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(CMNamePort::supportsDuplicateObjectNames(CMObjectType(type)),
              type == 1 || type == 33 ? 0 : 1);
  }
}

TEST(ItemRename, RefusalsMapToTheRenameCode) {
  zebtest::TestPorts configuration;
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  TestItem item(CMObjectType(4), handleOf(4, 1), nullptr, "OLD");
  struct Case {
    const char* label;
    unsigned access;
    unsigned create;
    unsigned expected;
    const char* inserts;
  };
  // A refused access (6095, widened or bare) and a refused creation both become 0x4217D3 with the
  // old and the new name as inserts. Other codes go back to the caller without inserts, and a bare
  // number is widened on the way: 6072 is 0x17B8 and comes back as 0x4217B8.
  const Case cases[] = {
      {"allowed", 0, 0, 0, ""},
      {"access refused", 0x4217CF, 0, 0x4217D3, "OLD;NEW"},
      {"access refused, bare number", 6095, 0, 0x4217D3, "OLD;NEW"},
      {"creation refused", 0, 0x4219CD, 0x4217D3, "OLD;NEW"},
      {"other access code passes", 0x4217A0, 0, 0x4217A0, ""},
      {"other creation code passes, widened", 0, 6072, 0x4217B8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    item.accessAnswer = c.access;
    sessions.setCreateRefusal(c.create);
    CMSubstitutionText text;
    EXPECT_EQ(item.okToRename("NEW", &text), c.expected);
    EXPECT_STREQ(static_cast<const char*>(text), c.inserts);
    // The inserts are optional: with a null text the answer must be the same.
    EXPECT_EQ(item.okToRename("NEW", nullptr), c.expected);
  }
}

TEST(ItemRename, RenameMovesTheNameServiceEntry) {
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  // The data directory is set before the service starts, so the service works in a scratch
  // directory of this test.
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", zebtest::makeScratchDir("item-names")};
  CMNameService service;
  ASSERT_EQ(service.start(), 1);
  directory.setNameService(&service);
  TestItem system(CMObjectType(2), handleOf(2, 1), nullptr, "SYS");
  auto* queue = new TestItem(CMObjectType(4), handleOf(4, 2), &system, "OLD");
  std::vector<std::string> log;
  queue->log = &log;
  EXPECT_EQ(queue->rename("NEW"), 1);
  // One entry shows that the rename set the attribute once, and that the item already had its new
  // name when this was logged.
  EXPECT_EQ(log, (std::vector<std::string>{"NEW:setAttribute"}));
  EXPECT_EQ(queue->name(), "NEW");
  // Lookups go ahead of queued updates: wait for the rename's.
  ASSERT_EQ(service.waitForUpdates(), 0u);
  std::vector<CMConfigItemSignature> found;
  ASSERT_EQ(service.findSignatures(found, "OLD", "SYS", CMObjectType(4), nullptr, 0), 0u);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(service.findSignatures(found, "NEW", "SYS", CMObjectType(4), nullptr, 0), 0u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], CMConfigItemSignature(*queue));
}

// A system with two queues of one name in different groups; the walk meets A first.
class FindResource : public ::testing::Test {
 protected:
  // The two queues differ in group and resource type, so the tests can tell which one was found.
  // Each item is registered with the directory by hand, and the name service is attached but not
  // started, so a test chooses when it begins to answer.
  void SetUp() override {
    system = std::make_unique<TestItem>(CMObjectType(2), handleOf(2, 1), nullptr, "SYS");
    auto* groupA = new TestItem(CMObjectType(3), handleOf(3, 2), system.get(), "GA");
    auto* groupB = new TestItem(CMObjectType(3), handleOf(3, 3), system.get(), "GB");
    a = new TestItem(CMObjectType(4), handleOf(4, 4), groupA, "Q");
    b = new TestItem(CMObjectType(4), handleOf(4, 5), groupB, "Q");
    b->resourceType = CMResourceType(9);
    for (CMConfigItem* item : std::initializer_list<CMConfigItem*>{system.get(), groupA, groupB, a, b}) {
      directory.registerItem(item);
    }
    directory.setNameService(&service);
  }

  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  // The order of these members matters: the setting must be in place before the service exists,
  // and the items, declared after the service, are destroyed before it.
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", zebtest::makeScratchDir("item-names")};
  CMNameService service;
  std::unique_ptr<TestItem> system;
  TestItem* a = nullptr;
  TestItem* b = nullptr;
};

TEST_F(FindResource, NameServiceFirstThenTheWalk) {
  // Not running: the walk answers.
  EXPECT_EQ(system->findResource("Q", CMObjectType(4), nullptr, 0, kLockShared, kLockWait), a);
  ASSERT_EQ(service.start(), 1);
  // Running but knowing nothing of the name: the walk answers.
  EXPECT_EQ(system->findResource("Q", CMObjectType(4), nullptr, 0, kLockShared, kLockWait), a);
  // B registers itself when its name is read; the service's answer wins over the walk.
  b->resourceType = CMResourceType(0);
  // Clears an entry that Q may already have under SYS with resource type 0, so that the
  // registration of B that follows is the one the service gives back.
  service.unregisterName("Q", "SYS", CMObjectType(4), CMResourceType(0));
  EXPECT_EQ(b->registerWithNameServer(nullptr), 0u);
  ASSERT_EQ(service.waitForUpdates(), 0u);
  EXPECT_EQ(system->findResource("Q", CMObjectType(4), nullptr, 0, kLockShared, kLockWait), b);
  // Below a group the qualifier is the group's name, which the service does not know.
  EXPECT_EQ(b->getParent()->findResource("Q", CMObjectType(4), nullptr, 0, kLockShared, kLockWait), b);
  // A is found below its own group although the service knows B by that name: the search stays
  // within the subtree it was started on.
  EXPECT_EQ(a->getParent()->findResource("Q", CMObjectType(4), nullptr, 0, kLockShared, kLockWait), a);
  // The object type must match as well as the name: Q exists as type 4, not as type 3, while GB is
  // found as a group.
  EXPECT_EQ(system->findResource("Q", CMObjectType(3), nullptr, 0, kLockShared, kLockWait), nullptr);
  EXPECT_EQ(system->findResource("GB", CMObjectType(3), nullptr, 0, kLockShared, kLockWait), b->getParent());
}

// The filter needs both a list and a count. With type 9 and count 1 the walk passes over A and
// finds B; with a count of zero or a null list there is no filter and A, met first, is the answer.
TEST_F(FindResource, ResourceTypesFilterUnlessTheCountIsZero) {
  const CMResourceType nine(9);
  EXPECT_EQ(system->findResource("Q", CMObjectType(4), &nine, 1, kLockShared, kLockWait), b);
  EXPECT_EQ(system->findResource("Q", CMObjectType(4), &nine, 0, kLockShared, kLockWait), a);
  EXPECT_EQ(system->findResource("Q", CMObjectType(4), nullptr, 1, kLockShared, kLockWait), a);
  ASSERT_EQ(service.start(), 1);
  EXPECT_EQ(b->registerWithNameServer(nullptr), 0u);
  ASSERT_EQ(service.waitForUpdates(), 0u);
  // The same filter again, now with the service running and B registered in it: the answer must
  // not change.
  EXPECT_EQ(system->findResource("Q", CMObjectType(4), &nine, 1, kLockShared, kLockWait), b);
}

// Resource names are the items' names here; attribute 88 is the alternate host.
class NamedResource : public TestItem {
 public:
  using TestItem::TestItem;
  // The lookup with a host goes by resource name, so returning the item's name lets the cases
  // below ask for R and P.
  void getResourceName(char* buffer, int size) const override { getName(buffer, size); }
};

TEST(FindResourceByHost, AlternateHostNameMustMatchWhenPresent) {
  zebtest::TestPorts configuration;
  configuration.buildDirectory();
  TestItem system(CMObjectType(2), handleOf(2, 1), nullptr, "SYS");
  auto* first = new NamedResource(CMObjectType(4), handleOf(4, 2), &system, "R");
  first->resolved[88] = "HOSTA";
  auto* plain = new NamedResource(CMObjectType(4), handleOf(4, 3), &system, "P");
  struct Case {
    const char* name;
    const char* host;
    CMConfigItem* expected;
  };
  // An alternate host is compared when the item has one: R carries HOSTA, so asking for HOSTB
  // finds nothing although the name matches. P carries none and is found with any host, or with
  // none given.
  const Case cases[] = {
      {"R", "HOSTA", first},
      {"R", "HOSTB", nullptr},  // the walk's answer is dropped
      {"P", "ANY", plain},      // no alternate host: any host matches
      {"P", nullptr, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "@" + (c.host ? c.host : "null"));
    EXPECT_EQ(system.findResource(c.name, c.host, CMObjectType(4), nullptr, 0, kLockShared, kLockWait), c.expected);
  }
  // An empty alternate host counts as none, so HOSTB, refused above, now finds the item.
  first->resolved[88] = "";
  EXPECT_EQ(system.findResource("R", "HOSTB", CMObjectType(4), nullptr, 0, kLockShared, kLockWait), first);
}

TEST(ItemNameService, EntriesNameTheItemUnderItsSystem) {
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  TestItem outside(CMObjectType(4), handleOf(4, 9), nullptr, "LONE");
  // No service is attached to the directory yet, so both calls answer with the widened not-running
  // code instead of doing nothing silently.
  EXPECT_EQ(outside.registerWithNameServer(nullptr), cmrc::wide(cmrc::kNameServiceNotRunning));
  EXPECT_EQ(outside.removeFromNameServer(), cmrc::wide(cmrc::kNameServiceNotRunning));

  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", zebtest::makeScratchDir("item-names")};
  CMNameService service;
  ASSERT_EQ(service.start(), 1);
  directory.setNameService(&service);
  TestItem system(CMObjectType(2), handleOf(2, 1), nullptr, "SYS");
  auto* queue = new TestItem(CMObjectType(4), handleOf(4, 2), &system, "Q1");
  queue->resourceType = CMResourceType(4097);
  // The qualifier is the name of the system above the item. An item with no system above it has an
  // empty one.
  EXPECT_EQ(queue->getNameServerQualifierName(), "SYS");
  EXPECT_EQ(outside.getNameServerQualifierName(), "");
  // A name passed in is entered instead of the item's own; null, as used further down, stands for
  // the current name.
  EXPECT_EQ(queue->registerWithNameServer("ALIAS"), 0u);
  // Updates are queued and lookups go ahead of them, so each change in this test is waited for
  // before it is looked up.
  ASSERT_EQ(service.waitForUpdates(), 0u);
  std::vector<CMConfigItemSignature> found;
  const CMResourceType type(4097);
  ASSERT_EQ(service.findSignatures(found, "ALIAS", "SYS", CMObjectType(4), &type, 1), 0u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], CMConfigItemSignature(*queue));
  EXPECT_EQ(queue->removeFromNameServer(), 0u);  // removes the entry of the current name, Q1
  ASSERT_EQ(service.waitForUpdates(), 0u);
  // Emptied before each lookup so that the sizes checked below come from that lookup alone.
  found.clear();
  ASSERT_EQ(service.findSignatures(found, "ALIAS", "SYS", CMObjectType(4), &type, 1), 0u);
  // The alias is still there: removal goes by the current name, so an entry made under another
  // name outlives it.
  EXPECT_EQ(found.size(), 1u);
  found.clear();
  ASSERT_EQ(service.findSignatures(found, "Q1", "SYS", CMObjectType(4), &type, 1), 0u);
  EXPECT_TRUE(found.empty());

  // An item inherited from a prototype is entered under its path, not its own handle.
  TestItem prototype(CMObjectType(4), handleOf(4, 7), nullptr, "Q2");
  auto* inherited = new TestItem(CMObjectType(4), handleOf(4, 3), &system, "Q2", &prototype, 1);
  inherited->resourceType = CMResourceType(4097);
  const CMConfigItemSignature path(*inherited);
  // Makes sure the path differs from the signature built from the bare handle. If the two were
  // equal, the comparison at the end would prove nothing.
  ASSERT_NE(path, CMConfigItemSignature(handleOf(4, 3)));
  EXPECT_EQ(inherited->registerWithNameServer(nullptr), 0u);
  ASSERT_EQ(service.waitForUpdates(), 0u);
  found.clear();
  ASSERT_EQ(service.findSignatures(found, "Q2", "SYS", CMObjectType(4), &type, 1), 0u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], path);
}

}  // namespace config_item_names_test

namespace config_item_names_test {

// The service looks names up by qualifier, and both systems are called SYS, so its answer for Q is
// the stranger below the twin. A search started on the first system must drop that answer and fall
// back on walking its own tree, which gives A; the same search on the twin accepts it.
TEST_F(FindResource, ServiceAnswersOutsideTheSubtreeAreSkipped) {
  // Another system of the same name registers a queue Q under the same qualifier.
  TestItem twin(CMObjectType(2), handleOf(2, 50), nullptr, "SYS");
  auto* stranger = new TestItem(CMObjectType(4), handleOf(4, 51), &twin, "Q");
  // Entered in the directory like the fixture's own items, so the stranger is a known item and is
  // passed over for its place in the tree, not for being unknown.
  directory.registerItem(stranger);
  ASSERT_EQ(service.start(), 1);
  ASSERT_EQ(stranger->registerWithNameServer(nullptr), 0u);
  // Without the wait the lookup could run before the stranger is entered, and the test would pass
  // without ever meeting the foreign answer.
  ASSERT_EQ(service.waitForUpdates(), 0u);
  EXPECT_EQ(system->findResource("Q", CMObjectType(4), nullptr, 0, kLockShared, kLockWait), a);
  EXPECT_EQ(twin.findResource("Q", CMObjectType(4), nullptr, 0, kLockShared, kLockWait), stranger);
}

}  // namespace config_item_names_test
