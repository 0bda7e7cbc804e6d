#pragma once
// What the files of CMDataBase share: their trace unit. Included by those files only.

#include "host/trace.h"

namespace cmdb {

inline constexpr const char* kUnit = "ZEBCDBDB";
inline constinit zebhost::TraceUnit traceUnit{kUnit};

}  // namespace cmdb
