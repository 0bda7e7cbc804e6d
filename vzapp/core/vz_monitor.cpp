// The monitoring queries and the take action of CMVZAttributes: the node-status lookup
// of a queue manager's monitoring agent, the runner that turns one row of a monitoring
// query into attributes, and the operator command sent through the monitoring node.
#include <string>
#include <string_view>

#include "foundation/rcm_status.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/trace_line.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/result_object.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sql_path_port.h"
#include "objectmodel/sql_request_port.h"
#include "objectmodel/store_port.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_audit_record.h"
#include "vzapp/core/vz_command_values.h"
#include "vzapp/core/vz_types.h"

// The host matches these texts byte for byte: every run of blanks is part of them.
const char* const CMVZAttributes::kNodeStatusQuery =
    "SELECT Y7ONLINE, THRUNODE, NODE"
    "                          "
    "FROM D7ORI.INODESTS"
    "                          "
    "WHERE NODE LIKE ?"
    "                          "
    "AND AFFINITIES LIKE '00040000000000000000000000000000*'"
    "                          "
    "ORDER BY GBLTMSTMP ";
const char* const CMVZAttributes::kTakeActionWithSessionQuery =
    "SELECT RESULT"
    "                          "
    "FROM D7ORI.CLACTRMT"
    "                          "
    "WHERE ORIGINNODE = ?"
    "                            "
    "AND CLCMD = ?"
    "                            "
    "AND ACTSECURE = ? ";
const char* const CMVZAttributes::kTakeActionQuery =
    "SELECT RESULT"
    "                          "
    "FROM D7ORI.CLACTRMT"
    "                          "
    "WHERE ORIGINNODE = ?"
    "                            "
    "AND CLCMD = ? ";

namespace vz_monitor {

constexpr const char* kTraceUnit = "VORCMON";
// Buffers of the texts read and sent, each one longer than the text it holds.
constexpr int kNameSize = 201;   // resource and session names
constexpr int kNodeSize = 101;   // node names of the node-status table
constexpr int kValueSize = 201;  // a character column of a monitoring row
constexpr int kResultSize = 11;  // RESULT of a take action
constexpr std::string_view kCommandPrefix = "VZ:";
// The agent status a failed command is reported as: the agent failed with return code 2
// and the command's RESULT as reason.
constexpr int kCommandReturnCode = 2;

using PooledRequest = CMPooledRequest<CMSqlRequestPort>;

// Writes `command` into `out` with each "?" replaced by `name` and each "??" by one "?".
// The name stays one value of the command whatever it holds: outside a quoted value it
// stands bare only when it is a bare name and is quoted otherwise, inside one its
// apostrophes are doubled. False for a name with a control character, which would
// begin a line of its own.
bool fillInName(std::string_view command, std::string_view name, std::string& out) {
  bool quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c != '?') {
      if (c == '\'') quoted = !quoted;
      out += c;
      continue;
    }
    if (i + 1 < command.size() && command[i + 1] == '?') {
      out += '?';
      ++i;
      continue;
    }
    if (cmvz::holdsControl(name)) return false;
    if (quoted) {
      cmvz::appendQuotedContent(out, name);
    } else if (cmvz::isBareName(name)) {
      out += name;
    } else {
      out += '\'';
      cmvz::appendQuotedContent(out, name);
      out += '\'';
    }
  }
  return true;
}

// A text column of the current row into `out`; false when it is missing or null.
bool readText(CM_SQL_Request& request, const char* column, int size, std::string& out,
              int trim = 0) {
  std::string buffer(static_cast<std::size_t>(size), '\0');
  int isNull = 0;
  if (!request.getColumnValue(column, isNull, buffer.data(), size, 0, trim) || isNull) return false;
  out.assign(buffer.c_str());
  return true;
}

// What a take action learned: the code, the inserts that go with it.
struct Outcome {
  unsigned code = 0;
  CMSubstitutionText text;
};

class TakeAction {
 public:
  TakeAction(const CMVZAttributes& rules, CMConfigItem& item) : rules_(rules), item_(item) {}

  // Sends `command` (as the function gave it) for the item; the code, with its inserts
  // in text.
  unsigned run(const std::string* command, CMSubstitutionText& text);

 private:
  unsigned send(CMConfigurationPorts& configuration, CMManagedSystemItem& system,
                const std::string& command, const std::string& sent, CMSubstitutionText& text);
  // The code of a command that failed at the agent with RESULT `result`, and its inserts.
  unsigned failed(long result, CMSubstitutionText& text) const;
  void audit(CMConfigurationPorts& configuration, const std::string& command) const;

  const CMVZAttributes& rules_;
  CMConfigItem& item_;
};

unsigned TakeAction::run(const std::string* command, CMSubstitutionText& text) {
  if (const unsigned refused = cmrc::wideIfBare(item_.isSessionAffinityOK(nullptr, &text));
      refused != 0) {
    return refused;
  }
  const unsigned refused = cmrc::wideIfBare(
      item_.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModifyActual, 0, nullptr,
                                 CMAuthorizationRequest::kGranularityItem, 1, &text));
  if (refused != 0) return refused;
  if (command == nullptr) return CMVZAttributes::kNoCommandText;
  std::string sent(kCommandPrefix);
  if (!fillInName(*command, item_.getResourceNameText(kNameSize), sent)) {
    CMTraceLine(kTraceUnit, "Take action refused: the resource name holds a control character");
    return cmrc::wide(cmrc::kValueNotValid);
  }
  CMManagedSystemItem* system = item_.getManagedSystem();
  CMConfigurationPorts* configuration = item_.getConfiguration();
  if (system == nullptr || configuration == nullptr) return cmrc::wide(cmrc::kNoManagedSystemFound);
  return send(*configuration, *system, *command, sent, text);
}

unsigned TakeAction::send(CMConfigurationPorts& configuration, CMManagedSystemItem& system,
                          const std::string& command, const std::string& sent,
                          CMSubstitutionText& text) {
  std::string node;
  std::string routingNode;
  if (const unsigned code = CMVZAttributes::getVZMonitorOriginNodeName(system, node, routingNode);
      code != 0) {
    return cmrc::wideIfBare(code);
  }
  const bool withSession = system.useSessionIdForUpdates() != 0;
  CMSqlRequestPort& pool = configuration.sqlRequests();
  PooledRequest request(
      pool, pool.findSQLRequest(withSession ? CMVZAttributes::kTakeActionWithSessionRequest
                                            : CMVZAttributes::kTakeActionRequest,
                                withSession ? CMVZAttributes::kTakeActionWithSessionQuery
                                            : CMVZAttributes::kTakeActionQuery,
                                routingNode.empty() ? nullptr : routingNode.c_str(),
                                cmvz::kApplicationId));
  if (!request) return cmrc::wide(cmrc::kNoEnvironment);
  if (static_cast<long>(sent.size()) > request->getMaxParmMarkerSize(1))
    return CMVZAttributes::kCommandTooLong;
  request->setParmMarker(0, node.c_str());
  request->setParmMarker(1, sent.c_str());
  if (withSession) {
    const CMSessionItem* session = configuration.sessions().getActiveSession();
    request->setParmMarker(2, session != nullptr ? session->getNameText(kNameSize).c_str() : "");
  }
  CMTraceLine(kTraceUnit, "Take action through " + node + ": " + CMVZAttributes::commandWithoutSecrets(sent));
  if (request->Open() != 0) return cmrc::wide(cmrc::kAgentOpenFailed);
  if (request->fetch() != 0) return cmrc::wide(cmrc::kAgentFetchFailed);
  // Trailing blanks are the column's padding, not part of the number.
  std::string result;
  const bool present = readText(*request, "RESULT", kResultSize, result, 1);
  long number = 0;
  if (!present || !cmvz::numberOf(result, number)) {
    // An answer that is no number says nothing about what the command did.
    text = CMSubstitutionText(2, node.c_str(), result.c_str());
    return CMVZAttributes::kTakeActionFailed;
  }
  if (number != 0) {
    const unsigned code = failed(number, text);
    if (code == CMVZAttributes::kTakeActionFailed)
      text = CMSubstitutionText(2, node.c_str(), result.c_str());
    return code;
  }
  audit(configuration, command);
  return 0;
}

unsigned TakeAction::failed(long result, CMSubstitutionText& text) const {
  const RCMStatus status(cmrc::wide(cmrc::kAgentFailed), kCommandReturnCode,
                         static_cast<std::int32_t>(result));
  CMDefError* error = rules_.getVZDefError(status, item_);
  if (error == nullptr) return CMVZAttributes::kTakeActionFailed;
  const unsigned code = cmrc::wideIfBare(error->getErrorType());
  delete error;
  text = CMSubstitutionText(2, std::to_string(kCommandReturnCode).c_str(),
                            std::to_string(result).c_str());
  return code;
}

void TakeAction::audit(CMConfigurationPorts& configuration, const std::string& command) const {
  if (!item_.shouldBeAudited() || !configuration.store().hasAuditLog()) return;
  CMAttributeSet details;
  auto* text = new CMAttribute(CMVZAttributes::kCommandAttribute, cmvz::kApplicationId);
  text->setValue(CMVZAttributes::commandWithoutSecrets(command));
  details.insert(text);
  configuration.store().writeAuditRecord(
      CMVZAuditLogRecord(&item_, CMVZAttributes::kTakeAction, &details));
}

}  // namespace vz_monitor

using namespace vz_monitor;

unsigned CMVZAttributes::getVZMonitorOriginNodeName(const CMConfigItem& queueManager,
                                                    std::string& node, std::string& routingNode) {
  node.clear();
  routingNode.clear();
  CMConfigurationPorts* configuration = queueManager.getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoEnvironment);
  CMSqlRequestPort& pool = configuration->sqlRequests();
  const PooledRequest request(pool, pool.findSQLRequest(kNodeStatusRequest, kNodeStatusQuery,
                                                        nullptr, cmvz::kApplicationId));
  if (!request) return cmrc::wide(cmrc::kNoEnvironment);
  const std::string pattern = queueManager.getResourceNameText(kNameSize) + ":*";
  request->setParmMarker(0, pattern.c_str());
  if (request->Open() != 0) return cmrc::wide(cmrc::kAgentOpenFailed);
  while (request->fetch() == 0) {
    std::string online;
    if (!readText(*request, "Y7ONLINE", kNodeSize, online) || online.empty() || online[0] != 'Y')
      continue;
    readText(*request, "THRUNODE", kNodeSize, routingNode);
    readText(*request, "NODE", kNodeSize, node);
    break;
  }
  return node.empty() ? kNoOnlineMonitoringAgent : 0;
}

unsigned CMVZAttributes::getVZMonitorAttributes(CMAttributeSet& attributes, CM_SQL_Request& request,
                                                const CMVZMonitorColumn* map, int count) {
  unsigned code = 0;
  int status = kMonitorRowRead;
  if (request.Open() != 0) {
    code = cmrc::wide(cmrc::kAgentOpenFailed);
    status = kMonitorFailed;
  } else if (const int fetched = request.fetch(); fetched == CM_SQL_Request::kEndOfData) {
    status = kNoMonitorRow;
  } else if (fetched != 0) {
    code = cmrc::wide(cmrc::kAgentFetchFailed);
    status = kMonitorFailed;
  } else {
    for (int i = 0; i < count; ++i) {
      const CMVZMonitorColumn& column = map[i];
      auto* attribute = new CMAttribute(static_cast<short>(column.number), cmvz::kApplicationId);
      int isNull = 0;
      bool read = false;
      if (column.type == 'I') {
        long value = 0;
        read = request.getColumnValue(column.column, isNull, value) && !isNull;
        if (read) attribute->setValue(value);
      } else {
        std::string value;
        read = readText(request, column.column, kValueSize, value);
        if (read) attribute->setValue(value.c_str());
      }
      if (read) {
        attributes.insert(attribute);
      } else {
        delete attribute;
      }
    }
  }
  auto* monitored = new CMAttribute(kMonitorStatusAttribute, cmvz::kApplicationId);
  monitored->setValue(static_cast<long>(status));
  attributes.insert(monitored);
  return code;
}

unsigned CMVZAttributes::readMonitorValues(const CMConfigItem& item, int requestId,
                                           const char* text, const CMVZMonitorColumn* map,
                                           int count, CMAttributeSet& attributes) {
  const CMConfigItem* system = item.findManagedSystemItem();
  CMConfigurationPorts* configuration = item.getConfiguration();
  if (system == nullptr || configuration == nullptr) return cmrc::wide(cmrc::kNoManagedSystemFound);
  const std::string systemName = system->getResourceNameText(kNameSize);
  std::string node;
  std::string routingNode;
  if (const unsigned code = getVZMonitorOriginNodeName(*system, node, routingNode); code != 0) {
    auto* monitored = new CMAttribute(kMonitorStatusAttribute, cmvz::kApplicationId);
    monitored->setValue(static_cast<long>(kNoMonitoringAgent));
    attributes.insert(monitored);
    // A queue manager that no agent monitors now is no error of the read.
    return code == kNoOnlineMonitoringAgent ? 0 : cmrc::wideIfBare(code);
  }
  CMSqlRequestPort& pool = configuration->sqlRequests();
  const PooledRequest request(
      pool,
      pool.findSQLRequest(requestId, text, routingNode.empty() ? nullptr : routingNode.c_str(),
                          cmvz::kApplicationId));
  if (!request) return 0;
  request->setParmMarker(0, node.c_str());
  request->setParmMarker(1, systemName.c_str());
  if (system != &item) request->setParmMarker(2, item.getResourceNameText(kNameSize).c_str());
  return cmrc::wideIfBare(getVZMonitorAttributes(attributes, *request, map, count));
}

unsigned CMVZAttributes::processApplicationSpecific(CMConfigItem& item,
                                                    const CMAttributeSet& function,
                                                    CMDefErrorSet& results) const {
  long code = 0;
  int numeric = 0;
  std::string command;
  bool hasCommand = false;
  {
    CMAttributeSetHold hold(function, kLockShared);
    const CMAttribute* requested = function.findAttrKey(kFunctionAttribute, cmvz::kApplicationId);
    if (requested == nullptr) return kNotThisApplication;
    if (requested->getCount() > 0) code = requested->getValue(numeric, 0);
    const CMAttribute* text = function.findAttrKey(kCommandAttribute, cmvz::kApplicationId);
    hasCommand = text != nullptr && text->getCount() > 0;
    if (hasCommand) text->getValue(command, 0);
  }
  CMSubstitutionText inserts;
  unsigned result = kNotThisApplication;
  if (numeric && code == kTakeAction) {
    result = TakeAction(*this, item).run(hasCommand ? &command : nullptr, inserts);
  }
  auto* record = new CMApplFunctionResult(&item, CMAttributeSet(), CMReturnCode(result), 0);
  record->setSubText(inserts);
  results.insert(record);
  return result;
}
