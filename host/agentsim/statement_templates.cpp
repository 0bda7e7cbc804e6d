/*
 * Builds the exact text expected for a statement and finds the first byte at which two texts part.
 * The statement's kind and its number of markers select a template: the host texts are tried first
 * and only have their blanks expanded, then the agent templates, which are put together clause by
 * clause with the table name, the node and the time-out. Both searches take the first entry that
 * fits, so entries of one kind must differ in their number of markers. Lengths of blank runs are
 * part of the text, so changing one changes what counts as equal.
 */
#include "host/agentsim/statement_templates.h"

#include <vector>

namespace zebhost::agentsim {
namespace {

// Texts with "{n}" for a run of n blanks.
std::string expanded(const char* source) {
  // Each "{" must be followed by decimal digits and a "}", because the inner loop stops at nothing
  // else. For "{28}" the count goes 2, then 28, and the outer loop's step then moves past the "}".
  std::string text;
  for (const char* at = source; *at != '\0'; ++at) {
    if (*at != '{') {
      text += *at;
      continue;
    }
    int count = 0;
    for (++at; *at != '}'; ++at) count = count * 10 + (*at - '0');
    text.append(static_cast<std::size_t>(count), ' ');
  }
  return text;
}

// The flag describes the gap after its own clause, not the one before it. It has no effect on the
// last clause of a template, since the blanks before the time-out clause are fixed.
struct MarkerClause {
  const char* name;
  bool longer = false;  // the next run of blanks is one longer
};

// The markers stand in the order in which their clauses appear in the text, which differs between
// posts and replies. There must be at least one, as the first is read without a check to form the
// WHERE clause.
struct AgentTemplate {
  StatementKind kind;
  TableToken table;
  const char* select;
  std::vector<MarkerClause> markers;
};

const std::vector<AgentTemplate>& agentTemplates() {
  // Built once, on the first call; the language makes that initialisation safe when several
  // threads arrive together.
  static const std::vector<AgentTemplate> kTemplates = {
      {StatementKind::kProperties, TableToken::kProperties, "SELECT RC, REASON, ATTRBLOB", {{"ORIGINNODE"}, {"REQTYPE"}}},
      {StatementKind::kDiscovery, TableToken::kConnection, "SELECT RC, REASON, MGSYS, CAPPL", {{"ORIGINNODE"}}},
      {StatementKind::kOnlineTest, TableToken::kConnection, "SELECT RC, REASON, MGSYSVER",
       {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}}},
      {StatementKind::kSystemCommand, TableToken::kSysCommand, "SELECT RC, REASON",
       {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"CMDTYPE"}, {"ATTRBLOB"}}},
      {StatementKind::kResourcesPost, TableToken::kGetResource, "SELECT RC, REASON",
       {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"ATTRBLOB"}}},
      {StatementKind::kResourcesPost, TableToken::kGetResource, "SELECT RC, REASON",
       {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"ATTRBLOB"}, {"USERID"}}},
      {StatementKind::kResourcesReply, TableToken::kGetResource,
       "SELECT RC, REASON,{28}RESTYPE,{29}CORRID, ATTRBLOB,{28}LAST",
       {{"ORIGINNODE"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"MGSYS"}, {"THRUMGSYS"}}},
      {StatementKind::kActionPost, TableToken::kRequestAction, "SELECT RC, REASON",
       {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"RESNAME"}, {"RESTYPE", true}, {"ACTTYPE", true},
        {"REQTYPE", true}, {"CORRID", true}, {"LUWID", true}, {"INATTR"}, {"USERID"}, {"LAST"}}},
      {StatementKind::kActionReply, TableToken::kRequestAction, "SELECT RC, REASON, CORRID, OUTATTR, LAST",
       {{"ORIGINNODE"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"MGSYS"}, {"THRUMGSYS"}}},
      {StatementKind::kUpdatePost, TableToken::kUpdateResource, "SELECT RC, REASON",
       {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"RESNAME"}, {"RESTYPE", true}, {"UPDTYPE", true},
        {"REQTYPE", true}, {"CORRID", true}, {"LUWID", true}, {"ATTRBLOB"}, {"LAST"}}},
      {StatementKind::kUpdatePost, TableToken::kUpdateResource, "SELECT RC, REASON",
       {{"ORIGINNODE"}, {"MGSYS"}, {"THRUMGSYS"}, {"CAPPL"}, {"RESNAME"}, {"RESTYPE", true}, {"UPDTYPE", true},
        {"REQTYPE", true}, {"CORRID", true}, {"LUWID", true}, {"ATTRBLOB"}, {"LAST"}, {"USERID"}}},
      {StatementKind::kUpdateReply, TableToken::kUpdateResource, "SELECT RC, REASON, CORRID",
       {{"ORIGINNODE"}, {"CAPPL"}, {"REQTYPE", true}, {"LUWID"}, {"MGSYS"}, {"THRUMGSYS"}}},
  };
  return kTemplates;
}

// The monitoring node's statements: whole texts, no tokens and no node.
struct HostTemplate {
  StatementKind kind;
  // Kept by hand: it must equal the number of "?" in the text, since the lookup compares it with
  // the statement's marker count.
  std::size_t markers;
  const char* text;
};

// Adjacent literals join with nothing between them, so a blank needed at a joint has to be inside
// one of the literals or given as a run.
constexpr HostTemplate kHostTemplates[] = {
    {StatementKind::kMonitorQueueManager, 2,
     "SELECT STATUS, STDAT_TIM, DLQ_DEPTH, Q_OPEN,{26}Q_HIDEP_C, CH_TACT, CH_TDOUBT{26}FROM RLV.QMANAGER{26}"
     "WHERE ORIGINNODE = ?{28}AND QMNAME = ? "},
    {StatementKind::kMonitorQueue, 3,
     "SELECT MSGSPUT, MSGSREAD, MSGSBROWSD, INSIZEAVG,{26}QTOPENS, QCURDEP, QPCTFULL,{26}OUTSIZEAVG, AVGVZTIME, "
     "AVGAPPTIME,{26}CURROPEXCL{26}FROM RLV.QMQUEUES{26}WHERE ORIGINNODE = ?{28}AND QMNAME = ?{28}AND QNAME = ? "},
    {StatementKind::kMonitorChannel, 3,
     "SELECT CHSTATUS, CHINDOUBT, CHMSGS, CHRATE,{26}CHBATCMP, CHSDAT_TIM, CHCURLUWID,{26}CHCURMSGS, CHCURSEQNO, "
     "CHLSTLUWID,{26}CHLSTSEQNO,{2}CHXMITQD, CHLM_DTTM{26}FROM RLV.QMCHANS{26}WHERE ORIGINNODE = ?{28}"
     "AND QMNAME = ?{28}AND CHNAME = ? "},
    {StatementKind::kTakeAction, 3,
     "SELECT RESULT{26}FROM D7ORI.CLACTRMT{26}WHERE ORIGINNODE = ?{28}AND CLCMD = ?{28}AND ACTSECURE = ? "},
    {StatementKind::kTakeAction, 2, "SELECT RESULT{26}FROM D7ORI.CLACTRMT{26}WHERE ORIGINNODE = ?{28}AND CLCMD = ? "},
};

}  // namespace

std::optional<std::string> templateText(StatementKind kind, const AgentTableNames& names,
                                        const AgentStatement& statement) {
  for (const HostTemplate& host : kHostTemplates) {
    if (host.kind == kind && host.markers == statement.markers.size()) return expanded(host.text);
  }
  for (const AgentTemplate& frame : agentTemplates()) {
    // The count alone tells variants of one kind apart: a kResourcesPost with 7 markers gets the
    // form without USERID, one with 8 the form with it. Marker names are not compared.
    if (frame.kind != kind || frame.markers.size() != statement.markers.size()) continue;
    // The table's enumerator value serves as the index into the configured names, so the two must
    // keep the same order. The first marker follows WHERE rather than AND, which is why the loop
    // below starts at 1.
    std::string text = expanded(frame.select) + std::string(28, ' ') + "FROM " + names.schema + "." +
                       names.tables[static_cast<int>(frame.table)] + std::string(28, ' ') + "AT(\"" + statement.node +
                       "\")" + std::string(28, ' ') + "WHERE " + frame.markers[0].name + " = ?";
    for (std::size_t i = 1; i < frame.markers.size(); ++i) {
      // The previous clause decides the gap: after a REQTYPE marked longer, the AND before LUWID
      // comes after 31 blanks instead of 30.
      text += std::string(frame.markers[i - 1].longer ? 31 : 30, ' ') + "AND " + frame.markers[i].name + " = ?";
    }
    // The last argument is the time-out's length in characters: a time-out of "30" ends the text
    // with "30",2) and one blank, and that blank counts in a comparison.
    return text + std::string(30, ' ') + "AND SYSTEM.PARMA(\"TIMEOUT\",\"" + statement.timeout + "\"," +
           std::to_string(statement.timeout.size()) + ") ";
  }
  return std::nullopt;
}

std::string textDifference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // Equal prefixes are not enough: "abc" against "abcd" stops at offset 3 and gives "at byte 3",
  // counted from zero.
  if (at == expected.size() && at == actual.size()) return {};
  return "at byte " + std::to_string(at);
}

}  // namespace zebhost::agentsim
