#pragma once
// TestConfiguration: the test runtime environment that plays every role of the
// configuration with the role fakes of tests/support/fake_*.h (one object of each, the
// configuration answering itself), for tests that reach all of them or a subclass
// overriding one. A test that uses only some roles builds them on TestPorts
// (tests/support/test_ports.h) instead. Make one per test (it is the process's one
// environment while it lives).

#include "objectmodel/configuration_ports.h"
#include "tests/support/fake_actuals.h"
#include "tests/support/fake_agents.h"
#include "tests/support/fake_applications.h"
#include "tests/support/fake_background.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_item_factory.h"
#include "tests/support/fake_sessions.h"
#include "tests/support/fake_store.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_environment.h"

namespace zebtest {

// The base order is the order of construction: the sessions and the item factory are
// built over the directory and the request gate before them.
class TestConfiguration : public TestEnvironment,
                          public CMConfigurationPorts,
                          public FakeStore,
                          public FakeBackground,
                          public FakeDirectory,
                          public FakeSessions,
                          public FakeItemFactory,
                          public FakeApplications,
                          public FakeActuals,
                          public FakeAgents {
 public:
  TestConfiguration();
  ~TestConfiguration() override;

  CMStorePort& store() override { return *this; }
  CMSessionPort& sessions() override { return *this; }
  CMBackgroundPort& background() override { return *this; }
  CMDirectoryPort& directory() override { return *this; }
  CMHandlePort& handles() override { return *this; }
  CMContractionPort& contraction() override { return *this; }
  CMItemLockPort& itemLocks() override { return *this; }
  CMNamePort& names() override { return *this; }
  CMItemFactoryPort& items() override { return *this; }
  CMApplicationPort& applications() override { return *this; }
  CMGlobalSymbolPort& globals() override { return *this; }
  CMSqlRequestPort& sqlRequests() override { return *this; }
  CMRuntimeStatePort& runtime() override { return *this; }
  CMActualPort& actuals() override { return *this; }
  CMAgentPorts agents() override { return FakeAgents::ports(); }

  // The environment's memory notices and log are the application role's.
  void setMemoryShortage(int on) override { FakeApplications::setMemoryShortage(on); }
  CM_Log* getLog() override { return FakeApplications::getLog(); }
  void threadLeft() override;
};

}  // namespace zebtest
