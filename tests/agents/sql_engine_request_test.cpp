// The engine-backed request over the real SQL engine and a scripted agent: every
// statement text after the tokens and "@" are put in, open and close with their
// failures, the fetch that waits for a row, markers by position with the descriptor's
// lengths, columns by name (a code only from a number column) and the SQL trace's entries.

#include "agents/sql_engine_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/rc_update_set.h"
#include "agents/sql_resource_manager.h"
#include "agents/sql_statements.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/sql_test_path.h"
#include "tests/support/statement_texts.h"

namespace sql_engine_request_test {

using zebtest::SqlTestPath;

constexpr const char* kNode = SqlTestPath::kAgentNode;

// The search goes on behind the inserted value, so a value that contains its token is not replaced
// again and the loop still ends.
std::string replaced(std::string text, const std::string& token, const std::string& value) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

// An empty optional stands for a null column. The count notReady is how many fetches find the row
// not ready before it is delivered.
zebhost::AgentRow row(std::vector<std::optional<std::string>> values, int notReady = 0) {
  zebhost::AgentRow made;
  made.values = std::move(values);
  made.notReadyFetches = notReady;
  return made;
}

// Each test gets a new path and sink, so pools, agent counters and captured messages start empty.
// A borrowed request has no guard here: each test gives it back itself with doneWith, and must not
// touch it afterwards unless it stayed reusable.
class SqlRequestTest : public ::testing::Test {
 protected:
  CM_SQL_EngineRequest* borrow(int type) {
    return sql.manager().getEngineRequest(type, SqlTestPath::agentText(type).c_str(), kNode);
  }
  // Sets what the agent answers to the opens that follow, so it has to come before Open. A status
  // other than 0 makes the open fail with that status.
  void reply(std::vector<zebhost::AgentRow> rows, int openStatus = 0) {
    zebhost::AgentReply answer;
    answer.openStatus = openStatus;
    answer.rows = std::move(rows);
    sql.agent().setReply(answer);
  }

  SqlTestPath sql;
  zebtest::CapturingTraceSink sink;
};

// The expected text is built from the shared statement list by plain replacement, independently of
// the manager, and then compared with the text in the request's set.
TEST_F(SqlRequestTest, EveryAgentStatementGoesToTheEngineWholeAndReachesTheThruNodesAgent) {
  int checked = 0;
  for (const zebtest::StatementText& statement : zebtest::statementTexts()) {
    // Statements without the "@" location do not go to an agent and are passed over. The count at
    // the end keeps the test from passing when this filter lets nothing through.
    if (statement.expected.find("AT(\"@\")") == std::string::npos) continue;
    SCOPED_TRACE(statement.typeCode);
    std::string expected = replaced(statement.expected, "&APP&", "TAPP");
    for (const char* table : {"PROPERTIES", "CONNECTION", "SYSCOMMAND", "GETRESOURCE",
                              "REQUESTACTION", "UPDATERESOURCE"}) {
      // The table tokens are replaced by their own names, so "&PROPERTIES&" becomes "PROPERTIES".
      expected = replaced(expected, std::string("&") + table + "&", table);
    }
    expected = replaced(replaced(expected, "&TIMEOUT&", "30"), "&TMOUTLN&", "2");
    // The location is replaced last, and with its quotes, so no other "@" in a statement is
    // touched.
    expected = replaced(expected, "AT(\"@\")", "AT(\"NODEA\")");

    CM_SQL_EngineRequest* request = borrow(statement.typeCode);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->getRequestSet()->getText(), expected);
    reply({});
    // Taken after borrowing, so the increase by exactly one belongs to Open alone.
    const int before = sql.agent().answered();
    ASSERT_EQ(request->Open(), 0);
    ASSERT_EQ(sql.agent().answered(), before + 1);
    const zebhost::AgentStatement asked = sql.agent().asked().back();
    EXPECT_EQ(asked.node, "NODEA");
    EXPECT_EQ(asked.application, "TAPP");
    EXPECT_EQ(asked.timeout, "30");
    // The class's marker names are the statement's markers in position order.
    for (std::size_t i = 0; i < asked.markers.size(); ++i) {
      const char* name = request->getParmMarkerName(static_cast<int>(i));
      // A marker may have no name in the class although the statement names it, as the last one of
      // the action post. Such a position cannot be compared and is skipped.
      if (*name != '\0') {
        EXPECT_EQ(asked.markers[i].name, name) << i;
      }
    }
    EXPECT_EQ(request->fetch(), CM_SQL_Request::kEndOfData);
    sql.manager().doneWith(request);
    ++checked;
  }
  EXPECT_EQ(checked, 12);
}

TEST_F(SqlRequestTest, EachTypeCodeMakesTheRequestOfItsClass) {
  // The names each class shows are checked against the protocol's table elsewhere; here
  // each type code, with any application id, must make the object of its own class.
  for (int code : {1, 6, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 0, 7, 20, 666}) {
    // The application id sits above the low 16 bits: with id 3, code 11 becomes 196619. The class
    // must be chosen by the low part, while getRequestId gives back the whole value.
    for (int type : {code, 3 * 65536 + code}) {
      SCOPED_TRACE(type);
      // Made directly and not lent by a pool, so the test owns the object and there is no
      // doneWith.
      std::unique_ptr<CM_SQL_EngineRequest> request(CM_SQL_EngineRequest::createSQLRequest(
          type, nullptr, nullptr, &sql.manager(), nullptr, nullptr));
      const CMSQLStatements::RequestClass& expected = CMSQLStatements::requestClass(code);
      EXPECT_STREQ(request->getRequestName(), expected.requestName);
      EXPECT_EQ(request->getRequestId(), type);
      // Runs one position past the last marker, so the name given for an index out of range is
      // compared too.
      for (int i = 0; i <= expected.markerCount; ++i) {
        EXPECT_STREQ(request->getParmMarkerName(i), CMSQLStatements::markerName(code, i));
      }
      // Without a text there is no plan, and nothing to make in the engine.
      EXPECT_EQ(request->create(sql.manager().getEngineHandle()),
                CM_SQL_EngineRequest::kNotCreated);
      EXPECT_EQ(request->isOpen(), 0);
    }
  }
}

// A lookup by name could not reach position 12, because the class has an empty name for it. The
// statement itself calls it LAST, and that is the name the agent sees.
TEST_F(SqlRequestTest, TheActionPostsUnnamedLastMarkerIsSetByPosition) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kActionPost);
  ASSERT_NE(request, nullptr);
  EXPECT_STREQ(request->getRequestName(), "Request Action");
  EXPECT_STREQ(request->getParmMarkerName(11), "USERID");
  EXPECT_STREQ(request->getParmMarkerName(12), "");
  EXPECT_EQ(request->setParmMarker(12, 1L), 1);
  reply({});
  ASSERT_EQ(request->Open(), 0);
  const zebhost::AgentStatement asked = sql.agent().asked().back();
  ASSERT_EQ(asked.markers.size(), 13u);
  EXPECT_EQ(asked.markers[12].name, "LAST");
  EXPECT_EQ(asked.markers[12].value, "1");
  sql.manager().doneWith(request);
}

// Covers the text forms and both number sizes of one statement. Text that is too long is cut and
// still accepted with result 1; only a value of the wrong kind is refused with 0.
TEST_F(SqlRequestTest, MarkersTakeTheirDescriptorsLengthsAndTypes) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kActionPost);
  ASSERT_NE(request, nullptr);
  // Both texts are longer than their markers allow: 40 characters against 32, and 70 against 64.
  const std::string longNode(40, 'N');
  const std::string longAttributes(70, 'a');
  // A case with a text uses the text overload, one without uses the number overload. Length and
  // bytes are separate checks: "SRV1" has length 4 but stores a fifth byte, the NUL, and "AB" has
  // length 2 although the data is padded with blanks to 12. The number bytes are in little-endian
  // order, so 77 is 4d 00 00 00 and -2 in 16 bits is fe ff.
  struct Case {
    const char* name;
    int index;
    std::optional<std::string> text;
    long number;
    int result;
    int length;         // the marker's current length afterwards (-1: a number's, left as it is)
    std::string bytes;  // its data's first bytes afterwards
  } cases[] = {
      {"a short NUL-ended text gets its NUL", 0, std::string("SRV1"), 0, 1, 4,
       std::string("SRV1\0", 5)},
      {"a long NUL-ended text is cut to 32", 0, longNode, 0, 1, 32, std::string(32, 'N')},
      {"a varying text is cut to 64", 10, longAttributes, 0, 1, 64, std::string(64, 'a')},
      {"a short fixed text is padded with blanks", 11, std::string("AB"), 0, 1, 2, "AB          "},
      {"a long fixed text is cut", 11, std::string("ABCDEFGHIJKLMNOP"), 0, 1, 12, "ABCDEFGHIJKL"},
      {"a 32-bit number", 5, std::nullopt, 77, 1, -1, std::string("\x4d\0\0\0", 4)},
      {"a 16-bit number", 6, std::nullopt, -2, 1, -1, std::string("\xfe\xff", 2)},
      {"a number into a text marker", 0, std::nullopt, 5, 0, 0, std::string("\0", 1)},
      {"a text into a number marker", 5, std::string("5"), 0, 0, -1, std::string("\0\0\0\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, values of earlier cases would remain. The refused cases at the end expect
    // length 0 and zero bytes, which shows that a refusal stores nothing.
    request->clearParmMarkerValues();
    const int result = c.text ? request->setParmMarker(c.index, c.text->c_str())
                              : request->setParmMarker(c.index, c.number);
    EXPECT_EQ(result, c.result);
    const CMSQLVariable& marker = request->getInputSQLDA()->variables[c.index];
    if (c.length >= 0) {
      EXPECT_EQ(marker.length, c.length);
    }
    // Built with an explicit size, so NUL bytes take part in the comparison instead of ending it.
    EXPECT_EQ(std::string(static_cast<const char*>(marker.data), c.bytes.size()), c.bytes);
  }
  EXPECT_EQ(request->getMaxParmMarkerSize(0), 32);
  EXPECT_EQ(request->getMaxParmMarkerSize(10), 64);
  // Position 12 is a 16-bit number, so its largest size is 2 bytes.
  EXPECT_EQ(request->getMaxParmMarkerSize(12), 2);

  // The values reach the agent.
  request->clearParmMarkerValues();
  request->setParmMarker(0, "SRV1");
  request->setParmMarker(5, 77L);
  reply({});
  ASSERT_EQ(request->Open(), 0);
  const zebhost::AgentStatement asked = sql.agent().asked().back();
  EXPECT_EQ(asked.markers[0].value, "SRV1");
  // The agent receives numbers as text too: 77 arrives as "77".
  EXPECT_EQ(asked.markers[5].value, "77");
  sql.manager().doneWith(request);
}

// The action post has 13 markers, 0 to 12, so 13 is the first index past the end. Each setter must
// refuse a bad index with 0, and the message carries that index as its RC. The text overload
// reports itself as setParmMarker2 and the number overload as setParmMarker1.
TEST_F(SqlRequestTest, ABadMarkerIndexIsRefusedWithMessage4) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kActionPost);
  ASSERT_NE(request, nullptr);
  struct Case {
    int index;
    const char* function;
  } cases[] = {{13, "setParmMarker2"}, {-1, "setParmMarker2"}, {99, "setParmMarker2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Clearing in each round also means that the checks after the loop see only the messages of
    // the last index, 99.
    sink.clear();
    EXPECT_EQ(request->setParmMarker(c.index, "X"), 0);
    EXPECT_TRUE(
        sink.contains("ZEBCM004E Internal Error 4:(BAD_PARM_MARKER)- Function CM_SQL_Request::" +
                      std::string(c.function) + " - RC " + std::to_string(c.index)));
    EXPECT_EQ(request->setParmMarker(c.index, 1L), 0);
    EXPECT_EQ(request->setParmMarkerType(c.index, 496), 0);
    EXPECT_EQ(request->getMaxParmMarkerSize(c.index), 0);
  }
  EXPECT_TRUE(sink.contains("Function CM_SQL_Request::setParmMarker1 - RC 99"));
  EXPECT_TRUE(sink.contains("Function CM_SQL_Request::setParmMarkerType - RC 99"));
  EXPECT_TRUE(sink.contains("Function CM_SQL_Request::getMaxParmMarkerSize - RC 99"));
  // A marker typed as a number takes the number's length.
  EXPECT_EQ(request->setParmMarkerType(4, 500), 1);
  EXPECT_EQ(request->getInputSQLDA()->variables[4].length, 2);
  sql.manager().doneWith(request);
}

// Two requests are open at once, because neither statement has all the column kinds needed. The
// second reply is set only after the first request has fetched its row, and the first must keep
// its own values.
TEST_F(SqlRequestTest, ColumnsAreReadByNameWithTheirNullIndicators) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kActionReplies);
  ASSERT_NE(request, nullptr);
  // RC, REASON, CORRID, OUTATTR, LAST
  reply({row({"-3", "12", "7", std::string("a\0b ", 4), std::nullopt})});
  ASSERT_EQ(request->Open(), 0);
  ASSERT_EQ(request->fetch(), 0);
  // The discovery reply has a NUL-terminated text column: RC, REASON, MGSYS, CAPPL.
  CM_SQL_EngineRequest* discovery = borrow(CMSQLStatements::kDiscovery);
  ASSERT_NE(discovery, nullptr);
  reply({row({"0", "0", "done  ", "VZ"})});
  ASSERT_EQ(discovery->Open(), 0);
  ASSERT_EQ(discovery->fetch(), 0);

  // Neither -1 nor 99 is in the reply, so a variable that was not written can be told from one
  // that was.
  int isNull = -1;
  long number = 99;
  EXPECT_EQ(request->getColumnValue("RC", isNull, number), 1);
  EXPECT_EQ(isNull, 0);
  EXPECT_EQ(number, -3);
  EXPECT_EQ(request->getColumnValue("REASON", isNull, number), 1);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(request->getColumnValue("CORRID", isNull, number), 1);
  EXPECT_EQ(number, 7);
  number = 99;
  EXPECT_EQ(request->getColumnValue("LAST", isNull, number), 1);
  EXPECT_EQ(isNull, 1);
  // A null column is a successful read: the indicator is set to 1 and the number is left as it
  // was.
  EXPECT_EQ(number, 99);

  // The size includes the closing NUL, so 3 leaves room for "do". Trimming removes trailing
  // blanks. With blankNul the NUL inside OUTATTR becomes a blank, giving "a b " or, trimmed, "a
  // b"; without it the buffer reads as "a", because a C string ends at the first NUL.
  struct Case {
    CM_SQL_EngineRequest* request;
    const char* column;
    int size;
    int trim;
    int blankNul;
    int result;
    int isNull;
    std::string expected;
  } cases[] = {
      {discovery, "MGSYS", 20, 0, 0, 1, 0, "done  "}, {discovery, "MGSYS", 20, 1, 0, 1, 0, "done"},
      {discovery, "MGSYS", 3, 0, 0, 1, 0, "do"},      {request, "OUTATTR", 20, 0, 1, 1, 0, "a b "},
      {request, "OUTATTR", 20, 1, 1, 1, 0, "a b"},    {request, "OUTATTR", 20, 0, 0, 1, 0, "a"},
      {request, "RC", 20, 0, 0, 0, 0, "sentinel"},    {request, "NOSUCH", 20, 0, 0, 0, -1, "sentinel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.size));
    // A refused read must leave the caller's buffer alone, so "sentinel" has to survive it.
    char buffer[32] = "sentinel";
    isNull = -1;
    EXPECT_EQ(c.request->getColumnValue(c.column, isNull, buffer, c.size, 0, c.trim, c.blankNul), c.result);
    // The indicator is compared for successful reads only; the table's value for a refused one is
    // not checked.
    if (c.result == 1) {
      EXPECT_EQ(isNull, c.isNull);
    }
    EXPECT_EQ(std::string(buffer), c.expected);
  }
  EXPECT_TRUE(
      sink.contains("ZEBCM004E Internal Error 14:(INVALID_COLUMN_TYPE)- Function "
                    "CM_SQL_Request::getColumnValue2"));
  EXPECT_TRUE(
      sink.contains("ZEBCM004E Internal Error 13:(COLUMN_NOT_FOUND)- Function "
                    "CM_SQL_Request::findSQLVar - RC 0"));
  // The opposite mismatch, a number read from a text column, is refused as well and reported under
  // the other overload's name.
  EXPECT_EQ(discovery->getColumnValue("MGSYS", isNull, number), 0);
  EXPECT_TRUE(sink.contains("Function CM_SQL_Request::getColumnValue1"));

  // "done  " has six characters; the seventh is the terminating NUL. A null column and an unknown
  // column both answer 0.
  EXPECT_EQ(discovery->getColumnValueLength("MGSYS"), 7);
  EXPECT_EQ(request->getColumnValueLength("LAST"), 0);
  EXPECT_EQ(request->getColumnValueLength("NOSUCH"), 0);
  sql.manager().doneWith(discovery);
  sql.manager().doneWith(request);
}

// The readNumberColumn helper differs from getColumnValue on null: it succeeds and sets 0, where
// getColumnValue leaves the number unchanged. It also sets 0 when it refuses, so the 99 put in
// beforehand never remains.
TEST_F(SqlRequestTest, ACodeIsReadOnlyFromANumberColumnAndATextColumnIsAnError) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kDiscovery);
  ASSERT_NE(request, nullptr);
  // RC, REASON, MGSYS, CAPPL: a text holding digits is still no number.
  reply({row({"-3", std::nullopt, "12", "VZ"})});
  ASSERT_EQ(request->Open(), 0);
  ASSERT_EQ(request->fetch(), 0);
  struct Case {
    const char* column;
    bool read;
    long value;
    const char* message;  // message 4 the request writes, or null
  } cases[] = {
      {"RC", true, -3, nullptr},
      {"REASON", true, 0, nullptr},  // null reads as 0
      {"MGSYS", false, 0, "Internal Error 14:(INVALID_COLUMN_TYPE)- Function CM_SQL_Request::getColumnValue1"},
      {"NOSUCH", false, 0, "Internal Error 13:(COLUMN_NOT_FOUND)- Function CM_SQL_Request::findSQLVar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // Needed for the check in both directions: a case that reads well must write no message, and
    // one left from an earlier case would spoil that.
    sink.clear();
    long value = 99;
    EXPECT_EQ(readNumberColumn(*request, c.column, value), c.read);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(sink.contains("ZEBCM004E"), c.message != nullptr);
    if (c.message != nullptr) {
      EXPECT_TRUE(sink.contains(c.message));
    }
  }
  sql.manager().doneWith(request);
}

TEST_F(SqlRequestTest, AQualifiedColumnAnswersToItsNameAfterTheDot) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kUpdateReplies);
  ASSERT_NE(request, nullptr);
  reply({row({"0", "0", "42"})});
  ASSERT_EQ(request->Open(), 0);
  ASSERT_EQ(request->fetch(), 0);
  // Refers to the live descriptor of the open request, so renaming the column here changes what
  // the next lookup finds. Position 2 is CORRID in this reply.
  CMSQLVariable& corrid = request->getOutputSQLDA(0)->variables[2];
  // Only one qualifier is skipped: "R.CORRID" matches, but "A.B.CORRID" does not. The part
  // compared must be equal in full, so a longer, shorter or prefixed name is not found.
  struct Case {
    const char* descriptorName;
    int found;
  } cases[] = {{"CORRID", 1},  {"R.CORRID", 1},  {"A.B.CORRID", 0},
               {"RCORRID", 0}, {"R.CORRIDX", 0}, {"CORRI", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptorName);
    // Names in the descriptor are counted and not NUL-ended. When "CORRI" is written over
    // "R.CORRIDX", old characters stay behind it, and only the length of 5 keeps them out of the
    // comparison.
    corrid.nameLength = static_cast<std::uint16_t>(std::strlen(c.descriptorName));
    std::memcpy(corrid.name, c.descriptorName, corrid.nameLength);
    int isNull = -1;
    long value = 0;
    EXPECT_EQ(request->getColumnValue("CORRID", isNull, value), c.found);
    if (c.found) {
      EXPECT_EQ(value, 42);
    }
  }
  sql.manager().doneWith(request);
}

// Five tries have four waits between them. A row not ready four times arrives on the fifth try
// after 4 seconds; with five or more the fetch gives up with 302, still after four waits, and the
// request can no longer be reused.
TEST_F(SqlRequestTest, AFetchWaitsASecondAtATimeForARowNotReadyFiveTimesAtMost) {
  struct Case {
    int notReady;
    int status;
    int sleeps;
    int reusable;
  } cases[] = {{0, 0, 0, 1}, {1, 0, 1, 1}, {4, 0, 4, 1}, {5, 302, 4, 0}, {7, 302, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notReady);
    // A path of its own for each case starts the sleep counters at zero and the set without
    // requests.
    SqlTestPath path;
    zebhost::AgentReply answer;
    answer.rows = {row({"0", "0", "1"}, c.notReady)};
    path.agent().setReply(answer);
    CM_SQL_EngineRequest* request = path.manager().getEngineRequest(
        CMSQLStatements::kUpdateReplies,
        SqlTestPath::agentText(CMSQLStatements::kUpdateReplies).c_str(), kNode);
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(request->Open(), 0);
    sink.clear();
    EXPECT_EQ(request->fetch(), c.status);
    EXPECT_EQ(path.sleeps(), c.sleeps);
    EXPECT_EQ(path.sleptMilliseconds(), 1000 * c.sleeps);
    EXPECT_EQ(request->okToReuse(), c.reusable);
    EXPECT_EQ(
        sink.contains(
            "ZEBCM004E Internal Error 11:(FETCH_FAILED)- Function CM_SQL_Request::fetch - RC 302"),
        c.status == 302);
    // Taken before the request is given back, since a request that cannot be reused leaves the set
    // then. The set itself remains and shows 1 request or 0.
    const CM_SQL_Request_Set* set = request->getRequestSet();
    path.manager().doneWith(request);
    EXPECT_EQ(set->requests(), c.reusable);
  }
}

TEST_F(SqlRequestTest, AFailedOpenOrCloseRetiresTheRequestWithMessage4AndTheThreadsTrace) {
  // The failure writes out the thread's trace table, so the trace must be active before the open
  // for its entries to be there.
  sql.setTraceActive(true);
  // A failed open: the agent's status.
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kAgentProperties);
  ASSERT_NE(request, nullptr);
  reply({}, 445);
  // The agent's status comes back unchanged. The trace shows it in decimal and hexadecimal: 445 is
  // 1bd.
  EXPECT_EQ(request->Open(), 445);
  EXPECT_EQ(request->isRequestOpen(), 0);
  EXPECT_EQ(request->okToReuse(), 0);
  EXPECT_TRUE(sink.contains(
      "ZEBCM004E Internal Error 9:(OPENING_SQL_REQUEST)- Function CM_SQL_Request::Open - RC 445"));
  EXPECT_TRUE(sink.contains("SQL Manager Internal Trace Table Contents for thread id"));
  EXPECT_TRUE(sink.contains(
      "Open Completed Request Id = 11  Request - Agent Properties Status Error = 445(1bd)"));
  const CM_SQL_Request_Set* set = request->getRequestSet();
  sql.manager().doneWith(request);
  EXPECT_EQ(set->requests(), 0);

  // A failed close: the path went away under the open statement, so its handle is stale.
  reply({});
  request = borrow(CMSQLStatements::kAgentProperties);
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(request->Open(), 0);
  // The request has to be open already, so that the close is the first call to meet the stale
  // handle.
  sql.engine().release(*sql.manager().getEngineHandle());
  sink.clear();
  EXPECT_EQ(request->Close(), 2);
  // As the close did not succeed, the request still counts as open. Marking it as not reusable is
  // what makes doneWith remove it from the set instead of lending it again.
  EXPECT_EQ(request->isRequestOpen(), 1);
  EXPECT_EQ(request->okToReuse(), 0);
  EXPECT_TRUE(sink.contains(
      "ZEBCM004E Internal Error 22:(CLOSING_SQL_REQUEST)- Function CM_SQL_Request::Close - RC 2"));
  sql.manager().doneWith(request);
  EXPECT_EQ(set->requests(), 0);
}

// Here the handle goes stale between borrowing and opening. The engine refuses before any agent is
// asked, and the request is retired just as after a failed open at the agent.
TEST_F(SqlRequestTest, AStaleHandleAnswers2WithoutReachingTheAgent) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kAgentProperties);
  ASSERT_NE(request, nullptr);
  sql.engine().release(*sql.manager().getEngineHandle());
  EXPECT_EQ(request->Open(), 2);
  EXPECT_EQ(request->getStatusCode(), 2);
  EXPECT_EQ(sql.agent().answered(), 0);
  EXPECT_EQ(request->okToReuse(), 0);
  sql.manager().doneWith(request);
}

TEST_F(SqlRequestTest, OpenWhileTheHostShutsDownAnswers8WithoutReachingTheAgent) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kAgentProperties);
  ASSERT_NE(request, nullptr);
  sql.setShuttingDown(true);
  EXPECT_EQ(request->Open(), 8);
  EXPECT_EQ(sql.agent().answered(), 0);
  // Unlike the other failed opens, a refusal during shutdown leaves the request reusable, and the
  // same object opens normally once the shutdown is withdrawn.
  EXPECT_EQ(request->okToReuse(), 1);
  sql.setShuttingDown(false);
  reply({});
  EXPECT_EQ(request->Open(), 0);
  // Opening an open statement closes it first and runs it again.
  EXPECT_EQ(request->Open(), 0);
  // Two answers belong to the two successful opens; the refused one never reached the agent.
  EXPECT_EQ(sql.agent().answered(), 2);
  sql.manager().doneWith(request);
  // Giving back an open request closes it. Reading it after doneWith works here because a reusable
  // request stays in its pool.
  EXPECT_EQ(request->isRequestOpen(), 0);
}

TEST_F(SqlRequestTest, SkipRowsPassesOverRowsUntilTheEnd) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kUpdateReplies);
  ASSERT_NE(request, nullptr);
  reply({row({"0", "0", "1"}), row({"0", "0", "2"}), row({"0", "0", "3"})});
  ASSERT_EQ(request->Open(), 0);
  // Skipping two of the three rows leaves the next fetch on the row whose CORRID is 3.
  EXPECT_EQ(request->skipRows(2), 0);
  ASSERT_EQ(request->fetch(), 0);
  int isNull = 0;
  long corrid = 0;
  request->getColumnValue("CORRID", isNull, corrid);
  EXPECT_EQ(corrid, 3);
  EXPECT_EQ(request->skipRows(1), CM_SQL_Request::kEndOfData);
  // At the same end of the rows, a second argument of 1 changes the answer from the end-of-data
  // status to 1.
  EXPECT_EQ(request->skipRows(1, 1), 1);
  sql.manager().doneWith(request);
}

TEST_F(SqlRequestTest, TheSqlTraceRecordsOpensAndFetchesWithTheirValues) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kAgentProperties);
  ASSERT_NE(request, nullptr);
  request->setParmMarker(0, "SRV1");
  request->setParmMarker(1, 3L);
  reply({row({"0", "0", "x=1"})});
  ASSERT_EQ(request->Open(), 0);
  ASSERT_EQ(request->fetch(), 0);
  EXPECT_EQ(sql.manager().trace().entries(), 0);  // the trace is off

  sql.setTraceActive(true);
  // The statement is still open, so this call closes it first. That close adds no entry: the four
  // entries are the two of the open, the fetched row and the fetch at the end. The markers set
  // earlier keep their values.
  ASSERT_EQ(request->Open(), 0);
  ASSERT_EQ(request->fetch(), 0);
  EXPECT_EQ(request->fetch(), CM_SQL_Request::kEndOfData);
  const std::vector<const CMComponentTraceEntry*> entries = sql.manager().trace().snapshot();
  ASSERT_EQ(entries.size(), 4u);
  // Marker values appear only with the start of the open, and column values only with a fetch that
  // returned a row. The end of the data is listed as an error, 514 or hexadecimal 202, without
  // values.
  struct Expected {
    const char* line;
    std::vector<std::string> arguments;
  } expected[] = {
      {"Open Started Request Id = 11  Request - Agent Properties Status Code = 0(0)",
       {"Value of parm marker 0 ORIGINNODE follows", "Value of parm marker 1 REQTYPE follows"}},
      {"Open Completed Request Id = 11  Request - Agent Properties Status Code = 0(0)", {}},
      {"Row Fetched Request Id = 11  Request - Agent Properties Status Code = 0(0)",
       {"Value of RC variable returned from fetch", "Value of REASON variable returned from fetch",
        "Value of ATTRBLOB variable returned from fetch"}},
      {"Row Fetched Request Id = 11  Request - Agent Properties Status Error = 514(202)", {}},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    // The cast is unchecked and relies on the manager's trace holding SQL entries only.
    const auto& entry = static_cast<const CM_SQL_InternalTraceEntry&>(*entries[i]);
    EXPECT_EQ(entry.getTraceEntryType(), expected[i].line);
    std::vector<std::string> titles;
    for (int a = 0; a < entry.argumentCount(); ++a) titles.push_back(entry.argument(a).getTitle());
    EXPECT_EQ(titles, expected[i].arguments);
  }
  const auto& started = static_cast<const CM_SQL_InternalTraceEntry&>(*entries[0]);
  EXPECT_EQ(started.argument(0).getValue().size(), 4u);  // "SRV1": its current length
  EXPECT_EQ(started.argument(1).getValue().size(), 4u);  // a 32-bit number
  sql.manager().doneWith(request);

  // Clears the sink so that the table and its entries can only come from the dump that follows.
  sink.clear();
  sql.manager().diagDump();
  EXPECT_TRUE(sink.contains("SQL Manager Internal Trace Table Contents"));
  EXPECT_TRUE(sink.contains("Open Completed Request Id = 11"));
}

TEST_F(SqlRequestTest, TheHostTracesDetailClassWritesEachOpenAndFetchWithItsValues) {
  CM_SQL_EngineRequest* request = borrow(CMSQLStatements::kAgentProperties);
  ASSERT_NE(request, nullptr);
  request->setParmMarker(0, "SRV1");
  // One reply serves both rounds, since each new open starts again at its first row.
  reply({row({"0", "0", "x=1"})});
  struct Case {
    const char* classes;
    bool written;
  } cases[] = {{"ZEBCSQLR=0x10", true}, {"ZEBCSQLR=0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes);
    // The setting lasts for one round of the loop, and the next round sets its own. The SQL trace
    // table is not switched on here, so the lines depend on the trace class alone: with 0x10 each
    // of them must appear, with 0 none.
    zebtest::ScopedSetting detail("ZEB_TRACE_CLASSES", c.classes);
    sink.clear();
    ASSERT_EQ(request->Open(), 0);
    ASSERT_EQ(request->fetch(), 0);
    EXPECT_EQ(sink.contains("SQL Request 11 at "), c.written);
    EXPECT_EQ(sink.contains(" being opened - Agent Properties request"), c.written);
    EXPECT_EQ(sink.contains("Value of parm marker 0 ORIGINNODE follows"), c.written);
    EXPECT_EQ(sink.contains(" opened - Agent Properties request - status = 0"), c.written);
    EXPECT_EQ(sink.contains("Fetch completed for SQL Request 11 at "), c.written);
    EXPECT_EQ(sink.contains(" - Agent Properties request- status = 0"), c.written);
    EXPECT_EQ(sink.contains("Value of REASON variable returned from fetch"), c.written);
  }
  sql.manager().doneWith(request);
}

}  // namespace sql_engine_request_test
