// A queue's defaults as a client sees them: the real host program with the queue-manager
// plug-in serves a queue manager whose default local queue gives its local queues their
// defaults. Through psql a client lists the queue manager's local queues, navigates to
// one and reads its properties resolved and unresolved: what the queue leaves unset
// comes from the default object, what it sets is its own. Each property scan loads the
// default object once (one detail-trace line) and gives it back at its end, so the next
// scan loads it again; navigating loads nothing. A client's rename onto the name of
// another local queue of the queue manager is refused; onto a free name it is made.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/vz_host_fixture.h"
#include "tests/support/vz_host_queries.h"

namespace vz_defaults_host_test {

using zebtest::tableshost::logon;
using zebtest::tableshost::outputLines;

constexpr int kApplication = 4096;  // the plug-in's keys and resource types: 4096 + the number
constexpr int kQueueManagerType = kApplication;
constexpr int kLocalQueueType = kApplication + 5;
constexpr int kMaxDepth = kApplication + 15;
constexpr int kDescription = kApplication + 2013;
constexpr int kQueueName = kApplication + 2016;

// The property table's DATA_SRC and VALUE_KIND values.
constexpr int kUnresolved = 1;
constexpr int kResolved = 4;
constexpr int kOwnValue = 1;
constexpr int kResolvedValue = 3;
constexpr int kDefaultOnly = 4;

constexpr const char* kPort = "6551";
const std::string kDefaultQueue = "SYSTEM.DEFAULT.LOCAL.QUEUE";
const std::string kDefaultDescription = "Local queue defaults";
const std::string kLoadedFor = "Default object " + kDefaultQueue + " loaded for ";

// The status psql prints for a rename onto a used name (0x4217EE).
constexpr int kNameInUse = 0x4217EE;

// The items, as an operator's import file: a group holding a queue manager with its
// default local queue (MAXDEPTH 5000 and a description), PAY.Q that sets neither and
// RECEIPTS.Q that sets both.
std::string itemImages() {
  const auto handle = [](int type, unsigned long id) {
    return CMConfigHandle::createPermanentHandle(type, id);
  };
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle manager = handle(CMObjectType::kManagedSystem, 1);
  const auto queue = [&](unsigned long id, const std::string& attributes) {
    return zebtest::imageLine(handle(CMObjectType::kResource, id), manager, CMObjectType::kResource,
                              attributes, kLocalQueueType);
  };
  return "$EXPORT$\n" +
         zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;PAYMENTS;>") +
         zebtest::imageLine(manager, group, CMObjectType::kManagedSystem, "<2015;1;1;QM.PAY;>",
                            kQueueManagerType) +
         queue(1, "<2016;1;1;" + kDefaultQueue + ";><15;1;1;5000;><2013;1;1;" +
                      kDefaultDescription + ";>") +
         queue(2, "<2016;1;1;PAY.Q;>") +
         queue(3, "<2016;1;1;RECEIPTS.Q;><15;1;1;200;><2013;1;1;Receipts;>");
}

// One row of a property scan.
struct Property {
  int kind = 0;
  std::string defaultValue;
  std::string value;
};

class QueueDefaultsHost : public zebtest::VZHostTest {
 protected:
  void SetUp() override {
    scratch_ = zebtest::makeScratchDir("vz-defaults");
    trace_ = scratch_ + "/trace.txt";
    ASSERT_NO_FATAL_FAILURE(
        startHost({"vz-defaults",
                   kPort,
                   "VZDQJ001",
                   itemImages(),
                   "",
                   {{"ZEB_TRACE_CLASSES", "VORCRES=0x10"}, {"ZEB_TRACE_FILE", trace_}}}));

    // The queue manager by its type, then its local queues by name.
    auto [status, output] =
        psql(logon(me_) +
             list(CMObjectType::kManagedSystem, kQueueManagerType, "'" + kNullHandle + "'") +
             list(CMObjectType::kManagedSystem, kQueueManagerType, "'" + kNullHandle + "'",
                  "HANDLE", " \\gset") +
             list(CMObjectType::kResource, kLocalQueueType, ":'HANDLE'"));
    ASSERT_EQ(status, 0) << output;
    const std::vector<std::string> lines = outputLines(output);
    ASSERT_EQ(lines.size(), 5u) << output;
    ASSERT_EQ(lines[1].substr(0, 2), "0|") << output;
    ASSERT_EQ(lines[1].substr(18), "|:QM.PAY") << output;  // no host name given
    manager_ = lines[1].substr(2, 16);
    for (std::size_t i = 2; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].substr(0, 2), "0|") << output;
      queues_[lines[i].substr(19)] = lines[i].substr(2, 16);
    }
    ASSERT_EQ(queues_.size(), 3u) << output;
    ASSERT_TRUE(queues_.contains("PAY.Q") && queues_.contains("RECEIPTS.Q") &&
                queues_.contains(kDefaultQueue))
        << output;
  }
  static std::string list(int type, int resourceType, const std::string& parent,
                          const std::string& columns = "STATUS, HANDLE, NAME", const std::string& end = ";") {
    return zebtest::objectListQuery(type, resourceType, parent, columns, end);
  }
  // One property scan of the item, as a logged-on client sends it.
  static std::string scan(const std::string& handle, int source) {
    return zebtest::propertyQuery("STATUS, PROP_NAME, VALUE_KIND, DEFAULT_VAL, PROP_VAL", handle,
                                  source);
  }
  // The rows of one scan by attribute key; fails the test on a row with a status.
  std::map<int, Property> properties(const std::string& handle, int source) {
    const auto [status, output] = psql(logon(me_) + scan(handle, source));
    EXPECT_EQ(status, 0) << output;
    std::map<int, Property> rows;
    const std::vector<std::string> lines = outputLines(output);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> columns = splitRow(lines[i], 5);
      EXPECT_EQ(columns[0], "0") << output;
      const int key = std::stoi(columns[1]);
      if (key != 0) rows[key] = {std::stoi(columns[2]), columns[3], columns[4]};
    }
    return rows;
  }
  // The detail-trace lines that say the default object was loaded for `name`.
  int loadsFor(const std::string& name) const {
    std::istringstream in(zebtest::readWholeFile(trace_));
    int loads = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find(" VORCRES ") != std::string::npos && line.ends_with(kLoadedFor + name)) ++loads;
    }
    return loads;
  }

  std::string trace_;
  std::string manager_;
  std::map<std::string, std::string> queues_;  // handles by name
};

TEST_F(QueueDefaultsHost, AQueueReadsWhatItLeavesUnsetFromTheDefaultObjectAndKeepsItsOwn) {
  struct Case {
    const char* queue;
    int key;
    std::string resolved;
    int kind;                                 // unresolved
    std::optional<std::string> defaultValue;  // unchecked when none
    std::string own;
  };
  const Case cases[] = {
      {"PAY.Q", kMaxDepth, "5000", kDefaultOnly, "5000", ""},
      {"PAY.Q", kDescription, kDefaultDescription, kDefaultOnly, kDefaultDescription, ""},
      {"PAY.Q", kQueueName, "PAY.Q", kOwnValue, std::nullopt, "PAY.Q"},
      {"RECEIPTS.Q", kMaxDepth, "200", kOwnValue, "5000", "200"},
      {"RECEIPTS.Q", kDescription, "Receipts", kOwnValue, kDefaultDescription, "Receipts"},
  };
  std::map<std::string, std::map<int, Property>> resolved;
  std::map<std::string, std::map<int, Property>> unresolved;
  for (const char* queue : {"PAY.Q", "RECEIPTS.Q"}) {
    resolved[queue] = properties(queues_.at(queue), kResolved);
    unresolved[queue] = properties(queues_.at(queue), kUnresolved);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " key " + std::to_string(c.key));
    ASSERT_TRUE(resolved[c.queue].contains(c.key));
    EXPECT_EQ(resolved[c.queue][c.key].kind, kResolvedValue);
    EXPECT_EQ(resolved[c.queue][c.key].value, c.resolved);
    ASSERT_TRUE(unresolved[c.queue].contains(c.key));
    EXPECT_EQ(unresolved[c.queue][c.key].kind, c.kind);
    if (c.defaultValue) {
      EXPECT_EQ(unresolved[c.queue][c.key].defaultValue, *c.defaultValue);
    }
    EXPECT_EQ(unresolved[c.queue][c.key].value, c.own);
  }
}

TEST_F(QueueDefaultsHost, EachPropertyScanLoadsTheDefaultObjectOnceAndNavigatingNever) {
  const std::string pay = queues_.at("PAY.Q");
  const int before = loadsFor("PAY.Q");

  // From the queue: the path down from its group, through the queue manager, to the
  // queue itself, a leaf.
  auto [status, output] =
      psql(logon(me_) +
           "SELECT STATUS, TARGET, LEAF FROM ZEBCVT0L WHERE PRB_ACT = 3 AND USER_HNDL = "
           ":'USER_HNDL' AND HANDLE = '" +
           pay + "';\n");
  ASSERT_EQ(status, 0) << output;
  const std::vector<std::string> path = outputLines(output);
  ASSERT_EQ(path.size(), 4u) << output;
  EXPECT_TRUE(path[1].starts_with("0|") && path[1].ends_with("|0")) << output;
  EXPECT_EQ(path[2], "0|" + manager_ + "|0") << output;
  EXPECT_EQ(path[3], "0|" + pay + "|1") << output;
  EXPECT_EQ(loadsFor("PAY.Q"), before) << "navigating reads no default";

  // Resolved, then unresolved, then both in one session: one load each.
  for (int source : {kResolved, kUnresolved}) {
    SCOPED_TRACE("DATA_SRC " + std::to_string(source));
    const int loads = loadsFor("PAY.Q");
    ASSERT_TRUE(properties(pay, source).contains(kMaxDepth));
    EXPECT_EQ(loadsFor("PAY.Q"), loads + 1);
  }
  std::tie(status, output) = psql(logon(me_) + scan(pay, kResolved) + scan(pay, kUnresolved));
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(loadsFor("PAY.Q"), before + 4);
  EXPECT_EQ(loadsFor("RECEIPTS.Q"), 0) << "no other queue's defaults were read";
}

TEST_F(QueueDefaultsHost, AClientsRenameOntoAnotherLocalQueuesNameIsRefusedAndOntoAFreeNameMade) {
  const std::string pay = queues_.at("PAY.Q");
  struct Case {
    std::string name;
    std::string answer;  // STATUS|SUBST_TEXT
  };
  const Case cases[] = {
      {"RECEIPTS.Q", std::to_string(kNameInUse) + "|QUEUE;RECEIPTS.Q"},
      {kDefaultQueue, std::to_string(kNameInUse) + "|QUEUE;" + kDefaultQueue},
      {"PAY.Q.NEW", "0|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, output] = psql(
        applicationLogon() +
        "SELECT STATUS, SUBST_TEXT FROM ZEBCVTBL WHERE PRB_ACT = 4 AND USER_HNDL = :'USER_HNDL' "
        "AND HANDLE = '" +
        pay + "' AND PROP_NAME = " + std::to_string(kQueueName) +
        " AND PROP_LAST = 1 AND PROPAPPEND = 0 AND PROP_VAL = '" + c.name + "';\n");
    EXPECT_EQ(status, 0) << output;
    const std::vector<std::string> lines = outputLines(output);
    ASSERT_EQ(lines.size(), 2u) << output;
    EXPECT_EQ(lines[1], c.answer);
  }
  // The refusals changed nothing; the rename kept the queue's handle.
  std::vector<std::string> others;
  const std::map<std::string, std::string> names =
      children(CMObjectType::kResource, kLocalQueueType, manager_, &others);
  EXPECT_EQ(others, std::vector<std::string>{});
  const std::map<std::string, std::string> expected = {{kDefaultQueue, queues_.at(kDefaultQueue)},
                                                       {"PAY.Q.NEW", pay},
                                                       {"RECEIPTS.Q", queues_.at("RECEIPTS.Q")}};
  EXPECT_EQ(names, expected);
}

}  // namespace vz_defaults_host_test
