#pragma once
// CMImportData: one image of an export file, the externalized text of one stored
// record read back (or made from a record for the export).

#include "database/externalized_data.h"

class CMImportData : public CMExternalizedData {
 public:
  CMImportData() = default;
  explicit CMImportData(const char* text) : CMExternalizedData(text) {}
  explicit CMImportData(const CMReturnedDataRecord& record) : CMExternalizedData(record) {}
  CMImportData(const CMImportData&) = default;
  CMImportData& operator=(const CMImportData&) = default;
  ~CMImportData() override = default;
};
