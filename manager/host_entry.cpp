// The host program's commands over the configuration: each starts the configuration on
// the calling thread (the host thread) with the host's SQL path, does its one thing,
// quiesces and answers the process exit status. The host program finds the table with
// dlsym, so the host layer never includes the manager.

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/data_base.h"
#include "database/data_base_backup.h"
#include "database/data_base_restore.h"
#include "database/export.h"
#include "database/grv_database.h"
#include "database/import.h"
#include "foundation/return_code.h"
#include "foundation/thread_manager.h"
#include "host/confined_file.h"
#include "host/console.h"
#include "host/data_directory.h"
#include "host/host_commands.h"
#include "host/terminal_progress.h"
#include "manager/config_import.h"
#include "manager/configuration.h"
#include "manager/configuration_settings.h"
#include "manager/global_variables.h"
#include "manager/quiesce_control.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr const char* kServerInfo = "zebhost";

// The store every command opens: the one `run` starts through the front end.
std::string dataBaseName() { return CMConfigurationSettings::dataBasePrefixOf(zebhost::findSetting("ZEB_DBPREFX")); }

// The configuration for the life of one command; the quiesce runs on every way out, so
// messages 33 and 34 close each command the configuration started.
class HostConfiguration {
 public:
  HostConfiguration()
      : configuration_(std::make_unique<CMConfiguration>(dataBaseName().c_str(), kServerInfo, nullptr,
                                                         CMConfiguration::hostSQLPath())) {}
  ~HostConfiguration() {
    // A shutdown carried out already (the background loop completes its own) keeps the
    // code it stopped with.
    if (configuration_->isQuiesceComplete()) return;
    configuration_->startQuiesce(CMReturnCode(static_cast<int>(cmrc::kQuiesceStop)));
    configuration_->completeQuiesce();
  }
  HostConfiguration(const HostConfiguration&) = delete;
  HostConfiguration& operator=(const HostConfiguration&) = delete;

  // True when start-up loaded the configuration; otherwise says where it stopped.
  bool started() const {
    if (configuration_->isConfigOK() && configuration_->getStartStep() == CMConfiguration::kStarted) return true;
    std::fprintf(stderr, "zebhost: the configuration did not start (start-up step %d)\n",
                 static_cast<int>(configuration_->getStartStep()));
    return false;
  }
  CMConfiguration& operator*() const { return *configuration_; }
  CMConfiguration* operator->() const { return configuration_.get(); }

 private:
  std::unique_ptr<CMConfiguration> configuration_;
};

int run(const ZebHostRun* host) {
  HostConfiguration configuration;
  if (!configuration.started()) return 1;
  // A stop signal asks for the normal shutdown; the loop sees it and completes it.
  std::thread stopper([&] {
    if (host->waitForStop() != 0 && !configuration->isQuiescing()) {
      configuration->startQuiesce(CMReturnCode(static_cast<int>(cmrc::kQuiesceStop)));
    }
  });
  // The loop takes the files waiting in the import folder at its start, registers the
  // node and runs until the shutdown.
  configuration->runBackground();
  host->cancelWait();
  stopper.join();
  const CMReturnCode code = CMQuiesceControl::getTerminationReturnCode();
  if (code.getErrorCode() != cmrc::kQuiesceStop) {
    std::fprintf(stderr, "zebhost: the configuration manager stopped with return code %u\n",
                 static_cast<unsigned>(code.getErrorCode()));
    return 1;
  }
  return 0;
}

int countItem(CMConfigItem* item, void* context) {
  ++(*static_cast<std::map<int, long>*>(context))[static_cast<int>(item->getType().getType())];
  return 0;
}

// Items in memory per object type.
std::map<int, long> itemCounts(CMConfiguration& configuration) {
  std::map<int, long> counts;
  configuration.directory().forEach(countItem, &counts, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait,
                                    CMConfiguration::kAllConfig);
  return counts;
}

int check() {
  HostConfiguration configuration;
  if (!configuration.started()) return 1;
  const std::map<int, long> counts = itemCounts(*configuration);
  char version[16] = {};
  if (configuration->applications().getProductVersion(CMConfiguration::kProductCode, version, sizeof version)) {
    std::printf("product version %s\n", version);
  } else {
    std::printf("product version not stored\n");
  }
  for (const auto& [type, count] : counts) std::printf("object type %d: %ld items\n", type, count);
  return 0;
}

// A name with a folder in it is refused before anything starts, in words: the file always
// lies in its own folder, and the system's message could only give an error code.
bool refusedAsNotBare(const char* command, const char* name, const std::filesystem::path& folder,
                      const char* how = "written to") {
  if (zebhost::isBareFileName(name)) return false;
  std::fprintf(stderr,
               "zebhost: %s %s refused: give a bare file name (no folder, no leading \".\"); "
               "the file is %s %s\n",
               command, name, how, folder.c_str());
  return true;
}

int exportTo(const char* name) {
  if (refusedAsNotBare("export", name, CMFileExport::directory())) return 1;
  HostConfiguration configuration;
  if (!configuration.started()) return 1;
  // Only the stored variables: the built-in per-item ones are no user variables.
  CMSymParmSet globals;
  configuration->getGlobalVariables().getStoredVariables(globals);
  // The stored items and the root: the total the progress line counts towards.
  std::size_t expected = 1;
  for (const auto& [type, count] : itemCounts(*configuration)) {
    if (CMObjectType(type).isPersistent()) expected += static_cast<std::size_t>(count);
  }
  CMFileExport file(configuration->store().getDataBase(), globals, name, expected);
  zebhost::TerminalProgress progress(zebhost::console(), std::string("export ") + name);
  file.setProgressReport(&progress);
  const unsigned rc = file.exportFromConfiguration();
  progress.finish();
  if (rc != 0) {
    std::fprintf(stderr, "zebhost: export %s failed (return code %u)\n", name, rc);
    return 1;
  }
  std::printf("exported %zu records to %s\n", file.imagesWritten(), (CMFileExport::directory() / name).c_str());
  return 0;
}

// Why an import refused its file, in the operator's words.
const char* importRefusal(unsigned rc) {
  switch (CMReturnCode(rc).getErrorCode()) {
    case CMFileImport::kFileNotOpened:
      return "the file cannot be opened";
    case CMFileImport::kNotExportFile:
      return "the file is not an export file";
    case CMReturnCode::kNotStored:
      return "the imported items could not be stored";
    default:
      return "the import failed";
  }
}

int importFile(const char* path) {
  HostConfiguration configuration;
  if (!configuration.started()) return 1;
  CMConfigImport& imports = configuration->imports();
  // The file's items are committed with a mark, which goes once they are all stored. A
  // mark still there means an earlier import of this very file was committed but not
  // applied, and this start completed it: importing it again would make every item twice.
  const std::string mark = CMConfigImport::pendingMarkOf(path);
  if (!mark.empty() && imports.hasPendingMark(mark)) {
    if (!imports.removePendingMark(mark)) {
      std::fprintf(stderr,
                   "zebhost: import %s: nothing imported: an earlier import of this file stored its items "
                   "already (completed at this start); its mark %s could not be removed\n",
                   path, mark.c_str());
      return 1;
    }
    std::printf(
        "import %s: nothing imported: an earlier import of this file was committed but stopped before its "
        "items were all stored, and this start completed it; its items are stored once\n",
        path);
    return 0;
  }
  std::size_t imported = 0;
  configuration->background().startRequest(&imported);
  const unsigned rc = imports.importFile(path, &imported, mark);
  configuration->background().endRequest(&imported);
  if (rc != 0) {
    std::fprintf(stderr, "zebhost: import %s failed (return code %u: %s); nothing was imported\n", path, rc,
                 imports.refusal().empty() ? importRefusal(rc) : imports.refusal().c_str());
    return 1;
  }
  // The committed unit reaches the store on the database thread; a write the store
  // refuses stops the configuration then (message 41), after the import has returned.
  // The unit stays committed: the next start applies it whole.
  if (CMDataBase* database = configuration->getRealDataBase()) database->waitForQueuedWrites();
  if (configuration->isQuiescingBecauseOfError()) {
    std::fprintf(stderr,
                 "zebhost: import %s not completed: its %zu items are committed, but the store refused a write "
                 "of them (the messages above say why) and the configuration stopped with return code %u; the "
                 "next start of the configuration (by any command) stores them all once the store takes writes "
                 "again, and an import of this file then imports nothing more\n",
                 path, imported, static_cast<unsigned>(CMQuiesceControl::getTerminationReturnCode().getErrorCode()));
    return 1;
  }
  // Stored whole: the file may be imported again on purpose.
  if (!mark.empty()) (void)imports.removePendingMark(mark);
  std::printf("imported %zu items from %s\n", imported, path);
  return 0;
}

int backup(const char* name) {
  if (refusedAsNotBare("backup", name, CMDataBaseBackup::directory())) return 1;
  HostConfiguration configuration;
  if (!configuration.started()) return 1;
  CMSubstitutionText text;
  // A written backup answers its own code (6631), not 0.
  const unsigned rc = configuration->store().databaseBackup(name, &text);
  if (rc != cmrc::wide(cmrc::kBackupDone)) {
    std::fprintf(stderr, "zebhost: backup %s failed (return code %u: %s)\n", name, rc, text.c_str());
    return 1;
  }
  std::printf("backup written to %s\n", (CMDataBaseBackup::directory() / name).c_str());
  return 0;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A folder of the data directory, named by the time, for the files of a damaged store.
std::filesystem::path setAsideFolder() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::filesystem::path base = zebhost::dataDirectory() / ("damaged-" + std::string(stamp));
  std::filesystem::path folder = base;
  std::error_code ignored;
  for (int n = 2; std::filesystem::exists(folder, ignored); ++n) folder = base.string() + "-" + std::to_string(n);
  return folder;
}

// Rebuilds the data file from the backup, then starts the configuration on it once: the
// start builds the alternate index from the data file and makes the name service and
// the log, so the store is whole when the command ends. What the restore made goes
// again when any step fails. A directory whose store is whole is never touched; the files
// of a damaged one are moved into a dated folder (never deleted) once the backup has read
// back whole, and the store is restored in their place.
int restore(const char* name) {
  if (refusedAsNotBare("restore", name, CMDataBaseBackup::directory(), "read from")) return 1;
  if (CMGRVDatabase::requestedBySettings()) {
    std::fprintf(stderr,
                 "zebhost: restore %s refused: a relational store is configured (VRFQJAPL or ZEB_GRV_NAME); "
                 "restore rebuilds the keyed files of the data directory only\n",
                 name);
    return 1;
  }
  const std::string store = dataBaseName();
  const std::string damage = CMDataBaseRestore::damageOf(store);
  if (const std::vector<std::string> present = CMDataBaseRestore::presentStoreFiles(store);
      !present.empty() && damage.empty()) {
    std::fprintf(stderr,
                 "zebhost: restore %s refused: the data directory %s holds a store already (%s), and its data file "
                 "is whole; restore only into a data directory without one, or over a damaged store; nothing was "
                 "changed\n",
                 name, zebhost::dataDirectory().c_str(), joined(present).c_str());
    return 1;
  }
  const std::filesystem::path file = CMDataBaseBackup::directory() / name;
  std::vector<CMDataBaseRestore::Record> records;
  std::string why;
  std::string warning;
  if (!CMDataBaseRestore::readBackupFile(file, records, &why, &warning)) {
    std::fprintf(stderr, "zebhost: restore %s refused: %s; nothing was written\n", name, why.c_str());
    return 1;
  }
  if (!warning.empty()) std::fprintf(stderr, "zebhost: restore %s: warning: %s\n", name, warning.c_str());
  if (!damage.empty()) {
    const std::filesystem::path folder = setAsideFolder();
    std::vector<std::string> moved;
    const bool setAside = CMDataBaseRestore::setAsideStoreFiles(store, folder, &moved, &why);
    std::printf("restore %s: the store is damaged: %s\n", name, damage.c_str());
    if (!moved.empty()) std::printf("restore %s: set aside %s in %s\n", name, joined(moved).c_str(), folder.c_str());
    std::fflush(stdout);
    if (!setAside) {
      std::fprintf(stderr, "zebhost: restore %s failed: %s; nothing was written\n", name, why.c_str());
      return 1;
    }
  }
  if (!CMDataBaseRestore::writeDataFile(store, records, &why)) {
    std::fprintf(stderr, "zebhost: restore %s failed: %s; nothing was left behind\n", name, why.c_str());
    return 1;
  }
  bool started = false;
  {
    HostConfiguration configuration;
    started = configuration.started();
  }
  if (!started) {
    CMDataBaseRestore::removeStoreFiles(store);
    std::fprintf(stderr, "zebhost: restore %s failed: the restored store did not start; its files were removed\n",
                 name);
    return 1;
  }
  std::printf("restored %zu records from %s into %s\n", records.size(), file.c_str(),
              zebhost::dataDirectory().c_str());
  return 0;
}

const ZebHostCommands kCommands{&run, &check, &exportTo, &importFile, &backup, &restore};

}  // namespace

// Every command reads here the settings that the manager would otherwise read only when
// some work first needs them, so that a value it cannot use is said whatever the command.
extern "C" __attribute__((visibility("default"))) const ZebHostCommands* ZebGetHostCommands() {
  CMThreadManager::getDefaultMaxExecutingThreads();
  return &kCommands;
}
