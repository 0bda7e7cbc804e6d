// The client tables through psql against a real `zebhost run` that loads the front end:
// a client logs on, walks a stored group, system and queue, owns and gives back an item and
// a configuration type, lists owners, switches modes and logs off; a second user on a
// second connection can neither use the first's session nor log on as the first, and owns
// only what its affinity allows. The export table writes the example configuration into
// files through `zebhost sql`'s \export and refuses exports whose start items the client
// may not read. Global variables round trip and item actions are listed; the object list
// and find tables list the stored queue and search for it; the background error table
// hands queued errors out once each, lets clients wait for the next error, forgets one that
// goes away while it waits, and ends waiting clients at the host's stop. Through the
// property table a client sets values whole and in pieces and reads them back from each
// data source, and is refused changes of an item another session owns or that it may only
// read. The tables of what a scheduled update did list its targets from the last to the
// first and one target's recorded errors.

#include "agents/scheduled_update.h"
#include "manager/session_manager.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/sched_update_error_set.h"
#include "tests/frontend/tables_host_fixture.h"

namespace tables_host_test {

using namespace zebtest::tableshost;

TEST_F(TablesHostTest, ClientsNavigateOwnAndLogOffThroughPsqlAndKeepToTheirOwnSessions) {
  const std::string me = zebtest::pgwire::userName();
  const std::unique_ptr<HostProcess> host = startHost(everyoneMayDoEverything(me));
  ASSERT_NE(host, nullptr);
  HostProcess& run = *host;

  const std::string navigate = "SELECT STATUS, HANDLE, BASED_ON, TARGET, PROTOTYPE, LEAF FROM ZEBCVT0L WHERE "
                               "PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = ";
  auto [status, output] = psql(
      logon(me) + navigate + "'" + queueHandle + "';\n" + navigate + "'" + systemHandle + "';\n" + navigate +
      "'" + queueHandle.substr(0, 15) + "F';\n" + navigate + "'0000000000000000';\n" +
      // Own the queue in update mode, list its owner, give it back.
      lock(6) + lock(1, " AND HANDLE = '" + queueHandle + "'") +
      lock(4, " AND HANDLE = '" + queueHandle + "'", "STATUS, HANDLE, OWNER") +
      lock(4, " AND HANDLE = '" + systemHandle + "'", "OWNER") + lock(2, " AND HANDLE = '" + queueHandle + "'") +
      lock(4, " AND HANDLE = '" + queueHandle + "'", "OWNER") +
      // The defined configuration as a whole, without HANDLE and with the null handle:
      // this user's affinity lacks bits that the background session carries, which
      // must not keep the user from it.
      lock(1, " AND TYPE = 1") + lock(2, " AND HANDLE = '0000000000000000' AND TYPE = 1") +
      lock(2, " AND TYPE = 1") + lock(3) + lock(7) + lock(8) + lock(0) + lock(9) + lock(5) + lock(3));
  EXPECT_EQ(status, 0) << output;
  const std::string expected =
      "0 03.70.01 " + me + " 1 1\n" +
      // From the queue: its path from the root, the queue itself a leaf.
      "0|" + queueHandle + "||" + groupHandle + "|0|0\n" +
      "0|" + queueHandle + "||" + systemHandle + "|0|0\n" +
      "0|" + queueHandle + "||" + queueHandle + "|0|1\n" +
      "0|" + systemHandle + "||" + groupHandle + "|0|0\n" +
      "0|" + systemHandle + "||" + systemHandle + "|0|0\n" +
      wide(6048) + "|" + queueHandle.substr(0, 15) + "F|||0|0\n" +  // an unknown handle
      wide(6048) + "|0000000000000000|||0|0\n" +                   // the null handle
      "0\n" "0\n" "0|" + queueHandle + "|" + me + "\n" + me + "\n" "0\n" +
      // Nobody owns the queue any more: no row.
      "0\n" "0\n" + wide(6026) + "\n" +  // the type is held once only
      "0\n" "0\n" "0\n" "2\n" "2\n" "0\n" + wide(6052) + "\n";
  EXPECT_EQ(output, expected);

  // Two connections, two users.
  std::tie(status, output) = psql(logon(me) + "\\o " + sockets + "/first-handle\n\\qecho :USER_HNDL\n");
  ASSERT_EQ(status, 0) << output;
  std::ifstream in(sockets + "/first-handle");
  std::string firstHandle;
  std::getline(in, firstHandle);
  ASSERT_EQ(firstHandle.size(), 16u) << firstHandle;
  std::tie(status, output) = psql(
      // Not the first user's session, not the first user.
      "SELECT STATUS FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = '" + firstHandle + "' AND ACTION = 3;\n"
      "SELECT STATUS, USER_HNDL FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = '0000000000000000' AND "
      "APPLID = 'QJ' AND USER_ID = '" + me + "';\n" +
      // Its own session sees the items, but may not own what the sample application's
      // affinity guards.
      logon("nobody") + navigate + "'" + queueHandle + "';\n" + lock(6) +
      lock(1, " AND HANDLE = '" + queueHandle + "'") + lock(5),
      "nobody");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, wide(6052) + "\n" + wide(6095) + "|0000000000000000\n" + "0 03.70.01 nobody 1 1\n" +
                        "0|" + queueHandle + "||" + groupHandle + "|0|0\n" +
                        "0|" + queueHandle + "||" + systemHandle + "|0|0\n" +
                        "0|" + queueHandle + "||" + queueHandle + "|0|1\n" + "0\n" + wide(6072) + "\n" + "0\n");

  // A client's AFFINITY narrows what the profiles allow: without the sample
  // application's bit even this user may not own the queue.
  std::tie(status, output) = psql(logon(me, " AND AFFINITY = '00'") + lock(6) +
                                  lock(1, " AND HANDLE = '" + queueHandle + "'") + lock(5));
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n" + wide(6072) + "\n0\n");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

// How often each start tag opens a line of the document.
int starts(const std::string& document, const std::string& tag) {
  int count = 0;
  const std::string wanted = "<" + tag + ">\n";
  for (std::size_t at = document.find(wanted); at != std::string::npos; at = document.find(wanted, at + 1)) ++count;
  return count;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An export of the session in USER_HNDL; `more` adds index values and parameters.
std::string exportQuery(int runType, const std::string& more = "", const std::string& columns = "STATUS, LAST_LINE, XML_BLOCK") {
  return "SELECT " + columns + " FROM ZEBCVTZL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND RUN_TYPE = " +
         std::to_string(runType) + more + ";\n";
}

TEST_F(TablesHostTest, TheExampleConfigurationIsExportedIntoFilesAndUnreadableStartItemsAreRefused) {
  const std::string me = zebtest::pgwire::userName();
  // The example configuration and a second group of the sample application beside the
  // sample path. Of the example a running host builds what the framework builds itself:
  // its global variables, the prototype roots and the group prototype.
  constexpr int kSampleResourceType = 5 * 4096 + 1;
  const CMConfigHandle south = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystemGroup, 9);
  const std::string southFile = scratch + "/SOUTH.cdi";
  std::ofstream(southFile, std::ios::binary)
      << "$EXPORT$\n" << zebtest::imageLine(south, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                                              "<8;0;1;SOUTH;>", kSampleResourceType);
  for (const std::string& file : {std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi", southFile}) {
    HostProcess imported({"import", file}, data, {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}});
    ASSERT_EQ(imported.wait(), 0) << imported.output() << imported.errors();
  }
  // Everyone may read everything but the second user the south group.
  const std::unique_ptr<HostProcess> run = startHost("AFFINITY.SA 0 " + me + " 1 nobody 1\nCSG.SOUTH 4 nobody 0\n* 4\n");
  ASSERT_NE(run, nullptr);

  const std::string full = scratch + "/full.xml";
  const std::string logOn = "SELECT USER_HNDL, STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = "
                            "'0000000000000000' AND APPLID = 'QJ' AND USER_ID = '" + me + "';\n";
  auto [status, output] = zebSql(data, logOn + "\\export " + full + "\n" + exportQuery(1));
  ASSERT_EQ(status, 0) << output << run->output() << run->errors();
  const std::string document = readFile(full);
  EXPECT_NE(output.find("characters, to " + full), std::string::npos) << output;
  EXPECT_NE(output.find(", " + std::to_string(document.size()) + " characters"), std::string::npos) << output;
  const std::string head = "<?xml version=\"1.0\" standalone=\"no\" ?>\n<!DOCTYPE CNFG SYSTEM \"zebcfg.dtd\">\n\n"
                           "<CNFG Ver=\"03.70.01\" Appl=\"VZ\" Type=\"FULL\" Level=\"0\" Date=\"";
  ASSERT_EQ(document.substr(0, head.size()), head) << document;
  EXPECT_NE(document.find("  <GVAR>\n  <GVNAME>EXAMPLE_SITE</GVNAME>\n  <GVVALUE>LAB1</GVVALUE>\n"
                          "  <GVTYPE>User</GVTYPE>\n  <GVDESC>Site of the example systems</GVDESC>\n  </GVAR>\n"),
            std::string::npos)
      << document;
  // The groups with their subtrees, then the prototype roots with theirs.
  const std::string north = "  <MGSYSGROUP>\n    <HANDLE>" + groupHandle + "</HANDLE>\n    <PARENT>0000000000000000"
                            "</PARENT>\n    <RESNAME>NORTH</RESNAME>\n    <MGSYS>\n      <HANDLE>" + systemHandle +
                            "</HANDLE>\n      <PARENT>" + groupHandle + "</PARENT>\n      <RESNAME>ALPHA</RESNAME>\n"
                            "      <RESOURCE>\n        <HANDLE>" + queueHandle + "</HANDLE>\n        <PARENT>" +
                            systemHandle + "</PARENT>\n        <RESNAME>ORDERS.IN</RESNAME>\n      </RESOURCE>\n"
                            "    </MGSYS>\n  </MGSYSGROUP>\n";
  // The import gives the south group a handle of its own.
  const std::string southGroup = "  <MGSYSGROUP>\n    <HANDLE>0300000000000101</HANDLE>\n    <PARENT>0000000000000000"
                                 "</PARENT>\n    <RESNAME>SOUTH</RESNAME>\n  </MGSYSGROUP>\n";
  // The example's own group stands between them (its systems' application is not
  // installed here, so they are not loaded).
  EXPECT_NE(document.find(north), std::string::npos) << document;
  EXPECT_NE(document.find(southGroup + "  <MGSYSMDLROOT>\n"), std::string::npos) << document;
  EXPECT_NE(document.find("<PROTONAME>STANDARD.GROUP</PROTONAME>\n      <RGNAME>QUEUES</RGNAME>\n"),
            std::string::npos)
      << document;
  const std::pair<const char*, int> counts[] = {{"MGSYSGROUP", 3}, {"MGSYS", 1},       {"RESOURCE", 1},
                                                {"MGSYSMDLROOT", 1}, {"GRPMDLROOT", 1}, {"GRPMODEL", 1},
                                                {"RESMDLROOT", 1}};
  for (const auto& [tag, count] : counts) EXPECT_EQ(starts(document, tag), count) << tag;
  ASSERT_GE(document.size(), 8u);
  EXPECT_EQ(document.substr(document.size() - 8), "</CNFG>\n");

  // The groups' handles in the order the full export wrote them: the sample's two (north
  // and south) are the first and the last.
  std::vector<std::string> groups;
  const std::string groupStart = "  <MGSYSGROUP>\n    <HANDLE>";
  for (std::size_t at = document.find(groupStart); at != std::string::npos; at = document.find(groupStart, at + 1)) {
    groups.push_back(document.substr(at + groupStart.size(), 16));
  }
  ASSERT_EQ(groups.size(), 3u);
  const std::string listed =
      " AND SYSTEM.PARMA(\"DEFINE_GROUP\", '" + groups.front() + "," + groups.back() + "', 33)";
  // Both subtrees, as the full export wrote them; a partial export leaves out the items
  // that their applications leave out (these all); a failed export writes no file.
  const std::string two = scratch + "/two.xml";
  const std::string partial = scratch + "/partial.xml";
  const std::string failed = scratch + "/failed.xml";
  std::tie(status, output) = zebSql(data, logOn + "\\export " + two + "\n" + exportQuery(3, listed) + "\\export " +
                                    partial + "\n" + exportQuery(2, listed) + "\\export " + failed + "\n" +
                                    exportQuery(9));
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("status " + wide(6047) + " (0x42179F, code 6047)"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(failed));
  const std::string extended = readFile(two);
  const std::size_t body = extended.find('\n', extended.find("<CNFG ")) + 1;
  EXPECT_NE(extended.find(R"(Type="EXTENDED" Level="0")"), std::string::npos) << extended;
  EXPECT_EQ(extended.substr(body), north + southGroup + "</CNFG>\n");
  const std::string left = readFile(partial);
  EXPECT_NE(left.find(R"(Type="PARTIAL" Level="0")"), std::string::npos) << left;
  EXPECT_EQ(left.substr(left.find('\n', left.find("<CNFG ")) + 1), "</CNFG>\n");

  // No start item, an unknown run type; the second user may not read one of the groups.
  std::tie(status, output) = psql(logon(me) + exportQuery(2, "", "STATUS, LAST_LINE") +
                                  exportQuery(7, "", "STATUS, LAST_LINE, XML_BLOCK"));
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + wide(6048) + "|0\n" + wide(6047) + "|0|\n");
  std::tie(status, output) = psql(logon("nobody") + exportQuery(2, listed, "STATUS, XML_BLOCK") +
                                      exportQuery(1, "", "STATUS, XML_BLOCK"),
                                  "nobody");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 nobody 1 1\n" + wide(6095) + "|\n" + wide(6095) + "|\n");

  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0) << run->errors();
}

// The global variable and item action tables through psql: a variable defined by an
// INSERT, read, changed by an UPDATE and deleted by a DELETE (the statement kind is the
// action), and an unknown action; the sample items, which carry no authority strings,
// listed and reset, an unknown handle and an unknown action.
TEST_F(TablesHostTest, GlobalVariablesRoundTripAndItemActionsThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  HostProcess run({"run"}, data,
                  {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
                   {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY},
                   {"ZEB_SQL_DIR", sockets},
                   {"ZEB_SQL_PORT", kPort}});
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();

  const std::string site =
      "SELECT PRB_ACT, STATUS, VAR_NAME, VAR_VALUE, VAR_KIND, VAR_DESC_S FROM ZEBCVTDL WHERE USER_HNDL = "
      ":'USER_HNDL' AND VAR_NAME = 'SITE';\n";
  // A changing statement's one row, as every statement returns the table's rows.
  const std::string echoRow = " \\gset\n\\echo :PRB_ACT :STATUS :VAR_NAME :VAR_VALUE :VAR_DESC_S\n";
  const std::string actions =
      "SELECT STATUS, HANDLE, ITEM_HNDL, AUTH_STRING FROM ZEBCVT3L WHERE USER_HNDL = :'USER_HNDL' AND ";
  auto [status, output] = psql(
      logon(me) +
      "INSERT INTO ZEBCVTDL (USER_HNDL, VAR_NAME, VAR_VALUE, VAR_DESC_S) VALUES (:'USER_HNDL', 'SITE', 'north', "
      "'where it stands')" + echoRow + site +
      "UPDATE ZEBCVTDL SET VAR_VALUE = 'south' WHERE USER_HNDL = :'USER_HNDL' AND VAR_NAME = 'SITE'" + echoRow +
      site + "DELETE FROM ZEBCVTDL WHERE USER_HNDL = :'USER_HNDL' AND VAR_NAME = 'SITE'" + echoRow + site +
      "SELECT STATUS FROM ZEBCVTDL WHERE PRB_ACT = 7 AND USER_HNDL = :'USER_HNDL';\n" +
      actions + "PRB_ACT = 21 AND HANDLE = '" + groupHandle + "';\n" +
      actions + "PRB_ACT = 21 AND HANDLE = '" + queueHandle.substr(0, 15) + "F';\n" +
      actions + "PRB_ACT = 20 AND HANDLE = '" + systemHandle + "';\n" +
      actions + "PRB_ACT = 22 AND HANDLE = '" + systemHandle + "';\n");
  EXPECT_EQ(status, 0) << output;
  const std::string expected =
      "0 03.70.01 " + me + " 1 0\n" +
      "2 0 SITE north where it stands\n" "3|0|SITE|north|2|where it stands\n" +
      "4 0 SITE south \n" "3|0|SITE|south|2|\n" +
      "1 0 SITE  \n" "3|0|SITE||0|\n" + wide(6047) + "\n" +
      // No sample item carries an authority string: no row.
      wide(6048) + "|" + queueHandle.substr(0, 15) + "F||\n" +
      "0|" + systemHandle + "||\n";
  EXPECT_EQ(output, expected);

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

TEST_F(TablesHostTest, ClientsListAndSearchItemsThroughPsql) {
  const std::string me = zebtest::pgwire::userName();
  HostProcess run({"run"}, data, hostEnvironment(everyoneMayDoEverything(me)));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();

  const std::string list = "SELECT STATUS, HANDLE, NAME FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = "
                           ":'USER_HNDL' AND OTYPE = 4 AND ORSCTYPE = 0 AND PHANDLE = ";
  const std::string find = "SELECT STATUS, SEARCH_STAT, FOUND_HNDL, FOUND_NAME FROM ZEBCVT2L WHERE PRB_ACT = 3 AND "
                           "USER_HNDL = :'USER_HNDL' AND HANDLE = '0000000000000000' AND FIND_SCOP = 2 AND "
                           "FIND_NAME = 'orders*' AND FIND_OBJT = 4 AND FIND_RSCT = 0 AND FUNCTION = ";
  auto [status, output] = psql(
      logon(me) + list + "'0000000000000000';\n" + list + "'" + systemHandle + "';\n" + list + "'" + groupHandle +
      "' AND SYSTEM.PARMA(\"INATTRS\", '<8;0;1;ORDERS.IN;>', 18);\n" +
      // A search run to its end; then one started, waited for and gone.
      find + "4;\n" + "SELECT TRAN_HNDL FROM ZEBCVT2L WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
      "FIND_NAME = 'ORDERS.IN' AND FIND_SCOP = 2 AND FUNCTION = 1 \\gset\n" +
      find + "5 AND TRAN_HNDL = :'TRAN_HNDL';\n" + find + "2 AND TRAN_HNDL = :'TRAN_HNDL';\n" + lock(5));
  EXPECT_EQ(status, 0) << output;
  const std::string row = "0|" + queueHandle + "|ORDERS.IN\n";
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + row + row + row + "0|2|" + queueHandle + "|ORDERS.IN\n" +
                        "0|2|" + queueHandle + "|ORDERS.IN\n" + wide(6048) + "|0||\n" + "0\n");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

// A property-table query of the session in USER_HNDL on the item; `more` adds index values.
std::string property(int action, const std::string& handle, const std::string& more,
                     const std::string& columns = "STATUS") {
  return "SELECT " + columns + " FROM ZEBCVTBL WHERE PRB_ACT = " + std::to_string(action) +
         " AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" + handle + "'" + more + ";\n";
}

// An update of attribute `key` with one value or piece.
std::string setProperty(const std::string& handle, int key, const std::string& value, int append) {
  return property(4, handle, " AND PROP_NAME = " + std::to_string(key) + " AND PROP_LAST = 1 AND PROPAPPEND = " +
                                 std::to_string(append) + " AND PROP_VAL = '" + value + "'");
}

TEST_F(TablesHostTest, ClientsReadAndChangePropertiesThroughPsqlWithinTheirRights) {
  const std::string me = zebtest::pgwire::userName();
  // Both users carry the sample application's affinity; "nobody" may only read what a
  // profile protects.
  const std::unique_ptr<HostProcess> host = startHost("AFFINITY.SA 0 " + me + " 1 nobody 1\n* 4 nobody 1\n");
  ASSERT_NE(host, nullptr);
  HostProcess& run = *host;

  // The sample application's attributes 10, 11 and 12.
  constexpr int kFirst = 5 * 4096 + 10;
  const std::string p(64, 'p'), q(64, 'q'), s(64, 's'), t(64, 't');
  const std::string read = "STATUS, PROP_NAME, VALUE_KIND, PROP_LAST, PROPAPPEND, PROP_VAL";
  auto [status, output] = psql(
      logon(me) +
      // Three pieces joined; 64 characters in one row; 65 in two, the last by an UPDATE
      // statement whose action comes from the statement.
      setProperty(queueHandle, kFirst, p, 1) + setProperty(queueHandle, kFirst, q, 1) +
      setProperty(queueHandle, kFirst, "r-end", 0) + setProperty(queueHandle, kFirst + 1, s, 0) +
      setProperty(queueHandle, kFirst + 2, t, 1) +
      "UPDATE ZEBCVTBL SET PROP_VAL = 'u' WHERE PRB_ACT = 0 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" +
      queueHandle + "' AND PROP_NAME = " + std::to_string(kFirst + 2) + " AND PROP_LAST = 1 AND PROPAPPEND = 0 \\g /dev/null\n" +
      // The end of a series alone: a status row, and no value changes.
      setProperty(queueHandle, 0, "", 0) +
      // Read back unresolved, resolved and actual; the system has no actual object.
      property(3, queueHandle, " AND DATA_SRC = 1", read) + property(3, queueHandle, " AND DATA_SRC = 4", read) +
      property(3, queueHandle, " AND DATA_SRC = 2", read) + property(3, systemHandle, " AND DATA_SRC = 2", read));
  EXPECT_EQ(status, 0) << output;
  auto rows = [&](int kind) {
    const std::string k = std::to_string(kind);
    const auto row = [&](int key, int append, const std::string& value) {
      return "0|" + std::to_string(key) + "|" + k + "|0|" + std::to_string(append) + "|" + value + "\n";
    };
    // The 26 attributes after the last value have none: they end in one row without one.
    return row(8, 0, "ORDERS.IN") + row(kFirst, 1, p) + row(kFirst, 1, q) + row(kFirst, 0, "r-end") +
           row(kFirst + 1, 0, s) + row(kFirst + 2, 1, t) + row(kFirst + 2, 0, "u") + "0|0|0|0|0|\n";
  };
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n" + "0\n0\n0\n0\n0\n0\n" + rows(1) + rows(3) +
                        // Only the name has an actual value; the others are passed over.
                        // The system's failed read is its last row.
                        "0|8|1|0|0|ORDERS.IN\n0|0|0|0|0|\n" + wide(6073) + "|0|0|1|0|\n");

  // A second session, on a connection that stays open, owns the queue.
  zebtest::TableClient owner(sockets, kPort, me);
  const std::string owning = owner.logOn(me);
  ASSERT_FALSE(owning.empty()) << owner.error();
  for (const std::string& more : {std::string(" AND ACTION = 6"), " AND ACTION = 1 AND HANDLE = '" + queueHandle + "'"}) {
    ASSERT_TRUE(owner.send("SELECT STATUS FROM ZEBCVTHL WHERE PRB_ACT = 3 AND USER_HNDL = '" + owning + "'" + more));
    ASSERT_EQ(owner.answer(), std::vector<std::string>{"0"}) << more;
  }
  std::tie(status, output) =
      psql(logon(me) + lock(6) +
           property(4, queueHandle, " AND PROP_NAME = " + std::to_string(kFirst) +
                                        " AND PROP_LAST = 1 AND PROPAPPEND = 0 AND PROP_VAL = 'MINE'",
                    "STATUS, SUBST_TEXT") +
           property(3, queueHandle, " AND DATA_SRC = 1 AND PROP_LOCK = 2", "STATUS, SUBST_TEXT") +
           property(3, queueHandle, " AND DATA_SRC = 1", "PROP_VAL") + lock(5));
  EXPECT_EQ(status, 0) << output;
  const std::string owned = wide(6001) + "|ORDERS.IN;" + me + "\n";
  EXPECT_EQ(output, "0 03.70.01 " + me + " 1 1\n0\n" + owned + owned + "ORDERS.IN\n" + p + "\n" + q +
                        "\nr-end\n" + s + "\n" + t + "\nu\n\n0\n");
  // Its connection ends, and the session with it: the queue is free again (once the
  // server has read the close, which may come after the client went on).
  owner.close();
  const std::string free = "0 03.70.01 " + me + " 1 1\n0\n0\n0\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  do {
    std::tie(status, output) = psql(logon(me) + lock(6) + lock(1, " AND HANDLE = '" + queueHandle + "'") + lock(5));
  } while (output != free && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, free);

  // A user who may only read the system group (its profile is "CSG." and its name): reads,
  // and is refused a piece as well as a whole value before ownership is looked at (the
  // second session shares the group through the queue).
  std::tie(status, output) =
      psql(logon("nobody") + property(3, groupHandle, " AND DATA_SRC = 4", "STATUS, PROP_VAL") +
               setProperty(groupHandle, kFirst + 1, "NOT.YOURS", 1) +
               setProperty(groupHandle, kFirst + 1, "NOT.YOURS", 0) +
               property(3, groupHandle, " AND DATA_SRC = 4", "PROP_VAL"),
           "nobody");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "0 03.70.01 nobody 1 1\n0|NORTH\n0|\n" + wide(6095) + "\n" + wide(6095) + "\nNORTH\n\n");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

std::string backgroundErrors(const std::string& handle) {
  return "SELECT STATUS, OPERATION, PRIMARY_NAME FROM ZEBCVTOL WHERE PRB_ACT = 3 AND USER_HNDL = '" + handle + "'";
}

TEST_F(TablesHostTest, BackgroundErrorsReachClientsOnceEachAndWaitingClientsEndWithTheHost) {
  const std::string me = zebtest::pgwire::userName();
  // Two import files that are refused at start: their errors wait for the clients.
  const std::string imports = data + "/import";
  std::filesystem::create_directories(imports);
  for (const char* name : {"ABCQJone.cdi", "ABCQJtwo.cdi"}) std::ofstream(imports + "/" + name) << "$EXPORT$\n <1;2;3\n";
  // The front end says when a request starts and stops waiting: the test goes on when
  // it has, never after a pause.
  HostProcess run({"run"}, data,
                  {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
                   {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY},
                   {"ZEB_SQL_DIR", sockets},
                   {"ZEB_SQL_PORT", kPort},
                   {"ZEB_TRACE_STDERR", "YES"},
                   {"ZEB_TRACE_CLASSES", "ZEBCVT=0x10"}});
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();

  // The two queued errors, each once: a second read has none and waits (psql would wait
  // for ever, so the later reads go through clients that need not wait for the answer).
  auto [status, output] = psql(logon(me) + "SELECT STATUS, OPERATION, PRIMARY_NAME FROM ZEBCVTOL WHERE PRB_ACT = 3 "
                                           "AND USER_HNDL = :'USER_HNDL';\n");
  EXPECT_EQ(status, 0) << output;
  const std::string refused = wide(6053) + "|7|\n";
  EXPECT_EQ(output.substr(output.find('\n') + 1), refused + refused);

  // Two clients wait at once, each with a session of its own.
  std::vector<std::unique_ptr<zebtest::TableClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<zebtest::TableClient>(sockets, kPort, me));
    zebtest::TableClient& client = *clients.back();
    ASSERT_TRUE(client.connected()) << client.error();
    const std::string handle = client.logOn(me);
    ASSERT_EQ(handle.size(), 16u);
    ASSERT_TRUE(client.send(backgroundErrors(handle)));
    ASSERT_TRUE(run.waitForErrors("waits for a background error", i + 1)) << run.errors();
  }
  // The third goes away while it waits: its request is torn down with its callback.
  clients[2]->close();
  ASSERT_TRUE(run.waitForErrors("stops waiting for a background error")) << run.errors();

  // The host stops: both waiting clients are answered, none hangs, and nothing is
  // called for the client that went away (the host, built with the address sanitizer,
  // would not exit cleanly).
  run.signal(SIGTERM);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(clients[static_cast<std::size_t>(i)]->answer(), std::vector<std::string>{wide(6009) + "|0|"});
  }
  // The clients stay connected, idle: the host ends all the same.
  EXPECT_EQ(run.wait(), 0) << run.errors();
  for (int i = 0; i < 2; ++i) clients[static_cast<std::size_t>(i)]->close();
}

// An import request of the session in USER_HNDL carrying `lines` as the last lines of a
// document at the top of the configuration.
std::string importQuery(const std::string& lines) {
  std::string literal;
  for (char c : lines) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return "SELECT STATUS, SUBST_TEXT FROM ZEBCVTZL WHERE PRB_ACT = 2 AND USER_HNDL = :'USER_HNDL' AND RUN_TYPE = 0 "
         "AND START_HNDL = '0000000000000000' AND LAST_LINE = 1 AND SYSTEM.PARMA(\"XML_LINE\", '" + literal + "', " +
         std::to_string(lines.size()) + ");\n";
}

TEST_F(TablesHostTest, HostileImportsAnswerAStatusAndADocumentIsImportedThroughZebhostSql) {
  const std::string me = zebtest::pgwire::userName();
  const std::unique_ptr<HostProcess> host = startHost(everyoneMayDoEverything(me));
  ASSERT_NE(host, nullptr);
  HostProcess& run = *host;

  // Each document names a group HOSTILE that must never be made.
  const std::string group = "  <MGSYSGROUP>\n    <RESNAME>HOSTILE</RESNAME>\n";
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<GVAR>";
  struct Case {
    const char* what;
    std::string lines;
    std::string row;  // STATUS|SUBST_TEXT
  };
  const Case cases[] = {
      {"a NUL", "<CNFG>\n" + group + "    <CSGDESC>a&#0;b</CSGDESC>\n", wide(6777)},
      {"10,000 nested elements", "<CNFG>\n" + deep + "\n", wide(6777)},
      {"an entity expansion",
       "<!DOCTYPE CNFG [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>\n<CNFG>\n" +
           group + "    <CSGDESC>&b;&b;&b;&b;</CSGDESC>\n",
       wide(6777)},
      {"an external entity",
       "<!DOCTYPE CNFG [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n<CNFG>\n" + group +
           "    <CSGDESC>&e;</CSGDESC>\n",
       wide(6777)},
      {"an unknown element", "<CNFG>\n" + group + "    <NOSUCHNAME>x</NOSUCHNAME>\n",
       wide(6781) + "|Start;NOSUCHNAME"},
      {"attributes on the wrong element", "<CNFG>\n  <MGSYSGROUP Name=\"x\">\n",
       wide(6778) + "|Name;x"},
      {"a managed system at the top",
       "<CNFG>\n  <MGSYS>\n    <RESNAME>HOSTILE</RESNAME>\n  </MGSYS>\n</CNFG>\n", wide(6731)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [status, output] = psql(logon(me) + importQuery(c.lines));
    EXPECT_EQ(status, 0) << output;
    const std::string rows = output.substr(output.find('\n') + 1);
    EXPECT_EQ(rows.substr(0, c.row.size()), c.row) << rows;
  }
  // Bytes that are not UTF-8 never reach the import: the statement is refused (the
  // import's own refusal, 6777, is for what reaches it by other roads).
  {
    const auto [status, output] =
        psql(logon(me) + importQuery("<CNFG>\n" + group + "    <CSGDESC>a\xFF\xFE</CSGDESC>\n"));
    EXPECT_EQ(status, 3) << output;
    EXPECT_NE(output.find("ERROR:  invalid byte sequence for encoding \"UTF8\""), std::string::npos)
        << output;
  }
  // A line of 10 MB is refused before any table sees it, and the connection closes.
  auto [status, output] = psql(logon(me) + importQuery("<CNFG>\n" + group + "    <CSGDESC>" +
                                                       std::string(10 * 1024 * 1024, 'x') + "</CSGDESC>\n"));
  EXPECT_NE(status, 0) << output.substr(0, 200);
  EXPECT_NE(output.find("connection"), std::string::npos) << output.substr(0, 400);

  // A document through `zebhost sql`, whole lines a request: a global variable whose
  // value holds every escaped character, and a group prototype (what the framework makes
  // itself) under the configuration's own root of group prototypes.
  const std::string file = scratch + "/import.xml";
  std::ofstream(file, std::ios::binary)
      << "<?xml version=\"1.0\" standalone=\"no\" ?>\n<!DOCTYPE CNFG SYSTEM \"zebcfg.dtd\">\n\n"
         "<CNFG Ver=\"03.70.01\" Appl=\"VZ\" Type=\"FULL\" Level=\"0\">\n"
         "  <GLOBALVARS>\n  <GVAR>\n  <GVNAME>IMPORTED_SITE</GVNAME>\n"
         "  <GVVALUE>a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;</GVVALUE>\n  <GVTYPE>User</GVTYPE>\n"
         "  <GVDESC>from a file</GVDESC>\n  </GVAR>\n  </GLOBALVARS>\n"
         "  <GRPMDLROOT>\n    <GRPMODEL>\n      <PROTONAME>IMPORTED.GROUP</PROTONAME>\n"
         "      <RGNAME>IMPORTED</RGNAME>\n    </GRPMODEL>\n  </GRPMDLROOT>\n</CNFG>";
  const std::string logOn = "SELECT USER_HNDL, STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = "
                            "'0000000000000000' AND APPLID = 'QJ' AND USER_ID = '" + me + "';\n";
  const std::string exported = scratch + "/after.xml";
  std::tie(status, output) = zebSql(data, logOn + "\\import " + file + " 0000000000000000\n" + "\\export " +
                                              exported + "\n" + exportQuery(1));
  ASSERT_EQ(status, 0) << output << run.errors();
  EXPECT_NE(output.find("imported 19 lines in 1 request from " + file), std::string::npos) << output;
  const std::string document = readFile(exported);
  EXPECT_NE(document.find("  <GVNAME>IMPORTED_SITE</GVNAME>\n"
                          "  <GVVALUE>a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;</GVVALUE>\n"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("<PROTONAME>IMPORTED.GROUP</PROTONAME>\n      <RGNAME>IMPORTED</RGNAME>\n"),
            std::string::npos)
      << document;
  EXPECT_EQ(starts(document, "GRPMDLROOT"), 1);
  EXPECT_EQ(document.find("HOSTILE"), std::string::npos);
  // A refused import names the line it stopped by.
  std::ofstream(scratch + "/bad.xml") << "<CNFG>\n  <MGSYS>\n    <RESNAME>HOSTILE</RESNAME>\n  </MGSYS>\n</CNFG>\n";
  std::tie(status, output) = zebSql(data, logOn + "\\import " + scratch + "/bad.xml 0000000000000000\n");
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("the import failed by line 5: status " + wide(6731)), std::string::npos) << output;

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

// A scheduled update of the stored queue, the system and a third queue that is deleted
// afterwards, put in place through the library before the host starts, with the queue's
// part of a run recorded: result 4 and two errors about actual resources, the first
// with two attribute differences. Its handle as clients see it; empty after a failure it reports.
std::string storeScheduledUpdate(const std::string& data, const std::string& queueHandle,
                                 const std::string& systemHandle) {
  constexpr int kSampleResourceType = 5 * 4096 + 1;
  zebtest::ScopedSetting plugins("ZEB_PLUGIN_DIR", zebtest::samplePluginDir());
  zebtest::LibraryConfiguration stored(data);
  auto find = [&](const std::string& text) {
    CMConfigHandle handle;
    handle.setFromExternChar(text.c_str());
    return stored->directory().find(handle);
  };
  CMConfigItem* queue = find(queueHandle);
  CMConfigItem* system = find(systemHandle);
  if (queue == nullptr || system == nullptr) {
    ADD_FAILURE() << "the sample path is not loaded";
    return "";
  }
  auto create = [&](CMConfigItem* parent, int type, const char* text, int resourceType) {
    CMConfigItem* item = stored->items()
                             .createNewItem({.parent = parent,
                                             .type = CMObjectType(type),
                                             .resourceType = CMResourceType(resourceType),
                                             .attributeText = text})
                             .item;
    if (item != nullptr) {
      CMWorkUnitScope work(&*stored);
      EXPECT_EQ(item->updateDataBase(0), 1);
    }
    return item;
  };
  CMConfigItem* old = create(system, CMObjectType::kResource, "<8;0;1;ORDERS.OLD;>", kSampleResourceType);
  auto* update = dynamic_cast<CMScheduledUpdate*>(
      create(nullptr, CMObjectType::kScheduledUpdate, "<45;0;1;NIGHTLY;>", 0));
  if (old == nullptr || update == nullptr) {
    ADD_FAILURE() << "the scheduled update cannot be made";
    return "";
  }
  auto set = [&](short number, const std::string& value) {
    CMAttribute attribute(number, 0);
    attribute.setValue(value.c_str());
    EXPECT_EQ(update->setAttribute(attribute, 1, 0, nullptr), 0u) << number;
  };
  set(41, queueHandle + "," + systemHandle + "," + old->getHandle().externText().c_str());
  {
    // Deleting is a client's act: it takes a session.
    CMConfigHandle session;
    EXPECT_EQ(stored->sessions().manager().defineNewSession("operator", session, nullptr, 0), 0u);
    // In update mode, of every application (the sample's included).
    if (CMUserSession* user = stored->sessions().manager().findSession(session)) {
      user->setAffinity(CMAffinity("FF"));
      EXPECT_EQ(user->setMode(1), 0u);
    }
    EXPECT_EQ(stored->sessions().setActiveSession(session), 1);
    int token = 0;
    stored->background().startRequest(&token);
    {
      CMWorkUnitScope work(&*stored);
      EXPECT_EQ(old->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
    }
    stored->background().endRequest(&token);
    stored->sessions().setActiveSession(CMConfigHandle());
    stored->sessions().manager().endSession(session);
  }
  CMAttributeErrorSet differences;
  for (const auto& [defined, actual] : {std::pair{"fifty", "sixty"}, std::pair{"yes", "no"}}) {
    CMAttribute definedValue(46, 0);
    definedValue.setValue(defined);
    CMAttribute actualValue(46, 0);
    actualValue.setValue(actual);
    differences.insert(new CMAttributeError(&definedValue, &actualValue));
  }
  // The errors name the actual resources they are about.
  CMSchedUpdateErrorSet errors(*queue);
  auto* differing = new CMDefError("ORDERS.IN", "ALPHA", CMConfigHandle(), 10, 2, CMDefError::kSeverityDefault,
                                   CMResourceType(kSampleResourceType), CMObjectType(CMObjectType::kResource), 0);
  for (const CMAttributeError* difference : differences) differing->defineNewAttribute(*difference);
  errors.insert(differing);
  errors.insert(new CMDefError("ORDERS.GONE", "BETA", CMConfigHandle(), 11, 3, CMDefError::kSeverityDefault,
                               CMResourceType(kSampleResourceType), CMObjectType(CMObjectType::kResource), 0));
  std::string errorText;
  errors.getCharValue(errorText);
  set(50, CMConfigItemSignature(*queue).convertToAttributeValue());
  set(51, "4");
  set(52, "2026,12,15,1,0,0");
  set(53, "2026,12,15,1,5,0");
  set(54, errorText);
  return update->getHandle().externText().c_str();
}

TEST_F(TablesHostTest, ClientsSeeWhatAScheduledUpdateDidThroughPsql) {
  const std::string update = storeScheduledUpdate(data, queueHandle, systemHandle);
  ASSERT_EQ(update.size(), 16u);
  const std::string me = zebtest::pgwire::userName();
  const std::unique_ptr<HostProcess> host = startHost(everyoneMayDoEverything(me));
  ASSERT_NE(host, nullptr);
  HostProcess& run = *host;

  const std::string targets = "SELECT STATUS, TARGET_NAME, TARGET_HNDL, RESULT, MGSYS_NAME, ANCESTORS FROM ZEBCVTRL "
                              "WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = ";
  const std::string errors = "SELECT STATUS, OBJ_NAME, MGSYS_NAME, ERROR_TYPE, DEF_VALUE, ACT_VALUE FROM ZEBCVTSL "
                             "WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = ";
  const std::string unknown = update.substr(0, 15) + (update.back() == 'F' ? "E" : "F");
  auto [status, output] = psql(
      logon(me) + targets + "'" + update + "';\n" + errors + "'" + update + "' AND TARGETHNDL = '" + queueHandle +
      "';\n" + errors + "'" + update + "' AND TARGETHNDL = '" + systemHandle + "';\n" + targets + "'" + unknown +
      "';\n" + errors + "'" + unknown + "' AND TARGETHNDL = '" + queueHandle + "';\n" + errors + "'" + update +
      "' AND TARGETHNDL = '0000000000000000';\n" + targets + "'" + queueHandle + "';\n" + errors + "'" +
      queueHandle + "' AND TARGETHNDL = '" + queueHandle + "';\n");
  EXPECT_EQ(status, 0) << output;
  const std::string expected =
      "0 03.70.01 " + me + " 1 1\n" +
      // The targets from the last to the first: the deleted queue, the system, the queue.
      "0||0000000000000000|0|ALPHA|ALPHA,NORTH\n" +
      "0|ALPHA|" + systemHandle + "|0|ALPHA|ALPHA,NORTH\n" +
      "0|ORDERS.IN|" + queueHandle + "|4|ALPHA|ALPHA,NORTH\n" +
      // The queue's errors: one row per difference, one for the error without any.
      "0|ORDERS.IN|ALPHA|10|fifty|sixty\n" +
      "0|ORDERS.IN|ALPHA|10|yes|no\n" +
      "0|ORDERS.GONE|BETA|11||\n" +
      // The system has no recorded errors: no row. Then the status rows.
      wide(6048) + "|||0||\n" +  // an unknown update
      wide(6048) + "|||0||\n" +
      wide(6048) + "|||0||\n" +  // the null target
      "0|||0||\n" +              // the queue is no scheduled update
      "0|||0||\n";
  EXPECT_EQ(output, expected);

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace tables_host_test
