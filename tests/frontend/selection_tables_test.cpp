// The tables that act through a temporary selection group, over the role fakes and
// queried as a client queries them through the host's table request: validation (rows
// per error, none, background, refused access), discrepancies (rows per difference, long
// values split for new clients and cut for old ones, one item, status rows) and
// application functions (item, selection, configuration). After every request no
// selection group is left registered.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/result_object.h"
#include "tests/support/checked_profiles.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/stored_items.h"
#include "tests/support/table_answers.h"
#include "tests/support/table_sql.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;
using zebtest::TableSql;
using zebtest::wideStatus;

namespace selection_tables_test {

using Row = HostTables::Row;

constexpr std::uint64_t kConnection = 71;
constexpr const char* kNull = "0000000000000000";
const std::string kLongValue = std::string(64, 'a') + std::string(64, 'b') + std::string(22, 'c');  // 150

// A managed system (or its group) whose validation, update and application function
// answer from its name: "BAD*" has one validation error; "DIFF*" one difference whose
// defined value has 150 characters; "SAME*" none; "TWO*" answers two function results
// (codes 0 and 7) and "FAIL*" fails its update with 6600 without an error.
class TableItem : public CMConfigItem {
 public:
  explicit TableItem(const CMItemSpec& spec)
      : CMConfigItem(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr,
                     spec.modelInherited) {}
  CMAttributeKey getNameAttributeKey() const override {
    return CMAttributeKey(getType().getType() == CMObjectType::kManagedSystemGroup ? 2 : 8, 0);
  }
  // Access is decided on the profile "ITEM." followed by the item's name.
  CMAttributeKey getAuthAttributeKey() const override { return getNameAttributeKey(); }
  void getSecurityName(std::string& name) const override { name = "ITEM." + getNameText(49); }
  bool named(const char* prefix) const { return getNameText(49).rfind(prefix, 0) == 0; }

  void validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity) override {
    if (!named("BAD")) return;
    errors.insert(new CMDefError(getHandle(), 6601, 0, nullptr, CMDefError::kSeverityDefault, CMResourceType(0),
                                 CMObjectType(0), 1, (getNameText(49) + " is not valid").c_str()));
  }
  unsigned update(CMDefErrorSet& errors, int, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*,
                  const unsigned*) override {
    if (named("FAIL")) return CMReturnCode(cmrc::wide(6600));
    if (!named("DIFF")) return 0;
    CMAttribute defined(CMAttributeKey(8, 0));
    defined.setValue(kLongValue);
    CMAttribute actual(CMAttributeKey(8, 0));
    actual.setValue("short");
    CMAttributeErrorSet differences;
    differences.insert(new CMAttributeError(&defined, &actual));
    errors.insert(new CMDefError(getHandle(), 6602, 0, &differences, CMDefError::kSeverityDefault, CMResourceType(0),
                                 CMObjectType(0), 0));
    return 0;
  }
  unsigned executeApplicationSpecific(const CMAttributeSet&, CMDefErrorSet& errors) override {
    if (!named("TWO")) return 0;
    CMAttributeSet output("<9;0;1;first;>", 1);
    errors.insert(new CMApplFunctionResult(this, output, CMReturnCode(0u), 1, "one"));
    errors.insert(new CMApplFunctionResult(this, CMAttributeSet(), CMReturnCode(cmrc::wide(7)), 1, "two"));
    return 0;
  }
};

CMConfigItem* makeTableItem(const CMItemSpec& spec) {
  const int type = spec.type.getType();
  if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kManagedSystem) return nullptr;
  return new TableItem(spec);
}

// Access checking with the profile lines given; none: no checking.
struct NoProfiles {
  static constexpr const char* kProfiles = nullptr;
};

template <typename Profiles>
class SelectionTablesFixture : public ::testing::Test {
 protected:
  SelectionTablesFixture() {
    ports.buildBackground();
    ports.buildApplications();
    session = fakes.logOn("alice", kConnection);
    // Update mode: bringing definitions in line owns the members exclusively.
    fakes.client().findSession(zebtest::handleOfText(session))->setMode(1, nullptr, 0);
    CMConfigItem* group = make(nullptr, CMObjectType::kManagedSystemGroup, "SYSTEMS");
    if (group == nullptr) return;
    for (const char* name : {"BAD.ONE", "SAME.ONE", "BAD.TWO", "DIFF.ONE", "TWO.RESULTS", "FAIL.ONE", "HIDDEN.ONE"}) {
      CMConfigItem* item = make(group, CMObjectType::kManagedSystem, name);
      if (item != nullptr) handles[name] = zebtest::handleText(*item);
    }
  }
  void SetUp() override { ASSERT_EQ(handles.size(), 7u); }
  CMConfigItem* make(CMConfigItem* parent, int type, const char* name) {
    return stored.make(parent, type,
                       "<" + std::to_string(type == CMObjectType::kManagedSystemGroup ? 2 : 8) + ";0;1;" + name + ";>");
  }
  std::string members(std::initializer_list<const char*> names) {
    std::string text;
    for (const char* name : names) text += (text.empty() ? "" : ",") + handles.at(name);
    return text;
  }
  TableSql query(const char* table) const { return TableSql(table, 0, session); }
  CMUserSession& own() { return *fakes.client().findSession(zebtest::handleOfText(session)); }
  // The rows of alice's request: one that ends without a failure and does not wait.
  std::vector<Row> rows(const std::string& sql) {
    std::vector<Row> all = requests.rows(sql, {"alice", kConnection});
    // However the request went, its temporary group is gone.
    EXPECT_EQ(ports.directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), nullptr);
    return all;
  }

  zebtest::TestPorts ports;
  zebtest::CheckedProfiles profiles{ports, Profiles::kProfiles};
  zebtest::StoredItems stored{ports, &makeTableItem};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers requests{tables};
  std::string session;
  std::map<std::string, std::string> handles;
};
using SelectionTablesTest = SelectionTablesFixture<NoProfiles>;

// ---- validation ----

TEST_F(SelectionTablesTest, ValidationAnswersOneRowPerErrorOrOneStatusRow) {
  struct Case {
    const char* what;
    std::string selection;  // DEFINE_GROUP; empty: HANDLE alone
    std::string handle;
    std::vector<std::string> names;  // the items in error, in order
    std::int32_t status;             // of the single status row when no error
  };
  const Case cases[] = {
      {"two errors", members({"BAD.ONE", "SAME.ONE", "BAD.TWO"}), kNull, {"BAD.ONE", "BAD.TWO"}, 0},
      {"the selection wins over HANDLE", members({"BAD.TWO"}), handles.at("BAD.ONE"), {"BAD.TWO"}, 0},
      {"HANDLE alone", "", handles.at("BAD.ONE"), {"BAD.ONE"}, 0},
      {"no error", members({"SAME.ONE"}), kNull, {}, wideStatus(6049)},
      {"a member no longer there", members({"SAME.ONE"}) + ",00000000DEADBEEF", kNull, {},
       wideStatus(6030)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableSql q = query("ZEBCVTEL").text("HANDLE", c.handle);
    if (!c.selection.empty()) q.parameter("DEFINE_GROUP", c.selection);
    const std::vector<Row> answer = rows(q);
    if (c.names.empty()) {
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0].status(), c.status);
      EXPECT_EQ(answer[0].text("HANDLE"), c.handle);
      continue;
    }
    ASSERT_EQ(answer.size(), c.names.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
      EXPECT_EQ(answer[i].status(), 0);
      EXPECT_EQ(answer[i].text("OBJ_NAME"), c.names[i]);
      EXPECT_EQ(answer[i].text("OBJ_HNDL"), handles.at(c.names[i]));
      EXPECT_EQ(answer[i].integer("ERROR_TYPE"), 6601);
      EXPECT_EQ(answer[i].text("SUBST_TEXT"), c.names[i] + " is not valid");
      EXPECT_EQ(answer[i].integer("OBJ_TYPE"), CMObjectType::kManagedSystem);
      // An error about a managed system: the system is its own.
      EXPECT_EQ(answer[i].text("MGSYS_NAME"), c.names[i]);
      EXPECT_EQ(answer[i].text("MGSYS_HNDL"), handles.at(c.names[i]));
      EXPECT_EQ(answer[i].text("HANDLE"), c.handle) << "echoed as received";
    }
  }
}

TEST_F(SelectionTablesTest, BackgroundValidationSchedulesOneUpdateAndNamesIt) {
  const std::vector<Row> answer = rows(query("ZEBCVTEL")
                                           .text("HANDLE", kNull)
                                           .integer("BACKGRND", 1)
                                           .parameter("DEFINE_GROUP", members({"BAD.ONE", "BAD.TWO"})));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].status(), wideStatus(6622));
  EXPECT_EQ(answer[0].integer("BACKGRND"), 1);
  EXPECT_EQ(answer[0].text("SUBST_TEXT"), "$BACKGROUND");
  CMConfigItem* update = ports.directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), 0);
  ASSERT_NE(update, nullptr);
  CMAttributeSetHold hold(update->getAttributeSet(), kLockShared);
  std::string targets;
  update->getAttributeSet().findAttrKey(CMAttributeKey(41, 0))->getValue(targets, 0);
  EXPECT_EQ(targets, members({"BAD.ONE", "BAD.TWO"}));
  EXPECT_EQ(update->getAttributeSet().getNumericAttributeValue(CMAttributeKey(69, 0)), 4) << "a validation";
}

TEST_F(SelectionTablesTest, BackgroundUpdatesAreScheduledWithTheirKind) {
  // A background update locks its targets: each case has a member of its own.
  struct Case {
    std::int32_t kind;
    const char* member;
    std::int32_t status;
    const char* name;  // the update's name as made unique by the configuration
  };
  const Case cases[] = {{3, "SAME.ONE", wideStatus(6623), "$BACKGROUND"},
                        {1, "DIFF.ONE", wideStatus(6624), "$BACKGROUND.1"}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::vector<Row> answer =
        rows(query("ZEBCVTFL").integer("RESOLV_TYP", c.kind).integer("BACKGRND", 1).parameter(
                             "DEFINE_GROUP", members({c.member})));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].status(), c.status);
    EXPECT_EQ(answer[0].text("SUBST_TEXT"), c.name);
    CMConfigItem* update =
        ports.directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), index++);
    ASSERT_NE(update, nullptr);
    CMAttributeSetHold hold(update->getAttributeSet(), kLockShared);
    EXPECT_EQ(update->getAttributeSet().getNumericAttributeValue(CMAttributeKey(69, 0)), c.kind);
  }
}

TEST_F(SelectionTablesTest, ValidationRefusedForAnUnknownSessionLeavesNoGroup) {
  // A session handle nobody has: the status row carries the refusal, no group stays.
  const std::vector<Row> answer =
      rows(TableSql("ZEBCVTEL", 0, "00000000000000AB")
                           .text("HANDLE", kNull)
                           .parameter("DEFINE_GROUP", members({"BAD.ONE"})));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].status(), 0);
}

// ---- discrepancies ----

TEST_F(SelectionTablesTest, DiscrepanciesOfAGroupSplitLongValuesForNewClients) {
  struct Case {
    const char* level;
    std::vector<std::string> defined;  // DEF_VALUE of the rows in order
    std::vector<std::int32_t> more;
  };
  const Case cases[] = {
      {"03.60.02", {kLongValue.substr(0, 64), kLongValue.substr(64, 64), kLongValue.substr(128)}, {1, 1, 0}},
      {"03.60.01", {kLongValue.substr(0, 64)}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    own().setClientVersion(c.level);
    const std::vector<Row> answer =
        rows(query("ZEBCVTFL").integer("RESOLV_TYP", 3).parameter("DEFINE_GROUP",
                                                                             members({"SAME.ONE", "DIFF.ONE"})));
    ASSERT_EQ(answer.size(), c.defined.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
      EXPECT_EQ(answer[i].status(), 0);
      EXPECT_EQ(answer[i].text("DEF_VALUE"), c.defined[i]);
      EXPECT_EQ(answer[i].integer("PROPAPPEND"), c.more[i]);
    }
    EXPECT_EQ(answer[0].text("OBJ_NAME"), "DIFF.ONE");
    EXPECT_EQ(answer[0].text("ACT_VALUE"), "short");
    EXPECT_EQ(answer[0].integer("ERROR_TYPE"), 6602);
  }
}

TEST_F(SelectionTablesTest, DiscrepancyStatusRows) {
  struct Case {
    const char* what;
    std::int32_t kind;
    std::string selection;  // none when empty
    std::string second;
    std::int32_t status;
    std::size_t rows;
    std::int32_t errorType = 0;  // of the first row
  };
  const Case cases[] = {
      {"compare finds nothing", 3, members({"SAME.ONE"}), "", wideStatus(6050), 1},
      {"resolve finds nothing", 1, members({"SAME.ONE"}), "", wideStatus(6076), 1},
      {"no selection", 3, "", "", wideStatus(6023), 1},
      {"a failure without an error", 3, members({"FAIL.ONE"}), "", wideStatus(6600), 1},
      // The members are owned for the session first: the missing one is that error's row.
      {"a member no longer there", 3, members({"DIFF.ONE"}) + ",00000000DEADBEEF", "", 0, 1, wideStatus(6030)},
      // The session's client level is below continuation rows: the value comes cut.
      {"one item by its handle", 9, handles.at("DIFF.ONE"), "", 0, 1, 6602},
      {"a second item that is not there", 21, handles.at("DIFF.ONE"), "00000000DEADBEEF", wideStatus(6048), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableSql q = query("ZEBCVTFL").integer("RESOLV_TYP", c.kind);
    if (!c.selection.empty()) q.parameter("DEFINE_GROUP", c.selection);
    if (!c.second.empty()) q.text("CMP_HNDL", c.second);
    const std::vector<Row> answer = rows(q);
    ASSERT_EQ(answer.size(), c.rows);
    EXPECT_EQ(answer[0].status(), c.status);
    EXPECT_EQ(answer[0].integer("ERROR_TYPE"), c.errorType);
  }
}

// ---- application functions ----

TEST_F(SelectionTablesTest, AnApplicationFunctionAnswersOneRowPerResult) {
  const std::string input = "<1;0;1;42;>";
  const std::vector<Row> item =
      rows(query("ZEBCVTML").text("HANDLE", handles.at("TWO.RESULTS")).text("IN_ATTR", input));
  ASSERT_EQ(item.size(), 2u);
  EXPECT_EQ(item[0].status(), 0);
  EXPECT_EQ(item[0].text("RESULT_RC"), "0");
  EXPECT_EQ(item[0].text("OUT_ATTR"), "<9;0;1;first;>");
  EXPECT_EQ(item[0].text("SUBST_TEXT"), "one");
  EXPECT_EQ(item[1].status(), wideStatus(7));
  EXPECT_EQ(item[1].text("RESULT_RC"), std::to_string(wideStatus(7)));
  EXPECT_EQ(item[0].text("IN_ATTR"), input);

  // Through a selection: each member's results, in member order.
  const std::vector<Row> selection =
      rows(query("ZEBCVTML").text("HANDLE", kNull).text("IN_ATTR", input).parameter(
                           "DEFINE_GROUP", members({"SAME.ONE", "TWO.RESULTS"})));
  EXPECT_EQ(selection.size(), 2u);

  // A function that succeeds without a result: one row with 0; an unknown item: 6048.
  const std::vector<Row> none =
      rows(query("ZEBCVTML").text("HANDLE", handles.at("SAME.ONE")).text("IN_ATTR", input));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].status(), 0);
  const std::vector<Row> gone =
      rows(query("ZEBCVTML").text("HANDLE", "00000000DEADBEEF").text("IN_ATTR", input));
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].status(), wideStatus(6048));
  // A selection with a member no longer there answers the walk's code.
  const std::vector<Row> missing =
      rows(query("ZEBCVTML").text("HANDLE", kNull).text("IN_ATTR", input).parameter(
                           "DEFINE_GROUP", members({"TWO.RESULTS"}) + ",00000000DEADBEEF"));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].status(), wideStatus(6030));
}

// Alice may not read the items named HIDDEN*.
struct AliceMissesHidden {
  static constexpr const char* kProfiles = "ITEM.HIDDEN* 4 alice 0\nITEM.* 4 alice 4\n* 4\n";
};
using SecuredSelectionTablesTest = SelectionTablesFixture<AliceMissesHidden>;

TEST_F(SecuredSelectionTablesTest, ARefusedSelectionIsAnsweredWithTheRefusalAndItsGroupIsGone) {
  const std::vector<Row> validation =
      rows(query("ZEBCVTEL").text("HANDLE", kNull).parameter("DEFINE_GROUP",
                                                                        members({"BAD.ONE", "HIDDEN.ONE"})));
  ASSERT_EQ(validation.size(), 1u);
  EXPECT_EQ(validation[0].status(), wideStatus(cmrc::kAccessRefused));
  // The update names the refused member in its own row.
  const std::vector<Row> compare = rows(query("ZEBCVTFL").integer("RESOLV_TYP", 3).parameter("DEFINE_GROUP",
                                                                      members({"DIFF.ONE", "HIDDEN.ONE"})));
  ASSERT_EQ(compare.size(), 1u);
  EXPECT_EQ(compare[0].integer("ERROR_TYPE"), wideStatus(cmrc::kAccessRefused));
  EXPECT_EQ(compare[0].text("OBJ_NAME"), "HIDDEN.ONE");
  // What alice may read is validated as before.
  EXPECT_EQ(rows(query("ZEBCVTEL").text("HANDLE", kNull).parameter("DEFINE_GROUP", members({"BAD.ONE"})))
                .size(),
            1u);
}

}  // namespace selection_tables_test
