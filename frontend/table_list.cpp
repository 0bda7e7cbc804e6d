/*
 * Builds the process's one list of table classes and finds a class in it by directory name. The
 * list is a function-local static, filled on the first call and handed out by const reference
 * after that. It is not changed once built, so a pointer to an entry stays good until the
 * program's static objects are destroyed.
 */
#include "frontend/table_list.h"

#include <cstring>

#include "frontend/actual_action_table.h"
#include "frontend/agent_tables.h"
#include "frontend/audit_tables.h"
#include "frontend/background_error_table.h"
#include "frontend/copy_move_table.h"
#include "frontend/discovery_tables.h"
#include "frontend/exchange_table.h"
#include "frontend/find_table.h"
#include "frontend/global_variable_table.h"
#include "frontend/group_topology_table.h"
#include "frontend/item_action_table.h"
#include "frontend/lock_table.h"
#include "frontend/logon_table.h"
#include "frontend/navigation_table.h"
#include "frontend/object_list_table.h"
#include "frontend/property_table.h"
#include "frontend/prototype_use_table.h"
#include "frontend/replicate_table.h"
#include "frontend/schedule_result_tables.h"
#include "frontend/schedule_tables.h"
#include "frontend/selection_tables.h"
#include "frontend/topology_table.h"

// zeb_TableClassOf takes addresses of templates instantiated for the class, so a class named here
// needs its full definition from one of the includes above.
const std::vector<ZebTableClass>& zeb_TableClasses() {
  // One line per table, in the order docs/tables.md lists them.
  static const std::vector<ZebTableClass> classes = {
      zeb_TableClassOf<zebnav>(),
      zeb_TableClassOf<zeblock>(),
      zeb_TableClassOf<zebvers>(),
      zeb_TableClassOf<zebglvar>(),
      zeb_TableClassOf<zebadap>(),
      zeb_TableClassOf<zebexim>(),
      zeb_TableClassOf<zebobj>(),
      zeb_TableClassOf<zebfind>(),
      zeb_TableClassOf<zebberr>(),
      zeb_TableClassOf<zebaudit>(),
      zeb_TableClassOf<zebadac>(),
      zeb_TableClassOf<zebaddd>(),
      zeb_TableClassOf<zebprop>(),
      zeb_TableClassOf<zebptpgy>(),
      zeb_TableClassOf<zebmuse>(),
      zeb_TableClassOf<zebsutgt>(),
      zeb_TableClassOf<zebsust>(),
      zeb_TableClassOf<zebupdt>(),
      zeb_TableClassOf<zebuprun>(),
      zeb_TableClassOf<zebagent>(),
      zeb_TableClassOf<zebagatr>(),
      zeb_TableClassOf<zebvalid>(),
      zeb_TableClassOf<zebdiscr>(),
      zeb_TableClassOf<zebafunc>(),
      zeb_TableClassOf<zebtplgy>(),
      zeb_TableClassOf<zebcpymv>(),
      zeb_TableClassOf<zebrep>(),
      zeb_TableClassOf<zebmaker>(),
      zeb_TableClassOf<zebdscvy>(),
      zeb_TableClassOf<zebauth>(),
  };
  return classes;
}

// Compares whole names with regard to case and returns the first match. directoryName must not be
// null, because strcmp reads it. The result points into the static list, so the caller must not
// free it.
const ZebTableClass* zeb_FindTableClass(const char* directoryName) {
  for (const ZebTableClass& table : zeb_TableClasses()) {
    if (std::strcmp(table.directoryName, directoryName) == 0) return &table;
  }
  return nullptr;
}
