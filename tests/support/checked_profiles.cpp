/*
 * Reads the given lines into a profile set and has the session fake check access with it.
 */
#include "tests/support/checked_profiles.h"

#include <sstream>

namespace zebtest {

CheckedProfiles::CheckedProfiles(TestPorts& ports, const char* lines) {
  if (lines == nullptr) return;
  std::istringstream in(lines);
  profiles_.read(in);
  ports.buildSessions().checkAccessWith(profiles_);
}

}  // namespace zebtest
