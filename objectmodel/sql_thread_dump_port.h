#pragma once
// CMSQLThreadDumpPort: what an item asks of the host SQL path after one of its exchanges
// with an agent failed or timed out: the path's trace of the calling thread's statements,
// printed to the host trace. The path's resource manager implements it; an item reaches
// it through a request the path lent (CM_SQL_Request::getPathDiagnostics). Safe from any
// thread.

class CMSQLThreadDumpPort {
 public:
  virtual ~CMSQLThreadDumpPort() = default;

  // Prints the calling thread's entries of the path's trace.
  virtual void diagDumpForCurrentThread() const = 0;
};
