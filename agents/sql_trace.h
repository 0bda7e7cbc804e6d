#pragma once
// The SQL path's component trace: a bounded history of statement opens and fetches,
// kept by the resource manager (200 entries) and printed whole by its diagDump, or only
// the calling thread's entries when one of that thread's statements failed. Locking is
// the component trace's own; safe from any thread. An entry is filled by one thread
// before it goes into the trace and not changed after.

#include <string>

#include "foundation/component_trace.h"

class CM_SQL_InternalTraceTable : public CMComponentTrace {
 public:
  explicit CM_SQL_InternalTraceTable(int maximum) : CMComponentTrace(maximum) {}

  std::string getTraceTitle() const override { return "SQL Manager Internal Trace Table Contents"; }
};

class CM_SQL_InternalTraceEntry : public CMComponentTraceEntry {
 public:
  enum _TypeOfTraceEntry { kOpenStarted = 0, kOpenCompleted = 1, kRowFetched = 2 };

  CM_SQL_InternalTraceEntry(int kind, const char* requestName, int requestId, int status)
      : kind_(kind),
        requestName_(requestName != nullptr ? requestName : ""),
        requestId_(requestId),
        status_(status) {}

  // The event, the request and the status, as one line of a dump.
  std::string getTraceEntryType() const override;

  int getKind() const { return kind_; }
  int getStatus() const { return status_; }

 private:
  int kind_;
  std::string requestName_;
  int requestId_;
  int status_;
};
