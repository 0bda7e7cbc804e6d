/*
 * Routes the host's three locate calls into the locator frame through file-wide pointers, because
 * the entries are plain functions that carry no object of their own.
 */
#include "tests/support/test_locator.h"

#include <string>

#include "frontend/locator.h"

namespace probe = zebhost::sqlfront::probe;

namespace zebtest {

namespace {

// These point at the caller's objects, which must outlive the calls. A later use redirects entries
// handed out earlier too.
const ZebLocatorDescription* usedDescription = nullptr;
const ZebTableClass* usedTable = nullptr;

std::uint32_t setUpUsed(std::uint16_t id, probe::RequestBlock* block) {
  return zeb_SetUpLocate(*usedDescription, usedTable, id, block);
}
std::uint32_t processUsed(std::uint16_t id, probe::RequestBlock* block) {
  return zeb_ProcessLocate(*usedDescription, usedTable, id, block);
}
std::uint32_t tearDownUsed(std::uint16_t id, probe::RequestBlock* block) {
  return zeb_TearDownLocate(*usedDescription, usedTable, id, block);
}

}  // namespace

probe::LocatorEntries TestLocator::use(const ZebLocatorDescription& description, const ZebTableClass& table) {
  usedDescription = &description;
  usedTable = &table;
  return {&setUpUsed, &processUsed, &tearDownUsed};
}

// Names are compared by content, and an unknown name yields empty entries.
probe::LocatorEntries TestLocator::directory(const char* directoryName) {
  for (int i = 0; i < kZebLocatorCount; ++i) {
    if (zeb_Locators()[i].directoryName == std::string(directoryName)) return zeb_LocatorEntries(i);
  }
  return {};
}

}  // namespace zebtest
