#pragma once
// The SQL path of the host program on one machine: the configuration's statements on
// the hub's node-status table (whether its node is online, the agent scans) answered
// from the process's node table. Other statements get no request (their callers report
// that the statement could not be built) until the host's SQL front serves them.

#include <memory>
#include <string>

#include "objectmodel/sql_path_port.h"

class CMHostSqlPath : public CMSQLPathPort {
 public:
  int isPathOpen() const override { return 1; }
  void* getPathHandle() const override { return const_cast<CMHostSqlPath*>(this); }
  CM_SQL_Request* getRequest(int requestType, const char* text, const char* thruNode) override;
  void doneWith(CM_SQL_Request* request) override;
  std::string diagDump() const override;

  // The factory the configuration's constructor takes.
  static CMSQLPathFactory factory();
};
