#include "tests/support/test_configuration.h"

#include <atomic>

#include "objectmodel/config_item_attribute_set.h"

namespace zebtest {

TestConfiguration::TestConfiguration() : FakeSessions(*this, *this), FakeItemFactory(static_cast<FakeDirectory&>(*this)) {}

// Items kept for deletion go while every role they may call is still there.
TestConfiguration::~TestConfiguration() {
  deleteRemoved();
  deleteReleased();
}

int TestConfiguration::deregisterThread(CMRecoverableThread* thread) {
  const int left = TestEnvironment::deregisterThread(thread);
  threadDeregistered();
  return left;
}

namespace {
std::atomic<CMTime::Seconds> clockSeconds{0};
CMTime testClock() { return CMTime(clockSeconds.load()); }
}  // namespace

ScopedItemClock::ScopedItemClock(CMTime start) {
  clockSeconds.store(start.seconds());
  CMConfigItemAttributeSet::setClock(testClock);
}

ScopedItemClock::~ScopedItemClock() { CMConfigItemAttributeSet::setClock(nullptr); }

void ScopedItemClock::advance(CMTime::Seconds seconds) { clockSeconds.fetch_add(seconds); }

CMTime ScopedItemClock::now() const { return CMTime(clockSeconds.load()); }

}  // namespace zebtest
