/*
 * Builds the rows of the agent list and the agent data table. In both, zeb_First prepares the
 * request and sets the row total and counter, zeb_Select fills one row and advances the counter,
 * and zeb_Last drops the state kept in the work area. A read or a list takes its whole result in
 * zeb_First, so the later calls only step through it. Collecting spans requests instead: each one
 * adds to an exchange kept in the session bindings, which a later hand-on sends to the agent and
 * drops, returning the ownerships counted in it.
 */
#include "frontend/agent_tables.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agents/agent_discovery.h"
#include "agents/config_agent.h"
#include "agents/plain_agent.h"
#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "frontend/anchor.h"
#include "frontend/attribute_namer.h"
#include "frontend/column_values.h"
#include "frontend/request_wrapper.h"
#include "frontend/session_bindings.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"

namespace {

// The agents of an agent-list query, by handle, in list order.
struct AgentListState : ZebRequestState {
  std::vector<CMConfigHandle> agents;
};

// The rows of a read, listed by the first call.
struct AgentReadState : ZebRequestState {
  // Holds its own copies of the texts, so a row does not depend on the agent once the list is
  // built.
  struct Line {
    std::string name;
    std::string value;
    std::int32_t kind;
  };
  std::vector<Line> lines;
};

// The list columns of an agent of either kind.
template <class Agent>
void describeAgent(Agent& agent, ZebAgentListRow& row) {
  zeb_PutText(row.AFFINITY, agent.getCharAffinity());
  if (row.AFFINITY[0] == '\0') zeb_PutText(row.AFFINITY, zebagent::kNoAffinity);
  row.PLATFORM = agent.getPlatformType();
  zeb_PutText(row.ONLINE, agent.isOnline() == RCMStatus(0) ? "Y" : "N");
}

// Splits `name=value;` pairs into read rows; stops where no "=" follows.
void addVariables(const std::string& text, std::vector<AgentReadState::Line>& lines) {
  std::size_t at = 0;
  while (at < text.size()) {
    // The value runs from the first "=" to the next ";", so it may itself contain "=". With
    // "A=1;B=2" the first pass finds equals 1 and end 3 and moves to 4; the second finds no ";",
    // takes the text's end 7 and leaves the loop at 8.
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos) break;
    std::size_t end = text.find(';', equals + 1);
    if (end == std::string::npos) end = text.size();
    lines.push_back({text.substr(at, equals - at), text.substr(equals + 1, end - equals - 1),
                     zebagatr::kVariable});
    at = end + 1;
  }
}

}  // namespace

// ---- ZebAgentDataExchange ----

void ZebAgentDataExchange::append(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> hold(mutex_);
  pairs_ += name + "=" + value + ";";
}

std::string ZebAgentDataExchange::pairs() const {
  // Returns a copy made under the lock, so the caller can work on it while other requests append.
  std::lock_guard<std::mutex> hold(mutex_);
  return pairs_;
}

void ZebAgentDataExchange::owned() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++ownerships_;
}

int ZebAgentDataExchange::takeOwnerships() {
  // Reading and zeroing under one lock keeps two requests from both taking, and then releasing,
  // the same ownerships.
  std::lock_guard<std::mutex> hold(mutex_);
  const int taken = ownerships_;
  ownerships_ = 0;
  return taken;
}

// ---- ZEBCVT4L ----

int zebagent::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  auto state = std::make_unique<AgentListState>();
  for (CMConfigItem* agent : wa->configuration->agents())
    state->agents.push_back(agent->getHandle());
  wa->rowTotal = static_cast<std::int32_t>(state->agents.size());
  wa->rowCounter = 1;
  wa->tableState = std::move(state);
  return 0;
}

int zebagent::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* state = wa->stateAs<AgentListState>();
  // The counter starts at 1 and the list at 0, so row 1 reads entry 0. A counter of 0 would wrap
  // to a huge index, which the bounds check below turns into an empty row.
  const auto entry = static_cast<std::size_t>(wa->rowCounter - 1);
  // Advanced before the early returns, so a row whose agent is gone still moves the request on to
  // the next one.
  ++wa->rowCounter;
  if (state == nullptr || entry >= state->agents.size()) return 0;
  CMConfigItem* item = zeb_FindItem(*wa, state->agents[entry]);
  if (item == nullptr) return 0;
  zeb_PutHandle(row_.AGENT_HNDL, item->getHandle());
  item->getName(row_.AGENT_NAME, sizeof row_.AGENT_NAME);
  // An item that is neither kind of agent keeps just its handle and name in the row.
  if (auto* agent = dynamic_cast<CMConfigAgent*>(item)) {
    describeAgent(*agent, row_);
  } else if (auto* plain = dynamic_cast<CMVantorAgent*>(item)) {
    describeAgent(*plain, row_);
  }
  return 0;
}

void zebagent::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}

// ---- ZEBCVT5L ----

int zebagatr::refuse(ZebWorkArea* wa, unsigned code, const char* inserts) {
  wa->requestStatus = CMReturnCode(code);
  zeb_PutText(row_.SUBST_TEXT, inserts != nullptr ? inserts : "");
  return kZebStatusRow;
}

int zebagatr::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  // The handle comes from the row, so setIndexValues must have run before this.
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  if (item == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No items returned from find()");
    return refuse(wa, CMReturnCode(CMReturnCode::kItemNotFound).code(), nullptr);
  }
  // Kept for the hand-on, which releases the ownerships on this item.
  wa->foundItem = item;
  // One row suits every action but a read, for which listRows replaces the total.
  wa->rowTotal = 1;
  CMSubstitutionText text;
  if (row_.ACTION == kRead) {
    const unsigned rc =
        item->isAuthorizedToAccess(CMAuthorizationRequest::kAccessRead, 0, nullptr,
                                   CMAuthorizationRequest::kGranularityItem, 1, &text);
    if (rc != 0) return refuse(wa, CMReturnCode(rc).code(), text);
    listRows(wa, *item);
  } else if (row_.ACTION == kCollect) {
    // Tested before any ownership is taken. It also guarantees that exchangeOf below returns an
    // exchange, whose result is used without a null test.
    if (wa->session == nullptr || ZebSessionBindings::of(*wa) == nullptr)
      return refuse(wa, CMReturnCode(CMReturnCode::kNoSessionForAccess).code(), nullptr);
    unsigned rc =
        item->isAuthorizedToAccess(CMAuthorizationRequest::kAccessModifyActual, 0, nullptr,
                                   CMAuthorizationRequest::kGranularityItem, 1, &text);
    // Ownership is requested only once access is granted, so a denied request has nothing to give
    // back.
    if (rc == 0) {
      rc = wa->session->acquireOwnership(item, CMConfigItem::kOwnExclusive, nullptr,
                                         CMAuthorizationRequest::kAccessContext, &text);
    }
    if (rc != 0) return refuse(wa, CMReturnCode(rc).code(), text);
    // Counted only after the acquire succeeded, once per collect request: three collected pairs
    // mean three ownerships for the hand-on to release.
    exchangeOf(wa, true)->owned();
  }
  wa->rowCounter = 1;
  return 0;
}

void zebagatr::listRows(ZebWorkArea* wa, CMConfigItem& agent) {
  auto state = std::make_unique<AgentReadState>();
  // One slot more than the agent has attributes, removed again after the call: 5 attributes give 6
  // slots and then 5 keys to walk.
  std::vector<int> keys(static_cast<std::size_t>(agent.getNumPossibleAttributes()) + 1, 0);
  agent.getPossibleAttibutes(keys.data());
  keys.pop_back();
  bool hasVariables = false;
  for (const int key : keys) {
    // Only noted here, so that the variables follow all attributes whatever their place among the
    // keys.
    if (key == cmagent::kVariables) {
      hasVariables = true;
      continue;
    }
    CMUnresolvedAttribute attribute{CMAttributeKey(key)};
    // An answer of 0 means no attribute was obtained, the reverse of the return codes elsewhere in
    // this class.
    if (agent.getUnresolvedAttribute(attribute, CMAttributeKey(key)) == 0 || attribute.isNull())
      continue;
    // Sized like the row's columns and zeroed for each attribute, so no text of the previous one
    // can remain.
    char name[sizeof row_.NAME] = {};
    char value[sizeof row_.VALUE] = {};
    ZebAttributeNamer(*wa->configuration, attribute)
        .describe(attribute, name, value, nullptr, nullptr);
    state->lines.push_back({name, value, kAttribute});
  }
  if (hasVariables) {
    CMUnresolvedAttribute variables{CMAttributeKey(cmagent::kVariables, 0)};
    if (agent.getUnresolvedAttribute(variables, CMAttributeKey(cmagent::kVariables, 0)) != 0 &&
        !variables.isNull()) {
      std::string text;
      variables.getValue(text, 0);
      addVariables(text, state->lines);
    }
  }
  wa->rowTotal = static_cast<std::int32_t>(state->lines.size());
  wa->tableState = std::move(state);
}

int zebagatr::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto entry = static_cast<std::size_t>(wa->rowCounter - 1);
  ++wa->rowCounter;
  switch (row_.ACTION) {
    case kRead: {
      const auto* state = wa->stateAs<AgentReadState>();
      if (state == nullptr || entry >= state->lines.size()) return 0;
      const AgentReadState::Line& line = state->lines[entry];
      zeb_PutText(row_.NAME, line.name);
      zeb_PutText(row_.VALUE, line.value);
      row_.KIND = line.kind;
      return 0;
    }
    case kCollect:
      collect(wa);
      return 0;
    case kHandOn:
      handOn(wa);
      return 0;
    default:
      zebhost::tracePrintf(kZebFrontEndTrace.name(), "zebagatr: ACTION %d not known", row_.ACTION);
      return 0;
  }
}

std::shared_ptr<ZebAgentDataExchange> zebagatr::exchangeOf(ZebWorkArea* wa, bool make) {
  ZebSessionBindings* bindings = ZebSessionBindings::of(*wa);
  if (bindings == nullptr || wa->session == nullptr) return nullptr;
  const CMConfigHandle session = wa->session->getHandle();
  const CMConfigHandle agent = zeb_HandleOf(row_.HANDLE);
  // The cast gives null both when nothing is kept and when what is kept has another type. The
  // shared pointer keeps the exchange alive for the caller even after it is dropped from the
  // bindings.
  auto data = std::dynamic_pointer_cast<ZebAgentDataExchange>(bindings->exchange(session, agent));
  if (data == nullptr && make) {
    data = std::make_shared<ZebAgentDataExchange>();
    bindings->keepExchange(session, agent, data);
  }
  return data;
}

void zebagatr::collect(ZebWorkArea* wa) {
  if (auto data = exchangeOf(wa, true)) data->append(row_.NAME, row_.VALUE);
}

void zebagatr::handOn(ZebWorkArea* wa) {
  // Nothing is made here: a hand-on with no exchange ends without touching the agent.
  auto data = exchangeOf(wa, false);
  if (data == nullptr) return;
  CMConfigHandle agent = zeb_HandleOf(row_.HANDLE);
  // Taken as a copy, so the exchange's mutex is not held during the agent's update.
  const std::string pairs = data->pairs();
  if (!pairs.empty()) {
    const CMReturnCode rc = CMAgentDiscovery::updateAgentData(agent, pairs.c_str());
    // A failed update only sets the status. The ownerships are still released and the exchange
    // dropped, so the pairs must be collected again before another attempt.
    if (rc.code() != 0) wa->requestStatus = rc;
  }
  // The exchange ends here: the ownerships its collecting took go back with its data.
  for (int taken = data->takeOwnerships(); taken > 0 && wa->foundItem != nullptr; --taken)
    wa->session->releaseOwnership(wa->foundItem, CMConfigItem::kOwnExclusive);
  // The bindings and the session need no test here, since exchangeOf returns an exchange only when
  // both exist.
  ZebSessionBindings::of(*wa)->dropExchange(wa->session->getHandle(), agent);
}

void zebagatr::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
  // The pointer is valid for this request's use alone; later requests find the item again by its
  // handle.
  wa->foundItem = nullptr;
}
