#pragma once
// The database's internal trace of keyed-file calls: the last 100 calls of the keyed-file
// wrappers with their statuses and the key and record bytes they passed, printed in
// diagnostic dumps.
//
// CMDataBase_InternalTraceEntry: one call (its kind and keyed-file status), written by the
// calling thread into a place of its own in the table, over the entry of an older call of
// that thread once its places are full. CMDataBase_InternalTraceTable: the bounded table,
// safe from any thread (see CMComponentTrace); it records the keyed-file wrapper's calls.
//
// CMDataBaseTraceServices: what the keyed-file wrapper asks of the configuration for
// this trace: whether the database's component trace is switched on and the database's
// table. The configuration implements it beside its other roles; `current` finds it as
// the runtime environment, so without one (or without a database) nothing is recorded.

#include <string>

#include "foundation/component_trace.h"

class CMDataBase_InternalTraceEntry : public CMComponentTraceEntry {
 public:
  enum _TypeOfTraceEntry {
    kUpdateHeldRecord = 0,
    kUpdateByKey = 1,
    kAddRecord = 2,
    kDeleteByKey = 3,
    kStartBrowse = 4,
    kStartUpdate = 5,
    kEndBrowse = 6,
    kRead = 7,
    kReadForUpdate = 8,
    kDeleteCurrent = 9,
    kEndUpdate = 10,
  };

  CMDataBase_InternalTraceEntry(_TypeOfTraceEntry kind, int status) : kind_(kind), status_(status) {}
  CMDataBase_InternalTraceEntry(const CMDataBase_InternalTraceEntry&) = default;

  // Records a new call in `held` (the entry of an older call in a full table) when it is exactly
  // of this class: stamped anew, with the kind and status; its arguments are then set
  // with setArgument and keepArguments. Null, `held` unchanged, otherwise.
  static CMDataBase_InternalTraceEntry* refill(CMComponentTraceEntry& held, _TypeOfTraceEntry kind, int status);

  _TypeOfTraceEntry getKind() const { return kind_; }
  int getStatus() const { return status_; }
  // The kind's name, then " Status Code = %i(%x)", or " Status Error = %i(%x)" when the
  // status is not 0.
  std::string getTraceEntryType() const override;

 private:
  _TypeOfTraceEntry kind_;
  int status_;
};

class CMDataBase_InternalTraceTable : public CMComponentTrace {
 public:
  CMDataBase_InternalTraceTable() : CMComponentTrace(kDefaultMaximum) {}

  // Records one call in its place of the table: its kind and status, then a copy of
  // the key ("Key") when `withKey` and of the record ("Data") when `data` is given. Once
  // the calling thread's places are full the entry of the call it replaces is refilled,
  // not allocated anew.
  void recordCall(CMDataBase_InternalTraceEntry::_TypeOfTraceEntry kind, int status, bool withKey,
                  const void* key, int keyLength, const void* data, int dataLength);

 protected:
  std::string getTraceTitle() const override { return "Data base Manager Internal Trace Table Contents"; }
};

class CMDataBaseTraceServices {
 public:
  // Construction and destruction tell `current` to look at the environment again.
  CMDataBaseTraceServices();
  CMDataBaseTraceServices(const CMDataBaseTraceServices&);
  CMDataBaseTraceServices& operator=(const CMDataBaseTraceServices&) = default;
  virtual ~CMDataBaseTraceServices();

  // The runtime environment when it offers this role; null otherwise. Cheap enough for
  // every keyed call: the answer is kept per thread until the environment changes.
  static CMDataBaseTraceServices* current();

  // Whether the component trace of the database (component 1) is switched on.
  virtual int isDataBaseTraceActive() const = 0;
  // The internal trace table of the configuration's database; null without a database.
  virtual CMDataBase_InternalTraceTable* getDataBaseInternalTrace() = 0;
};
