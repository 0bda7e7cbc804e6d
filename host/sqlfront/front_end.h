#pragma once
// The front end as the SQL front sees it: a library that `zebhost run` loads and asks
// for its tables once, before it listens. The library exports ZEB_FRONT_END_ENTRY, which
// is given the host's services (kept by the front end for its emitter and wake-ups) and
// fills in its registration: the catalogue, each table's locator by table name, and the
// emitter. Without a front end the front serves an empty catalogue: every table is
// unknown, and the statements drivers send still work.

#include <string>
#include <utility>
#include <vector>

#include "host/sqlfront/catalog.h"
#include "host/sqlfront/connection.h"
#include "host/sqlfront/table_probe.h"

namespace zebhost::sqlfront {

struct FrontEndRegistration {
  Catalog catalog;
  std::vector<std::pair<std::string, probe::LocatorEntries>> locators;  // by table name
  probe::Entry emitter = nullptr;
};

// The entry's name and type: 0 when the registration was filled in.
#define ZEB_FRONT_END_ENTRY "ZebFrontEndRegister"
using FrontEndRegisterFunction = int (*)(probe::HostServices* host,
                                         FrontEndRegistration* registration);

// The registered front end, made into the tables the connections serve.
class FrontEnd {
 public:
  FrontEnd() { tables_.catalog = &registration_.catalog; }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // Loads the library at `path` (absolute) and takes its registration: false with
  // `error` when it cannot be loaded, has no entry, refuses, or registers a table without
  // a locator or a locator of no table.
  bool load(const std::string& path, probe::HostServices& host, std::string& error);
  // Takes a registration made in-process.
  bool adopt(FrontEndRegistration registration, std::string& error);

  const FrontTables& tables() const { return tables_; }

 private:
  FrontEndRegistration registration_;
  FrontTables tables_;
};

}  // namespace zebhost::sqlfront
