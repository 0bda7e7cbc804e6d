/*
 * Tests that background errors which were posted but not yet read survive a restart as stored
 * items. An error posted to the queue is saved through CMSavedBackgroundErrorStore, whose item and
 * record come from the fake item factory and the fake store. Replacing the queue then stands in
 * for the restart, and loading an item from its record puts the error back into the new queue.
 * QueueConfiguration ties these parts together: it is the context the queue works with, and it
 * keeps a list of the items made so that it can free them at the end.
 */
#include "manager/saved_background_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "manager/background_error_queue.h"
#include "objectmodel/config_item_attribute_set.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/test_ports.h"

namespace saved_background_error_test {

using zebtest::handleOf;

// The background role whose posted errors go to the test's real queue.
class QueueBackground : public zebtest::FakeBackground {
 public:
  explicit QueueBackground(const std::unique_ptr<CMBackgroundErrorQueue>& queue) : queue_(queue) {}
  void postBackgroundError(const CMBackgroundError& error, int backgroundOnly) override {
    queue_->postBackgroundError(error, backgroundOnly);
  }

 private:
  // A reference to the owning pointer, not to the queue itself: restart() puts a new queue into
  // that pointer, and later posts must reach the new one.
  const std::unique_ptr<CMBackgroundErrorQueue>& queue_;
};

// A test configuration whose background errors go to a real queue and whose item
// factory makes saved-error items; it deletes the items it made that nobody removed.
class QueueConfiguration : public zebtest::TestPorts, public CMBackgroundErrorContext {
 public:
  QueueConfiguration() {
    buildApplications();  // a loaded error asks its application's role
    factory_.setItemFactory([this](const zebtest::FakeItemFactory::ItemSpec& spec) -> CMConfigItem* {
      // The division undoes the item's own mapping from application id to resource type: id 2
      // gives type 8192, and 8192 / 4096 is 2 again.
      auto* item = new CMSavedBackgroundError(spec.handle, spec.resourceType.getType() / 4096, spec.attributeText);
      made_.push_back(item);
      return item;
    });
  }
  ~QueueConfiguration() override {
    // The queue goes first, while the items its unread errors may point to still exist.
    queue_.reset();
    for (CMConfigItem* item : made_) {
      const auto& removed = factory_.removedItems();
      // Removed items stay listed in made_, so they are recognised by address and left alone here.
      if (std::find(removed.begin(), removed.end(), item) == removed.end()) delete item;
    }
  }

  CMBackgroundErrorQueue& queue() { return *queue_; }
  zebtest::FakeStore& storeRole() { return store_; }
  zebtest::FakeItemFactory& factory() { return factory_; }
  const std::vector<CMConfigItem*>& made() const { return made_; }
  // A new start: the unread errors go, their stored items stay.
  void restart(int maxEntries) { queue_ = std::make_unique<CMBackgroundErrorQueue>(*this, maxEntries); }
  // An item loaded from its stored record, as the item factory makes it at start-up.
  CMSavedBackgroundError* load(const CMConfigHandle& handle, int applicationId) {
    // The record is looked up under a default-constructed handle as the first key. It supplies
    // only the attribute string; the application id has to come from the caller.
    const auto data = store_.records().record(CMConfigHandle(), handle);
    if (!data) return nullptr;
    auto* item = new CMSavedBackgroundError(handle, applicationId, data->getAttributeString());
    item->setInDatabase(1);
    made_.push_back(item);
    directory_.addRoot(item);  // a root of its type's item set, as every loaded item of type 38
    // The flag is up only during this call, in which the item posts its error to the queue, so
    // isLoadingFromDatabase() tells a reload from a new error.
    loading_ = 1;
    item->finishedLoadingFromDatabase();
    loading_ = 0;
    return item;
  }

  int isLoadingFromDatabase() const override { return loading_; }
  int isQuiescing() const override { return 0; }
  CMSessionItem* getActiveSession() const override { return sessions_.getActiveSession(); }
  bool findThreadOperation(int&) const override { return false; }
  const CMConfigItem* getBackgroundSecondaryObject() const override {
    return background_.getBackgroundSecondaryObject();
  }

 private:
  // Members are initialised in this order, and QueueBackground needs queue_ to exist. The queue
  // receives *this before the roles below are set, so its constructor must not call the overrides
  // that use them.
  std::unique_ptr<CMBackgroundErrorQueue> queue_ = std::make_unique<CMBackgroundErrorQueue>(*this, 20);
  zebtest::FakeBackground& background_ = buildBackground(std::make_unique<QueueBackground>(queue_));
  zebtest::FakeStore& store_ = buildStore();
  zebtest::FakeDirectory& directory_ = buildDirectory();
  zebtest::FakeSessions& sessions_ = buildSessions();
  zebtest::FakeItemFactory& factory_ = buildItems();
  std::vector<CMConfigItem*> made_;
  int loading_ = 0;
};

class SavedBackgroundErrorTest : public ::testing::Test {
 protected:
  // Every field set to something other than its default.
  CMBackgroundError fullError(int applicationId, int errorCode) const {
    // The numbers differ from one another, so two fields swapped while saving or loading would
    // show up.
    return CMBackgroundError(CMReturnCode(CMReturnCode::kUpdateFailed), handleOf(4, 17), applicationId, occurred_,
                             handleOf(6, 3), 7, errorCode, 9, CMBackgroundError::kContactAgent);
  }

  // Declared before occurred_, so the zone is already UTC when that time is built, and it stays so
  // for the whole test.
  zebtest::ScopedTimeZone zone_{"UTC"};
  const CMTime occurred_{std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(3),
                                                     std::chrono::day(14)},
                         10, 20, 30};
  QueueConfiguration configuration_;
};

TEST_F(SavedBackgroundErrorTest, TheItemDescribesItselfAsASavedError) {
  CMSavedBackgroundError item(handleOf(38, 1), 2, nullptr);
  EXPECT_EQ(item.getType().getType(), 38);
  EXPECT_EQ(item.getResourceType().getType(), 2 * 4096);
  EXPECT_EQ(item.getNumPossibleAttributes(), 8);
  int keys[8] = {};
  // The caller provides the array, which needs room for as many keys as getNumPossibleAttributes()
  // reports.
  item.getPossibleAttibutes(keys);
  EXPECT_EQ(std::vector<int>(keys, keys + 8), (std::vector<int>{130, 131, 132, 134, 135, 136, 137, 138}));
  EXPECT_EQ(item.getNameAttributeKey().getFullAttrKey(), 0);
  EXPECT_EQ(item.isLeaf(), 1);
  EXPECT_EQ(item.shouldBeAudited(), 0);
  // The application id is cut to its low 16 bits, signed.
  CMSavedBackgroundError wide(handleOf(38, 2), 0x1FFFF, nullptr);
  // 0x1FFFF keeps 0xFFFF, which is -1 as a signed 16-bit number, and -1 * 4096 is -4096.
  EXPECT_EQ(wide.getResourceType().getType(), -4096);
}

TEST_F(SavedBackgroundErrorTest, ASavedErrorComesBackAfterARestartWithEveryField) {
  configuration_.queue().postBackgroundError(fullError(2, 2035), 0);
  CMSavedBackgroundErrorStore store(configuration_);
  ASSERT_EQ(configuration_.queue().saveBackgroundErrors(store).code(), 0u);
  EXPECT_EQ(configuration_.storeRole().workUnitsCommitted(), 1);
  ASSERT_EQ(configuration_.storeRole().records().recordCount(), 1u);
  ASSERT_EQ(configuration_.made().size(), 1u);
  // Copied because the handle is the key for the reload. The item made by the save stays in made_,
  // and load() adds a second one with the same handle.
  const CMConfigHandle stored = configuration_.made()[0]->getHandle();

  configuration_.restart(20);
  CMSavedBackgroundError* loaded = configuration_.load(stored, 2);
  ASSERT_NE(loaded, nullptr);
  // The new queue started empty, so this error can only have come from the loaded item.
  auto error = configuration_.queue().getNextBackgroundError(0, nullptr, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getReturnCode().code(), 0x4217DCu);
  EXPECT_EQ(error->getItemHandle(), handleOf(4, 17));
  EXPECT_EQ(error->getSecondaryHandle(), handleOf(6, 3));
  EXPECT_EQ(error->getTime(), occurred_);
  EXPECT_EQ(error->getApplicationId(), 2);
  EXPECT_EQ(error->getApplicationSpecificOperation(), 7);
  EXPECT_EQ(error->getAgentReturnCode(), 2035);
  EXPECT_EQ(error->getAgentReasonCode(), 9);
  EXPECT_EQ(error->getOperation(), CMBackgroundError::kContactAgent);
  // The error must point to the loaded item, not the one made by the save, since deleting the
  // error removes the item it points to.
  EXPECT_EQ(error->getSavedError(), static_cast<CMSavedErrorItem*>(loaded));

  // The reader deletes the taken error: the item leaves the configuration and the store.
  error.reset();
  const auto& removed = configuration_.factory().removedItems();
  EXPECT_NE(std::find(removed.begin(), removed.end(), loaded), removed.end());
  EXPECT_EQ(configuration_.storeRole().records().recordCount(), 0u);
}

TEST_F(SavedBackgroundErrorTest, AFailedWriteBacksTheWorkUnitOut) {
  configuration_.storeRole().records().setFailWrites(true);
  configuration_.queue().postBackgroundError(fullError(0, 1), 0);
  CMSavedBackgroundErrorStore store(configuration_);
  // The failed write comes back as the result of the save, and no record may be left behind.
  EXPECT_EQ(configuration_.queue().saveBackgroundErrors(store).code(), 0x421777u);
  EXPECT_EQ(configuration_.storeRole().records().recordCount(), 0u);
}

}  // namespace saved_background_error_test
