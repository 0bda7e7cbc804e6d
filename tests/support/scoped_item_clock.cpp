/*
 * Keeps the test time in one process-wide atomic that a plain function reads for the attribute
 * sets, so instances share one time and the end of any of them unsets the clock.
 */
#include "tests/support/scoped_item_clock.h"

#include <atomic>

#include "objectmodel/config_item_attribute_set.h"

namespace zebtest {

namespace {
std::atomic<CMTime::Seconds> clockSeconds{0};
CMTime testClock() {
  return CMTime(clockSeconds.load());
}
}  // namespace

ScopedItemClock::ScopedItemClock(CMTime start) {
  clockSeconds.store(start.seconds());
  CMConfigItemAttributeSet::setClock(testClock);
}

ScopedItemClock::~ScopedItemClock() {
  CMConfigItemAttributeSet::setClock(nullptr);
}

void ScopedItemClock::advance(CMTime::Seconds seconds) {
  clockSeconds.fetch_add(seconds);
}

CMTime ScopedItemClock::now() const {
  return CMTime(clockSeconds.load());
}

}  // namespace zebtest
