#include "frontend/table_list.h"

#include <cstring>

const std::vector<ZebTableClass>& zeb_TableClasses() {
  // One line per table: {directory name, &zeb_MakeTable<class>, &class::tableBinding,
  // &class::catalogue}.
  static const std::vector<ZebTableClass> classes = {};
  return classes;
}

const ZebTableClass* zeb_FindTableClass(const char* directoryName) {
  for (const ZebTableClass& table : zeb_TableClasses()) {
    if (std::strcmp(table.directoryName, directoryName) == 0) return &table;
  }
  return nullptr;
}
