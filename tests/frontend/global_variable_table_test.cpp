// The global variable table over the role fakes, queried as a client queries it through
// the host's table request: variables defined, changed, read and deleted by PRB_ACT or
// by the kind of statement, the list of all of them, the kind a client of an older
// version is shown, what the variables refuse (fixed variables, another session's
// ownership, a user without the right) and texts the stored form cannot carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "manager/global_variables.h"
#include "manager/security_profile.h"
#include "manager/user_session.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/global_variable_set.h"
#include "tests/support/host_tables.h"
#include "tests/support/test_ports.h"

using zebhost::sqlfront::Caller;
using zebtest::HostTables;

namespace global_variable_table_test {

constexpr std::uint64_t kConnection = 41;

// Statement kinds the host reports.
enum StatementKind { kSelect = 1, kInsert = 2, kUpdate = 3, kDelete = 4 };

// A statement of the kind on the variables for `handle`'s session: PRB_ACT, USER_HNDL and
// the texts given (a text left empty is not sent).
std::string statement(std::int32_t kind, const std::string& handle, std::int32_t action, const std::string& name,
                      const std::string& value = "", const std::string& description = "") {
  std::vector<std::pair<std::string, std::string>> sent = {{"PRB_ACT", std::to_string(action)},
                                                           {"USER_HNDL", "'" + handle + "'"}};
  if (!name.empty()) sent.emplace_back("VAR_NAME", "'" + name + "'");
  if (!value.empty()) sent.emplace_back("VAR_VALUE", "'" + value + "'");
  if (!description.empty()) sent.emplace_back("VAR_DESC_S", "'" + description + "'");
  const auto joined = [&](std::size_t from, const char* between, bool names, bool values) {
    std::string text;
    for (std::size_t i = from; i < sent.size(); ++i) {
      if (i > from) text += between;
      if (names) text += sent[i].first;
      if (names && values) text += " = ";
      if (values) text += sent[i].second;
    }
    return text;
  };
  switch (kind) {
    case kInsert:
      return "INSERT INTO ZEBCVTDL (" + joined(0, ", ", true, false) + ") VALUES (" + joined(0, ", ", false, true) +
             ")";
    case kUpdate:
      return "UPDATE ZEBCVTDL SET " + sent[0].first + " = " + sent[0].second + " WHERE " +
             joined(1, " AND ", true, true);
    case kDelete:
      return "DELETE FROM ZEBCVTDL WHERE " + joined(0, " AND ", true, true);
    default:
      return "SELECT * FROM ZEBCVTDL WHERE " + joined(0, " AND ", true, true);
  }
}

struct NoSettings {
  static const char* profiles() { return nullptr; }
};
// Access checked, with profiles under which Alice may change the variables and everyone
// may read them (and do anything else).
struct AliceChangesVariables {
  static const char* profiles() { return "ADMIN.GLVAR 1 alice 2\n* 4\n"; }
};

template <typename Settings>
class GlobalVariableFixture : public ::testing::Test {
 protected:
  GlobalVariableFixture() {
    ports.buildBackground();
    ports.buildApplications();
    if (const char* lines = Settings::profiles()) {
      std::istringstream in(lines);
      profiles.read(in);
      ports.buildSessions().checkAccessWith(profiles);
    }
    fakes.client().setGlobalVariables(&variables.variables());
    session = fakes.logOn("alice", kConnection);
  }

  // The one row of the statement run for the caller.
  HostTables::Answer only(const std::string& sql, const Caller& caller = {"alice", kConnection}) {
    HostTables::Answer answer = tables.run(sql, caller);
    EXPECT_EQ(answer.rows.size(), 1u) << sql;
    EXPECT_FALSE(answer.waiting) << sql;
    EXPECT_EQ(answer.failure, "") << sql;
    if (answer.rows.empty()) answer.rows.emplace_back(answer.columns.size());
    return answer;
  }
  // The one row of a statement of the kind of Alice's session.
  HostTables::Answer onlyOf(std::int32_t kind, std::int32_t action, const std::string& name,
                          const std::string& value = "", const std::string& description = "") {
    return only(statement(kind, session, action, name, value, description));
  }
  // The same as a select, which PRB_ACT decides.
  HostTables::Answer only(std::int32_t action, const std::string& name, const std::string& value = "",
                          const std::string& description = "") {
    return onlyOf(kSelect, action, name, value, description);
  }
  std::string valueOf(const char* name) const { return variables.valueOf(name); }
  CMUserSession& sessionOf(const std::string& handle) {
    CMUserSession* found = fakes.client().findSession(zebtest::handleOfText(handle));
    EXPECT_NE(found, nullptr);
    return *found;
  }

  zebtest::TestPorts ports;
  CMRodEzadProfileSet profiles;
  zebtest::GlobalVariableSet variables{ports};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  std::string session;
};
using GlobalVariableTableTest = GlobalVariableFixture<NoSettings>;
using GlobalVariableAccessTest = GlobalVariableFixture<AliceChangesVariables>;

TEST_F(GlobalVariableTableTest, VariablesAreDefinedChangedReadAndDeletedByActionOrStatementKind) {
  struct Step {
    std::int32_t prbAct;
    std::int32_t statementKind;
    const char* name;
    const char* value;
    const char* description;
    std::int32_t actionShown;  // PRB_ACT of the row
    std::int32_t status;
    const char* siteAfter;  // SITE's stored value afterwards
    const char* roomAfter;  // ROOM's
  };
  const Step steps[] = {
      {2, kSelect, "SITE", "north", "where it stands", 2, 0, "north", "(none)"},
      // PRB_ACT 0: the statement kind decides.
      {0, kInsert, "ROOM", "r1", "", 2, 0, "north", "r1"},
      {4, kSelect, "SITE", "south", "", 4, 0, "south", "r1"},
      {0, kUpdate, "ROOM", "r2", "", 4, 0, "south", "r2"},
      // An insert of a name that exists replaces it as an update does.
      {2, kSelect, "ROOM", "r3", "", 2, 0, "south", "r3"},
      {1, kSelect, "SITE", "", "", 1, 0, "(none)", "r3"},
      {0, kDelete, "ROOM", "", "", 1, 0, "(none)", "(none)"},
      // Gone already.
      {1, kSelect, "SITE", "", "", 1, zebtest::wideStatus(6034), "(none)", "(none)"},
      // The configuration's own variables can be neither deleted nor replaced.
      {1, kSelect, "PRODNAME", "", "", 1, zebtest::wideStatus(6034), "(none)", "(none)"},
      {2, kSelect, "PRODNAME", "mine", "", 2, zebtest::wideStatus(6034), "(none)", "(none)"},
  };
  const std::string productName = valueOf("PRODNAME");
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.prbAct) + " " + step.name + " " + step.value);
    const HostTables::Answer row = onlyOf(step.statementKind, step.prbAct, step.name, step.value, step.description);
    EXPECT_EQ(row.integer(0, "STATUS"), step.status);
    EXPECT_EQ(row.integer(0, "PRB_ACT"), step.actionShown);
    EXPECT_EQ(row.text(0, "USER_HNDL"), session);
    EXPECT_EQ(row.text(0, "VAR_NAME"), step.name);
    EXPECT_EQ(row.text(0, "VAR_VALUE"), step.value);
    EXPECT_EQ(row.text(0, "VAR_DESC_S"), step.description);
    EXPECT_EQ(valueOf("SITE"), step.siteAfter);
    EXPECT_EQ(valueOf("ROOM"), step.roomAfter);
  }
  EXPECT_EQ(valueOf("PRODNAME"), productName);
}

TEST_F(GlobalVariableTableTest, ASelectByNameDescribesTheStoredVariable) {
  ASSERT_EQ(only(2, "SITE", "north", "where it stands").integer(0, "STATUS"), 0);
  struct Case {
    const char* name;
    std::int32_t prbAct;
    std::int32_t statementKind;
    const char* value;
    std::int32_t kind;
    const char* description;
    bool builtIn;  // kind 3 with its description's message id
  };
  const Case cases[] = {
      {"SITE", 3, kInsert, "north", 2, "where it stands", false},
      {"SITE", 0, kSelect, "north", 2, "where it stands", false},
      {"HOSTNAME", 3, kSelect, "", 3, "", true},
      // A name that does not exist: the row as sent, status 0.
      {"NOWHERE", 3, kSelect, "", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostTables::Answer row = onlyOf(c.statementKind, c.prbAct, c.name);
    EXPECT_EQ(row.integer(0, "STATUS"), 0);
    EXPECT_EQ(row.integer(0, "PRB_ACT"), 3);
    EXPECT_EQ(row.text(0, "VAR_NAME"), c.name);
    EXPECT_EQ(row.text(0, "VAR_VALUE"), c.value);
    EXPECT_EQ(row.integer(0, "VAR_KIND"), c.kind);
    EXPECT_EQ(row.text(0, "VAR_DESC_S"), c.description);
    if (c.builtIn) {
      EXPECT_NE(row.integer(0, "DESC_RESID"), 0);
    } else {
      EXPECT_EQ(row.integer(0, "DESC_RESID"), 0);
    }
  }
  // A select that sends a value and a description besides the name shows the stored ones.
  const HostTables::Answer row = only(3, "SITE", "sent", "sent too");
  EXPECT_EQ(row.text(0, "VAR_VALUE"), "north");
  EXPECT_EQ(row.text(0, "VAR_DESC_S"), "where it stands");
}

TEST_F(GlobalVariableTableTest, ASelectWithoutANameListsEveryVariableThenTheBuiltInOnes) {
  ASSERT_EQ(only(2, "SITE", "north", "where it stands").integer(0, "STATUS"), 0);
  ASSERT_EQ(only(2, "ROOM", "r1").integer(0, "STATUS"), 0);
  const HostTables::Answer result = tables.run(statement(kSelect, session, 3, ""), {"alice", kConnection});
  EXPECT_FALSE(result.waiting);
  EXPECT_EQ(result.failure, "");
  std::vector<std::string> names;
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    EXPECT_EQ(result.integer(r, "STATUS"), 0);
    EXPECT_EQ(result.integer(r, "PRB_ACT"), 3);
    names.push_back(result.text(r, "VAR_NAME"));
    if (names.back() == "SITE") {
      EXPECT_EQ(result.text(r, "VAR_VALUE"), "north");
      EXPECT_EQ(result.integer(r, "VAR_KIND"), 2);
      EXPECT_EQ(result.text(r, "VAR_DESC_S"), "where it stands");
    }
    if (names.back() == "PRODNAME") {
      EXPECT_EQ(result.integer(r, "VAR_KIND"), 3);
      EXPECT_NE(result.integer(r, "DESC_RESID"), 0);
      EXPECT_EQ(result.text(r, "VAR_VALUE"), valueOf("PRODNAME"));
    }
  }
  // The configuration's variables in their order (its own first, then the two defined
  // here in the order they were made), then the three every item has.
  ASSERT_GE(names.size(), 7u);
  const std::vector<std::string> tail(names.end() - 5, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"SITE", "ROOM", "CFGSYSNM", "HOSTNAME", "APPLNAME"}));
  EXPECT_NE(std::find(names.begin(), names.end(), "PRODNAME"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "PRODVER"), names.end());
}

TEST_F(GlobalVariableTableTest, AProductOptionReadsAsAUserVariableForClientsBeforeItsVersion) {
  variables->replaceGlobalVariable(CMSymParm("UNIQSYS", "YES", CMSymParm::kProductOption, 0, nullptr));
  ASSERT_EQ(only(2, "SITE", "north").integer(0, "STATUS"), 0);
  struct Case {
    const char* version;
    std::int32_t productKind;
  };
  const Case cases[] = {
      {"03.00.00", 2}, {"03.49.99", 2},  {"03.5", 2},     {"", 2},
      {"03.50.00", 4}, {"03.50.001", 4}, {"03.51.00", 4}, {"04.00.00", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    sessionOf(session).setClientVersion(c.version);
    const HostTables::Answer option = only(3, "UNIQSYS");
    EXPECT_EQ(option.integer(0, "VAR_KIND"), c.productKind);
    EXPECT_EQ(option.text(0, "VAR_VALUE"), "YES");
    // A user variable is one for every client.
    EXPECT_EQ(only(3, "SITE").integer(0, "VAR_KIND"), 2);
  }
}

TEST_F(GlobalVariableTableTest, LongValuesAndDescriptionsAreCutToTheirColumns) {
  const std::string value(80, 'v');
  const std::string description(70, 'd');
  variables->replaceGlobalVariable(CMSymParm("LONGVAL", value.c_str(), CMSymParm::kUserParm, 0, description.c_str()));
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed" : "by name");
    const HostTables::Answer result =
        tables.run(statement(kSelect, session, 3, listed ? "" : "LONGVAL"), {"alice", kConnection});
    bool seen = false;
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
      if (result.text(r, "VAR_NAME") != "LONGVAL") continue;
      seen = true;
      EXPECT_EQ(result.text(r, "VAR_VALUE"), value.substr(0, 64));
      EXPECT_EQ(result.text(r, "VAR_DESC_S"), description.substr(0, 64));
    }
    EXPECT_TRUE(seen);
  }
}

TEST_F(GlobalVariableTableTest, AnUnknownActionAnswersOneRowWithStatus6047AndChangesNothing) {
  struct Case {
    std::int32_t prbAct;
    std::int32_t statementKind;
  };
  // PRB_ACT 0 with a statement kind that names no action stays 0; the host's parser
  // makes no such kind, another host may send it.
  const Case cases[] = {{5, kInsert}, {-1, kSelect}, {0, 0}, {0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prbAct) + "/" + std::to_string(c.statementKind));
    zebtest::OpenRequest request(tables, statement(kSelect, session, c.prbAct, "SITE", "north"),
                                 {"alice", kConnection}, c.statementKind);
    const HostTables::Answer& row = request.drive();
    EXPECT_TRUE(request.ended());
    ASSERT_EQ(row.rows.size(), 1u);
    EXPECT_EQ(row.integer(0, "STATUS"), zebtest::wideStatus(6047));
    EXPECT_EQ(row.integer(0, "PRB_ACT"), c.prbAct);
    EXPECT_EQ(row.text(0, "VAR_NAME"), "SITE");
    EXPECT_EQ(valueOf("SITE"), "(none)");
  }
}

TEST_F(GlobalVariableTableTest, TextsTheStoredFormCannotCarryAreRefused) {
  struct Case {
    const char* name;
    const char* value;
    const char* description;
    std::int32_t status;
  };
  const Case cases[] = {
      // Stored as "NAME=value=description" joined by ",": these would come back as
      // other variables, or with another value.
      {"A,B", "x", "", zebtest::wideStatus(6201)},
      {"A=B", "x", "", zebtest::wideStatus(6201)},
      {"SITE", "x,EVIL=1", "", zebtest::wideStatus(6201)},
      {"SITE", "a=b", "", zebtest::wideStatus(6201)},
      {"SITE", "x", "one,two", zebtest::wideStatus(6201)},
      // A description may hold "=": it is all that follows the second one.
      {"SITE", "x", "a=b", 0},
  };
  for (const std::int32_t prbAct : {2, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(prbAct) + " " + c.name + " " + c.value + " " + c.description);
      EXPECT_EQ(only(prbAct, c.name, c.value, c.description).integer(0, "STATUS"), c.status);
      EXPECT_EQ(valueOf("A"), "(none)");
      EXPECT_EQ(valueOf("EVIL"), "(none)");
    }
  }
  // No name at all.
  EXPECT_EQ(only(2, "").integer(0, "STATUS"), zebtest::wideStatus(6201));
  // What was stored reads back as it was given.
  CMSymParmSet stored;
  variables->getStoredVariables(stored);
  CMSymParmSet reread;
  reread.readAttributeValue(stored.attributeValue().c_str());
  const CMSymParm* site = reread.findSymbolName("SITE");
  ASSERT_NE(site, nullptr);
  EXPECT_STREQ(site->getValue(), "x");
  EXPECT_STREQ(site->getUserParmDescription(), "a=b");
}

TEST_F(GlobalVariableTableTest, AnotherSessionsOwnershipOfTheVariablesRefusesChangesButNotReads) {
  ASSERT_EQ(only(2, "SITE", "north").integer(0, "STATUS"), 0);
  const std::string other = fakes.logOn("bob", kConnection + 1);
  ASSERT_EQ(sessionOf(other).acquireConfigurationOwnership(kConfigGlobalVariables), 0u);
  const std::int32_t refused = only(4, "SITE", "south").integer(0, "STATUS");
  EXPECT_NE(refused, 0);
  EXPECT_EQ(refused & 0xFFFF0000, 0x420000);
  EXPECT_EQ(only(1, "SITE").integer(0, "STATUS"), refused);
  EXPECT_EQ(valueOf("SITE"), "north");
  EXPECT_EQ(only(3, "SITE").text(0, "VAR_VALUE"), "north");

  sessionOf(other).releaseConfigurationOwnership(kConfigGlobalVariables);
  EXPECT_EQ(only(4, "SITE", "south").integer(0, "STATUS"), 0);
  // The change keeps no ownership behind: the other session may change them now.
  EXPECT_EQ(only(statement(kSelect, other, 4, "SITE", "west"), {"bob", kConnection + 1}).integer(0, "STATUS"), 0);
  EXPECT_EQ(valueOf("SITE"), "west");
}

TEST_F(GlobalVariableTableTest, ASessionOfAnotherConnectionOrNoneIsRefused) {
  const std::string other = fakes.logOn("bob", kConnection + 1);
  struct Case {
    std::string sql;
    // A handle that is no hexadecimal text never reaches the table: the host refuses
    // the statement.
    const char* refused;
  };
  const Case cases[] = {
      // Bob's session from Alice's connection.
      {statement(kSelect, other, 2, "SITE", "north"), ""},
      {statement(kSelect, "0000000000000000", 2, "SITE", "north"), ""},
      {statement(kSelect, "0000000000000000", 3, ""), ""},
      {statement(kSelect, session.substr(0, 15) + "x", 2, "SITE", "north"), "22P02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    zebtest::expectNoSession(tables.run(c.sql, {"alice", kConnection}), c.refused);
  }
  EXPECT_EQ(valueOf("SITE"), "(none)");
}

TEST_F(GlobalVariableAccessTest, OnlyAUserTheProfileAllowsMayChangeTheVariables) {
  ASSERT_EQ(ports.sessions().isAccessCheckingEnabled(), 1);
  const std::string bob = fakes.logOn("bob", kConnection + 1);
  const auto asBob = [&](std::int32_t action, const std::string& name, const std::string& value = "") {
    return only(statement(kSelect, bob, action, name, value), {"bob", kConnection + 1});
  };
  EXPECT_EQ(only(2, "SITE", "north").integer(0, "STATUS"), 0);
  EXPECT_EQ(asBob(2, "ROOM", "r1").integer(0, "STATUS"), zebtest::wideStatus(6607));
  EXPECT_EQ(asBob(4, "SITE", "south").integer(0, "STATUS"), zebtest::wideStatus(6607));
  EXPECT_EQ(asBob(1, "SITE").integer(0, "STATUS"), zebtest::wideStatus(6607));
  EXPECT_EQ(valueOf("SITE"), "north");
  EXPECT_EQ(valueOf("ROOM"), "(none)");
  const HostTables::Answer read = asBob(3, "SITE");
  EXPECT_EQ(read.integer(0, "STATUS"), 0);
  EXPECT_EQ(read.text(0, "VAR_VALUE"), "north");
  EXPECT_EQ(only(1, "SITE").integer(0, "STATUS"), 0);
  EXPECT_EQ(valueOf("SITE"), "(none)");
}

}  // namespace global_variable_table_test
