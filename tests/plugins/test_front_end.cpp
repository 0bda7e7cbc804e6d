// A front end for the host program's SQL tests: the test table of the SQL front's own
// tests, registered as a front-end library registers its tables.

#include "host/sqlfront/front_end.h"
#include "tests/support/fake_probe_table.h"

extern "C" int ZebFrontEndRegister(zebhost::sqlfront::probe::HostServices* host,
                                   zebhost::sqlfront::FrontEndRegistration* registration) {
  // Lives as long as the process: the host calls its entries until it ends.
  static zebtest::FakeProbeTable* table = new zebtest::FakeProbeTable(*host);
  registration->catalog = table->catalog();
  registration->locators = {{"COUNTER", table->table().locator}};
  registration->emitter = zebtest::FakeProbeTable::emitter();
  return 0;
}
