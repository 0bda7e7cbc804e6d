// The find table over the role fakes, queried as a client queries it through the host's
// table request: searches run to their end with each criterion (name, types, change
// times, last user, attribute filter, start item and scope), a search started in one
// request and collected in later ones (before any result, after the end, after it is
// gone), stopping and waiting, more results than a search holds unread, and the searches
// of one session out of reach of another and gone with the session that started them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/time.h"
#include "manager/background_transaction.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/object_type.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/stored_items.h"
#include "tests/support/table_answers.h"
#include "tests/support/table_sql.h"
#include "tests/support/test_ports.h"
#include "tests/support/typed_resource.h"

using zebtest::HostTables;
using zebtest::TableSql;

namespace find_table_test {

using TableRow = HostTables::Row;

constexpr const char* kTable = "ZEBCVT2L";
constexpr std::uint64_t kConnection = 41;
constexpr std::uint64_t kOtherConnection = 42;
constexpr const char* kNullHandle = "0000000000000000";
constexpr int kQueueType = 101;
constexpr int kTopicType = 102;
constexpr int kScopeLowerLevels = 2;
constexpr int kMany = 60;
// The first items change at kStart, the later ones kLater seconds after.
constexpr CMTime::Seconds kStart = 1767225600 + CMTime::kUnixOffset;  // 2026-01-01 00:00:00 UTC
constexpr CMTime::Seconds kLater = 1000;

std::string timestamp(CMTime::Seconds seconds) {
  char text[17] = {};
  CMTime(seconds).getVTTime(text, sizeof text);
  return text;
}

constexpr int kGatedType = 103;

// A resource a search waits at while a test holds its gate.
std::mutex gate;
class GatedResource : public zebtest::TypedResource {
 public:
  using TypedResource::TypedResource;
  unsigned prepareForSearch() override {
    std::lock_guard<std::mutex> pass(gate);
    return TypedResource::prepareForSearch();
  }
};

// The search criteria of one request; every index column is sent.
struct Criteria {
  std::string start = kNullHandle;
  std::int32_t scope = kScopeLowerLevels;
  std::string name = " ";
  std::int32_t type = 0;
  std::int32_t resourceType = 0;
  std::string after;
  std::string before;
  std::string user = " ";
  std::string filter;
};

// The classes of this test's items: a gated resource of its own type, the typed items.
CMConfigItem* makeFindItem(const CMItemSpec& spec) {
  if (spec.type.getType() == CMObjectType::kResource && spec.resourceType.getType() == kGatedType) {
    return new GatedResource(spec);
  }
  return zebtest::makeTypedItem(spec);
}

// NORTH holds ALPHA (Q1, T2), made by nobody at kStart, and BRAVO (Q3), made by bob
// kLater seconds after.
class FindTableTest : public ::testing::Test {
 protected:
  FindTableTest() {
    ports.buildBackground();
    ports.buildApplications();
    session = fakes.logOn("alice", kConnection);
    other = fakes.logOn("bob", kOtherConnection);
  }
  void SetUp() override {
    make("NORTH", nullptr, CMObjectType::kManagedSystemGroup);
    make("ALPHA", items["NORTH"], CMObjectType::kManagedSystem);
    make("Q1", items["ALPHA"], CMObjectType::kResource, kQueueType, "<50;0;1;RED;>");
    make("T2", items["ALPHA"], CMObjectType::kResource, kTopicType, "<50;0;1;BLUE;>");
    clock.advance(kLater);
    ASSERT_EQ(fakes.client().bindSession(zebtest::handleOfText(other)), 0);
    make("BRAVO", items["NORTH"], CMObjectType::kManagedSystem);
    make("Q3", items["BRAVO"], CMObjectType::kResource, kQueueType, "<50;0;1;BLUE;>");
    fakes.client().bindSession(static_cast<CMSessionItem*>(nullptr));
  }

  void make(const std::string& name, CMConfigItem* parent, int type, int resourceType = 0,
            const std::string& more = "") {
    items[name] = stored.make(parent, type, "<8;0;1;" + name + ";>" + more, nullptr, resourceType);
    ASSERT_NE(items[name], nullptr) << name;
  }

  std::string query(std::int32_t function, const Criteria& c, const std::string& transaction = "",
                    const std::string& user = "") const {
    const bool ours = user.empty() || user == session;
    TableSql q = TableSql(kTable, 3, ours ? session : user)
                     .text("HANDLE", c.start)
                     .integer("GRAPH_ID", 0)
                     .integer("FUNCTION", function)
                     .integer("FIND_SCOP", c.scope)
                     .text("FIND_NAME", c.name)
                     .integer("FIND_OBJT", c.type)
                     .integer("FIND_RSCT", c.resourceType)
                     .text("FIND_SDAT", c.after)
                     .text("FIND_EDAT", c.before)
                     .text("FIND_USER", c.user)
                     .text("FIND_FLTR", c.filter);
    if (!transaction.empty()) q.text("TRAN_HNDL", transaction);
    return q;
  }
  // The rows of a request of alice's connection (or bob's, for his session's handle):
  // one that ends without a failure and does not wait.
  std::vector<TableRow> rowsOf(const std::string& sql) {
    const bool bobs = sql.find("USER_HNDL = '" + other + "'") != std::string::npos;
    return requests.rows(sql, {bobs ? "bob" : "alice", bobs ? kOtherConnection : kConnection});
  }
  // Starts a search: its handle.
  std::string start(const Criteria& c) {
    const std::vector<TableRow> rows = rowsOf(query(kStartSearch, c));
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty()) return {};
    EXPECT_EQ(rows[0].status(), 0);
    EXPECT_EQ(rows[0].integer("SEARCH_STAT"), 1);
    EXPECT_EQ(rows[0].text("FOUND_HNDL"), "");
    return rows[0].text("TRAN_HNDL");
  }
  // The one status row of a request that found nothing to hand over.
  std::int32_t statusOf(const std::string& q, std::int32_t* searchStatus = nullptr) {
    const std::vector<TableRow> rows = rowsOf(q);
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty()) return -1;
    if (searchStatus != nullptr) *searchStatus = rows[0].integer("SEARCH_STAT");
    return rows[0].status();
  }
  static std::vector<std::string> namesOf(const std::vector<TableRow>& rows) {
    std::vector<std::string> names;
    for (const TableRow& row : rows) names.push_back(row.text("FOUND_NAME"));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t searchesLeft() { return stored.alive(CMObjectType::kBackgroundSearchTransaction); }
  bool exists(const std::string& transaction) {
    return ports.directory().find(zebtest::handleOfText(transaction)) != nullptr;
  }
  // Adds kMany queues below ALPHA, more than a search holds unread: the criteria that
  // find exactly them.
  Criteria manyQueues() {
    for (int i = 0; i < kMany; ++i) {
      make("M" + std::to_string(100 + i), items["ALPHA"], CMObjectType::kResource, kQueueType);
    }
    Criteria c;
    c.name = "M*";
    return c;
  }

  static constexpr std::int32_t kStartSearch = 1;
  static constexpr std::int32_t kCollect = 2;
  static constexpr std::int32_t kStop = 3;
  static constexpr std::int32_t kRunToEnd = 4;
  static constexpr std::int32_t kWait = 5;

  zebtest::ScopedTimeZone zone{"UTC"};
  zebtest::ScopedItemClock clock{CMTime(kStart)};
  zebtest::TestPorts ports;
  zebtest::StoredItems stored{ports, &makeFindItem};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers requests{tables};
  std::string session;
  std::string other;
  std::map<std::string, CMConfigItem*> items;
};

TEST_F(FindTableTest, ASearchRunToItsEndFindsWhatItsCriteriaAllow) {
  auto criteria = [](auto change) {
    Criteria c;
    change(c);
    return c;
  };
  struct Case {
    const char* what;
    Criteria criteria;
    std::vector<std::string> names;  // empty: nothing found
  };
  const std::string between = timestamp(kStart + kLater / 2);
  const Case cases[] = {
      {"every resource",
       criteria([](Criteria& c) { c.type = CMObjectType::kResource; }),
       {"Q1", "Q3", "T2"}},
      {"a name pattern",
       criteria([](Criteria& c) {
         c.name = "Q*";
         c.type = CMObjectType::kResource;
       }),
       {"Q1", "Q3"}},
      {"a plain name is a part of the name, in any case",
       criteria([](Criteria& c) { c.name = "lph"; }),
       {"ALPHA"}},
      {"a resource type",
       criteria([](Criteria& c) {
         c.type = CMObjectType::kResource;
         c.resourceType = kQueueType;
       }),
       {"Q1", "Q3"}},
      {"changed after",
       criteria([&](Criteria& c) {
         c.type = CMObjectType::kResource;
         c.after = between;
       }),
       {"Q3"}},
      {"changed before",
       criteria([&](Criteria& c) {
         c.type = CMObjectType::kResource;
         c.before = between;
       }),
       {"Q1", "T2"}},
      {"a lower bound beginning with a blank is none",
       criteria([&](Criteria& c) {
         c.type = CMObjectType::kResource;
         c.after = " " + between.substr(1);
       }),
       {"Q1", "Q3", "T2"}},
      {"the last user", criteria([](Criteria& c) { c.user = "bob"; }), {"BRAVO", "Q3"}},
      {"an attribute filter",
       criteria([](Criteria& c) {
         c.type = CMObjectType::kResource;
         c.filter = "<50;0;1;BLUE;>";
       }),
       {"Q3", "T2"}},
      {"below a start item",
       criteria([&](Criteria& c) { c.start = zebtest::handleText(*items["ALPHA"]); }),
       {"Q1", "T2"}},
      {"the start item's children only",
       criteria([&](Criteria& c) {
         c.start = zebtest::handleText(*items["NORTH"]);
         c.scope = 0;
       }),
       {"ALPHA", "BRAVO"}},
      {"the start item's whole subtree",
       criteria([&](Criteria& c) { c.start = zebtest::handleText(*items["NORTH"]); }),
       {"ALPHA", "BRAVO", "Q1", "Q3", "T2"}},
      {"no match", criteria([](Criteria& c) { c.name = "NOPE"; }), {}},
      {"no user of that name", criteria([](Criteria& c) { c.user = "carol"; }), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TableRow> rows = rowsOf(query(kRunToEnd, c.criteria));
    EXPECT_EQ(searchesLeft(), 0u) << "the search is deleted";
    if (c.names.empty()) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].status(), zebtest::wideStatus(6626));
      EXPECT_EQ(rows[0].integer("SEARCH_STAT"), 2);
      EXPECT_EQ(rows[0].text("FOUND_HNDL"), "");
      continue;
    }
    EXPECT_EQ(namesOf(rows), c.names);
    for (const TableRow& row : rows) {
      const std::string name = row.text("FOUND_NAME");
      SCOPED_TRACE(name);
      ASSERT_TRUE(items.count(name));
      const CMConfigItem& item = *items[name];
      EXPECT_EQ(row.status(), 0);
      EXPECT_EQ(row.integer("SEARCH_STAT"), 2);
      EXPECT_EQ(row.integer("FUNCTION"), kRunToEnd);
      EXPECT_EQ(row.text("FIND_NAME"), c.criteria.name == " " ? "" : c.criteria.name);
      EXPECT_EQ(row.text("FIND_USER"), c.criteria.user == " " ? "" : c.criteria.user);
      EXPECT_EQ(row.text("FIND_SDAT"), c.criteria.after);
      EXPECT_EQ(row.text("FIND_FLTR"), c.criteria.filter);
      EXPECT_EQ(row.text("HANDLE"), c.criteria.start);
      EXPECT_EQ(row.text("FOUND_HNDL"), zebtest::handleText(item));
      EXPECT_EQ(row.integer("FOUND_OTYPE"), item.getType().getType());
      EXPECT_EQ(row.integer("FOUND_RTYPE"), item.getResourceType().getType());
      const bool later = name == "BRAVO" || name == "Q3";
      EXPECT_EQ(row.text("FOUND_USER"), later ? "bob" : "");
      EXPECT_EQ(row.text("FOUND_TIME"), timestamp(later ? kStart + kLater : kStart));
    }
  }
}

TEST_F(FindTableTest, AStartedSearchIsCollectedLaterAndGoesWithTheCollectThatSeesItsEnd) {
  make("DELTA", items["NORTH"], CMObjectType::kManagedSystem);
  make("G1", items["DELTA"], CMObjectType::kResource, kGatedType);
  make("H2", items["DELTA"], CMObjectType::kResource, kQueueType);
  Criteria c;
  c.start = zebtest::handleText(*items["DELTA"]);
  c.type = CMObjectType::kResource;
  std::string transaction;
  {
    // The search waits at G1, its first item, while the test holds the gate: nothing
    // is found yet.
    std::lock_guard<std::mutex> held(gate);
    transaction = start(c);
    ASSERT_EQ(transaction.size(), 16u);
    EXPECT_TRUE(exists(transaction));
    std::int32_t searchStatus = -1;
    EXPECT_EQ(statusOf(query(kCollect, c, transaction), &searchStatus), zebtest::wideStatus(6626));
    EXPECT_NE(searchStatus, 2);
    EXPECT_TRUE(exists(transaction)) << "a running search stays";
  }
  // Waiting for the end hands every result over once and deletes the search.
  const std::vector<TableRow> rows = rowsOf(query(kWait, c, transaction));
  EXPECT_EQ(namesOf(rows), (std::vector<std::string>{"G1", "H2"}));
  for (const TableRow& row : rows) {
    EXPECT_EQ(row.integer("SEARCH_STAT"), 2);
    EXPECT_EQ(row.text("TRAN_HNDL"), transaction);
  }
  EXPECT_FALSE(exists(transaction));
  for (std::int32_t function : {kCollect, kStop, kWait}) {
    SCOPED_TRACE(function);
    EXPECT_EQ(statusOf(query(function, c, transaction)), zebtest::wideStatus(6048));
  }
}

TEST_F(FindTableTest, CollectsHandOverEachResultOnceUntilTheSearchEnds) {
  const Criteria c = manyQueues();
  const std::string transaction = start(c);
  std::set<std::string> seen;
  std::int32_t searchStatus = 0;
  // Each collect takes what the search holds; one that finds nothing yet says so.
  for (int collects = 0; searchStatus != 2 && collects < 100000; ++collects) {
    for (const TableRow& row : rowsOf(query(kCollect, c, transaction))) {
      searchStatus = row.integer("SEARCH_STAT");
      if (row.status() == zebtest::wideStatus(6626)) continue;
      ASSERT_EQ(row.status(), 0);
      EXPECT_TRUE(seen.insert(row.text("FOUND_NAME")).second)
          << row.text("FOUND_NAME") << " handed over twice";
    }
  }
  EXPECT_EQ(searchStatus, 2);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kMany));
  EXPECT_FALSE(exists(transaction));
}

TEST_F(FindTableTest, WaitingOrRunningToTheEndTakesMoreResultsThanASearchHoldsUnread) {
  const Criteria c = manyQueues();
  EXPECT_EQ(rowsOf(query(kRunToEnd, c)).size(), static_cast<std::size_t>(kMany));
  const std::string transaction = start(c);
  EXPECT_EQ(rowsOf(query(kWait, c, transaction)).size(), static_cast<std::size_t>(kMany));
  EXPECT_FALSE(exists(transaction));
}

TEST_F(FindTableTest, StoppingASearchHandsOverWhatItHeldAndDeletesIt) {
  const Criteria c = manyQueues();
  const std::string transaction = start(c);
  // Without a reader the search cannot get past what it holds unread: the stop ends it
  // before the end of the walk.
  const std::vector<TableRow> rows = rowsOf(query(kStop, c, transaction));
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(rows.size(), static_cast<std::size_t>(CMBackgroundSearchTransaction::kMaxResults));
  for (const TableRow& row : rows) {
    EXPECT_EQ(row.integer("SEARCH_STAT"), 2);
    EXPECT_EQ(row.status(),
              rows.size() == 1 && row.text("FOUND_HNDL").empty() ? zebtest::wideStatus(6626) : 0);
  }
  EXPECT_FALSE(exists(transaction));
  EXPECT_EQ(statusOf(query(kCollect, c, transaction)), zebtest::wideStatus(6048));
}

TEST_F(FindTableTest, AnotherSessionCannotReachASearchAndItGoesWithItsSession) {
  const Criteria c = manyQueues();
  const std::string transaction = start(c);
  for (std::int32_t function : {kCollect, kStop, kWait}) {
    SCOPED_TRACE(function);
    EXPECT_EQ(statusOf(query(function, c, transaction, other)), zebtest::wideStatus(6048));
  }
  EXPECT_TRUE(exists(transaction)) << "untouched by the other session";
  // A handle that names another kind of item is no search either.
  EXPECT_EQ(statusOf(query(kCollect, c, zebtest::handleText(*items["Q1"]))),
            zebtest::wideStatus(6048));

  // The client logs off with the search still running: the search ends and goes too.
  const std::vector<TableRow> logOff = rowsOf(TableSql("ZEBCVTHL", 3, session).integer("ACTION", 5));
  ASSERT_EQ(logOff.size(), 1u);
  ASSERT_EQ(logOff[0].status(), 0);
  EXPECT_FALSE(exists(transaction));
  EXPECT_EQ(searchesLeft(), 0u);
}

TEST_F(FindTableTest, AFunctionOutsideOneToFiveAnswersNoRow) {
  for (std::int32_t function : {0, 6, -1}) {
    SCOPED_TRACE(function);
    EXPECT_TRUE(rowsOf(query(function, Criteria{})).empty());
  }
  EXPECT_EQ(searchesLeft(), 0u);
}

}  // namespace find_table_test
