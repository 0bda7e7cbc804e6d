#pragma once
// The table list: the client tables whose classes exist, each with its class factory,
// its binding and its catalogue. The host serves exactly the catalogued tables
// (ZebFrontEndRegister hands it the catalogue of each), and a locator finds its class
// here by its directory name. Adding a table: its class with its column list in its own
// file pair in frontend/, and one line in the list in frontend/table_list.cpp.

#include <vector>

#include "frontend/table_catalogue.h"
#include "frontend/zebtables.h"
#include "host/sqlfront/catalog.h"

struct ZebTableClass {
  const char* directoryName;  // the locator's name, which is also the table's name
  ZebTableFactory make;
  const ZebTableBinding& (*binding)();
  zebhost::sqlfront::CatalogTable (*catalogue)();
};

// The entry of a table class, made from its name and column list.
template <typename Table>
ZebTableClass zeb_TableClassOf() {
  return {Table::kName, &zeb_MakeTable<Table>, &zeb_BindingOf<Table>, &zeb_CatalogueOf<Table>};
}

// Every table whose class exists.
const std::vector<ZebTableClass>& zeb_TableClasses();
// The class of a directory name, or null.
const ZebTableClass* zeb_FindTableClass(const char* directoryName);
