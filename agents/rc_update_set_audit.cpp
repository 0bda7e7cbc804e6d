// The one place where a queued request lets go of its audit record. The audit record
// class belongs to the audit log, which this library does not hold yet, so no request
// can have been given one; a record that arrives anyway is reported, not freed blind.

#include "agents/rc_update_set.h"
#include "host/trace.h"

void CMAuditRecordDeleter::operator()(CMAuditLogRecord* record) const {
  if (record != nullptr)
    zebhost::tracePrintf("ZEBCRCUS", "Audit record of a resource update not released");
}
