// The pools of prepared requests over the real SQL engine: one set per thru node and
// request type, five requests a set, borrowers beyond five waiting oldest first, requests
// that may not be reused deleted at their return, type 666, the single-thread setting and
// a closed path. Threads meet through the pool's own events and futures, never sleeps.

#include "agents/sql_resource_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/sql_statements.h"
#include "tests/support/capture_trace.h"
#include "tests/support/sql_test_path.h"

namespace sql_resource_manager_test {

using zebtest::SqlTestPath;

constexpr int kProperties = CMSQLStatements::kAgentProperties;

// Returns once `count` callers wait on the set; the waiter count is the set's own.
void untilWaiting(const CM_SQL_Request_Set& set, int count) {
  while (set.waiting() < count) std::this_thread::yield();
}

class SqlPoolTest : public ::testing::Test {
 protected:
  // The text is a temporary string that lives until the call returns, which covers the time a
  // borrower spends waiting. With all five requests lent the call blocks, so a sixth borrow needs
  // a thread of its own.
  CM_SQL_EngineRequest* borrow(int type = kProperties,
                               const char* thruNode = SqlTestPath::kAgentNode) {
    return sql.manager().getEngineRequest(type, SqlTestPath::agentText(type).c_str(), thruNode);
  }
  // Borrows the set's five requests.
  std::vector<CM_SQL_EngineRequest*> borrowAll() {
    std::vector<CM_SQL_EngineRequest*> all;
    // Call this only while none of the set's requests is lent. Otherwise the loop would wait on
    // its own thread for a return that thread can no longer make.
    for (int i = 0; i < CM_SQL_ThruNodePool::kRequestsPerSet; ++i) all.push_back(borrow());
    return all;
  }

  SqlTestPath sql;
};

// A set is looked up by request type within its thru node's pool, so the second text is not used:
// its borrower gets another request of the set made from the first text.
TEST_F(SqlPoolTest, TwoTextsOfOneTypeShareTheSetOfTheFirst) {
  CM_SQL_EngineRequest* first = borrow();
  const std::string other = SqlTestPath::substituteTokens(
      "SELECT RC, REASON FROM &APP&.&PROPERTIES& AT(\"@\") WHERE ORIGINNODE = ? AND REQTYPE = ?");
  CM_SQL_EngineRequest* second =
      sql.manager().getEngineRequest(kProperties, other.c_str(), SqlTestPath::kAgentNode);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->getRequestSet(), second->getRequestSet());
  EXPECT_EQ(sql.manager().pools(), 1);
  EXPECT_EQ(first->getThruNodePool()->sets(), 1);
  // The second text goes from REASON straight to FROM, so finding ATTRBLOB at the very start
  // proves that the set kept the first text.
  EXPECT_EQ(second->getRequestSet()->getText().find("SELECT RC, REASON, ATTRBLOB"), 0u);
  sql.manager().doneWith(first);
  sql.manager().doneWith(second);
}

TEST_F(SqlPoolTest, EachThruNodeHasItsOwnSetWithItsOwnNodeInTheText) {
  ASSERT_TRUE(sql.agents().add("NODEB", std::make_shared<zebtest::ScriptedAgentEndpoint>()));
  CM_SQL_EngineRequest* a = borrow(kProperties, "NODEA");
  CM_SQL_EngineRequest* b = borrow(kProperties, "NODEB");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->getThruNodePool(), b->getThruNodePool());
  EXPECT_NE(a->getRequestSet(), b->getRequestSet());
  EXPECT_STREQ(a->getThruNodeName(), "NODEA");
  EXPECT_STREQ(b->getThruNodeName(), "NODEB");
  // The at sign between the quotes of the shared text is replaced separately for each set, so
  // neither node's text can reach the other's agent.
  EXPECT_NE(a->getRequestSet()->getText().find("AT(\"NODEA\")"), std::string::npos);
  EXPECT_NE(b->getRequestSet()->getText().find("AT(\"NODEB\")"), std::string::npos);
  EXPECT_EQ(sql.manager().pools(), 2);
  sql.manager().doneWith(a);
  sql.manager().doneWith(b);
}

TEST_F(SqlPoolTest, TheThruNodeReplacesTheFirstAtSignOnly) {
  // A null name leaves the sign in place, while an empty name replaces it with nothing. A null
  // text becomes an empty one.
  struct Case {
    const char* thruNode;
    const char* text;
    const char* expected;
  } cases[] = {
      {"NODEA", "AT(\"@\") X @", "AT(\"NODEA\") X @"},
      {"NODEA", "no sign", "no sign"},
      {nullptr, "AT(\"@\")", "AT(\"@\")"},
      {"", "AT(\"@\")", "AT(\"\")"},
      {"NODEA", nullptr, ""},
  };
  for (const Case& c : cases) {
    // The expected text names the case because it is never null, unlike the other two fields.
    SCOPED_TRACE(c.expected);
    CM_SQL_ThruNodePool pool(&sql.manager(), c.thruNode);
    const CM_SQL_Request_Set set(kProperties, c.text, &pool, CM_SQL_ThruNodePool::kRequestsPerSet);
    EXPECT_EQ(set.getText(), c.expected);
  }
}

// Pools compare by name alone, with case counting: the manager plays no part, and two pools
// without a name are equal. Sets compare by type alone, so types 11 and 11 match despite the texts
// "one" and "two".
TEST_F(SqlPoolTest, PoolsAndSetsAreEqualByNameAndByType) {
  const CM_SQL_ThruNodePool a(&sql.manager(), "NODEA");
  const CM_SQL_ThruNodePool a2(nullptr, "NODEA");
  const CM_SQL_ThruNodePool lower(nullptr, "nodea");
  const CM_SQL_ThruNodePool none(nullptr, nullptr);
  const CM_SQL_ThruNodePool none2(nullptr, nullptr);
  EXPECT_TRUE(a.isEqual(&a2));
  EXPECT_FALSE(a.isEqual(&lower));
  EXPECT_FALSE(a.isEqual(&none));
  EXPECT_TRUE(none.isEqual(&none2));
  const CM_SQL_Request_Set s1(11, "one", nullptr, 5);
  const CM_SQL_Request_Set s2(11, "two", nullptr, 5);
  const CM_SQL_Request_Set s3(12, "one", nullptr, 5);
  EXPECT_TRUE(s1.isEqual(&s2));
  EXPECT_FALSE(s1.isEqual(&s3));
  // The other object here is a pool, not a set, and a different kind of object is never equal to a
  // set.
  EXPECT_FALSE(s1.isEqual(&a));
}

TEST_F(SqlPoolTest, TheSixthBorrowerWaitsAndWaitersAreServedOldestFirst) {
  std::vector<CM_SQL_EngineRequest*> lent = borrowAll();
  for (CM_SQL_EngineRequest* request : lent) ASSERT_NE(request, nullptr);
  const CM_SQL_Request_Set& set = *lent[0]->getRequestSet();
  EXPECT_EQ(set.requests(), 5);

  std::promise<CM_SQL_EngineRequest*> firstGot;
  std::promise<CM_SQL_EngineRequest*> secondGot;
  std::thread first([&] { firstGot.set_value(borrow()); });
  // The second thread starts only once the first is counted as waiting. Without this step the
  // order of the queue, and so the expected owner of each return, would be left to chance.
  untilWaiting(set, 1);
  std::thread second([&] { secondGot.set_value(borrow()); });
  untilWaiting(set, 2);

  sql.manager().doneWith(lent[3]);
  std::future<CM_SQL_EngineRequest*> firstRequest = firstGot.get_future();
  // The very request that was returned goes to the oldest waiter, and the count stays at five
  // because nothing new was made.
  EXPECT_EQ(firstRequest.get(), lent[3]);
  EXPECT_EQ(set.waiting(), 1);
  EXPECT_EQ(set.requests(), 5);

  sql.manager().doneWith(lent[1]);
  EXPECT_EQ(secondGot.get_future().get(), lent[1]);
  first.join();
  second.join();
  // The two requests returned above were lent again to the threads, so all five are out at this
  // point and each is owed one return.
  for (CM_SQL_EngineRequest* request : lent) sql.manager().doneWith(request);
  EXPECT_EQ(set.waiting(), 0);
}

// Returns in a burst while the waiters woken for them are still on their way: every
// waiter gets a request of its own (the one woken wakes the next while requests are
// left), and no request is lent twice. Many rounds, so that returns land before, while
// and after a woken waiter looks.
TEST_F(SqlPoolTest, ABurstOfReturnsReachesEveryWaiter) {
  constexpr int kWaiters = 3;
  constexpr int kRounds = 40;
  std::vector<CM_SQL_EngineRequest*> lent = borrowAll();
  const CM_SQL_Request_Set& set = *lent[0]->getRequestSet();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Sized before the threads start, because they hold references into it and it must not grow
    // under them.
    std::vector<std::promise<CM_SQL_EngineRequest*>> got(kWaiters);
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
      // The index is captured by value, since the loop changes its own copy while the threads run.
      waiters.emplace_back([&, w] { got[static_cast<std::size_t>(w)].set_value(borrow()); });
    }
    // All three waiters are queued before the first return, so the three returns come as one
    // burst. The other two requests, lent[3] and lent[4], stay lent throughout.
    untilWaiting(set, kWaiters);
    for (int i = 0; i < kWaiters; ++i) sql.manager().doneWith(lent[static_cast<std::size_t>(i)]);
    std::vector<CM_SQL_EngineRequest*> taken;
    // A waiter that is never woken shows here as a test that hangs, not as a failed expectation.
    for (std::promise<CM_SQL_EngineRequest*>& promise : got) taken.push_back(promise.get_future().get());
    for (std::thread& thread : waiters) thread.join();
    for (CM_SQL_EngineRequest* request : taken) {
      ASSERT_NE(request, nullptr);
      EXPECT_EQ(request->inUse(), 1);
    }
    // Sorting puts equal pointers side by side, which std::unique needs in order to find a request
    // that was lent twice.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end());
    EXPECT_EQ(set.waiting(), 0);
    EXPECT_EQ(set.requests(), 5);
    // The waiters' requests become the first ones lent for the next round.
    for (int i = 0; i < kWaiters; ++i) lent[static_cast<std::size_t>(i)] = taken[static_cast<std::size_t>(i)];
  }
  for (CM_SQL_EngineRequest* request : lent) sql.manager().doneWith(request);
}

TEST_F(SqlPoolTest, ARequestThatMayNotBeReusedIsDeletedAndTheWaiterMakesAFreshOne) {
  std::vector<CM_SQL_EngineRequest*> lent = borrowAll();
  const CM_SQL_Request_Set& set = *lent[0]->getRequestSet();
  std::promise<CM_SQL_EngineRequest*> got;
  std::thread waiter([&] { got.set_value(borrow()); });
  untilWaiting(set, 1);

  zebhost::AgentReply refused;
  // An open that ends with this status marks the request as not reusable, which is what makes its
  // return delete it.
  refused.openStatus = 445;
  sql.agent().setReply(refused);
  EXPECT_EQ(lent[2]->Open(), 445);
  EXPECT_EQ(lent[2]->okToReuse(), 0);
  // The deletion frees a place in the set: the count drops from five to four, and the woken waiter
  // finds nothing to take and makes the fifth. The pointer lent[2] is dead from here on.
  sql.manager().doneWith(lent[2]);

  CM_SQL_EngineRequest* fresh = got.get_future().get();
  waiter.join();
  ASSERT_NE(fresh, nullptr);
  // The fresh request is checked by its state and not by comparing pointers, because the new
  // object may get the address of the deleted one.
  EXPECT_EQ(fresh->okToReuse(), 1);
  EXPECT_EQ(fresh->inUse(), 1);
  EXPECT_EQ(set.requests(), 5);
  sql.manager().doneWith(fresh);
  // Index 2 is left out because that request no longer exists.
  for (int i : {0, 1, 3, 4}) sql.manager().doneWith(lent[i]);
}

// Borrowers that take a returned request while others make new ones in the same set:
// each keeps a whole request of its own. A fresh set every round, so that the set's list
// grows under the borrowers again; the threads meet only through the pool.
TEST_F(SqlPoolTest, BorrowersRacingWhileTheSetGrowsEachKeepARequestOfTheirOwn) {
  // Eight threads compete for five requests, so up to three of them wait while others borrow, mark
  // and return. Each round makes 48 borrows on a new set.
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  constexpr int kBorrows = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string node = "ROUND" + std::to_string(round);
    // A node name not used before gives the round a new pool, and with it a set that starts
    // without requests.
    ASSERT_TRUE(sql.agents().add(node.c_str(), std::make_shared<zebtest::ScriptedAgentEndpoint>()));
    // Holds every thread until all eight are running, so that the first borrows fall together,
    // while the set is still growing.
    std::latch start(kThreads);
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string mine = "T" + std::to_string(t);
        start.arrive_and_wait();
        for (int i = 0; i < kBorrows; ++i) {
          CM_SQL_EngineRequest* request = borrow(kProperties, node.c_str());
          // The null test comes first because the other two conditions use the request. The marker
          // carries the thread's own name, such as "T3", for the check below.
          if (request == nullptr || request->inUse() != 1 ||
              request->setParmMarker(0, mine.c_str()) != 1) {
            faults.fetch_add(1, std::memory_order_relaxed);
            continue;
          }
          // A request lent twice at once shows the other borrower's marker here.
          const CMSQLVariable& marker = request->getInputSQLDA()->variables[0];
          if (std::string(static_cast<const char*>(marker.data), marker.length) != mine) {
            faults.fetch_add(1, std::memory_order_relaxed);
          }
          sql.manager().doneWith(request);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // The joins order every increment before this read, so the relaxed counter is exact here.
    EXPECT_EQ(faults.load(), 0);
  }
}

TEST_F(SqlPoolTest, ReturnedRequestsAreLentAgainWithEmptyMarkers) {
  CM_SQL_EngineRequest* request = borrow();
  ASSERT_EQ(request->setParmMarker(0, "NODEA"), 1);
  EXPECT_EQ(request->inUse(), 1);
  sql.manager().doneWith(request);
  // The request may still be looked at after its return because a reusable one stays in the set
  // and is not deleted.
  EXPECT_EQ(request->inUse(), 0);
  CM_SQL_EngineRequest* again = borrow();
  EXPECT_EQ(again, request);
  const CMSQLVariable& marker = again->getInputSQLDA()->variables[0];
  // Both the length and the first byte are cleared, so the last borrower's "NODEA" cannot be read
  // through either.
  EXPECT_EQ(marker.length, 0);
  EXPECT_EQ(static_cast<const char*>(marker.data)[0], '\0');
  sql.manager().doneWith(again);
}

// Type 666 skips the search for an existing set but files the new one under type 1. The request
// then has type 1's number, name and marker name, and the sets pile up in the one pool without a
// thru node.
TEST_F(SqlPoolTest, Type666MakesANewSetOfType1EveryTime) {
  const char* text = CMSQLStatements::text(CMSQLStatements::kNodeOnline);
  CM_SQL_EngineRequest* first = sql.manager().getEngineRequest(666, text, nullptr);
  CM_SQL_EngineRequest* second = sql.manager().getEngineRequest(666, text, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->getRequestSet(), second->getRequestSet());
  EXPECT_EQ(first->getThruNodePool()->sets(), 2);
  for (CM_SQL_EngineRequest* request : {first, second}) {
    EXPECT_EQ(request->getRequestSet()->getRequestType(), 1);
    EXPECT_EQ(request->getRequestId(), 1);
    EXPECT_STREQ(request->getRequestName(), "Select Node Status Specific");
    EXPECT_STREQ(request->getParmMarkerName(0), "NODE");
    sql.manager().doneWith(request);
  }
  // Type 1 asked for by its own number finds the first of them.
  CM_SQL_EngineRequest* one = sql.manager().getEngineRequest(1, text, nullptr);
  // Both sets now match type 1, and the search stops at the one that was added first.
  EXPECT_EQ(one->getRequestSet(), first->getRequestSet());
  sql.manager().doneWith(one);
}

TEST_F(SqlPoolTest, DeletingTheManagerWakesWaitersWithNull) {
  std::vector<CM_SQL_EngineRequest*> lent = borrowAll();
  const CM_SQL_Request_Set& set = *lent[0]->getRequestSet();
  std::promise<CM_SQL_EngineRequest*> got;
  std::thread waiter([&] { got.set_value(borrow()); });
  // The borrower must really be waiting before the manager goes, or the test would not reach the
  // wake-up it is about.
  untilWaiting(set, 1);
  // The five lent requests are not returned afterwards, and neither they nor the set may be used
  // from here on, as they belong to the manager's pools.
  sql.deleteManager();
  EXPECT_EQ(got.get_future().get(), nullptr);
  waiter.join();
}

TEST_F(SqlPoolTest, ARequestTheEngineCannotMakeIsNotLentNorCounted) {
  const char* refused = "SELECT NOSUCH FROM TAPP.PROPERTIES AT(\"NODEA\") WHERE ORIGINNODE = ?";
  // Has to exist before the call, since it catches the messages the call writes.
  zebtest::CapturingTraceSink sink;
  EXPECT_EQ(sql.manager().getEngineRequest(kProperties, refused, SqlTestPath::kAgentNode), nullptr);
  // Two messages are expected for the one refusal: the access plan reports that it could not be
  // created, then the request reports that it has no plan. The first is matched only up to RC, so
  // the test does not depend on the engine's code.
  EXPECT_TRUE(
      sink.contains("ZEBCM004E Internal Error 3:(SQL_CREATE_PLAN_FAIL)- Function "
                    "CM_SQL_AccessPlan::create - RC"));
  EXPECT_TRUE(sink.contains(
      "ZEBCM004E Internal Error 5:(PLAN_COUNT_ZERO)- Function CM_SQL_Request::create - RC 0"));
  // The pool for the thru node is made before the engine is asked, and it stays although no
  // request came of it.
  EXPECT_EQ(sql.manager().pools(), 1);
}

TEST(SqlPathTest, AClosedPathLendsNothing) {
  SqlTestPath sql(nullptr, false);
  EXPECT_EQ(sql.manager().isPathOpen(), 0);
  EXPECT_EQ(sql.manager().getPathHandle(), nullptr);
  EXPECT_EQ(
      sql.manager().getRequest(kProperties, SqlTestPath::agentText(kProperties).c_str(), "NODEA"),
      nullptr);
  // The closed path is noticed before any pool is made, unlike a refused statement, which leaves
  // its pool behind.
  EXPECT_EQ(sql.manager().pools(), 0);
}

TEST(SqlPathTest, SingleThreadSqlIsOnForYesInAnyCaseAndSerialisesOpens) {
  // Only the whole word counts, in any mix of case: "yEs" turns the setting on, while "Y" and
  // "YESS" leave it off just like a missing value.
  struct Case {
    const char* value;
    int on;
  } cases[] = {{"YES", 1},  {"yes", 1}, {"yEs", 1}, {"NO", 0},
               {"YESS", 0}, {"Y", 0},   {"", 0},    {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(not set)");
    // The setting is handed over at construction, so each case needs a path of its own.
    SqlTestPath sql(c.value);
    EXPECT_EQ(sql.manager().isSingleThreadSQL(), c.on);
    // Whether the agent is asked while the opening thread holds the process's open mutex.
    int heldDuringOpen = -1;
    // The agent runs this while Open is in progress, the only time the mutex can be seen held. If
    // the agent were never asked, the value would stay -1 and match neither 0 nor 1.
    sql.agent().onAnswer([&] { heldDuringOpen = sql.manager().openMutexHeld() ? 1 : 0; });
    CM_SQL_EngineRequest* request = sql.manager().getEngineRequest(
        kProperties, SqlTestPath::agentText(kProperties).c_str(), SqlTestPath::kAgentNode);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Open(), 0);
    EXPECT_EQ(heldDuringOpen, c.on);
    // The mutex must be free again once Open returns, or the next open in the process would be
    // stuck.
    EXPECT_FALSE(sql.manager().openMutexHeld());
    sql.manager().doneWith(request);
  }
}

TEST(SqlPathTest, AnEngineThatRefusesThePathLeavesItClosedWithMessage4) {
  zebtest::CapturingTraceSink sink;
  // The tables, the engine and the log are declared before the manager that uses them, so they are
  // destroyed after it.
  zebhost::NodeTable nodes;
  zebhost::AgentEndpointRegistry agents;
  zebhost::SqlEngine engine(nodes, agents);
  CM_Log log;
  CM_SQL_ResourceManager::Services services;
  services.engine = &engine;
  // The engine takes no empty server name.
  CM_SQL_ResourceManager manager("", &log, services);
  // The constructor does not throw when the engine refuses, so callers learn of the failure from
  // isPathOpen and the trace message.
  EXPECT_EQ(manager.isPathOpen(), 0);
  EXPECT_TRUE(
      sink.contains("ZEBCM004E Internal Error 2:(SQL_OPENPATH_FAIL)- Function "
                    "CM_SQL_ResourceManager Constructor - RC"));
}

}  // namespace sql_resource_manager_test
