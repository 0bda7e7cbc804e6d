#pragma once
// The front end as the SQL front sees it: a library that `zebhost run` loads and asks
// for its tables once, before it listens. The library exports ZEB_FRONT_END_ENTRY, which
// is given the host's services (kept by the front end for its emitter, wake-ups and host
// values) and fills in its registration: the catalogue and, when it has no entry
// directory, each table's locator by table name and the emitter. A library that exports
// the directory's registration entry (ZEB_DIRECTORY_ENTRY) hands its locators, emitter
// and control entries over through the directory instead: the entry named as a table of
// the catalogue is that table's locator descriptor. Without a front end the front serves
// an empty catalogue: every table is unknown, and the statements drivers send still work.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/sqlfront/catalog.h"
#include "host/sqlfront/connection.h"
#include "host/sqlfront/entry_directory.h"
#include "host/sqlfront/table_probe.h"

namespace zebhost::sqlfront {

struct FrontEndRegistration {
  Catalog catalog;
  std::vector<std::pair<std::string, probe::LocatorEntries>> locators;  // by table name
  probe::Entry emitter = nullptr;
  // Called when a logged-on client connection has ended (FrontTables::connectionEnded).
  void (*connectionEnded)(std::uint64_t connectionId) = nullptr;
  // Called around the steps of a statement's table request (FrontTables::statementBegins).
  void (*statementBegins)() = nullptr;
  void (*statementPauses)(const std::function<void()>* wake) = nullptr;
  void (*statementEnds)() = nullptr;
};

// The control entries of the front end's directory, by the names it gives them; null
// where the directory has none (a front end without a directory has none at all).
struct ControlEntries {
  directory::TextEntry start = nullptr;         // kStartEntry
  directory::TextEntry command = nullptr;       // kCommandEntry
  directory::DiagnoseEntry diagnose = nullptr;  // kDiagnoseEntry
  directory::TextEntry backup = nullptr;        // kBackupEntry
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

  // Loads the library at `path` (absolute) and takes its registration and its directory:
  // false with `error` when it cannot be loaded, has no entry, refuses, hands over no
  // directory or a malformed one (a table's entry or the emitter's that is no whole
  // descriptor), or registers a table without a locator, one locator twice or a locator
  // of no table.
  bool load(const std::string& path, probe::HostServices& host, std::string& error);
  // Takes a registration made in-process.
  bool adopt(FrontEndRegistration registration, std::string& error);

  const FrontTables& tables() const { return tables_; }
  const ControlEntries& controls() const { return controls_; }

 private:
  // Calls the directory's registration entry and adds the locators and emitter the
  // directory gives to `registration`, its control entries to `controls`.
  static bool takeDirectory(directory::RegistrationEntry entry, FrontEndRegistration& registration,
                            ControlEntries& controls, std::string& error);

  FrontEndRegistration registration_;
  FrontTables tables_;
  ControlEntries controls_;
};

}  // namespace zebhost::sqlfront
