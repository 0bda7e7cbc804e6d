#include "foundation/thread_table.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/recoverable_thread.h"
#include "tests/support/scoped_setting.h"

namespace thread_table_test {

// A thread object standing for a thread of a given id, never started.
class IdThread : public CMRecoverableThread {
 public:
  explicit IdThread(std::uint32_t id) : CMRecoverableThread(nullptr, nullptr, 0) { setThreadId(id); }
};

// Exposes the slot lookup.
class InspectableTable : public CMThreadTable {
 public:
  using CMThreadTable::find;
};

TEST(ThreadTableTest, CapacityFromSetting) {
  struct Case {
    const char* value;
    int capacity;
  };
  const Case cases[] = {{"2", 2}, {"0", 512}, {"-4", 512}, {"many", 512}, {"17", 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zebtest::ScopedSetting setting("ZEB_MAX_THREADS", c.value);
    CMThreadTable table;
    EXPECT_EQ(table.getCapacity(), c.capacity);
  }
}

// A capacity below what the table's owner needs would leave one of its threads waiting
// for a slot for ever: refused with a line on standard error, the default taken.
TEST(ThreadTableTest, ACapacityBelowTheOwnersNeedIsRefused) {
  struct Case {
    const char* value;
    int capacity;
    bool said;
  };
  const Case cases[] = {{"1", 512, true}, {"4", 512, true}, {"5", 5, false}, {"6", 6, false}, {"0", 512, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zebtest::ScopedSetting setting("ZEB_MAX_THREADS", c.value);
    ::testing::internal::CaptureStderr();
    CMThreadTable table(5);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(table.getCapacity(), c.capacity);
    const std::string expected = std::string("zebhost: setting ZEB_MAX_THREADS=") + c.value +
                                 " refused: below the 5 threads the configuration manager needs; using 512\n";
    EXPECT_EQ(said, c.said ? expected : "");
  }
}

TEST(ThreadTableTest, InsertFindRemoveAndSlotReuse) {
  InspectableTable table;
  IdThread a(101), b(102), c(103);
  table.insert(&a);
  table.insert(&b);
  std::uint32_t id = 102;
  EXPECT_EQ(table.findThread(&id), &b);
  EXPECT_EQ(table.numThreads(), 2);
  EXPECT_EQ(table.remove(&a), 1);
  EXPECT_EQ(table.remove(&a), 0) << "not in the table";
  table.insert(&c);
  id = 103;
  EXPECT_EQ(table.find(&id), 0) << "slot 0 reused";
  EXPECT_EQ(table.getUsedSlots(), 2);
  EXPECT_EQ(table.remove(&b), 1);
  EXPECT_EQ(table.remove(&c), 0) << "the last one leaves";
  id = 101;
  EXPECT_EQ(table.findThread(&id), nullptr);
}

TEST(ThreadTableTest, HostThreadNeverAdoptedIsNotFound) {
  CMThreadTable table;
  std::thread([&] { EXPECT_EQ(table.findCurrentThread(), nullptr); }).join();
}

// Waits (without sleeping) until `n` threads queue for a slot.
void awaitWaiters(const CMThreadTable& table, int n) {
  while (table.numWaiters() != n) std::this_thread::yield();
}

TEST(ThreadTableTest, FullTableReleasesWaitersInOrder) {
  zebtest::ScopedSetting setting("ZEB_MAX_THREADS", "2");
  CMThreadTable table;
  IdThread a(1), b(2), first(3), second(4);
  table.insert(&a);
  table.insert(&b);

  std::mutex orderMutex;
  std::vector<int> order;
  auto waiter = [&](IdThread* t, int name) {
    table.insert(t);
    std::lock_guard<std::mutex> hold(orderMutex);
    order.push_back(name);
  };
  std::thread w1(waiter, &first, 1);
  awaitWaiters(table, 1);
  std::thread w2(waiter, &second, 2);
  awaitWaiters(table, 2);
  EXPECT_EQ(table.numThreads(), 2);

  EXPECT_EQ(table.remove(&a), 1);
  w1.join();
  EXPECT_EQ(order, std::vector<int>{1}) << "one removal admits one waiter, the first that came";
  EXPECT_EQ(table.numWaiters(), 1);
  std::uint32_t id = 3;
  EXPECT_EQ(table.findThread(&id), &first);

  EXPECT_EQ(table.remove(&b), 1);
  w2.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(table.numThreads(), 2);
  EXPECT_EQ(table.getUsedSlots(), 2) << "freed slots were reused";
}

// Keepers only wait for work: asked, each is told once through its wake-up and unlisted,
// and a stop's asking lists none again.
TEST(ThreadTableTest, KeepersAreAskedOnceAndAStopListsNoneAgain) {
  zebtest::ScopedSetting setting("ZEB_MAX_THREADS", "8");
  CMThreadTable table;
  int wokenA = 0;
  int wokenB = 0;
  CMThreadTable::Keeper a;
  a.wake = [&] { ++wokenA; };
  CMThreadTable::Keeper b;
  b.wake = [&] { ++wokenB; };
  ASSERT_TRUE(table.addKeeper(a));
  ASSERT_TRUE(table.addKeeper(b));
  table.removeKeeper(b);
  table.askKeepersToLetGo(false);
  EXPECT_TRUE(a.asked.load());
  EXPECT_EQ(wokenA, 1);
  EXPECT_FALSE(b.asked.load()) << "an unlisted keeper is not asked";
  EXPECT_EQ(wokenB, 0);
  table.askKeepersToLetGo(false);
  EXPECT_EQ(wokenA, 1) << "an asked keeper is unlisted";

  ASSERT_TRUE(table.addKeeper(a)) << "after an asking for room, keeping starts again";
  EXPECT_FALSE(a.asked.load());
  table.askKeepersToLetGo(true);
  EXPECT_TRUE(a.asked.load());
  EXPECT_EQ(wokenA, 2);
  EXPECT_FALSE(table.addKeeper(b)) << "after a stop's asking";
}

// Keepers take at most a quarter of the slots.
TEST(ThreadTableTest, KeepersTakeAtMostAQuarterOfTheSlots) {
  zebtest::ScopedSetting setting("ZEB_MAX_THREADS", "8");
  CMThreadTable table;
  CMThreadTable::Keeper keepers[3];
  EXPECT_TRUE(table.addKeeper(keepers[0]));
  EXPECT_TRUE(table.addKeeper(keepers[1]));
  EXPECT_FALSE(table.addKeeper(keepers[2]));
  table.removeKeeper(keepers[0]);
  EXPECT_TRUE(table.addKeeper(keepers[2]));
}

// A thread that finds the table full asks the keepers to make room, and gets the slot a
// keeper frees on being asked.
TEST(ThreadTableTest, AFullTableAsksTheKeepersForRoom) {
  zebtest::ScopedSetting setting("ZEB_MAX_THREADS", "4");
  CMThreadTable table;
  IdThread a(1), b(2), c(3), kept(4), newcomer(5);
  table.insert(&a);
  table.insert(&b);
  table.insert(&c);
  table.insert(&kept);
  CMThreadTable::Keeper keeper;
  // The keeper's own thread lets go when woken; here the wake-up does it (it runs under
  // the table's recursive mutex, as the removal does).
  keeper.wake = [&] { table.remove(&kept); };
  ASSERT_TRUE(table.addKeeper(keeper));
  std::thread waiter([&] { table.insert(&newcomer); });
  waiter.join();
  EXPECT_TRUE(keeper.asked.load());
  std::uint32_t id = 5;
  EXPECT_EQ(table.findThread(&id), &newcomer);
  id = 4;
  EXPECT_EQ(table.findThread(&id), nullptr);
}

}  // namespace thread_table_test
