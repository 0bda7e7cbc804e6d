#pragma once
// The catalogue entry of a client table, made from the table class's binding so that what
// the SQL front lets a client filter on and what the table reads can never disagree: the
// output columns in order, each named by the table, with the type the binding gives it;
// a column whose name is one of the binding's index columns is an index column and takes
// values as long as that index column's. Other text columns are as long as their row
// field holds without its NUL.

#include <initializer_list>

#include "frontend/zebtables.h"
#include "host/sqlfront/catalog.h"

// `names` names the output columns in order, one per column of the binding.
zebhost::sqlfront::CatalogTable zeb_CatalogueOf(const char* tableName, const ZebTableBinding& binding,
                                                std::initializer_list<const char*> names);
