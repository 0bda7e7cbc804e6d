#pragma once
// TestPorts: the test runtime environment that answers CMConfigurationPorts from the
// role fakes the test built (tests/support/fake_*.h), so that a test states which roles
// the code under test reaches. A role the test did not build fails the test when the
// code asks for it ("the test did not build the ... role"); a fake of that role then
// answers, so the test ends instead of crashing. Build the roles before the code under
// test runs; the accessors are safe from any thread. Make one per test (it is the
// process's one environment while it lives).

#include <memory>
#include <mutex>

#include "objectmodel/configuration_ports.h"
#include "tests/support/fake_actuals.h"
#include "tests/support/fake_agents.h"
#include "tests/support/fake_applications.h"
#include "tests/support/fake_background.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_item_factory.h"
#include "tests/support/fake_sessions.h"
#include "tests/support/fake_store.h"
#include "tests/support/test_environment.h"

namespace zebtest {

class TestPorts : public TestEnvironment, public CMConfigurationPorts {
 public:
  TestPorts();
  ~TestPorts() override;

  // Each builds its role's fake the first time and answers it.
  FakeStore& buildStore();
  // With the directory and the background: ownership walks the one under the other's
  // request gate.
  FakeSessions& buildSessions();
  FakeBackground& buildBackground();
  // The background role played by the test's own fake, for a test that changes how it
  // answers; built before anything else asks for the role.
  FakeBackground& buildBackground(std::unique_ptr<FakeBackground> fake);
  FakeDirectory& buildDirectory();
  // With the directory, which registers the items and hands out their handles.
  FakeItemFactory& buildItems();
  FakeApplications& buildApplications();
  FakeActuals& buildActuals();
  FakeAgents& buildAgents();

  CMStorePort& store() override;
  CMSessionPort& sessions() override;
  CMBackgroundPort& background() override;
  CMDirectoryPort& directory() override;
  // The directory fake plays the handle, contraction, item-lock and name roles too.
  CMHandlePort& handles() override;
  CMContractionPort& contraction() override;
  CMItemLockPort& itemLocks() override;
  CMNamePort& names() override;
  CMItemFactoryPort& items() override;
  CMApplicationPort& applications() override;
  // The application fake plays the global-symbol, SQL-request and runtime roles too.
  CMGlobalSymbolPort& globals() override;
  CMSqlRequestPort& sqlRequests() override;
  CMRuntimeStatePort& runtime() override;
  CMActualPort& actuals() override;
  CMAgentPorts agents() override;

  // The environment's memory notices go to the application role when it was built.
  void setMemoryShortage(int on) override;

 protected:
  void threadLeft() override;

 private:
  // The fake in `slot`, made over `parts` the first time.
  template <class Fake, class... Parts>
  Fake& once(std::unique_ptr<Fake>& slot, Parts&... parts);
  // The fake of a role the code under test asked for: the one built, else a failure of
  // the test and a fake built now.
  template <class Fake>
  Fake& used(std::unique_ptr<Fake>& slot, Fake& (TestPorts::*build)(), const char* role);

  std::recursive_mutex mutex_;
  std::unique_ptr<FakeStore> store_;
  std::unique_ptr<FakeBackground> background_;
  std::unique_ptr<FakeDirectory> directory_;
  std::unique_ptr<FakeSessions> sessions_;
  std::unique_ptr<FakeItemFactory> items_;
  std::unique_ptr<FakeApplications> applications_;
  std::unique_ptr<FakeActuals> actuals_;
  std::unique_ptr<FakeAgents> agents_;
};

}  // namespace zebtest
