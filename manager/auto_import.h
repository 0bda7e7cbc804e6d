#pragma once
// CMAutoImport: at start-up, imports every export file placed in the import folder
// (ZEB_IMPORT_DIR, default "import" in the data folder) that has not been imported
// before, in case-insensitive order of the base names. Each file is one work unit with
// the record that marks it imported (CMAutoImportedData, named with the upper-cased
// base name), so a file is imported whole and once, or not at all and tried again at
// the next start. Runs on one thread, the background loop's import thread.

#include <functional>
#include <string>
#include <vector>

class CMConfigurationPorts;
class CMImportTarget;
class CMStorePort;

// The bracket of one file's import, for the import command and the automatic import
// alike: the file is one work unit. `body` runs under a recovery frame (trace unit and
// function name given; an exception answers its code, widened), the unit commits only
// when the body answered 0 and is backed out otherwise, and the target then learns
// whether the unit committed, so that a backed-out unit takes its items out of memory
// too. 0; the body's code; or cmrc::kNotStored (widened) when the commit was refused.
unsigned importInOneUnit(CMStorePort& store, CMImportTarget& target, const char* unit, const char* function,
                         const std::function<unsigned()>& body);

class CMAutoImport {
 public:
  // getAutoImportFileNames: no import file could be listed.
  static constexpr unsigned kNoImportFiles = 6036;
  // The background operation the import's errors name.
  static constexpr int kBackgroundOperation = 7;

  CMAutoImport(CMConfigurationPorts& configuration, CMImportTarget& target)
      : configuration_(configuration), target_(target) {}

  // The import folder with a trailing separator, read from the setting at each call.
  static std::string getImportDataPathName();
  // The base names of the import files, in case-insensitive order: 0, or kNoImportFiles
  // widened (message 43) when none can be listed.
  unsigned getAutoImportFileNames(std::vector<std::string>& names) const;
  // Imports every file not yet recorded; the listing's failure, else 0. A file whose
  // import fails is posted as a background error (auto import) with its code.
  unsigned autoImport();
  // autoImport with the calling thread working as background for it; what escapes is
  // posted as a background error. The code of autoImport, or of what escaped.
  unsigned runAsBackground();
  // The thread entry: runAsBackground.
  static int RunAutoImportAsThread(void* autoImport, class CMThread* thread);

 private:
  // One file in its own work unit: 0 when imported and recorded; a record the file was
  // refused for is said in `refusal`.
  unsigned importFile(const std::string& baseName, const std::string& directory, std::string& refusal);

  CMConfigurationPorts& configuration_;
  CMImportTarget& target_;
};
