// Background errors posted while a real `zebhost run --agents` runs, read through its
// table by waiting clients: another client runs an update whose real deletion the
// simulated agent refuses, which posts background errors; a waiting client is woken by
// them, two clients waiting at once are both answered, and a client that cancels its
// wait is left alone while the next reader gets the error. The host, built with the
// address sanitizer, must end cleanly.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"

namespace background_error_host_test {

using namespace zebtest::tableshost;

// The background-error query of the session `session` names (a literal or a psql variable).
std::string backgroundErrors(const std::string& session) {
  return "SELECT STATUS, OPERATION, PRIMARY_NAME FROM ZEBCVTOL WHERE PRB_ACT = 3 AND USER_HNDL = " + session;
}

// A logon of `user` whose session carries no application's affinity: it sees the
// errors of items of no application (the update's own) but not those of the sample
// application's system, so each run below posts exactly one error it may read.
std::string logonWithoutAffinity(const std::string& user) {
  return "SELECT USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = '0000000000000000' AND APPLID = 'QJ' "
         "AND USER_ID = '" + user + "' AND AFFINITY = '00'";
}

class BackgroundErrorHostTest : public TablesHostTest {
 protected:
  // The requests the host's detail trace has said wait for a background error, in the
  // order of their first such line. A woken request that finds nothing it may see waits
  // again under its old number, so only a new number is a new waiting client.
  static std::vector<unsigned> waitingRequests(const std::string& trace) {
    static const std::regex line("Request ([0-9]+) waits for a background error");
    std::vector<unsigned> requests;
    for (std::sregex_iterator it(trace.begin(), trace.end(), line), end; it != end; ++it) {
      const unsigned request = static_cast<unsigned>(std::stoul((*it)[1]));
      if (std::find(requests.begin(), requests.end(), request) == requests.end()) requests.push_back(request);
    }
    return requests;
  }

  // A client of its own whose read of the background errors waits, once the host's detail
  // trace has named its request as waiting.
  std::unique_ptr<zebtest::TableClient> waitingClient(HostProcess& run) {
    auto client = std::make_unique<zebtest::TableClient>(sockets, kPort, me);
    EXPECT_TRUE(client->connected()) << client->error();
    EXPECT_TRUE(client->send(logonWithoutAffinity(me)));
    const std::vector<std::string> session = client->answer();
    EXPECT_EQ(session.size(), 1u);
    const std::size_t before = waitingRequests(run.errors()).size();
    EXPECT_TRUE(client->send(backgroundErrors("'" + (session.empty() ? "" : session[0]) + "'")));
    EXPECT_TRUE(run.waitForErrorsWhere([before](const std::string& trace) {
      return waitingRequests(trace).size() > before;
    })) << run.errors();
    return client;
  }

  // Runs the on-demand update PURGE now through psql: the status of its run.
  std::string runPurge() {
    const auto [status, output] = psql(logon(me) + lock(6) +
                                       "SELECT STATUS FROM ZEBCVTTL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' "
                                       "AND NAME = 'PURGE';\n");
    EXPECT_EQ(status, 0) << output;
    const std::vector<std::string> lines = outputLines(output);
    return lines.size() == 3 ? lines[2] : "unexpected: " + output;
  }

  std::string me = zebtest::pgwire::userName();
};

// UPD.SYS on host HOSTU, served by a simulated agent that has no queue, is defined with
// the queue Q.GONE; an on-demand update PURGE deletes Q.GONE's real object, which the
// agent refuses as not there: each run fails, which it posts as a background error of
// its own (besides the system's error of the agent's answer).
TEST_F(BackgroundErrorHostTest, ErrorsPostedWhileTheHostRunsWakeWaitingClientsAndACancelledWaitIsLeftAlone) {
  CMConfigHandle north;
  north.setFromExternChar(groupHandle.c_str());
  const CMConfigHandle system = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, 80);
  ASSERT_EQ(importImages(zebtest::imageLine(system, north, CMObjectType::kManagedSystem,
                                            "<3;0;1;UPD.SYS;><11;0;1;HOSTU;><88;0;1;HOSTU;>", kAgentSystemType) +
                         zebtest::imageLine(CMConfigHandle::createPermanentHandle(CMObjectType::kResource, 81), system,
                                            CMObjectType::kResource, "<8;0;1;Q.GONE;>", kAgentQueueType)),
            "");
  const std::string agents = scratch + "/agents.sim";
  std::ofstream(agents) << sampleAgentLines("HOSTU", "UPD.SYS");
  // The front end says when a request starts and stops waiting: the test goes on when
  // it has, never after a pause.
  HostProcess run(std::vector<std::string>{"run", "--agents", agents}, data,
                  hostEnvironment(everyoneMayDoEverything(me),
                                  {{"ZEB_TRACE_STDERR", "YES"}, {"ZEB_TRACE_CLASSES", "ZEBCVT=0x10"}}));
  const HostWatchdog watchdog(run, std::chrono::minutes(3));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  ASSERT_TRUE(run.waitForOutput("ZEBCM035I Configuration Agent HOSTU::SAAGT is now online"))
      << run.output() << run.errors();

  // The update PURGE: Q.GONE's real object deleted, on demand, enabled.
  auto [status, output] =
      psql(logon(me) + "SELECT TO_HNDL FROM ZEBCVTAL WHERE PRB_ACT = 7 AND USER_HNDL = :'USER_HNDL' AND MGSYS_NAME = "
                       "'UPD.SYS' AND ALT_HOST = 'HOSTU' AND TO_NAME = 'Q.GONE' AND RES_TYPE = " +
           std::to_string(kAgentQueueType) + ";\n");
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines = outputLines(output);
  ASSERT_EQ(lines.size(), 2u) << output;
  const std::string gone = lines[1];
  std::tie(status, output) =
      psql(logon(me) + lock(6) + "SELECT STATUS, HANDLE FROM ZEBCVTQL WHERE USER_HNDL = :'USER_HNDL' AND PRB_ACT = 3 "
                                 "AND HANDLE = '0000000000000000' AND NAME = 'PURGE' AND LAST = 1 AND "
                                 "SYSTEM.PARMA(\"MULT\", '" + gone + "', 16);\n");
  ASSERT_EQ(status, 0) << output;
  lines = outputLines(output);
  ASSERT_EQ(lines.size(), 3u) << output;
  ASSERT_EQ(lines[2].substr(0, 2), "0|") << output;
  const std::string update = lines[2].substr(2);
  std::tie(status, output) = psql(logon(me) + lock(6) + setItemAttribute(update, 69, "6") +
                                  setItemAttribute(update, 67, "1") + setItemAttribute(update, 60, "1"));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n0\n0\n0\n");
  const std::string failed = wide(6503);
  const std::vector<std::string> posted{failed + "|1|PURGE"};

  // A client waits; another's run posts the error, which wakes it.
  std::unique_ptr<zebtest::TableClient> first = waitingClient(run);
  EXPECT_EQ(runPurge(), failed);
  EXPECT_EQ(first->answer(), posted);

  // Two clients wait at once: the next error wakes both, one has it and the other waits
  // again, for the error after it.
  std::unique_ptr<zebtest::TableClient> second = waitingClient(run);
  std::unique_ptr<zebtest::TableClient> third = waitingClient(run);
  const std::vector<unsigned> waiting = waitingRequests(run.errors());
  const std::string waitsAgain[] = {"Request " + std::to_string(waiting.end()[-2]) + " waits",
                                    "Request " + std::to_string(waiting.end()[-1]) + " waits"};
  const std::size_t mark = run.errors().size();
  EXPECT_EQ(runPurge(), failed);
  ASSERT_TRUE(run.waitForErrorsWhere([&](const std::string& trace) {
    return trace.find(waitsAgain[0], mark) != std::string::npos || trace.find(waitsAgain[1], mark) != std::string::npos;
  })) << run.errors();
  EXPECT_EQ(runPurge(), failed);
  EXPECT_EQ(second->answer(), posted);
  EXPECT_EQ(third->answer(), posted);

  // A client cancels its wait, as psql's Ctrl-C does: its request is torn down with its
  // callback, and the next error goes to the next reader (the host would not end
  // cleanly had the callback of the cancelled request been called).
  std::unique_ptr<zebtest::TableClient> cancelled = waitingClient(run);
  ASSERT_TRUE(cancelled->cancel());
  const std::vector<std::string> answer = cancelled->answer();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].find("canceling statement due to user request"), std::string::npos) << answer[0];
  ASSERT_TRUE(run.waitForErrors("stops waiting for a background error")) << run.errors();
  EXPECT_EQ(runPurge(), failed);
  EXPECT_TRUE(cancelled->send(logonWithoutAffinity(me)));
  const std::vector<std::string> session = cancelled->answer();
  ASSERT_EQ(session.size(), 1u);
  EXPECT_TRUE(cancelled->send(backgroundErrors("'" + session[0] + "'")));
  EXPECT_EQ(cancelled->answer(), posted) << "the connection serves the next reader";

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace background_error_host_test
