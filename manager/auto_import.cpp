#include "manager/auto_import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "database/auto_imported_data.h"
#include "database/import.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "host/confined_file.h"
#include "host/trace.h"
#include "manager/import_driver.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMAI";
constinit const zebhost::TraceUnit kTrace(kUnit);
constexpr int kNoFilesMessage = 43;
constexpr int kImportedMessage = 42;
// What the platform answers when a search finds no file.
constexpr int kFileNotFound = 2;

std::string upperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool lessIgnoringCase(const std::string& a, const std::string& b) { return upperCased(a) < upperCased(b); }

// Beyond the numbered catalogue (1-99 are taken), which has no text for a refused file.
constexpr const char* kRefusedText =
    "ZEBCM102E Auto Import of file %s refused - RC = %X%s; it is tried again at every start, "
    "and said again only when the file changes";

// A refused file is said on the console once, not at every start that tries it again:
// the import folder keeps a mark ".NAME.refused" holding the size and time of the file
// that was refused, so a file put there anew is said again. A file that imports loses
// its mark.
std::filesystem::path refusalMark(const std::string& directory, const std::string& baseName) {
  return std::filesystem::path(directory) / ("." + baseName + ".refused");
}

// The base name of an import file's name; empty for any other file.
std::string importBaseName(std::string name) {
  if (!CMFileImport::isImportFile(name.c_str())) return {};
  name.resize(static_cast<std::size_t>(CMFileImport::whereSuffixBegins(name.data()) - name.data()));
  return name;
}

// The size and modification time of the import file of `baseName`; empty when unknown.
std::string fileStamp(const std::string& directory, const std::string& baseName) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (importBaseName(entry.path().filename().string()) != baseName) continue;
    const auto size = entry.file_size(error);
    const auto time = entry.last_write_time(error);
    if (error) return {};
    return std::to_string(size) + " " + std::to_string(time.time_since_epoch().count());
  }
  return {};
}

// Says the refusal unless the mark shows this very file was said already.
void announceRefusal(const std::string& directory, const std::string& baseName, unsigned rc,
                     const std::string& why) {
  const std::filesystem::path mark = refusalMark(directory, baseName);
  const std::string stamp = fileStamp(directory, baseName);
  std::string said;
  std::ifstream in(mark, std::ios::binary);
  std::getline(in, said);
  if (!stamp.empty() && said == stamp) return;
  CM_Log::process().LogErrorText(kRefusedText, baseName.c_str(), rc, why.empty() ? "" : (" (" + why + ")").c_str());
  std::ofstream(mark, std::ios::binary | std::ios::trunc) << stamp << '\n';
}

}  // namespace

std::string CMAutoImport::getImportDataPathName() {
  std::string path = zebhost::confinedDirectory("ZEB_IMPORT_DIR", "import").string();
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

unsigned CMAutoImport::getAutoImportFileNames(std::vector<std::string>& names) const {
  const std::filesystem::path directory = getImportDataPathName();
  std::error_code error;
  std::filesystem::directory_iterator walk(directory, error);
  for (; !error && walk != std::filesystem::directory_iterator(); walk.increment(error)) {
    if (!walk->is_regular_file(error)) continue;
    if (std::string name = importBaseName(walk->path().filename().string()); !name.empty()) names.push_back(name);
  }
  if (names.empty()) {
    CM_Log::process().LogMessage(kNoFilesMessage, error ? error.value() : kFileNotFound);
    return cmrc::wideIfBare(kNoImportFiles);
  }
  std::stable_sort(names.begin(), names.end(), lessIgnoringCase);
  return 0;
}

unsigned CMAutoImport::autoImport() {
  CMTraceScope trace(kTrace, "CMAutoImport::autoImport", kTraceLevelPublic);
  std::vector<std::string> names;
  if (const unsigned rc = getAutoImportFileNames(names); rc != 0) return rc;
  const std::string directory = getImportDataPathName();
  for (const std::string& name : names) {
    if (kTrace.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kUnit, "Attempting to import file %s", name.c_str());
    const std::string recordName = upperCased(name);
    if (target_.findByName(recordName.c_str(), CMObjectType(CMObjectType::kAutoImportedData)) != nullptr) {
      if (kTrace.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kUnit, "Import file %s already processed", name.c_str());
      continue;
    }
    std::string why;
    if (const unsigned rc = importFile(name, directory, why); rc != 0) {
      // Not recorded, so the next start tries it again; the operator learns why now.
      zebhost::tracePrintf(kUnit, "Import of file %s failed - RC = %X", name.c_str(), rc);
      announceRefusal(directory, name, rc, why);
      configuration_.background().postBackgroundError(
          CMBackgroundError(CMReturnCode(rc), nullptr,
                            {.operation = CMBackgroundError::kAutoImport}),
          1);
    }
  }
  return 0;
}

unsigned importInOneUnit(CMStorePort& store, CMImportTarget& target, const char* unit, const char* function,
                         const std::function<unsigned()>& body) {
  store.getWorkUnit();
  const unsigned rc = runRecoveryScope(unit, function, body, [](const CMException& caught) -> unsigned {
    return cmrc::wideIfBare(static_cast<unsigned>(caught));
  });
  // A refusal or a failure leaves nothing of the unit stored.
  const int committed = store.doneWithWorkUnit(rc == 0 ? 1 : 0);
  target.endOfImportUnit(rc == 0 && committed != 0 ? 1 : 0);
  return rc != 0 ? rc : (committed != 0 ? 0u : cmrc::wide(cmrc::kNotStored));
}

unsigned CMAutoImport::importFile(const std::string& baseName, const std::string& directory, std::string& refusal) {
  // The file and its record are one unit: a failure leaves neither behind.
  const unsigned rc = importInOneUnit(
      configuration_.store(), target_, kUnit, "CMAutoImport::autoImport", [&]() -> unsigned {
        CMFileImport file(baseName.c_str(), directory.c_str());
        CMImportDriver driver(&target_);
        if (const unsigned imported = driver.importIntoConfiguration(file); imported != 0) {
          refusal = driver.refusal();
          return imported;
        }
        const CMItemMade created = configuration_.items().createNewItem(
            {.type = CMObjectType::kAutoImportedData, .checkAffinity = true});
        auto* record = dynamic_cast<CMAutoImportedData*>(created.item);
        if (created.item != nullptr) target_.madeInImportUnit(created.item->getHandle());
        if (record == nullptr) return created.codeOr(cmrc::kNotStored);
        record->rename(upperCased(baseName).c_str());
        record->setTimeImported();
        if (record->updateDataBase(0) == 0) return cmrc::wide(cmrc::kNotStored);
        return 0;
      });
  if (rc == 0) {
    CM_Log::process().LogMessage(kImportedMessage, baseName.c_str());
    std::error_code ignored;
    std::filesystem::remove(refusalMark(directory, baseName), ignored);
  }
  return rc;
}

unsigned CMAutoImport::runAsBackground() {
  CMBackgroundPort& background = configuration_.background();
  background.indicateBackgroundThread();
  background.setBackgroundOperation(kBackgroundOperation, nullptr);
  const unsigned rc = runRecoveryScope(
      kUnit, "RunAutoImportAsThread", [&]() -> unsigned { return autoImport(); },
      [](const CMException& caught) -> unsigned { return cmrc::wideIfBare(static_cast<unsigned>(caught)); });
  if (rc != 0 && rc != cmrc::wideIfBare(kNoImportFiles)) {
    background.postBackgroundError(CMBackgroundError(CMReturnCode(rc), nullptr), 1);
  }
  return rc;
}

int CMAutoImport::RunAutoImportAsThread(void* argument, CMThread*) {
  static_cast<CMAutoImport*>(argument)->runAsBackground();
  return 0;
}
