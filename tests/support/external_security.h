#pragma once
// External security on with the profile lines given (ZEB_EXT_SECURITY and a profile file
// of the test's own), for as long as it lives. A fixture declares it before its real
// configuration, which reads the profiles as it starts.

#include <string>

#include "tests/support/scoped_setting.h"

namespace zebtest {

class ExternalSecurity {
 public:
  explicit ExternalSecurity(const std::string& profileLines);

 private:
  static std::string writeProfiles(const std::string& lines);
  ScopedSetting security_;
  ScopedSetting profiles_;
};

}  // namespace zebtest
