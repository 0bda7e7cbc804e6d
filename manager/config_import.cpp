/*
 * Imports configuration files, either through CMAutoImport or as one named file in a single unit.
 * A file's bytes give a mark name; importFile can store an item of that name together with the
 * file's contents, and the directory is later searched for it to tell whether that import was
 * committed.
 */
#include "manager/config_import.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "database/auto_imported_data.h"
#include "database/import.h"
#include "foundation/return_codes.h"
#include "host/keyed_record_checksum.h"
#include "manager/auto_import.h"
#include "manager/directory_role.h"
#include "manager/import_driver.h"
#include "manager/item_factory_role.h"

int CMConfigImport::autoImport() {
  CMImportService service(parts_);
  CMAutoImport import(parts_.configuration, service);
  return static_cast<int>(import.runAsBackground());
}

unsigned CMConfigImport::importFile(const std::string& path, std::size_t* imported, const std::string& pendingMark) {
  if (imported != nullptr) *imported = 0;
  refusal_.clear();
  const std::filesystem::path file(path);
  std::string baseName = file.filename().string();
  // The suffix pointer points into baseName's own buffer, so the offset is taken before the
  // resize. A path "in/site" gives directory "in/" and base name "site".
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
    refusal_ = import.refusal();
    // The mark is made inside the same unit and only after a clean import, so both are stored or
    // neither: a failure below backs out the file too.
    if (result != 0 || pendingMark.empty()) return result;
    const CMItemMade created =
        parts_.items.createNewItem({.type = CMObjectType::kAutoImportedData, .checkAffinity = true});
    auto* mark = dynamic_cast<CMAutoImportedData*>(created.item);
    // The unit is told of the new item before the cast is checked, so an item of another class is
    // known to it as well.
    if (created.item != nullptr) service.madeInImportUnit(created.item->getHandle());
    if (mark == nullptr) return created.codeOr(cmrc::kNotStored);
    mark->rename(pendingMark.c_str());
    mark->setTimeImported();
    // updateDataBase answers nonzero for success, the reverse of the return codes here.
    return mark->updateDataBase(0) != 0 ? 0u : cmrc::wide(cmrc::kNotStored);
  });
  // Nothing of a file whose unit backed out was imported, however far it got.
  if (rc != 0 && imported != nullptr) *imported = 0;
  return rc;
}

std::string CMConfigImport::pendingMarkOf(const std::string& path) {
  std::error_code error;
  std::string name = path;
  if (!std::filesystem::is_regular_file(name, error)) name += CMFileImport::getFileSuffix();
  std::ifstream in(name, std::ios::binary);
  if (!in) return {};
  std::uint32_t checksum = 0;
  std::uint64_t size = 0;
  std::vector<char> block(std::size_t{1} << 16);
  // A short last block fails the read yet still has bytes to count: 70000 bytes arrive as 65536,
  // then 4464.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    checksum = zebhost::extendChecksum(checksum, block.data(), got);
    size += got;
  }
  // An empty answer means no mark, which importFile accepts as a plain import.
  if (in.bad()) return {};
  char text[64];
  // Checksum 0x1A2B and size 70000 give "IMPORT-PENDING-00001A2B-70000"; the path plays no part,
  // so identical copies share a mark.
  std::snprintf(text, sizeof text, "IMPORT-PENDING-%08" PRIX32 "-%" PRIu64, checksum, size);
  return text;
}

bool CMConfigImport::hasPendingMark(const std::string& mark) {
  return parts_.directory.find(mark.c_str(), CMObjectType(CMObjectType::kAutoImportedData), CMResourceType(0)) !=
         nullptr;
}

bool CMConfigImport::removePendingMark(const std::string& mark) {
  CMConfigItem* item =
      parts_.directory.find(mark.c_str(), CMObjectType(CMObjectType::kAutoImportedData), CMResourceType(0));
  // An absent mark counts as removed, so repeating the call succeeds.
  return item == nullptr || item->deleteItem().ok();
}
