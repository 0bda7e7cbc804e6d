// The statement texts the system sends, byte for byte, and the request class that
// carries each type code. The expected texts are written here from the protocol's
// description, blank runs counted, not taken from the code.

#include "agents/sql_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

// The agent frame's ending: the time-out condition and one closing blank.
std::string timeoutClause(int run) {
  return blanks(run) + "AND SYSTEM.PARMA(\"TIMEOUT\",\"&TIMEOUT&\",&TMOUTLN&) ";
}

std::string fromAt(const char* token) {
  return blanks(28) + "FROM &APP&." + token + blanks(28) + "AT(\"@\")" + blanks(28) + "WHERE ";
}

const std::string kReplyConditions = "ORIGINNODE = ?" + blanks(30) + "AND CAPPL = ?" + blanks(30) +
                                     "AND REQTYPE = ?" + blanks(31) + "AND LUWID = ?" + blanks(30) +
                                     "AND MGSYS = ?" + blanks(30) + "AND THRUMGSYS = ?";
const std::string kSystemConditions = "ORIGINNODE = ?" + blanks(30) + "AND MGSYS = ?" + blanks(30) +
                                      "AND THRUMGSYS = ?" + blanks(30) + "AND CAPPL = ?";
const std::string kGetResourcesConditions = kSystemConditions + blanks(30) + "AND REQTYPE = ?" + blanks(31) +
                                            "AND LUWID = ?" + blanks(30) + "AND ATTRBLOB = ?";
const std::string kPostHead = kSystemConditions + blanks(30) + "AND RESNAME = ?" + blanks(30) + "AND RESTYPE = ?" +
                              blanks(31);
const std::string kPostMiddle = "AND REQTYPE = ?" + blanks(31) + "AND CORRID = ?" + blanks(31) + "AND LUWID = ?" +
                                blanks(31);

TEST(SqlStatements, EveryTextIsTheProtocolsByteForByte) {
  struct Case {
    int typeCode;
    std::string expected;
  } cases[] = {
      {11, "SELECT RC, REASON, ATTRBLOB" + fromAt("&PROPERTIES&") + "ORIGINNODE = ?" + blanks(30) +
               "AND REQTYPE = ?" + timeoutClause(30)},
      {9, "SELECT RC, REASON, MGSYS, CAPPL" + fromAt("&CONNECTION&") + "ORIGINNODE = ?" + timeoutClause(30)},
      {12, "SELECT RC, REASON, MGSYSVER" + fromAt("&CONNECTION&") + kSystemConditions + timeoutClause(30)},
      {6, "SELECT RC, REASON" + fromAt("&SYSCOMMAND&") + kSystemConditions + blanks(30) + "AND CMDTYPE = ?" +
              blanks(30) + "AND ATTRBLOB = ?" + timeoutClause(30)},
      {13, "SELECT RC, REASON" + fromAt("&GETRESOURCE&") + kGetResourcesConditions + timeoutClause(30)},
      {18, "SELECT RC, REASON" + fromAt("&GETRESOURCE&") + kGetResourcesConditions + blanks(30) +
               "AND USERID = ?" + timeoutClause(30)},
      {14, "SELECT RC, REASON," + blanks(28) + "RESTYPE," + blanks(29) + "CORRID, ATTRBLOB," + blanks(28) + "LAST" +
               fromAt("&GETRESOURCE&") + kReplyConditions + timeoutClause(30)},
      {21, "SELECT RC, REASON" + fromAt("&REQUESTACTION&") + kPostHead + "AND ACTTYPE = ?" + blanks(31) +
               kPostMiddle + "AND INATTR = ?" + blanks(30) + "AND USERID = ?" + blanks(30) + "AND LAST = ?" +
               timeoutClause(30)},
      {22, "SELECT RC, REASON, CORRID, OUTATTR, LAST" + fromAt("&REQUESTACTION&") + kReplyConditions +
               timeoutClause(30)},
      {15, "SELECT RC, REASON" + fromAt("&UPDATERESOURCE&") + kPostHead + "AND UPDTYPE = ?" + blanks(31) +
               kPostMiddle + "AND ATTRBLOB = ?" + blanks(30) + "AND LAST = ?" + timeoutClause(30)},
      {19, "SELECT RC, REASON" + fromAt("&UPDATERESOURCE&") + kPostHead + "AND UPDTYPE = ?" + blanks(31) +
               kPostMiddle + "AND ATTRBLOB = ?" + blanks(30) + "AND LAST = ?" + blanks(30) + "AND USERID = ?" +
               timeoutClause(30)},
      {16, "SELECT RC, REASON, CORRID" + fromAt("&UPDATERESOURCE&") + kReplyConditions + timeoutClause(30)},
      {17, "SELECT Y7ONLINE" + blanks(26) + "FROM D7ORI.INODESTS" + blanks(26) +
               "WHERE AFFINITIES LIKE '00000000000000000G00000000000000000000000*'" + blanks(26) + "AND NODE = ? "},
      {8, "SELECT Y7ONLINE, NODE, THRUNODE, VERSION" + blanks(26) + "FROM D7ORI.INODESTS" + blanks(26) +
              "WHERE AFFINITIES LIKE '00000000000002000000000000000000*'" + blanks(26) + "ORDER BY NODE, GBLTMSTMP "},
      {23, "SELECT HOSTADDR, Y7ONLINE, ORIGINNODE, NODE, NODETYPE, PRODUCT, THRUNODE, VERSION, AFFINITIES" +
               blanks(26) + "FROM D7ORI.INODESTS" + blanks(26) + "WHERE AFFINITIES LIKE '*'" + blanks(26) +
               "ORDER BY NODE, GBLTMSTMP "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeCode);
    ASSERT_NE(CMSQLStatements::text(c.typeCode), nullptr);
    EXPECT_EQ(std::string(CMSQLStatements::text(c.typeCode)), c.expected);
    // Another application's id leaves the statement as it is.
    EXPECT_EQ(CMSQLStatements::text(5 * 65536 + c.typeCode), CMSQLStatements::text(c.typeCode));
  }
  for (int code : {0, 1, 2, 7, 10, 20, 24, 666}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(CMSQLStatements::text(code), nullptr);
  }
}

TEST(SqlStatements, EachTypeCodeHasItsRequestClassNameAndMarkers) {
  struct Case {
    int typeCode;
    const char* className;
    const char* requestName;
    std::vector<std::string> markers;
  } cases[] = {
      {1, "CM_Select_Node_Status_Specific_Request", "Select Node Status Specific", {"NODE"}},
      {6, "Select_System_Command_Request", "System Command",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "CMDTYPE", "ATTRBLOB"}},
      {8, "Select_Node_Status_All_Request", "Locate Configuration Agents", {}},
      {9, "Discovery_Request", "Discovery", {"ORIGINNODE"}},
      {11, "Agent_Properties_Request", "Agent Properties", {"ORIGINNODE", "REQTYPE"}},
      {12, "Select_Is_MgSys_Online_Request", "Is Configured System Online", {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL"}},
      {13, "Select_Get_All_Resources_Request", "Get All Resources",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "REQTYPE", "LUWID", "ATTRBLOB", "USERID"}},
      {18, "Select_Get_All_Resources_Request", "Get All Resources",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "REQTYPE", "LUWID", "ATTRBLOB", "USERID"}},
      {14, "Select_Get_All_Resources_Response_Request", "Get All Resources Response",
       {"ORIGINNODE", "CAPPL", "REQTYPE", "LUWID", "MGSYS", "THRUMGSYS"}},
      {15, "Select_Update_Resource_Text_Request", "Update Resource",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE", "UPDTYPE", "REQTYPE", "CORRID", "LUWID",
        "ATTRBLOB", "LAST", "USERID"}},
      {19, "Select_Update_Resource_Text_Request", "Update Resource",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE", "UPDTYPE", "REQTYPE", "CORRID", "LUWID",
        "ATTRBLOB", "LAST", "USERID"}},
      {16, "Select_Update_Resource_Response_Request", "Update Resource Response",
       {"ORIGINNODE", "CAPPL", "REQTYPE", "LUWID", "MGSYS", "THRUMGSYS"}},
      {17, "Select_Test_Config_Mgr_Online_Request", "Test Configuration Manager Online", {"NODE"}},
      {21, "Select_Action_Text_Request", "Request Action",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE", "ACTTYPE", "REQTYPE", "CORRID", "LUWID",
        "INATTR", "USERID"}},
      {22, "Select_Action_Response", "Action Response", {"ORIGINNODE", "CAPPL", "REQTYPE", "LUWID", "MGSYS", "THRUMGSYS"}},
      {23, "Select_Node_Status_Every_Request", "Locate All Agents", {}},
      {0, "CM_SQL_Request", "Unknown", {}},
      {7, "CM_SQL_Request", "Unknown", {}},
      {666, "CM_SQL_Request", "Unknown", {}},
      // The class goes by the low 16 bits alone.
      {3 * 65536 + 9, "Discovery_Request", "Discovery", {"ORIGINNODE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeCode);
    const CMSQLStatements::RequestClass& found = CMSQLStatements::requestClass(c.typeCode);
    EXPECT_STREQ(found.className, c.className);
    EXPECT_STREQ(found.requestName, c.requestName);
    std::vector<std::string> names;
    for (int i = 0; *CMSQLStatements::markerName(c.typeCode, i) != '\0'; ++i) names.push_back(CMSQLStatements::markerName(c.typeCode, i));
    EXPECT_EQ(names, c.markers);
    EXPECT_STREQ(CMSQLStatements::markerName(c.typeCode, -1), "");
    EXPECT_STREQ(CMSQLStatements::markerName(c.typeCode, static_cast<int>(c.markers.size()) + 1), "");
  }
}

}  // namespace
