// The configuration agent and the plain agent on the real configuration, their
// properties exchange answered by a scripted SQL path: bringing online (the reply's
// attributes, message 35 once, the failures and their background errors), the resets of
// a failed agent, the access limit, local time, token substitution, the auto-define pass
// of a first contact, the plain agent following its node, the agent scan making both
// kinds, and an agent stored with resource type 0 loading as one of application 1.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/agent_discovery.h"
#include "agents/config_agent.h"
#include "agents/plain_agent.h"
#include "agents/sql_statements.h"
#include "manager/background_error_queue.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/background_error.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/scripted_sql_path.h"

namespace config_agent_test {

using zebtest::CapturingTraceSink;
using zebtest::RealConfiguration;
using zebtest::ScriptedSqlPath;
using Row = ScriptedSqlPath::Row;

// The moment the fixture's item clock is set to, so the tests can compare stamps and computed
// agent times exactly. The value does not fit a signed 32-bit integer, hence the explicit 64-bit
// type.
const CMTime kStart(std::int64_t{3900000000});

// The attribute text form of a time.
std::string timeText(CMTime time) {
  // The key only lends its text format. Going through an attribute gives the same text form as the
  // stored stamps, so the result serves both to build a reply and to check what an agent recorded.
  CMAttribute attribute(cmagent::kAgentTime, 0);
  time.getAttr(attribute);
  std::string text;
  attribute.getValue(text, 0);
  return text;
}

std::string attributeOf(const CMConfigItem& item, short key) {
  return item.getAttributeSet().getAttributeValue(CMAttributeKey(key, 0));
}
// Asks for the attribute's presence, not its text, so a test can show that a value was dropped and
// not merely left empty.
bool hasAttribute(const CMConfigItem& item, short key) {
  return item.getAttributeSet().findAttrKey(key, 0) != nullptr;
}

// An application's agent that hands over auto-define rows and keeps what it was given.
class AutoDefiningAgent : public CMConfigAgent {
 public:
  using CMConfigAgent::CMConfigAgent;
  // Opts the agent in to the auto-define pass whatever the argument. It also changes the
  // properties statement: its second marker is then expected to be "2", where a plain
  // CMConfigAgent sends "1".
  int supportsAutoDefineAttributes(const char*) const override { return 1; }
  // Keeps the text of attribute 8 from each row, in row order, as one entry per call. The number
  // of entries therefore counts the passes, and a pass that never ran leaves no entry at all.
  int processAutoDefineAttributes(
      const std::vector<std::unique_ptr<CMAttributeSet>>& rows) override {
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(row->getAttributeValue(CMAttributeKey(8, 0)));
    passes.push_back(texts);
    return 1;
  }
  std::vector<std::vector<std::string>> passes;
};

// Runs a real configuration whose SQL path is replaced by a scripted one. A test scripts the
// replies through sql, calls bringOnline, and then reads the outcome from the agent, the trace,
// the path's counters and the background error queue.
class ConfigAgentTest : public ::testing::Test {
 protected:
  // The factory and the item maker have to be in place before real.start, which is what makes the
  // configuration use them. Both lambdas capture this and read the members when they are called,
  // not when they are set.
  ConfigAgentTest() : zone_("UTC"), clock_(kStart) {
    real.setSqlPathFactory([this](const char*, CM_Log*) {
      auto path = std::make_unique<ScriptedSqlPath>();
      // The path is handed over to the caller, so only a plain pointer is kept for scripting it. A
      // later call of the factory makes sql point to the newer path.
      sql = path.get();
      return path;
    });
    CMConfiguration::Options options;
    options.itemMaker = [this](const CMItemSpec& spec) -> CMConfigItem* {
      // The flag is looked at for each item made, so a test can set it after the start and still
      // get its own agents. Null leaves the making of the item to the configuration, which is how
      // the other tests get ordinary agents.
      if (!autoDefining || spec.type.getType() != CMObjectType::kConfigAgent) return nullptr;
      return new AutoDefiningAgent(spec.handle, spec.resourceType.getApplId(), spec.attributeText,
                                   real.get(), 0);
    };
    real.start(options);
  }

  CMConfigAgent& agent(const char* node = "ALPHA*") {
    // The node need not be known beforehand: with these arguments find is expected to give an
    // agent for a new name too. Application 0 gives the agent resource type 0.
    CMConfigAgent* found = CMConfigAgent::find(*real, node, 0, 1);
    EXPECT_NE(found, nullptr);
    return *found;
  }

  // The queued background errors, oldest first.
  std::vector<std::unique_ptr<CMBackgroundError>> backgroundErrors() {
    std::vector<std::unique_ptr<CMBackgroundError>> errors;
    // Reading takes the errors off the queue, so a second call sees only what was queued since.
    // Some callers use it just to empty the queue.
    while (auto error = real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr))
      errors.push_back(std::move(error));
    return errors;
  }

  // Property rows: RC 0 and the text as ATTRBLOB.
  static Row reply(const std::string& blob) { return Row{{"RC", "0"}, {"ATTRBLOB", blob}}; }

  // The zone and the clock are declared before the configuration, so they are in force before it
  // is constructed and are put back only after it is gone.
  zebtest::ScopedTimeZone zone_;
  zebtest::ScopedItemClock clock_;
  bool autoDefining = false;
  RealConfiguration real;
  // Not owned. It is filled in during real.start, after this initializer has run, and is valid
  // only as long as the configuration keeps that path.
  ScriptedSqlPath* sql = nullptr;
};

// Three calls on one agent share one trace sink and one scripted path, so the counts checked after
// each call are running totals: one open and one message 35 must still be all there is after the
// second call.
TEST_F(ConfigAgentTest, AGoodPropertiesReplyBringsTheAgentOnlineOnce) {
  CMConfigAgent& alpha = agent();
  EXPECT_EQ(alpha.getResourceType(), CMResourceType(0));
  // The agent's clock runs 90 seconds ahead of ours.
  sql->answerRows({reply("<27;0;1;3;><24;0;1;operator;><21;0;1;" + timeText(kStart + 90) + ";>")});
  CapturingTraceSink trace;

  alpha.bringOnline(1, nullptr, "HUB1");

  EXPECT_EQ(alpha.isOnline(), RCMStatus(0));
  EXPECT_EQ(alpha.hasFailed(), 0);
  EXPECT_EQ(trace.count("ZEBCM035I Configuration Agent ALPHA* is now online"), 1);
  EXPECT_EQ(alpha.isInDatabase(), 1);
  EXPECT_EQ(alpha.getThruNodeName(), "HUB1");
  // No version was passed to bringOnline, so the default one is recorded.
  EXPECT_EQ(attributeOf(alpha, cmattr::kAgentVersion), CMConfigAgent::kDefaultVersion);
  EXPECT_EQ(attributeOf(alpha, cmattr::kAgentOnline), timeText(kStart));
  EXPECT_EQ(attributeOf(alpha, cmagent::kUserId), "operator");
  EXPECT_EQ(alpha.getPlatformType(), 3);
  // The difference is the agent's time less our clock: (kStart + 90) - kStart = 90. Only this
  // difference is kept, not the time from the reply, and getLocalTime adds it to the current clock
  // to get kStart + 90 back.
  EXPECT_EQ(attributeOf(alpha, cmagent::kTimeDifference), "90");
  EXPECT_FALSE(hasAttribute(alpha, cmagent::kAgentTime));
  CMTime agentTime;
  ASSERT_EQ(alpha.getLocalTime(agentTime), 1);
  EXPECT_EQ(agentTime, kStart + 90);

  const auto asked = sql->asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(CMSQLStatements::typeCode(asked[0].requestType), CMSQLStatements::kAgentProperties);
  EXPECT_EQ(asked[0].markers.at(0), "ALPHA*");
  EXPECT_EQ(asked[0].markers.at(1), "1");
  EXPECT_EQ(sql->opens(), 1);
  // Every request taken from the path has been given back; the failure cases below check the same,
  // since an early exit must not keep one.
  EXPECT_EQ(sql->requestsOut(), 0);
  EXPECT_TRUE(backgroundErrors().empty());

  // Online again: nothing is sent, nothing said; a null thru node keeps the stored one.
  alpha.bringOnline(1, "02.00.00", nullptr);
  EXPECT_EQ(sql->opens(), 1);
  EXPECT_EQ(trace.count("ZEBCM035I"), 1);
  EXPECT_EQ(alpha.getThruNodeName(), "HUB1");
  // The version passed with the second call is ignored because the agent was already online.
  EXPECT_EQ(attributeOf(alpha, cmattr::kAgentVersion), CMConfigAgent::kDefaultVersion);

  // Offline: message 36; the stamp and the version stay.
  alpha.bringOnline(0, nullptr, nullptr);
  EXPECT_EQ(alpha.isOnline(), RCMStatus(cmrc::kAgentNotOnline));
  EXPECT_EQ(trace.count("ZEBCM036I Configuration Agent ALPHA* is now offline"), 1);
  EXPECT_EQ(attributeOf(alpha, cmattr::kAgentOnline), timeText(kStart));
  EXPECT_EQ(sql->opens(), 1);
}

TEST_F(ConfigAgentTest, AFailedExchangeLeavesTheAgentOfflineWithItsError) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSqlPath&)> script;
    int failed;
    const char* message;
    unsigned error;  // 0: none
    int agentCode;
    int agentReason;
  };
  // The agent code of the background error comes from the step that failed: the open status 9, the
  // status that ended the fetch, or the reply's own RC 12 with reason 7. When no request can be
  // had the agent was never contacted, so it is not marked failed and both codes stay 0.
  const std::vector<Case> cases = {
      {"no request", [](ScriptedSqlPath& path) { path.setNoRequest(true); }, 0,
       "ZEBCM004E Internal Error 18:(CANT_BUILD_SQL)- Function CMConfigAgent::bringOnline",
       cmrc::kNoEnvironment, 0, 0},
      {"open failure", [](ScriptedSqlPath& path) { path.setOpenStatus(9); }, 1, nullptr,
       cmrc::kAgentOpenFailed, 9, 0},
      {"no reply row", [](ScriptedSqlPath& path) { path.answerRows({}); }, 1,
       "ZEBCM004E Internal Error 11:(FETCH_FAILED)- Function CMConfigAgent::bringOnline",
       cmrc::kAgentFetchFailed, CM_SQL_Request::kEndOfData, 0},
      {"fetch error", [](ScriptedSqlPath& path) { path.setEndStatus(8); }, 1,
       "ZEBCM004E Internal Error 11:(FETCH_FAILED)", cmrc::kAgentFetchFailed, 8, 0},
      {"agent return code",
       [](ScriptedSqlPath& path) {
         path.answerRows({{{"RC", "12"}, {"REASON", "7"}}});
       },
       1,
       "ZEBCM005E Error from RCA.  Function = CMConfigAgent::bringOnline  RC 12 (x'C')  Reason 7 "
       "(x'7') Name = ",
       cmrc::kAgentFailed, 12, 7},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one scripted path, so the settings of the previous case are undone first.
    // The rows are not: the fetch error case relies on the empty rows of the case before it, so
    // that its first fetch meets the end status 8.
    sql->setNoRequest(false);
    sql->setOpenStatus(0);
    sql->setEndStatus(CM_SQL_Request::kEndOfData);
    c.script(*sql);
    // A new node for each case, FAIL0* onwards, because a failed agent would refuse the next
    // exchange and its version and stamp would carry over.
    const std::string node = "FAIL" + std::to_string(index++) + "*";
    CMConfigAgent& failing = agent(node.c_str());
    CapturingTraceSink trace;

    // On a framework thread, as the scan and the requests call it: its errors are about
    // contacting the agent.
    zebtest::FrameworkThread([&] { failing.bringOnline(1, "03.00.00", "HUB"); },
                             zebtest::FrameworkThread::Kind::kConfigMgr)
        .join();

    EXPECT_EQ(failing.isOnline(), RCMStatus(cmrc::kAgentNotOnline));
    EXPECT_EQ(failing.hasFailed(), c.failed);
    EXPECT_EQ(trace.count("ZEBCM035I"), 0);
    if (c.message != nullptr) {
      EXPECT_EQ(trace.count(c.message), 1);
    }
    EXPECT_EQ(sql->requestsOut(), 0);
    const auto errors = backgroundErrors();
    // Exactly one error for each failure, which holds only if the queue was emptied at the end of
    // the previous case.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->getReturnCode(),
              CMReturnCode(static_cast<CMReturnCode::_ReturnCode>(c.error)));
    EXPECT_EQ(errors[0]->getItemHandle(), failing.getHandle());
    EXPECT_EQ(errors[0]->getAgentReturnCode(), c.agentCode);
    EXPECT_EQ(errors[0]->getAgentReasonCode(), c.agentReason);
    EXPECT_EQ(errors[0]->getOperation(), CMBackgroundError::kContactAgent);
    // The version was recorded before the exchange.
    EXPECT_EQ(attributeOf(failing, cmattr::kAgentVersion), "03.00.00");
    // A failed agent is not tried again until a reset.
    const int opens = sql->opens();
    failing.bringOnline(1, nullptr, nullptr);
    // With the failed mark set the second call stops before the open. The case without a request
    // is not marked and is tried again, but the script still withholds the request, so it does not
    // reach an open either.
    EXPECT_EQ(sql->opens(),
              c.failed ? opens : opens + (c.error == cmrc::kNoEnvironment ? 0 : 1));
    // The retry may have queued another error; it is thrown away so that the next case finds only
    // its own.
    backgroundErrors();
  }
}

TEST_F(ConfigAgentTest, ResetsOneToThirtyOneGiveAnotherTryTheThirtySecondDoesNotAndAForcedOneDoes) {
  CMConfigAgent& alpha = agent();
  sql->setOpenStatus(9);
  alpha.bringOnline(1, nullptr, "HUB");
  ASSERT_EQ(alpha.hasFailed(), 1);
  // Each round resets, tries again and fails at the open, so the agent is marked failed again for
  // the next round. Below the limit the reset clears the mark and one more open is seen; at the
  // limit the count still rises but the mark stays, and the open count does not move.
  for (int reset = 1; reset <= CMConfigAgent::kResetLimit; ++reset) {
    SCOPED_TRACE(reset);
    const int opens = sql->opens();
    alpha.resetFailed(0);
    EXPECT_EQ(alpha.getResetCount(), reset);
    alpha.bringOnline(1, nullptr, nullptr);
    // A failed open leaves the count as it is.
    EXPECT_EQ(sql->opens(), reset < CMConfigAgent::kResetLimit ? opens + 1 : opens);
    EXPECT_EQ(alpha.hasFailed(), 1);
  }
  // A forced reset works beyond the limit and begins a new count with itself as the first, so 1 is
  // expected and not 0.
  alpha.resetFailed(1);
  EXPECT_EQ(alpha.hasFailed(), 0);
  EXPECT_EQ(alpha.getResetCount(), 1);

  // A failed fetch settles and so starts the count again; a good exchange does too.
  struct Case {
    const char* name;
    std::vector<Row> rows;
    int failed;
  };
  for (const Case& c :
       {Case{"no reply row", {}, 1}, Case{"a good reply", {reply("<27;0;1;5;>")}, 0}}) {
    SCOPED_TRACE(c.name);
    sql->setOpenStatus(0);
    sql->answerRows(c.rows);
    // These resets make sure the count is above zero before the exchange, so the 0 expected
    // afterwards can only come from the exchange itself.
    alpha.resetFailed(0);
    alpha.resetFailed(0);
    alpha.bringOnline(1, nullptr, nullptr);
    EXPECT_EQ(alpha.hasFailed(), c.failed);
    EXPECT_EQ(alpha.getResetCount(), 0);
  }
  EXPECT_EQ(alpha.isOnline(), RCMStatus(0));
  // An offline request clears a failure without a reset.
  sql->answerRows({});
  // The agent is online from the last case and would send nothing, so it has to go offline before
  // the empty reply can make it fail.
  alpha.bringOnline(0, nullptr, nullptr);
  alpha.bringOnline(1, nullptr, nullptr);
  ASSERT_EQ(alpha.hasFailed(), 1);
  alpha.bringOnline(0, nullptr, nullptr);
  EXPECT_EQ(alpha.hasFailed(), 0);
}

TEST_F(ConfigAgentTest, TheAccessLimitAdmitsTwoThreadsAndTheThirdWaitsForAPlace) {
  // Built directly with an access limit of 2 as its last argument; the agents made through the
  // fixture have none.
  CMConfigAgent limited(
      CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kConfigAgent), 7001), 0,
      "<20;0;1;LIMITED*;>", real.get(), 2);
  // The promises fix the order of the threads' steps without sleeping. They are declared before
  // the threads that refer to them.
  std::promise<void> firstIn;
  std::promise<void> firstAgain;
  std::promise<int> third;
  std::promise<int> noWait;
  std::promise<void> firstDoneOnce;
  std::promise<void> firstRelease;

  zebtest::FrameworkThread first(
      [&] {
        EXPECT_EQ(limited.okToAccessAgent(1), 1);
        firstIn.set_value();
        firstAgain.get_future().wait();
        // A thread that already uses the agent is admitted again on its place.
        EXPECT_EQ(limited.okToAccessAgent(0), 1);
        // Uses are counted per thread: two admissions need two ends. This first end takes the
        // thread from two uses to one, so its place is not yet free for the waiting thread.
        limited.doneAccessingAgent();
        firstDoneOnce.set_value();
        firstRelease.get_future().wait();
        limited.doneAccessingAgent();
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  firstIn.get_future().wait();
  std::promise<void> secondIn;
  std::promise<void> secondRelease;
  zebtest::FrameworkThread second(
      [&] {
        EXPECT_EQ(limited.okToAccessAgent(1), 1);
        secondIn.set_value();
        secondRelease.get_future().wait();
        limited.doneAccessingAgent();
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  secondIn.get_future().wait();
  EXPECT_EQ(limited.usersNow(), 2);

  // With 0 the call does not wait: both places are taken, so it answers 0 at once.
  zebtest::FrameworkThread refused([&] { noWait.set_value(limited.okToAccessAgent(0)); },
                                   zebtest::FrameworkThread::Kind::kConfigMgr);
  EXPECT_EQ(noWait.get_future().get(), 0);
  std::future<int> thirdAnswer = third.get_future();
  zebtest::FrameworkThread waiting(
      [&] {
        third.set_value(limited.okToAccessAgent(1));
        limited.doneAccessingAgent();
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  // The third thread must already be queued before the first one ends a use; otherwise the checks
  // that it waits on would pass without it having waited.
  ASSERT_TRUE(zebtest::waitUntil([&] { return limited.waitersNow() == 1; }));

  // Two uses of the first thread and one end: it keeps its place and the third waits on.
  firstAgain.set_value();
  firstDoneOnce.get_future().wait();
  EXPECT_EQ(limited.usersNow(), 2);
  EXPECT_EQ(limited.waitersNow(), 1);
  // A wait of zero seconds only asks whether the answer is there yet.
  EXPECT_EQ(thirdAnswer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The first thread now ends its last use, which frees the place and lets the third in with 1
  // while the second still holds its own.
  firstRelease.set_value();
  EXPECT_EQ(thirdAnswer.get(), 1);
  waiting.join();
  secondRelease.set_value();
  second.join();
  first.join();
  // Read after the joins because each thread gives up its place just before it ends; a result
  // taken earlier could still count one of them.
  EXPECT_EQ(limited.usersNow(), 0);
  EXPECT_EQ(limited.waitersNow(), 0);

  // A thread that is no framework thread is refused; without a limit everyone is let in.
  std::thread plain([&] { EXPECT_EQ(limited.okToAccessAgent(1), 0); });
  plain.join();
  CMConfigAgent& open = agent();
  std::thread unlimited([&] { EXPECT_EQ(open.okToAccessAgent(1), 1); });
  unlimited.join();
}

TEST_F(ConfigAgentTest, LocalTimeIsKnownOnlyWithATimeDifference) {
  CMConfigAgent& alpha = agent();
  CMTime time(std::int64_t{12345});
  // Without a difference the answer is 0 and the caller's time is left untouched.
  EXPECT_EQ(alpha.getLocalTime(time), 0);
  EXPECT_EQ(time, CMTime(std::int64_t{12345}));
  CMAttribute difference(cmagent::kTimeDifference, 0);
  // The difference is signed seconds: an agent one hour behind gives kStart - 3600.
  difference.setValue(-3600L);
  alpha.setAttribute(difference, 0, 0, nullptr);
  ASSERT_EQ(alpha.getLocalTime(time), 1);
  EXPECT_EQ(time, kStart - 3600);
}

TEST_F(ConfigAgentTest, TokensBetweenDollarsAreReplaced) {
  CMConfigAgent& withProduct = agent("PROD*");
  CMAttribute product(cmattr::kAgentProduct, 0);
  product.setValue("XN");
  withProduct.setAttribute(product, 0, 0, nullptr);
  CMConfigAgent& without = agent("NOPROD*");
  struct Case {
    const char* text;
    const char* withProduct;
    const char* withoutProduct;
  };
  // The text is cut at the dollars, empty pieces are dropped, and every second piece is a token.
  // "A$$$APP$$B" gives A, APP, B, so APP is replaced by J and the product: AJXNB. In "$APP$.T" the
  // pieces are APP and .T, which puts APP in a text position. Without a product APP stays as it
  // is, and an unknown token such as OTHER only loses its dollars.
  for (const Case& c :
       {Case{"SELECT RC FROM $APP$.PROPS", "SELECT RC FROM JXN.PROPS", "SELECT RC FROM APP.PROPS"},
        Case{"X $APP$ AND $OTHER$", "X JXN AND OTHER", "X APP AND OTHER"},
        // Empty pieces do not count: a leading token is copied as text.
        Case{"$APP$.T", "APP.T", "APP.T"}, Case{"A$$$APP$$B", "AJXNB", "AAPPB"},
        Case{"NO TOKEN", "NO TOKEN", "NO TOKEN"}, Case{"", "", ""}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(withProduct.transformSQL(c.text), c.withProduct);
    EXPECT_EQ(without.transformSQL(c.text), c.withoutProduct);
  }
}

TEST_F(ConfigAgentTest, TheAutoDefinePassRunsOnTheFirstContactOnly) {
  // Set before the agent is asked for, since the kind of object is decided when the item is made.
  autoDefining = true;
  auto* first = dynamic_cast<AutoDefiningAgent*>(&agent("AUTO*"));
  ASSERT_NE(first, nullptr);
  sql->answerRows({reply("<8;0;1;ONE;>"), reply("<8;0;1;TWO;>")});
  first->bringOnline(1, nullptr, "HUB");
  EXPECT_EQ(first->isOnline(), RCMStatus(0));
  ASSERT_EQ(sql->asked().size(), 1u);
  EXPECT_EQ(sql->asked()[0].markers.at(1), "2");
  // One open for the properties exchange and one for the pass, which reads the same two rows from
  // the start.
  EXPECT_EQ(sql->opens(), 2);
  EXPECT_EQ(first->passes, (std::vector<std::vector<std::string>>{{"ONE", "TWO"}}));
  first->bringOnline(0, nullptr, nullptr);
  first->bringOnline(1, nullptr, nullptr);
  // The second contact adds a single open, 2 + 1 = 3: the properties are exchanged again but the
  // pass is not repeated.
  EXPECT_EQ(sql->opens(), 3);
  EXPECT_EQ(first->passes.size(), 1u);

  // A first attempt that fails in the exchange has stamped the agent: the next success
  // is no first contact.
  auto* second = dynamic_cast<AutoDefiningAgent*>(&agent("LATE*"));
  ASSERT_NE(second, nullptr);
  sql->setOpenStatus(9);
  second->bringOnline(1, nullptr, "HUB");
  ASSERT_EQ(second->hasFailed(), 1);
  sql->setOpenStatus(0);
  // Without a reset the failed mark would stop the next call before the exchange.
  second->resetFailed(1);
  second->bringOnline(1, nullptr, nullptr);
  EXPECT_EQ(second->isOnline(), RCMStatus(0));
  // Both rows are still scripted, so a pass would have left an entry here; none means that it did
  // not run.
  EXPECT_TRUE(second->passes.empty());

  // A reply row with a return code fails the pass and the agent.
  auto* third = dynamic_cast<AutoDefiningAgent*>(&agent("BADROW*"));
  ASSERT_NE(third, nullptr);
  sql->answerRows({reply("<8;0;1;ONE;>"), {{"RC", "8"}, {"REASON", "3"}}});
  // The properties row is good (first row); the pass reads the same rows again.
  third->bringOnline(1, nullptr, "HUB");
  EXPECT_EQ(third->hasFailed(), 1);
  EXPECT_EQ(third->isOnline(), RCMStatus(cmrc::kAgentNotOnline));
  // The good row before the bad one is not handed over either: the agent gets the rows of a pass
  // together or not at all.
  EXPECT_TRUE(third->passes.empty());
}

// A plain agent has no properties exchange: it takes its state from the caller, and the open count
// at the end must still be 0.
TEST_F(ConfigAgentTest, APlainAgentFollowsItsNode) {
  auto* plain = dynamic_cast<CMVantorAgent*>(real->items()
                                                 .createNewItem({.type = CMObjectType(CMObjectType::kVantorAgent),
                                                                 .resourceType = CMResourceType(4096),
                                                                 .attributeText = "<20;0;1;MON1;>"})
                                                 .item);
  ASSERT_NE(plain, nullptr);
  // Resource type 4096 stands for application 1, as 0 does for application 0.
  EXPECT_EQ(plain->getApplicationId(), 1);
  CapturingTraceSink trace;
  struct Step {
    int online;
    const char* version;
    int onlineMessages;
    int offlineMessages;
    const char* versionAfter;
  };
  // The message counts are running totals over one trace. The second step repeats online, so no
  // message is added and 06.30.00 is not taken; going offline adds message 36 and also leaves the
  // version alone.
  const Step steps[] = {{1, "06.20.00", 1, 0, "06.20.00"},
                        {1, "06.30.00", 1, 0, "06.20.00"},
                        {0, "06.40.00", 1, 1, "06.20.00"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.online);
    plain->bringOnline(step.online, step.version, "HUB");
    EXPECT_EQ(plain->isOnline(), step.online ? RCMStatus(0) : RCMStatus(cmrc::kAgentNotOnline));
    EXPECT_EQ(trace.count("ZEBCM035I Configuration Agent MON1 is now online"), step.onlineMessages);
    EXPECT_EQ(trace.count("ZEBCM036I Configuration Agent MON1 is now offline"),
              step.offlineMessages);
    EXPECT_EQ(attributeOf(*plain, cmattr::kAgentVersion), step.versionAfter);
    EXPECT_EQ(attributeOf(*plain, cmattr::kAgentOnline), timeText(kStart));
    EXPECT_EQ(plain->isInDatabase(), 1);
  }
  // Going online wrote the item; going offline does not.
  CMAttribute status(cmattr::kAgentStatus, 0);
  status.setValue("N");
  plain->setAttribute(status, 0, 0, nullptr);
  // The changed mark is raised by hand and serves as the probe: writing the item clears it, so 0
  // after the call means written and 1 means not.
  plain->setAttributesChanged(1);
  plain->bringOnline(1, "06.50.00", "HUB");
  EXPECT_EQ(plain->isAttributesChanged(), 0);
  plain->setAttribute(status, 0, 0, nullptr);
  plain->setAttributesChanged(1);
  plain->bringOnline(0, "06.50.00", "HUB");
  EXPECT_EQ(plain->isAttributesChanged(), 1);
  EXPECT_EQ(sql->opens(), 0);
}

// Only the node, the product and the online flag vary. The other columns are the same for every
// node, and the affinities text is expected back unchanged from the agent.
Row nodeRow(const std::string& node, const std::string& product, const std::string& online) {
  return Row{{"Y7ONLINE", online},
             {"NODE", node},
             {"THRUNODE", "HUB"},
             {"VERSION", "04.00.00"},
             {"NODETYPE", "V"},
             {"PRODUCT", product},
             {"HOSTADDR", "ip:10.1.1.1"},
             {"ORIGINNODE", "ORIG"},
             {"AFFINITIES", "00000000000002000000000000000000"}};
}

// Claims nodes ending in "*" for the framework and keeps product KQ as plain agents.
class PlainProductClaims : public CMAgentClaims {
 public:
  _Claim whoseAgent(const char* node, int& applicationId) override {
    const std::string name(node);
    // The empty name is tested first because back() must not be called on an empty string. An
    // unclaimed node leaves the application id untouched and can then be kept only by its product.
    if (name.empty() || name.back() != '*') return kUnclaimed;
    applicationId = 0;
    return kClaimed;
  }
  int isValidVantorAgent(const char* product) override {
    return std::string(product) == "KQ" ? 1 : 0;
  }
};

TEST_F(ConfigAgentTest, TheAgentScanMakesConfigurationAgentsAndThePlainAgentsItIsToKeep) {
  // The properties exchange reads the same scripted rows: no RC and no ATTRBLOB is a
  // good, empty reply.
  sql->answerRows(
      {nodeRow("ALPHA*", "XN", "Y"), nodeRow("MON1", "KQ", "Y"), nodeRow("MON2", "KQ", "N")});
  // The configuration's own scan keeps no plain agent.
  real->agentDiscovery().scanForAllAgents();
  // Of the three rows only ALPHA* gives an agent here; the two KQ nodes are left out.
  ASSERT_EQ(real->agentDiscovery().returnAgents().size(), 1u);

  // Declared before the discovery that is given it, so it is destroyed after it.
  PlainProductClaims claims;
  CMAgentDiscovery discovery({*real, claims, real->getLog()}, [] { return CMTime(100000); });
  discovery.scanForAllAgents();
  const std::vector<CMConfigItem*> agents = discovery.returnAgents();
  // A node that is not online is kept as well: MON2 counts here and is expected offline below. The
  // agents are in the order of the rows, which the positions in the cases rely on.
  ASSERT_EQ(agents.size(), 3u);
  auto* alpha = dynamic_cast<CMConfigAgent*>(agents[0]);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->getNameText(100), "ALPHA*");
  EXPECT_EQ(alpha->isOnline(), RCMStatus(0));
  EXPECT_EQ(alpha->getThruNodeName(), "HUB");
  struct Case {
    std::size_t position;
    const char* name;
    int online;
  };
  for (const Case& c : {Case{1, "MON1", 1}, Case{2, "MON2", 0}}) {
    SCOPED_TRACE(c.name);
    auto* plain = dynamic_cast<CMVantorAgent*>(agents[c.position]);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getNameText(100), c.name);
    EXPECT_EQ(static_cast<long>(plain->getResourceType()), 4096);
    EXPECT_EQ(plain->isOnline(), c.online ? RCMStatus(0) : RCMStatus(cmrc::kAgentNotOnline));
    EXPECT_EQ(attributeOf(*plain, cmattr::kAgentProduct), "KQ");
    EXPECT_EQ(attributeOf(*plain, cmattr::kAgentStatus), c.online ? "Y" : "N");
    EXPECT_EQ(std::string(plain->getCharAffinity()), "00000000000002000000000000000000");
    EXPECT_EQ(plain->isInDatabase(), 1);
  }
  // A second scan finds the same items again.
  discovery.scanForAllAgents();
  // The comparison is by pointer, so the second scan may neither make new items nor list one twice
  // nor change the order.
  EXPECT_EQ(discovery.returnAgents(), agents);
}

TEST_F(ConfigAgentTest, AnAgentStoredWithResourceTypeZeroLoadsAsOneOfApplicationOne) {
  CMConfigAgent& old = agent("OLD*");
  ASSERT_EQ(static_cast<long>(old.getResourceType()), 0);
  // Stores the agent while it still has resource type 0, so that the next start has such a record
  // to load.
  old.updateDataBase(0);
  // Copied before the stop: the reference to the old agent must not be used once its configuration
  // is stopped, and the handle is what shows that the loaded item is the same one.
  const CMConfigHandle handle = old.getHandle();
  real.stop();
  real.start();
  CMConfigItem* loaded = real->directory().getObject(CMObjectType(CMObjectType::kConfigAgent), 0);
  ASSERT_NE(loaded, nullptr);
  auto* agentItem = dynamic_cast<CMConfigAgent*>(loaded);
  ASSERT_NE(agentItem, nullptr);
  EXPECT_EQ(agentItem->getHandle(), handle);
  EXPECT_EQ(agentItem->getNameText(100), "OLD*");
  // The type is changed on loading, from the stored 0 to 4096, while the handle and the name are
  // kept.
  EXPECT_EQ(static_cast<long>(agentItem->getResourceType()), 4096);
  EXPECT_EQ(agentItem->getApplicationId(), 1);
  EXPECT_EQ(agentItem->isOnline(), RCMStatus(cmrc::kAgentNotOnline));
}

}  // namespace config_agent_test
