/*
 * Keeps one slot per role fake and answers each port accessor from its slot. The build methods
 * fill slots through once, while the accessors go through used, which reports a test failure and
 * builds the fake when the slot is still empty. Several ports share one fake, so building the
 * directory or the applications satisfies more than one role. A single mutex guards the slots, and
 * destruction first waits for threads, then deletes the items kept back.
 */
#include "tests/support/test_ports.h"

#include <gtest/gtest.h>

namespace zebtest {

TestPorts::TestPorts() = default;

// Items kept for deletion go while every role they may call is still there.
TestPorts::~TestPorts() {
  // The background threads a test started end first: they may still read the
  // environment and the other fakes.
  if (background_) background_->joinThreads();
  // Leaving threads call threadLeft, which reads background_, so the wait must finish while this
  // class's members still exist. The base destructor would be too late.
  waitForRegisteredThreads();
  if (items_) items_->deleteRemoved();
  if (directory_) directory_->deleteReleased();
}

template <class Fake, class... Parts>
Fake& TestPorts::once(std::unique_ptr<Fake>& slot, Parts&... parts) {
  // The mutex must be recursive: used still holds it when it calls a build method, which locks it
  // again here.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!slot) slot = std::make_unique<Fake>(parts...);
  return *slot;
}

// For example, sessions() on an unbuilt slot records one failure and calls buildSessions. The next
// call finds the slot filled and adds no failure.
template <class Fake>
Fake& TestPorts::used(std::unique_ptr<Fake>& slot, Fake& (TestPorts::*build)(), const char* role) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!slot) {
    ADD_FAILURE() << "the code under test uses the " << role
                  << " role, which the test did not build";
    (this->*build)();
  }
  return *slot;
}

FakeStore& TestPorts::buildStore() { return once(store_); }

FakeBackground& TestPorts::buildBackground() { return once(background_); }

// The fake given must not be null, since the slot is dereferenced on return. If the role already
// exists, the test fails, the new fake is discarded and the earlier one is answered.
FakeBackground& TestPorts::buildBackground(std::unique_ptr<FakeBackground> fake) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (background_) {
    ADD_FAILURE() << "the background role was built before the test's own fake";
  } else {
    background_ = std::move(fake);
  }
  return *background_;
}

FakeDirectory& TestPorts::buildDirectory() { return once(directory_); }

FakeSessions& TestPorts::buildSessions() {
  // Sessions live over the directory and background fakes: those come first.
  FakeDirectory& directory = buildDirectory();
  // Both slots are declared before sessions_, and members are destroyed in reverse order, so the
  // sessions go before the fakes they were built over.
  FakeBackground& background = buildBackground();
  return once(sessions_, directory, background);
}

FakeItemFactory& TestPorts::buildItems() { return once(items_, buildDirectory()); }

FakeApplications& TestPorts::buildApplications() { return once(applications_); }

FakeActuals& TestPorts::buildActuals() { return once(actuals_); }
FakeAgents& TestPorts::buildAgents() { return once(agents_); }

CMStorePort& TestPorts::store() {
  return used(store_, &TestPorts::buildStore, "store");
}
CMSessionPort& TestPorts::sessions() {
  return used(sessions_, &TestPorts::buildSessions, "session");
}
CMBackgroundPort& TestPorts::background() {
  return used(background_, &TestPorts::buildBackground, "background");
}
CMDirectoryPort& TestPorts::directory() {
  return used(directory_, &TestPorts::buildDirectory, "directory");
}
CMHandlePort& TestPorts::handles() { return used(directory_, &TestPorts::buildDirectory, "handle"); }
CMContractionPort& TestPorts::contraction() { return used(directory_, &TestPorts::buildDirectory, "contraction"); }
CMItemLockPort& TestPorts::itemLocks() { return used(directory_, &TestPorts::buildDirectory, "item-lock"); }
CMNamePort& TestPorts::names() { return used(directory_, &TestPorts::buildDirectory, "name"); }
CMItemFactoryPort& TestPorts::items() {
  return used(items_, &TestPorts::buildItems, "item factory");
}
CMApplicationPort& TestPorts::applications() {
  return used(applications_, &TestPorts::buildApplications, "application");
}
CMGlobalSymbolPort& TestPorts::globals() {
  return used(applications_, &TestPorts::buildApplications, "global-symbol");
}
CMSqlRequestPort& TestPorts::sqlRequests() {
  return used(applications_, &TestPorts::buildApplications, "SQL-request");
}
CMRuntimeStatePort& TestPorts::runtime() { return used(applications_, &TestPorts::buildApplications, "runtime"); }
CMActualPort& TestPorts::actuals() {
  return used(actuals_, &TestPorts::buildActuals, "actual-resource");
}
CMAgentPorts TestPorts::agents() { return used(agents_, &TestPorts::buildAgents, "agent").ports(); }

// An unbuilt application role is no failure here; the notice is simply dropped.
void TestPorts::setMemoryShortage(int on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (applications_) applications_->setMemoryShortage(on);
}

// Runs on behalf of a departing thread, so the slot is read under the mutex in case another thread
// is building it.
void TestPorts::threadLeft() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (background_) background_->threadDeregistered();
}

}  // namespace zebtest
