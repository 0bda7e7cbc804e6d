#include <gtest/gtest.h>

#include <latch>
#include <memory>

#include "objectmodel/config_item.h"
#include "objectmodel/config_item_attribute_set.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"

namespace {

constexpr const char* kStored = "<5;0;1;stored;>";

class ItemAttributeSetTest : public testing::Test {
 protected:
  ItemAttributeSetTest() : clock_(CMTime(1'000'000)) {
    parent_ = std::make_unique<CMConfigItem>(CMObjectType(1), CMConfigHandle::createPermanentHandle(1, 1), nullptr,
                                             nullptr, nullptr, &configuration_, 0);
    item_ = new CMConfigItem(CMObjectType(4), CMConfigHandle::createPermanentHandle(4, 2), parent_.get(), nullptr,
                             kStored, &configuration_, 0);
    item_->setInDatabase(1);
    store_.records().put(parent_->getHandle(), item_->getHandle(), kStored);
  }

  CMConfigItemAttributeSet& set() { return item_->getAttributeSet(); }
  CMTime loadedPlus(int seconds) { return set().getLastLoaded() + seconds; }
  std::string text() {
    char buf[200];
    set().getCharAttribute(buf, sizeof buf);
    return buf;
  }

  zebtest::TestPorts configuration_;
  zebtest::FakeStore& store_ = configuration_.buildStore();
  zebtest::ScopedItemClock clock_;
  std::unique_ptr<CMConfigItem> parent_;
  CMConfigItem* item_ = nullptr;  // owned by parent_
};

TEST_F(ItemAttributeSetTest, ReleasedOnlyAfterTheIdleTime) {
  EXPECT_EQ(set().getLock().getName(), std::string("AttributeSetLock"));
  EXPECT_EQ(set().getLock().getLockLevel(), 7);
  EXPECT_EQ(set().freeStorage(loadedPlus(600), 600), 0);
  EXPECT_EQ(set().entries(), 1u);
  EXPECT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  EXPECT_EQ(set().isRestoreRequired(), 1);
  EXPECT_EQ(set().entries(), 0u);
  // Already released: nothing more to do.
  EXPECT_EQ(set().freeStorage(loadedPlus(5000), 600), 0);
}

TEST_F(ItemAttributeSetTest, KeptWithAnUnwrittenChange) {
  item_->setAttributesChanged(1);
  EXPECT_EQ(set().freeStorage(loadedPlus(10'000), 600), 0);
  EXPECT_EQ(set().entries(), 1u);
}

TEST_F(ItemAttributeSetTest, KeptWhileAnotherThreadUsesIt) {
  std::latch held(1), done(1);
  zebtest::FrameworkThread reader([&] {
    set().okToUse(kLockShared, kLockWait);
    held.count_down();
    done.wait();
    set().doneWith(kLockShared);
  });
  held.wait();
  EXPECT_EQ(set().freeStorage(loadedPlus(10'000), 600), 0);
  done.count_down();
  reader.join();
  EXPECT_EQ(set().entries(), 1u);
}

TEST_F(ItemAttributeSetTest, ReloadedFromTheRecordOnNextUse) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  clock_.advance(3600);
  const CMAttribute* found = set().findAttrKey(CMAttributeKey(5, 0));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(set().isRestoreRequired(), 0);
  EXPECT_EQ(set().getLastLoaded(), clock_.now());
  EXPECT_EQ(text(), kStored);
  EXPECT_EQ(store_.records().readCount(), 1);
}

TEST_F(ItemAttributeSetTest, NoWaitWithoutReloadLeavesItReleased) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  EXPECT_EQ(set().okToUse(kLockExclusive, kLockNoWait, 0), kLockGranted);
  set().doneWith(kLockExclusive);
  EXPECT_EQ(set().isRestoreRequired(), 1);
  EXPECT_EQ(store_.records().readCount(), 0);
}

TEST_F(ItemAttributeSetTest, OwnerWithoutRecordBecomesEmptyAndLoaded) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  item_->setInDatabase(0);
  EXPECT_EQ(set().findAttrKey(CMAttributeKey(5, 0)), nullptr);
  EXPECT_EQ(set().isRestoreRequired(), 0);
  EXPECT_EQ(store_.records().readCount(), 0);
}

TEST_F(ItemAttributeSetTest, FailedReloadKeepsTheMarkAndRefusesChanges) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  store_.records().setFailReads(true);
  EXPECT_EQ(set().restoreFromDataBase(), 0);
  EXPECT_EQ(set().isRestoreRequired(), 1);

  auto attribute = std::make_unique<CMAttribute>(6, 0);
  EXPECT_EQ(set().insert(attribute.get()), nullptr);  // still the caller's
  EXPECT_EQ(set().insertIfUnique(attribute.get()), 0);
  EXPECT_EQ(set().isRestoreRequired(), 1);
  EXPECT_EQ(set().entries(), 0u);

  // The next use after the store is back reloads the stored attributes.
  store_.records().setFailReads(false);
  EXPECT_EQ(set().insert(attribute.get()), attribute.get());
  attribute.release();
  EXPECT_EQ(set().isRestoreRequired(), 0);
  EXPECT_EQ(text(), std::string(kStored) + "<6;0;0;>");
}

TEST_F(ItemAttributeSetTest, MissingDatabaseIsAFailedReload) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  store_.setDataBaseAvailable(false);
  EXPECT_EQ(set().restoreFromDataBase(), 0);
  store_.setDataBaseAvailable(true);
  store_.records().put(parent_->getHandle(), item_->getHandle(), kStored);
  EXPECT_EQ(set().restoreFromDataBase(), 1);
  EXPECT_EQ(text(), kStored);
}

TEST_F(ItemAttributeSetTest, AssignmentCountsAsLoaded) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  set() = "<7;0;1;new;>";
  EXPECT_EQ(set().isRestoreRequired(), 0);
  EXPECT_EQ(text(), "<7;0;1;new;>");
  EXPECT_EQ(store_.records().readCount(), 0);
}

}  // namespace
