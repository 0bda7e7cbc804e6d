#pragma once
// The affinity a user may carry in a session, as the security profiles give it: the
// affinity of every registered application whose profile "AFFINITY.<product code>" allows
// the user read access. A missing profile grants nothing: an affinity is a limit, and no
// profile means nobody asked to lift it. A client's logon and a scheduled update's run
// both take their user's affinity from here. Safe from any thread.

#include <string>

#include "objectmodel/affinity.h"

class CMConfiguration;
class CMSessionItem;

inline constexpr const char* kCMAffinityProfilePrefix = "AFFINITY.";

CMAffinity CMProfileAffinity(CMConfiguration& configuration, const CMSessionItem& session);
// The affinity whose bytes are given.
CMAffinity CMAffinityOfBytes(const std::string& bytes);
