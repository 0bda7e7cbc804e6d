#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "database/record_count_table.h"

namespace record_count_table_test {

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

// The entries of one item share a run of the table, and removals in any order must
// leave every other entry reachable: a small table (it grows as entries come) with the
// same items under many parents, emptied in an order of its own; once from the smallest
// table, once from one whose length is no power of two, so that runs wrap past its end.
TEST(RecordCountTable, RemovalsKeepEveryOtherEntryFound) {
  for (const std::size_t length : {std::size_t{1}, std::size_t{13}}) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    CMDBHandleTable table(length);
    constexpr int kItems = 3;
    constexpr int kParents = 40;
    auto item = [](int i) { return CMConfigHandle::createPermanentHandle(4, static_cast<unsigned long>(i + 10)); };
    auto parent = [](int p) { return CMConfigHandle::createPermanentHandle(3, static_cast<unsigned long>(p + 1)); };
    for (int i = 0; i < kItems; ++i) {
      for (int p = 0; p < kParents; ++p) table.saveNumRecordsRequired(item(i), parent(p), 1 + i * kParents + p);
    }
    EXPECT_EQ(table.entries(), static_cast<std::size_t>(kItems * kParents));
    std::vector<bool> removed(kItems * kParents, false);
    for (int step = 0; step < kItems * kParents; ++step) {
      const int gone = (step * 37) % (kItems * kParents);  // 37 is prime to 120: each once
      table.saveNumRecordsRequired(item(gone / kParents), parent(gone % kParents), 0);
      removed[static_cast<std::size_t>(gone)] = true;
      auto anyLeft = [&](int i) {
        bool any = false;
        for (int p = 0; p < kParents; ++p) any = any || !removed[static_cast<std::size_t>(i * kParents + p)];
        return any;
      };
      for (int e = 0; e < kItems * kParents; ++e) {
        SCOPED_TRACE(::testing::Message() << "step " << step << " entry " << e);
        const int expected = removed[static_cast<std::size_t>(e)] ? 0 : 1 + e;
        EXPECT_EQ(table.getNumRecordsRequired(item(e / kParents), parent(e % kParents)), expected);
        // The one look a write takes answers both questions as they are asked apart.
        const CMDBHandleTable::Lookup found = table.lookUp(item(e / kParents), parent(e % kParents));
        EXPECT_EQ(found.count, expected);
        EXPECT_EQ(found.itemHasEntry, anyLeft(e / kParents));
      }
      EXPECT_EQ(table.hasEntryOf(item(gone / kParents)), anyLeft(gone / kParents));
    }
    EXPECT_EQ(table.entries(), 0u);
    EXPECT_FALSE(table.hasEntryOf(item(0)));
    EXPECT_FALSE(table.lookUp(item(0), parent(0)).itemHasEntry);
  }
}

// Room made for a start-up's entries keeps what the table held, and holds that many
// entries, and an eighth more, without growing again; it is sized to the count, not to
// the next power of two (which would leave up to half the slots of a large table
// empty); a smaller reservation changes nothing.
TEST(RecordCountTable, ARoomMadeAtOnceHoldsTheEntriesWithoutGrowing) {
  for (const std::size_t entries : {std::size_t{1000}, std::size_t{70000}}) {
    SCOPED_TRACE(::testing::Message() << entries << " entries");
    CMDBHandleTable table(8);
    auto item = [](int i) { return CMConfigHandle::createPermanentHandle(4, static_cast<unsigned long>(i + 1)); };
    table.saveNumRecordsRequired(item(0), kParent, 7);
    table.reserve(entries);
    const std::size_t room = table.capacity();
    EXPECT_GE(room, entries + entries / 8);
    EXPECT_LE(room, entries + entries / 8 + 1);
    EXPECT_EQ(table.getNumRecordsRequired(item(0), kParent), 7);
    for (int i = 1; i < static_cast<int>(entries); ++i) table.saveNumRecordsRequired(item(i), kParent, 1 + i % 5);
    EXPECT_EQ(table.entries(), entries);
    EXPECT_EQ(table.capacity(), room);
    for (int i = 1; i < static_cast<int>(entries); ++i) ASSERT_EQ(table.getNumRecordsRequired(item(i), kParent), 1 + i % 5);
    table.reserve(10);
    EXPECT_EQ(table.capacity(), room);
    table.saveNumRecordsRequired(item(static_cast<int>(room) + 5), kParent, 1);
    for (int i = static_cast<int>(entries); i < static_cast<int>(room); ++i) table.saveNumRecordsRequired(item(i), kParent, 2);
    EXPECT_GT(table.capacity(), room);
    EXPECT_EQ(table.getNumRecordsRequired(item(0), kParent), 7);
    EXPECT_EQ(table.getNumRecordsRequired(item(static_cast<int>(room) - 1), kParent), 2);
  }
}

// The counts of one read go in together, each as it would alone: new entries past the
// table's first size, a changed count, a count the table holds, and a 0 that removes.
TEST(RecordCountTable, TheCountsOfOneReadGoInAsEachWouldAlone) {
  constexpr int kItems = 100;
  auto item = [](int i) { return CMConfigHandle::createPermanentHandle(4, static_cast<unsigned long>(i + 1)); };
  CMDBHandleTable table(8);
  table.saveNumRecordsRequired(item(0), kParent, 3);
  table.saveNumRecordsRequired(item(1), kParent, 4);
  table.saveNumRecordsRequired(item(2), kParent, 5);
  std::vector<CMDBHandleTable::Count> read{{item(0), kParent, 3}, {item(1), kParent, 6}, {item(2), kParent, 0}};
  for (int i = 3; i < kItems; ++i) read.push_back({item(i), i % 2 == 0 ? kParent : kOtherParent, 1 + i % 7});
  table.saveNumRecordsRequired(read);
  EXPECT_EQ(table.entries(), static_cast<std::size_t>(kItems - 1));
  EXPECT_EQ(table.getNumRecordsRequired(item(0), kParent), 3);
  EXPECT_EQ(table.getNumRecordsRequired(item(1), kParent), 6);
  EXPECT_EQ(table.getNumRecordsRequired(item(2), kParent), 0);
  EXPECT_FALSE(table.hasEntryOf(item(2)));
  for (int i = 3; i < kItems; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.getNumRecordsRequired(item(i), i % 2 == 0 ? kParent : kOtherParent), 1 + i % 7);
    EXPECT_EQ(table.getNumRecordsRequired(item(i), i % 2 == 0 ? kOtherParent : kParent), 0);
  }
  table.saveNumRecordsRequired(std::span<const CMDBHandleTable::Count>());
  EXPECT_EQ(table.entries(), static_cast<std::size_t>(kItems - 1));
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

}  // namespace record_count_table_test
