#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "database/record_count_table.h"

namespace {

const CMConfigHandle kParent = CMConfigHandle::createPermanentHandle(3, 1);
const CMConfigHandle kOtherParent = CMConfigHandle::createPermanentHandle(3, 2);
const CMConfigHandle kItem = CMConfigHandle::createPermanentHandle(4, 3);

TEST(RecordCountTable, CountsPerItemUnderItsParent) {
  CMDBHandleTable table(CMDBHandleTable::kDataBaseBuckets);
  // Never read or written: 0, so a first update becomes an insert.
  EXPECT_EQ(table.getNumRecordsRequired(kItem, kParent), 0);

  table.saveNumRecordsRequired(kItem, kParent, 2);
  table.saveNumRecordsRequired(kItem, kOtherParent, 5);
  EXPECT_EQ(table.getNumRecordsRequired(kItem, kParent), 2);
  EXPECT_EQ(table.getNumRecordsRequired(kItem, kOtherParent), 5);
  table.saveNumRecordsRequired(kItem, kParent, 3);
  EXPECT_EQ(table.getNumRecordsRequired(kItem, kParent), 3);
  EXPECT_EQ(table.entries(), 2u);

  table.saveNumRecordsRequired(kItem, kParent, 0);
  EXPECT_EQ(table.getNumRecordsRequired(kItem, kParent), 0);
  EXPECT_EQ(table.getNumRecordsRequired(kItem, kOtherParent), 5);
  EXPECT_EQ(table.entries(), 1u);
  table.saveNumRecordsRequired(kItem, kParent, 0);  // removing what is not there
  EXPECT_EQ(table.entries(), 1u);
  table.saveNumRecordsRequired(kItem, kOtherParent, 5);  // the count it holds
  EXPECT_EQ(table.getNumRecordsRequired(kItem, kOtherParent), 5);
  EXPECT_EQ(table.entries(), 1u);
}

TEST(RecordCountTable, EntriesCompareByBothHandles) {
  const CMDBHandle entry(kItem, kParent, 2);
  EXPECT_TRUE(entry == CMDBHandle(kItem, kParent, 9));
  EXPECT_FALSE(entry == CMDBHandle(kItem, kOtherParent, 2));
  const CMDBHandle same(kItem, kParent, 1);
  EXPECT_TRUE(entry.isEqual(&same));
  EXPECT_FALSE(entry.isEqual(&kItem));
  EXPECT_EQ(entry.hash(), kItem.hash());
  EXPECT_EQ(entry.isA(), 32712);
}

// Writers enter counts while readers look them up, as the store and its readers do.
TEST(RecordCountTable, IsSafeFromSeveralThreads) {
  CMDBHandleTable table;
  constexpr int kThreads = 4;
  constexpr int kItems = 200;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kItems; ++i) {
        const CMConfigHandle item = CMConfigHandle::createPermanentHandle(4, static_cast<unsigned long>(t * kItems + i + 1));
        table.saveNumRecordsRequired(item, kParent, i + 1);
        EXPECT_EQ(table.getNumRecordsRequired(item, kParent), i + 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(table.entries(), static_cast<std::size_t>(kThreads * kItems));
}

}  // namespace
