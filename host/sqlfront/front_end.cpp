#include "host/sqlfront/front_end.h"

#include "host/shared_library.h"

namespace zebhost::sqlfront {

bool FrontEnd::load(const std::string& path, probe::HostServices& host, std::string& error) {
  SharedLibrary library;
  if (!SharedLibrary::open(path, library, error)) return false;
  auto entry = reinterpret_cast<FrontEndRegisterFunction>(library.symbol(ZEB_FRONT_END_ENTRY));
  if (entry == nullptr) {
    error = path + " is no front end: it has no " ZEB_FRONT_END_ENTRY;
    return false;
  }
  FrontEndRegistration registration;
  const int rc = entry(&host, &registration);
  if (rc != 0) {
    error = "the front end " + path + " refused to register (" + std::to_string(rc) + ")";
    return false;
  }
  return adopt(std::move(registration), error);
}

bool FrontEnd::adopt(FrontEndRegistration registration, std::string& error) {
  registration_ = std::move(registration);
  tables_ = FrontTables();
  tables_.catalog = &registration_.catalog;
  tables_.emitter = registration_.emitter;
  for (const auto& [name, locator] : registration_.locators) {
    const CatalogTable* table = registration_.catalog.table(name);
    if (table == nullptr || locator.setUpLocate == nullptr || locator.processLocate == nullptr ||
        locator.tearDownLocate == nullptr) {
      error = "the front end registers a locator for \"" + name +
              "\" that is no whole locator of a table";
      return false;
    }
    tables_.tables.push_back(RegisteredTable{table, locator});
  }
  if (tables_.tables.size() != registration_.catalog.size() ||
      (!tables_.tables.empty() && tables_.emitter == nullptr)) {
    error = "the front end registers tables without their locators or without an emitter";
    return false;
  }
  return true;
}

}  // namespace zebhost::sqlfront
