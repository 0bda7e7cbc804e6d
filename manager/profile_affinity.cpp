#include "manager/profile_affinity.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/configuration.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/session_item.h"

namespace {

// Byte by byte; the shorter side counts as zeros past its end.
std::string unionOf(const std::string& a, const std::string& b) {
  std::string out(std::max(a.size(), b.size()), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>((i < a.size() ? a[i] : 0) | (i < b.size() ? b[i] : 0));
  }
  return out;
}

}  // namespace

CMAffinity CMAffinityOfBytes(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(byte));
    text.append(digits, 2);
  }
  return CMAffinity(text.c_str());
}

CMAffinity CMProfileAffinity(CMConfiguration& configuration, const CMSessionItem& session) {
  std::string allowed;
  for (const CMApplication* application : configuration.applicationRegistry().applications()) {
    const CMAffinity& affinity = application->getAffinity();
    if (affinity.isNull()) continue;
    const std::string profile = std::string(kCMAffinityProfilePrefix) + application->getApplicationName();
    if (configuration.sessions().checkSecurityProfile(session, profile, CMAuthorizationRequest::kAccessRead) ==
        CMAuthorizationRequest::kCheckAllowed) {
      allowed = unionOf(allowed, affinity.bytes());
    }
  }
  return CMAffinityOfBytes(allowed);
}
