// The discovery and access-check tables over the role fakes, queried as a client queries
// them through the host's table request, on a group item whose discovery lines, errors
// and access checks each test scripts: one row per line or check with its own status (and
// the status as text), the one row of a discovery that made no line (its first error, or
// "nothing found"), and the status rows of a handle that names nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/system_discovery.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace discovery_tables_test {

// The fixture logs on and run() sends its requests with this same number, so each request arrives
// on the connection its session belongs to.
constexpr std::uint64_t kConnection = 62;

// Gives the text of a full status code: the base 0x420000 is 4325376, so wide(6048) is "4331424".
std::string wide(unsigned code) { return std::to_string(0x420000 + code); }

// What the group answers, set by each test.
struct GroupScript {
  // Paired by index with lineInserts. A test sets both to the same length, because the discovery
  // reads lineInserts[i] for each line i without checking that it exists.
  std::vector<CMDiscoveredSystem> lines;  // result, handle, name, agent (inserts below)
  std::vector<std::string> lineInserts;
  // Holds the full code, not the four-digit one: a test stores 0x420000 + 6003, and the discovery
  // passes it on unchanged.
  unsigned errorType = 0;  // a definition error discovery reports (0: none)
  std::string errorInsert;
  // The access checks recorded, each allowed or refused.
  std::vector<bool> refused;
  // Paired by index with `refused`, whose length alone decides how many checks are made. Extra
  // handles here are ignored; too few would be read past the end.
  std::vector<CMConfigHandle> checked;
};

// Points at the running test's script. Both groups of a fixture read it, and it must be set before
// either is queried, since their methods dereference it unchecked.
GroupScript* script = nullptr;

class ScriptedGroup : public CMConfigItem {
 public:
  // The attribute text supplies the name: "<2;0;1;EAST;>" carries key 2, the key
  // getNameAttributeKey() returns, so the item is called EAST.
  ScriptedGroup(unsigned long id, const char* attributeText)
      : CMConfigItem(CMObjectType(CMObjectType::kManagedSystemGroup),
                     zebtest::handleOf(CMObjectType::kManagedSystemGroup, id), nullptr, nullptr, attributeText,
                     nullptr, 0) {}
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(2, 0); }
  // Replays the script into the caller's table and error set. Each call builds new line objects,
  // so one script can be discovered repeatedly. The error is added independently of the lines, and
  // the result is the number of lines, errors not counted.
  long discoverManagedSystems(CMDefErrorSet& errors, CMReturnCode*, const unsigned*,
                              CMDiscoveredSystemTable* table) override {
    for (std::size_t i = 0; i < script->lines.size(); ++i) {
      const CMDiscoveredSystem& line = script->lines[i];
      table->insert(std::make_unique<CMDiscoveredSystem>(line.getName(), line.getAgentName(), line.getHandle(),
                                                         line.getResult(),
                                                         CMSubstitutionText(1, script->lineInserts[i].c_str())));
    }
    if (script->errorType != 0) {
      errors.insert(new CMDefError(getHandle(), static_cast<int>(script->errorType), 0, nullptr,
                                   CMDefError::kSeverityDefault, getResourceType(), getType(), 1,
                                   script->errorInsert.c_str()));
    }
    return static_cast<long>(script->lines.size());
  }
  // Makes one check per entry of `refused` and hands each to the caller's collection, allowed ones
  // included, because the table shows a row for both. The handles come from the script, not from
  // the group that is asked.
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int, CMCollection* refused,
                                CMAuthorizationRequest::_Granularity granularity, int, CMSubstitutionText*) override {
    unsigned last = 0;
    for (std::size_t i = 0; i < script->refused.size(); ++i) {
      auto* check = new CMAuthorizationRequest(
          script->checked[i], nullptr, access, granularity,
          script->refused[i] ? CMAuthorizationRequest::kCheckNotAllowed : CMAuthorizationRequest::kCheckAllowed, 0);
      // Keeps the last code that is not 0. With {true, false} the refusal's code is still returned
      // although the final check was allowed.
      if (const unsigned code = check->check(); code != 0) last = code;
      refused->push_back(check);
    }
    return last;
  }
};

class DiscoveryTablesTest : public ::testing::Test {
 protected:
  // The members are built by the time this body runs, so both groups can be registered. They are
  // also added as roots, and the log-on comes last, when ports and directory are filled.
  DiscoveryTablesTest() {
    script = &script_;
    ports.buildBackground();
    ports.buildApplications();
    for (ScriptedGroup* made : {&group_, &other_}) {
      directory.registerItem(made);
      directory.addRoot(made);
    }
    session = fakes.logOn("alice", kConnection);
  }
  // The script is a member of this fixture, so the global pointer is cleared before it would
  // dangle.
  ~DiscoveryTablesTest() override { script = nullptr; }

  HostTables::Answer discover(const std::string& groupHandle) {
    return run("SELECT * FROM ZEBCVTUL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND CSG_HNDL = '" +
               groupHandle + "'");
  }
  HostTables::Answer access(const std::string& itemHandle, std::int32_t kind) {
    return run("SELECT * FROM ZEBCVTVL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session + "' AND HANDLE = '" +
               itemHandle + "' AND ACCESS = " + std::to_string(kind));
  }
  // Expects the request itself to succeed. Refusals such as an unknown handle are not failures
  // here: they come back as a row with a status, which the tests read.
  HostTables::Answer run(const std::string& sql) {
    HostTables::Answer answer = tables.run(sql, {"alice", kConnection});
    EXPECT_EQ(answer.failure, "") << sql;
    return answer;
  }
  static std::string h(const CMConfigItem* item) { return zebtest::handleText(*item); }

  GroupScript script_;
  zebtest::TestPorts ports;
  // Built from `ports`, so it has to stay declared after it; members are initialised in the order
  // of declaration.
  zebtest::FakeDirectory& directory = ports.buildDirectory();
  ScriptedGroup group_{1, "<2;0;1;EAST;>"};
  ScriptedGroup other_{2, "<2;0;1;WEST;>"};
  CMConfigItem* group = &group_;
  CMConfigItem* other = &other_;
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::string session;
};

TEST_F(DiscoveryTablesTest, EachDiscoveredLineIsARowWithItsOwnStatus) {
  script_.lines = {CMDiscoveredSystem("E1", "EAST::AGT", other->getHandle(), CMReturnCode(6092u)),
                   CMDiscoveredSystem("E2", "EAST::AGT", CMConfigHandle(), CMReturnCode(6087u)),
                   CMDiscoveredSystem("", "EAST::AGT", CMConfigHandle(), CMReturnCode(6059u))};
  script_.lineInserts = {"", "", "EAST::AGT;ZZ"};
  const HostTables::Answer rows = discover(h(group));
  ASSERT_EQ(rows.rows.size(), 3u);
  // A line without a system has the null handle, written as sixteen zeros. An empty insert comes
  // back as one blank, while an empty system name stays empty.
  const struct {
    unsigned status;
    std::string handle;
    const char* name;
    const char* inserts;
  } expected[] = {{6092, h(other), "E1", " "}, {6087, "0000000000000000", "E2", " "},
                  {6059, "0000000000000000", "", "EAST::AGT;ZZ"}};
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows.integer(i, "STATUS"), static_cast<std::int32_t>(0x420000 + expected[i].status));
    EXPECT_EQ(rows.text(i, "STATUS_TEXT"), wide(expected[i].status));
    EXPECT_EQ(rows.text(i, "SYS_HNDL"), expected[i].handle);
    EXPECT_EQ(rows.text(i, "SYS_NAME"), expected[i].name);
    EXPECT_EQ(rows.text(i, "AGENT_NAME"), "EAST::AGT");
    EXPECT_EQ(rows.text(i, "SUB_TEXT"), expected[i].inserts);
    EXPECT_EQ(rows.text(i, "CSG_HNDL"), h(group));
  }
}

// A discovery without lines answers one row: its first error, else "nothing found"; a
// handle that names nothing answers its own status row.
TEST_F(DiscoveryTablesTest, ADiscoveryWithoutLinesAnswersOneStatusRow) {
  script_.errorType = 0x420000 + 6003;
  script_.errorInsert = "EAST";
  HostTables::Answer row = discover(h(group));
  ASSERT_EQ(row.rows.size(), 1u);
  EXPECT_EQ(row.text(0, "STATUS_TEXT"), wide(6003));
  EXPECT_EQ(row.text(0, "SUB_TEXT"), "EAST");

  // With the error taken away and still no lines, the same group now answers 6089.
  script_.errorType = 0;
  row = discover(h(group));
  ASSERT_EQ(row.rows.size(), 1u);
  EXPECT_EQ(row.text(0, "STATUS_TEXT"), wide(6089));
  EXPECT_EQ(row.text(0, "SUB_TEXT"), "");

  // Changes just the last digit of the sixteen, to F if it was E and to E otherwise, so the text
  // remains a well-formed handle but differs from the group's.
  const std::string missing = h(group).substr(0, 15) + (h(group).back() == 'E' ? "F" : "E");
  const HostTables::Answer none = discover(missing);
  ASSERT_EQ(none.rows.size(), 1u);
  EXPECT_EQ(none.integer(0, "STATUS"), 0x420000 + 6048);
  EXPECT_EQ(none.text(0, "STATUS_TEXT"), "4331424");
}

TEST_F(DiscoveryTablesTest, EachAccessCheckIsARowWithItsOwnCode) {
  // One refused and one allowed check, in this order: row 0 must carry 6095 and row 1 a plain "0",
  // which shows that the refusal does not colour the row after it.
  script_.refused = {true, false};
  script_.checked = {group->getHandle(), other->getHandle()};
  const HostTables::Answer rows = access(h(group), CMAuthorizationRequest::kAccessFull);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.text(0, "STATUS_TEXT"), wide(6095));
  EXPECT_EQ(rows.text(0, "OBJ_NAME"), "EAST");
  EXPECT_EQ(rows.text(0, "OBJ_HNDL"), h(group));
  EXPECT_EQ(rows.integer(0, "OBJ_TYPE"), CMObjectType::kManagedSystemGroup);
  EXPECT_EQ(rows.text(0, "OBJ_TYPE_TEXT"), "1");
  EXPECT_EQ(rows.integer(0, "ACCESS"), CMAuthorizationRequest::kAccessFull);
  EXPECT_EQ(rows.text(1, "STATUS_TEXT"), "0");
  EXPECT_EQ(rows.text(1, "OBJ_NAME"), "WEST");

  // No check recorded, or no item: one row with 6048.
  script_.refused.clear();
  // The first handle is the real group, whose `checked` list is still filled but no longer read.
  // The second has its last digit changed. Both must look the same to the client.
  for (const std::string& handle : {h(group), h(group).substr(0, 15) + (h(group).back() == 'E' ? "F" : "E")}) {
    const HostTables::Answer none = access(handle, CMAuthorizationRequest::kAccessRead);
    ASSERT_EQ(none.rows.size(), 1u);
    EXPECT_EQ(none.text(0, "STATUS_TEXT"), wide(6048));
    EXPECT_EQ(none.text(0, "OBJ_NAME"), "");
  }
}

}  // namespace discovery_tables_test
