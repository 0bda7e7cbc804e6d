#pragma once
// What the files of CMManagedSystem share (managed_system.cpp, managed_system_commands.cpp,
// managed_system_resources.cpp): the trace unit, the catalogue messages more than one of
// them writes, the status of an unreachable system and the size of the names they read.
// Included by those files only.

#include "host/trace.h"

namespace cmmgsys {

inline constinit const zebhost::TraceUnit kTrace("ZEBCCMMS");

// Framework attribute of a managed system: PRIORCONT, 1 contacted before, 2 not.
inline constexpr short kPriorContact = 10;

// Catalogue messages.
inline constexpr int kInternalErrorMessage = 4;
inline constexpr int kAgentErrorMessage = 5;
inline constexpr int kThruNotFoundMessage = 16;

// The status (bare) of a system that its agent cannot reach now.
inline constexpr unsigned kNotReachable = 6110;

inline constexpr int kNameSize = 200;

}  // namespace cmmgsys
