#pragma once
// The SQL path of the host program on one machine: the configuration's statements on
// the hub's node-status table (whether its node is online, the agent scans) answered
// from the process's node table. Other statements get no request (their callers report
// that the statement could not be built) until the host's SQL front serves them.

#include <memory>
#include <string>

#include "agents/sql_statements.h"
#include "objectmodel/sql_path_port.h"

class CMHostSqlPath : public CMSQLPathPort {
 public:
  // The node-status statement the manager's background loop sends to learn whether its
  // node is online (its one parameter marker names the node), with its pooled request
  // type; the text is the statement table's.
  static constexpr int kNodeStatusRequest = CMSQLStatements::kNodeOnline;
  static inline const char* const kNodeStatusQuery = CMSQLStatements::text(kNodeStatusRequest);

  int isPathOpen() const override { return 1; }
  void* getPathHandle() const override { return const_cast<CMHostSqlPath*>(this); }
  CM_SQL_Request* getRequest(int requestType, const char* text, const char* thruNode) override;
  void doneWith(CM_SQL_Request* request) override;
  std::string diagDump() const override;

  // The factory the configuration's constructor takes.
  static CMSQLPathFactory factory();
};
