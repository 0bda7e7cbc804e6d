// The global variable table over a real configuration, driven as the host drives it:
// variables defined, changed, read and deleted by PRB_ACT or by the kind of statement,
// the list of all of them, the kind a client of an older version is shown, what the
// configuration refuses (fixed variables, another session's ownership, a user without
// the right) and texts the stored form cannot carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/user_session.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/front_end_host.h"
#include "tests/support/front_end_tables.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;
using zebtest::TableRow;

namespace global_variable_table_test {

constexpr const char* kTable = "ZEBCVTDL";
constexpr std::uint64_t kConnection = 41;

// Statement kinds the host reports.
enum StatementKind { kSelect = 1, kInsert = 2, kUpdate = 3, kDelete = 4 };

// What a fixture sets up before its configuration starts.
struct NoSettings {};
// External security on, with profiles under which Alice may change the variables and
// everyone may read them (and do anything else).
struct AliceChangesVariables : zebtest::ExternalSecurity {
  AliceChangesVariables() : ExternalSecurity("ADMIN.GLVAR 1 alice 2\n* 4\n") {}
};

template <typename Settings>
class GlobalVariableFixture : public ::testing::Test {
 protected:
  void SetUp() override { session = configuration.logOn("alice", kConnection); }

  // A query of `handle`'s session; a text left empty is not sent.
  static FrontEndHost::Query queryOf(const std::string& handle, std::uint64_t connection,
                                     const std::string& user, std::int32_t action,
                                     const std::string& name, const std::string& value = "",
                                     const std::string& description = "") {
    FrontEndHost::Query q = zebtest::tableQuery(kTable, action, handle, connection, user);
    if (!name.empty()) q.text("VAR_NAME", name);
    if (!value.empty()) q.text("VAR_VALUE", value);
    if (!description.empty()) q.text("VAR_DESC_S", description);
    return q;
  }
  FrontEndHost::Query query(std::int32_t action, const std::string& name,
                            const std::string& value = "",
                            const std::string& description = "") const {
    return queryOf(session, kConnection, "alice", action, name, value, description);
  }
  FrontEndHost::Result run(const FrontEndHost::Query& q) {
    return host.run(zebtest::TestLocator::directory(kTable), q);
  }
  // The one row of a one-row request.
  TableRow only(const FrontEndHost::Query& q) {
    const FrontEndHost::Result result = run(q);
    EXPECT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.last(), probe::kEndOfData);
    return TableRow(kTable, result.rows.empty() ? FrontEndHost::Row{} : result.rows[0]);
  }
  // The stored variable's value, or "(none)".
  std::string valueOf(const char* name) const {
    std::string value;
    return configuration->getGlobalVariables().getGlobalVariable(name, value) != 0 ? value
                                                                                   : "(none)";
  }
  CMUserSession& sessionOf(const std::string& handle) {
    CMUserSession* found =
        configuration->sessions().manager().findSession(zebtest::handleOfText(handle));
    EXPECT_NE(found, nullptr);
    return *found;
  }

  Settings settings;
  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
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
    FrontEndHost::Query q = query(step.prbAct, step.name, step.value, step.description);
    q.statementKind = step.statementKind;
    const TableRow row = only(q);
    EXPECT_EQ(row.status(), step.status);
    EXPECT_EQ(row.integer("PRB_ACT"), step.actionShown);
    EXPECT_EQ(row.text("USER_HNDL"), session);
    EXPECT_EQ(row.text("VAR_NAME"), step.name);
    EXPECT_EQ(row.text("VAR_VALUE"), step.value);
    EXPECT_EQ(row.text("VAR_DESC_S"), step.description);
    EXPECT_EQ(valueOf("SITE"), step.siteAfter);
    EXPECT_EQ(valueOf("ROOM"), step.roomAfter);
  }
  EXPECT_EQ(valueOf("PRODNAME"), productName);
}

TEST_F(GlobalVariableTableTest, ASelectByNameDescribesTheStoredVariable) {
  ASSERT_EQ(only(query(2, "SITE", "north", "where it stands")).status(), 0);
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
    FrontEndHost::Query q = query(c.prbAct, c.name);
    q.statementKind = c.statementKind;
    const TableRow row = only(q);
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.integer("PRB_ACT"), 3);
    EXPECT_EQ(row.text("VAR_NAME"), c.name);
    EXPECT_EQ(row.text("VAR_VALUE"), c.value);
    EXPECT_EQ(row.integer("VAR_KIND"), c.kind);
    EXPECT_EQ(row.text("VAR_DESC_S"), c.description);
    if (c.builtIn) {
      EXPECT_NE(row.integer("DESC_RESID"), 0);
    } else {
      EXPECT_EQ(row.integer("DESC_RESID"), 0);
    }
  }
  // A select that sends a value and a description besides the name shows the stored ones.
  const TableRow row = only(query(3, "SITE", "sent", "sent too"));
  EXPECT_EQ(row.text("VAR_VALUE"), "north");
  EXPECT_EQ(row.text("VAR_DESC_S"), "where it stands");
}

TEST_F(GlobalVariableTableTest, ASelectWithoutANameListsEveryVariableThenTheBuiltInOnes) {
  ASSERT_EQ(only(query(2, "SITE", "north", "where it stands")).status(), 0);
  ASSERT_EQ(only(query(2, "ROOM", "r1")).status(), 0);
  const FrontEndHost::Result result = run(query(3, ""));
  EXPECT_EQ(result.last(), probe::kEndOfData);
  std::vector<std::string> names;
  for (const FrontEndHost::Row& r : result.rows) {
    const TableRow row(kTable, r);
    EXPECT_EQ(row.status(), 0);
    EXPECT_EQ(row.integer("PRB_ACT"), 3);
    names.push_back(row.text("VAR_NAME"));
    if (names.back() == "SITE") {
      EXPECT_EQ(row.text("VAR_VALUE"), "north");
      EXPECT_EQ(row.integer("VAR_KIND"), 2);
      EXPECT_EQ(row.text("VAR_DESC_S"), "where it stands");
    }
    if (names.back() == "PRODNAME") {
      EXPECT_EQ(row.integer("VAR_KIND"), 3);
      EXPECT_NE(row.integer("DESC_RESID"), 0);
      EXPECT_EQ(row.text("VAR_VALUE"), valueOf("PRODNAME"));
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
  configuration->getGlobalVariables().replaceGlobalVariable(
      CMSymParm("UNIQSYS", "YES", CMSymParm::kProductOption, 0, nullptr));
  ASSERT_EQ(only(query(2, "SITE", "north")).status(), 0);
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
    const TableRow option = only(query(3, "UNIQSYS"));
    EXPECT_EQ(option.integer("VAR_KIND"), c.productKind);
    EXPECT_EQ(option.text("VAR_VALUE"), "YES");
    // A user variable is one for every client.
    EXPECT_EQ(only(query(3, "SITE")).integer("VAR_KIND"), 2);
  }
}

TEST_F(GlobalVariableTableTest, LongValuesAndDescriptionsAreCutToTheirColumns) {
  const std::string value(80, 'v');
  const std::string description(70, 'd');
  configuration->getGlobalVariables().replaceGlobalVariable(
      CMSymParm("LONGVAL", value.c_str(), CMSymParm::kUserParm, 0, description.c_str()));
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed" : "by name");
    const FrontEndHost::Result result = run(query(3, listed ? "" : "LONGVAL"));
    bool seen = false;
    for (const FrontEndHost::Row& r : result.rows) {
      const TableRow row(kTable, r);
      if (row.text("VAR_NAME") != "LONGVAL") continue;
      seen = true;
      EXPECT_EQ(row.text("VAR_VALUE"), value.substr(0, 64));
      EXPECT_EQ(row.text("VAR_DESC_S"), description.substr(0, 64));
    }
    EXPECT_TRUE(seen);
  }
}

TEST_F(GlobalVariableTableTest, AnUnknownActionAnswersOneRowWithStatus6047AndChangesNothing) {
  struct Case {
    std::int32_t prbAct;
    std::int32_t statementKind;
  };
  // PRB_ACT 0 with a statement kind that names no action stays 0.
  const Case cases[] = {{5, kInsert}, {-1, kSelect}, {0, 0}, {0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prbAct) + "/" + std::to_string(c.statementKind));
    FrontEndHost::Query q = query(c.prbAct, "SITE", "north");
    q.statementKind = c.statementKind;
    const TableRow row = only(q);
    EXPECT_EQ(row.status(), zebtest::wideStatus(6047));
    EXPECT_EQ(row.integer("PRB_ACT"), c.prbAct);
    EXPECT_EQ(row.text("VAR_NAME"), "SITE");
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
      EXPECT_EQ(only(query(prbAct, c.name, c.value, c.description)).status(), c.status);
      EXPECT_EQ(valueOf("A"), "(none)");
      EXPECT_EQ(valueOf("EVIL"), "(none)");
    }
  }
  // No name at all.
  EXPECT_EQ(only(query(2, "")).status(), zebtest::wideStatus(6201));
  // What was stored reads back as it was given.
  CMSymParmSet stored;
  configuration->getGlobalVariables().getStoredVariables(stored);
  CMSymParmSet reread;
  reread.readAttributeValue(stored.attributeValue().c_str());
  const CMSymParm* site = reread.findSymbolName("SITE");
  ASSERT_NE(site, nullptr);
  EXPECT_STREQ(site->getValue(), "x");
  EXPECT_STREQ(site->getUserParmDescription(), "a=b");
}

TEST_F(GlobalVariableTableTest, AnotherSessionsOwnershipOfTheVariablesRefusesChangesButNotReads) {
  ASSERT_EQ(only(query(2, "SITE", "north")).status(), 0);
  const std::string other = configuration.logOn("bob", kConnection + 1);
  ASSERT_EQ(sessionOf(other).acquireConfigurationOwnership(kConfigGlobalVariables), 0u);
  const std::int32_t refused = only(query(4, "SITE", "south")).status();
  EXPECT_NE(refused, 0);
  EXPECT_EQ(refused & 0xFFFF0000, 0x420000);
  EXPECT_EQ(only(query(1, "SITE")).status(), refused);
  EXPECT_EQ(valueOf("SITE"), "north");
  EXPECT_EQ(only(query(3, "SITE")).text("VAR_VALUE"), "north");

  sessionOf(other).releaseConfigurationOwnership(kConfigGlobalVariables);
  EXPECT_EQ(only(query(4, "SITE", "south")).status(), 0);
  // The change keeps no ownership behind: the other session may change them now.
  EXPECT_EQ(only(queryOf(other, kConnection + 1, "bob", 4, "SITE", "west")).status(), 0);
  EXPECT_EQ(valueOf("SITE"), "west");
}

TEST_F(GlobalVariableTableTest, ASessionOfAnotherConnectionOrNoneIsRefused) {
  const std::string other = configuration.logOn("bob", kConnection + 1);
  const FrontEndHost::Query cases[] = {
      // Bob's session from Alice's connection.
      queryOf(other, kConnection, "alice", 2, "SITE", "north"),
      queryOf("0000000000000000", kConnection, "alice", 2, "SITE", "north"),
      queryOf("0000000000000000", kConnection, "alice", 3, ""),
      queryOf(session.substr(0, 15) + "x", kConnection, "alice", 2, "SITE", "north"),
  };
  for (const FrontEndHost::Query& q : cases) {
    const TableRow row = only(q);
    EXPECT_EQ(row.status(), zebtest::wideStatus(6052));
  }
  EXPECT_EQ(valueOf("SITE"), "(none)");
}

TEST_F(GlobalVariableAccessTest, OnlyAUserTheProfileAllowsMayChangeTheVariables) {
  ASSERT_EQ(configuration->sessions().isAccessCheckingEnabled(), 1);
  const std::string bob = configuration.logOn("bob", kConnection + 1);
  const auto asBob = [&](std::int32_t action, const std::string& name,
                         const std::string& value = "") {
    return queryOf(bob, kConnection + 1, "bob", action, name, value);
  };
  EXPECT_EQ(only(query(2, "SITE", "north")).status(), 0);
  EXPECT_EQ(only(asBob(2, "ROOM", "r1")).status(), zebtest::wideStatus(6607));
  EXPECT_EQ(only(asBob(4, "SITE", "south")).status(), zebtest::wideStatus(6607));
  EXPECT_EQ(only(asBob(1, "SITE")).status(), zebtest::wideStatus(6607));
  EXPECT_EQ(valueOf("SITE"), "north");
  EXPECT_EQ(valueOf("ROOM"), "(none)");
  const TableRow read = only(asBob(3, "SITE"));
  EXPECT_EQ(read.status(), 0);
  EXPECT_EQ(read.text("VAR_VALUE"), "north");
  EXPECT_EQ(only(query(1, "SITE")).status(), 0);
  EXPECT_EQ(valueOf("SITE"), "(none)");
}

}  // namespace global_variable_table_test
