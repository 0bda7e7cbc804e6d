#pragma once
// The affinity texts of the security profiles: the profile "AFFINITY.<product code>" of
// each application decides whether a user's session may carry that application's
// affinity (CMApplicationRole::profileAffinity). Safe from any thread.

#include <string>

#include "objectmodel/affinity.h"

inline constexpr const char* kCMAffinityProfilePrefix = "AFFINITY.";

// The affinity whose bytes are given.
CMAffinity CMAffinityOfBytes(const std::string& bytes);
