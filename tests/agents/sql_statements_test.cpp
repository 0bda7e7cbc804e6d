// The statement texts the system sends, byte for byte, and the request class that
// carries each type code.

#include "agents/sql_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/statement_texts.h"

namespace sql_statements_test {

// Checks the statement table by type code: first the text kept for each code, then the request
// class, the request name and the ordered marker names. Both tests go through static lookups on
// CMSQLStatements and share no state. The first compares against texts held in the test support
// code, the second against a table written out here. Both also try codes that have no statement,
// and codes with a larger number above the low 16 bits.
TEST(SqlStatements, EveryTextIsTheProtocolsByteForByte) {
  for (const zebtest::StatementText& c : zebtest::statementTexts()) {
    SCOPED_TRACE(c.typeCode);
    // This has to stop the test on null, because the next line builds a std::string from the
    // pointer, which is undefined for null.
    ASSERT_NE(CMSQLStatements::text(c.typeCode), nullptr);
    // Converting to std::string compares characters; EXPECT_EQ on two bare char pointers would
    // compare addresses.
    EXPECT_EQ(std::string(CMSQLStatements::text(c.typeCode)), c.expected);
    // Another application's id leaves the statement as it is.
    EXPECT_EQ(CMSQLStatements::text(5 * 65536 + c.typeCode), CMSQLStatements::text(c.typeCode));
  }
  // Codes without a statement answer null rather than an empty text. Of these, 0, 7 and 666 return
  // in the next test, where they still get a class, named Unknown.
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
    // In index order, since the comparison below is of whole vectors; empty for a request without
    // markers.
    std::vector<std::string> markers;
  } cases[] = {
      {1, "CM_Select_Node_Status_Specific_Request", "Select Node Status Specific", {"NODE"}},
      {6,
       "Select_System_Command_Request",
       "System Command",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "CMDTYPE", "ATTRBLOB"}},
      {8, "Select_Node_Status_All_Request", "Locate Configuration Agents", {}},
      {9, "Discovery_Request", "Discovery", {"ORIGINNODE"}},
      {11, "Agent_Properties_Request", "Agent Properties", {"ORIGINNODE", "REQTYPE"}},
      {12,
       "Select_Is_MgSys_Online_Request",
       "Is Configured System Online",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL"}},
      {13,
       "Select_Get_All_Resources_Request",
       "Get All Resources",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "REQTYPE", "LUWID", "ATTRBLOB", "USERID"}},
      {18,
       "Select_Get_All_Resources_Request",
       "Get All Resources",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "REQTYPE", "LUWID", "ATTRBLOB", "USERID"}},
      {14,
       "Select_Get_All_Resources_Response_Request",
       "Get All Resources Response",
       {"ORIGINNODE", "CAPPL", "REQTYPE", "LUWID", "MGSYS", "THRUMGSYS"}},
      {15,
       "Select_Update_Resource_Text_Request",
       "Update Resource",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE", "UPDTYPE", "REQTYPE",
        "CORRID", "LUWID", "ATTRBLOB", "LAST", "USERID"}},
      {19,
       "Select_Update_Resource_Text_Request",
       "Update Resource",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE", "UPDTYPE", "REQTYPE",
        "CORRID", "LUWID", "ATTRBLOB", "LAST", "USERID"}},
      {16,
       "Select_Update_Resource_Response_Request",
       "Update Resource Response",
       {"ORIGINNODE", "CAPPL", "REQTYPE", "LUWID", "MGSYS", "THRUMGSYS"}},
      {17, "Select_Test_Config_Mgr_Online_Request", "Test Configuration Manager Online", {"NODE"}},
      {21,
       "Select_Action_Text_Request",
       "Request Action",
       {"ORIGINNODE", "MGSYS", "THRUMGSYS", "CAPPL", "RESNAME", "RESTYPE", "ACTTYPE", "REQTYPE",
        "CORRID", "LUWID", "INATTR", "USERID"}},
      {22,
       "Select_Action_Response",
       "Action Response",
       {"ORIGINNODE", "CAPPL", "REQTYPE", "LUWID", "MGSYS", "THRUMGSYS"}},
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
    // The end of the list is an empty string, not null, so dereferencing the result is what ends
    // the loop. For code 11 it reads ORIGINNODE at 0, REQTYPE at 1 and stops at 2.
    for (int i = 0; *CMSQLStatements::markerName(c.typeCode, i) != '\0'; ++i)
      names.push_back(CMSQLStatements::markerName(c.typeCode, i));
    EXPECT_EQ(names, c.markers);
    EXPECT_STREQ(CMSQLStatements::markerName(c.typeCode, -1), "");
    // The loop has already seen the empty name at index size, so this asks one further: for code
    // 9, with one marker, index 2.
    EXPECT_STREQ(CMSQLStatements::markerName(c.typeCode, static_cast<int>(c.markers.size()) + 1),
                 "");
  }
}

}  // namespace sql_statements_test
