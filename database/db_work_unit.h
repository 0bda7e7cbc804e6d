#pragma once
// CMWorkUnitDataBase: what a unit of database work needs of the database: an
// identifier for each new unit and the writes of one record under a unit's id. The
// configuration database implements it; calls are safe from any thread.
//
// CMDBWorkUnit: base of every unit of database work. A unit made with a database is
// registered with it from birth and keeps the id it was given for life; a unit without
// one accepts writes and does nothing. Commit and back-out are the subclass's. Not
// locked: one thread uses a unit at a time. The database is not owned.

#include "objectmodel/data_base_record.h"
#include "database/work_unit_id.h"

class CMWorkUnitDataBase {
 public:
  virtual ~CMWorkUnitDataBase() = default;
  // The next identifier, never handed out before while the process runs.
  virtual CMWorkUnitId registerWorkUnit() = 0;
  // Each answers 1 when the write was done, 0 when not.
  virtual int Put(const CMReturnedDataRecord& record, const CMWorkUnitId& id) = 0;
  virtual int Update(const CMReturnedDataRecord& record, const CMWorkUnitId& id) = 0;
  virtual int Delete(const CMReturnedDataRecord& record, const CMWorkUnitId& id) = 0;
};

class CMDBWorkUnit {
 public:
  // No database and the null id: writes are accepted and dropped.
  CMDBWorkUnit() = default;
  // Registers with `database` when there is one.
  explicit CMDBWorkUnit(CMWorkUnitDataBase* database);
  CMDBWorkUnit(const CMDBWorkUnit&) = default;
  CMDBWorkUnit& operator=(const CMDBWorkUnit&) = default;
  virtual ~CMDBWorkUnit() = default;

  const CMWorkUnitId& getWUnit() const { return id_; }
  CMWorkUnitDataBase* getDataBase() const { return database_; }
  int IsWorkUnitRegistered() const { return 1; }

  // The database's write of the record under this unit's id, and its answer; 0 without
  // a database.
  int insert(const CMReturnedDataRecord& record);
  int update(const CMReturnedDataRecord& record);
  int Delete(const CMReturnedDataRecord& record);

  // A plain unit has nothing to finish or take back: its writes went straight to the
  // database. Units that queue their writes finish them here.
  virtual int commit() { return 1; }
  virtual int backout() { return 1; }

 private:
  CMWorkUnitDataBase* database_ = nullptr;
  CMWorkUnitId id_;
};
