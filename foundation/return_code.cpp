#include "foundation/return_code.h"

#include "foundation/rcm_status.h"

// Keeps only the widened framework status; the agent's codes are dropped.
CMReturnCode& CMReturnCode::operator=(const RCMStatus& status) {
  code_ = cmrc::wide(status.getStatus());
  return *this;
}
