#include "manager/opened_data_base.h"

#include "database/data_base.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"

CMOpenedDataBase::CMOpenedDataBase(CMBackgroundPort& background) : background_(background) {}

CMOpenedDataBase::~CMOpenedDataBase() = default;

void CMOpenedDataBase::diagDump() const {
  if (const CMDataBase* database = get()) database->diagDump();
}

CMReturnCode CMOpenedDataBase::backup(const char* fileName, CMSubstitutionText* text) {
  CMDataBase* database = get();
  if (database == nullptr) return CMReturnCode();
  // A failure the database thread meets is a background error of that thread, whose
  // operation it carries.
  auto postFailure = [this](unsigned rc) {
    background_.postBackgroundError(CMBackgroundError(CMReturnCode(rc), nullptr), 0);
  };
  return CMReturnCode(database->backup(fileName, text, postFailure));
}
