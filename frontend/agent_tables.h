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

struct ZebAgentListRow {
  ZebRowHeader header;
  char AGENT_HNDL[17];
  char AGENT_NAME[128];
  char AFFINITY[44];
  std::int32_t PLATFORM;
  char ONLINE[2];
  char RESERVED[257];  // always empty
};

class zebagent : public ZebTable<ZebAgentListRow> {
 public:
  static constexpr const char* kName = "ZEBCVT4L";
  static constexpr ZebColumn kColumns[] = {
      {"AGENT_HNDL", ZEB_MEMBER(Row, AGENT_HNDL)},
      {"AGENT_NAME", ZEB_MEMBER(Row, AGENT_NAME)},
      {"AFFINITY", ZEB_MEMBER(Row, AFFINITY)},
      {"PLATFORM", ZEB_MEMBER(Row, PLATFORM)},
      {"ONLINE", ZEB_MEMBER(Row, ONLINE)},
      {"RESERVED", ZEB_MEMBER(Row, RESERVED)},
  };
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

struct ZebAgentDataRow {
  ZebRowHeader header;
  char HANDLE[17];
  char NAME[64];
  char VALUE[256];
  std::int32_t KIND;  // read rows: 1 an attribute, 2 a variable; 0 otherwise
  std::int32_t ACTION;
  char SUBST_TEXT[257];
};

class zebagatr : public ZebTable<ZebAgentDataRow> {
 public:
  static constexpr const char* kName = "ZEBCVT5L";
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"NAME", ZEB_MEMBER(Row, NAME), ZebColumnUse::kIndex},
      {"VALUE", ZEB_MEMBER(Row, VALUE), ZebColumnUse::kIndex},
      {"KIND", ZEB_MEMBER(Row, KIND)},
      {"ACTION", ZEB_MEMBER(Row, ACTION), ZebColumnUse::kIndex},
      {"SUBST_TEXT", ZEB_MEMBER(Row, SUBST_TEXT)},
  };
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
