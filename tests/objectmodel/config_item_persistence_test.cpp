/*
 * Checks how a configuration item is written to, deleted from and read back from the record store.
 * An item carries two flags, whether it is in the database and whether its attributes changed;
 * updateDataBase() uses them with the item's inheritance and attributes to choose a write, then
 * brings them up to date. Records are keyed by the handles of parent and item, so a test that
 * claims an item is stored has to set the flag and put a matching record. The fake store can be
 * told to fail reads or writes, which shows that a failed operation leaves flags and records as
 * they were.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "manager/config_work_unit.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"
#include "tests/support/named_test_item.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"

namespace config_item_persistence_test {

using zebtest::NamedItem;

class PersistenceTest : public ::testing::Test {
 protected:
  PersistenceTest() { root = std::make_unique<NamedItem>(2, 1, nullptr, nullptr, nullptr, "SYS"); }

  // Looks the record up by the handles the item has now, with a null parent handle for a root.
  // Items that still go by a temporary handle are not found this way, so the tests for those build
  // the key from permanent handles.
  std::optional<CMRecordData> stored(const CMConfigItem& item) {
    const CMConfigItem* parent = item.getParent();
    return storeRole.records().record(parent ? parent->getHandle() : CMConfigHandle(), item.getHandle());
  }

  // Fixed time for the whole test; it moves only when a test advances it. Being declared first,
  // the clock is in place before the configuration and items are built and outlasts them.
  zebtest::ScopedItemClock clock{CMTime(4000000000LL)};
  zebtest::TestPorts configuration;
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  std::unique_ptr<NamedItem> root;
};

// An item that is not inherited is always written in these rows, as an insert or update depending
// on the database flag. An inherited one without attributes needs no record of its own: a new one
// is skipped unless forced, and a stored leaf loses its record. A stored non-leaf keeps its record
// and is updated.
TEST_F(PersistenceTest, ChoosesInsertUpdateDeleteOrNothing) {
  struct Case {
    const char* name;
    int modelInherited;
    int inDatabase;
    const char* attributes;
    int leaf;
    int force;
    std::optional<CMDeferredUpdate::_Kind> write;
    int inDatabaseAfter;
  };
  const Case cases[] = {
      {"new item", 0, 0, "<5;0;1;a;>", 0, 0, CMDeferredUpdate::kInsert, 1},
      {"stored item", 0, 1, "<5;0;1;a;>", 0, 0, CMDeferredUpdate::kUpdate, 1},
      {"new inherited item without attributes", 1, 0, nullptr, 1, 0, std::nullopt, 0},
      {"the same, forced", 1, 0, nullptr, 1, 1, CMDeferredUpdate::kInsert, 1},
      {"new inherited item with attributes", 1, 0, "<5;0;1;a;>", 1, 0, CMDeferredUpdate::kInsert, 1},
      {"stored inherited leaf without attributes", 1, 1, nullptr, 1, 0, CMDeferredUpdate::kDelete, 0},
      {"stored inherited non-leaf without attributes", 1, 1, nullptr, 0, 0, CMDeferredUpdate::kUpdate, 1},
  };
  unsigned long id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id is raised for each row, giving 11 to 17, so that no row meets the record of an
    // earlier one under the same root.
    auto* item = new NamedItem(4, ++id, root.get(), nullptr, c.attributes, "I", c.modelInherited);
    item->leaf = c.leaf;
    // Flag and record must agree here, because the store refuses to update a record it does not
    // have.
    if (c.inDatabase) {
      storeRole.records().put(root->getHandle(), item->getHandle(), "<5;0;1;stored;>");
      item->setInDatabase(1);
    }
    item->setAttributesChanged(1);
    // The list of applied writes grows over all rows, so each row is judged by the difference: one
    // more entry if a write is expected, none otherwise.
    const std::size_t before = storeRole.records().appliedWrites().size();
    EXPECT_EQ(item->updateDataBase(c.force), 1);
    const auto& applied = storeRole.records().appliedWrites();
    if (c.write) {
      ASSERT_EQ(applied.size(), before + 1);
      EXPECT_EQ(applied.back().getKind(), *c.write);
    } else {
      EXPECT_EQ(applied.size(), before);
    }
    EXPECT_EQ(item->isInDatabase(), c.inDatabaseAfter);
    // The change counts as dealt with even in the row where nothing had to be written.
    EXPECT_EQ(item->isAttributesChanged(), 0);
    EXPECT_EQ(stored(*item).has_value(), c.inDatabaseAfter == 1);
  }
}

// Guards the database flag after a delete. If it stayed at 1, the next change would be sent as an
// update of a record that no longer exists and would fail.
TEST_F(PersistenceTest, InheritedLeafWhoseRecordWasDeletedInsertsOnItsNextChange) {
  auto* item = new NamedItem(4, 20, root.get(), nullptr, nullptr, "LEAF", 1);
  item->leaf = 1;
  storeRole.records().put(root->getHandle(), item->getHandle(), "<5;0;1;local;>");
  item->setInDatabase(1);
  item->setAttributesChanged(1);
  ASSERT_EQ(item->updateDataBase(0), 1);
  ASSERT_FALSE(stored(*item).has_value());
  CMAttribute change{CMAttributeKey(5)};
  // No updateDataBase() call follows: setAttribute() writes the change to the store itself, and
  // its result 0 includes that write.
  change.setValue("again");
  // The strict store refuses an update of a missing record: only an insert succeeds.
  EXPECT_EQ(item->setAttribute(change, 1, 0, nullptr), 0u);
  ASSERT_TRUE(stored(*item).has_value());
  EXPECT_EQ(storeRole.records().appliedWrites().back().getKind(), CMDeferredUpdate::kInsert);
}

// The record carries the name whole up to the 64 characters a store holds; a longer name
// is refused and nothing is stored, rather than a cut name that lookups never find.
TEST_F(PersistenceTest, RecordCarriesKeyTypesAndTheNameAndALongerNameIsRefused) {
  NamedItem prototype(12, 99, nullptr, nullptr, nullptr, "P");
  // One character over the limit of 64. The refusal comes back as 0 from updateDataBase(), and the
  // item below has exactly 64 to show that the limit itself is allowed.
  auto* tooLong = new NamedItem(4, 31, root.get(), &prototype, "<5;0;1;a;>", std::string(65, 'L'));
  tooLong->setAttributesChanged(1);
  EXPECT_EQ(tooLong->updateDataBase(0), 0);
  EXPECT_FALSE(stored(*tooLong).has_value());
  auto* item = new NamedItem(4, 30, root.get(), &prototype, "<5;0;1;a;>", std::string(64, 'N'));
  item->setAttributesChanged(1);
  root->setAttributesChanged(1);
  ASSERT_EQ(root->updateDataBase(0), 1);
  ASSERT_EQ(item->updateDataBase(0), 1);
  auto rootRecord = storeRole.records().record(CMConfigHandle(), root->getHandle());
  ASSERT_TRUE(rootRecord);  // a root is stored below the null handle
  auto record = stored(*item);
  ASSERT_TRUE(record);  // below its parent's handle
  EXPECT_EQ(record->getName(), std::string(64, 'N'));
  EXPECT_EQ(record->getBasedOnHandle(), prototype.getHandle());
  EXPECT_EQ(record->getObjectType().getType(), 4);
  EXPECT_EQ(record->getDeletedFlag(), 0);
  // Stamped with the time of the change.
  EXPECT_NE(std::string(record->getAttributeString()).find("<90;0;1;"), std::string::npos);
}

// Only the child is marked as changed and updated, yet both records appear. The child's key needs
// the parent's permanent handle, so storing the child brings the parent into the store as well.
TEST_F(PersistenceTest, RecordOfAnItemWithATemporaryHandleIsKeptUnderPermanentHandles) {
  // A parent and a child known by temporary handles only, as expansion makes them.
  auto* parent = new CMConfigItem(CMObjectType(3), CMConfigHandle::createTemporaryHandle(CMObjectType(3), 5),
                                  root.get(), nullptr, "<5;0;1;p;>", nullptr, 0);
  auto* child = new CMConfigItem(CMObjectType(4), CMConfigHandle::createTemporaryHandle(CMObjectType(4), 6), parent,
                                 nullptr, "<5;0;1;c;>", nullptr, 0);
  child->setAttributesChanged(1);
  ASSERT_EQ(child->updateDataBase(0), 1);
  // Asked for after the update, these calls give the handles under which the records were stored.
  // The temporary handles still returned by getHandle() find nothing, either as a pair or below
  // the parent's permanent handle.
  const CMConfigHandle parentKey = parent->getPermanentHandle(0);
  const CMConfigHandle childKey = child->getPermanentHandle(0);
  ASSERT_FALSE(parentKey.isTemporary());
  ASSERT_FALSE(childKey.isTemporary());
  // The parent was stored first, below the root, and the child below the parent's
  // permanent handle; nothing is kept under a temporary handle.
  EXPECT_TRUE(storeRole.records().record(root->getHandle(), parentKey));
  EXPECT_TRUE(storeRole.records().record(parentKey, childKey));
  EXPECT_FALSE(storeRole.records().record(parent->getHandle(), child->getHandle()));
  EXPECT_FALSE(storeRole.records().record(parentKey, child->getHandle()));
}

// With its attributes out of memory and unreadable, the item does not know what its record should
// contain. Writing at that point would replace the stored attributes with nothing, so the update
// has to stop before a batch is sent.
TEST_F(PersistenceTest, NothingWrittenOverAStoredRecordWhoseAttributesCouldNotBeReadBack) {
  auto* item = new NamedItem(4, 40, root.get(), nullptr, "<5;0;1;kept;>", "I");
  storeRole.records().put(root->getHandle(), item->getHandle(), "<5;0;1;kept;>");
  item->setInDatabase(1);
  // The clock moves on by 100 before freeStorage() is called with 10; the result 1 confirms that
  // the attributes were let go and must be read again.
  clock.advance(100);
  ASSERT_EQ(item->getAttributeSet().freeStorage(clock.now(), 10), 1);
  storeRole.records().setFailReads(true);
  item->setAttributesChanged(1);  // e.g. a move marked the record for writing
  EXPECT_EQ(item->updateDataBase(0), 0);
  EXPECT_EQ(storeRole.records().batchCount(), 0);
  // The flag stays set, so the change is not lost: the same call succeeds once reads work again.
  EXPECT_EQ(item->isAttributesChanged(), 1);
  EXPECT_EQ(std::string(stored(*item)->getAttributeString()), "<5;0;1;kept;>");

  storeRole.records().setFailReads(false);
  EXPECT_EQ(item->updateDataBase(0), 1);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The kept attribute must come first, and whatever the update adds may follow it.
  EXPECT_EQ(std::string(stored(*item)->getAttributeString()).rfind("<5;0;1;kept;>", 0), 0u);
}

// The stored tree is root, top, two children, and two grandchildren below the first child: five
// records. Deleting below top removes four and leaves top itself, with the grandchildren going
// before their parent.
TEST_F(PersistenceTest, ChildRecordsAreDeletedDeepestFirst) {
  const CMConfigHandle top = CMConfigHandle::createPermanentHandle(3, 1);
  const CMConfigHandle child1 = CMConfigHandle::createPermanentHandle(4, 2);
  const CMConfigHandle child2 = CMConfigHandle::createPermanentHandle(4, 3);
  const CMConfigHandle grand1 = CMConfigHandle::createPermanentHandle(4, 4);
  const CMConfigHandle grand2 = CMConfigHandle::createPermanentHandle(4, 5);
  auto& store = storeRole.records();
  store.put(root->getHandle(), top, "");
  store.put(top, child1, "");
  store.put(top, child2, "");
  store.put(child1, grand1, "");
  store.put(child1, grand2, "");

  // Makes one batch fail; the call after it succeeds without a reset. The four applied writes
  // counted later also show that the failed attempt applied none.
  store.failBatch(1);
  EXPECT_EQ(CMConfigItem::deleteChildRecordsFromDatabase(&configuration, top), 0);
  EXPECT_EQ(store.recordCount(), 5u);  // all or nothing

  EXPECT_EQ(CMConfigItem::deleteChildRecordsFromDatabase(&configuration, top), 1);
  EXPECT_EQ(store.recordCount(), 1u);
  ASSERT_EQ(store.appliedWrites().size(), 4u);
  const CMConfigHandle order[] = {grand1, grand2, child1, child2};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store.appliedWrites()[i].getKind(), CMDeferredUpdate::kDelete);
    EXPECT_EQ(store.appliedWrites()[i].getRecord().getKey().getHandle(), order[i]);
  }
  // Without a configuration there is nothing to delete and the call reports success. If the
  // children cannot be read, it reports failure instead, since it cannot tell whether any exist.
  EXPECT_EQ(CMConfigItem::deleteChildRecordsFromDatabase(nullptr, top), 1);
  store.setFailReads(true);
  EXPECT_EQ(CMConfigItem::deleteChildRecordsFromDatabase(&configuration, root->getHandle()), 0);
}

// Three records are in the store: the item, one below it that has no object in memory, and a
// sibling. Deleting the item takes the first two, so the subtree is found from the records and not
// from child objects.
TEST_F(PersistenceTest, DeleteFromDataBaseTakesAPrototypeBasedItemsSubtree) {
  NamedItem prototype(12, 99, nullptr, nullptr, nullptr, "P");
  auto* item = new NamedItem(4, 50, root.get(), &prototype, nullptr, "I");
  storeRole.records().put(root->getHandle(), item->getHandle(), "");
  storeRole.records().put(item->getHandle(), CMConfigHandle::createPermanentHandle(4, 51), "");
  storeRole.records().put(root->getHandle(), CMConfigHandle::createPermanentHandle(4, 52), "");
  EXPECT_EQ(item->deleteFromDataBase(0), 1);  // not stored yet: nothing to do
  EXPECT_EQ(storeRole.records().batchCount(), 0);
  item->setInDatabase(1);
  EXPECT_EQ(item->deleteFromDataBase(0), 1);
  EXPECT_EQ(item->isInDatabase(), 0);
  EXPECT_EQ(storeRole.records().recordCount(), 1u);  // the sibling stays

  storeRole.records().put(root->getHandle(), item->getHandle(), "");
  item->setInDatabase(1);
  storeRole.records().setFailWrites(true);
  EXPECT_EQ(item->deleteFromDataBase(0), 0);
  // After a failed write the item still counts as stored, so a later delete does not take it for
  // one that has nothing to remove.
  EXPECT_EQ(item->isInDatabase(), 1);
}

// Runs without the fixture, so the item has neither a parent nor a configuration to get a work
// unit from. Both operations fail and leave the flags alone.
TEST(PersistenceWithoutConfiguration, NothingIsWrittenAndTheChangeStaysDue) {
  NamedItem orphan(4, 60, nullptr, nullptr, "<5;0;1;a;>", "O");
  EXPECT_EQ(orphan.createWorkUnit(), nullptr);
  orphan.setAttributesChanged(1);
  EXPECT_EQ(orphan.updateDataBase(0), 0);
  EXPECT_EQ(orphan.isAttributesChanged(), 1);
  EXPECT_EQ(orphan.isInDatabase(), 0);
  // Needed for the delete to be tried at all: an item that is not in the database reports success
  // without doing anything.
  orphan.setInDatabase(1);
  EXPECT_EQ(orphan.deleteFromDataBase(0), 0);
  EXPECT_EQ(orphan.isInDatabase(), 1);
}

TEST_F(PersistenceTest, RefreshReadsTheOneStoredRecord) {
  auto* item = new NamedItem(4, 70, root.get(), nullptr, nullptr, "I");
  EXPECT_EQ(item->refreshFromDatabase(), nullptr);  // never stored: no read
  EXPECT_EQ(storeRole.records().readCount(), 0);
  item->setInDatabase(1);
  EXPECT_EQ(item->refreshFromDatabase(), nullptr);  // no record
  storeRole.records().put(root->getHandle(), item->getHandle(), "<5;0;1;r;>");
  // The caller owns the returned record, hence the smart pointer.
  std::unique_ptr<CMReturnedDataRecord> record(item->refreshFromDatabase());
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->getData().getAttributeString(), "<5;0;1;r;>");
  // Two records under the item's key: neither is taken for the item's.
  storeRole.records().putDuplicate(CMReturnedDataRecord(
      CMDataBaseKey(root->getHandle(), item->getHandle()), CMRecordData(4, CMConfigHandle(), 0, "<5;0;1;s;>", 0, "I")));
  // The count is taken after the duplicate is in place, so the check below shows that an ambiguous
  // answer costs one read and is not tried again.
  const int reads = storeRole.records().readCount();
  EXPECT_EQ(item->refreshFromDatabase(), nullptr);
  EXPECT_EQ(storeRole.records().readCount(), reads + 1);
}

// A stored item below a parent that has only a temporary handle yet: the delete is keyed
// by permanent handles, the parent's given (and stored) first, as the store keys records.
TEST_F(PersistenceTest, DeleteIsKeyedByPermanentHandles) {
  auto* parent = new CMConfigItem(CMObjectType(3), CMConfigHandle::createTemporaryHandle(CMObjectType(3), 8),
                                  root.get(), nullptr, "<5;0;1;p;>", nullptr, 0);
  auto* child = new CMConfigItem(CMObjectType(4), CMConfigHandle::createPermanentHandle(4, 9), parent, nullptr,
                                 "<5;0;1;c;>", nullptr, 0);
  child->setInDatabase(1);
  // The test configuration hands out permanent handles of a type from 1 on.
  const CMConfigHandle parentKey = CMConfigHandle::createPermanentHandle(3, 1);
  storeRole.records().put(parentKey, child->getHandle(), "<5;0;1;c;>");
  ASSERT_EQ(child->deleteFromDataBase(0), 1);
  // Confirms the key assumed above. With any other handle the record put there would not have been
  // the child's, and the checks that follow would mean nothing.
  ASSERT_EQ(parent->getPermanentHandle(0), parentKey);
  EXPECT_TRUE(storeRole.records().record(root->getHandle(), parentKey));
  const std::vector<CMDeferredUpdate>& writes = storeRole.records().appliedWrites();
  ASSERT_FALSE(writes.empty());
  // The parent's own write comes earlier in the list, so the delete is looked for at the end.
  const CMDataBaseKey& deleted = writes.back().getRecord().getKey();
  EXPECT_EQ(writes.back().getKind(), CMDeferredUpdate::kDelete);
  EXPECT_EQ(deleted.getParentHandle(), parentKey);
  EXPECT_EQ(deleted.getHandle(), child->getHandle());
  EXPECT_EQ(child->isInDatabase(), 0);
}

}  // namespace config_item_persistence_test
