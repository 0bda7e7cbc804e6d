// The three audit tables over the role fakes and an audit log of the test's own, queried
// as a client queries them through the host's table request: the list with and without
// a log and with a filter that matches nothing, the settings-change and copy details each
// in its own table and asked of the wrong one, and record times in the session's clock,
// both ways.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/audit_log.h"
#include "foundation/time.h"
#include "frontend/request_wrapper.h"
#include "manager/user_session.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_tree.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/spec_item.h"
#include "tests/support/table_answers.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace audit_tables_test {

// The list hands out each record's handle and time, and the two detail tables take that pair back
// as HANDLE and TIME. A client therefore goes from a list row to its details without any other
// key.
constexpr const char* kList = "ZEBCVTWL";
constexpr const char* kChanges = "ZEBCVTXL";
constexpr const char* kCopies = "ZEBCVTYL";
// Both the log-on and the requests use this number, so a query comes in on the connection its
// session was opened on.
constexpr std::uint64_t kConnection = 41;
// The list shows an action as this whole sum, not as the short message number: 0x420000 is
// 4325376, so a settings change appears as 4332126 and a copy as 4332129.
constexpr std::int32_t kChangedAction = 0x420000 + 6750;
constexpr std::int32_t kCopiedAction = 0x420000 + 6753;

using TableRow = HostTables::Row;

// The time zone is pinned: record times are written and read as local host timestamps.
// The audit file goes to a data folder of the test's own.
class AuditTablesBase : public ::testing::Test {
 protected:
  // The body runs after all members below are constructed, so the fakes are already tied to the
  // ports when the store, background and applications are built. The factory makes a SpecItem for
  // whatever type is asked, which is enough for a tree that only has to supply names, types and
  // handles.
  AuditTablesBase() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    ports.buildItems().setItemFactory([](const CMItemSpec& spec) -> CMConfigItem* {
      return new zebtest::SpecItem(spec);
    });
  }

  // The query of the table for `session`; `more` adds conditions.
  static std::string query(const char* table, const std::string& session, const std::string& more = "") {
    // The values go between the quotes unescaped, so neither a session text nor a filter may
    // contain a single quote. Text in `more` has to begin with " AND", because it is appended
    // straight after the closing quote of the handle.
    return std::string("SELECT * FROM ") + table + " WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "'" + more;
  }
  // The rows of a request that must end after them.
  std::vector<TableRow> rowsOf(const std::string& sql) { return answers.rows(sql, {"alice", kConnection}); }

  // Declaration order matters here: the zone and the data folder are in force before the ports,
  // the fakes and a derived fixture's audit log are constructed, and they are destroyed after all
  // of those. Moving them down would let those objects start with the machine's own settings.
  zebtest::ScopedTimeZone zone{"EST5EDT"};
  zebtest::ScopedSetting dataDirectory{"ZEB_DATA_DIR", zebtest::makeScratchDir("audit_tables")};
  zebtest::TestPorts ports;
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers answers{tables};
};

// Adds a log holding exactly two records about one resource, first a settings change and then a
// copy. The tests only read them back, so row order and row counts can be stated exactly.
class AuditTablesTest : public AuditTablesBase {
 protected:
  void SetUp() override {
    fakes.client().setAuditLog(&auditLog);
    session = fakes.logOn("alice", kConnection);
    // Builds a chain of group NORTH, system ALPHA and resource Q1. A null parent is what makes the
    // top item, so the system is only made when the group exists; otherwise it would quietly land
    // at the top of the tree.
    group = tree.makeStored(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    system = group ? tree.makeStored(group, CMObjectType::kManagedSystem, "<8;0;1;ALPHA;>") : nullptr;
    ASSERT_TRUE(group && system);
    queue = tree.makeStored(system, CMObjectType::kResource, "<8;0;1;Q1;>");
    ASSERT_NE(queue, nullptr);

    // Records are written as the session's own work writes them.
    ASSERT_EQ(fakes.client().bindSession(zebtest::handleOfText(session)), 0);
    // The two sets differ in four keys: 6, 8 and 11 change their value and 7 is present only
    // afterwards. That is where the four rows of the change table come from.
    const CMAttributeSet before("<6;0;1;old six;><8;0;1;Q0;><11;0;1;hosta;>", 1);
    const CMAttributeSet after("<6;0;1;new six;><7;0;1;seven;><8;0;1;Q1;><11;0;1;hostb;>", 1);
    changed = std::make_unique<CMSettingsChangeAuditLogRecord>(CMAuditLogRecord::kAttributesChanged, queue, &before,
                                                               &after);
    // The three names come back in the copy table as NEW_PARENT, ORIG_PARENT and ORIG_CFGSYS, in
    // this order.
    copied = std::make_unique<CMCopiedObjectAuditLogRecord>(CMAuditLogRecord::kCopied, queue, "SOUTH", "NORTH",
                                                            "ALPHA");
    // The casts give both pointers the common base type, which the braced list needs to deduce a
    // single element type. The order of writing is the order the list test expects.
    for (const CMAuditLogRecord* record : {static_cast<const CMAuditLogRecord*>(changed.get()),
                                           static_cast<const CMAuditLogRecord*>(copied.get())}) {
      ASSERT_EQ(auditLog.writeToAuditLog(*record, nullptr), 0u);
    }
    // Ends the binding made for writing, so the queries do not run on a session left over from the
    // set-up. The cast selects the overload that takes a session pointer rather than a handle.
    fakes.client().bindSession(static_cast<CMSessionItem*>(nullptr));
  }

  std::string list(const std::string& filter) const { return query(kList, session, " AND FILTER = '" + filter + "'"); }
  // A detail query for the record, its time as `clientTime` gives it.
  std::string detail(const char* table, const CMAuditLogRecord& record, const CMTime& clientTime) const {
    return detailAt(table, ZEB_FormatDateTime(clientTime), zebtest::handleText(record));
  }
  // Passes the record's server time as if it were the client's, which finds the record only while
  // the session's clock has no offset from the server's.
  std::string detail(const char* table, const CMAuditLogRecord& record) const {
    return detail(table, record, record.getTime());
  }
  // Takes the time as text so that a value read from a list row can be sent back unchanged.
  std::string detailAt(const char* table, const std::string& time, const std::string& handle) const {
    return query(table, session, " AND TIME = '" + time + "' AND HANDLE = '" + handle + "'");
  }
  CMUserSession& sessionObject() {
    CMUserSession* found = fakes.client().findSession(zebtest::handleOfText(session));
    EXPECT_NE(found, nullptr);
    return *found;
  }

  CMAuditLog auditLog;
  zebtest::FakeTree tree{ports};
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
  CMConfigItem* queue = nullptr;
  // The records stay alive through the test so that expected handles and times are taken from them
  // instead of being written as literals.
  std::unique_ptr<CMSettingsChangeAuditLogRecord> changed;
  std::unique_ptr<CMCopiedObjectAuditLogRecord> copied;
};

TEST_F(AuditTablesTest, TheListShowsEveryRecordOfTheFilterOneRowEach) {
  const std::vector<TableRow> rows = rowsOf(list(""));
  ASSERT_EQ(rows.size(), 2u);
  struct Expected {
    const CMAuditLogRecord* record;
    std::int32_t action;
  };
  const Expected expected[] = {{changed.get(), kChangedAction}, {copied.get(), kCopiedAction}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const TableRow& row = rows[i];
    const CMAuditLogRecord& record = *expected[i].record;
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.text("RECORD_HNDL"), zebtest::handleText(record));
    EXPECT_EQ(row.text("RECORD_TIME"), ZEB_FormatDateTime(record.getTime()));
    EXPECT_EQ(row.text("OBJ_NAME"), "Q1");
    EXPECT_EQ(row.text("OBJ_HNDL"), zebtest::handleText(*queue));
    EXPECT_EQ(row.integer("OBJ_TYPE"), CMObjectType::kResource);
    EXPECT_EQ(row.text("CFGSYS_NAME"), "ALPHA");
    EXPECT_EQ(row.integer("ACTION"), expected[i].action);
    EXPECT_EQ(row.text("USER_ID"), "alice");
    // The text columns carry the plain decimal number here: "0" for the status, and "4332126" in
    // ACTION_TEXT for the settings change.
    EXPECT_EQ(row.text("STATUS_TEXT"), "0");
    EXPECT_EQ(row.text("OBJ_TYPE_TEXT"), std::to_string(CMObjectType::kResource));
    EXPECT_EQ(row.text("ACTION_TEXT"), std::to_string(expected[i].action));
  }
}

TEST_F(AuditTablesTest, AFilterThatMatchesNothingGivesOneEmptyRowWithStatusZero) {
  // A range that starts in 2099.
  const std::vector<TableRow> rows = rowsOf(list("<160;0;1;1990101000000000;>"));
  // No match is not an error: the status is 0 and the filter is echoed, so only the empty record
  // columns tell this answer from a found record.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status(), 0);
  EXPECT_EQ(rows[0].text("STATUS_TEXT"), "0");
  EXPECT_EQ(rows[0].text("RECORD_HNDL"), "");
  EXPECT_EQ(rows[0].text("OBJ_NAME"), "");
  EXPECT_EQ(rows[0].text("FILTER"), "<160;0;1;1990101000000000;>");
}

TEST_F(AuditTablesTest, ASettingsChangeShowsOneRowPerChangedAttribute) {
  const std::vector<TableRow> rows = rowsOf(detail(kChanges, *changed));
  struct Expected {
    const char* name;
    const char* oldValue;
    const char* newValue;
    std::int32_t nameMessage;
  };
  // In the set's order; attribute 7 had no value before.
  const std::vector<Expected> expected = {{"Prototype description", "old six", "new six", 6804},
                                          {"Resource group description", "", "seven", 6805},
                                          {"Resource name", "Q0", "Q1", 6806},
                                          {"Host name", "hosta", "hostb", 6809}};
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].status(), 0);
    EXPECT_EQ(rows[i].text("ATTR_NAME"), expected[i].name);
    EXPECT_EQ(rows[i].text("OLD_VALUE"), expected[i].oldValue);
    EXPECT_EQ(rows[i].text("NEW_VALUE"), expected[i].newValue);
    EXPECT_EQ(rows[i].integer("NAME_MSG"), expected[i].nameMessage);
    EXPECT_EQ(rows[i].text("OBJ_NAME"), "Q1");
    EXPECT_EQ(rows[i].integer("ACTION"), kChangedAction);
    EXPECT_EQ(rows[i].text("ACTION_TEXT"), std::to_string(kChangedAction));
    EXPECT_EQ(rows[i].text("HANDLE"), zebtest::handleText(*changed));
  }
}

TEST_F(AuditTablesTest, ACopyShowsItsDetailInOneRow) {
  const std::vector<TableRow> rows = rowsOf(detail(kCopies, *copied));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status(), 0);
  EXPECT_EQ(rows[0].text("OBJ_NAME"), "Q1");
  EXPECT_EQ(rows[0].integer("ACTION"), kCopiedAction);
  EXPECT_EQ(rows[0].text("ORIG_CFGSYS"), "ALPHA");
  EXPECT_EQ(rows[0].text("ORIG_PARENT"), "NORTH");
  EXPECT_EQ(rows[0].text("NEW_PARENT"), "SOUTH");
  EXPECT_EQ(rows[0].text("STATUS_TEXT"), "0");
}

// Code 6702 means the record was found but is of the other kind, and 6701 that nothing was found
// for the given time and handle. The last two cases use a genuine handle with a wrong time, which
// shows that the handle alone is not enough.
TEST_F(AuditTablesTest, ARecordAskedOfTheWrongDetailTableOrNotThereGivesOneStatusRow) {
  struct Case {
    const char* what;
    const char* table;
    const CMAuditLogRecord* record;
    CMTime time;
    std::int32_t status;
  };
  // One day on, in seconds, well away from the time of either record.
  const CMTime later = changed->getTime() + 86400;
  const std::vector<Case> cases = {
      {"a copy asked of the change table", kChanges, copied.get(), copied->getTime(), 0x420000 + 6702},
      {"a change asked of the copy table", kCopies, changed.get(), changed->getTime(), 0x420000 + 6702},
      {"no record at that time, change table", kChanges, changed.get(), later, 0x420000 + 6701},
      {"no record at that time, copy table", kCopies, copied.get(), later, 0x420000 + 6701},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TableRow> rows = rowsOf(detail(c.table, *c.record, c.time));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status(), c.status);
    EXPECT_EQ(rows[0].text("STATUS_TEXT"), std::to_string(c.status));
    EXPECT_EQ(rows[0].text("OBJ_NAME"), "");
  }
}

TEST_F(AuditTablesTest, RecordTimesAreShownAndReadInTheSessionsClock) {
  // The client's clock runs about an hour ahead; what counts is the offset the session
  // took from it.
  sessionObject().setSessionTime(CMTime() + 3600);
  const CMTime server(2000000000);
  // The offset is measured rather than taken as 3600, because the server's clock may move on
  // between building the client's time and the session comparing it. Converting one fixed instant
  // and subtracting it gives the exact value used in the comparisons below.
  const long offset = static_cast<long>(sessionObject().convertToSessionTime(server) - server);
  ASSERT_NEAR(offset, 3600, 60);

  const std::vector<TableRow> rows = rowsOf(list(""));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text("RECORD_TIME"), ZEB_FormatDateTime(changed->getTime() + offset));
  EXPECT_EQ(rows[1].text("RECORD_TIME"), ZEB_FormatDateTime(copied->getTime() + offset));

  // The detail tables take TIME as the list showed it; the server's own time is off by
  // the offset and finds nothing.
  const std::string shown = rows[1].text("RECORD_TIME");
  std::vector<TableRow> found = rowsOf(detailAt(kCopies, shown, rows[1].text("RECORD_HNDL")));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].status(), 0);
  EXPECT_EQ(found[0].text("TIME"), shown);
  EXPECT_EQ(found[0].text("NEW_PARENT"), "SOUTH");
  // The server time is read as session time and so converted to about an hour before the copy was
  // written, where there is no record.
  found = rowsOf(detail(kCopies, *copied));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].status(), 0x420000 + 6701);
  // The change table converts in the same way: shifted by the offset, the time finds the record
  // and its four changed attributes again.
  EXPECT_EQ(rowsOf(detail(kChanges, *changed, changed->getTime() + offset)).size(), 4u);
}

TEST_F(AuditTablesTest, ARequestWithoutItsOwnSessionIsRefused) {
  for (const char* table : {kList, kChanges, kCopies}) {
    SCOPED_TRACE(table);
    // The detail tables are asked without TIME and HANDLE, so the refusal does not depend on a
    // record being named.
    const std::vector<TableRow> rows = rowsOf(query(table, "0000000000000000"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status(), zebtest::wideStatus(6052));
  }
}

// A client that keeps no audit log.
using AuditTablesWithoutLogTest = AuditTablesBase;

// Uses the base fixture directly, whose set-up gives the client no log. Each table has to report
// that before it looks for a record.
TEST_F(AuditTablesWithoutLogTest, EveryTableAnswersOneRowSayingThereIsNoLog) {
  ASSERT_EQ(fakes.client().auditLog(), nullptr);
  const std::string session = fakes.logOn("alice", kConnection);
  for (const char* table : {kList, kChanges, kCopies}) {
    SCOPED_TRACE(table);
    // Comparing pointers is enough, since the loop runs over the constants themselves. Only the
    // detail tables get a time and a handle, and both are merely well-formed: no record stands
    // behind them.
    const std::string more = table != kList ? " AND TIME = '1260101000000000' AND HANDLE = '0000000000000001'" : "";
    const std::vector<TableRow> rows = rowsOf(query(table, session, more));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status(), zebtest::wideStatus(6700));
    EXPECT_EQ(rows[0].text("STATUS_TEXT"), std::to_string(zebtest::wideStatus(6700)));
  }
}

}  // namespace audit_tables_test
