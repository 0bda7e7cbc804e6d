#pragma once
// The two agent tables.
//
// zebagent: the agent list ZEBCVT4L. One row per agent the configuration knows, the
// configuration agents first, then the plain agents: handle, name, affinity (43 "0"
// characters when the agent has none), platform type and whether it is online. Read
// only; PRB_ACT is echoed (0 takes it from the statement kind). The list of agent
// handles lives in the work area from the first call to the last; each row finds its
// agent again, so an agent deleted meanwhile only leaves its row empty.
//
// zebagatr: the agent data ZEBCVT5L of the agent HANDLE names, by ACTION: 1 reads its
// attributes (one row per attribute with a value, by its application's names) and then
// its variables (attribute 37, pairs of NAME=VALUE;) one row each; 3 takes the agent's
// ownership for the session and collects one NAME=VALUE pair for it; 4 hands the
// collected pairs on to the agent, gives the ownership back and forgets them; any other
// ACTION answers one row that echoes the index values. The collected pairs live in the
// server's per-session map (frontend/session_bindings.h) under the agent's handle, so
// they go with the session, whose end also gives its ownerships back.
//
// Both are made anew for every locator call; used by the request's thread only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "frontend/zebtables.h"

// ZebAgentListRow's columns, in the order clients see them.
// clang-format off
#define ZEB_AGENT_LIST_COLUMNS(COLUMN)                           \
  COLUMN(AGENT_HNDL, ZebText<17>, "AGENT_HNDL")                  \
  COLUMN(AGENT_NAME, ZebText<128>, "AGENT_NAME")                 \
  COLUMN(AFFINITY, ZebText<44>, "AFFINITY")                      \
  COLUMN(PLATFORM, ZebInteger, "PLATFORM")                       \
  COLUMN(ONLINE, ZebText<2>, "ONLINE")                           \
  COLUMN(RESERVED, ZebText<257>, "RESERVED")  /* always empty */
// clang-format on

struct ZebAgentListRow {
  ZebRowHeader header;
  ZEB_AGENT_LIST_COLUMNS(ZEB_ROW_MEMBER)
};

class zebagent : public ZebTable<ZebAgentListRow> {
 public:
  static constexpr const char* kName = "ZEBCVT4L";
  static constexpr ZebColumn kColumns[] = {ZEB_AGENT_LIST_COLUMNS(ZEB_COLUMN_ENTRY)};
  static constexpr bool kActionFromStatementKind = true;
  // What an agent without an affinity shows.
  static constexpr const char* kNoAffinity = "0000000000000000000000000000000000000000000";

  zebagent(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebagent>()) {}

  // The agent list; rows from 1 to its length.
  int zeb_First(ZebWorkArea* wa) override;
  // The agent at the row counter; raises the counter.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};

// The pairs a session collected for one agent (ACTION 3), kept in the session's map
// under the agent's handle until ACTION 4 hands them on or the session goes. Shared by
// the session's requests: its own mutex guards the text.
class ZebAgentDataExchange : public ZebRequestState {
 public:
  // Appends `name=value;`.
  void append(const std::string& name, const std::string& value);
  std::string pairs() const;
  // Counts one ownership of the agent taken for the exchange; takeOwnerships answers
  // the count and starts it again, for the caller to give them back.
  void owned();
  int takeOwnerships();

 private:
  mutable std::mutex mutex_;
  std::string pairs_;
  int ownerships_ = 0;
};

// ZebAgentDataRow's columns, in the order clients see them.
// clang-format off
#define ZEB_AGENT_DATA_COLUMNS(COLUMN)                                                         \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)                                  \
  COLUMN(NAME, ZebText<64>, "NAME", ZebColumnUse::kIndex)                                      \
  COLUMN(VALUE, ZebText<256>, "VALUE", ZebColumnUse::kIndex)                                   \
  COLUMN(KIND, ZebInteger, "KIND")  /* read rows: 1 an attribute, 2 a variable; 0 otherwise */ \
  COLUMN(ACTION, ZebInteger, "ACTION", ZebColumnUse::kIndex)                                   \
  COLUMN(SUBST_TEXT, ZebText<257>, "SUBST_TEXT")
// clang-format on

struct ZebAgentDataRow {
  ZebRowHeader header;
  ZEB_AGENT_DATA_COLUMNS(ZEB_ROW_MEMBER)
};

class zebagatr : public ZebTable<ZebAgentDataRow> {
 public:
  static constexpr const char* kName = "ZEBCVT5L";
  static constexpr ZebColumn kColumns[] = {ZEB_AGENT_DATA_COLUMNS(ZEB_COLUMN_ENTRY)};
  static constexpr bool kActionFromStatementKind = true;
  enum Action { kRead = 1, kCollect = 3, kHandOn = 4 };
  enum Kind { kAttribute = 1, kVariable = 2 };

  zebagatr(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebagatr>()) {}

  // Finds the agent and checks the action's access (and ownership); a read lists its
  // rows here.
  int zeb_First(ZebWorkArea* wa) override;
  // One read row, or the collect or hand-on step; raises the counter.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;

 private:
  // The refusal row: the code as the request status, the inserts in SUBST_TEXT; 4.
  int refuse(ZebWorkArea* wa, unsigned code, const char* inserts);
  // Lists the read rows of the agent into the request's state.
  void listRows(ZebWorkArea* wa, CMConfigItem& agent);
  // The exchange the session keeps for the agent HANDLE names; made when `make` is set
  // and there is none; null without a session or bindings.
  std::shared_ptr<ZebAgentDataExchange> exchangeOf(ZebWorkArea* wa, bool make);
  void collect(ZebWorkArea* wa);
  void handOn(ZebWorkArea* wa);
};
