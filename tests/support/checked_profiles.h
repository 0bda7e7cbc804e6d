#pragma once
// CheckedProfiles: access checking on in the session fake of a test's TestPorts, every
// profile question answered by the manager's own profile set read from the lines given
// (as a profile file holds them), for as long as it lives; without lines (null) access is
// not checked. Declare it after the TestPorts and before anything that checks access.

#include "manager/security_profile.h"
#include "tests/support/test_ports.h"

namespace zebtest {

class CheckedProfiles {
 public:
  CheckedProfiles(TestPorts& ports, const char* lines);
  CheckedProfiles(const CheckedProfiles&) = delete;
  CheckedProfiles& operator=(const CheckedProfiles&) = delete;

 private:
  CMRodEzadProfileSet profiles_;
};

}  // namespace zebtest
