// The background error table over the role fakes, queried as a client queries it through
// the host's table request: queued errors read once each, requests that wait and are
// woken by the next error, several waiting at once, waiters torn down before an error
// comes, errors of deleted items, the sessions' affinities, refused sessions and a
// stopping configuration. And the same waits over the wire: libpq clients of the host's
// SQL front, in this process, whose requests park and are woken by errors the test
// posts (no client statement posts one).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/time.h"
#include "frontend/entries.h"
#include "frontend/request_wrapper.h"
#include "frontend/table_list.h"
#include "host/sqlfront/front_end.h"
#include "host/sqlfront/listener.h"
#include "host/sqlfront/table_request.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/background_error.h"
#include "objectmodel/object_type.h"
#include "tests/support/client_error_queue.h"
#include "tests/support/fake_client.h"
#include "tests/support/framework_thread.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/pg_wire.h"
#include "tests/support/scripted_item.h"
#include "tests/support/table_client.h"
#include "tests/support/test_ports.h"

using zebhost::sqlfront::Caller;
using zebtest::HostTables;
using zebtest::OpenRequest;
using zebtest::ScriptedItem;

namespace background_error_table_test {

constexpr std::uint64_t kConnection = 31;
constexpr std::uint64_t kOtherConnection = 32;

// Managed systems carry the affinity "80": only sessions with that bit see them and
// their errors. Groups and resources carry none.
class FencedItem : public ScriptedItem {
 public:
  using ScriptedItem::ScriptedItem;
  const CMAffinity* getAffinity() const override { return &affinity_; }

 private:
  CMAffinity affinity_{"80"};
};

class BackgroundErrorTableTest : public ::testing::Test {
 protected:
  BackgroundErrorTableTest() {
    ports.buildBackground();
    // The runtime role says whether the configuration stops.
    ports.buildApplications();
    fakes.client().setBackgroundErrors(&errors.queue());
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&group), system, queue}) directory.registerItem(item);
    session = logOn("alice", kConnection, "80");
  }
  ~BackgroundErrorTableTest() override { EXPECT_EQ(errors->set().registeredReaders(), 0); }

  std::string logOn(const char* user, std::uint64_t connection, const char* affinity) {
    const std::string handle = fakes.logOn(user, connection);
    CMUserSession* made = fakes.client().findSession(zebtest::handleOfText(handle));
    EXPECT_NE(made, nullptr);
    if (made != nullptr) made->setAffinity(CMAffinity(affinity));
    return handle;
  }
  static std::string query(const std::string& handle) {
    return "SELECT * FROM ZEBCVTOL WHERE PRB_ACT = 3 AND USER_HNDL = '" + handle + "' AND ORIGINNODE = 'CLIENTNODE'";
  }
  // The request of `handle`'s session (the fixture's by default) from the connection.
  HostTables::Answer run(const std::string& handle = "", std::uint64_t connection = kConnection) {
    HostTables::Answer answer = tables.run(query(handle.empty() ? session : handle), {"alice", connection});
    EXPECT_EQ(answer.failure, "");
    return answer;
  }
  std::unique_ptr<OpenRequest> open(const std::string& handle = "", std::uint64_t connection = kConnection) {
    return std::make_unique<OpenRequest>(tables, query(handle.empty() ? session : handle),
                                         Caller{"alice", connection});
  }
  // Posts an error for clients: the item's code with the agent's codes as given.
  void post(const CMConfigItem* item, unsigned code, int agentCode = 0, const CMConfigItem* second = nullptr) {
    CMBackgroundError::Details details;
    details.time = &when;
    details.second = second;
    details.applicationOperation = 7;
    details.agentReturnCode = agentCode;
    details.agentReasonCode = agentCode + 1;
    details.operation = CMBackgroundError::kContactAgent;
    errors->postBackgroundError(CMBackgroundError(CMReturnCode(code), item, details), 0);
  }
  // The agent codes of the answer's rows, in order.
  static std::vector<std::int32_t> agentCodes(const HostTables::Answer& answer) {
    std::vector<std::int32_t> codes;
    for (std::size_t r = 0; r < answer.rows.size(); ++r) codes.push_back(answer.integer(r, "ERROR_CODE"));
    return codes;
  }
  // Whether the answer came to its end: neither waiting nor failed.
  static bool ended(const HostTables::Answer& answer) { return !answer.waiting && answer.failure.empty(); }
  int queued() { return errors->set().size(); }

  zebtest::TestPorts ports;
  zebtest::FakeDirectory& directory = ports.buildDirectory();
  zebtest::ClientErrorQueue errors{ports};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  // The group holds the others and takes them with it.
  ScriptedItem group{CMObjectType::kManagedSystemGroup, 1, nullptr, "NORTH"};
  CMConfigItem* system = new FencedItem(CMObjectType::kManagedSystem, 2, &group, "ALPHA");
  CMConfigItem* queue = new ScriptedItem(CMObjectType::kResource, 3, system, "Q1");
  const CMTime when{std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(3), std::chrono::day(4)),
                    5, 6, 7, CMTime::Zone::kLocal};
  std::string session;
};

TEST_F(BackgroundErrorTableTest, QueuedErrorsAreReadOnceEachThenTheNextRequestWaits) {
  post(queue, 0x420000 + 6048, 100, system);
  post(system, 0x510007, 200);  // an application's code: the row shows it as it was stored
  const HostTables::Answer result = run();
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_TRUE(ended(result));
  const HostTables::Row first{&result, 0};
  EXPECT_EQ(first.status(), 0x420000 + 6048);
  EXPECT_EQ(first.integer("OPERATION"), CMBackgroundError::kContactAgent);
  EXPECT_EQ(first.integer("APPL_OPERATION"), 7);
  EXPECT_EQ(first.text("TIME_OCCURRED"), ZEB_FormatDateTime(when));
  EXPECT_EQ(first.text("PRIMARY_NAME"), "Q1");
  EXPECT_EQ(first.text("SECONDARY_NAME"), "ALPHA");
  EXPECT_EQ(first.integer("ERROR_CODE"), 100);
  EXPECT_EQ(first.integer("REASON_CODE"), 101);
  EXPECT_EQ(first.text("ORIGINNODE"), fakes.client().originNodeName());
  EXPECT_EQ(first.text("USER_HNDL"), session);
  const HostTables::Row second{&result, 1};
  EXPECT_EQ(second.status(), 0x510007);
  EXPECT_EQ(second.text("PRIMARY_NAME"), "ALPHA");
  EXPECT_EQ(second.text("SECONDARY_NAME"), "");
  EXPECT_EQ(second.integer("ERROR_CODE"), 200);

  // Both were handed out: the next request has nothing and waits; its tear-down takes
  // its callback back.
  const HostTables::Answer next = run();
  EXPECT_TRUE(next.waiting);
  EXPECT_TRUE(next.rows.empty());
  EXPECT_EQ(errors->set().registeredReaders(), 0);
  EXPECT_EQ(queued(), 0);
}

TEST_F(BackgroundErrorTableTest, AWaitingRequestIsWokenByThePostedErrorAndReturnsIt) {
  auto waiting = open();
  EXPECT_TRUE(waiting->drive().waiting);
  EXPECT_TRUE(waiting->answer().rows.empty());
  EXPECT_FALSE(waiting->woken());
  post(queue, 0x420000 + 6003, 1);
  EXPECT_TRUE(waiting->woken());
  // The host drives it again as a first call: the error, then the end.
  const HostTables::Answer& result = waiting->drive();
  EXPECT_TRUE(waiting->ended());
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.integer(0, "STATUS"), 0x420000 + 6003);
  EXPECT_EQ(result.text(0, "PRIMARY_NAME"), "Q1");
}

TEST_F(BackgroundErrorTableTest, EveryWaitingRequestHasItsOwnCallbackAndIsWoken) {
  const std::string other = logOn("bob", kOtherConnection, "80");
  auto first = open();
  auto second = open(other, kOtherConnection);
  ASSERT_TRUE(first->drive().waiting);
  ASSERT_TRUE(second->drive().waiting);
  EXPECT_EQ(errors->set().registeredReaders(), 2);

  // One error wakes both; the one driven first has it, the other waits again.
  post(queue, 0x420000 + 6003, 1);
  EXPECT_TRUE(first->woken());
  EXPECT_TRUE(second->woken());
  EXPECT_EQ(agentCodes(second->drive()), (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(second->ended());
  EXPECT_TRUE(first->drive().waiting);
  EXPECT_TRUE(first->answer().rows.empty());

  // The next error goes to the one still waiting.
  post(queue, 0x420000 + 6003, 2);
  EXPECT_TRUE(first->woken());
  EXPECT_EQ(agentCodes(first->drive()), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(tables.wakeUps(), 3);
  EXPECT_EQ(tables.staleWakeUps(), 0);
}

TEST_F(BackgroundErrorTableTest, AWaiterTornDownIsNeverCalledAndTheErrorStaysForTheNextReader) {
  auto waiting = open();
  ASSERT_TRUE(waiting->drive().waiting);
  waiting->close();  // the client cancelled or went away
  EXPECT_EQ(errors->set().registeredReaders(), 0);
  const int before = tables.wakeUps();
  post(queue, 0x420000 + 6003, 3);
  EXPECT_EQ(tables.wakeUps(), before);
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(agentCodes(run()), (std::vector<std::int32_t>{3}));
}

TEST_F(BackgroundErrorTableTest, AnErrorTakenButNotShownGoesBackWhenTheRequestEnds) {
  post(queue, 0x420000 + 6003, 1);
  post(queue, 0x420000 + 6003, 2);
  // The client reads one row and closes: the second error was already taken for the
  // next row.
  OpenRequest one(tables, query(session), {"alice", kConnection});
  EXPECT_EQ(agentCodes(one.drive(1)), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(queued(), 0);
  one.close();
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(agentCodes(run()), (std::vector<std::int32_t>{2}));
}

TEST_F(BackgroundErrorTableTest, AnErrorOfADeletedItemShowsNoNameForIt) {
  post(queue, 0x420000 + 6003, 4, system);
  // Gone from the configuration: nothing finds it by its handle any more.
  directory.unregisterItem(queue);
  const HostTables::Answer result = run();
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.text(0, "PRIMARY_NAME"), "");
  EXPECT_EQ(result.text(0, "SECONDARY_NAME"), "ALPHA");
  EXPECT_EQ(result.integer(0, "ERROR_CODE"), 4);
}

TEST_F(BackgroundErrorTableTest, ASessionTakesOnlyErrorsOfItemsItsAffinityIncludes) {
  const std::string narrow = logOn("bob", kOtherConnection, "40");
  post(system, 0x420000 + 6003, 1);   // fenced: "80"
  post(queue, 0x420000 + 6003, 2);    // open to all
  post(nullptr, 0x420000 + 6003, 3);  // no item
  EXPECT_EQ(agentCodes(run(narrow, kOtherConnection)), (std::vector<std::int32_t>{2, 3}));
  // The fenced error waited for a session that may see it.
  EXPECT_EQ(queued(), 1);
  auto narrowWaits = open(narrow, kOtherConnection);
  EXPECT_TRUE(narrowWaits->drive().waiting);
  EXPECT_EQ(agentCodes(run()), (std::vector<std::int32_t>{1}));
  // An error this session may not see wakes it, and it waits again.
  post(system, 0x420000 + 6003, 4);
  EXPECT_TRUE(narrowWaits->woken());
  EXPECT_TRUE(narrowWaits->drive().waiting);
  EXPECT_TRUE(narrowWaits->answer().rows.empty());
}

TEST_F(BackgroundErrorTableTest, ARequestWithoutAUsableSessionEndsWithOneStatusRowAndNeverWaits) {
  const std::string foreign = fakes.logOn("bob", kOtherConnection);
  struct Case {
    const char* what;
    std::string handle;
    // Text that is no handle at all never reaches the table: the host refuses the
    // statement.
    const char* refused;
  };
  const std::vector<Case> cases = {
      {"the null handle", "0000000000000000", ""},
      {"another connection's session", foreign, ""},
      {"no handle text", "not-a-handle-at-all", "22P02"},
      {"lower-case digits", "00000000000000ab", ""},
  };
  post(queue, 0x420000 + 6003, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zebtest::expectNoSession(tables.run(query(c.handle), {"alice", kConnection}), c.refused);
  }
  // Nobody took the error.
  EXPECT_EQ(queued(), 1);
}

TEST_F(BackgroundErrorTableTest, AStoppingConfigurationEndsWaitingAndNewRequestsWithAStatusRow) {
  auto waiting = open();
  ASSERT_TRUE(waiting->drive().waiting);
  // What the configuration's stop does to the two: it quiesces, and its queue lets the
  // readers go.
  ports.buildApplications().setQuiescing(1);
  errors->quiesce();
  EXPECT_TRUE(waiting->woken());
  const HostTables::Answer& result = waiting->drive();
  EXPECT_TRUE(waiting->ended());
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.integer(0, "STATUS"), zebtest::wideStatus(6009));
  const HostTables::Answer late = run();
  EXPECT_TRUE(ended(late));
  ASSERT_EQ(late.rows.size(), 1u);
  EXPECT_EQ(late.integer(0, "STATUS"), zebtest::wideStatus(6009));
}

// The host's SQL front in this process, serving the real tables over a socket of its
// own, with the role fakes in the anchor.
class BackgroundErrorWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports.buildBackground();
    ports.buildApplications();
    fakes.client().setBackgroundErrors(&errors.queue());
    const char* base = std::getenv("ZEB_TEST_TMP");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/berr-wire.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    zebhost::sqlfront::SqlListener::Options options;
    options.directory = folder;
    options.port = 5432;
    listener = std::make_unique<zebhost::sqlfront::SqlListener>(tables.front().tables(), tables.book(), options);
    ASSERT_EQ(listener->start(), "");
  }
  void TearDown() override {
    listener.reset();
    EXPECT_EQ(tables.book().liveRequests(), 0u);
    EXPECT_EQ(readers(), 0);
    std::filesystem::remove_all(folder);
  }

  // A client that logged on and asks for the next background errors.
  std::unique_ptr<zebtest::TableClient> waitingClient() {
    auto client = std::make_unique<zebtest::TableClient>(folder, "5432", zebtest::pgwire::userName());
    EXPECT_TRUE(client->connected()) << client->error();
    const std::string handle = client->logOn(zebtest::pgwire::userName());
    EXPECT_EQ(handle.size(), 16u);
    EXPECT_TRUE(client->send("SELECT STATUS, ERROR_CODE FROM ZEBCVTOL WHERE PRB_ACT = 3 AND USER_HNDL = '" + handle +
                             "'"));
    return client;
  }
  int readers() { return errors->set().registeredReaders(); }
  // Waits until that many requests wait for an error: nothing announces it but the
  // registrations themselves.
  bool waiting(int count) {
    return zebtest::waitUntil([&] { return readers() == count; });
  }
  void post(int agentCode) {
    CMBackgroundError::Details details;
    details.agentReturnCode = agentCode;
    errors->postBackgroundError(CMBackgroundError(CMReturnCode(0x420000 + 6003), nullptr, details), 0);
  }

  zebtest::TestPorts ports;
  zebtest::ClientErrorQueue errors{ports};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::unique_ptr<zebhost::sqlfront::SqlListener> listener;
  std::string folder;
};

const std::string kPosted = std::to_string(0x420000 + 6003);

TEST_F(BackgroundErrorWireTest, AWaitingClientIsAnsweredWhenAnErrorIsPosted) {
  auto client = waitingClient();
  ASSERT_TRUE(waiting(1));
  post(11);
  EXPECT_EQ(client->answer(), std::vector<std::string>{kPosted + "|11"});
}

TEST_F(BackgroundErrorWireTest, TwoClientsWaitingAtOnceAreBothAnswered) {
  auto first = waitingClient();
  auto second = waitingClient();
  ASSERT_TRUE(waiting(2));
  // The first error wakes both: one has it, the other waits again for the second. The
  // second comes once the first one's request has ended: a request still reading would
  // take it as well, and the other client would wait on.
  post(21);
  ASSERT_TRUE(zebtest::waitUntil([&] { return tables.book().liveRequests() == 1 && readers() == 1; }));
  post(22);
  std::set<std::vector<std::string>> answers{first->answer(), second->answer()};
  EXPECT_EQ(answers, (std::set<std::vector<std::string>>{{kPosted + "|21"}, {kPosted + "|22"}}));
}

TEST_F(BackgroundErrorWireTest, AClientThatGoesAwayWhileWaitingIsNeverWokenAndLeavesTheErrorQueued) {
  auto gone = waitingClient();
  ASSERT_TRUE(waiting(1));
  gone->close();
  // The connection's end tears the request down and takes its callback back.
  ASSERT_TRUE(waiting(0));
  ASSERT_TRUE(zebtest::waitUntil([&] { return tables.book().liveRequests() == 0; }));
  post(31);
  EXPECT_EQ(errors->set().size(), 1);
  auto next = waitingClient();
  EXPECT_EQ(next->answer(), std::vector<std::string>{kPosted + "|31"});
}

}  // namespace background_error_table_test
