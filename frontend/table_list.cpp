#include "frontend/table_list.h"

#include <cstring>

#include "frontend/lock_table.h"
#include "frontend/logon_table.h"
#include "frontend/navigation_table.h"
#include "frontend/property_table.h"

const std::vector<ZebTableClass>& zeb_TableClasses() {
  // One line per table: {directory name, &zeb_MakeTable<class>, &class::tableBinding,
  // &class::catalogue}.
  static const std::vector<ZebTableClass> classes = {
      {zebnav::kName, &zeb_MakeTable<zebnav>, &zebnav::tableBinding, &zebnav::catalogue},
      {zeblock::kName, &zeb_MakeTable<zeblock>, &zeblock::tableBinding, &zeblock::catalogue},
      {zebvers::kName, &zeb_MakeTable<zebvers>, &zebvers::tableBinding, &zebvers::catalogue},
      {zebprop::kName, &zeb_MakeTable<zebprop>, &zebprop::tableBinding, &zebprop::catalogue},
  };
  return classes;
}

const ZebTableClass* zeb_FindTableClass(const char* directoryName) {
  for (const ZebTableClass& table : zeb_TableClasses()) {
    if (std::strcmp(table.directoryName, directoryName) == 0) return &table;
  }
  return nullptr;
}
