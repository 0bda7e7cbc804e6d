#pragma once
// GlobalVariableSet: the configuration's global variables (CMGlobalVariables) made over
// the test's role fakes instead of a configuration, for tests of what reads and changes
// them: the session fake decides access and keeps the ownership of the variables in its
// ownership table, the application fake names the items' applications, the store fake
// backs the next-handle counters, and the root record and the shutdown switch are kept in
// memory. Stamped with the product's name and version as start-up stamps a new
// database. Make one per test, after its TestPorts; it outlives the requests that use it.

#include <string>

#include "foundation/config_mgr_lock.h"
#include "manager/global_attribute_ports.h"
#include "manager/global_variables.h"
#include "manager/next_handle_table.h"
#include "tests/support/global_attribute_doubles.h"
#include "tests/support/test_ports.h"

namespace zebtest {

class GlobalVariableSet {
 public:
  explicit GlobalVariableSet(TestPorts& ports);
  GlobalVariableSet(const GlobalVariableSet&) = delete;
  GlobalVariableSet& operator=(const GlobalVariableSet&) = delete;

  CMGlobalVariables& variables() { return variables_; }
  CMGlobalVariables* operator->() { return &variables_; }
  // The variable's value, or "(none)" when there is none.
  std::string valueOf(const char* name) const;

 private:
  // The ownership of a kind, kept by the session fake's table as the session role keeps it.
  class SessionKinds : public CMConfigurationKindOwnership {
   public:
    explicit SessionKinds(FakeSessions& sessions) : sessions_(sessions) {}
    unsigned acquireConfigurationOwnership(CMSessionItem& session, int kind) override;
    void releaseConfigurationOwnership(CMSessionItem& session, int kind) override;

   private:
    FakeSessions& sessions_;
  };

  CMConfigMgrLock handleIdLock_{"Handle Id Lock", 0};
  CMConfigMgrLock variablesLock_{"Global Variables Lock", 0};
  MemoryRootRecord root_;
  ShutdownSwitch shutdown_;
  SessionKinds kinds_;
  CMNextHandleTable handles_;
  CMGlobalVariables variables_;
};

}  // namespace zebtest
