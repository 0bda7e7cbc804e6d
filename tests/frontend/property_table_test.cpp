// The property table over the role fakes, queried as a client queries it through the
// host's table request: reads from each data source with values that fit one row and
// values that come in pieces, actual values that are not there and a failed actual read,
// updates sent in pieces and the end of a series of updates, an item deleted between two
// rows, and the refusals of a session that may not change the item.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "frontend/session_bindings.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/session_port.h"
#include "objectmodel/item_hold.h"
#include "tests/support/checked_profiles.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/spec_item.h"
#include "tests/support/stored_items.h"
#include "tests/support/table_answers.h"
#include "tests/support/table_sql.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;
using zebtest::TableSql;

namespace property_table_test {

constexpr const char* kTable = "ZEBCVTBL";
constexpr std::uint64_t kConnection = 31;

// Attribute keys of application 1.
constexpr std::int32_t kShort = 4096 + 21;     // own value, and a default
constexpr std::int32_t kNothing = 4096 + 22;   // no value of any kind
constexpr std::int32_t kSixtyFour = 4096 + 23; // own value of 64 characters
constexpr std::int32_t kSixtyFive = 4096 + 24; // own value of 65 characters
constexpr std::int32_t kInherited = 4096 + 25; // only the prototype's value
constexpr std::int32_t kDefaulted = 4096 + 26; // only a default

const std::string k64(64, 'a');
const std::string k65 = std::string(64, 'b') + "z";

// A queue whose class lists the attributes above, with actual values, prototype values
// and defaults the test sets; its own values, their changes and storing are the real
// item's. Counts what the table asks of it.
class PropertyItem : public zebtest::SpecItem {
 public:
  explicit PropertyItem(const CMItemSpec& spec) : SpecItem(spec) {}

  std::vector<int> possible = {kShort, kNothing, kSixtyFour, kSixtyFive, kInherited, kDefaulted};
  // Actual values by key; a key missing here answers 6074, unless it is the failing key.
  std::map<int, std::string> actual;
  int failingKey = 0;
  std::map<int, std::string> prototypeValues = {{kInherited, "FROM.PROTO"}};
  std::map<int, std::string> defaults = {{kShort, "D1"}, {kDefaulted, "DEF"}};

  std::vector<int> sequences;  // the call sequence of every actual read
  int defaultsBuilt = 0;
  int defaultsDeleted = 0;
  int buildAnswer = 1;  // 0: the item holds no defaults
  // The keys of the application's attributes set (the framework's own stamps are not
  // counted).
  std::vector<std::int32_t> setKeys;
  int lastAttributeCalls = 0;

  // Access is decided by the system group's profile ("CSG." and its name).
  CMAuthorizationRequest::_Granularity getAuthGranularity() const override {
    return CMAuthorizationRequest::kGranularitySystemGroup;
  }
  int getNumPossibleAttributes() const override { return static_cast<int>(possible.size()); }
  void getPossibleAttibutes(int* keys) const override { std::copy(possible.begin(), possible.end(), keys); }
  unsigned getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key, _CallSequence sequence,
                              CMSubstitutionText* text) override {
    sequences.push_back(sequence);
    if (key.getFullAttrKey() == failingKey) {
      *text = CMSubstitutionText(2, "ORDERS.IN", "agent not answering");
      return cmrc::wide(cmrc::kModifyActualRefused);
    }
    const auto found = actual.find(key.getFullAttrKey());
    if (found == actual.end()) return cmrc::wide(cmrc::kAttributeNotAvailable);
    attribute.setKey(key);
    attribute.setValue(found->second.c_str());
    return 0;
  }
  int getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const override {
    if (CMConfigItem::getUnresolvedAttribute(attribute, key)) return 1;
    const auto found = prototypeValues.find(key.getFullAttrKey());
    if (found == prototypeValues.end()) return 0;
    attribute.setValue(found->second.c_str());
    attribute.setResolvedInModel(1);
    return 1;
  }
  int getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const override {
    if (CMConfigItem::getResolvedAttribute(attribute, key)) return 1;
    const auto found = prototypeValues.find(key.getFullAttrKey());
    if (found == prototypeValues.end()) return 0;
    attribute.setValue(found->second.c_str());
    return 1;
  }
  void getDefaultAttribute(CMAttribute& attribute) const override {
    const auto found = defaults.find(attribute.getFullAttrKey().getFullAttrKey());
    if (found != defaults.end()) attribute.setValue(found->second.c_str());
  }
  int buildDefaultAttributes(int) override {
    ++defaultsBuilt;
    return buildAnswer;
  }
  void deleteDefaultAttributes() override { ++defaultsDeleted; }
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override {
    if (attribute.getAttrApplType() != 0) setKeys.push_back(attribute.getFullAttrKey().getFullAttrKey());
    return CMConfigItem::setAttribute(attribute, last, validate, text);
  }
  unsigned lastAttribute(int validate) override {
    ++lastAttributeCalls;
    return CMConfigItem::lastAttribute(validate);
  }

  // The item's own value of the key; nullopt when it has none.
  std::optional<std::string> own(std::int32_t key) const {
    CMAttributeSetHold hold(getAttributeSet(), kLockShared);
    const CMAttribute* found = getAttributeSet().findAttrKey(CMAttributeKey(key));
    if (found == nullptr) return std::nullopt;
    std::string value;
    found->getValue(value, 0);
    return value;
  }
};

// The classes of this test's items.
CMConfigItem* makePropertyItem(const CMItemSpec& spec) {
  switch (spec.type.getType()) {
    case CMObjectType::kManagedSystemGroup:
    case CMObjectType::kManagedSystem:
      return new zebtest::SpecItem(spec);
    case CMObjectType::kResource:
      return new PropertyItem(spec);
    default:
      return nullptr;
  }
}

// One expected row of a select.
struct Expected {
  std::int32_t key;
  std::int32_t kind;
  std::string value;
  std::int32_t last;
  std::int32_t append;
  std::string defaultValue = "";
};

// The own attribute text of the queue: its name and three values of its own.
std::string queueAttributes() {
  return "<8;0;1;ORDERS.IN;><21;1;1;SHORT;><23;1;1;" + k64 + ";><24;1;1;" + k65 + ";>";
}

// One request's rows, read as a client reads them.
using Rows = std::vector<HostTables::Row>;

class PropertyTableFixture : public ::testing::Test {
 protected:
  PropertyTableFixture() {
    ports.buildBackground();
    ports.buildApplications();
    session = fakes.logOn("alice", kConnection);
    group = stored.make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    system = group ? stored.make(group, CMObjectType::kManagedSystem, "<3;0;1;ALPHA;>") : nullptr;
    queue = system ? dynamic_cast<PropertyItem*>(stored.make(system, CMObjectType::kResource, queueAttributes()))
                   : nullptr;
  }
  void SetUp() override { ASSERT_TRUE(group && system && queue); }

  TableSql select(std::int32_t source, const CMConfigItem& item) const {
    return selectOf(source, zebtest::handleText(item));
  }
  TableSql selectOf(std::int32_t source, const std::string& handle) const {
    return TableSql(kTable, 3, session).text("HANDLE", handle).integer("DATA_SRC", source);
  }
  // An update row of the session; the session's own handle unless another is given.
  TableSql update(std::int32_t key, const std::string& value, std::int32_t append, std::int32_t last,
                  const std::string& user = "") const {
    return updateOf(4, zebtest::handleText(*queue), key, value, append, last, user);
  }
  TableSql updateOf(std::int32_t action, const std::string& handle, std::int32_t key, const std::string& value,
                    std::int32_t append, std::int32_t last, const std::string& user = "") const {
    return TableSql(kTable, action, user.empty() ? session : user)
        .text("HANDLE", handle)
        .integer("PROP_NAME", key)
        .integer("PROP_LAST", last)
        .integer("PROPAPPEND", append)
        .text("PROP_VAL", value);
  }
  // The rows of a request of alice's connection, or of the user's on the connection
  // given; a request that ends without a failure and does not wait.
  Rows run(const std::string& sql, const std::string& user = "alice", std::uint64_t connection = kConnection) {
    return requests.rows(sql, {user, connection});
  }
  // The one row of a one-row request.
  HostTables::Row only(const std::string& sql, const std::string& user = "alice",
                       std::uint64_t connection = kConnection) {
    return requests.onlyRow(sql, {user, connection});
  }
  CMUserSession& sessionOf(const std::string& handle) {
    return *fakes.client().findSession(zebtest::handleOfText(handle));
  }
  static void expectRows(const Rows& result, const std::vector<Expected>& expected) {
    ASSERT_EQ(result.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(result[i].status(), 0);
      EXPECT_EQ(result[i].integer("PROP_NAME"), expected[i].key);
      EXPECT_EQ(result[i].integer("VALUE_KIND"), expected[i].kind);
      EXPECT_EQ(result[i].text("PROP_VAL"), expected[i].value);
      EXPECT_EQ(result[i].integer("PROP_LAST"), expected[i].last);
      EXPECT_EQ(result[i].integer("PROPAPPEND"), expected[i].append);
      EXPECT_EQ(result[i].text("DEFAULT_VAL"), expected[i].defaultValue);
    }
  }

  zebtest::TestPorts ports;
  zebtest::StoredItems stored{ports, &makePropertyItem};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers requests{tables};
  std::string session;
  CMConfigItem* group = nullptr;
  CMConfigItem* system = nullptr;
  PropertyItem* queue = nullptr;
};

TEST_F(PropertyTableFixture, EachDataSourceGivesOneRowPerValueAndLongValuesInPiecesOfSixtyFour) {
  queue->actual = {{kShort, "ACTUAL.ONE"}, {kSixtyFour, k64}, {kSixtyFive, k65}, {kDefaulted, "A6"}};
  const std::string first64 = k65.substr(0, 64);
  const std::vector<Expected> unresolved = {{kShort, 1, "SHORT", 0, 0, "D1"},   {kSixtyFour, 1, k64, 0, 0},
                                            {kSixtyFive, 1, first64, 0, 1},     {kSixtyFive, 1, "z", 0, 0},
                                            {kInherited, 2, "FROM.PROTO", 0, 0}, {kDefaulted, 4, "", 1, 0, "DEF"}};
  struct Case {
    const char* what;
    std::int32_t source;
    std::vector<Expected> rows;
    int defaultsBuilt;
  } const cases[] = {
      {"unresolved", 1, unresolved, 1},
      {"unresolved by its other number", 3, unresolved, 1},
      {"resolved",
       4,
       {{kShort, 3, "SHORT", 0, 0},
        {kSixtyFour, 3, k64, 0, 0},
        {kSixtyFive, 3, first64, 0, 1},
        {kSixtyFive, 3, "z", 0, 0},
        {kInherited, 3, "FROM.PROTO", 0, 0},
        {kDefaulted, 3, "DEF", 1, 0}},
       1},
      // kNothing and kInherited have no actual value: passed over.
      {"actual",
       2,
       {{kShort, 1, "ACTUAL.ONE", 0, 0},
        {kSixtyFour, 1, k64, 0, 0},
        {kSixtyFive, 1, first64, 0, 1},
        {kSixtyFive, 1, "z", 0, 0},
        {kDefaulted, 1, "A6", 1, 0}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queue->defaultsBuilt = 0;
    queue->defaultsDeleted = 0;
    queue->sequences.clear();
    const Rows result = run(select(c.source, *queue));
    expectRows(result, c.rows);
    for (const HostTables::Row& row : result) {
      EXPECT_EQ(row.integer("DATA_SRC"), c.source);
      EXPECT_EQ(row.text("HANDLE"), zebtest::handleText(*queue));
      EXPECT_EQ(row.integer("PRB_ACT"), 3);
    }
    // Built once for the query and given back at its end.
    EXPECT_EQ(queue->defaultsBuilt, c.defaultsBuilt);
    EXPECT_EQ(queue->defaultsDeleted, c.defaultsBuilt);
  }
  // A build that holds nothing is not given back: the release would drop another
  // holder's defaults.
  queue->buildAnswer = 0;
  queue->defaultsBuilt = 0;
  queue->defaultsDeleted = 0;
  expectRows(run(select(4, *queue)), cases[2].rows);
  EXPECT_EQ(queue->defaultsBuilt, 1);
  EXPECT_EQ(queue->defaultsDeleted, 0);
  // The actual reads of the last query: first, middle keys, last.
  EXPECT_EQ(queue->sequences, (std::vector<int>{0, 1, 1, 1, 1, 2}));
}

TEST_F(PropertyTableFixture, TheLastRowFlagWaitsForTheLastPieceOfTheItemsLastValue) {
  struct Case {
    const char* what;
    std::vector<int> possible;
    std::vector<Expected> rows;
  } const cases[] = {
      {"64 characters: one row", {kSixtyFour}, {{kSixtyFour, 3, k64, 1, 0}}},
      {"65 characters: two rows", {kSixtyFive}, {{kSixtyFive, 3, k65.substr(0, 64), 0, 1}, {kSixtyFive, 3, "z", 1, 0}}},
      {"no attributes: no row", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queue->possible = c.possible;
    expectRows(run(select(4, *queue)), c.rows);
  }
}

TEST_F(PropertyTableFixture, ActualValuesThatAreNotThereOrCannotBeRead) {
  // None there: one row without a value.
  queue->actual.clear();
  Rows result = run(select(2, *queue));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].status(), 0);
  EXPECT_EQ(result[0].text("PROP_VAL"), "");
  EXPECT_EQ(result[0].integer("PROP_LAST"), 0);

  // The third key fails: its row carries the code and the inserts and is the last row.
  queue->actual = {{kShort, "ACTUAL.ONE"}, {kSixtyFive, k65}};
  queue->failingKey = kSixtyFour;
  queue->sequences.clear();
  result = run(select(2, *queue));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].text("PROP_VAL"), "ACTUAL.ONE");
  EXPECT_EQ(result[1].status(), zebtest::wideStatus(cmrc::kModifyActualRefused));
  EXPECT_EQ(result[1].text("SUBST_TEXT"), "ORDERS.IN;agent not answering");
  EXPECT_EQ(result[1].text("PROP_VAL"), "");
  EXPECT_EQ(result[1].integer("PROP_LAST"), 1);
  EXPECT_EQ(queue->sequences, (std::vector<int>{0, 1, 1}));  // nothing read after the failure
}

TEST_F(PropertyTableFixture, AValueSentInThreePiecesIsSetOnceWhenTheLastArrives) {
  const std::string pieces[] = {std::string(64, 'p'), std::string(64, 'q'), "r-end"};
  const int lastAttributesBefore = queue->lastAttributeCalls;
  EXPECT_EQ(queue->isClientEdited(), 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const HostTables::Row row = only(update(kShort, pieces[i], i < 2 ? 1 : 0, 1));
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.integer("PRB_ACT"), 4);
    EXPECT_EQ(row.integer("PROP_NAME"), kShort);
    EXPECT_EQ(row.integer("PROPAPPEND"), i < 2 ? 1 : 0);
    EXPECT_EQ(row.text("PROP_VAL"), pieces[i]);
    if (i < 2) {
      EXPECT_TRUE(queue->setKeys.empty());
      EXPECT_EQ(queue->own(kShort), "SHORT");
      EXPECT_GT(sessionOf(session).getCharDataLength(queue->getHandle()), 0);
    }
  }
  EXPECT_EQ(queue->setKeys, std::vector<std::int32_t>{kShort});
  EXPECT_EQ(queue->lastAttributeCalls, lastAttributesBefore + 1);  // PROP_LAST 1 ends the series
  EXPECT_EQ(queue->isClientEdited(), 1) << "a client's change marks the item";
  EXPECT_EQ(queue->own(kShort), pieces[0] + pieces[1] + pieces[2]);
  EXPECT_EQ(sessionOf(session).getCharDataLength(queue->getHandle()), 0);

  // Read back: the joined value in pieces again; the default comes with the first.
  queue->possible = {kShort};
  expectRows(run(select(1, *queue)), {{kShort, 1, pieces[0], 0, 1, "D1"},
                                      {kShort, 1, pieces[1], 0, 1},
                                      {kShort, 1, pieces[2], 1, 0}});
}

// The pieces a session gathers are bounded: the piece that would pass 64 KiB is refused,
// the series is dropped with it and the attribute keeps its value; the next series starts
// afresh. A value of exactly the bound is taken.
TEST_F(PropertyTableFixture, PiecesGatheredPastTheBoundAreRefusedAndDropped) {
  const std::string piece(64, 'p');
  const int pieces = 64 * 1024 / 64;
  for (int i = 0; i < pieces - 1; ++i) ASSERT_EQ(only(update(kShort, piece, 1, 1)).status(), 0) << i;
  const CMConfigHandle handle = queue->getHandle();
  EXPECT_EQ(sessionOf(session).getCharDataLength(handle), (pieces - 1) * 64 + 1);
  // One more piece before the last still fits; the last passes the bound by one.
  ASSERT_EQ(only(update(kShort, piece, 1, 1)).status(), 0);
  const HostTables::Row refused = only(update(kShort, "x", 0, 1));
  EXPECT_EQ(refused.status(), zebtest::wideStatus(cmrc::kValueNotValid));
  EXPECT_EQ(sessionOf(session).getCharDataLength(handle), 0);
  EXPECT_TRUE(queue->setKeys.empty());
  EXPECT_EQ(queue->own(kShort), "SHORT");
  // Pieces up to the bound exactly make a value.
  for (int i = 0; i < pieces - 1; ++i) ASSERT_EQ(only(update(kShort, piece, 1, 1)).status(), 0) << i;
  ASSERT_EQ(only(update(kShort, piece, 0, 1)).status(), 0);
  EXPECT_EQ(queue->own(kShort), std::string(64 * 1024, 'p'));
}

TEST_F(PropertyTableFixture, AnUpdateStatementWithoutAnActionSetsTheValue) {
  const HostTables::Row row = only("UPDATE ZEBCVTBL SET PROP_VAL = 'CHANGED' WHERE PRB_ACT = 0 AND USER_HNDL = '" +
                                   session + "' AND HANDLE = '" + zebtest::handleText(*queue) +
                                   "' AND PROP_NAME = " + std::to_string(kShort) +
                                   " AND PROP_LAST = 1 AND PROPAPPEND = 0");
  EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(row.integer("PRB_ACT"), 4);
  EXPECT_EQ(queue->own(kShort), "CHANGED");
}

TEST_F(PropertyTableFixture, EndingTheSeriesAloneOnlyEndsTheSeries) {
  ASSERT_EQ(only(update(kSixtyFour, "NOT.YET.STORED", 0, 0)).status(), 0);
  const int before = queue->lastAttributeCalls;
  const HostTables::Row row = only(update(0, "", 0, 1));
  EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(queue->setKeys, std::vector<std::int32_t>{kSixtyFour});  // only the earlier update
  EXPECT_EQ(queue->lastAttributeCalls, before + 1);
  EXPECT_EQ(queue->own(kSixtyFour), "NOT.YET.STORED");
}

TEST_F(PropertyTableFixture, PiecesBelongToTheirSessionAndGoWithIt) {
  const std::string bob = fakes.logOn("bob", kConnection + 1);
  // Alice's first piece is not joined to Bob's value.
  ASSERT_EQ(only(update(kShort, "ALICE-", 1, 1)).status(), 0);
  ASSERT_EQ(only(update(kShort, "BOB", 0, 1, bob), "bob", kConnection + 1).status(), 0);
  EXPECT_EQ(queue->own(kShort), "BOB");
  // Bob leaves a piece behind and his session ends; his next session starts afresh.
  ASSERT_EQ(only(update(kShort, "STALE-", 1, 1, bob), "bob", kConnection + 1).status(), 0);
  fakes.client().endSession(zebtest::handleOfText(bob));
  fakes.bindings().forget(zebtest::handleOfText(bob));
  const std::string again = fakes.logOn("bob", kConnection + 1);
  ASSERT_EQ(only(update(kShort, "FRESH", 0, 1, again), "bob", kConnection + 1).status(), 0);
  EXPECT_EQ(queue->own(kShort), "FRESH");
  // Alice's piece is still hers.
  ASSERT_EQ(only(update(kShort, "END", 0, 1)).status(), 0);
  EXPECT_EQ(queue->own(kShort), "ALICE-END");
}

TEST_F(PropertyTableFixture, AnItemAnotherSessionOwnsIsNeitherLockedNorChanged) {
  const std::string carol = fakes.logOn("carol", kConnection + 2);
  CMUserSession& owner = sessionOf(carol);
  owner.setMode(1, nullptr, 0);
  ASSERT_EQ(owner.acquireOwnership(queue, CMConfigItem::kOwnExclusive, nullptr,
                                   CMAuthorizationRequest::kAccessContext, nullptr),
            0u);
  const std::int32_t owned = zebtest::wideStatus(cmrc::kOwnedByAnother);
  sessionOf(session).setMode(1, nullptr, 0);
  struct Case {
    const char* what;
    std::string query;
  } const cases[] = {
      {"select with PROP_LOCK 2", select(1, *queue).integer("PROP_LOCK", 2)},
      {"whole value", update(kShort, "MINE", 0, 1)},
      {"a piece", update(kShort, "MINE", 1, 1)},
      {"end of the series", update(0, "", 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostTables::Row row = only(c.query);
    EXPECT_EQ(row.status(), owned);
    EXPECT_EQ(row.text("SUBST_TEXT"), "ORDERS.IN;carol");
  }
  EXPECT_TRUE(queue->setKeys.empty());
  EXPECT_EQ(queue->own(kShort), "SHORT");
  EXPECT_EQ(sessionOf(session).getCharDataLength(queue->getHandle()), 0);

  // Given back, the same update goes through.
  owner.releaseOwnership(queue, CMConfigItem::kOwnExclusive);
  EXPECT_EQ(only(update(kShort, "MINE", 0, 1)).status(), 0);
  EXPECT_EQ(queue->own(kShort), "MINE");
}

TEST_F(PropertyTableFixture, TheDefinedConfigurationOwnedByAnotherSessionKeepsItsItemsUnchanged) {
  const std::string dave = fakes.logOn("dave", kConnection + 3);
  CMUserSession& owner = sessionOf(dave);
  ASSERT_EQ(owner.acquireConfigurationOwnership(kConfigDefined), 0u);
  for (std::int32_t append : {1, 0}) {
    SCOPED_TRACE(append);
    const HostTables::Row row = only(update(kShort, "MINE", append, 1));
    EXPECT_EQ(row.status(), zebtest::wideStatus(cmrc::kConfigurationOwned));
    EXPECT_EQ(row.text("SUBST_TEXT"), "dave");
  }
  EXPECT_EQ(queue->own(kShort), "SHORT");
  ASSERT_EQ(owner.releaseConfigurationOwnership(kConfigDefined), 0u);
  EXPECT_EQ(only(update(kShort, "MINE", 0, 1)).status(), 0);
  EXPECT_EQ(queue->own(kShort), "MINE");
}

TEST_F(PropertyTableFixture, AnItemDeletedBetweenTwoRowsEndsTheQueryWithItsStatus) {
  // The deletion runs on the query's thread, as the session the locator bound.
  sessionOf(session).setMode(1, nullptr, 0);
  tables.setBetweenRows([&](std::size_t rows) {
    if (rows == 1) {
      ASSERT_EQ(queue->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
    }
  });
  const Rows result = run(select(4, *queue));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].text("PROP_VAL"), "SHORT");
  EXPECT_EQ(result[1].status(), zebtest::wideStatus(cmrc::kItemNotFound));
}

TEST_F(PropertyTableFixture, AnUnknownItemGivesOneRowWithItsStatus) {
  const std::string unknown = zebtest::handleText(*queue).substr(0, 15) + "E";
  for (std::int32_t action : {3, 4}) {
    SCOPED_TRACE(action);
    const std::string q = action == 4 ? updateOf(4, unknown, kShort, "X", 0, 1) : selectOf(1, unknown);
    EXPECT_EQ(only(q).status(), zebtest::wideStatus(cmrc::kItemNotFound));
  }
}

// Access checking on: the system groups' profile lets everyone do everything except
// "reader", who may only read.
class PropertyTableAccessTest : public ::testing::Test {
 protected:
  PropertyTableAccessTest() {
    ports.buildBackground();
    // A system group's profile is "CSG." and its name, as the applications name it.
    ports.buildApplications().setSecurityPrefix(0, "CSG.");
  }

  zebtest::TestPorts ports;
  zebtest::CheckedProfiles profiles{ports, "CSG.* 4 reader 1\n"};
  zebtest::StoredItems stored{ports, &makePropertyItem};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers requests{tables};
};

TEST_F(PropertyTableAccessTest, AReaderReadsButCannotChange) {
  ASSERT_EQ(ports.sessions().isAccessCheckingEnabled(), 1);
  CMConfigItem* group = stored.make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
  ASSERT_NE(group, nullptr);
  CMConfigItem* system = stored.make(group, CMObjectType::kManagedSystem, "<3;0;1;A;>");
  ASSERT_NE(system, nullptr);
  auto* queue = dynamic_cast<PropertyItem*>(stored.make(system, CMObjectType::kResource, queueAttributes()));
  ASSERT_NE(queue, nullptr);
  queue->possible = {kShort};
  const std::string reader = fakes.logOn("reader", kConnection);
  const std::string writer = fakes.logOn("writer", kConnection + 1);
  auto query = [&](const std::string& user, std::int32_t action, std::int32_t append) {
    return TableSql(kTable, action, user)
        .text("HANDLE", zebtest::handleText(*queue))
        .integer("DATA_SRC", 1)
        .integer("PROP_NAME", kShort)
        .integer("PROP_LAST", 1)
        .integer("PROPAPPEND", append)
        .text("PROP_VAL", "CHANGED");
  };
  auto statusOf = [&](const std::string& sql, const std::string& user, std::uint64_t connection) {
    return requests.onlyRow(sql, {user, connection}).status();
  };
  const std::int32_t refused = zebtest::wideStatus(cmrc::kAccessRefused);
  EXPECT_EQ(statusOf(query(reader, 3, 0), "reader", kConnection), 0);
  EXPECT_EQ(statusOf(query(reader, 4, 1), "reader", kConnection), refused);  // not even a piece
  EXPECT_EQ(statusOf(query(reader, 4, 0), "reader", kConnection), refused);
  EXPECT_TRUE(queue->setKeys.empty());
  EXPECT_EQ(queue->own(kShort), "SHORT");
  EXPECT_EQ(statusOf(query(writer, 4, 0), "writer", kConnection + 1), 0);
  EXPECT_EQ(queue->own(kShort), "CHANGED");
}

}  // namespace property_table_test
