#pragma once
// CMGlobalVariables: the configuration's global variables (named symbolic parameters
// every attribute value may refer to with "&NAME", and the carriers of the product-wide
// options), the saving of the configuration's global attributes, the access rules of
// their changes, and the symbolic-parameter set of one item. The options of naming and
// discovering managed systems are the agent layer's settings port (objectmodel/agent_port.h).
//
// The global attributes are one attribute set in the root record: attribute 9, the
// permanent next-handle counters (CMNextHandleTable), and attribute 1, the variables.
// Every save writes both in one atomic root write, whoever asked for it (a variable's
// change, the end of a work unit, the database's commit), so the stored counters and
// variables always come from one moment and a crash leaves the old or the new set.
//
// Owned by the configuration, which passes its global-variable lock (configuration lock
// 4), its next-handle table, root record, sessions, configuration-kind ownership,
// applications and shutdown state. The global-variable lock guards the set and the
// pending export. Saves are serialised by a save lock of the component's own, held for
// the whole write, so a save never overwrites a newer stored set with an older one;
// under it the handle-id lock and then the global-variable lock are each taken briefly
// (shared) to copy. A change releases the global-variable lock before it saves, so the
// save lock is never waited for while the set is held, and readers of the set (which
// may take item locks) never wait for a database write. Callers must not hold the
// handle-id lock, the global-variable lock or the database's locks when they change or
// save the variables. Safe from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "foundation/config_mgr_lock.h"
#include "foundation/return_code.h"
#include "manager/request_tracker_ports.h"

#include "objectmodel/agent_port.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/sym_parm.h"

class CMApplicationPort;
class CMAttributeSet;
class CMConfigItem;
class CMConfigurationKindOwnership;
class CMNextHandleTable;
class CMObjectType;
class CMRootAttributeStore;
class CMSessionPort;
class CMShutdownGate;

class CMGlobalVariables : public CMAgentSettingsPort, public CMGlobalAttributeSaver {
 public:
  // The security name whose profile decides who may change the variables.
  static constexpr const char* kSecurityName = "ADMIN.GLVAR";
  // The variable whose writing asks for an export of the configuration to its value.
  static constexpr const char* kExportVariable = "$$EXPORT";
  // Built-in parameters of getSymParms and their description codes.
  static constexpr int kDescriptionSystemName = 1;
  static constexpr int kDescriptionApplicationName = 2;
  static constexpr int kDescriptionHostName = 4;
  // Longest system name and host name that getSymParms hands out.
  static constexpr int kMaxBuiltInValue = 100;
  // Answers of the option getters.
  static constexpr int kDefaultAgentRetries = 20;
  // What a negative "ZEB_AGENT_RETRY" becomes.
  static constexpr int kMinimumAgentRetries = 1;
  enum _LogOption { kLogBefore = 1, kLogAfter = 2, kLogNone = 3 };
  enum _AutoDiscover { kDiscoverNone = 0, kDiscoverFirst = 1, kDiscoverEvery = 2 };

  CMGlobalVariables(CMConfigMgrLock& globalVariableLock, CMNextHandleTable& handles, CMRootAttributeStore& root,
                    CMSessionPort& sessions, CMConfigurationKindOwnership& ownership,
                    CMApplicationPort& applications, CMShutdownGate& shutdown);
  CMGlobalVariables(const CMGlobalVariables&) = delete;
  CMGlobalVariables& operator=(const CMGlobalVariables&) = delete;

  // Start-up: the variables from attribute 1 of the stored global attributes; every one
  // whose name is no product-option name becomes a user variable (kind 2).
  void loadGlobalVariables(const CMAttributeSet& storedGlobals);
  // Start-up's stamping of the system variables ("PRODNAME", "PRODVER", ...): inserts
  // the parameter or replaces the one of that name whatever its kind; the next save
  // writes it.
  void replaceGlobalVariable(const CMSymParm& parm);
  // The value of the variable into `value`; 0 when there is none.
  int getGlobalVariable(const char* name, std::string& value) const;

  // Writes the global attributes when they changed or when force is non-zero; nothing
  // once a shutdown has been asked for. A write the root record refuses leaves them
  // marked changed, so the next save writes them.
  void saveGlobalAttributes(int force) override;

  // Appends copies of every variable, then CFGSYSNM, HOSTNAME and APPLNAME for the item
  // (may be null), then the item's own getGlobalSymParms; nothing during shutdown.
  void getSymParms(CMSymParmSet& parms, const CMConfigItem* item) const;
  // Appends copies of the stored variables only (what an export carries).
  void getStoredVariables(CMSymParmSet& parms) const;
  // The built-in part of the above: CFGSYSNM, HOSTNAME and APPLNAME for the item (may be
  // null), then the item's own getGlobalSymParms.
  static void appendItemSymParms(CMSymParmSet& parms, const CMConfigItem* item, const CMApplicationPort& applications);
  // Adds copies of the parameters whose names are not yet present (import). No access
  // check, no ownership, no shutdown test.
  void mergeNewSymParms(const CMSymParmSet& parms);
  // The same for variables that a work unit stores itself: runs `commit` and adds them
  // when it answers non-zero, holding the save lock throughout so that no save writes
  // the stored set without them in between. The commit stored them: they need no save
  // of their own, so the save that follows a unit writes only what else changed.
  // Answers what `commit` answered.
  int mergeCommitted(const CMSymParmSet& parms, const std::function<int()>& commit);
  // Inserts or replaces a user variable (kinds 2 and 4 may be replaced) and saves. 0,
  // or the refusal: 6607 access, an ownership code, 6033 shutdown, 6034 a variable of
  // another kind (framework codes). The description may be null.
  unsigned updateGlobalVariable(const char* name, const char* value, const char* description);
  // Deletes a user variable (kind 2 only) and saves. 0, or 6607, an ownership code,
  // 6033, or 6034 when there is no such user variable.
  unsigned deleteGlobalVariable(const char* name);
  // 0 when the active session may change the variables: always with access checking
  // off; else when the profile of "ADMIN.GLVAR" allows the access or there is none.
  unsigned okToAccessGlobalVariables(CMAuthorizationRequest::_TypeOfAccessRequired access) const;
  // Grows by one with every successful change of the set.
  int getGlobalParmVersionCount() const { return version_.load(); }
  // The lock that serialises saves (diagnostics and tests).
  const CMConfigMgrLock& getSaveLock() const { return saveLock_; }

  // The export file name written to "$$EXPORT" and not yet exported; 0 when none.
  // takePendingExport also clears it (the export is starting).
  int getPendingExport(std::string& fileName) const;
  int takePendingExport(std::string& fileName);

  // The options (values compared exactly, with case); the agent layer reads those of
  // naming and discovering systems through its settings port.
  int uniqueManagedSystemNames() const override;      // "UNIQSYS" is "YES"
  int getLogOption() const;                           // "LOGOPT": BEFORE 1, AFTER 2, else 3
  int isDiscoverLite() const override;                // "DISCLITE" is "YES"
  int getAutoDiscover() const override;               // "AutoDiscover": EVERY 2, FIRST 1, else 0
  int getNumAgentRetries() const;                     // "ZEB_AGENT_RETRY": 20 when absent, 0 or no number; 1 when negative
  int getDynamicResourceGroupLimit() const override;  // "LIMIT_RG_SIZE", 0 unless a number
  int separateRGByPrefix() const override;            // "SEPARATE_RG_BY_PREFIX" is "Y"
  int prototypeCopyBuildsReference() const;           // "ZEB_COPY_PROTO_SEMANTICS" is "REF"
  // The name of the scheduled actions selection groups create for background work:
  // "BACKGROUND_ACTION", or "$BACKGROUND" when there is none.
  std::string getBackgroundSchedUpdateName() const;
  // Changes are validated as they are made.
  int isAutoValidate() const { return 1; }
  // 0 for managed-system groups and scheduled updates, whose names are unique.
  static int supportsDuplicateObjectNames(const CMObjectType& type);

 private:
  // The variable's value (present 0 and empty when there is none), read under the lock
  // held shared: the set's storage moves when a change inserts into it.
  std::string optionValue(const char* name, int& present) const;
  int optionIs(const char* name, const char* value) const;
  // Marks the attributes changed and counts the change (lock held exclusive).
  void recordChange();
  // Counts a change that is stored already (lock held exclusive).
  void countChange();
  // The change itself, under the lock held exclusive: the shutdown test, the kind rule,
  // the replacement; and the export request, kept whatever the result.
  CMReturnCode replaceUserVariable(const char* name, const char* value, std::unique_ptr<CMSymParm> parm);

  CMConfigMgrLock& lock_;
  CMConfigMgrLock saveLock_{"Global Attributes Save Lock", 0};
  CMNextHandleTable& handles_;
  CMRootAttributeStore& root_;
  CMSessionPort& sessions_;
  CMConfigurationKindOwnership& ownership_;
  CMApplicationPort& applications_;
  CMShutdownGate& shutdown_;
  CMSymParmSet globals_;       // under the lock
  std::string pendingExport_;  // under the lock
  // Set with a pending export's name, cleared when it is taken: read without the lock.
  std::atomic<bool> exportAsked_{false};
  std::atomic<int> version_{0};
};
