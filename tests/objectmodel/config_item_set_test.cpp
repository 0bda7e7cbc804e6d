/*
 * Checks the rules an item set keeps for the items put into it: who deletes them, in which order
 * they are visited, and when a pass over them stops. The fixture fills a set with three roots, one
 * of them with a child; their preset answers steer each pass and a shared log records the calls.
 * Visiting and validating run first to last, while updating and contracting start at the end. The
 * last test covers a set that has a lock of its own.
 */
#include "objectmodel/config_item_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/config_mgr_item_set.h"
#include "objectmodel/connection_set.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_item.h"

namespace config_item_set_test {

using zebtest::TestItem;

using zebtest::handleOf;

// An item that counts its deletions, to show the set deletes each item once.
class CountedItem : public TestItem {
 public:
  // The counter is kept by pointer, so it must outlive the item; the tests declare it outside the
  // scope that holds the set.
  CountedItem(int id, int* deletions) : TestItem(CMObjectType(4), handleOf(4, id), nullptr, "C"), deletions_(deletions) {}
  ~CountedItem() override { ++*deletions_; }

 private:
  int* deletions_;
};

int countVisits(CMConfigItem*, void* context) {
  ++*static_cast<int*>(context);
  return 0;
}

// Three roots A, B, C in a set; A holds a child A1.
class ItemSetTest : public ::testing::Test {
 protected:
  // The pre-increment gives A, B and C the ids 1, 2 and 3, so handleOf(2, 3) names C in the lookup
  // test.
  void SetUp() override {
    for (const char* name : {"A", "B", "C"}) {
      auto* item = new TestItem(CMObjectType(2), handleOf(2, ++ids), nullptr, name);
      item->log = &log;
      set.insert(item);
      items.push_back(item);
    }
    // A1 is not inserted into the set; it is reached only by descending from A.
    child = new TestItem(CMObjectType(4), handleOf(4, 100), items[0], "A1");
  }

  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directoryRole = configuration.buildDirectory();
  zebtest::FakeApplications& applicationsRole = configuration.buildApplications();
  unsigned long ids = 0;
  std::vector<std::string> log;
  std::vector<TestItem*> items;
  TestItem* child = nullptr;
  // Declared last and so destroyed first: the set deletes its items while the log and the
  // configuration still exist.
  CMConfigItemSet set;
};

TEST(ConfigItemSet, EmptySetWalksNothingAndIsEqualOnlyToItself) {
  CMConfigItemSet empty;
  CMConfigItemSet other;
  int visits = 0;
  EXPECT_EQ(empty.forEach(countVisits, &visits, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait), 0);
  EXPECT_EQ(visits, 0);
  // Equality is identity here: two sets without items are still not equal.
  EXPECT_TRUE(empty == empty);
  EXPECT_FALSE(empty == other);
  EXPECT_EQ(empty.contract(0), 1);
  CMDefErrorSet errors;
  EXPECT_EQ(empty.update(errors, 0, nullptr), 0u);
}

TEST(ConfigItemSet, ItemHeldTwiceIsDeletedOnce) {
  int deletions = 0;
  {
    CMConfigItemSet set;
    auto* twice = new CountedItem(1, &deletions);
    set.insert(twice);
    set.insert(new CountedItem(2, &deletions));
    // Three entries but two objects; a deletion for each entry would destroy this one twice.
    set.insert(twice);
    EXPECT_EQ(set.entries(), 3u);
  }
  EXPECT_EQ(deletions, 2);
}

TEST(ConfigItemSet, RemoveHandsTheItemBack) {
  int deletions = 0;
  auto* kept = new CountedItem(1, &deletions);
  {
    CMConfigItemSet set;
    set.insert(kept);
    EXPECT_EQ(set.remove(kept), kept);
    // The first removal gave the item up, so the second finds nothing and the test must delete it.
    EXPECT_EQ(set.remove(kept), nullptr);
  }
  EXPECT_EQ(deletions, 0);
  delete kept;
}

TEST_F(ItemSetTest, ForEachVisitsInOrderAndStopsAtFirstAnswer) {
  std::vector<std::string> seen;
  auto record = [](CMConfigItem* item, void* context) {
    auto* names = static_cast<std::vector<std::string>*>(context);
    names->push_back(static_cast<TestItem*>(item)->name());
    // A and A1 answer 0 and let the walk go on; B answers 7, which ends it before C and becomes
    // the result.
    return names->back() == "B" ? 7 : 0;
  };
  EXPECT_EQ(set.forEach(record, &seen, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait), 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "A1", "B"}));
}

TEST_F(ItemSetTest, FindItemByNameAndByHandle) {
  EXPECT_EQ(set.findItem("B", CMObjectType(0), nullptr, 0, 0), items[1]);
  EXPECT_EQ(set.findItem("A1", CMObjectType(0), nullptr, 0, 0), nullptr);  // not descending
  EXPECT_EQ(set.findItem("A1", CMObjectType(0), nullptr, 0, 1), child);
  EXPECT_EQ(set.findItem("a1", CMObjectType(0), nullptr, 0, 1), nullptr);  // exact case
  // Type 0 matches items of either type, but B has type 2 and is passed over when type 4 is asked
  // for.
  EXPECT_EQ(set.findItem("B", CMObjectType(4), nullptr, 0, 1), nullptr);
  EXPECT_EQ(set.findItem(handleOf(4, 100), 1), child);
  EXPECT_EQ(set.findItem(handleOf(4, 100), 0), nullptr);
  EXPECT_EQ(set.findItem(handleOf(2, 3), 0), items[2]);
}

TEST_F(ItemSetTest, UpdateModesStopOrGoOn) {
  struct Case {
    const char* label;
    int mode;
    unsigned answers[3];  // of A, B, C
    unsigned expected;
    std::vector<std::string> calls;
  };
  // Codes below 0x10000 come back with 0x420000 added: 6100 is 0x17D4, giving 0x4217D4. Updates
  // run C, B, A, so in mode 3 A is asked last and its answer replaces B's failure.
  const Case cases[] = {
      {"all succeed", 0, {0, 0, 0}, 0u, {"C:update", "B:update", "A:update"}},
      {"mode 0 stops at the first failure from the end", 0, {0, 6100, 0}, 0x4217D4u, {"C:update", "B:update"}},
      {"widened only below 0x10000", 2, {0, 0, 0x510001}, 0x510001u, {"C:update"}},
      {"mode 3 goes on; the first item's success wins", 3, {0, 6100, 0}, 0u,
       {"C:update", "B:update", "A:update"}},
      {"mode 3 reports the first item's failure", 3, {6101, 0, 0}, 0x4217D5u,
       {"C:update", "B:update", "A:update"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.clear();
    for (int i = 0; i < 3; ++i) items[i]->updateAnswer = c.answers[i];
    CMDefErrorSet errors;
    EXPECT_EQ(set.update(errors, c.mode, nullptr), c.expected);
    EXPECT_EQ(log, c.calls);
  }
}

TEST_F(ItemSetTest, ValidateGoesFirstToLast) {
  CMDefErrorSet errors;
  set.validate(errors, CMDefError::kSeverityDefault);
  EXPECT_EQ(log, (std::vector<std::string>{"A:validate", "B:validate", "C:validate"}));
}

TEST_F(ItemSetTest, ContractStopsAtFirstRefusal) {
  items[2]->contractAnswer = 1;
  items[1]->contractAnswer = 0;
  items[0]->contractAnswer = 1;
  EXPECT_EQ(set.contract(0), 0);
  ASSERT_EQ(set.entries(), 2u);  // C went; B refused and A was not asked
  EXPECT_EQ(set.at(0), items[0]);
  EXPECT_EQ(set.at(1), items[1]);
  delete items[2];  // handed to the configuration by its contraction

  // B now agrees and A was set to 1 above, so both leave the set and the test must delete them; A1
  // goes with A.
  items[1]->contractAnswer = 1;
  EXPECT_EQ(set.contract(0), 1);
  EXPECT_TRUE(set.isEmpty());
  delete items[0];
  delete items[1];
}

TEST_F(ItemSetTest, IteratorWalksInOrder) {
  CMConfigItemSetIterator it(set);
  EXPECT_EQ(it.next(), items[0]);
  EXPECT_EQ(it.next(), items[1]);
  EXPECT_EQ(it.next(), items[2]);
  EXPECT_EQ(it.next(), nullptr);
  it.reset();
  EXPECT_EQ(it.next(), items[0]);
}

TEST(ConfigMgrItemSet, OwnsItsLevelZeroLock) {
  CMConfigMgrItemSet roots;
  EXPECT_STREQ(roots.getLock().getName(), "Config Mgr Item Lock");
  EXPECT_EQ(roots.getLock().getLockLevel(), 0);
  // The lock belongs to the set itself, so it names no item.
  EXPECT_EQ(roots.getLock().getItem(), nullptr);
  EXPECT_EQ(roots.okToUse(kLockExclusive, kLockWait), 0);
  EXPECT_EQ(roots.getLock().getExclusiveCount(), 1);
  roots.doneWith(kLockExclusive);
  EXPECT_EQ(roots.getLock().getExclusiveCount(), 0);
}

}  // namespace config_item_set_test
