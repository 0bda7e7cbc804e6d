// The tables of what a scheduled update did, over a real configuration, driven as the
// host drives them: its targets from the last to the first with their recorded results,
// the recorded errors of one target (a row per attribute difference), and the status
// rows of null, unknown and other handles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/scheduled_update.h"
#include "frontend/request_wrapper.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/result_object.h"
#include "objectmodel/sched_update_error_set.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_time_zone.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace schedule_result_tables_test {

constexpr const char* kTargets = "ZEBCVTRL";
constexpr const char* kErrors = "ZEBCVTSL";
constexpr std::uint64_t kConnection = 12;
constexpr CMTime::Seconds kStarted = 4000000000;

class ScheduleResultTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zebtest::makeApplicationItems(*configuration);
    session = configuration.logOn("alice", kConnection);
    group = zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    system = zebtest::makeStoredItem(*configuration, group, CMObjectType::kManagedSystem, "<8;0;1;ALPHA;>");
    first = zebtest::makeStoredItem(*configuration, system, CMObjectType::kResource, "<8;0;1;ORDERS.IN;>");
    second = zebtest::makeStoredItem(*configuration, system, CMObjectType::kResource, "<8;0;1;ORDERS.OUT;>");
    third = zebtest::makeStoredItem(*configuration, system, CMObjectType::kResource, "<8;0;1;ORDERS.BAD;>");
    CMConfigItem* item =
        zebtest::makeStoredItem(*configuration, nullptr, CMObjectType::kScheduledUpdate, "<45;0;1;NIGHTLY;>");
    ASSERT_TRUE(group && system && first && second && third && item);
    update = dynamic_cast<CMScheduledUpdate*>(item);
    ASSERT_NE(update, nullptr);
    set(41, {zebtest::handleText(*first) + "," + zebtest::handleText(*second) + "," + zebtest::handleText(*third)});
  }

  void set(short number, const std::vector<std::string>& values) {
    CMAttribute attribute(number, 0);
    for (const std::string& value : values) attribute.setValue(value.c_str());
    ASSERT_EQ(update->setAttribute(attribute, 1, 0, nullptr), 0u) << number;
  }
  static std::string signatureOf(const CMConfigItem& item) {
    return CMConfigItemSignature(item).convertToAttributeValue();
  }
  static std::string timeText(CMTime::Seconds seconds) {
    CMAttribute attribute(52, 0);
    CMTime(seconds).getAttr(attribute);
    std::string text;
    attribute.getValue(text, 0);
    return text;
  }
  // The first target's part recorded: result, times and the error set's text.
  void record(int result, const CMSchedUpdateErrorSet& errors) {
    std::string text;
    errors.getCharValue(text);
    set(50, {signatureOf(*first)});
    set(51, {std::to_string(result)});
    set(52, {timeText(kStarted)});
    set(53, {timeText(kStarted + 90)});
    set(54, {text});
  }

  FrontEndHost::Result targets(const std::string& handle) {
    return host.run(zebtest::TestLocator::directory(kTargets),
                    zebtest::tableQuery(kTargets, 3, session, kConnection, "alice").text("HANDLE", handle));
  }
  FrontEndHost::Result errors(const std::string& handle, const std::string& target) {
    return host.run(zebtest::TestLocator::directory(kErrors),
                    zebtest::tableQuery(kErrors, 3, session, kConnection, "alice")
                        .text("HANDLE", handle)
                        .text("TARGETHNDL", target));
  }

  zebtest::ScopedTimeZone zone{"Europe/Berlin"};
  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
  CMConfigItem* first = nullptr;
  CMConfigItem* second = nullptr;
  CMConfigItem* third = nullptr;
  CMScheduledUpdate* update = nullptr;
};

TEST_F(ScheduleResultTablesTest, TargetsAreListedFromTheLastToTheFirstWithTheirLastResults) {
  record(1, CMSchedUpdateErrorSet(*first));
  {
    CMWorkUnitScope work(&*configuration);
    ASSERT_EQ(third->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  }
  CMTime scheduled;
  update->getSchedStartTime(scheduled);
  const std::string scheduledText = ZEB_FormatDateTime(scheduled);

  const FrontEndHost::Result result = targets(zebtest::handleText(*update));
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.last(), probe::kEndOfData);
  struct Expected {
    std::string name;
    std::string handle;
    std::string start;
    std::string end;
    std::int32_t result;
  };
  const Expected expected[] = {
      {"", "0000000000000000", scheduledText, scheduledText, 0},  // the target that went
      {"ORDERS.OUT", zebtest::handleText(*second), scheduledText, scheduledText, 0},
      {"ORDERS.IN", zebtest::handleText(*first), ZEB_FormatDateTime(CMTime(kStarted)),
       ZEB_FormatDateTime(CMTime(kStarted + 90)), 1},
  };
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const TableRow row(kTargets, result.rows[i]);
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.text("HANDLE"), zebtest::handleText(*update));
    EXPECT_EQ(row.text("TARGET_NAME"), expected[i].name);
    EXPECT_EQ(row.text("TARGET_HNDL"), expected[i].handle);
    EXPECT_EQ(row.text("START_TIME"), expected[i].start);
    EXPECT_EQ(row.text("END_TIME"), expected[i].end);
    EXPECT_EQ(row.integer("RESULT"), expected[i].result);
    EXPECT_EQ(row.text("MGSYS_NAME"), "ALPHA");
    EXPECT_EQ(row.text("ANCESTORS"), "ALPHA,NORTH");
  }
}

TEST_F(ScheduleResultTablesTest, EachAttributeDifferenceOfAnErrorIsARowAndAnErrorWithoutAnyIsOne) {
  const std::string longValue(80, 'v');
  CMAttributeErrorSet differences;
  for (const auto& [defined, actual] : std::vector<std::pair<std::string, std::string>>{
           {"one", "uno"}, {"two", "dos"}, {longValue, "tres"}}) {
    CMAttribute definedValue(46, 0);
    definedValue.setValue(defined.c_str());
    CMAttribute actualValue(46, 0);
    actualValue.setValue(actual.c_str());
    differences.insert(new CMAttributeError(&definedValue, &actualValue));
  }
  CMSchedUpdateErrorSet recorded(*first);
  recorded.insert(new CMDefError(first->getHandle(), 10, 2, &differences, CMDefError::kSeverityDefault,
                                 first->getResourceType(), CMObjectType(CMObjectType::kResource), 1, "differs"));
  // About an actual resource known only by name, with one difference, and without any.
  auto* named = new CMDefError("ORDERS.NEW", "BETA", CMConfigHandle(), 12, 3, CMDefError::kSeverityDefault,
                               CMResourceType(4101), CMObjectType(CMObjectType::kResource), 0);
  named->defineNewAttribute(*differences.at(0));
  recorded.insert(named);
  recorded.insert(new CMDefError("ORDERS.GONE", "BETA", CMConfigHandle(), 11, 3, CMDefError::kSeverityDefault,
                                 CMResourceType(4101), CMObjectType(CMObjectType::kResource), 0));
  record(4, recorded);

  const FrontEndHost::Result result = errors(zebtest::handleText(*update), zebtest::handleText(*first));
  ASSERT_EQ(result.rows.size(), 5u);
  EXPECT_EQ(result.last(), probe::kEndOfData);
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
    const TableRow row(kErrors, result.rows[i]);
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.text("TARGETHNDL"), zebtest::handleText(*first));
    EXPECT_EQ(row.text("OBJ_NAME"), expected[i].object);
    EXPECT_EQ(row.text("MGSYS_NAME"), expected[i].system);
    EXPECT_EQ(row.integer("ERROR_TYPE"), expected[i].errorType);
    EXPECT_EQ(row.text("DEF_VALUE"), expected[i].defined);
    EXPECT_EQ(row.text("ACT_VALUE"), expected[i].actual);
    EXPECT_EQ(row.text("SUBST_TEXT").find(expected[i].insert) != std::string::npos, true) << row.text("SUBST_TEXT");
    EXPECT_EQ(row.text("ATTR_NAME").empty(), expected[i].defined.empty());
  }
  EXPECT_EQ(TableRow(kErrors, result.rows[4]).text("SUBST_TEXT"), "");
  EXPECT_EQ(TableRow(kErrors, result.rows[0]).integer("RES_TYPE"), first->getResourceType().getType());
  EXPECT_EQ(TableRow(kErrors, result.rows[3]).integer("RES_TYPE"), 4101);

  // A target without recorded errors gives no row.
  EXPECT_TRUE(errors(zebtest::handleText(*update), zebtest::handleText(*second)).rows.empty());
}

TEST_F(ScheduleResultTablesTest, HandlesThatNameNoScheduledUpdateGiveOneStatusRow) {
  const std::string unknown = zebtest::handleText(*update).substr(0, 15) + "F";
  const std::string null = "0000000000000000";
  struct Case {
    const char* what;
    const char* table;
    std::string handle;
    std::string target;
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
    const bool listsTargets = std::string(c.table) == kTargets;
    const FrontEndHost::Result result = listsTargets ? targets(c.handle) : errors(c.handle, c.target);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.last(), probe::kEndOfData);
    const TableRow row(c.table, result.rows[0]);
    EXPECT_EQ(row.status(), c.status);
    EXPECT_EQ(row.text("HANDLE"), c.handle);
    if (listsTargets) {
      EXPECT_EQ(row.text("TARGET_NAME"), "");
    }
  }
}

}  // namespace schedule_result_tables_test
