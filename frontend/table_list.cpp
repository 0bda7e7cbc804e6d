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

const std::vector<ZebTableClass>& zeb_TableClasses() {
  // One line per table: {directory name, &zeb_MakeTable<class>, &class::tableBinding,
  // &class::catalogue}.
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
      {zebagent::kName, &zeb_MakeTable<zebagent>, &zebagent::tableBinding, &zebagent::catalogue},
      {zebagatr::kName, &zeb_MakeTable<zebagatr>, &zebagatr::tableBinding, &zebagatr::catalogue},
      {zebvalid::kName, &zeb_MakeTable<zebvalid>, &zebvalid::tableBinding, &zebvalid::catalogue},
      {zebdiscr::kName, &zeb_MakeTable<zebdiscr>, &zebdiscr::tableBinding, &zebdiscr::catalogue},
      {zebafunc::kName, &zeb_MakeTable<zebafunc>, &zebafunc::tableBinding, &zebafunc::catalogue},
      {zebtplgy::kName, &zeb_MakeTable<zebtplgy>, &zebtplgy::tableBinding, &zebtplgy::catalogue},
      {zebcpymv::kName, &zeb_MakeTable<zebcpymv>, &zebcpymv::tableBinding, &zebcpymv::catalogue},
      {zebrep::kName, &zeb_MakeTable<zebrep>, &zebrep::tableBinding, &zebrep::catalogue},
      {zebmaker::kName, &zeb_MakeTable<zebmaker>, &zebmaker::tableBinding, &zebmaker::catalogue},
      {zebdscvy::kName, &zeb_MakeTable<zebdscvy>, &zebdscvy::tableBinding, &zebdscvy::catalogue},
      {zebauth::kName, &zeb_MakeTable<zebauth>, &zebauth::tableBinding, &zebauth::catalogue},
  };
  return classes;
}

const ZebTableClass* zeb_FindTableClass(const char* directoryName) {
  for (const ZebTableClass& table : zeb_TableClasses()) {
    if (std::strcmp(table.directoryName, directoryName) == 0) return &table;
  }
  return nullptr;
}
