#include "manager/config_import.h"

#include <filesystem>

#include "database/import.h"
#include "manager/auto_import.h"
#include "manager/import_driver.h"

int CMConfigImport::autoImport() {
  CMImportService service(parts_);
  CMAutoImport import(parts_.configuration, service);
  return static_cast<int>(import.runAsBackground());
}

unsigned CMConfigImport::importFile(const std::string& path, std::size_t* imported) {
  if (imported != nullptr) *imported = 0;
  const std::filesystem::path file(path);
  std::string baseName = file.filename().string();
  if (char* suffix = CMFileImport::whereSuffixBegins(baseName.data())) {
    baseName.resize(static_cast<std::size_t>(suffix - baseName.data()));
  }
  const std::string directory = file.has_parent_path() ? file.parent_path().string() + "/" : std::string();

  CMImportService service(parts_);
  // The whole file is one unit: a refusal or a failure leaves nothing of it stored.
  const unsigned rc = service.importInOneUnit("CMConfiguration::importFile", [&]() -> unsigned {
    CMFileImport file(baseName.c_str(), directory.c_str());
    CMImportDriver import(&service);
    const unsigned result = import.importIntoConfiguration(file);
    if (imported != nullptr) *imported = import.itemsImported();
    return result;
  });
  // Nothing of a file whose unit backed out was imported, however far it got.
  if (rc != 0 && imported != nullptr) *imported = 0;
  return rc;
}
