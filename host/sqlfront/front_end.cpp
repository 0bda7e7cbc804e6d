/*
 * Loads a front-end library and builds from its registration the tables that the SQL front serves.
 * The library's registration entry runs first and fills the catalogue; its directory entry, when
 * exported, then adds locators and the emitter to the same registration. Last, adopt takes the
 * registration over and checks that tables and locators match one to one. A failing step ends the
 * load with its reason in the error text.
 */
#include "host/sqlfront/front_end.h"

#include "host/shared_library.h"

namespace zebhost::sqlfront {
namespace {

using directory::Descriptor;

// A word of 0 comes out as a null function pointer, which the locator check in takeDirectory
// relies on.
template <typename Function>
Function wordFunction(const Descriptor& descriptor, std::size_t word) {
  return reinterpret_cast<Function>(descriptor.words[word]);
}

// A function entry's target is the function itself.
template <typename Function>
Function entryFunction(const directory::Entry& entry) {
  return reinterpret_cast<Function>(const_cast<void*>(entry.target));
}

}  // namespace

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
  // The library stays loaded, so the directory's entries and descriptors stay valid.
  ControlEntries controls;
  // The directory is optional: a library without this symbol has to bring its locators and emitter
  // in the registration itself, and the control entries keep their defaults.
  if (auto directoryEntry =
          reinterpret_cast<directory::RegistrationEntry>(library.symbol(ZEB_DIRECTORY_ENTRY))) {
    if (!takeDirectory(directoryEntry, registration, controls, error)) {
      error = "the front end " + path + ": " + error;
      return false;
    }
  }
  // This has to follow the directory, since a table's locator may come from there and adopt
  // refuses a table without one.
  if (!adopt(std::move(registration), error)) return false;
  // Control entries are stored only after everything was accepted, so a failed load leaves the
  // earlier ones as they were.
  controls_ = controls;
  return true;
}

bool FrontEnd::takeDirectory(directory::RegistrationEntry entry, FrontEndRegistration& registration,
                             ControlEntries& controls, std::string& error) {
  // Must be open before the entry is called: without a scope on this thread wnlcnmnt refuses every
  // block.
  directory::RegistrationScope scope;
  const int rc = entry();
  // For a block without a name that the library answers with 8, the message becomes "cnt1entd
  // answered 8: the component block has no name".
  const std::string why = scope.refusal().empty() ? "" : ": " + scope.refusal();
  if (rc != 0) {
    error = ZEB_DIRECTORY_ENTRY " answered " + std::to_string(rc) + why;
    return false;
  }
  const directory::ComponentBlock* block = scope.block();
  // An answer of 0 does not prove that a block was taken: the library may never have called
  // wnlcnmnt, or may have ignored its refusal.
  if (block == nullptr) {
    error = ZEB_DIRECTORY_ENTRY " registered no entry directory" + why;
    return false;
  }
  for (std::uint32_t i = 0; i < block->entryCount; ++i) {
    const directory::Entry& e = block->entries[i];
    const std::string name(directory::entryName(e));
    // The target is read as a descriptor only where the name says one is there.
    const auto descriptorOf = [&e]() -> const Descriptor& {
      return *static_cast<const Descriptor*>(e.target);
    };
    if (name == directory::kStartEntry) {
      controls.start = entryFunction<directory::TextEntry>(e);
    } else if (name == directory::kCommandEntry) {
      controls.command = entryFunction<directory::TextEntry>(e);
    } else if (name == directory::kDiagnoseEntry) {
      controls.diagnose = entryFunction<directory::DiagnoseEntry>(e);
    } else if (name == directory::kBackupEntry) {
      controls.backup = entryFunction<directory::TextEntry>(e);
    } else if (name == directory::kEmitterEntry) {
      const Descriptor& descriptor = descriptorOf();
      if (!directory::isDescriptor(descriptor) || descriptor.words[directory::kWordProcess] == 0) {
        error = "the directory's entry " + name + " is no emitter descriptor";
        return false;
      }
      // Replaces an emitter that the registration entry may already have set.
      registration.emitter = wordFunction<probe::Entry>(descriptor, directory::kWordProcess);
    } else if (registration.catalog.table(name) != nullptr) {
      const Descriptor& descriptor = descriptorOf();
      const probe::LocatorEntries locator{
          wordFunction<probe::Entry>(descriptor, directory::kWordSetUp),
          wordFunction<probe::Entry>(descriptor, directory::kWordProcess),
          wordFunction<probe::Entry>(descriptor, directory::kWordTearDown)};
      if (!directory::isDescriptor(descriptor) || locator.setUpLocate == nullptr ||
          locator.processLocate == nullptr || locator.tearDownLocate == nullptr) {
        error = "the directory's entry for the table " + name + " is no locator descriptor";
        return false;
      }
      // Added to the locators registered directly; a table that gets one both ways is refused
      // later by adopt as having two.
      registration.locators.emplace_back(name, locator);
    }
    // Any other entry is the locator of a table the catalogue does not offer: not served.
  }
  return true;
}

bool FrontEnd::adopt(FrontEndRegistration registration, std::string& error) {
  registration_ = std::move(registration);
  tables_ = FrontTables();
  // Taken from the member after the move, not from the parameter: this pointer and the table
  // pointers below refer into registration_ and hold only while its catalogue stays unchanged.
  tables_.catalog = &registration_.catalog;
  tables_.emitter = registration_.emitter;
  tables_.connectionEnded = registration_.connectionEnded;
  tables_.statementBegins = registration_.statementBegins;
  tables_.statementPauses = registration_.statementPauses;
  tables_.statementEnds = registration_.statementEnds;
  for (const auto& [name, locator] : registration_.locators) {
    const CatalogTable* table = registration_.catalog.table(name);
    if (table == nullptr || locator.setUpLocate == nullptr || locator.processLocate == nullptr ||
        locator.tearDownLocate == nullptr) {
      error = "the front end registers a locator for \"" + name +
              "\" that is no whole locator of a table";
      return false;
    }
    // Tables are compared by address, which works because both pointers come from the same
    // catalogue.
    if (tables_.find(table) != nullptr) {
      error = "the front end registers two locators for the table \"" + name + "\"";
      return false;
    }
    tables_.tables.push_back(RegisteredTable{table, locator});
  }
  // The reverse check: with tables A and B and a locator for A alone, the loop above passes and
  // this one reports B.
  for (const CatalogTable& table : registration_.catalog.tables()) {
    if (tables_.find(&table) == nullptr) {
      error = "the front end registers the table \"" + table.name + "\" without its locator";
      return false;
    }
  }
  // A front end that offers no tables has no rows to emit and may go without an emitter.
  if (!tables_.tables.empty() && tables_.emitter == nullptr) {
    error = "the front end registers tables without an emitter";
    return false;
  }
  return true;
}

}  // namespace zebhost::sqlfront
