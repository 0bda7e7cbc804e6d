/*
 * Builds the SQL texts sent to agents and to the hub's node-status table out of constant tables,
 * and finds the request class of a type code. The first call for any text fills an array indexed
 * by type code; agent statements are assembled clause by clause, whole queries only have their
 * blank runs written out. Later calls hand out pointers into that array. Classes are looked up in
 * a table of their own, so a code can have a class and no statement, and a class can name more or
 * fewer markers than its statement holds.
 */
#include "agents/sql_statements.h"

#include <array>
#include <cstddef>

namespace {

using Marker = CMSQLStatements::Marker;

// The markers of the statements, in position order; a statement or request class uses
// the first few of one list.
constexpr Marker kNodeMarkers[] = {{"NODE", false}};
constexpr Marker kPropertiesMarkers[] = {{"ORIGINNODE", false}, {"REQTYPE", false}};
// Shared by three statements that differ only in count: discovery stops after ORIGINNODE, the
// online test after CAPPL, and the system command uses all six. Reordering the list moves the
// positions of all three.
constexpr Marker kSystemMarkers[] = {{"ORIGINNODE", false}, {"MGSYS", false},
                                     {"THRUMGSYS", false},  {"CAPPL", false},
                                     {"CMDTYPE", false},    {"ATTRBLOB", false}};
// USERID is last so that the post without a user can stop at seven markers and the one with a user
// take all eight.
constexpr Marker kGetResourcesMarkers[] = {
    {"ORIGINNODE", false}, {"MGSYS", false}, {"THRUMGSYS", false}, {"CAPPL", false},
    {"REQTYPE", true},     {"LUWID", false}, {"ATTRBLOB", false},  {"USERID", false}};
// CAPPL stands at position 1 here but at 3 in the lists for posts, so positions must not be
// carried over from a post to its replies.
constexpr Marker kReplyMarkers[] = {{"ORIGINNODE", false}, {"CAPPL", false}, {"REQTYPE", true},
                                    {"LUWID", false},      {"MGSYS", false}, {"THRUMGSYS", false}};
constexpr Marker kActionMarkers[] = {
    {"ORIGINNODE", false}, {"MGSYS", false},  {"THRUMGSYS", false}, {"CAPPL", false},
    {"RESNAME", false},    {"RESTYPE", true}, {"ACTTYPE", true},    {"REQTYPE", true},
    {"CORRID", true},      {"LUWID", true},   {"INATTR", false},    {"USERID", false},
    {"LAST", false}};
// LAST comes before USERID, unlike in the action list, so that the first twelve markers form the
// whole post without a user.
constexpr Marker kUpdateMarkers[] = {
    {"ORIGINNODE", false}, {"MGSYS", false},  {"THRUMGSYS", false}, {"CAPPL", false},
    {"RESNAME", false},    {"RESTYPE", true}, {"UPDTYPE", true},    {"REQTYPE", true},
    {"CORRID", true},      {"LUWID", true},   {"ATTRBLOB", false},  {"LAST", false},
    {"USERID", false}};

// One agent statement's frame. In the texts here "{n}" stands for a run of n blanks.
struct AgentStatement {
  // Used as an index into the built texts, so it must stay below kTypeCodes.
  int typeCode;
  // May hold "{n}" runs, whereas the table token is appended as it stands.
  const char* selectList;
  const char* tableToken;
  // At least 1, because agentText reads the marker at markerCount - 1 for the final run of blanks.
  int markerCount;
  const Marker* markers;
};

constexpr AgentStatement kAgentStatements[] = {
    {CMSQLStatements::kAgentProperties, "SELECT RC, REASON, ATTRBLOB", "&PROPERTIES&", 2,
     kPropertiesMarkers},
    {CMSQLStatements::kDiscovery, "SELECT RC, REASON, MGSYS, CAPPL", "&CONNECTION&", 1,
     kSystemMarkers},
    {CMSQLStatements::kSystemOnline, "SELECT RC, REASON, MGSYSVER", "&CONNECTION&", 4,
     kSystemMarkers},
    {CMSQLStatements::kSystemCommand, "SELECT RC, REASON", "&SYSCOMMAND&", 6, kSystemMarkers},
    {CMSQLStatements::kGetResourcesPost, "SELECT RC, REASON", "&GETRESOURCE&", 7,
     kGetResourcesMarkers},
    {CMSQLStatements::kGetResourcesPostWithUser, "SELECT RC, REASON", "&GETRESOURCE&", 8,
     kGetResourcesMarkers},
    {CMSQLStatements::kGetResourcesReplies,
     "SELECT RC, REASON,{28}RESTYPE,{29}CORRID, ATTRBLOB,{28}LAST", "&GETRESOURCE&", 6,
     kReplyMarkers},
    {CMSQLStatements::kActionPost, "SELECT RC, REASON", "&REQUESTACTION&", 13, kActionMarkers},
    {CMSQLStatements::kActionReplies, "SELECT RC, REASON, CORRID, OUTATTR, LAST", "&REQUESTACTION&",
     6, kReplyMarkers},
    {CMSQLStatements::kUpdatePost, "SELECT RC, REASON", "&UPDATERESOURCE&", 12, kUpdateMarkers},
    {CMSQLStatements::kUpdatePostWithUser, "SELECT RC, REASON", "&UPDATERESOURCE&", 13,
     kUpdateMarkers},
    {CMSQLStatements::kUpdateReplies, "SELECT RC, REASON, CORRID", "&UPDATERESOURCE&", 6,
     kReplyMarkers},
};

// The configuration's own queries on the hub's node-status table: no tokens, no thru node.
struct WholeStatement {
  int typeCode;
  const char* text;
};

// Only the kNodeOnline text has a marker, NODE at position 0. The closing blank is part of each
// text, since no frame adds one.
constexpr WholeStatement kNodeStatusStatements[] = {
    {CMSQLStatements::kNodeOnline,
     "SELECT Y7ONLINE{26}FROM D7ORI.INODESTS{26}"
     "WHERE AFFINITIES LIKE '00000000000000000G00000000000000000000000*'{26}AND NODE = ? "},
    {CMSQLStatements::kConfigAgents,
     "SELECT Y7ONLINE, NODE, THRUNODE, VERSION{26}FROM D7ORI.INODESTS{26}"
     "WHERE AFFINITIES LIKE '00000000000002000000000000000000*'{26}ORDER BY NODE, GBLTMSTMP "},
    {CMSQLStatements::kAllAgents,
     "SELECT HOSTADDR, Y7ONLINE, ORIGINNODE, NODE, NODETYPE, PRODUCT, THRUNODE, VERSION, "
     "AFFINITIES{26}"
     "FROM D7ORI.INODESTS{26}WHERE AFFINITIES LIKE '*'{26}ORDER BY NODE, GBLTMSTMP "},
};

// Has static storage, so requestClass can return a reference to it; its count of 0 keeps the null
// marker list from being read.
constexpr CMSQLStatements::RequestClass kUnknownClass = {"CM_SQL_Request", "Unknown", 0, nullptr};

struct ClassByCode {
  int typeCode;
  CMSQLStatements::RequestClass requestClass;
};

// Searched from the top by code, each code appearing once, so the order of entries does not
// matter. The codes with and without a user share a class whose names include USERID.
constexpr ClassByCode kRequestClasses[] = {
    {CMSQLStatements::kNodeStatusSpecific,
     {"CM_Select_Node_Status_Specific_Request", "Select Node Status Specific", 1, kNodeMarkers}},
    {CMSQLStatements::kSystemCommand,
     {"Select_System_Command_Request", "System Command", 6, kSystemMarkers}},
    {CMSQLStatements::kConfigAgents,
     {"Select_Node_Status_All_Request", "Locate Configuration Agents", 0, nullptr}},
    {CMSQLStatements::kDiscovery, {"Discovery_Request", "Discovery", 1, kSystemMarkers}},
    {CMSQLStatements::kAgentProperties,
     {"Agent_Properties_Request", "Agent Properties", 2, kPropertiesMarkers}},
    {CMSQLStatements::kSystemOnline,
     {"Select_Is_MgSys_Online_Request", "Is Configured System Online", 4, kSystemMarkers}},
    {CMSQLStatements::kGetResourcesPost,
     {"Select_Get_All_Resources_Request", "Get All Resources", 8, kGetResourcesMarkers}},
    {CMSQLStatements::kGetResourcesPostWithUser,
     {"Select_Get_All_Resources_Request", "Get All Resources", 8, kGetResourcesMarkers}},
    {CMSQLStatements::kGetResourcesReplies,
     {"Select_Get_All_Resources_Response_Request", "Get All Resources Response", 6, kReplyMarkers}},
    {CMSQLStatements::kUpdatePost,
     {"Select_Update_Resource_Text_Request", "Update Resource", 13, kUpdateMarkers}},
    {CMSQLStatements::kUpdatePostWithUser,
     {"Select_Update_Resource_Text_Request", "Update Resource", 13, kUpdateMarkers}},
    {CMSQLStatements::kUpdateReplies,
     {"Select_Update_Resource_Response_Request", "Update Resource Response", 6, kReplyMarkers}},
    {CMSQLStatements::kNodeOnline,
     {"Select_Test_Config_Mgr_Online_Request", "Test Configuration Manager Online", 1,
      kNodeMarkers}},
    // The statement's thirteenth marker, LAST, is set by position and has no name.
    {CMSQLStatements::kActionPost,
     {"Select_Action_Text_Request", "Request Action", 12, kActionMarkers}},
    {CMSQLStatements::kActionReplies,
     {"Select_Action_Response", "Action Response", 6, kReplyMarkers}},
    {CMSQLStatements::kAllAgents,
     {"Select_Node_Status_Every_Request", "Locate All Agents", 0, nullptr}},
};

void appendBlanks(std::string& text, int count) {
  text.append(static_cast<std::size_t>(count), ' ');
}

// Copies the text with every "{n}" written out as n blanks.
void appendExpanded(std::string& text, const char* source) {
  // A run must be closed by a brace: the loop's own step passes over whatever character ended the
  // digits. "RC,{28}X" becomes "RC,", 28 blanks and "X".
  for (const char* at = source; *at != '\0'; ++at) {
    if (*at != '{') {
      text += *at;
      continue;
    }
    int count = 0;
    for (++at; *at >= '0' && *at <= '9'; ++at) count = count * 10 + (*at - '0');
    appendBlanks(text, count);
  }
}

// The frame every agent statement shares: the select list, then each clause on a line
// of its own as the host's statement editor lays them out, 28 blanks before the first
// three and 30 (31 after some markers) before each further condition, ending in one blank.
std::string agentText(const AgentStatement& statement) {
  constexpr int kClauseRun = 28;
  constexpr int kConditionRun = 30;
  std::string text;
  appendExpanded(text, statement.selectList);
  appendBlanks(text, kClauseRun);
  text += "FROM &APP&.";
  text += statement.tableToken;
  appendBlanks(text, kClauseRun);
  text += "AT(\"@\")";
  appendBlanks(text, kClauseRun);
  text += "WHERE ";
  for (int i = 0; i < statement.markerCount; ++i) {
    if (i > 0) {
      // The run depends on the marker before the condition, not the one being added: in
      // kGetResourcesPost, REQTYPE puts 31 blanks before "AND LUWID", while "AND REQTYPE" itself
      // gets 30.
      appendBlanks(text, kConditionRun + (statement.markers[i - 1].longerRunAfter ? 1 : 0));
      text += "AND ";
    }
    text += statement.markers[i].name;
    text += " = ?";
  }
  // The timeout condition follows the last marker used, not the last of the shared list, so the
  // count picks the flag.
  appendBlanks(
      text, kConditionRun + (statement.markers[statement.markerCount - 1].longerRunAfter ? 1 : 0));
  // The tokens between ampersands stay in the text here; they are replaced after text() has handed
  // it out.
  text += "AND SYSTEM.PARMA(\"TIMEOUT\",\"&TIMEOUT&\",&TMOUTLN&) ";
  return text;
}

// One more than the highest code, kAllAgents at 23; a higher code needs a larger value here.
constexpr int kTypeCodes = 24;

// Every statement's text by type code, built once.
const std::array<std::string, kTypeCodes>& allTexts() {
  // The language runs this initialiser once even when threads make the first call together. The
  // strings do not change afterwards, which keeps the pointers from text() valid.
  static const std::array<std::string, kTypeCodes> texts = [] {
    std::array<std::string, kTypeCodes> built;
    for (const AgentStatement& statement : kAgentStatements)
      built[statement.typeCode] = agentText(statement);
    // Appending is enough because no code is in both tables, so the string is still empty here.
    // Codes in neither table stay empty, and text() answers null for them.
    for (const WholeStatement& statement : kNodeStatusStatements)
      appendExpanded(built[statement.typeCode], statement.text);
    return built;
  }();
  return texts;
}

}  // namespace

const char* CMSQLStatements::text(int requestType) {
  // The mask leaves 0 to 65535, so only the upper bound needs a test. Application id 3 with code 9
  // is 196617 and gives 9 again.
  const int code = typeCode(requestType);
  if (code >= kTypeCodes || allTexts()[code].empty()) return nullptr;
  return allTexts()[code].c_str();
}

const CMSQLStatements::RequestClass& CMSQLStatements::requestClass(int requestType) {
  const int code = typeCode(requestType);
  for (const ClassByCode& entry : kRequestClasses) {
    if (entry.typeCode == code) return entry.requestClass;
  }
  return kUnknownClass;
}

const char* CMSQLStatements::markerName(int requestType, int index) {
  const RequestClass& found = requestClass(requestType);
  // For kDiscovery, index 0 gives "ORIGINNODE" and index 1 an empty name.
  return index >= 0 && index < found.markerCount ? found.markers[index].name : "";
}
