/*
 * Sends each write to the database under the id taken at construction; without a database the id
 * stays as default-constructed and every write answers 0.
 */
#include "database/db_work_unit.h"

CMDBWorkUnit::CMDBWorkUnit(CMWorkUnitDataBase* database) : database_(database) {
  if (database_ != nullptr) id_ = database_->registerWorkUnit();
}

int CMDBWorkUnit::insert(const CMReturnedDataRecord& record) {
  return database_ != nullptr ? database_->Put(record, id_) : 0;
}

int CMDBWorkUnit::update(const CMReturnedDataRecord& record) {
  return database_ != nullptr ? database_->Update(record, id_) : 0;
}

int CMDBWorkUnit::Delete(const CMReturnedDataRecord& record) {
  return database_ != nullptr ? database_->Delete(record, id_) : 0;
}
