#pragma once
// TestLocator: the table-probe entries of a locator, as the front end registers them with
// the host: a directory table's own, or the locator frame driving a test's own table class.

#include "host/sqlfront/table_probe.h"

struct ZebLocatorDescription;
struct ZebTableClass;

namespace zebtest {

// Locator entries that lead into the locator frame with the description and the table
// class last given to `use` (a test's own table class, or a directory row with it).
class TestLocator {
 public:
  static zebhost::sqlfront::probe::LocatorEntries use(const ZebLocatorDescription& description,
                                                      const ZebTableClass& table);
  // The directory's own locator of that name (the class the table list holds for it).
  static zebhost::sqlfront::probe::LocatorEntries directory(const char* directoryName);
};

}  // namespace zebtest
