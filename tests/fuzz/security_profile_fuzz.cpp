// Any profile file text loads, the profiles come out in sort-key order, every decision
// is allowed, not allowed or missing profile, and a profile decides at least the name
// that is its own pattern (a pattern always matches its own text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "manager/security_profile.h"

namespace {

bool isDecision(CMAuthorizationRequest::_AccessCheckResult result) {
  return result == CMAuthorizationRequest::kCheckAllowed || result == CMAuthorizationRequest::kCheckNotAllowed ||
         result == CMAuthorizationRequest::kCheckMissingProfile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  CMRodEzadProfileSet set;
  set.read(in);
  const std::string tail = text.substr(text.size() > 8 ? text.size() - 8 : 0);
  const std::string users[] = {"", "u", tail};
  const std::string names[] = {"", "A", tail};
  for (std::size_t i = 0; i < set.entries(); ++i) {
    const CMRodEzadProfile& profile = set.at(i);
    if (profile.getName().empty()) std::abort();
    if (i + 1 < set.entries() && profile.compareTo(&set.at(i + 1)) > 0) std::abort();
    for (const std::string& user : users) {
      for (int access = -1; access <= 6; ++access) {
        const auto asked = static_cast<CMAuthorizationRequest::_TypeOfAccessRequired>(access);
        const auto own = set.determineAccess(profile.getName().c_str(), user.c_str(), asked);
        if (!isDecision(own) || own == CMAuthorizationRequest::kCheckMissingProfile) std::abort();
      }
    }
  }
  for (const std::string& name : names) {
    for (const std::string& user : users) {
      if (!isDecision(set.determineAccess(name.c_str(), user.c_str(), CMAuthorizationRequest::kAccessModify))) {
        std::abort();
      }
    }
  }
  return 0;
}
