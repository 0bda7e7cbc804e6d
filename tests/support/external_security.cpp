/*
 * Writes the given profile lines to a scratch file and holds two scoped settings, one of them
 * naming that file, for the object's lifetime.
 */
#include "tests/support/external_security.h"

#include <fstream>

namespace zebtest {

ExternalSecurity::ExternalSecurity(const std::string& profileLines)
    : security_("ZEB_EXT_SECURITY", "RODEZAD"), profiles_("ZEB_SECURITY_FILE", writeProfiles(profileLines)) {}

std::string ExternalSecurity::writeProfiles(const std::string& lines) {
  const std::string file = makeScratchDir("profiles") + "/profiles.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is handed out.
  std::ofstream(file, std::ios::binary) << lines;
  return file;
}

}  // namespace zebtest
