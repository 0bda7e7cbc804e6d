#pragma once
// CMDataBaseServices: what the object model needs of the configuration database, the
// reading of stored records by key and the applying of committed writes. The
// configuration database (CMDataBase) implements
// it; the configuration hands it out through getDataBase, null before the database
// exists. Implementations are safe to call from any thread.

#include <vector>

#include "foundation/return_code.h"
#include "objectmodel/sym_parm.h"

class CMAuditLogRecord;
class CMConfigHandle;
class CMDataBaseKey;
class CMDeferredUpdate;
class CMReturnedRecordSet;

class CMDataBaseServices {
 public:
  // getParentHandle: the item is not stored.
  static constexpr unsigned kParentNotStored = 6788;

  virtual ~CMDataBaseServices() = default;

  // Appends to `set` the stored records matching `key` (a null own handle matches every
  // record below the parent handle); with direct 1 on the calling thread. Non-zero on
  // success.
  virtual int readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) = 0;
  // The parent handle of a stored item, on the calling thread: 0 and `parent` set when
  // the item is stored, else the store's code (kParentNotStored, widened, when it is not stored).
  virtual CMReturnCode getParentHandle(const CMConfigHandle& handle, CMConfigHandle& parent) = 0;
  // Applies the writes of one committed work unit, in order, and records its audit
  // records: all of it or nothing. Non-zero on success.
  virtual int applyWrites(const std::vector<CMDeferredUpdate>& writes,
                          const std::vector<const CMAuditLogRecord*>& auditRecords) = 0;
  // applyWrites for a unit that also adds global variables (those whose names are not
  // stored yet): they are stored in the same step that makes the unit durable, so after a
  // crash the unit and its variables are both there or neither. A database that cannot
  // keep variables refuses a unit that carries some.
  virtual int applyWritesAndVariables(const std::vector<CMDeferredUpdate>& writes,
                                      const std::vector<const CMAuditLogRecord*>& auditRecords,
                                      const CMSymParmSet& variables) {
    return variables.isEmpty() ? applyWrites(writes, auditRecords) : 0;
  }
  // applyWrites, or applyWritesAndVariables when there are variables, for a caller that
  // no longer needs its writes once they are applied: on success the database may have
  // moved them out of `writes` (the elements are then left empty) instead of copying
  // them; on failure they are as they were.
  // Non-zero once the database has stopped taking units (it was quiesced or closed for
  // the configuration's stop): a unit it refuses then meets no failure of the store.
  virtual int hasStopped() { return 0; }
  virtual int applyWritesTaking(std::vector<CMDeferredUpdate>& writes,
                                const std::vector<const CMAuditLogRecord*>& auditRecords,
                                const CMSymParmSet& variables) {
    return variables.isEmpty() ? applyWrites(writes, auditRecords)
                               : applyWritesAndVariables(writes, auditRecords, variables);
  }
};
