/*
 * Assembles the expected SQL texts by type code, with every run of several blanks given as a
 * number. An agent statement is a SELECT list, the FROM/AT/WHERE frame, its conditions and the
 * time-out ending; condition runs that several statements share are constants. The first call
 * builds the texts from those constants, so it must not come from another file's static
 * initializer, which may run before they exist.
 */
#include "tests/support/statement_texts.h"

#include <cstddef>

namespace zebtest {

namespace {

// The count must not be negative: the cast would make it a huge size and the string constructor
// would throw.
std::string blanks(int count) {
  return std::string(static_cast<std::size_t>(count), ' ');
}

// The agent frame's ending: the time-out condition and one closing blank.
std::string timeoutClause(int run) {
  // The gap before AND is added here, so the conditions in front must end without blanks, or the
  // run comes out too long.
  return blanks(run) + "AND SYSTEM.PARMA(\"TIMEOUT\",\"&TIMEOUT&\",&TMOUTLN&) ";
}

// The token comes with its ampersands: "&CONNECTION&" gives FROM &APP&.&CONNECTION&. The single
// blank after WHERE lets the first condition follow directly.
std::string fromAt(const char* token) {
  return blanks(28) + "FROM &APP&." + token + blanks(28) + "AT(\"@\")" + blanks(28) + "WHERE ";
}

// The gap after REQTYPE is 31 blanks where the others are 30; evening it out would change the
// expected texts.
const std::string kReplyConditions = "ORIGINNODE = ?" + blanks(30) + "AND CAPPL = ?" + blanks(30) +
                                     "AND REQTYPE = ?" + blanks(31) + "AND LUWID = ?" + blanks(30) +
                                     "AND MGSYS = ?" + blanks(30) + "AND THRUMGSYS = ?";
// Has no blanks at its end, so each user adds its own gap. It must stay above the constants built
// from it: within a file they are initialized in order of definition.
const std::string kSystemConditions = "ORIGINNODE = ?" + blanks(30) + "AND MGSYS = ?" + blanks(30) +
                                      "AND THRUMGSYS = ?" + blanks(30) + "AND CAPPL = ?";
const std::string kGetResourcesConditions = kSystemConditions + blanks(30) + "AND REQTYPE = ?" +
                                            blanks(31) + "AND LUWID = ?" + blanks(30) +
                                            "AND ATTRBLOB = ?";
// Ends with its 31 blanks, unlike the constants above, because an ACTTYPE or UPDTYPE condition
// follows at once.
const std::string kPostHead = kSystemConditions + blanks(30) + "AND RESNAME = ?" + blanks(30) +
                              "AND RESTYPE = ?" + blanks(31);
const std::string kPostMiddle =
    "AND REQTYPE = ?" + blanks(31) + "AND CORRID = ?" + blanks(31) + "AND LUWID = ?" + blanks(31);

}  // namespace

// Types 18 and 19 are 13 and 15 with a USERID condition just before the time-out. The last three
// entries have no AT frame and no time-out, use runs of 26 blanks, and still end in one blank.
const std::vector<StatementText>& statementTexts() {
  static const std::vector<StatementText> texts = {
      {11, "SELECT RC, REASON, ATTRBLOB" + fromAt("&PROPERTIES&") + "ORIGINNODE = ?" + blanks(30) +
               "AND REQTYPE = ?" + timeoutClause(30)},
      {9, "SELECT RC, REASON, MGSYS, CAPPL" + fromAt("&CONNECTION&") + "ORIGINNODE = ?" +
              timeoutClause(30)},
      {12, "SELECT RC, REASON, MGSYSVER" + fromAt("&CONNECTION&") + kSystemConditions +
               timeoutClause(30)},
      {6, "SELECT RC, REASON" + fromAt("&SYSCOMMAND&") + kSystemConditions + blanks(30) +
              "AND CMDTYPE = ?" + blanks(30) + "AND ATTRBLOB = ?" + timeoutClause(30)},
      {13,
       "SELECT RC, REASON" + fromAt("&GETRESOURCE&") + kGetResourcesConditions + timeoutClause(30)},
      {18, "SELECT RC, REASON" + fromAt("&GETRESOURCE&") + kGetResourcesConditions + blanks(30) +
               "AND USERID = ?" + timeoutClause(30)},
      {14, "SELECT RC, REASON," + blanks(28) + "RESTYPE," + blanks(29) + "CORRID, ATTRBLOB," +
               blanks(28) + "LAST" + fromAt("&GETRESOURCE&") + kReplyConditions +
               timeoutClause(30)},
      {21, "SELECT RC, REASON" + fromAt("&REQUESTACTION&") + kPostHead + "AND ACTTYPE = ?" +
               blanks(31) + kPostMiddle + "AND INATTR = ?" + blanks(30) + "AND USERID = ?" +
               blanks(30) + "AND LAST = ?" + timeoutClause(30)},
      {22, "SELECT RC, REASON, CORRID, OUTATTR, LAST" + fromAt("&REQUESTACTION&") +
               kReplyConditions + timeoutClause(30)},
      {15, "SELECT RC, REASON" + fromAt("&UPDATERESOURCE&") + kPostHead + "AND UPDTYPE = ?" +
               blanks(31) + kPostMiddle + "AND ATTRBLOB = ?" + blanks(30) + "AND LAST = ?" +
               timeoutClause(30)},
      {19, "SELECT RC, REASON" + fromAt("&UPDATERESOURCE&") + kPostHead + "AND UPDTYPE = ?" +
               blanks(31) + kPostMiddle + "AND ATTRBLOB = ?" + blanks(30) + "AND LAST = ?" +
               blanks(30) + "AND USERID = ?" + timeoutClause(30)},
      {16, "SELECT RC, REASON, CORRID" + fromAt("&UPDATERESOURCE&") + kReplyConditions +
               timeoutClause(30)},
      {17, "SELECT Y7ONLINE" + blanks(26) + "FROM D7ORI.INODESTS" + blanks(26) +
               "WHERE AFFINITIES LIKE '00000000000000000G00000000000000000000000*'" + blanks(26) +
               "AND NODE = ? "},
      {8, "SELECT Y7ONLINE, NODE, THRUNODE, VERSION" + blanks(26) + "FROM D7ORI.INODESTS" +
              blanks(26) + "WHERE AFFINITIES LIKE '00000000000002000000000000000000*'" +
              blanks(26) + "ORDER BY NODE, GBLTMSTMP "},
      {23,
       "SELECT HOSTADDR, Y7ONLINE, ORIGINNODE, NODE, NODETYPE, PRODUCT, THRUNODE, VERSION, "
       "AFFINITIES" +
           blanks(26) + "FROM D7ORI.INODESTS" + blanks(26) + "WHERE AFFINITIES LIKE '*'" +
           blanks(26) + "ORDER BY NODE, GBLTMSTMP "},
  };
  return texts;
}

}  // namespace zebtest
