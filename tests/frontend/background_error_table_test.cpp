// The background error table over a real configuration, driven as the host drives it:
// queued errors read once each, requests that wait (77) and are woken by the next error,
// several waiting at once, waiters torn down before an error comes, errors of deleted
// items, the sessions' affinities, refused sessions and a stopping configuration. And
// the same waits over the wire: libpq clients of the host's SQL front, in this process,
// whose requests park and are woken by errors the test posts (no client statement posts
// one).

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
#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/framework_thread.h"
#include "tests/support/pg_wire.h"
#include "tests/support/spec_item.h"
#include "tests/support/table_client.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace background_error_table_test {

constexpr const char* kTable = "ZEBCVTOL";
constexpr std::uint64_t kConnection = 31;
constexpr std::uint64_t kOtherConnection = 32;

// Managed systems carry the affinity "80": only sessions with that bit see them and
// their errors. Groups and resources carry none.
class FencedItem : public zebtest::SpecItem {
 public:
  explicit FencedItem(const CMItemSpec& spec) : SpecItem(spec) {}
  const CMAffinity* getAffinity() const override { return &affinity_; }

 private:
  CMAffinity affinity_{"80"};
};

class BackgroundErrorTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configuration->items().setItemMaker([](const CMItemSpec& spec) -> CMConfigItem* {
      switch (spec.type.getType()) {
        case CMObjectType::kManagedSystem:
          return new FencedItem(spec);
        case CMObjectType::kManagedSystemGroup:
        case CMObjectType::kResource:
          return new zebtest::SpecItem(spec);
        default:
          return nullptr;
      }
    });
    session = logOn("alice", kConnection, "80");
    group = zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    system = zebtest::makeStoredItem(*configuration, group, CMObjectType::kManagedSystem, "<8;0;1;ALPHA;>");
    ASSERT_TRUE(group && system);
    queue = zebtest::makeStoredItem(*configuration, system, CMObjectType::kResource, "<8;0;1;Q1;>");
    ASSERT_NE(queue, nullptr);
  }
  void TearDown() override { EXPECT_EQ(configuration->backgroundErrors().set().registeredReaders(), 0); }

  std::string logOn(const char* user, std::uint64_t connection, const char* affinity) {
    const std::string handle = configuration.logOn(user, connection);
    CMUserSession* made = configuration->sessions().manager().findSession(zebtest::handleOfText(handle));
    EXPECT_NE(made, nullptr);
    if (made != nullptr) made->setAffinity(CMAffinity(affinity));
    return handle;
  }
  FrontEndHost::Query query(const std::string& handle = "", std::uint64_t connection = kConnection) const {
    return zebtest::tableQuery(kTable, 3, handle.empty() ? session : handle, connection, "alice")
        .text("ORIGINNODE", "CLIENTNODE");
  }
  FrontEndHost::Result run(const FrontEndHost::Query& q, int maxCalls = 50) {
    return host.run(zebtest::TestLocator::directory(kTable), q, maxCalls);
  }
  std::unique_ptr<FrontEndHost::OpenQuery> open(const FrontEndHost::Query& q) {
    return std::make_unique<FrontEndHost::OpenQuery>(host, zebtest::TestLocator::directory(kTable), q);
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
    configuration->background().postBackgroundError(CMBackgroundError(CMReturnCode(code), item, details), 0);
  }
  // The agent codes of the result's rows, in order.
  static std::vector<std::int32_t> agentCodes(const FrontEndHost::Result& result) {
    std::vector<std::int32_t> codes;
    for (const FrontEndHost::Row& row : result.rows) codes.push_back(TableRow(kTable, row).integer("ERROR_CODE"));
    return codes;
  }
  int queued() { return configuration->backgroundErrors().set().size(); }

  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
  const CMTime when{std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(3), std::chrono::day(4)),
                    5, 6, 7, CMTime::Zone::kLocal};
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
  CMConfigItem* queue = nullptr;
};

using Codes = std::vector<std::uint32_t>;

TEST_F(BackgroundErrorTableTest, QueuedErrorsAreReadOnceEachThenTheNextRequestWaits) {
  post(queue, 0x420000 + 6048, 100, system);
  post(system, 0x510007, 200);  // an application's code: the row shows it as it was stored
  const FrontEndHost::Result result = run(query());
  ASSERT_EQ(result.codes, (Codes{0, 0, probe::kEndOfData}));
  const TableRow first(kTable, result.rows[0]);
  EXPECT_EQ(first.status(), 0x420000 + 6048);
  EXPECT_EQ(first.integer("OPERATION"), CMBackgroundError::kContactAgent);
  EXPECT_EQ(first.integer("APPL_OPERATION"), 7);
  EXPECT_EQ(first.text("TIME_OCCURRED"), ZEB_FormatDateTime(when));
  EXPECT_EQ(first.text("PRIMARY_NAME"), "Q1");
  EXPECT_EQ(first.text("SECONDARY_NAME"), "ALPHA");
  EXPECT_EQ(first.integer("ERROR_CODE"), 100);
  EXPECT_EQ(first.integer("REASON_CODE"), 101);
  EXPECT_EQ(first.text("ORIGINNODE"), configuration->getOriginNodeName());
  EXPECT_EQ(first.text("USER_HNDL"), session);
  const TableRow second(kTable, result.rows[1]);
  EXPECT_EQ(second.status(), 0x510007);
  EXPECT_EQ(second.text("PRIMARY_NAME"), "ALPHA");
  EXPECT_EQ(second.text("SECONDARY_NAME"), "");
  EXPECT_EQ(second.integer("ERROR_CODE"), 200);

  // Both were handed out: the next request has nothing and waits; its tear-down takes
  // its callback back.
  const FrontEndHost::Result next = run(query());
  EXPECT_EQ(next.codes, (Codes{probe::kAnswerLater}));
  EXPECT_TRUE(next.rows.empty());
  EXPECT_EQ(queued(), 0);
}

TEST_F(BackgroundErrorTableTest, AWaitingRequestIsWokenByThePostedErrorAndReturnsIt) {
  auto waiting = open(query());
  EXPECT_EQ(waiting->drive().codes, (Codes{probe::kAnswerLater}));
  EXPECT_FALSE(waiting->woken());
  post(queue, 0x420000 + 6003, 1);
  EXPECT_TRUE(waiting->woken());
  // The host drives it again as a first call: the error, then the end.
  const FrontEndHost::Result& result = waiting->drive();
  EXPECT_EQ(result.codes, (Codes{probe::kAnswerLater, 0, probe::kEndOfData}));
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(TableRow(kTable, result.rows[0]).status(), 0x420000 + 6003);
  EXPECT_EQ(TableRow(kTable, result.rows[0]).text("PRIMARY_NAME"), "Q1");
}

TEST_F(BackgroundErrorTableTest, EveryWaitingRequestHasItsOwnCallbackAndIsWoken) {
  const std::string other = logOn("bob", kOtherConnection, "80");
  auto first = open(query());
  auto second = open(query(other, kOtherConnection));
  ASSERT_EQ(first->drive().last(), probe::kAnswerLater);
  ASSERT_EQ(second->drive().last(), probe::kAnswerLater);
  EXPECT_EQ(configuration->backgroundErrors().set().registeredReaders(), 2);

  // One error wakes both; the one driven first has it, the other waits again.
  post(queue, 0x420000 + 6003, 1);
  EXPECT_TRUE(first->woken());
  EXPECT_TRUE(second->woken());
  EXPECT_EQ(agentCodes(second->drive()), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(first->drive().last(), probe::kAnswerLater);
  EXPECT_TRUE(first->result().rows.empty());

  // The next error goes to the one still waiting.
  post(queue, 0x420000 + 6003, 2);
  EXPECT_TRUE(first->woken());
  EXPECT_EQ(agentCodes(first->drive()), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(host.staleWakeUps(), 0);
}

TEST_F(BackgroundErrorTableTest, AWaiterTornDownIsNeverCalledAndTheErrorStaysForTheNextReader) {
  auto waiting = open(query());
  ASSERT_EQ(waiting->drive().last(), probe::kAnswerLater);
  waiting->close();  // the client cancelled or went away
  EXPECT_EQ(configuration->backgroundErrors().set().registeredReaders(), 0);
  const int wakeUps = host.wakeUps();
  post(queue, 0x420000 + 6003, 3);
  EXPECT_EQ(host.wakeUps(), wakeUps);
  EXPECT_EQ(agentCodes(run(query())), (std::vector<std::int32_t>{3}));
}

TEST_F(BackgroundErrorTableTest, AnErrorTakenButNotShownGoesBackWhenTheRequestEnds) {
  post(queue, 0x420000 + 6003, 1);
  post(queue, 0x420000 + 6003, 2);
  // The client reads one row and closes: the second error was already taken for the
  // next row.
  EXPECT_EQ(agentCodes(run(query(), 1)), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(agentCodes(run(query())), (std::vector<std::int32_t>{2}));
}

TEST_F(BackgroundErrorTableTest, AnErrorOfADeletedItemShowsNoNameForIt) {
  post(queue, 0x420000 + 6003, 4, system);
  {
    CMWorkUnitScope work(&*configuration);
    ASSERT_EQ(queue->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  }
  const FrontEndHost::Result result = run(query());
  ASSERT_EQ(result.rows.size(), 1u);
  const TableRow row(kTable, result.rows[0]);
  EXPECT_EQ(row.text("PRIMARY_NAME"), "");
  EXPECT_EQ(row.text("SECONDARY_NAME"), "ALPHA");
  EXPECT_EQ(row.integer("ERROR_CODE"), 4);
}

TEST_F(BackgroundErrorTableTest, ASessionTakesOnlyErrorsOfItemsItsAffinityIncludes) {
  const std::string narrow = logOn("bob", kOtherConnection, "40");
  post(system, 0x420000 + 6003, 1);  // fenced: "80"
  post(queue, 0x420000 + 6003, 2);   // open to all
  post(nullptr, 0x420000 + 6003, 3);  // no item
  EXPECT_EQ(agentCodes(run(query(narrow, kOtherConnection))), (std::vector<std::int32_t>{2, 3}));
  // The fenced error waited for a session that may see it.
  EXPECT_EQ(queued(), 1);
  auto narrowWaits = open(query(narrow, kOtherConnection));
  EXPECT_EQ(narrowWaits->drive().last(), probe::kAnswerLater);
  EXPECT_EQ(agentCodes(run(query())), (std::vector<std::int32_t>{1}));
  // An error this session may not see wakes it, and it waits again.
  post(system, 0x420000 + 6003, 4);
  EXPECT_TRUE(narrowWaits->woken());
  EXPECT_EQ(narrowWaits->drive().last(), probe::kAnswerLater);
  EXPECT_TRUE(narrowWaits->result().rows.empty());
}

TEST_F(BackgroundErrorTableTest, ARequestWithoutAUsableSessionEndsWithOneStatusRowAndNeverWaits) {
  const std::string foreign = configuration.logOn("bob", kOtherConnection);
  struct Case {
    const char* what;
    std::string handle;
  };
  const std::vector<Case> cases = {
      {"the null handle", "0000000000000000"},
      {"another connection's session", foreign},
      {"no handle text", "not-a-handle-at-all"},
      {"lower-case digits", "00000000000000ab"},
  };
  post(queue, 0x420000 + 6003, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrontEndHost::Result result = run(query(c.handle));
    EXPECT_EQ(result.codes, (Codes{0, probe::kEndOfData}));
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(TableRow(kTable, result.rows[0]).status(), zebtest::wideStatus(6052));
  }
  // Nobody took the error.
  EXPECT_EQ(queued(), 1);
}

TEST_F(BackgroundErrorTableTest, AStoppingConfigurationEndsWaitingAndNewRequestsWithAStatusRow) {
  auto waiting = open(query());
  ASSERT_EQ(waiting->drive().last(), probe::kAnswerLater);
  configuration->startQuiesce(CMReturnCode(CMReturnCode::kQuiesceStop));
  configuration->backgroundErrors().quiesce();
  EXPECT_TRUE(waiting->woken());
  const FrontEndHost::Result& result = waiting->drive();
  EXPECT_EQ(result.codes, (Codes{probe::kAnswerLater, 0, probe::kEndOfData}));
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(TableRow(kTable, result.rows[0]).status(), zebtest::wideStatus(6009));
  const FrontEndHost::Result late = run(query());
  EXPECT_EQ(late.codes, (Codes{0, probe::kEndOfData}));
}

// The host's SQL front in this process, serving the real tables over a socket of its
// own, with the configuration in the anchor.
class BackgroundErrorWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("ZEB_TEST_TMP");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/berr-wire.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    zebhost::sqlfront::FrontEndRegistration registration;
    ASSERT_EQ(ZebFrontEndRegister(&book, &registration), 0);
    for (const ZebTableClass& table : zeb_TableClasses()) {
      registration.locators.emplace_back(table.directoryName, zebtest::TestLocator::directory(table.directoryName));
    }
    registration.emitter = &ProcessEmit;
    std::string error;
    ASSERT_TRUE(front.adopt(std::move(registration), error)) << error;
    zebhost::sqlfront::SqlListener::Options options;
    options.directory = folder;
    options.port = 5432;
    listener = std::make_unique<zebhost::sqlfront::SqlListener>(front.tables(), book, options);
    ASSERT_EQ(listener->start(), "");
  }
  void TearDown() override {
    listener.reset();
    EXPECT_EQ(book.liveRequests(), 0u);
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
  int readers() { return configuration->backgroundErrors().set().registeredReaders(); }
  // Waits until that many requests wait for an error: nothing announces it but the
  // registrations themselves.
  bool waiting(int count) {
    return zebtest::waitUntil([&] { return readers() == count; });
  }
  void post(int agentCode) {
    CMBackgroundError::Details details;
    details.agentReturnCode = agentCode;
    configuration->background().postBackgroundError(
        CMBackgroundError(CMReturnCode(0x420000 + 6003), nullptr, details), 0);
  }

  zebhost::sqlfront::RequestBook book{"wire test"};
  zebtest::AnchoredConfiguration configuration;
  zebhost::sqlfront::FrontEnd front;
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
  // The first error wakes both: one has it, the other waits again for the second.
  post(21);
  ASSERT_TRUE(waiting(1));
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
  ASSERT_TRUE(zebtest::waitUntil([&] { return book.liveRequests() == 0; }));
  post(31);
  EXPECT_EQ(configuration->backgroundErrors().set().size(), 1);
  auto next = waitingClient();
  EXPECT_EQ(next->answer(), std::vector<std::string>{kPosted + "|31"});
}

}  // namespace background_error_table_test
