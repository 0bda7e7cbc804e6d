/*
 * Swaps the TZ variable, calling tzset after each change, and remembers whether TZ was set so that
 * an absent one is removed again.
 */
#include "tests/support/scoped_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace zebtest {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) previous_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_) {
    setenv("TZ", previous_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace zebtest
