// The tables of what a scheduled update did, over the role fakes, queried as a client
// queries them through the host's table request: its targets from the last to the first
// with their recorded results, the recorded errors of one target (a row per attribute
// difference), and the status rows of null, unknown and other handles.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/scheduled_update.h"
#include "frontend/request_wrapper.h"
#include "manager/result_item_lookup.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/result_object.h"
#include "objectmodel/sched_update_error_set.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_tree.h"
#include "tests/support/client_handles.h"
#include "tests/support/handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/spec_item.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace schedule_result_tables_test {

constexpr const char* kTargets = "ZEBCVTRL";
constexpr const char* kErrors = "ZEBCVTSL";
constexpr std::uint64_t kConnection = 12;
// This lies above 2147483647, the largest signed 32-bit number, so a time squeezed into that type
// on its way to the table would come out wrong.
constexpr CMTime::Seconds kStarted = 4000000000;

using TableRow = HostTables::Row;

class ScheduleResultTablesTest : public ::testing::Test {
 protected:
  // The ports are built before the factory is set and before the logon. Making the items waits for
  // SetUp(), because the ASSERT macros return from the function they are in and cannot be used in
  // a constructor.
  ScheduleResultTablesTest() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    ports.buildAgents();
    ports.buildItems().setItemFactory([](const CMItemSpec& spec) -> CMConfigItem* {
      const int type = spec.type.getType();
      // Only the scheduled update is the real class, since the tables read their data from it. The
      // group, system and resources are plain test items made from the same spec, and a kind the
      // tests do not use gives null.
      if (type == CMObjectType::kScheduledUpdate) return new CMScheduledUpdate(spec.handle, spec.parent, spec.attributeText);
      if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kManagedSystem &&
          type != CMObjectType::kResource) {
        return nullptr;
      }
      return new zebtest::SpecItem(spec);
    });
    session = fakes.logOn("alice", kConnection);
    // Recorded errors name their items by signature: the lookup a configuration offers.
    lookup.offer();
  }
  // The body of a destructor runs before the members are destroyed, so the lookup is withdrawn
  // while the ports and the items it finds still exist.
  ~ScheduleResultTablesTest() override {
    lookup.withdraw();
  }
  // Parents are made before their children, because each call takes the parent it stores below.
  // The order of the three resources matters too, as the tests expect them back in reverse.
  void SetUp() override {
    group = make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    system = make(group, CMObjectType::kManagedSystem, "<8;0;1;ALPHA;>");
    first = make(system, CMObjectType::kResource, "<8;0;1;ORDERS.IN;>");
    second = make(system, CMObjectType::kResource, "<8;0;1;ORDERS.OUT;>");
    third = make(system, CMObjectType::kResource, "<8;0;1;ORDERS.BAD;>");
    CMConfigItem* item = make(nullptr, CMObjectType::kScheduledUpdate, "<45;0;1;NIGHTLY;>");
    ASSERT_TRUE(group && system && first && second && third && item);
    update = dynamic_cast<CMScheduledUpdate*>(item);
    // The pointer is checked before set() writes through it. The three handles go in as one value,
    // joined by commas in the order first, second, third.
    ASSERT_NE(update, nullptr);
    set(41, {zebtest::handleText(*first) + "," + zebtest::handleText(*second) + "," + zebtest::handleText(*third)});
  }
  // A stored item below `parent` (null: a top-level one, the test's).
  CMConfigItem* make(CMConfigItem* parent, int type, const char* attributes) {
    return tree.makeStored(parent, type, attributes);
  }

  // Each string becomes a separate value of the attribute, so a list with one string stores one
  // value even if that string holds commas.
  void set(short number, const std::vector<std::string>& values) {
    CMAttribute attribute(number, 0);
    for (const std::string& value : values) attribute.setValue(value.c_str());
    ASSERT_EQ(update->setAttribute(attribute, 1, 0, nullptr), 0u) << number;
  }
  static std::string signatureOf(const CMConfigItem& item) {
    return CMConfigItemSignature(item).convertToAttributeValue();
  }
  // The text is made by letting the time write itself into an attribute and reading it back, so
  // the recorded times have the form the update itself can read and no format is repeated here.
  static std::string timeText(CMTime::Seconds seconds) {
    CMAttribute attribute(52, 0);
    CMTime(seconds).getAttr(attribute);
    std::string text;
    attribute.getValue(text, 0);
    return text;
  }
  // The first target's part recorded: result, times and the error set's text.
  void record(int result, const CMSchedUpdateErrorSet& errors) {
    // The five attributes are written with one value each: the signature says which target is
    // meant, and the others hold its result, start, end and errors. The end is 90 seconds after
    // the start, so a table that mixed up the two would be caught. Calling this again would
    // describe the same target, not add a second one.
    std::string text;
    errors.getCharValue(text);
    set(50, {signatureOf(*first)});
    set(51, {std::to_string(result)});
    set(52, {timeText(kStarted)});
    set(53, {timeText(kStarted + 90)});
    set(54, {text});
  }

  // The reference stays good until the fixture goes, because run() keeps every answer, so a test
  // may hold one answer while it asks for the next.
  const HostTables::Answer& targets(const std::string& handle) {
    return run("SELECT * FROM " + std::string(kTargets) + " WHERE PRB_ACT = 3 AND USER_HNDL = '" + session +
               "' AND HANDLE = '" + handle + "'");
  }
  // Both handles are passed on as given, also when they are null or unknown, so that the table and
  // not this helper decides how to answer.
  const HostTables::Answer& errors(const std::string& handle, const std::string& target) {
    return run("SELECT * FROM " + std::string(kErrors) + " WHERE PRB_ACT = 3 AND USER_HNDL = '" + session +
               "' AND HANDLE = '" + handle + "' AND TARGETHNDL = '" + target + "'");
  }
  // The answer of a request that ran to its end, kept by the fixture.
  const HostTables::Answer& run(const std::string& sql) {
    // Each answer has its own allocation, so growing the vector moves the pointers and not the
    // answers. Without that, a second query could leave earlier references and the rows that point
    // into them dangling.
    answers.push_back(std::make_unique<HostTables::Answer>(tables.run(sql, {"alice", kConnection})));
    // These checks do not end the test, and the answer is returned in either case. A status row is
    // not a failure, so the error cases pass through here as well.
    EXPECT_EQ(answers.back()->failure, "") << sql;
    EXPECT_FALSE(answers.back()->waiting) << sql;
    return *answers.back();
  }

  // The zone is fixed because times are compared as formatted text. Being the first member, it is
  // set before the others are built and put back after they are gone.
  zebtest::ScopedTimeZone zone{"Europe/Berlin"};
  // Members are built in this order and destroyed in reverse. The fakes, the lookup and the tree
  // are all made from the ports, so the ports have to stay above them.
  zebtest::TestPorts ports;
  zebtest::AnchoredFakes fakes{ports};
  CMDirectoryItemLookup lookup{ports.buildDirectory()};
  HostTables tables;
  std::vector<std::unique_ptr<HostTables::Answer>> answers;
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
  CMConfigItem* first = nullptr;
  CMConfigItem* second = nullptr;
  CMConfigItem* third = nullptr;
  CMScheduledUpdate* update = nullptr;
  // The top-level items go first, after the lookup is withdrawn.
  zebtest::FakeTree tree{ports};
};

TEST_F(ScheduleResultTablesTest, TargetsAreListedFromTheLastToTheFirstWithTheirLastResults) {
  record(1, CMSchedUpdateErrorSet(*first));
  {
    // The deletion runs inside a work unit, and the block ends that unit before the table is
    // queried.
    CMWorkUnitScope work(&ports);
    ASSERT_EQ(third->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  }
  // A target with no recorded result shows the scheduled start as both its start and its end, with
  // result 0. The expected text is taken from the update, so it does not depend on the day the
  // test runs.
  CMTime scheduled;
  update->getSchedStartTime(scheduled);
  // The formatter returns a pointer into a buffer that its next call on the same thread uses
  // again, so the text is copied into a string at once.
  const std::string scheduledText = ZEB_FormatDateTime(scheduled);

  const HostTables::Answer& result = targets(zebtest::handleText(*update));
  ASSERT_EQ(result.rows.size(), 3u);
  struct Expected {
    std::string name;
    std::string handle;
    std::string start;
    std::string end;
    std::int32_t result;
  };
  // The targets were stored as first, second, third, so the rows run third, second, first. The
  // deleted one keeps its place, with an empty name and the null handle, and only the first has
  // recorded times and a result of its own.
  const Expected expected[] = {
      {"", "0000000000000000", scheduledText, scheduledText, 0},  // the target that went
      {"ORDERS.OUT", zebtest::handleText(*second), scheduledText, scheduledText, 0},
      {"ORDERS.IN", zebtest::handleText(*first), ZEB_FormatDateTime(CMTime(kStarted)),
       ZEB_FormatDateTime(CMTime(kStarted + 90)), 1},
  };
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const TableRow row{&result, i};
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.text("HANDLE"), zebtest::handleText(*update));
    EXPECT_EQ(row.text("TARGET_NAME"), expected[i].name);
    EXPECT_EQ(row.text("TARGET_HNDL"), expected[i].handle);
    EXPECT_EQ(row.text("START_TIME"), expected[i].start);
    EXPECT_EQ(row.text("END_TIME"), expected[i].end);
    EXPECT_EQ(row.integer("RESULT"), expected[i].result);
    // These two are the same for every row, including that of the deleted target, which can no
    // longer be asked for its parent.
    EXPECT_EQ(row.text("MGSYS_NAME"), "ALPHA");
    EXPECT_EQ(row.text("ANCESTORS"), "ALPHA,NORTH");
  }
}

TEST_F(ScheduleResultTablesTest, EachAttributeDifferenceOfAnErrorIsARowAndAnErrorWithoutAnyIsOne) {
  // At 80 characters this is longer than the column takes. The row is expected to carry the first
  // 64.
  const std::string longValue(80, 'v');
  CMAttributeErrorSet differences;
  for (const auto& [defined, actual] : std::vector<std::pair<std::string, std::string>>{
           {"one", "uno"}, {"two", "dos"}, {longValue, "tres"}}) {
    // Both sides of a difference use the same attribute number, so a pair differs only in its
    // value.
    CMAttribute definedValue(46, 0);
    definedValue.setValue(defined.c_str());
    CMAttribute actualValue(46, 0);
    actualValue.setValue(actual.c_str());
    differences.insert(new CMAttributeError(&definedValue, &actualValue));
  }
  CMSchedUpdateErrorSet recorded(*first);
  // This error knows its item by handle and takes along all three differences. The object and
  // system names expected for it, ORDERS.IN and ALPHA, are not passed in here, unlike those of the
  // two errors after it.
  recorded.insert(new CMDefError(first->getHandle(), 10, 2, &differences, CMDefError::kSeverityDefault,
                                 first->getResourceType(), CMObjectType(CMObjectType::kResource), 1, "differs"));
  // About an actual resource known only by name, with one difference, and without any.
  auto* named = new CMDefError("ORDERS.NEW", "BETA", CMConfigHandle(), 12, 3, CMDefError::kSeverityDefault,
                               CMResourceType(4101), CMObjectType(CMObjectType::kResource), 0);
  // Only the first difference, one against uno, is added, so this error gives a single row.
  named->defineNewAttribute(*differences.at(0));
  recorded.insert(named);
  recorded.insert(new CMDefError("ORDERS.GONE", "BETA", CMConfigHandle(), 11, 3, CMDefError::kSeverityDefault,
                                 CMResourceType(4101), CMObjectType(CMObjectType::kResource), 0));
  record(4, recorded);

  const HostTables::Answer& result = errors(zebtest::handleText(*update), zebtest::handleText(*first));
  // The first error gives three rows, the second one, and the third, which has no difference,
  // still gives one: 3 + 1 + 1 = 5. The rows follow the order in which the errors were inserted.
  ASSERT_EQ(result.rows.size(), 5u);
  struct Expected {
    std::string object;
    std::string system;
    std::int32_t errorType;
    std::string defined;
    std::string actual;
    std::string insert;
  };
  const Expected expected[] = {
      {"ORDERS.IN", "ALPHA", 10, "one", "uno", "differs"},
      {"ORDERS.IN", "ALPHA", 10, "two", "dos", "differs"},
      {"ORDERS.IN", "ALPHA", 10, longValue.substr(0, 64), "tres", "differs"},
      {"ORDERS.NEW", "BETA", 12, "one", "uno", ""},
      {"ORDERS.GONE", "BETA", 11, "", "", ""},
  };
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const TableRow row{&result, i};
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.text("TARGETHNDL"), zebtest::handleText(*first));
    EXPECT_EQ(row.text("OBJ_NAME"), expected[i].object);
    EXPECT_EQ(row.text("MGSYS_NAME"), expected[i].system);
    EXPECT_EQ(row.integer("ERROR_TYPE"), expected[i].errorType);
    EXPECT_EQ(row.text("DEF_VALUE"), expected[i].defined);
    EXPECT_EQ(row.text("ACT_VALUE"), expected[i].actual);
    EXPECT_EQ(row.text("SUBST_TEXT").find(expected[i].insert) != std::string::npos, true) << row.text("SUBST_TEXT");
    // The attribute name is empty exactly where no difference stands behind the row, which here is
    // the last one.
    EXPECT_EQ(row.text("ATTR_NAME").empty(), expected[i].defined.empty());
  }
  // The search in the loop finds an empty string in any text, so the text of the last row is
  // compared exactly here.
  EXPECT_EQ(result.text(4, "SUBST_TEXT"), "");
  // For the error with a handle the type is that of the item, and for the one known by name it is
  // the type given when the error was made.
  EXPECT_EQ(result.integer(0, "RES_TYPE"), first->getResourceType().getType());
  EXPECT_EQ(result.integer(3, "RES_TYPE"), 4101);

  // A target without recorded errors gives no row.
  EXPECT_TRUE(errors(zebtest::handleText(*update), zebtest::handleText(*second)).rows.empty());
}

TEST_F(ScheduleResultTablesTest, HandlesThatNameNoScheduledUpdateGiveOneStatusRow) {
  // Replacing the last digit of a real handle gives a text that is well formed but names none of
  // the items made here, so the case tests the lookup and not the reading of the handle.
  const std::string unknown = zebtest::handleText(*update).substr(0, 15) + "F";
  const std::string null = "0000000000000000";
  struct Case {
    const char* what;
    const char* table;
    std::string handle;
    std::string target;
    // A null or unknown handle gives 6048, and so does a null target under a good update. An item
    // that exists but is not a scheduled update is treated differently: it also gives one row, but
    // with status 0.
    std::int32_t status;
  } const cases[] = {
      {"targets: null handle", kTargets, null, "", zebtest::wideStatus(6048)},
      {"targets: unknown handle", kTargets, unknown, "", zebtest::wideStatus(6048)},
      {"targets: not a scheduled update", kTargets, zebtest::handleText(*first), "", 0},
      {"errors: null handle", kErrors, null, zebtest::handleText(*first), zebtest::wideStatus(6048)},
      {"errors: null target", kErrors, zebtest::handleText(*update), null, zebtest::wideStatus(6048)},
      {"errors: unknown handle", kErrors, unknown, zebtest::handleText(*first), zebtest::wideStatus(6048)},
      {"errors: not a scheduled update", kErrors, zebtest::handleText(*first), zebtest::handleText(*first), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The names are compared as strings, since comparing the two char pointers would compare
    // addresses. The target handle plays no part for the targets table, so those cases leave it
    // empty.
    const bool listsTargets = std::string(c.table) == kTargets;
    const HostTables::Answer& result = listsTargets ? targets(c.handle) : errors(c.handle, c.target);
    // One row is asserted before row 0 is read. It also tells these cases from a target without
    // errors, which gives no row at all.
    ASSERT_EQ(result.rows.size(), 1u);
      const TableRow row{&result, 0};
    EXPECT_EQ(row.status(), c.status);
    // The row repeats the handle that was asked for, even when that handle is null or leads
    // nowhere.
    EXPECT_EQ(row.text("HANDLE"), c.handle);
    if (listsTargets) {
      EXPECT_EQ(row.text("TARGET_NAME"), "");
    }
  }
}

}  // namespace schedule_result_tables_test
