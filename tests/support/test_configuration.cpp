#include "tests/support/test_configuration.h"

namespace zebtest {

TestConfiguration::TestConfiguration()
    : FakeSessions(*this, *this), FakeItemFactory(static_cast<FakeDirectory&>(*this)) {}

// Items kept for deletion go while every role they may call is still there.
TestConfiguration::~TestConfiguration() {
  waitForRegisteredThreads();
  deleteRemoved();
  deleteReleased();
}

void TestConfiguration::threadLeft() { threadDeregistered(); }

}  // namespace zebtest
