// A managed system's actual resources on the real configuration and the agent road:
// the GETRESOURCE posts and polls against simulated agents (their faults scripted, and
// what they cannot script rewritten in front of them), the resource name table, and the
// default groups. The waits between polls are counted through the configuration's
// injected sleeper, never slept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agents/managed_system.h"
#include "foundation/thread.h"
#include "manager/global_variables.h"
#include "objectmodel/cached_resource.h"
#include "objectmodel/get_actual_resource_request.h"
#include "tests/support/capture_trace.h"
#include "tests/support/managed_system_road.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace managed_system_resources_test {

using namespace zebtest::road;

constexpr int kQueueType = kApp * 4096 + 1;  // the sample application's resource type
const std::string kQueueTypeText = std::to_string(kQueueType);

// Case i of a table runs on its own agent "host<letter>::SAAGT" and system "QM.<letter>".
std::string hostOf(std::size_t i) { return std::string("host") + static_cast<char>('a' + i); }
std::string agentOf(std::size_t i) { return hostOf(i) + "::SAAGT"; }
std::string systemOf(std::size_t i) { return std::string("QM.") + static_cast<char>('A' + i); }

std::string system(const std::string& name, const std::string& agent = "hosta::SAAGT") {
  return "system " + name + " node=" + agent + " application=SA state=connected\n";
}

// An actual resource of the system, named by attribute 8 as the sample application's are.
std::string resource(const std::string& system, const std::string& name, const std::string& more = "") {
  return "resource " + system + " " + name + " type=" + kQueueTypeText + " attributes=<8;0;1;" + name + ";>" + more +
         "\n";
}

// A reply row of the statement with the named columns set (the others null).
zebhost::AgentRow rowOf(const zebhost::AgentStatement& statement,
                        const std::vector<std::pair<std::string, std::string>>& values) {
  zebhost::AgentRow row;
  for (const std::string& column : statement.columns) {
    std::optional<std::string> value;
    for (const auto& [name, text] : values) {
      if (name == column) value = text;
    }
    row.values.push_back(value);
  }
  return row;
}

std::optional<std::string> columnOf(const zebhost::AgentStatement& statement, const zebhost::AgentRow& row,
                                    const std::string& column) {
  for (std::size_t i = 0; i < statement.columns.size() && i < row.values.size(); ++i) {
    if (statement.columns[i] == column) return row.values[i];
  }
  return std::nullopt;
}

std::string markerOf(const zebhost::AgentStatement& statement, const std::string& name) {
  for (const zebhost::AgentMarker& marker : statement.markers) {
    if (marker.name == name) return marker.value.value_or("");
  }
  return "";
}

bool isPoll(const zebhost::AgentStatement& statement) { return markerOf(statement, "REQTYPE") == "3"; }

std::vector<std::string> namesOf(const CMGetActualResourceRequestElement& element) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < element.getActualItemCount(); ++i) names.push_back(element.getActualItem(i)->getNameText(200));
  return names;
}

// Fetched results: the caller owns the entries and the actual items inside them.
struct ActualSet : CMCachedResourceSet {
  ~ActualSet() { clearAndDestroyItems(); }
};

class ActualResourcesTest : public ManagedSystemRoadTest {
 protected:
  // The GETRESOURCE posts sent for the system, each as its ATTRBLOB.
  std::vector<std::string> posts(const std::string& name = "QM.A") const {
    std::vector<std::string> found;
    for (const std::string& sent : recorder_->sent("SAMPLE_GETRESOURCE", name)) {
      if (sent != "- ") found.push_back(sent.substr(2));
    }
    return found;
  }
  std::size_t polls(const std::string& name = "QM.A") const {
    return recorder_->sent("SAMPLE_GETRESOURCE", name).size() - posts(name).size();
  }
  // One agent and system per case (hostOf, systemOf), each system holding the resources
  // named and its agent the case's fault (what follows "fault <agent>"), started together.
  void startPerCase(const std::vector<std::string>& faults, const std::vector<std::string>& resources) {
    std::string simulation;
    for (std::size_t i = 0; i < faults.size(); ++i) {
      simulation += node(agentOf(i)) + system(systemOf(i), agentOf(i));
      for (const std::string& name : resources) simulation += resource(systemOf(i), name);
      if (!faults[i].empty()) simulation += "fault " + agentOf(i) + faults[i];
    }
    startWith(simulation);
  }
  // Fetches the queue Q1 of the system through the batch; the fetch's status.
  static RCMStatus fetchQ1(RoadSystem& system, CMGetActualResourceRequest& batch) {
    batch.defineResourceRequest("Q1", CMResourceType(kQueueType), nullptr);
    RCMStatus status;
    system.getAllResources(batch, status, 0, nullptr);
    return status;
  }
  void setGlobal(const char* name, const char* value) {
    ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable(name, value, "test"), 0u);
  }
};

TEST_F(ActualResourcesTest, RepliesBecomeActualItemsOfTheElementsThatAskedForThem) {
  startWith(node("hosta::SAAGT") + system("QM.A") + resource("QM.A", "APP.IN") + resource("QM.A", "APP.OUT") +
            resource("QM.A", "SYS.IN"));
  RoadSystem* qm = makeSystem("QM.A", "hosta");
  ASSERT_NE(qm, nullptr);
  CMGetActualResourceRequest batch;
  batch.defineResourceRequest("APP.*", CMResourceType(kQueueType), nullptr);
  batch.defineResourceRequest("SYS.IN", CMResourceType(0), nullptr);
  batch.defineResourceRequest("NONE", CMResourceType(kQueueType), nullptr);
  RCMStatus status;
  CMSubstitutionText text;
  qm->getAllResources(batch, status, 0, &text);

  EXPECT_EQ(status, RCMStatus(0));
  EXPECT_EQ(namesOf(*batch.at(0)), (std::vector<std::string>{"APP.IN", "APP.OUT"}));
  EXPECT_EQ(namesOf(*batch.at(1)), (std::vector<std::string>{"SYS.IN"}));
  EXPECT_EQ(batch.at(1)->getActualItem(0)->getResourceType().getType(), kQueueType);
  EXPECT_EQ(batch.at(1)->getActualItem(0)->getType().getType(), CMObjectType::kResource);
  // A name the system does not have is the element's own failure (the framework's
  // system does not call RC 8 "missing").
  EXPECT_TRUE(namesOf(*batch.at(2)).empty());
  EXPECT_EQ(batch.at(2)->getStatus(), RCMStatus(6057, 8, 1));
  // The batch fitted one row; one poll answered it; nobody waited.
  EXPECT_EQ(posts(), (std::vector<std::string>{"<80;0;3;APP.*;" + kQueueTypeText + ";1;><80;0;3;SYS.IN;0;2;><80;0;3;NONE;" +
                                               kQueueTypeText + ";3;>"}));
  EXPECT_EQ(polls(), 1u);
  EXPECT_EQ(agentWaits_.load(), 0);
}

TEST_F(ActualResourcesTest, ElementsAreGatheredIntoRowsJustUnderTheLongestAttributeText) {
  // Posts take 70 characters and a row's text stays below that: each element's attribute
  // is 20 characters ("<80;0;3;Q1;20481;1;>"), so a row holds three (60), and an
  // attribute that would bring a row to 70 exactly starts the next.
  startWith("chunk 70\n" + node("hosta::SAAGT") + system("QM.A") + resource("QM.A", "Q1"));
  RoadSystem* qm = makeSystem("QM.A", "hosta");
  ASSERT_NE(qm, nullptr);
  const std::vector<std::string> seven(7, "Q1");
  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::size_t> perRow;
  } cases[] = {
      {"one element", {"Q1"}, {1}},
      {"one full row", {"Q1", "Q1", "Q1"}, {3}},
      {"a fourth starts the next row", {"Q1", "Q1", "Q1", "Q1"}, {3, 1}},
      {"two full rows", {seven.begin(), seven.end() - 1}, {3, 3}},
      {"and one more", seven, {3, 3, 1}},
      // 40 and a 30-character attribute make 70: a row of its own.
      {"reaching the longest exactly", {"Q1", "Q1", "Q12345678901"}, {2, 1}},
      {"one character less fits", {"Q1", "Q1", "Q1234567890"}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = posts().size();
    CMGetActualResourceRequest batch;
    for (const std::string& name : c.names) batch.defineResourceRequest(name.c_str(), CMResourceType(kQueueType), nullptr);
    RCMStatus status;
    qm->getAllResources(batch, status, 0, nullptr);
    EXPECT_EQ(status, RCMStatus(0));
    const std::vector<std::string> sent = posts();
    ASSERT_EQ(sent.size() - before, c.perRow.size());
    std::size_t element = 0;
    for (std::size_t row = 0; row < c.perRow.size(); ++row) {
      std::string expected;
      for (std::size_t i = 0; i < c.perRow[row]; ++i, ++element)
        expected += "<80;0;3;" + c.names[element] + ";" + kQueueTypeText + ";" + std::to_string(element + 1) + ";>";
      EXPECT_EQ(sent[before + row], expected);
    }
    // Every element, whichever row carried it, got its answer.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      if (c.names[i] == "Q1") EXPECT_EQ(namesOf(*batch.at(i)), (std::vector<std::string>{"Q1"}));
      else EXPECT_EQ(batch.at(i)->getStatus(), RCMStatus(6057, 8, 1));
    }
  }
}

TEST_F(ActualResourcesTest, AResourceArrivingInThreePiecesBecomesOneItem) {
  // The reply leaves in pieces of 25 characters: the 54 characters come in three rows.
  const std::string more = "<10;5;1;A-VALUE-THAT-IS-LONG-ENOUGH;>";
  startWith("chunk 25\n" + node("hosta::SAAGT") + system("QM.A") + resource("QM.A", "PIECES.Q", more));
  RoadSystem* qm = makeSystem("QM.A", "hosta");
  ASSERT_NE(qm, nullptr);
  std::vector<std::string> lastFlags;
  recorder_->rewrite = [&](const zebhost::AgentStatement& statement, zebhost::AgentReply& reply) {
    if (!isPoll(statement)) return;
    for (const zebhost::AgentRow& row : reply.rows) {
      if (columnOf(statement, row, "RC") == "0") lastFlags.push_back(columnOf(statement, row, "LAST").value_or("?"));
    }
  };
  CMGetActualResourceRequest batch;
  batch.defineResourceRequest("*", CMResourceType(kQueueType), nullptr);
  RCMStatus status;
  qm->getAllResources(batch, status, 0, nullptr);
  EXPECT_EQ(status, RCMStatus(0));
  EXPECT_EQ(lastFlags, (std::vector<std::string>{"0", "0", "1"}));
  ASSERT_EQ(batch.at(0)->getActualItemCount(), 1u);
  const CMConfigItem* item = batch.at(0)->getActualItem(0);
  EXPECT_EQ(item->getNameText(200), "PIECES.Q");
  EXPECT_EQ(item->getAttributeSet().getAttributeValue(CMAttributeKey(10, kApp)), "A-VALUE-THAT-IS-LONG-ENOUGH");
}

TEST_F(ActualResourcesTest, ReplyCodesAndFaultsEndTheFetchAsThePartsOfTheExchangeSay) {
  struct Case {
    const char* label;
    std::string faults;
    RCMStatus status;
    RCMStatus element;
    std::size_t items;
    int waits;
    std::size_t posts;
    std::size_t polls;
    bool markedOffline;
    const char* traced;  // a console message the fetch must have written, or null
  } cases[] = {
      {"an answer in one pass", "", RCMStatus(0), RCMStatus(0), 1, 0, 1, 1, false, nullptr},
      {"the agent refuses the request", " resources-reply rc445 reason=9\n", RCMStatus(6163, 0, 9),
       RCMStatus(0), 0, 0, 1, 1, false, "RC 445"},
      {"the type is not supported", " resources-reply rc707 reason=3\n", RCMStatus(0), RCMStatus(0), 0,
       0, 1, 1, false, "RC 707"},
      {"an element error without a console message", " resources-reply rc36 reason=4\n",
       RCMStatus(0), RCMStatus(6057, 36, 4), 0, 0, 1, 1, false, nullptr},
      {"a reply naming a request never posted", " resources-reply wrong-corrid\n", RCMStatus(6068),
       RCMStatus(0), 0, 0, 1, 1, false, "BAD_CORRELATOR_ID"},
      {"19 passes of 222", " resources-reply rc222 count=19\n", RCMStatus(0), RCMStatus(0), 1, 19, 1,
       20, false, nullptr},
      {"20 passes of 222 spend the budget", " resources-reply rc222 count=20\n", RCMStatus(6058),
       RCMStatus(0), 0, 20, 1, 20, true, "ZEBCM015E RCA Request Retry Timeout for function CMManagedSystem::getAllResources2"},
      {"223 polls again at once", " resources-reply rc223 count=5\n", RCMStatus(0), RCMStatus(0), 1, 0,
       1, 6, false, nullptr},
      {"the post does not open", " resources-post open-failure\n", RCMStatus(6056), RCMStatus(0), 0, 0,
       1, 0, true, nullptr},
      {"the poll does not open", " resources-reply open-failure\n", RCMStatus(6058), RCMStatus(0), 0, 0,
       1, 1, true, "ZEBCM055E"},
      {"444 on the post, then online", " resources-post rc444\n", RCMStatus(0), RCMStatus(0), 1, 0, 2,
       1, false, nullptr},
      // The reposts are bounded: the fourth 444 is reported as the agent's refusal.
      {"444 on every post", " resources-post rc444 count=10\n", RCMStatus(6057, 444, 0), RCMStatus(0),
       0, 0, 4, 0, false, "RC 444"},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) faults.push_back(c.faults);
  startPerCase(faults, {"Q1"});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    RoadSystem* qm = makeSystem(systemOf(i), hostOf(i));
    ASSERT_NE(qm, nullptr);
    agentWaits_ = 0;
    zebtest::CapturingTraceSink trace;
    CMGetActualResourceRequest batch;
    EXPECT_EQ(fetchQ1(*qm, batch), c.status);
    EXPECT_EQ(batch.at(0)->getStatus(), c.element);
    EXPECT_EQ(batch.at(0)->getActualItemCount(), c.items);
    EXPECT_EQ(agentWaits_.load(), c.waits);
    EXPECT_EQ(posts(systemOf(i)).size(), c.posts);
    EXPECT_EQ(polls(systemOf(i)), c.polls);
    EXPECT_EQ(qm->findConfigAgent(0)->isOnline().getStatus() != 0, c.markedOffline);
    if (c.traced != nullptr) {
      EXPECT_TRUE(trace.contains(c.traced)) << c.traced;
    }
    if (std::string(c.label) == "20 passes of 222 spend the budget") {
      EXPECT_TRUE(trace.contains("ZEBCM055E Configuration Agent did not provide requested data for configured system " +
                                 systemOf(i)));
    }
  }
}

TEST_F(ActualResourcesTest, AFetchThatTimesOutOrFailsDumpsThisThreadsStatements) {
  // The dump is the SQL path's trace of the thread's statements: a title naming the
  // thread, then each of its entries; the case's own statements show by their MGSYS.
  struct Case {
    const char* label;
    std::string faults;
    bool noPostRow;       // the post is answered with no row at all
    RCMStatus status;
    int dumps;
    const char* dumped;   // an entry the dump must show, or null
  } cases[] = {
      {"an answer in one pass", "", false, RCMStatus(0), 0, nullptr},
      {"the agent refuses the request", " resources-reply rc445 reason=9\n", false, RCMStatus(6163, 0, 9), 0, nullptr},
      // Once with the timeout message and once with the missing-data message.
      {"20 passes of 222 time out", " resources-reply rc222 count=20\n", false, RCMStatus(6058), 2,
       "Request - Get All Resources Response Status Code = 0"},
      {"the post is answered with no row", "", true, RCMStatus(6058), 1,
       "Request - Get All Resources Status Error = 514(202)"},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) faults.push_back(c.faults);
  startPerCase(faults, {"Q1"});
  sqlTrace_ = 1;
  std::vector<std::string> unanswered;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].noPostRow) unanswered.push_back(systemOf(i));
  }
  recorder_->rewrite = [unanswered](const zebhost::AgentStatement& statement, zebhost::AgentReply& reply) {
    if (statement.table == "SAMPLE_GETRESOURCE" && !isPoll(statement) &&
        std::ranges::count(unanswered, markerOf(statement, "MGSYS")) > 0)
      reply.rows.clear();
  };
  char self[16];
  std::snprintf(self, sizeof self, "%x", CMThread::getCurrentThreadId());
  const std::string title = std::string("SQL Manager Internal Trace Table Contents for thread id ") + self + " ";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    RoadSystem* qm = makeSystem(systemOf(i), hostOf(i));
    ASSERT_NE(qm, nullptr);
    zebtest::CapturingTraceSink trace;
    CMGetActualResourceRequest batch;
    EXPECT_EQ(fetchQ1(*qm, batch), c.status);

    const std::vector<std::string> lines = trace.texts();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), title), c.dumps);
    if (c.dumps == 0) continue;
    // What the last dump printed: entries of this thread only, among them this fetch's.
    const auto from = std::find(lines.rbegin(), lines.rend(), title).base();
    bool sawEntry = false;
    bool sawSystem = false;
    for (auto line = from; line != lines.end(); ++line) {
      if (line->find(" Request Id = ") != std::string::npos) {
        EXPECT_TRUE(line->ends_with(std::string(" Thread ") + self)) << *line;
        sawEntry = sawEntry || line->find(c.dumped) != std::string::npos;
      }
      // A marker's value dumped in hex, its characters between asterisks.
      if (line->starts_with("0000-") && line->find("*" + systemOf(i)) != std::string::npos) sawSystem = true;
    }
    EXPECT_TRUE(sawEntry) << c.dumped;
    EXPECT_TRUE(sawSystem) << systemOf(i);
  }
}

TEST_F(ActualResourcesTest, ACodeInATextColumnFailsTheRowItIsReadFrom) {
  // The agents declare every code an integer. Read as its digits, the text would have
  // let both fetches find Q1.
  struct Case {
    const char* label;
    const char* column;  // declared as text in the GETRESOURCE table
    const char* function;
  } cases[] = {
      {"the post's REASON", "REASON", "CMManagedSystem::sendGetResourceRequest"},
      {"a reply row's CORRID", "CORRID", "CMManagedSystem::getAllResources2"},
  };
  startPerCase({"", ""}, {"Q1"});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string column = c.column;
    recorder_->retype([column](std::vector<zebhost::AgentTable>& tables) {
      for (zebhost::AgentTable& table : tables) {
        for (zebhost::AgentColumn& described : table.columns) {
          if (table.table == "SAMPLE_GETRESOURCE" && described.name == column) {
            described.type = zebhost::sqltype::kNulText;
            described.maxLength = 16;
          }
        }
      }
    });
    RoadSystem* qm = makeSystem(systemOf(i), hostOf(i));
    ASSERT_NE(qm, nullptr);
    zebtest::CapturingTraceSink trace;
    CMGetActualResourceRequest batch;
    EXPECT_EQ(fetchQ1(*qm, batch), RCMStatus(6058));
    EXPECT_EQ(batch.at(0)->getActualItemCount(), 0u);
    EXPECT_TRUE(trace.contains("Internal Error 14:(INVALID_COLUMN_TYPE)- Function CM_SQL_Request::getColumnValue1"));
    EXPECT_TRUE(trace.contains(std::string("Internal Error 11:(FETCH_FAILED)- Function ") + c.function + " - RC 140"));
  }
  recorder_->retype(nullptr);
}

TEST_F(ActualResourcesTest, ARowNamingCorrelationIdZeroIsRefused) {
  startWith(node("hosta::SAAGT") + system("QM.A") + resource("QM.A", "Q1"));
  RoadSystem* qm = makeSystem("QM.A", "hosta");
  ASSERT_NE(qm, nullptr);
  recorder_->rewrite = [](const zebhost::AgentStatement& statement, zebhost::AgentReply& reply) {
    if (!isPoll(statement)) return;
    for (zebhost::AgentRow& row : reply.rows) {
      if (columnOf(statement, row, "RC") == "0") row = rowOf(statement, {{"RC", "0"}, {"CORRID", "0"}, {"RESTYPE", kQueueTypeText},
                                                                       {"ATTRBLOB", "<8;0;1;Q1;>"}, {"LAST", "1"}});
    }
  };
  CMGetActualResourceRequest batch;
  batch.defineResourceRequest("Q1", CMResourceType(kQueueType), nullptr);
  RCMStatus status;
  qm->getAllResources(batch, status, 0, nullptr);
  EXPECT_EQ(status, RCMStatus(6068));
  EXPECT_EQ(batch.at(0)->getActualItemCount(), 0u);
}

TEST_F(ActualResourcesTest, EachDataRowRestoresTheRetryBudget) {
  // Budget 5: four waits, then data rows in a pass that asks for a wait, three more
  // waits and the end: eight waits in all, never five after one another.
  startWith(node("hosta::SAAGT") + system("QM.A") + resource("QM.A", "Q1") +
            "fault hosta::SAAGT resources-reply rc222 count=4\n");
  setGlobal("ZEB_AGENT_RETRY", "5");
  RoadSystem* qm = makeSystem("QM.A", "hosta");
  ASSERT_NE(qm, nullptr);
  int answered = 0;
  recorder_->rewrite = [&](const zebhost::AgentStatement& statement, zebhost::AgentReply& reply) {
    if (!isPoll(statement)) return;
    if (++answered <= 4) return;  // the simulation's 222 rows
    if (answered == 5) {
      // The answer with its data rows, but not complete yet.
      reply.rows.back() = rowOf(statement, {{"RC", "222"}});
      return;
    }
    reply.rows = {rowOf(statement, {{"RC", answered < 9 ? "222" : "224"}})};
  };
  CMGetActualResourceRequest batch;
  batch.defineResourceRequest("Q1", CMResourceType(kQueueType), nullptr);
  RCMStatus status;
  qm->getAllResources(batch, status, 0, nullptr);
  EXPECT_EQ(status, RCMStatus(0));
  EXPECT_EQ(namesOf(*batch.at(0)), (std::vector<std::string>{"Q1"}));
  EXPECT_EQ(agentWaits_.load(), 8);
  EXPECT_EQ(answered, 9);
}

TEST_F(ActualResourcesTest, ElementsThatCannotExistAreNeverAskedAndNeverFailTheBatch) {
  startWith(node("hosta::SAAGT") + system("QM.A") + resource("QM.A", "Q1") + resource("QM.A", "Q2"));
  RoadSystem* qm = makeSystem("QM.A", "hosta");
  ASSERT_NE(qm, nullptr);
  zebtest::TestResource local(zebtest::handleOf(4, 901), nullptr, nullptr, "LOCAL.ONLY");
  local.cannotExist = 0x4217D4;

  struct Case {
    const char* label;
    bool withRemote;
    std::vector<std::string> sent;
  } cases[] = {
      {"alone: nothing is posted", false, {}},
      {"beside an element that can exist", true, {"<80;0;3;Q2;" + kQueueTypeText + ";2;>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    recorder_->rewrite = nullptr;
    const std::size_t before = posts().size();
    CMGetActualResourceRequest batch;
    batch.defineResourceRequest(&local);
    if (c.withRemote) batch.defineResourceRequest("Q2", CMResourceType(kQueueType), nullptr);
    ActualSet actual;
    RCMStatus status;
    batch.getAllResources(*qm, actual, status, 0, nullptr);
    EXPECT_EQ(status, RCMStatus(0));
    EXPECT_EQ(batch.at(0)->getStatus(), RCMStatus(6124));
    EXPECT_EQ(std::string(batch.at(0)->getSubText()), "LOCAL.ONLY");
    const std::vector<std::string> sent = posts();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()), c.sent);
    EXPECT_EQ(actual.entries(), c.withRemote ? 1u : 0u);
  }
}

TEST_F(ActualResourcesTest, ABatchHandsOverResultsOnlyWhenTheFetchSucceeded) {
  struct Case {
    const char* label;
    std::string faults;
    RCMStatus status;
    std::vector<std::string> names;
  } cases[] = {
      {"success", "", RCMStatus(0), {"Q1", "Q2", "Q3"}},
      {"the agent refused", " resources-reply rc445 reason=2\n", RCMStatus(6163, 0, 2), {}},
      // An element error with nothing returned becomes the overall status.
      {"an element failed", " resources-reply rc36 reason=4\n", RCMStatus(6057, 36, 4), {}},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) faults.push_back(c.faults);
  startPerCase(faults, {"Q1", "Q2", "Q3"});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    RoadSystem* qm = makeSystem(systemOf(i), hostOf(i));
    ASSERT_NE(qm, nullptr);
    qm->resourceTypes = {0, kQueueType};  // type 0 is passed over
    ActualSet actual;
    RCMStatus status;
    qm->getAllResources(actual, status, 0);
    EXPECT_EQ(status, c.status);
    std::vector<std::string> names;
    actual.forEach([&](CMCachedResource& entry) {
      EXPECT_EQ(entry.getResourceType().getType(), kQueueType);
      names.push_back(entry.getResource()->getNameText(200));
    });
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(posts(systemOf(i)), (std::vector<std::string>{"<80;0;3;*;" + kQueueTypeText + ";1;>"}));
  }
}

TEST_F(ActualResourcesTest, DefaultGroupsFillUpToTheLimitAndSeparateByPrefix) {
  startWith(node("hosta::SAAGT"));
  const std::string longPrefix(40, 'P');
  struct Case {
    const char* label;
    const char* limit;
    const char* prefix;
    bool dynamic;
    std::vector<std::string> resources;
    std::vector<std::string> groups;
  } cases[] = {
      {"no limit", "0", "N", false, {"R1", "R2", "R3"}, {"$Default_Group", "$Default_Group", "$Default_Group"}},
      {"two to a group", "2", "N", false, {"S1", "S2", "S3", "S4", "S5"},
       {"$Default_Group", "$Default_Group", "$Default_Group.0001", "$Default_Group.0001", "$Default_Group.0002"}},
      {"by prefix", "0", "Y", false, {"A.B.C", "A.X", "NODOT", "B.Q"},
       {"$Default_Group.A", "$Default_Group.A", "$Default_Group.NODOT", "$Default_Group.B"}},
      {"a long name is cut before the suffix", "1", "Y", false, {longPrefix + ".1", longPrefix + ".2"},
       {"$Default_Group." + longPrefix, ("$Default_Group." + longPrefix).substr(0, 43) + ".0001"}},
      {"dynamic resources", "0", "N", true, {"D1"}, {"$Dynamic_Resources"}},
      // Anything but exactly "Y" leaves prefixing off.
      {"prefixing needs exactly Y", "0", "y", false, {"C.D"}, {"$Default_Group"}},
  };
  int stored = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    // Each case places its resources below a system of its own.
    RoadSystem* qm = makeSystem("QM.G" + std::to_string(i), "hosta");
    ASSERT_NE(qm, nullptr);
    setGlobal("LIMIT_RG_SIZE", c.limit);
    setGlobal("SEPARATE_RG_BY_PREFIX", c.prefix);
    std::vector<std::string> placed;
    for (const std::string& name : c.resources) {
      CMConfigItem* group = c.dynamic ? qm->findDefaultGroupForDynamics(CMResourceType(kQueueType), name.c_str())
                                      : qm->findDefaultGroup(CMResourceType(kQueueType), name.c_str());
      ASSERT_NE(group, nullptr) << name;
      EXPECT_EQ(group->getParent(), qm);
      EXPECT_EQ(group->getType().getType(), CMObjectType::kResourceGroup);
      placed.push_back(group->getNameText(200));
      ASSERT_NE(zebtest::makeStoredItem(*real, group, CMObjectType::kResource,
                                        "<8;0;1;" + std::to_string(++stored) + ";>", nullptr, kQueueType),
                nullptr);
    }
    EXPECT_EQ(placed, c.groups);
  }
}

// The resource name table on the role fakes (the table's items reach the store role
// alone): resources named by the test.
class ResourceNameTableTest : public ::testing::Test {
 protected:
  ResourceNameTableTest() {
    ports.buildStore();
    for (const char* name : {"APP.Q1.IN", "APP.Q2.IN", "APP.Q3.IN", ""})
      queues.push_back(new zebtest::TestResource(zebtest::handleOf(4, ++next), &systemItem, nullptr, name));
  }
  zebtest::TestPorts ports;
  zebtest::TestSystem systemItem{zebtest::handleOf(2, 1), nullptr, "SYS1"};
  std::vector<zebtest::TestResource*> queues;  // owned by the system
  int next = 10;
};

TEST_F(ResourceNameTableTest, TheTableIsHeldByCountAndAnswersLookUpsWhileHeld) {
  const CMResourceType type = queues[0]->getResourceType();
  // Not built: create 0 holds nothing, and look-ups go to the item's own search.
  EXPECT_EQ(systemItem.buildResourceTable(0, nullptr, 1), 0);
  EXPECT_EQ(systemItem.findInResourceTable(CMCachedResource("APP.Q2.IN", type, 0, nullptr)), nullptr);

  EXPECT_EQ(systemItem.buildResourceTable(1, nullptr, 1), 1);
  EXPECT_EQ(systemItem.buildResourceTable(0, nullptr, 1), 1);  // a second holder
  int entries = 0;
  int alike = 0;
  systemItem.forEachInResourceTable([&](CMCachedResource& entry, const CMCachedResourceSet& table) {
    ++entries;
    alike += static_cast<int>(table.findAll(entry).size());
  });
  EXPECT_EQ(entries, 3);  // the unnamed resource has no entry
  EXPECT_EQ(alike, 3);    // each entry finds itself alone

  struct Case {
    const char* name;
    const CMConfigItem* found;
  } cases[] = {{"APP.Q2.IN", queues[1]}, {"APP.Q9.IN", nullptr}, {"app.q2.in", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CMCachedResource* entry = systemItem.findInResourceTable(CMCachedResource(c.name, type, 0, nullptr));
    EXPECT_EQ(entry != nullptr ? entry->getResource() : nullptr, c.found);
    EXPECT_EQ(systemItem.findResource(c.name, CMObjectType(CMObjectType::kResource), &type, 1, kLockShared, kLockWait),
              c.found);
  }
  // A resource made while the table is held joins it.
  auto* added = new zebtest::TestResource(zebtest::handleOf(4, 99), &systemItem, nullptr, "APP.NEW");
  systemItem.insertIntoResourceTable(*added);
  EXPECT_EQ(systemItem.findResource("APP.NEW", CMObjectType(CMObjectType::kResource), nullptr, 0, kLockShared, kLockWait),
            added);

  systemItem.destroyResourceTable();
  EXPECT_EQ(systemItem.buildResourceTable(0, nullptr, 1), 1);  // still held once
  systemItem.destroyResourceTable();
  systemItem.destroyResourceTable();
  EXPECT_EQ(systemItem.buildResourceTable(0, nullptr, 1), 0);  // freed with the last holder
  EXPECT_EQ(systemItem.findInResourceTable(CMCachedResource("APP.Q2.IN", type, 0, nullptr)), nullptr);
}

}  // namespace managed_system_resources_test
