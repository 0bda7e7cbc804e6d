#pragma once
// CMApplicationRegistry: the configuration's list of applications in registration
// order, and the loading of plug-in libraries. The framework application ("QJ", id 0)
// needs no library; every other product code loads the plug-in that its installed
// item names, by a bare name from the plug-in folder only (lib<name in lower case>.so),
// and calls its "DefineApplication" entry. Libraries are never unloaded.
// Owns every registered application and deletes it with itself. The application lock
// guards the list (shared for lookups, exclusive to append); safe from any thread.

#include <cstdarg>
#include <string>
#include <vector>

#include "foundation/config_mgr_lock.h"
#include "manager/application.h"
#include "manager/application_entry.h"
#include "manager/background_work_ports.h"

class CM_Log;
class CMAttributeSet;
class CMDefErrorSet;
class CMStorePort;

class CMApplicationRegistry : public CMApplicationsBackground {
 public:
  // Longest file name kept from the installed item, before the library's name is made.
  static constexpr std::size_t kMaxFileNameLength = 56;
  // Longest product code read from the installed item.
  static constexpr std::size_t kMaxProductCodeLength = 10;

  // `host` is handed to each plug-in's entry; `store` runs the backup function; `log`
  // takes messages 3 and 40; plug-ins load only from `pluginDirectory` (absolute).
  CMApplicationRegistry(CMApplicationHost& host, CMStorePort& store, CM_Log& log, std::string pluginDirectory);
  ~CMApplicationRegistry();
  CMApplicationRegistry(const CMApplicationRegistry&) = delete;
  CMApplicationRegistry& operator=(const CMApplicationRegistry&) = delete;

  // The setting "ZEB_PLUGIN_DIR", else the folder of the installed libraries.
  static std::string pluginDirectoryFromSettings();

  // Registers the application of an installed item: "QJ" makes the framework's own,
  // any other code loads the plug-in named by `fileName`. Null, with message 3 when the
  // library is refused or cannot be loaded, and silently when it has no entry or its
  // entry declines. `item` is told to the application.
  CMApplication* defineNewApplication(const char* productCode, const char* fileName,
                                      const CMInstalledApplication* item);
  // The same with the item's name (at most 10 characters) and file name (at most 56).
  CMApplication* defineNewApplication(const CMInstalledApplication& item);

  CMApplication* findApplication(int applicationId) const;
  // Case-sensitive; the first registered with that code.
  const CMApplication* findApplication(const char* productCode) const;
  const char* getApplicationName(int applicationId) const;
  // 0 (the framework's id) when no application has the code.
  int getApplicationId(const char* productCode) const;
  // What the application of the resource type (resource type / 4096) answers; 0 when it
  // is not registered.
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const;
  // The application's own numbered message with `count` text inserts.
  void sendApplicationSpecificMessage(int applicationId, int messageNumber, int count, ...) const;
  // The framework's application functions: 1 with a backup file name runs the backup;
  // anything else answers 6632. The result is appended to `errors`.
  unsigned executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& errors);

  // A snapshot of the registered applications in order (background passes, shutdown).
  std::vector<CMApplication*> applications() const;
  std::size_t size() const override;
  // Each application's periodic work, in list order (the background loop's pass).
  void backgroundProcessing() override;

 private:
  CMApplication* loadPlugin(const std::string& productCode, const std::string& fileName);

  CMApplicationHost& host_;
  CMStorePort& store_;
  CM_Log& log_;
  std::string pluginDirectory_;
  mutable CMConfigMgrLock lock_{"Application List Lock", 0};
  std::vector<CMApplication*> applications_;
};
