/*
 * Exercises background transactions in two ways: searches over a small tree of test items, and the
 * bounded result queue between a worker and its reader. A transaction is configured first, then
 * launched, and its results are collected through getStatus, which moves them to the caller and
 * reports how far the run has come. The queue tests use a transaction that only counts, with a
 * latch that tells the test when the worker has reached its last result.
 */
#include "manager/background_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/found_object.h"
#include "objectmodel/framework_attributes.h"
#include "tests/support/handles.h"
#include "tests/support/test_item.h"
#include "tests/support/test_ports.h"

namespace background_transaction_test {

using zebtest::handleOf;
using zebtest::TestItem;

// Runs the transaction to its end and answers the names of its hits, in order.
std::vector<std::string> hitsOf(CMBackgroundTransaction& transaction) {
  // The launch has to come first: waiting on a transaction that was never launched returns at
  // once.
  transaction.launch();
  transaction.waitUntilComplete();
  std::vector<std::unique_ptr<CMCollectable>> results;
  // The first 0 sets no limit on the number of results and the second asks not to wait, as the run
  // has already ended.
  EXPECT_EQ(transaction.getStatus(results, 0, 0), CMBackgroundTransaction::kComplete);
  std::vector<std::string> names;
  for (const auto& result : results) names.push_back(static_cast<CMFoundObject&>(*result).getName());
  return names;
}

CMAttribute numberAttribute(short number, const char* value) {
  CMAttribute attribute(number, 0);
  attribute.setValue(std::string_view(value));
  return attribute;
}

// SYS-A (with group G holding) and sys-b at the top of the defined tree.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the two roots are held by a unique_ptr. The items below them are made with their parent
    // and kept here as plain pointers, which the fixture does not delete.
    systemA = new TestItem(CMObjectType(2), handleOf(2, 1), nullptr, "SYS-A", nullptr, 0, 3);
    rootA.reset(systemA);
    systemB = new TestItem(CMObjectType(2), handleOf(2, 2), nullptr, "sys-b", nullptr, 0, 3);
    rootB.reset(systemB);
    group = new TestItem(CMObjectType(3), handleOf(3, 3), systemA, "G");
    r10 = new TestItem(CMObjectType(4), handleOf(4, 4), group, "R-10");
    r9 = new TestItem(CMObjectType(4), handleOf(4, 5), group, "R-9");
    // The values 10 and 9 are chosen because text order and number order disagree on them: as text
    // "10" sorts before "9".
    r10->setAttribute(numberAttribute(50, "10"), 0, 0, nullptr);
    r9->setAttribute(numberAttribute(50, "9"), 0, 0, nullptr);
    directory.addRoot(systemA);
    directory.addRoot(systemB);
    // Searches may start at a registered handle, such as the group's. The handle handleOf(2, 99)
    // is given to no item, which makes it the missing start.
    directory.registerItem(systemA);
    directory.registerItem(group);
  }

  // Gives back a transaction that is not yet launched, so the caller can still set the search
  // arguments. With lowerLevels 0 only the items directly below the start are looked at; with 1
  // the search from the root also reaches G, R-10 and R-9.
  std::unique_ptr<CMBackgroundSearchTransaction> search(const CMConfigHandle& start, int lowerLevels) {
    auto transaction = std::make_unique<CMBackgroundSearchTransaction>(handleOf(66, 1));
    transaction->setSearchStart(start, CMBackgroundSearchTransaction::kDefinedTree, lowerLevels);
    return transaction;
  }

  // Declared first because the references below are taken from it. It is therefore also destroyed
  // after both roots.
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeBackground& background = configuration.buildBackground();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  std::unique_ptr<TestItem> rootA;
  std::unique_ptr<TestItem> rootB;
  TestItem* systemA = nullptr;
  TestItem* systemB = nullptr;
  TestItem* group = nullptr;
  TestItem* r10 = nullptr;
  TestItem* r9 = nullptr;
};

// An empty handle as start stands for the root of the tree, so the direct hits are the two systems
// and the group stays out.
TEST_F(SearchTest, NoCriteriaFromTheRootGivesTheTopLevelOnly) {
  auto transaction = search(CMConfigHandle(), 0);
  transaction->setSearchArguments(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(hitsOf(*transaction), (std::vector<std::string>{"SYS-A", "sys-b"}));
  EXPECT_EQ(transaction->getCompletionCode(), 0u);
}

TEST_F(SearchTest, NamesAndTypes) {
  struct Case {
    const char* name;
    const char* given;
    int type;
    std::vector<std::string> hits;
  };
  // Type 0 leaves the type open, since the first rows hit items of types 2 and 4 with it. The row
  // "-*" shows that the star anchors the text at the start of the name: four names contain a
  // hyphen, yet none begins with one.
  for (const Case& c : std::vector<Case>{
           {"a name without wildcards is contained, any case", "SYS", 0, {"SYS-A", "sys-b"}},
           {"contained in lower levels too", "r-", 0, {"R-10", "R-9"}},
           {"a trailing star is a prefix", "r*", 0, {"R-10", "R-9"}},
           {"a prefix that none has", "-*", 0, {}},
           {"the object type", nullptr, 3, {"G"}},
       }) {
    SCOPED_TRACE(c.name);
    auto transaction = search(CMConfigHandle(), 1);
    const CMObjectType type(c.type);
    transaction->setSearchArguments(c.given, &type, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(hitsOf(*transaction), c.hits);
  }
}

TEST_F(SearchTest, AttributeOperatorsCompareNumbersAsNumbers) {
  struct Case {
    const char* op;
    const char* value;
    std::vector<std::string> hits;
  };
  // The operator is passed as an attribute of its own beside the value to compare. Operator 4 with
  // 9 finds R-10 because 10 > 9 as numbers, and 5 also takes the equal value; 8 and 9 are the same
  // pair downwards. A value that is no number, such as "nine", matches nothing under operator 4.
  // Operator 1 accepts a wildcard, and 2 gives the items that differ.
  for (const Case& c : std::vector<Case>{
           {"4", "9", {"R-10"}},
           {"5", "9", {"R-10", "R-9"}},
           {"8", "10", {"R-9"}},
           {"9", "9", {"R-9"}},
           {"4", "nine", {}},
           {"1", "1*", {"R-10"}},
           {"2", "10", {"R-9"}},
           {"3", "10", {}},
       }) {
    SCOPED_TRACE(std::string(c.op) + " " + c.value);
    auto transaction = search(group->getHandle(), 0);
    CMAttributeSet criteria;
    criteria.insert(new CMAttribute(numberAttribute(50, c.value)));
    criteria.insert(new CMAttribute(numberAttribute(cmattr::kSearchOperator, c.op)));
    transaction->setSearchArguments(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &criteria);
    EXPECT_EQ(hitsOf(*transaction), c.hits);
  }
}

TEST_F(SearchTest, AMissingStartEndsWith6048) {
  auto transaction = search(handleOf(2, 99), 1);
  transaction->setSearchArguments(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(hitsOf(*transaction).empty());
  // The low 16 bits, 0x17A0, are 6048 in decimal. The run still reaches kComplete, as hitsOf
  // checks, so a failed search is told from an empty one by this code alone.
  EXPECT_EQ(transaction->getCompletionCode(), 0x4217A0u);
}

TEST_F(SearchTest, TheRunIsOneRequestWithTheTransactionAsToken) {
  auto transaction = search(CMConfigHandle(), 0);
  transaction->setSearchArguments(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  hitsOf(*transaction);
  int starts = 0;
  int ends = 0;
  for (const auto& call : background.backgroundCalls()) {
    if (call.token != transaction.get()) continue;
    starts += call.what == "start";
    ends += call.what == "end";
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
}

// A transaction whose operation queues `count` numbered results.
class CountingTransaction : public CMBackgroundTransaction {
 public:
  CountingTransaction(int count, int maxResults) : CMBackgroundTransaction(handleOf(66, 7), maxResults), count_(count) {}
  // The worker runs runInBackground on this object, so it has to be stopped here, before the latch
  // and the counters are destroyed.
  ~CountingTransaction() override { stop(); }
  unsigned runInBackground() override {
    for (int i = 0; i < count_; ++i) {
      // Tells a waiting test that every earlier result has been accepted. With a count of 0 the
      // loop never gets here and a wait on the latch would not return.
      if (i == count_ - 1) atLast.count_down();
      auto* result = new CMFoundObject;
      // A 0 means the result was not taken, so it still belongs to this method and is deleted
      // here. Once accepted, it is handed on by getStatus.
      if (newResult(result) == 0) {
        delete result;
        ++dropped;
        break;
      }
      ++queued;
    }
    return 0;
  }
  std::atomic<int> queued{0};
  std::atomic<int> dropped{0};
  // Counted down just before the last result is offered.
  std::latch atLast{1};

 private:
  int count_;
};

TEST(BackgroundTransactionTest, AFullQueueHoldsTheWorkerUntilTheReaderTakes) {
  zebtest::TestPorts configuration;
  configuration.buildBackground();
  configuration.buildSessions();
  configuration.buildItems();
  CountingTransaction transaction(5, 2);
  transaction.launch();
  std::vector<std::unique_ptr<CMCollectable>> results;
  int taken = 0;
  // Each wait returns what is queued; the worker can never be more than two ahead.
  while (true) {
    results.clear();
    const auto status = transaction.getStatus(results, 0, 1);
    EXPECT_LE(results.size(), 2u);
    // Counted before the status is tested, because the call that reports kComplete can also bring
    // the last results. With room for 2, the 5 results need at least three reads, for example 2, 2
    // and 1.
    taken += static_cast<int>(results.size());
    if (status == CMBackgroundTransaction::kComplete) break;
  }
  EXPECT_EQ(taken, 5);
  EXPECT_EQ(transaction.queued.load(), 5);
}

TEST(BackgroundTransactionTest, StopReleasesABlockedWorkerAndDropsItsResult) {
  zebtest::TestPorts configuration;
  configuration.buildBackground();
  configuration.buildSessions();
  configuration.buildItems();
  CountingTransaction transaction(3, 2);
  transaction.launch();
  // Nobody reads: the third result finds the queue full and waits for room; stop
  // releases the worker, which gives the result up.
  transaction.atLast.wait();
  transaction.stop();
  EXPECT_EQ(transaction.getStatus(), CMBackgroundTransaction::kComplete);
  EXPECT_EQ(transaction.queued.load(), 2);
  EXPECT_EQ(transaction.dropped.load(), 1);
  std::vector<std::unique_ptr<CMCollectable>> results;
  // Stopping drops only the result that was still waiting for room; the two already queued can be
  // read afterwards.
  transaction.getStatus(results, 0, 0);
  EXPECT_EQ(results.size(), 2u);
}

TEST(BackgroundTransactionTest, TheLaunchingSessionKnowsItsTransactionWhileItRuns) {
  zebtest::TestPorts configuration;
  configuration.buildBackground();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  configuration.buildItems();
  CMUserSession session(handleOf(CMObjectType::kUserSession, 1), "alice", CMAffinity(), 1, 0);
  sessions.setActiveSession(&session);
  // With room for one result and nobody reading, the second offer keeps the worker from finishing,
  // so the session is asked while the transaction is certainly still running.
  CountingTransaction transaction(2, 1);
  transaction.launch();
  transaction.atLast.wait();
  EXPECT_EQ(session.getBackgroundTransactions(), std::vector<CMConfigHandle>{transaction.getHandle()});
  transaction.stop();
  EXPECT_TRUE(session.getBackgroundTransactions().empty());
}

TEST(BackgroundTransactionTest, ACountLimitLeavesTheRestQueued) {
  zebtest::TestPorts configuration;
  configuration.buildBackground();
  configuration.buildSessions();
  configuration.buildItems();
  // A maximum of 0 means no bound on the queue. The wait below depends on it, because no one reads
  // until the worker has ended.
  CountingTransaction transaction(3, 0);
  transaction.launch();
  transaction.waitUntilComplete();
  std::vector<std::unique_ptr<CMCollectable>> results;
  // kComplete speaks of the worker, not of the queue: one of the three results is still there. A
  // reader that sets a limit has to read on after seeing it.
  EXPECT_EQ(transaction.getStatus(results, 2, 0), CMBackgroundTransaction::kComplete);
  EXPECT_EQ(results.size(), 2u);
  results.clear();
  transaction.getStatus(results, 0, 0);
  EXPECT_EQ(results.size(), 1u);
}

// No worker exists that could ever signal the end, so the wait must not block. The destructor's
// stop also runs here on a transaction that was never launched.
TEST(BackgroundTransactionTest, WaitingOnANeverLaunchedTransactionReturnsAtOnce) {
  zebtest::TestPorts configuration;
  configuration.buildItems();
  CountingTransaction transaction(1, 1);
  transaction.waitUntilComplete();
  EXPECT_EQ(transaction.getStatus(), CMBackgroundTransaction::kNotStarted);
}

}  // namespace background_transaction_test
